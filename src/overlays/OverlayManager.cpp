// Creates one control per overlay definition and routes draw and pen events to them.
#include "overlays/OverlayManager.h"

#include "log/Logger.h"
#include "overlays/OverlayKinds.h"

namespace OFX {

namespace {

const char* const kShowOverlaysParam = "show_overlays";

}  // namespace

OverlayManager::OverlayManager(OverlayParamHost& host, const std::vector<XMLEffectDefinition::OverlayDef>& definitions,
                               XMLEffectDefinition::OverlayCoordSystem coordSystem)
    : host_(host), coordSystem_(coordSystem) {
    for (const XMLEffectDefinition::OverlayDef& def : definitions) {
        if (std::unique_ptr<OverlayBase> overlay = createOverlay(def)) {
            overlays_.push_back(std::move(overlay));
        }
    }
    Logger::getInstance().logMessage(LOG_INFO, "OverlayManager created with %zu overlays", overlays_.size());
}

OverlayManager::~OverlayManager() = default;

std::unique_ptr<OverlayBase> OverlayManager::createOverlay(const XMLEffectDefinition::OverlayDef& def) {
    Logger& log = Logger::getInstance();
    std::unique_ptr<OverlayBase> overlay;
    switch (def.type) {
    case XMLEffectDefinition::OVERLAY_POINT:
        overlay = std::make_unique<PointOverlay>(host_, def.param, PointOverlay::parseStyle(def.style));
        log.logMessage(LOG_INFO, "Created PointOverlay for param '%s' with style '%s'", def.param.c_str(),
                       def.style.c_str());
        break;
    case XMLEffectDefinition::OVERLAY_RADIUS:
        overlay = std::make_unique<RadiusOverlay>(host_, def.param, def.center);
        log.logMessage(LOG_INFO, "Created RadiusOverlay for param '%s' with center '%s'", def.param.c_str(),
                       def.center.c_str());
        break;
    case XMLEffectDefinition::OVERLAY_SCALE2D:
        overlay = std::make_unique<Scale2DOverlay>(host_, def.param, def.center);
        log.logMessage(LOG_INFO, "Created Scale2DOverlay for param '%s' with center '%s'", def.param.c_str(),
                       def.center.c_str());
        break;
    case XMLEffectDefinition::OVERLAY_VSLIDER:
        overlay = std::make_unique<VSliderOverlay>(host_, def.param, def.fixedX);
        log.logMessage(LOG_INFO, "Created VSliderOverlay for param '%s' at x=%.2f", def.param.c_str(),
                       static_cast<double>(def.fixedX));
        break;
    case XMLEffectDefinition::OVERLAY_VECTOR:
        overlay = std::make_unique<VectorOverlay>(host_, def.direction, def.center, def.magnitude, def.fixedMagnitude);
        log.logMessage(LOG_INFO, "Created VectorOverlay for direction '%s' from center '%s'", def.direction.c_str(),
                       def.center.c_str());
        break;
    case XMLEffectDefinition::OVERLAY_ELLIPSE:
        overlay = std::make_unique<EllipseOverlay>(host_, def.param, def.center);
        log.logMessage(LOG_INFO, "Created EllipseOverlay for param '%s' with center '%s'", def.param.c_str(),
                       def.center.c_str());
        break;
    case XMLEffectDefinition::OVERLAY_LINE:
        overlay = std::make_unique<LineOverlay>(host_, def.center, def.angle);
        log.logMessage(LOG_INFO, "Created LineOverlay for center '%s' with angle '%s'", def.center.c_str(),
                       def.angle.c_str());
        break;
    case XMLEffectDefinition::OVERLAY_QUALIFIER:
    default:
        log.logMessage(LOG_INFO, "QualifierOverlay not yet implemented for param '%s'", def.param.c_str());
        return nullptr;
    }
    overlay->setCoordSystem(coordSystem_);
    if (def.color.isSet) {
        overlay->setColor(OverlayColor(def.color.r, def.color.g, def.color.b));
    }
    if (!def.label.empty()) {
        overlay->setLabel(def.label);
    }
    if (!def.visibleWhen.empty()) {
        overlay->setVisibleWhen(def.visibleWhen);
    }
    return overlay;
}

bool OverlayManager::areOverlaysEnabled(double time) {
    bool enabled = true;
    if (!host_.getBool(kShowOverlaysParam, time, enabled)) {
        return true;
    }
    return enabled;
}

bool OverlayManager::draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) {
    if (!areOverlaysEnabled(args.time)) {
        return false;
    }
    for (const auto& overlay : overlays_) {
        overlay->draw(surface, args);
    }
    return !overlays_.empty();
}

void OverlayManager::clearActive() {
    if (active_) {
        active_->abandonDrag();
        active_ = nullptr;
    }
}

bool OverlayManager::penDown(const OverlayPenArgs& args) {
    if (handleVisualizerClick(args)) {
        return true;
    }
    if (!areOverlaysEnabled(args.time)) {
        return false;
    }
    // A pen-down without the previous pen-up (focus lost in the host) must not leave an edit block open.
    clearActive();
    // The last drawn control lies on top, so it is asked first.
    for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it) {
        if ((*it)->penDown(args)) {
            active_ = it->get();
            return true;
        }
    }
    return false;
}

bool OverlayManager::penMotion(const OverlayPenArgs& args) {
    const bool enabled = areOverlaysEnabled(args.time);
    if (enabled && active_ && active_->isDragging()) {
        return active_->penMotion(args);
    }
    if (!enabled || active_) {
        clearActive();
    }
    return false;
}

bool OverlayManager::penUp(const OverlayPenArgs& args) {
    if (!areOverlaysEnabled(args.time)) {
        clearActive();
        return false;
    }
    if (active_) {
        const bool taken = active_->penUp(args);
        active_ = nullptr;
        return taken;
    }
    return false;
}

bool OverlayManager::handleVisualizerClick(const OverlayPenArgs&) { return false; }

bool OverlayManager::keyDown(int) { return false; }

bool OverlayManager::keyUp(int) { return false; }

bool OverlayManager::keyRepeat(int) { return false; }

void OverlayManager::abandonDrag() { clearActive(); }

}  // namespace OFX
