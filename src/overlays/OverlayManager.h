// The control objects of one overlay interact: created from the definitions, drawn in order, fed pen events.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "overlays/OverlayBase.h"

namespace OFX {

class ImageEffect;

// Tap 1 to 4 for the keys "1" to "4" and F1 to F4; -1 for every other key.
int keyToTapIdx(int keySymbol);

class OverlayManager {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Presses of one tap key closer together than this are auto-repeat or a bounce.
    static constexpr int FKEY_DEBOUNCE_MS = 150;

    OverlayManager(OverlayParamHost& host, const std::vector<XMLEffectDefinition::OverlayDef>& definitions,
                   XMLEffectDefinition::OverlayCoordSystem coordSystem);
    ~OverlayManager();
    OverlayManager(const OverlayManager&) = delete;
    OverlayManager& operator=(const OverlayManager&) = delete;

    void setOfxEffect(ImageEffect* effect) { effect_ = effect; }
    // Without a monitor host, clicks and keys all go to the overlays.
    void setAudioMonitorHost(AudioMonitorHost* monitor) { monitor_ = monitor; }
    void setClock(Clock clock) { clock_ = std::move(clock); }
    size_t size() const { return overlays_.size(); }

    bool areOverlaysEnabled(double time);
    bool draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args);
    bool penDown(const OverlayPenArgs& args);
    bool penMotion(const OverlayPenArgs& args);
    bool penUp(const OverlayPenArgs& args);
    // The audio monitor takes clicks and keys; without one nothing is taken.
    bool handleVisualizerClick(const OverlayPenArgs& args);
    bool keyDown(const OverlayKeyArgs& args);
    bool keyUp(const OverlayKeyArgs& args);
    bool keyRepeat(const OverlayKeyArgs& args);
    // Closes the edit block of a drag that will not see its pen-up.
    void abandonDrag();

private:
    std::unique_ptr<OverlayBase> createOverlay(const XMLEffectDefinition::OverlayDef& def);
    void clearActive();
    bool monitorShown();

    ImageEffect* effect_ = nullptr;
    OverlayParamHost& host_;
    std::vector<std::unique_ptr<OverlayBase>> overlays_;
    OverlayBase* active_ = nullptr;
    XMLEffectDefinition::OverlayCoordSystem coordSystem_;
    AudioMonitorHost* monitor_ = nullptr;
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
    // The last accepted press of each tap key; the clock's zero means none yet.
    std::array<std::chrono::steady_clock::time_point, 4> lastTap_{};
};

}  // namespace OFX
