// Interact instances and the interact action dispatch.
#include "ofx/support/OfxSupportInteract.h"

#include "ofx/support/OfxSupportImageEffect.h"

namespace OFX {

namespace {

// Fetches the interact's property set through the host interact suite and throws HostInadequate
// when the suite or its function is missing. A call that returns OK but leaves the handle null is
// reported as kOfxStatErrBadHandle, so callers never receive a null property set.
OfxPropertySetHandle interactProps(OfxInteractHandle handle) {
    const OfxInteractSuiteV1* s = suites().interact;
    if (!s || !s->interactGetPropertySet) throw Exception::HostInadequate("the host has no interact suite");
    OfxPropertySetHandle props = nullptr;
    const OfxStatus st = s->interactGetPropertySet(handle, &props);
    if (st != kOfxStatOK || !props)
        throwSuiteStatusException(st == kOfxStatOK ? kOfxStatErrBadHandle : st, "interactGetPropertySet failed");
    return props;
}

// Each of the two components falls back on its own. A host that sends no render scale yields
// (1,1), and one that sends no pen position yields (0,0).
OfxPointD pointOf(const PropertySet& p, const char* property, double fallback) {
    return {p.getDoubleOr(property, fallback, 0), p.getDoubleOr(property, fallback, 1)};
}

// Each channel falls back to 0.0 on its own, so a missing colour reads as black (0,0,0).
OfxRGBColourD colourOf(const PropertySet& p, const char* property) {
    return {p.getDoubleOr(property, 0.0, 0), p.getDoubleOr(property, 0.0, 1), p.getDoubleOr(property, 0.0, 2)};
}

// Fills the fields that every event carries: time falls back to 0 and render scale to (1,1).
void fillInteractArgs(InteractArgs& a, const PropertySet& in) {
    a.time = in.getDoubleOr(kOfxPropTime, 0.0);
    a.renderScale = pointOf(in, kOfxImageEffectPropRenderScale, 1.0);
}

// Pen events carry the full set of fields: pixel scale, background colour, pen position in canvas
// units, viewport position read as integers, and pressure falling back to 1.0.
PenArgs penArgsOf(const PropertySet& in) {
    PenArgs a;
    fillInteractArgs(a, in);
    a.pixelScale = pointOf(in, kOfxInteractPropPixelScale, 1.0);
    a.backGroundColour = colourOf(in, kOfxInteractPropBackgroundColour);
    a.penPosition = pointOf(in, kOfxInteractPropPenPosition, 0.0);
    a.penViewportPosition = {in.getIntOr(kOfxInteractPropPenViewportPosition, 0, 0),
                             in.getIntOr(kOfxInteractPropPenViewportPosition, 0, 1)};
    a.penPressure = in.getDoubleOr(kOfxInteractPropPenPressure, 1.0);
    return a;
}

// Key events carry no pixel scale or colour; the symbol falls back to kOfxKey_Unknown and the
// string to empty.
KeyArgs keyArgsOf(const PropertySet& in) {
    KeyArgs a;
    fillInteractArgs(a, in);
    a.keySymbol = in.getIntOr(kOfxPropKeySym, kOfxKey_Unknown);
    a.keyString = in.getStringOr(kOfxPropKeyString, "");
    return a;
}

FocusArgs focusArgsOf(const PropertySet& in) {
    FocusArgs a;
    fillInteractArgs(a, in);
    a.pixelScale = pointOf(in, kOfxInteractPropPixelScale, 1.0);
    a.backGroundColour = colourOf(in, kOfxInteractPropBackgroundColour);
    return a;
}

// Turns a handler's result into the host reply: true gives kOfxStatOK, false gives
// kOfxStatReplyDefault so the host applies its own default handling.
OfxStatus reply(bool taken) { return taken ? kOfxStatOK : kOfxStatReplyDefault; }

}  // namespace

// The base constructor stores this object in the handle's kOfxPropInstanceData property, which
// lets interactMainEntry map a bare handle back to its instance. interactProps runs in the
// initializer list, so a missing suite throws before any pointer is stored.
Interact::Interact(OfxInteractHandle handle) : handle_(handle), props_(interactProps(handle)) {
    props_.propSetPointer(kOfxPropInstanceData, this);
}

Interact::~Interact() {
    // Clears the stored pointer so a later lookup on the same handle finds null instead of a
    // destroyed object. This is skipped when the property suite is no longer available.
    if (suites().property) props_.propSetPointer(kOfxPropInstanceData, nullptr, 0, false);
}

OfxPointD Interact::getPixelScale() const { return pointOf(props_, kOfxInteractPropPixelScale, 1.0); }
OfxRGBColourD Interact::getBackgroundColour() const { return colourOf(props_, kOfxInteractPropBackgroundColour); }
// A missing kOfxInteractPropHasAlpha reads as 0, meaning no alpha.
bool Interact::hasAlpha() const { return props_.getIntOr(kOfxInteractPropHasAlpha, 0) != 0; }
// Does nothing when the host offers no interact suite or no redraw function; swapBuffers below
// behaves the same way.
void Interact::requestRedraw() const {
    const OfxInteractSuiteV1* s = suites().interact;
    if (s && s->interactRedraw) s->interactRedraw(handle_);
}
void Interact::swapBuffers() const {
    const OfxInteractSuiteV1* s = suites().interact;
    if (s && s->interactSwapBuffers) s->interactSwapBuffers(handle_);
}

// Each default handler declines, so reply turns it into kOfxStatReplyDefault. The focus handlers
// return nothing, and the dispatch always answers OK for them.
bool Interact::draw(const DrawArgs&) { return false; }
bool Interact::penMotion(const PenArgs&) { return false; }
bool Interact::penDown(const PenArgs&) { return false; }
bool Interact::penUp(const PenArgs&) { return false; }
bool Interact::keyDown(const KeyArgs&) { return false; }
bool Interact::keyUp(const KeyArgs&) { return false; }
bool Interact::keyRepeat(const KeyArgs&) { return false; }
void Interact::gainFocus(const FocusArgs&) {}
void Interact::loseFocus(const FocusArgs&) {}

namespace Private {

// Describe and create run without an existing instance. Every other action finds its instance
// through kOfxPropInstanceData on the interact's property set. Any exception becomes a status
// through statusFromCurrentException, so nothing crosses the noexcept boundary.
OfxStatus interactMainEntry(const char* actionName, const void* handle, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle, InteractDescriptor& desc) noexcept {
    if (!actionName) return kOfxStatErrBadHandle;
    try {
        const std::string action(actionName);
        // Checked before any action, because the create path and every instance lookup below read
        // properties.
        if (!suites().property) return kOfxStatErrMissingHostFeature;
        OfxInteractHandle interactHandle = static_cast<OfxInteractHandle>(const_cast<void*>(handle));
        if (action == kOfxActionDescribeInteract) {
            desc.describe();
            return kOfxStatOK;
        }
        if (action == kOfxActionCreateInstanceInteract) {
            // Reads the owning effect's handle from the interact's properties, and the new overlay
            // receives the ImageEffect found for that handle. The instance registers itself in the
            // Interact constructor, so the returned pointer only signals success or failure.
            PropertySet props(interactProps(interactHandle));
            auto effectHandle = static_cast<OfxImageEffectHandle>(props.getPointerOr(kOfxPropEffectInstance, nullptr));
            Interact* interact = desc.createInstance(interactHandle, retrieveImageEffect(effectHandle));
            return interact ? kOfxStatOK : kOfxStatFailed;
        }

        const OfxInteractSuiteV1* s = suites().interact;
        OfxPropertySetHandle propsHandle = nullptr;
        // Unlike interactProps, a failure here returns kOfxStatErrBadHandle instead of throwing.
        if (!s || s->interactGetPropertySet(interactHandle, &propsHandle) != kOfxStatOK || !propsHandle)
            return kOfxStatErrBadHandle;
        Interact* interact =
            static_cast<Interact*>(PropertySet(propsHandle).getPointerOr(kOfxPropInstanceData, nullptr));
        // Destroy runs before the null check below. Deleting a null pointer does nothing, so
        // destroying a handle that has no instance still answers OK.
        if (action == kOfxActionDestroyInstanceInteract) {
            delete interact;
            return kOfxStatOK;
        }
        if (!interact) return kOfxStatErrBadHandle;

        const PropertySet in(inArgs);
        // Draw arguments are built inline because only draw carries a draw context. The context is
        // null when the host passes none.
        if (action == kOfxInteractActionDraw) {
            DrawArgs a;
            fillInteractArgs(a, in);
            a.pixelScale = pointOf(in, kOfxInteractPropPixelScale, 1.0);
            a.backGroundColour = colourOf(in, kOfxInteractPropBackgroundColour);
            a.drawContext = static_cast<OfxDrawContextHandle>(in.getPointerOr(kOfxInteractPropDrawContext, nullptr));
            return reply(interact->draw(a));
        }
        if (action == kOfxInteractActionPenMotion) return reply(interact->penMotion(penArgsOf(in)));
        if (action == kOfxInteractActionPenDown) return reply(interact->penDown(penArgsOf(in)));
        if (action == kOfxInteractActionPenUp) return reply(interact->penUp(penArgsOf(in)));
        if (action == kOfxInteractActionKeyDown) return reply(interact->keyDown(keyArgsOf(in)));
        if (action == kOfxInteractActionKeyUp) return reply(interact->keyUp(keyArgsOf(in)));
        if (action == kOfxInteractActionKeyRepeat) return reply(interact->keyRepeat(keyArgsOf(in)));
        // Focus changes answer OK whatever the handler does, because gainFocus and loseFocus
        // return no result.
        if (action == kOfxInteractActionGainFocus) {
            interact->gainFocus(focusArgsOf(in));
            return kOfxStatOK;
        }
        if (action == kOfxInteractActionLoseFocus) {
            interact->loseFocus(focusArgsOf(in));
            return kOfxStatOK;
        }
        // Any unrecognised interact action is answered with kOfxStatReplyDefault.
        return kOfxStatReplyDefault;
    } catch (...) {
        return statusFromCurrentException();
    }
}

}  // namespace Private

}  // namespace OFX
