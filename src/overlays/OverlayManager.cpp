// Creates one control per overlay definition and routes draw and pen events to them.
#include "overlays/OverlayManager.h"

#include <exception>
#include <string>

#include "kernels/audio_monitor_layout.h"
#include "log/Logger.h"
#include "overlays/OverlayKinds.h"

namespace OFX {

namespace {

// A host that cannot read this parameter leaves overlays on; see areOverlaysEnabled.
const char* const kShowOverlaysParam = "show_overlays";

// The OpenFX key symbols of F1 and F4.
constexpr int kKeyF1 = 0xFFBE;
// The four F-key symbols are consecutive, so keyToTapIdx maps them by subtraction.
constexpr int kKeyF4 = 0xFFC1;

// The source choice lists "None" first, so option = channel + 1.
constexpr int kSourceNone = 0;
// Picked when a stem is clicked while the route's source is still None; it is stored as option
// kRmsEnergyChannel + 1 = 2.
constexpr int kRmsEnergyChannel = 1;

}  // namespace

// Definitions that createOverlay rejects are skipped, so overlays_ can hold fewer controls than
// there are definitions. The kept ones stay in definition order, which sets both drawing and
// hit-test order.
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

// Returns null for qualifier and unknown types. For the rest, colour, label and visibility rule
// are applied only when the definition sets them, so unset ones keep the control's own defaults.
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
    // Every control gets the manager's coordinate system, whatever its type.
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
    // If getBool fails, overlays stay on; otherwise the parameter's value decides.
    if (!host_.getBool(kShowOverlaysParam, time, enabled)) {
        return true;
    }
    return enabled;
}

// Maps '1' to '4' and F1 to F4 onto tap numbers 1 to 4. For example, F3 = kKeyF1 + 2 gives 3. Any
// other key gives -1.
int keyToTapIdx(int keySymbol) {
    if (keySymbol >= '1' && keySymbol <= '4') return keySymbol - '0';
    if (keySymbol >= kKeyF1 && keySymbol <= kKeyF4) return keySymbol - kKeyF1 + 1;
    return -1;
}

bool OverlayManager::monitorShown() {
    AudioMonitorHost::Monitor state;
    // False when no monitor is attached, when monitor() fails to fill state, or when it reports
    // the monitor hidden.
    return monitor_ && monitor_->monitor(state) && state.shown;
}

bool OverlayManager::draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) {
    // The monitor covers the frame: handles drawn over it would point at nothing the artist sees.
    if (monitorShown() || !areOverlaysEnabled(args.time)) {
        return false;
    }
    // Controls paint in overlays_ order, so later ones land on top; penDown tests them in reverse
    // for that reason.
    for (const auto& overlay : overlays_) {
        overlay->draw(surface, args);
    }
    // Reports true whenever any control exists, whatever each control's draw returned.
    return !overlays_.empty();
}

void OverlayManager::clearActive() {
    if (active_) {
        // Ends the active control's drag before the pointer to it is dropped.
        active_->abandonDrag();
        active_ = nullptr;
    }
}

bool OverlayManager::penDown(const OverlayPenArgs& args) {
    // Clicks on a shown monitor are consumed here and never reach the controls beneath it.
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
            // Remembered so that later motion and the pen-up go only to this control.
            active_ = it->get();
            return true;
        }
    }
    return false;
}

bool OverlayManager::penMotion(const OverlayPenArgs& args) {
    const bool enabled = areOverlaysEnabled(args.time);
    // Motion is passed on only while the active control is still dragging.
    if (enabled && active_ && active_->isDragging()) {
        return active_->penMotion(args);
    }
    // If overlays were switched off or the active control stopped dragging, the grab is dropped
    // and no control sees the motion.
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
        // The pen-up goes to the control that took the pen-down, and active_ is cleared whatever
        // that control answers.
        const bool taken = active_->penUp(args);
        active_ = nullptr;
        return taken;
    }
    return false;
}

// Returns false only when the monitor is absent or hidden, or its region is empty. Any other click
// is swallowed, even one that misses every band.
bool OverlayManager::handleVisualizerClick(const OverlayPenArgs& args) {
    AudioMonitorHost::Monitor state;
    if (!monitor_ || !monitor_->monitor(state) || !state.shown) return false;
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
    // A zero, negative or NaN width or height fails these tests, so the click passes through
    // instead of being divided by.
    if (!monitor_->sourceRegion(args.time, x1, y1, x2, y2) || !(x2 - x1 > 0.0) || !(y2 - y1 > 0.0)) return false;
    // Example: with a region from x = 100 to x = 300 and the pen at x = 150, u = 50 / 200 = 0.25.
    const double u = (args.penPosition.x - x1) / (x2 - x1);
    // v runs from the top, as the monitor is laid out.
    const double v = 1.0 - (args.penPosition.y - y1) / (y2 - y1);
    // Clicks left or right of the monitor's columns are still swallowed.
    if (!(u >= kMonitorLeft && u <= kMonitorRight)) return true;

    const int route = monitor_->selectedRoute();
    // Parameter names count from 1, so route 0 uses the suffix _1.
    const std::string suffix = "_" + std::to_string(route + 1);
    if (inBand(static_cast<float>(v), kMonitorStemClicks)) {
        const int n = monitorStemColumns(state.numStems);
        const int i = stemColumnClicked(u, n);
        if (i >= 0 && i < n) {
            monitor_->setChoice("audio_stem" + suffix, i);
            // Picking a stem while the source is None also switches the source to the RMS energy
            // option.
            int source = 0;
            if (monitor_->getChoice("audio_source" + suffix, source) && source == kSourceNone)
                monitor_->setChoice("audio_source" + suffix, kRmsEnergyChannel + 1);
        }
    } else if (inBand(static_cast<float>(v), kMonitorChannelClicks)) {
        const int channel = channelColumnClicked(u);
        // Channel c is stored as option c + 1, because option 0 is None.
        if (channel >= 0) monitor_->setChoice("audio_source" + suffix, channel + 1);
    } else if (inBand(static_cast<float>(v), kMonitorRouteClicks)) {
        const int r = routeColumnClicked(u, monitorRoutes(state.numRoutes, state.numRoutesFilled));
        int stem = 0;
        const std::string stemParam = "audio_stem_" + std::to_string(r + 1);
        // getChoice runs only when r >= 0, so a miss (r = -1) never reads the _0 name built above.
        // A route is selected only if its stem parameter can be read.
        if (r >= 0 && monitor_->getChoice(stemParam, stem)) {
            monitor_->setSelectedRoute(r);
            // Setting the value it has makes the host render again, showing the new selection.
            monitor_->setChoice(stemParam, stem);
        }
    }
    return true;
}

bool OverlayManager::keyDown(const OverlayKeyArgs& args) {
    const int tap = keyToTapIdx(args.keySymbol);
    AudioMonitorHost::Monitor state;
    // Only tap keys with a monitor attached are handled; every other key returns false.
    if (tap < 0 || !monitor_ || !monitor_->monitor(state)) return false;
    const auto now = clock_();
    // lastTap_ holds one time per tap, indexed 0 to 3 for taps 1 to 4.
    auto& last = lastTap_[static_cast<std::size_t>(tap - 1)];
    // A default time point means the key was never pressed, so a first press is never debounced.
    const bool pressedBefore = last != std::chrono::steady_clock::time_point{};
    const long long gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    // A press within FKEY_DEBOUNCE_MS of the last accepted one is swallowed without a keyframe.
    // last is not updated then, so the window counts from the accepted press.
    if (pressedBefore && gap < FKEY_DEBOUNCE_MS) return true;
    last = now;
    const std::string track = "audio_tap_track_" + std::to_string(tap);
    // A missing track still counts as handled, even though the press time was already recorded
    // above.
    if (!monitor_->hasParam(track)) return true;
    try {
        host_.beginEdit("Tap");
        // The inner catch closes the edit block before rethrowing, so a failing setKeyframe never
        // leaves beginEdit unmatched. The outer catch then logs the error.
        try {
            monitor_->setKeyframe(track, args.time, 1.0);
        } catch (...) {
            host_.endEdit();
            throw;
        }
        host_.endEdit();
        // Runs only after the keyframe was set and the edit block closed.
        monitor_->recordTapLivePress(tap - 1, args.time);
        Logger::getInstance().logMessage(LOG_INFO, "Tap %d: keyframe at t=%.3f (gap=%dms)", tap, args.time,
                                         pressedBefore ? static_cast<int>(gap) : 0);
    } catch (const std::exception& e) {
        Logger::getInstance().logMessage(LOG_ERROR, "Tap %d exception: %s", tap, e.what());
    }
    return true;
}

bool OverlayManager::keyUp(const OverlayKeyArgs& args) {
    AudioMonitorHost::Monitor state;
    // Claims the release of the same keys keyDown takes, since keyToTapIdx yields either 1 to 4 or
    // -1.
    return keyToTapIdx(args.keySymbol) > 0 && monitor_ && monitor_->monitor(state);
}

// Repeats get the same answer as key-ups, so holding a tap key adds no keyframes.
bool OverlayManager::keyRepeat(const OverlayKeyArgs& args) { return keyUp(args); }

void OverlayManager::abandonDrag() { clearActive(); }

}  // namespace OFX
