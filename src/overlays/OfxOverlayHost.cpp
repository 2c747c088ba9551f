// Parameter access through the effect's OFX parameter instances, and drawing through the OFX draw suite.
#include "overlays/OfxOverlayHost.h"

#include "effect/GenericEffect.h"

#include <vector>

namespace OFX {

namespace {

// Passed to the draw suite's text call as its alignment argument.
constexpr int kTextCentredTop = 7;  // centred horizontally, aligned at the top

template <class T, class Fetch>
T* cachedFetch(std::map<std::string, T*>& cache, ImageEffect* effect, const std::string& name, Fetch fetch) {
    // An empty name or a missing effect returns null without touching the cache, so such a lookup
    // is never remembered.
    if (name.empty() || !effect) {
        return nullptr;
    }
    // A cached null counts as a hit, so a fetch that once failed is never retried for the life of
    // this host.
    auto it = cache.find(name);
    if (it != cache.end()) {
        return it->second;
    }
    T* param = nullptr;
    // The fetch goes through a member-function pointer, so one helper serves every parameter kind;
    // a throwing fetch is stored like a missing one.
    try {
        param = (effect->*fetch)(name);
    } catch (...) {
        param = nullptr;
    }
    cache[name] = param;
    return param;
}

// Host calls may throw status exceptions; a control treats them as "could not read or write".
template <class F>
bool guarded(F&& f) {
    try {
        return f();
    } catch (...) {
        return false;
    }
}

}  // namespace

Double2DParam* OfxOverlayParamHost::double2D(const std::string& name) {
    return cachedFetch(double2DCache_, effect_, name, &ImageEffect::fetchDouble2DParam);
}

DoubleParam* OfxOverlayParamHost::doubleParam(const std::string& name) {
    return cachedFetch(doubleCache_, effect_, name, &ImageEffect::fetchDoubleParam);
}

// The short-circuit skips the host call when the fetch gave null; a throw while reading also
// reports false, and x and y may then be left as they were.
bool OfxOverlayParamHost::getVec2(const std::string& name, double time, double& x, double& y) {
    Double2DParam* p = double2D(name);
    return p && guarded([&] {
               p->getValueAtTime(time, x, y);
               return true;
           });
}

// Writes the plain value with no time argument, so the caller's time plays no part in the write.
bool OfxOverlayParamHost::setVec2(const std::string& name, double x, double y) {
    Double2DParam* p = double2D(name);
    return p && guarded([&] {
               p->setValue(x, y);
               return true;
           });
}

bool OfxOverlayParamHost::getDouble(const std::string& name, double time, double& v) {
    DoubleParam* p = doubleParam(name);
    return p && guarded([&] {
               p->getValueAtTime(time, v);
               return true;
           });
}

bool OfxOverlayParamHost::setDouble(const std::string& name, double v) {
    DoubleParam* p = doubleParam(name);
    return p && guarded([&] {
               p->setValue(v);
               return true;
           });
}

// Reads any scalar kind as a double so visibility conditions can compare it: choice and integer
// values widen, a boolean becomes 1.0 or 0.0, and any other type (a 2D parameter, for example)
// reports false.
bool OfxOverlayParamHost::getNumeric(const std::string& name, double time, double& v) {
    if (name.empty() || !effect_) {
        return false;
    }
    return guarded([&] {
        // Existence is checked first so getParam is only asked for a name the effect knows.
        if (!effect_->paramExists(name)) {
            return false;
        }
        switch (effect_->getParam(name)->getType()) {
        case eChoiceParam: v = effect_->fetchChoiceParam(name)->getValueAtTime(time); return true;
        case eIntParam: v = effect_->fetchIntParam(name)->getValueAtTime(time); return true;
        case eDoubleParam: v = effect_->fetchDoubleParam(name)->getValueAtTime(time); return true;
        case eBooleanParam: v = effect_->fetchBooleanParam(name)->getValueAtTime(time) ? 1.0 : 0.0; return true;
        default: return false;
        }
    });
}

// Only a boolean parameter answers; a numeric parameter of the same name reports false rather than
// being turned into a truth value.
bool OfxOverlayParamHost::getBool(const std::string& name, double time, bool& b) {
    if (name.empty() || !effect_) {
        return false;
    }
    return guarded([&] {
        if (!effect_->paramExists(name) || effect_->getParam(name)->getType() != eBooleanParam) {
            return false;
        }
        b = effect_->fetchBooleanParam(name)->getValueAtTime(time);
        return true;
    });
}

// Failures of the edit block calls are swallowed, since a drag has no use for them; the result of
// guarded is dropped.
void OfxOverlayParamHost::beginEdit(const std::string& label) {
    if (effect_) {
        guarded([&] {
            effect_->beginEditBlock(label);
            return true;
        });
    }
}

void OfxOverlayParamHost::endEdit() {
    if (effect_) {
        guarded([&] {
            effect_->endEditBlock();
            return true;
        });
    }
}

// Measures the source clip's region of definition; for example x1=0, x2=1920, y1=0, y2=1080 gives
// 1920 by 1080.
bool OfxOverlayParamHost::getImageSize(double time, double& w, double& h) {
    if (!effect_) {
        return false;
    }
    return guarded([&] {
        if (!effect_->clipExists("Source")) {
            return false;
        }
        Clip* clip = effect_->fetchClip("Source");
        // A disconnected source reports false, which leaves the caller's previous image size in
        // place.
        if (!clip || !clip->isConnected()) {
            return false;
        }
        const OfxRectD rod = clip->getRegionOfDefinition(time);
        w = rod.x2 - rod.x1;
        h = rod.y2 - rod.y1;
        // A zero, negative or NaN extent is replaced by 1920 or 1080 and the call still succeeds,
        // so controls never divide by a non-positive size.
        if (!(w > 0.0)) {
            w = 1920.0;
        }
        if (!(h > 0.0)) {
            h = 1080.0;
        }
        return true;
    });
}

void OfxDrawSurface::setColor(float r, float g, float b, float a) {
    if (usable()) {
        const OfxRGBAColourF colour{r, g, b, a};
        suite_->setColour(context_, &colour);
    }
}

// Each width change also sets a solid stipple, so lines are solid whatever pattern the context
// held before.
void OfxDrawSurface::setLineWidth(float w) {
    if (usable()) {
        suite_->setLineWidth(context_, w);
        suite_->setLineStipple(context_, kOfxDrawLineStipplePatternSolid);
    }
}

void OfxDrawSurface::drawLines(const OverlayPoint* points, int count) {
    // Fewer than two points cannot make a segment, so nothing is sent to the host.
    if (!usable() || !points || count < 2) {
        return;
    }
    // Overlay points are copied into the draw suite's point type because the two structs are
    // separate types.
    std::vector<OfxPointD> converted(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        converted[static_cast<size_t>(i)] = {points[i].x, points[i].y};
    }
    suite_->draw(context_, kOfxDrawPrimitiveLines, converted.data(), count);
}

void OfxDrawSurface::drawEllipse(OverlayPoint corner1, OverlayPoint corner2) {
    if (usable()) {
        // The host receives the bounding box as two corner points.
        const OfxPointD corners[2] = {{corner1.x, corner1.y}, {corner2.x, corner2.y}};
        suite_->draw(context_, kOfxDrawPrimitiveEllipse, corners, 2);
    }
}

void OfxDrawSurface::fillRect(OverlayPoint corner1, OverlayPoint corner2) {
    if (usable()) {
        const OfxPointD corners[2] = {{corner1.x, corner1.y}, {corner2.x, corner2.y}};
        suite_->draw(context_, kOfxDrawPrimitiveRectangle, corners, 2);
    }
}

void OfxDrawSurface::drawText(const std::string& text, OverlayPoint position) {
    // Empty text is never sent to the host.
    if (usable() && !text.empty()) {
        const OfxPointD pos{position.x, position.y};
        suite_->drawText(context_, text.c_str(), &pos, kTextCentredTop);
    }
}

// ---------------------------------------------------------------- the audio monitor

bool OfxAudioMonitorHost::monitor(Monitor& state) {
    // An effect that is not audio reactive reports false and leaves the state untouched.
    if (!effect_ || !effect_->hasAudioReactive()) return false;
    const AudioVisualizerData vis = effect_->getVisualizerData();
    // The visualizer keeps the flag as a number; any non-zero value means shown.
    state.shown = vis.showMonitor != 0;
    state.numStems = vis.numStems;
    state.numRoutes = vis.numRoutes;
    state.numRoutesFilled = vis.numRoutesFilled;
    return true;
}

bool OfxAudioMonitorHost::sourceRegion(double time, double& x1, double& y1, double& x2, double& y2) {
    // Unlike getImageSize, this does not require the clip to be connected and substitutes no
    // default for an empty region.
    return effect_ && guarded([&] {
               if (!effect_->clipExists("Source")) return false;
               Clip* clip = effect_->fetchClip("Source");
               if (!clip) return false;
               const OfxRectD rod = clip->getRegionOfDefinition(time);
               x1 = rod.x1;
               y1 = rod.y1;
               x2 = rod.x2;
               y2 = rod.y2;
               return true;
           });
}

// With no effect the route reads as 0.
int OfxAudioMonitorHost::selectedRoute() { return effect_ ? effect_->getVizSelectedRoute() : 0; }

void OfxAudioMonitorHost::setSelectedRoute(int route) {
    if (effect_) effect_->setVizSelectedRoute(route);
}

// Reads the current value, not a value at a given time.
bool OfxAudioMonitorHost::getChoice(const std::string& name, int& value) {
    return effect_ && guarded([&] {
               if (!effect_->paramExists(name)) return false;
               value = effect_->fetchChoiceParam(name)->getValue();
               return true;
           });
}

bool OfxAudioMonitorHost::setChoice(const std::string& name, int value) {
    // A name the effect lacks reports false; a choice write that throws also reports false.
    return effect_ && guarded([&] {
               if (!effect_->paramExists(name)) return false;
               effect_->fetchChoiceParam(name)->setValue(value);
               return true;
           });
}

bool OfxAudioMonitorHost::hasParam(const std::string& name) {
    return effect_ && guarded([&] { return effect_->paramExists(name); });
}

void OfxAudioMonitorHost::setKeyframe(const std::string& name, double time, double value) {
    // Nothing here catches, so a refused key reaches the caller as an exception.
    effect_->fetchDoubleParam(name)->setValueAtTime(time, value);
}

// Forwards to the effect when there is one; otherwise the press is dropped.
void OfxAudioMonitorHost::recordTapLivePress(int tapIndex, double time) {
    if (effect_) effect_->recordTapLivePress(tapIndex, time);
}

}  // namespace OFX
