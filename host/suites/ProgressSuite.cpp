// The progress suite, versions 1 and 2: progress runs reported to the host's progress monitor.
#include "host/suites/SuiteSupport.h"

namespace ofxhost {

namespace {

// Progress belongs to an effect instance; anything else is a bad handle.
ProgressMonitor* progressOf(void* effectInstance) {
    Host* host = Host::current();
    return host && Effect::fromHandle(static_cast<OfxImageEffectHandle>(effectInstance)) ? &host->progress() : nullptr;
}

OfxStatus progressStartV1(void* effectInstance, const char* label) {
    ProgressMonitor* p = progressOf(effectInstance);
    return p ? guarded([&] { return p->start(label); }) : kOfxStatErrBadHandle;
}

OfxStatus progressStartV2(void* effectInstance, const char* message, const char*) {
    ProgressMonitor* p = progressOf(effectInstance);
    return p ? guarded([&] { return p->start(message); }) : kOfxStatErrBadHandle;
}

OfxStatus progressUpdate(void* effectInstance, double progress) {
    ProgressMonitor* p = progressOf(effectInstance);
    return p ? guarded([&] { return p->update(progress); }) : kOfxStatErrBadHandle;
}

OfxStatus progressEnd(void* effectInstance) {
    ProgressMonitor* p = progressOf(effectInstance);
    return p ? guarded([&] { return p->end(); }) : kOfxStatErrBadHandle;
}

}  // namespace

extern const OfxProgressSuiteV1 kProgressSuiteV1 = {progressStartV1, progressUpdate, progressEnd};
extern const OfxProgressSuiteV2 kProgressSuiteV2 = {progressStartV2, progressUpdate, progressEnd};

}  // namespace ofxhost
