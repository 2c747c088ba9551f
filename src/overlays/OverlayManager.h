// The control objects of one overlay interact: created from the definitions, drawn in order, fed pen events.
#pragma once

#include <memory>
#include <vector>

#include "overlays/OverlayBase.h"

namespace OFX {

class ImageEffect;

class OverlayManager {
public:
    OverlayManager(OverlayParamHost& host, const std::vector<XMLEffectDefinition::OverlayDef>& definitions,
                   XMLEffectDefinition::OverlayCoordSystem coordSystem);
    ~OverlayManager();
    OverlayManager(const OverlayManager&) = delete;
    OverlayManager& operator=(const OverlayManager&) = delete;

    void setOfxEffect(ImageEffect* effect) { effect_ = effect; }
    size_t size() const { return overlays_.size(); }

    bool areOverlaysEnabled(double time);
    bool draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args);
    bool penDown(const OverlayPenArgs& args);
    bool penMotion(const OverlayPenArgs& args);
    bool penUp(const OverlayPenArgs& args);
    // The audio monitor takes clicks and keys; without one nothing is taken.
    bool handleVisualizerClick(const OverlayPenArgs& args);
    bool keyDown(int keySymbol);
    bool keyUp(int keySymbol);
    bool keyRepeat(int keySymbol);
    // Closes the edit block of a drag that will not see its pen-up.
    void abandonDrag();

private:
    std::unique_ptr<OverlayBase> createOverlay(const XMLEffectDefinition::OverlayDef& def);
    void clearActive();

    ImageEffect* effect_ = nullptr;
    OverlayParamHost& host_;
    std::vector<std::unique_ptr<OverlayBase>> overlays_;
    OverlayBase* active_ = nullptr;
    XMLEffectDefinition::OverlayCoordSystem coordSystem_;
};

}  // namespace OFX
