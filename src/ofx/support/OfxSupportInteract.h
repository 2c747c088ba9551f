// Overlay interacts of the C++ OFX layer: instance base class, event arguments and descriptor templates.
#pragma once

#include <string>

#include "ofx/support/OfxSupportCore.h"

namespace OFX {

class ImageEffect;

struct InteractArgs {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
};

struct DrawArgs : InteractArgs {
    OfxPointD pixelScale{1.0, 1.0};
    OfxRGBColourD backGroundColour{0.0, 0.0, 0.0};
    // Null when the host has no draw suite or passed no context.
    OfxDrawContextHandle drawContext = nullptr;
};

struct PenArgs : InteractArgs {
    OfxPointD pixelScale{1.0, 1.0};
    OfxRGBColourD backGroundColour{0.0, 0.0, 0.0};
    OfxPointD penPosition{0.0, 0.0};
    OfxPointI penViewportPosition{0, 0};
    double penPressure = 1.0;
};

struct KeyArgs : InteractArgs {
    int keySymbol = kOfxKey_Unknown;
    std::string keyString;
};

struct FocusArgs : InteractArgs {
    OfxPointD pixelScale{1.0, 1.0};
    OfxRGBColourD backGroundColour{0.0, 0.0, 0.0};
};

// The draw suite, or null when the host does not offer it (overlays then draw nothing).
inline const OfxDrawSuiteV1* drawSuite() { return suites().draw; }

class Interact {
public:
    explicit Interact(OfxInteractHandle handle);
    virtual ~Interact();
    Interact(const Interact&) = delete;
    Interact& operator=(const Interact&) = delete;

    OfxInteractHandle getHandle() const { return handle_; }
    PropertySet& getPropertySet() { return props_; }

    OfxPointD getPixelScale() const;
    OfxRGBColourD getBackgroundColour() const;
    bool hasAlpha() const;
    void requestRedraw() const;
    void swapBuffers() const;

    // Events; true means the interact drew or took the event.
    virtual bool draw(const DrawArgs& args);
    virtual bool penMotion(const PenArgs& args);
    virtual bool penDown(const PenArgs& args);
    virtual bool penUp(const PenArgs& args);
    virtual bool keyDown(const KeyArgs& args);
    virtual bool keyUp(const KeyArgs& args);
    virtual bool keyRepeat(const KeyArgs& args);
    virtual void gainFocus(const FocusArgs& args);
    virtual void loseFocus(const FocusArgs& args);

protected:
    OfxInteractHandle handle_;
    PropertySet props_;
};

// An interact drawn over an effect's viewer.
class OverlayInteract : public Interact {
public:
    OverlayInteract(OfxInteractHandle handle, ImageEffect* effect) : Interact(handle), _effect(effect) {}
    ImageEffect* getEffect() const { return _effect; }

protected:
    ImageEffect* _effect;
};

class InteractDescriptor {
public:
    virtual ~InteractDescriptor() = default;
    virtual void describe() {}
    virtual OfxPluginEntryPoint* getMainEntry() const = 0;
    virtual Interact* createInstance(OfxInteractHandle handle, ImageEffect* effect) = 0;
};

class EffectOverlayDescriptor : public InteractDescriptor {};

namespace Private {
// The interact action dispatch; every exception stops here.
OfxStatus interactMainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs, InteractDescriptor& desc) noexcept;
}  // namespace Private

// DESC is the derived descriptor itself; its single static instance answers the host's interact calls and
// creates one INSTANCE(handle, effect) per viewer.
template <class DESC, class INSTANCE>
class DefaultEffectOverlayDescriptor : public EffectOverlayDescriptor {
public:
    OfxPluginEntryPoint* getMainEntry() const override { return &overlayMain; }
    Interact* createInstance(OfxInteractHandle handle, ImageEffect* effect) override {
        return new INSTANCE(handle, effect);
    }

    static OfxStatus overlayMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                 OfxPropertySetHandle outArgs) {
        static DESC desc;
        return Private::interactMainEntry(action, handle, inArgs, outArgs, desc);
    }
};

}  // namespace OFX
