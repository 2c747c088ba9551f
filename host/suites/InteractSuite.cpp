// The interact suite: redraw and swap requests and the property set of an overlay interact.
#include "host/suites/SuiteSupport.h"

namespace ofxhost {

namespace {

// A handle is accepted only if it is non-null and its magic field matches. Otherwise every call
// below returns kOfxStatErrBadHandle.
Interact* interactOf(OfxInteractHandle h) {
    auto* i = reinterpret_cast<Interact*>(h);
    return i && i->magic == Interact::kMagic ? i : nullptr;
}

// Swap and redraw requests only increment counters on the Interact. Nothing is drawn here, and the
// counts are left for the rest of the host to read.
OfxStatus interactSwapBuffers(OfxInteractHandle interactInstance) {
    Interact* i = interactOf(interactInstance);
    if (!i) return kOfxStatErrBadHandle;
    ++i->swapRequests;
    return kOfxStatOK;
}

OfxStatus interactRedraw(OfxInteractHandle interactInstance) {
    Interact* i = interactOf(interactInstance);
    if (!i) return kOfxStatErrBadHandle;
    ++i->redrawRequests;
    return kOfxStatOK;
}

OfxStatus interactGetPropertySet(OfxInteractHandle interactInstance, OfxPropertySetHandle* property) {
    Interact* i = interactOf(interactInstance);
    if (!i || !property) return kOfxStatErrBadHandle;
    *property = handleOf(i->props);
    return kOfxStatOK;
}

}  // namespace

extern const OfxInteractSuiteV1 kInteractSuite = {interactSwapBuffers, interactRedraw, interactGetPropertySet};

}  // namespace ofxhost
