// What every suite's entry points share: handle checks that never trust a pointer, status mapping, and the suite
// tables that suiteTable hands out.
#pragma once

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "host/Effect.h"
#include "host/Host.h"
#include "host/ParamStore.h"

namespace ofxhost {

// A handle is the object's own address cast back. A null handle, or an object whose isValid is
// false, gives null, and callers turn that into kOfxStatErrBadHandle.
inline PropertySet* propsOf(OfxPropertySetHandle h) {
    auto* p = reinterpret_cast<PropertySet*>(h);
    return p && p->isValid() ? p : nullptr;
}
// This is the inverse of propsOf and hands the plug-in the object's address.
inline OfxPropertySetHandle handleOf(PropertySet& p) { return reinterpret_cast<OfxPropertySetHandle>(&p); }

inline ParamSet* paramSetOf(OfxParamSetHandle h) {
    auto* p = reinterpret_cast<ParamSet*>(h);
    return p && p->isValid() ? p : nullptr;
}
inline Param* paramOf(OfxParamHandle h) {
    auto* p = reinterpret_cast<Param*>(h);
    return p && p->isValid() ? p : nullptr;
}
inline Clip* clipOf(OfxImageClipHandle h) {
    auto* c = reinterpret_cast<Clip*>(h);
    return c && c->isValid() ? c : nullptr;
}

// The switch has no default, so the trailing return covers any value outside the four listed.
inline OfxStatus toStatus(PropStatus s) {
    switch (s) {
    case PropStatus::OK: return kOfxStatOK;
    case PropStatus::Unknown: return kOfxStatErrUnknown;
    case PropStatus::BadIndex: return kOfxStatErrBadIndex;
    case PropStatus::WrongType: return kOfxStatErrValue;
    }
    return kOfxStatErrUnknown;
}

// With no current host, the time is 0.0.
inline double hostTime() {
    Host* h = Host::current();
    return h ? h->time() : 0.0;
}

// Allocation failures inside a suite call become a status, never an exception in plug-in code.
template <typename F>
inline OfxStatus guarded(F&& f) {
    // The callable's own status is passed through unchanged. Any exception, not only an allocation
    // failure, is reported as kOfxStatErrMemory.
    try {
        return f();
    } catch (...) {
        return kOfxStatErrMemory;
    }
}
// param must be non-null. A parameter with no owner, or an owner without a callback, is skipped.
inline void notifyPluginChange(Param* param) {
    ParamSet* owner = param->owner();
    if (owner && owner->onPluginChange) owner->onPluginChange(*param);
}

// Each table is defined with extern const in its own suite's file, which gives it external linkage
// so these declarations resolve.
extern const OfxPropertySuiteV1 kPropertySuite;
extern const OfxParameterSuiteV1 kParameterSuite;
extern const OfxImageEffectSuiteV1 kImageEffectSuite;
extern const OfxMemorySuiteV1 kMemorySuite;
extern const OfxMultiThreadSuiteV1 kMultiThreadSuite;
extern const OfxMessageSuiteV1 kMessageSuiteV1;
extern const OfxMessageSuiteV2 kMessageSuiteV2;
extern const OfxInteractSuiteV1 kInteractSuite;
extern const OfxDrawSuiteV1 kDrawSuite;
extern const OfxParametricParameterSuiteV1 kParametricSuite;
extern const OfxTimeLineSuiteV1 kTimeLineSuite;
extern const OfxProgressSuiteV1 kProgressSuiteV1;
extern const OfxProgressSuiteV2 kProgressSuiteV2;

}  // namespace ofxhost
