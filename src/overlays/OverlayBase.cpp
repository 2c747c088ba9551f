// Coordinate conversions, the visibility condition, the state colour and the drawing helpers of every control.
#include "overlays/OverlayBase.h"

#include <algorithm>
#include <cmath>

#include "platform/NumberText.h"

namespace OFX {

namespace {

// Only spaces and tabs are stripped; an all-blank string yields an empty one, which isVisible
// treats as an unusable operand.
std::string trimSpacesAndTabs(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

// Normalized 0..1 coordinates times the cached image size; with 1920 by 1080, (0.5, 0.25) becomes
// (960, 270).
OverlayPoint OverlayBase::normalizedToPixel(double u, double v) const { return {u * imageWidth_, v * imageHeight_}; }

OverlayPoint OverlayBase::pixelToNormalized(double x, double y) const {
    // A non-positive cached size maps to the image centre, 0.5, instead of dividing by zero.
    return {imageWidth_ > 0.0 ? x / imageWidth_ : 0.5, imageHeight_ > 0.0 ? y / imageHeight_ : 0.5};
}

// Converts a stored parameter value to image UV according to the overlay's coordinate system.
OverlayPoint OverlayBase::paramToUV(double x, double y) const {
    switch (coordSystem_) {
    case XMLEffectDefinition::COORDS_CENTERED: return {x + 0.5, y + 0.5};
    case XMLEffectDefinition::COORDS_CENTERED_ASPECT:
        if (imageWidth_ > 0.0 && imageHeight_ > 0.0) {
            // Horizontal values are in units of image height; with 1920 by 1080 the aspect is
            // about 1.778, so x=0.889 maps to u=0.5+0.5=1.0.
            return {0.5 + x / (imageWidth_ / imageHeight_), y + 0.5};
        }
        return {x + 0.5, y + 0.5};
    default: return {x, y};
    }
}

// The inverse of paramToUV, so a value written by a drag reads back at the same place.
OverlayPoint OverlayBase::uvToParam(double u, double v) const {
    switch (coordSystem_) {
    case XMLEffectDefinition::COORDS_CENTERED: return {u - 0.5, v - 0.5};
    case XMLEffectDefinition::COORDS_CENTERED_ASPECT:
        if (imageWidth_ > 0.0 && imageHeight_ > 0.0) {
            // With 1920 by 1080, u=1.0 becomes (1.0-0.5)*1.778, about 0.889.
            return {(u - 0.5) * (imageWidth_ / imageHeight_), v - 0.5};
        }
        return {u - 0.5, v - 0.5};
    default: return {u, v};
    }
}

bool OverlayBase::getParam2D(const std::string& name, double time, double& u, double& v) {
    double x = 0.0;
    double y = 0.0;
    // A failed read leaves the result at the image centre and reports false, which callers use to
    // refuse a grab.
    if (!host_.getVec2(name, time, x, y)) {
        u = 0.5;
        v = 0.5;
        return false;
    }
    const OverlayPoint uv = paramToUV(x, y);
    u = uv.x;
    v = uv.y;
    return true;
}

// The time argument is unused because host writes take no time.
bool OverlayBase::setParam2D(const std::string& name, double, double u, double v) {
    const OverlayPoint p = uvToParam(u, v);
    return host_.setVec2(name, p.x, p.y);
}

// Keeps the previous size when the host cannot measure the source; the starting size is 1920 by
// 1080.
void OverlayBase::updateImageDimensions(double time) {
    double w = 0.0;
    double h = 0.0;
    if (host_.getImageSize(time, w, h)) {
        imageWidth_ = w;
        imageHeight_ = h;
    }
}

// An empty condition means always shown.
bool OverlayBase::isVisible(double time) {
    if (visibleWhen_.empty()) {
        return true;
    }
    // Two-character operators first, so ">=" is not read as ">".
    static const char* const kOperators[] = {"!=", "==", ">=", "<=", ">", "<"};
    for (const char* op : kOperators) {
        // Only the first operator found in list order is used; "gain>=0.5" gives name "gain" and
        // right-hand text "0.5".
        const size_t at = visibleWhen_.find(op);
        if (at == std::string::npos) {
            continue;
        }
        const std::string opText(op);
        const std::string name = trimSpacesAndTabs(visibleWhen_.substr(0, at));
        const std::string valueText = trimSpacesAndTabs(visibleWhen_.substr(at + opText.size()));
        // A condition that cannot be read, a right-hand side that does not parse as a number, or
        // an unreadable parameter all leave the control visible rather than hiding it.
        if (name.empty() || valueText.empty()) {
            return true;
        }
        double rhs = 0.0;
        if (!numtext::parseDoublePrefix(valueText, rhs)) {
            return true;
        }
        double lhs = 0.0;
        if (!host_.getNumeric(name, time, lhs)) {
            return true;
        }
        // Equality is exact floating comparison, which fits choice, integer and boolean values
        // that arrive as whole numbers.
        if (opText == "==") return lhs == rhs;
        if (opText == "!=") return !(lhs == rhs);
        if (opText == ">=") return lhs >= rhs;
        if (opText == "<=") return lhs <= rhs;
        if (opText == ">") return lhs > rhs;
        return lhs < rhs;
    }
    // A condition with no operator is taken as the name of a boolean parameter.
    bool value = true;
    if (!host_.getBool(visibleWhen_, time, value)) {
        return true;
    }
    return value;
}

// White unless a colour was set; while dragging, light colours darken and dark ones brighten so
// the held control stands out.
void OverlayBase::getStateColor(float& r, float& g, float& b) const {
    r = color_.isSet ? color_.r : 1.0f;
    g = color_.isSet ? color_.g : 1.0f;
    b = color_.isSet ? color_.b : 1.0f;
    if (!isDragging()) {
        return;
    }
    const float mean = (r + g + b) / 3.0f;
    // White (mean 1.0) becomes 0.7 grey; (0.2, 0.4, 0.8), mean about 0.47, becomes (0.4, 0.8,
    // 1.0), with green pushed more.
    if (mean > 0.7f) {
        r = std::max(0.0f, r - 0.3f);
        g = std::max(0.0f, g - 0.3f);
        b = std::max(0.0f, b - 0.3f);
    } else {
        r = std::min(1.0f, r + 0.2f);
        g = std::min(1.0f, g + 0.4f);
        b = std::min(1.0f, b + 0.2f);
    }
}

void OverlayBase::setDrawColor(OverlayDrawSurface& surface) const {
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;
    getStateColor(r, g, b);
    surface.setColor(r, g, b, 1.0f);
}

// Opening the edit block groups every write of the drag into one undo step.
void OverlayBase::beginDrag(const std::string& editLabel) {
    state_ = kDragging;
    host_.beginEdit(editLabel);
}

void OverlayBase::endDrag() {
    // The state check keeps a second call from closing an edit block that is no longer open.
    if (state_ == kDragging) {
        state_ = kIdle;
        host_.endEdit();
    }
}

// Unlike penUp, this skips release, so the kind's pen-up work does not run.
void OverlayBase::abandonDrag() { endDrag(); }

bool OverlayBase::penDown(const OverlayPenArgs& args) {
    // A hidden control never takes the pen.
    if (!isVisible(args.time)) {
        return false;
    }
    // Sizes are refreshed before grab, because every kind's hit test uses the cached image size.
    updateImageDimensions(args.time);
    const std::string label = grab(args);
    if (label.empty()) {
        return false;
    }
    beginDrag(label);
    return true;
}

bool OverlayBase::penMotion(const OverlayPenArgs& args) {
    if (!isDragging()) {
        return false;
    }
    // A control that becomes hidden mid-drag stops at once and closes its edit block without
    // release.
    if (!isVisible(args.time)) {
        endDrag();
        return false;
    }
    updateImageDimensions(args.time);
    drag(args);
    return true;
}

bool OverlayBase::penUp(const OverlayPenArgs& args) {
    if (!isDragging()) {
        return false;
    }
    // release runs before endDrag so its writes still belong to the open edit block.
    release(args);
    endDrag();
    return true;
}

void OverlayBase::drawLine(OverlayDrawSurface& surface, double x1, double y1, double x2, double y2) const {
    const OverlayPoint points[2] = {{x1, y1}, {x2, y2}};
    surface.drawLines(points, 2);
}

void OverlayBase::drawCircle(OverlayDrawSurface& surface, double cx, double cy, double radius,
                             OverlayPoint pixelScale) const {
    // Radius is in screen pixels, scaled per axis by canonical units per pixel, so the circle
    // looks round and keeps its size at any zoom.
    surface.drawEllipse({cx - radius * pixelScale.x, cy - radius * pixelScale.y},
                        {cx + radius * pixelScale.x, cy + radius * pixelScale.y});
}

void OverlayBase::drawLabel(OverlayDrawSurface& surface, double x, double y) const {
    if (!label_.empty()) {
        surface.drawText(label_, {x, y});
    }
}

// Tests a square box, not a circle: each axis must lie within the tolerance.
bool OverlayBase::isNear(OverlayPoint a, OverlayPoint b, double tolerance) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance;
}

}  // namespace OFX
