// The overlay interacts the factory can attach: the generic one over the definition's overlays, and the legacy
// single point for a "center" parameter; plus the choice between them made while the effect is described.
#pragma once

#include <memory>

#include "definition/XMLEffectDefinition.h"
#include "ofx/support/OfxSupport.h"

namespace OFX {

class OverlayManager;
class OfxOverlayParamHost;
class OfxAudioMonitorHost;

class GenericOverlayInteract : public OverlayInteract {
public:
    GenericOverlayInteract(OfxInteractHandle handle, ImageEffect* effect);
    ~GenericOverlayInteract() override;

    bool draw(const DrawArgs& args) override;
    bool penMotion(const PenArgs& args) override;
    bool penDown(const PenArgs& args) override;
    bool penUp(const PenArgs& args) override;
    bool keyDown(const KeyArgs& args) override;
    bool keyUp(const KeyArgs& args) override;
    bool keyRepeat(const KeyArgs& args) override;

private:
    std::unique_ptr<OfxOverlayParamHost> paramHost_;
    std::unique_ptr<OfxAudioMonitorHost> monitorHost_;
    std::unique_ptr<OverlayManager> manager_;
};

class GenericOverlayDescriptor
    : public DefaultEffectOverlayDescriptor<GenericOverlayDescriptor, GenericOverlayInteract> {};

class PointOverlayInteract : public OverlayInteract {
public:
    PointOverlayInteract(OfxInteractHandle handle, ImageEffect* effect);

    bool draw(const DrawArgs& args) override;
    bool penMotion(const PenArgs& args) override;
    bool penDown(const PenArgs& args) override;
    bool penUp(const PenArgs& args) override;
    void gainFocus(const FocusArgs& args) override;
    void loseFocus(const FocusArgs& args) override;

private:
    Double2DParam* centerParam();
    void updateImageSize(double time);
    OfxPointD centerPixels(double time);

    Double2DParam* center_ = nullptr;
    bool centerFetched_ = false;
    bool dragging_ = false;
    double imageWidth_ = 1920.0;
    double imageHeight_ = 1080.0;
};

class PointOverlayDescriptor : public DefaultEffectOverlayDescriptor<PointOverlayDescriptor, PointOverlayInteract> {};

enum class OverlayInteractChoice { None, Generic, Point, AudioOnly };

// Picks the interact for a definition (registering its overlays when the generic one is chosen) and sets it on
// the descriptor. Nothing is set on hosts without overlays.
OverlayInteractChoice chooseOverlayInteract(ImageEffectDescriptor& desc, const XMLEffectDefinition& definition,
                                            bool supportsOverlays);

}  // namespace OFX
