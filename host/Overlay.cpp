// Drives the overlay interact entry point with the properties a host's viewer would give it.
#include "host/Overlay.h"

#include <cmath>

namespace ofxhost {

OverlaySession::OverlaySession(PluginSession& session, Effect& instance, const OverlayView& view)
    : session_(session), effect_(instance), view_(view) {
    // The overlay entry point is read as a pointer property of the descriptor. A plug-in that
    // never set it cannot be driven, hence the error.
    entry_ = reinterpret_cast<OfxPluginEntryPoint*>(
        session.descriptor().props().ptr(kOfxImageEffectPluginPropOverlayInteractV1));
    if (!entry_) throw HostError("the plug-in set no overlay interact");

    descriptor_.props.defineInt(kOfxInteractPropHasAlpha, 1);
    descriptor_.props.defineInt(kOfxInteractPropBitDepth, 8);
    // The describe action runs on a separate descriptor interact before any instance exists. Both
    // OK and ReplyDefault count as success here and for every action below.
    const OfxStatus described = callEntry(kOfxActionDescribeInteract, descriptor_, nullptr);
    if (described != kOfxStatOK && described != kOfxStatReplyDefault)
        throw HostError(std::string("overlay ") + kOfxActionDescribeInteract + " failed: " + statusName(described));

    // The instance gets the viewer's pixel scale and viewport size as they are at construction.
    // Later arguments come from `view_` through `defineCommonArgs`.
    PropertySet& p = instance_.props;
    p.definePointer(kOfxPropEffectInstance, effect_.handle());
    p.definePointer(kOfxPropInstanceData, nullptr);
    p.defineDouble(kOfxInteractPropPixelScale, std::vector<double>{view.pixelScale.x, view.pixelScale.y});
    p.defineDouble(kOfxInteractPropBackgroundColour, std::vector<double>{0.0, 0.0, 0.0});
    p.defineDouble(kOfxInteractPropViewportSize, std::vector<double>{view.viewportSize.x, view.viewportSize.y});
    p.defineInt(kOfxInteractPropHasAlpha, 1);
    p.defineInt(kOfxInteractPropBitDepth, 8);
    p.defineString(kOfxInteractPropSlaveToParam, std::vector<std::string>{});
    p.defineDouble(kOfxInteractPropSuggestedColour, std::vector<double>{1.0, 1.0, 1.0});
    const OfxStatus created = callEntry(kOfxActionCreateInstanceInteract, instance_, nullptr);
    if (created != kOfxStatOK && created != kOfxStatReplyDefault)
        throw HostError(std::string("overlay ") + kOfxActionCreateInstanceInteract + " failed: " + statusName(created));
    // This is set only after creation succeeds, so the destructor sends destroy only to an
    // instance the plug-in actually created.
    created_ = true;
}

OverlaySession::~OverlaySession() {
    if (created_) callEntry(kOfxActionDestroyInstanceInteract, instance_, nullptr);
}

OfxStatus OverlaySession::callEntry(const char* action, Interact& handle, PropertySet* in) {
    // The scope wraps the whole call, and anything thrown inside the plug-in becomes
    // `kOfxStatErrUnknown` instead of propagating into the host.
    ActionScope scope(action);
    try {
        return entry_(action, &handle, reinterpret_cast<OfxPropertySetHandle>(in), nullptr);
    } catch (...) {
        return kOfxStatErrUnknown;
    }
}

// These are the arguments shared by the draw and pen actions, all rebuilt from `view_` on every
// call.
void OverlaySession::defineCommonArgs(PropertySet& args) {
    args.definePointer(kOfxPropEffectInstance, effect_.handle());
    args.defineDouble(kOfxInteractPropPixelScale, std::vector<double>{view_.pixelScale.x, view_.pixelScale.y});
    args.defineDouble(kOfxInteractPropBackgroundColour, std::vector<double>{0.0, 0.0, 0.0});
    args.defineDouble(kOfxPropTime, view_.time);
    args.defineDouble(kOfxImageEffectPropRenderScale, std::vector<double>{view_.renderScale.x, view_.renderScale.y});
    args.defineDouble(kOfxInteractPropViewportSize, std::vector<double>{view_.viewportSize.x, view_.viewportSize.y});
}

std::vector<DrawCall> OverlaySession::draw() {
    // The context lives on the stack and its address is the draw context handle, so draw-suite
    // calls made during the action record into it. The calls are copied out before it goes out of
    // scope.
    DrawContext context;
    PropertySet args(false);
    defineCommonArgs(args);
    args.definePointer(kOfxInteractPropDrawContext, context.handle());
    const OfxStatus status = callEntry(kOfxInteractActionDraw, instance_, &args);
    if (status != kOfxStatOK && status != kOfxStatReplyDefault)
        throw HostError(std::string(kOfxInteractActionDraw) + " failed: " + statusName(status));
    return context.calls;
}

// Returns true only for OK. ReplyDefault still counts as success but yields false, so a caller can
// tell whether the plug-in handled the pen event.
bool OverlaySession::pen(const char* action, OfxPointD position, double pressure) {
    PropertySet args(false);
    defineCommonArgs(args);
    args.defineDouble(kOfxInteractPropPenPosition, std::vector<double>{position.x, position.y});
    // A zero pixel scale is replaced by 1 so the viewport conversion never divides by zero.
    const double sx = view_.pixelScale.x != 0.0 ? view_.pixelScale.x : 1.0;
    const double sy = view_.pixelScale.y != 0.0 ? view_.pixelScale.y : 1.0;
    // Canonical coordinates are divided by the pixel scale and y is flipped against the viewport
    // height. For example, scale (2,2), height 600 and position (100,200) give viewport (50, 500).
    args.defineInt(kOfxInteractPropPenViewportPosition,
                   std::vector<int>{static_cast<int>(std::lround(position.x / sx)),
                                    static_cast<int>(std::lround(view_.viewportSize.y - position.y / sy))});
    args.defineDouble(kOfxInteractPropPenPressure, pressure);
    const OfxStatus status = callEntry(action, instance_, &args);
    if (status != kOfxStatOK && status != kOfxStatReplyDefault)
        throw HostError(std::string(action) + " failed: " + statusName(status));
    // Changes the plug-in made while handling the pen event are dispatched only after the status
    // check passes.
    session_.dispatchPluginChanges();
    return status == kOfxStatOK;
}

}  // namespace ofxhost
