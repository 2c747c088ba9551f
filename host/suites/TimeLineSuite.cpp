// The time line suite: the current time and the bounds of the host's time line.
#include "host/suites/SuiteSupport.h"

namespace ofxhost {

namespace {

OfxStatus timeLineGetTime(void*, double* time) {
    if (!time) return kOfxStatErrBadHandle;
    *time = hostTime();
    return kOfxStatOK;
}

OfxStatus timeLineGotoTime(void*, double time) {
    Host* host = Host::current();
    if (!host) return kOfxStatFailed;
    host->setTime(time);
    return kOfxStatOK;
}

OfxStatus timeLineGetTimeBounds(void*, double* firstTime, double* lastTime) {
    Host* host = Host::current();
    if (!host || !firstTime || !lastTime) return kOfxStatErrBadHandle;
    *firstTime = host->firstTime();
    *lastTime = host->lastTime();
    return kOfxStatOK;
}

}  // namespace

extern const OfxTimeLineSuiteV1 kTimeLineSuite = {timeLineGetTime, timeLineGotoTime, timeLineGetTimeBounds};

}  // namespace ofxhost
