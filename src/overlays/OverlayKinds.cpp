// Drawing, hit-testing and dragging of the seven overlay control kinds.
#include "overlays/OverlayKinds.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace OFX {

namespace {

// Grab distance in canonical units: it follows the image, not the zoom.
constexpr double kPickTolerance = 25.0;
// Used to turn parameter degrees into radians and to space sun rays and ellipse segments.
constexpr double kPi = 3.14159265358979323846;

double length(OverlayPoint p) { return std::sqrt(p.x * p.x + p.y * p.y); }

OverlayPoint minus(OverlayPoint a, OverlayPoint b) { return {a.x - b.x, a.y - b.y}; }

// Distance from p to the closest point of segment ab, used to hit-test a line control.
double distanceToSegment(OverlayPoint p, OverlayPoint a, OverlayPoint b) {
    const OverlayPoint d = minus(b, a);
    const double len2 = d.x * d.x + d.y * d.y;
    // A segment shorter than 0.01 is treated as the single point a, avoiding a division by almost
    // zero.
    if (len2 < 0.0001) {
        return length(minus(p, a));
    }
    const OverlayPoint ap = minus(p, a);
    // k is p's projection onto the segment as a fraction of its length, clamped so points beyond
    // an end measure to that end.
    const double k = std::clamp((ap.x * d.x + ap.y * d.y) / len2, 0.0, 1.0);
    return length(minus(p, {a.x + k * d.x, a.y + k * d.y}));
}

// half is in canonical units; callers scale it by the pixel scale.
void fillSquare(OverlayDrawSurface& surface, OverlayPoint c, double half) {
    surface.fillRect({c.x - half, c.y - half}, {c.x + half, c.y + half});
}

}  // namespace

// ---------------------------------------------------------------- point

PointOverlay::Style PointOverlay::parseStyle(const std::string& text) {
    // Matching ignores case, so "Target" and "TARGET" both select the target style.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The index is cast straight to Style, so this list must stay in the order of the Style
    // enumerators.
    static const char* const kNames[] = {"crosshair", "target", "cross", "diamond", "axis", "dot", "sun"};
    for (int i = 0; i < 7; ++i) {
        if (lower == kNames[i]) {
            return static_cast<Style>(i);
        }
    }
    // An unknown name falls back to the crosshair.
    return kCrosshair;
}

bool PointOverlay::draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) {
    if (!isVisible(args.time)) {
        return false;
    }
    updateImageDimensions(args.time);
    // While dragging, the position comes from the last pen position, so the marker follows the pen
    // without waiting for the parameter to read back.
    double u = dragUV_.x;
    double v = dragUV_.y;
    if (!isDragging()) {
        getParam2D(param_, args.time, u, v);
    }
    const OverlayPoint p = normalizedToPixel(u, v);
    const OverlayPoint ps = args.pixelScale;
    setDrawColor(surface);
    setDrawLineWidth(surface, 2.0f);
    // Marker sizes are in screen pixels, each multiplied by the pixel scale.
    const double s = 15.0;
    auto cross = [&](double half) {
        drawLine(surface, p.x - half * ps.x, p.y, p.x + half * ps.x, p.y);
        drawLine(surface, p.x, p.y - half * ps.y, p.x, p.y + half * ps.y);
    };
    switch (style_) {
    case kTarget:
        cross(0.3 * s);
        drawCircle(surface, p.x, p.y, 0.5 * s, ps);
        drawCircle(surface, p.x, p.y, s, ps);
        break;
    case kCross: cross(s); break;
    case kDiamond: {
        // Four corners at distance s above, right, below and left; each is joined to the next,
        // wrapping from the last to the first.
        const OverlayPoint corners[4] = {
            {p.x, p.y + s * ps.y}, {p.x + s * ps.x, p.y}, {p.x, p.y - s * ps.y}, {p.x - s * ps.x, p.y}};
        for (int i = 0; i < 4; ++i) {
            const OverlayPoint& a = corners[i];
            const OverlayPoint& b = corners[(i + 1) % 4];
            drawLine(surface, a.x, a.y, b.x, b.y);
        }
        break;
    }
    case kAxis:
        // Axis lines cross the whole image, not just the marker's size.
        drawLine(surface, 0.0, p.y, imageWidth_, p.y);
        drawLine(surface, p.x, 0.0, p.x, imageHeight_);
        drawCircle(surface, p.x, p.y, 0.25 * s, ps);
        break;
    case kDot: drawCircle(surface, p.x, p.y, 0.4 * s, ps); break;
    case kSun:
        drawCircle(surface, p.x, p.y, 0.25 * s, ps);
        drawCircle(surface, p.x, p.y, 0.6 * s, ps);
        // Eight rays 45 degrees apart, each from 0.75s to 1.4s out, just beyond the outer circle
        // at 0.6s.
        for (int k = 0; k < 8; ++k) {
            const double a = 2.0 * kPi * k / 8.0;
            const double cs = std::cos(a);
            const double sn = std::sin(a);
            drawLine(surface, p.x + 0.75 * s * ps.x * cs, p.y + 0.75 * s * ps.y * sn, p.x + 1.4 * s * ps.x * cs,
                     p.y + 1.4 * s * ps.y * sn);
        }
        break;
    case kCrosshair:
    default:
        cross(s);
        drawCircle(surface, p.x, p.y, 0.7 * s, ps);
        break;
    }
    // The label sits 1.5 marker sizes below the point on screen.
    drawLabel(surface, p.x, p.y - 1.5 * s * ps.y);
    return true;
}

std::string PointOverlay::grab(const OverlayPenArgs& args) {
    double u = 0.5;
    double v = 0.5;
    // An unreadable parameter refuses the grab.
    if (!getParam2D(param_, args.time, u, v)) {
        return {};
    }
    // The tolerance is in canonical units, so it does not scale with zoom.
    if (!isNear(args.penPosition, normalizedToPixel(u, v), kPickTolerance)) {
        return {};
    }
    // Seeding the drag position with the current value keeps the first redraw of the drag from
    // jumping before any motion.
    dragUV_ = {u, v};
    return "Drag " + param_;
}

void PointOverlay::drag(const OverlayPenArgs& args) {
    // Each motion writes the pen position at once, so the effect follows the drag live.
    dragUV_ = pixelToNormalized(args.penPosition.x, args.penPosition.y);
    setParam2D(param_, args.time, dragUV_.x, dragUV_.y);
}

void PointOverlay::release(const OverlayPenArgs& args) {
    // The final write belongs to the drag's undo step, so it goes before the block closes.
    setParam2D(param_, args.time, dragUV_.x, dragUV_.y);
}

// ---------------------------------------------------------------- radius

OverlayPoint RadiusOverlay::centerPixels(double time) {
    // Falls back to the image centre when the centre parameter cannot be read.
    double u = 0.5;
    double v = 0.5;
    getParam2D(center_, time, u, v);
    return normalizedToPixel(u, v);
}

bool RadiusOverlay::draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) {
    if (!isVisible(args.time)) {
        return false;
    }
    updateImageDimensions(args.time);
    // A radius read failure draws 0.1 of the shorter image side.
    double radius = 0.1;
    if (!host_.getDouble(param_, args.time, radius)) {
        radius = 0.1;
    }
    // The radius is a fraction of the shorter side; 0.1 on 1920 by 1080 gives 108 units.
    const double r = radius * std::min(imageWidth_, imageHeight_);
    const OverlayPoint c = centerPixels(args.time);
    const OverlayPoint ps = args.pixelScale;
    setDrawColor(surface);
    setDrawLineWidth(surface, 2.0f);
    surface.drawEllipse({c.x - r, c.y - r}, {c.x + r, c.y + r});
    // The handle square sits at the right edge of the circle.
    fillSquare(surface, {c.x + r, c.y}, 4.0 * ps.x);
    drawLabel(surface, c.x, c.y + r + 20.0 * ps.y);
    return true;
}

std::string RadiusOverlay::grab(const OverlayPenArgs& args) {
    double radius = 0.0;
    // Unlike draw, an unreadable radius refuses the grab instead of falling back.
    if (!host_.getDouble(param_, args.time, radius)) {
        return {};
    }
    const double r = radius * std::min(imageWidth_, imageHeight_);
    const OverlayPoint c = centerPixels(args.time);
    // Hits a ring: the pen's distance from the centre must be within the tolerance of the radius,
    // so clicks well inside the circle fall through.
    if (std::fabs(length(minus(args.penPosition, c)) - r) > kPickTolerance) {
        return {};
    }
    return "Drag radius";
}

void RadiusOverlay::drag(const OverlayPenArgs& args) {
    const OverlayPoint c = centerPixels(args.time);
    const double m = std::min(imageWidth_, imageHeight_);
    // The distance is scaled back to a fraction of the shorter side; 216 units on 1920 by 1080
    // writes 0.2. The clamp keeps it in [0.001, 1].
    host_.setDouble(param_, std::clamp(length(minus(args.penPosition, c)) / m, 0.001, 1.0));
}

// ---------------------------------------------------------------- scale 2D

OverlayPoint Scale2DOverlay::rawCenter(double time) {
    // The centre is read raw, without the coordinate-system conversion of getParam2D, and used
    // directly as UV.
    OverlayPoint c{0.5, 0.5};
    if (!host_.getVec2(center_, time, c.x, c.y)) {
        c = {0.5, 0.5};
    }
    return c;
}

bool Scale2DOverlay::draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) {
    if (!isVisible(args.time)) {
        return false;
    }
    updateImageDimensions(args.time);
    OverlayPoint scale{0.2, 0.2};
    if (!host_.getVec2(param_, args.time, scale.x, scale.y)) {
        scale = {0.2, 0.2};
    }
    const OverlayPoint cuv = rawCenter(args.time);
    const OverlayPoint c = normalizedToPixel(cuv.x, cuv.y);
    // The scale values are half-extents as fractions of each side; 0.2 on a 1920 wide image
    // reaches 384 units either side of the centre.
    const double x0 = c.x - scale.x * imageWidth_;
    const double x1 = c.x + scale.x * imageWidth_;
    const double y0 = c.y - scale.y * imageHeight_;
    const double y1 = c.y + scale.y * imageHeight_;
    const OverlayPoint ps = args.pixelScale;
    setDrawColor(surface);
    setDrawLineWidth(surface, 1.5f);
    // Eight points form four segments because drawLines joins points in pairs, so each shared
    // corner appears twice.
    const OverlayPoint outline[8] = {{x0, y0}, {x1, y0}, {x1, y0}, {x1, y1}, {x1, y1}, {x0, y1}, {x0, y1}, {x0, y0}};
    surface.drawLines(outline, 8);
    // Handles mark the right edge, the y1 edge and the corner between them, the three places grab
    // accepts.
    fillSquare(surface, {x1, c.y}, 8.0 * ps.x);
    fillSquare(surface, {c.x, y1}, 8.0 * ps.x);
    fillSquare(surface, {x1, y1}, 8.0 * ps.x);
    drawLine(surface, c.x - 5.0 * ps.x, c.y, c.x + 5.0 * ps.x, c.y);
    drawLine(surface, c.x, c.y - 5.0 * ps.x, c.x, c.y + 5.0 * ps.x);
    drawLabel(surface, c.x, y1 + 15.0 * ps.y);
    return true;
}

std::string Scale2DOverlay::grab(const OverlayPenArgs& args) {
    OverlayPoint scale;
    if (!host_.getVec2(param_, args.time, scale.x, scale.y)) {
        return {};
    }
    const OverlayPoint cuv = rawCenter(args.time);
    const OverlayPoint c = normalizedToPixel(cuv.x, cuv.y);
    const double x1 = c.x + scale.x * imageWidth_;
    const double y1 = c.y + scale.y * imageHeight_;
    // The corner is tested first so a pen near both the corner and an edge handle moves both axes.
    if (isNear(args.penPosition, {x1, y1}, kPickTolerance)) {
        handle_ = 3;
        return "Drag scale corner";
    } else if (isNear(args.penPosition, {x1, c.y}, kPickTolerance)) {
        handle_ = 1;
        return "Drag scale X";
    } else if (isNear(args.penPosition, {c.x, y1}, kPickTolerance)) {
        handle_ = 2;
        return "Drag scale Y";
    }
    return {};
}

void Scale2DOverlay::drag(const OverlayPenArgs& args) {
    OverlayPoint scale{0.2, 0.2};
    if (!host_.getVec2(param_, args.time, scale.x, scale.y)) {
        scale = {0.2, 0.2};
    }
    const OverlayPoint cuv = rawCenter(args.time);
    const OverlayPoint c = normalizedToPixel(cuv.x, cuv.y);
    if (handle_ == 1 || handle_ == 3) {
        // Scale is the pen's distance from the centre over the image side, so dragging to either
        // side of the centre gives the same scale, kept in [0.01, 1].
        scale.x = std::clamp(std::fabs(args.penPosition.x - c.x) / imageWidth_, 0.01, 1.0);
    }
    if (handle_ == 2 || handle_ == 3) {
        scale.y = std::clamp(std::fabs(args.penPosition.y - c.y) / imageHeight_, 0.01, 1.0);
    }
    host_.setVec2(param_, scale.x, scale.y);
}

// Clearing the handle means a later drag without a fresh grab changes neither axis.
void Scale2DOverlay::release(const OverlayPenArgs&) { handle_ = 0; }

// ---------------------------------------------------------------- vertical slider

bool VSliderOverlay::draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) {
    if (!isVisible(args.time)) {
        return false;
    }
    updateImageDimensions(args.time);
    // The track is vertical at fixedX_ of the width, running from 10% to 90% of the height.
    const double x = fixedX_ * imageWidth_;
    const double yb = 0.1 * imageHeight_;
    const double yt = 0.9 * imageHeight_;
    double value = 0.5;
    if (!host_.getDouble(param_, args.time, value)) {
        value = 0.5;
    }
    // Out-of-range values are pinned to the track ends; on a 1080 high image, 0.5 puts the handle
    // at 108+0.5*864=540.
    value = std::clamp(value, 0.0, 1.0);
    const double hy = yb + value * (yt - yb);
    const OverlayPoint ps = args.pixelScale;
    setDrawColor(surface);
    setDrawLineWidth(surface, 2.0f);
    drawLine(surface, x, yb, x, yt);
    drawLine(surface, x - 8.0 * ps.x, yb, x + 8.0 * ps.x, yb);
    drawLine(surface, x - 8.0 * ps.x, yt, x + 8.0 * ps.x, yt);
    const double mid = yb + 0.5 * (yt - yb);
    drawLine(surface, x - 0.7 * 8.0 * ps.x, mid, x + 0.7 * 8.0 * ps.x, mid);
    surface.fillRect({x - 12.0 * ps.x, hy - 6.0 * ps.y}, {x + 12.0 * ps.x, hy + 6.0 * ps.y});
    drawLabel(surface, x, yt + 15.0 * ps.y);
    return true;
}

std::string VSliderOverlay::grab(const OverlayPenArgs& args) {
    const double x = fixedX_ * imageWidth_;
    const double yb = 0.1 * imageHeight_;
    const double yt = 0.9 * imageHeight_;
    const OverlayPoint pen = args.penPosition;
    // The hit area is a band 25 units either side of the track, reaching 25 units past each end.
    if (std::fabs(pen.x - x) > kPickTolerance || pen.y < yb - kPickTolerance || pen.y > yt + kPickTolerance) {
        return {};
    }
    return "Drag slider";
}

void VSliderOverlay::drag(const OverlayPenArgs& args) {
    const double yb = 0.1 * imageHeight_;
    const double yt = 0.9 * imageHeight_;
    // The inverse of the draw mapping: pen y 540 on a 1080 high image writes 0.5, and positions
    // past the ends write 0 or 1.
    host_.setDouble(param_, std::clamp((args.penPosition.y - yb) / (yt - yb), 0.0, 1.0));
}

// ---------------------------------------------------------------- vector

VectorOverlay::Geometry VectorOverlay::geometry(double time) {
    // Unreadable direction falls back to 0 degrees; an unreadable or unnamed magnitude uses
    // fixedMagnitude_.
    double direction = 0.0;
    if (!host_.getDouble(direction_, time, direction)) {
        direction = 0.0;
    }
    double magnitude = fixedMagnitude_;
    if (!host_.getDouble(magnitude_, time, magnitude)) {
        magnitude = fixedMagnitude_;
    }
    double u = 0.5;
    double v = 0.5;
    getParam2D(center_, time, u, v);
    Geometry g;
    g.c = normalizedToPixel(u, v);
    // Length is a fraction of the shorter image side, and the tip lies along theta from the
    // centre.
    g.length = magnitude * std::min(imageWidth_, imageHeight_);
    g.theta = direction * kPi / 180.0;
    g.t = {g.c.x + g.length * std::cos(g.theta), g.c.y + g.length * std::sin(g.theta)};
    return g;
}

bool VectorOverlay::draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) {
    if (!isVisible(args.time)) {
        return false;
    }
    updateImageDimensions(args.time);
    const Geometry g = geometry(args.time);
    const OverlayPoint ps = args.pixelScale;
    setDrawColor(surface);
    setDrawLineWidth(surface, 2.0f);
    drawLine(surface, g.c.x, g.c.y, g.t.x, g.t.y);
    constexpr double kHeadAngle = 0.4363323129985824;  // 25 degrees
    // The two arrowhead strokes point back from the tip, 25 degrees each side of the reversed
    // shaft direction, 12 screen pixels long.
    for (double a : {g.theta + kPi - kHeadAngle, g.theta + kPi + kHeadAngle}) {
        drawLine(surface, g.t.x, g.t.y, g.t.x + 12.0 * ps.x * std::cos(a), g.t.y + 12.0 * ps.x * std::sin(a));
    }
    drawCircle(surface, g.c.x, g.c.y, 4.0, ps);
    drawLabel(surface, g.t.x + 10.0 * ps.x, g.t.y);
    return true;
}

std::string VectorOverlay::grab(const OverlayPenArgs& args) {
    const Geometry g = geometry(args.time);
    const OverlayPoint pen = args.penPosition;
    const double ps = args.pixelScale.x;
    // q lies 6 screen pixels back from the tip, inside the arrowhead, and the tip is hit within
    // tolerance plus 12 pixels of it.
    const OverlayPoint q{g.t.x - 6.0 * ps * std::cos(g.theta), g.t.y - 6.0 * ps * std::sin(g.theta)};
    bool hit = length(minus(pen, q)) <= kPickTolerance + 12.0 * ps;
    if (!hit && g.length > 0.0) {
        const OverlayPoint shaft = minus(g.t, g.c);
        const OverlayPoint rel = minus(pen, g.c);
        // s is the pen's projection along the shaft as a fraction of its length, clamped to the
        // shaft.
        const double s = std::clamp((rel.x * shaft.x + rel.y * shaft.y) / (g.length * g.length), 0.0, 1.0);
        // The part of the shaft near the centre stays free for controls underneath.
        hit = s > 0.3 && isNear(pen, {g.c.x + s * shaft.x, g.c.y + s * shaft.y}, kPickTolerance);
    }
    if (!hit) {
        return {};
    }
    return "Drag vector";
}

void VectorOverlay::drag(const OverlayPenArgs& args) {
    const Geometry g = geometry(args.time);
    const OverlayPoint d = minus(args.penPosition, g.c);
    // atan2 gives -180..180 degrees; negatives are shifted, so an offset of (-1, -1) gives -135
    // and is written as 225.
    double degrees = std::atan2(d.y, d.x) * 180.0 / kPi;
    if (degrees < 0.0) {
        degrees += 360.0;
    }
    if (degrees >= 360.0) {
        degrees -= 360.0;
    }
    host_.setDouble(direction_, degrees);
    // Magnitude is written only when a magnitude parameter is named; otherwise the drag only turns
    // the vector.
    if (!magnitude_.empty()) {
        host_.setDouble(magnitude_, std::clamp(length(d) / std::min(imageWidth_, imageHeight_), 0.01, 1.0));
    }
}

// ---------------------------------------------------------------- ellipse

bool EllipseOverlay::draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) {
    if (!isVisible(args.time)) {
        return false;
    }
    updateImageDimensions(args.time);
    OverlayPoint radii{0.1, 0.1};
    if (!host_.getVec2(param_, args.time, radii.x, radii.y)) {
        radii = {0.1, 0.1};
    }
    double u = 0.5;
    double v = 0.5;
    getParam2D(center_, args.time, u, v);
    const OverlayPoint c = normalizedToPixel(u, v);
    const double m = std::min(imageWidth_, imageHeight_);
    // Both radii are fractions of the shorter side, so equal values draw a circle on any image
    // shape.
    const double rx = radii.x * m;
    const double ry = radii.y * m;
    const OverlayPoint ps = args.pixelScale;
    setDrawColor(surface);
    setDrawLineWidth(surface, 1.5f);
    std::vector<OverlayPoint> outline;
    outline.reserve(96);
    // 48 segments, each added as its own point pair, give 96 points for drawLines.
    for (int k = 0; k < 48; ++k) {
        const double a0 = 2.0 * kPi * k / 48.0;
        const double a1 = 2.0 * kPi * (k + 1) / 48.0;
        outline.push_back({c.x + rx * std::cos(a0), c.y + ry * std::sin(a0)});
        outline.push_back({c.x + rx * std::cos(a1), c.y + ry * std::sin(a1)});
    }
    surface.drawLines(outline.data(), static_cast<int>(outline.size()));
    setDrawLineWidth(surface, 2.5f);
    // Handle ticks cross the +x and +y extremes, reaching 12 screen pixels outside and 3.6 inside.
    drawLine(surface, c.x + rx - 0.3 * 12.0 * ps.x, c.y, c.x + rx + 12.0 * ps.x, c.y);
    drawLine(surface, c.x, c.y + ry - 0.3 * 12.0 * ps.y, c.x, c.y + ry + 12.0 * ps.y);
    drawLabel(surface, c.x, c.y - ry - 15.0 * ps.y);
    return true;
}

std::string EllipseOverlay::grab(const OverlayPenArgs& args) {
    double u = 0.5;
    double v = 0.5;
    OverlayPoint radii;
    // Either an unreadable centre or unreadable radii refuses the grab.
    if (!getParam2D(center_, args.time, u, v) || !host_.getVec2(param_, args.time, radii.x, radii.y)) {
        return {};
    }
    const OverlayPoint c = normalizedToPixel(u, v);
    const double m = std::min(imageWidth_, imageHeight_);
    // The X handle is tested first, so it wins when both handles are within tolerance.
    if (isNear(args.penPosition, {c.x + radii.x * m, c.y}, kPickTolerance)) {
        axis_ = 1;
        return "Drag ellipse X";
    } else if (isNear(args.penPosition, {c.x, c.y + radii.y * m}, kPickTolerance)) {
        axis_ = 2;
        return "Drag ellipse Y";
    }
    return {};
}

void EllipseOverlay::drag(const OverlayPenArgs& args) {
    OverlayPoint radii{0.1, 0.1};
    if (!host_.getVec2(param_, args.time, radii.x, radii.y)) {
        radii = {0.1, 0.1};
    }
    double u = 0.5;
    double v = 0.5;
    getParam2D(center_, args.time, u, v);
    const OverlayPoint c = normalizedToPixel(u, v);
    const double m = std::min(imageWidth_, imageHeight_);
    // Only the grabbed axis changes; the other radius is written back as read.
    if (axis_ == 1) {
        radii.x = std::clamp(std::fabs(args.penPosition.x - c.x) / m, 0.01, 1.0);
    } else if (axis_ == 2) {
        radii.y = std::clamp(std::fabs(args.penPosition.y - c.y) / m, 0.01, 1.0);
    }
    host_.setVec2(param_, radii.x, radii.y);
}

// Clearing the axis means a later drag without a fresh grab changes neither radius.
void EllipseOverlay::release(const OverlayPenArgs&) { axis_ = 0; }

// ---------------------------------------------------------------- line

bool LineOverlay::draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) {
    if (!isVisible(args.time)) {
        return false;
    }
    updateImageDimensions(args.time);
    double u = 0.5;
    double v = 0.5;
    getParam2D(center_, args.time, u, v);
    const OverlayPoint c = normalizedToPixel(u, v);
    double angle = 0.0;
    if (!host_.getDouble(angle_, args.time, angle)) {
        angle = 0.0;
    }
    const double theta = angle * kPi / 180.0;
    const OverlayPoint dir{std::cos(theta), std::sin(theta)};
    const OverlayPoint normal{-dir.y, dir.x};
    // Long enough to cross the whole image from any centre inside it.
    const double reach = std::sqrt(imageWidth_ * imageWidth_ + imageHeight_ * imageHeight_);
    const OverlayPoint ps = args.pixelScale;
    setDrawColor(surface);
    setDrawLineWidth(surface, 2.0f);
    drawLine(surface, c.x - reach * dir.x, c.y - reach * dir.y, c.x + reach * dir.x, c.y + reach * dir.y);
    // Two ticks, 50 screen pixels either side of the centre, cross the line along its normal.
    for (double side : {-1.0, 1.0}) {
        const OverlayPoint t{c.x + side * 50.0 * ps.x * dir.x, c.y + side * 50.0 * ps.x * dir.y};
        const double h = 8.0 * ps.x;
        drawLine(surface, t.x - h * normal.x, t.y - h * normal.y, t.x + h * normal.x, t.y + h * normal.y);
    }
    drawCircle(surface, c.x, c.y, 5.0, ps);
    drawLabel(surface, c.x + 15.0 * ps.x, c.y + 15.0 * ps.y);
    return true;
}

std::string LineOverlay::grab(const OverlayPenArgs& args) {
    double u = 0.5;
    double v = 0.5;
    getParam2D(center_, args.time, u, v);
    const OverlayPoint c = normalizedToPixel(u, v);
    // The centre is tested first, so a click on it moves the line instead of rotating it.
    if (isNear(args.penPosition, c, kPickTolerance)) {
        mode_ = 2;
        return "Drag line center";
    }
    double angle = 0.0;
    if (!host_.getDouble(angle_, args.time, angle)) {
        angle = 0.0;
    }
    const double theta = angle * kPi / 180.0;
    const double reach = std::sqrt(imageWidth_ * imageWidth_ + imageHeight_ * imageHeight_);
    const OverlayPoint a{c.x - reach * std::cos(theta), c.y - reach * std::sin(theta)};
    const OverlayPoint b{c.x + reach * std::cos(theta), c.y + reach * std::sin(theta)};
    // The hit test runs along the whole drawn line, not just near the centre.
    if (distanceToSegment(args.penPosition, a, b) > kPickTolerance) {
        return {};
    }
    mode_ = 1;
    return "Rotate line";
}

void LineOverlay::drag(const OverlayPenArgs& args) {
    if (mode_ == 2) {
        const OverlayPoint uv = pixelToNormalized(args.penPosition.x, args.penPosition.y);
        // Moving writes the pen position as the new centre through the coordinate-system
        // conversion.
        setParam2D(center_, args.time, uv.x, uv.y);
    } else if (mode_ == 1) {
        double u = 0.5;
        double v = 0.5;
        getParam2D(center_, args.time, u, v);
        const OverlayPoint c = normalizedToPixel(u, v);
        // The angle points from the centre to the pen; a pen on the opposite side gives an angle
        // 180 degrees away, which draws the same line.
        double degrees = std::atan2(args.penPosition.y - c.y, args.penPosition.x - c.x) * 180.0 / kPi;
        // Keeps the written angle in -180..180; atan2 already returns that range, so these loops
        // seldom run.
        while (degrees > 180.0) {
            degrees -= 360.0;
        }
        while (degrees < -180.0) {
            degrees += 360.0;
        }
        host_.setDouble(angle_, degrees);
    }
}

// Clearing the mode means a later drag without a fresh grab writes nothing.
void LineOverlay::release(const OverlayPenArgs&) { mode_ = 0; }

}  // namespace OFX
