// The parametric parameter suite: control points of curve parameters and their values.
#include "host/suites/SuiteSupport.h"

namespace ofxhost {

namespace {

// Only Parametric parameters pass. Any other kind or a bad handle gives null, which every function
// below reports as kOfxStatErrBadHandle.
Param* curveParamOf(OfxParamHandle h) {
    Param* p = paramOf(h);
    return p && p->kind() == ParamKind::Parametric ? p : nullptr;
}

// The time argument is ignored. The curve index is checked against curveCount before the curve is
// evaluated at position.
OfxStatus parametricGetValue(OfxParamHandle param, int curveIndex, OfxTime, double position, double* returnValue) {
    Param* p = curveParamOf(param);
    if (!p || !returnValue) return kOfxStatErrBadHandle;
    if (curveIndex < 0 || curveIndex >= p->curveCount()) return kOfxStatErrBadIndex;
    *returnValue = p->curveValue(curveIndex, position);
    return kOfxStatOK;
}

// The time argument is ignored, and the count is the size of the curve's control point list.
OfxStatus parametricGetNControlPoints(OfxParamHandle param, int curveIndex, double, int* returnValue) {
    Param* p = curveParamOf(param);
    if (!p || !returnValue) return kOfxStatErrBadHandle;
    if (curveIndex < 0 || curveIndex >= p->curveCount()) return kOfxStatErrBadIndex;
    *returnValue = static_cast<int>(p->controlPoints(curveIndex).size());
    return kOfxStatOK;
}

OfxStatus parametricGetNthControlPoint(OfxParamHandle param, int curveIndex, double, int nthCtl, double* key,
                                       double* value) {
    Param* p = curveParamOf(param);
    if (!p || !key || !value) return kOfxStatErrBadHandle;
    const std::vector<ControlPoint> points = p->controlPoints(curveIndex);
    // Both the curve index and the point index must be in range. For example, with four points,
    // nthCtl 4 gives kOfxStatErrBadIndex.
    if (curveIndex < 0 || curveIndex >= p->curveCount() || nthCtl < 0 ||
        static_cast<std::size_t>(nthCtl) >= points.size())
        return kOfxStatErrBadIndex;
    *key = points[static_cast<std::size_t>(nthCtl)].key;
    *value = points[static_cast<std::size_t>(nthCtl)].value;
    return kOfxStatOK;
}

// The time and the trailing bool are ignored. Range checks are left to setControlPoint, whose
// false result becomes kOfxStatErrBadIndex.
OfxStatus parametricSetNthControlPoint(OfxParamHandle param, int curveIndex, double, int nthCtl, double key,
                                       double value, bool) {
    Param* p = curveParamOf(param);
    if (!p) return kOfxStatErrBadHandle;
    if (!p->setControlPoint(curveIndex, nthCtl, {key, value})) return kOfxStatErrBadIndex;
    notifyPluginChange(p);
    return kOfxStatOK;
}

OfxStatus parametricAddControlPoint(OfxParamHandle param, int curveIndex, double, double key, double value, bool) {
    Param* p = curveParamOf(param);
    if (!p) return kOfxStatErrBadHandle;
    // A false result from addControlPoint becomes kOfxStatErrBadIndex, and the plug-in is notified
    // only on success.
    if (!p->addControlPoint(curveIndex, {key, value})) return kOfxStatErrBadIndex;
    notifyPluginChange(p);
    return kOfxStatOK;
}

OfxStatus parametricDeleteControlPoint(OfxParamHandle param, int curveIndex, int nthCtl) {
    Param* p = curveParamOf(param);
    if (!p) return kOfxStatErrBadHandle;
    // An index rejected by deleteControlPoint gives kOfxStatErrBadIndex, with no notification.
    if (!p->deleteControlPoint(curveIndex, nthCtl)) return kOfxStatErrBadIndex;
    notifyPluginChange(p);
    return kOfxStatOK;
}

OfxStatus parametricDeleteAllControlPoints(OfxParamHandle param, int curveIndex) {
    Param* p = curveParamOf(param);
    if (!p) return kOfxStatErrBadHandle;
    // A curve index rejected by deleteAllControlPoints gives kOfxStatErrBadIndex.
    if (!p->deleteAllControlPoints(curveIndex)) return kOfxStatErrBadIndex;
    notifyPluginChange(p);
    return kOfxStatOK;
}

}  // namespace

// The order must match the field order of OfxParametricParameterSuiteV1.
extern const OfxParametricParameterSuiteV1 kParametricSuite = {
    parametricGetValue,
    parametricGetNControlPoints,
    parametricGetNthControlPoint,
    parametricSetNthControlPoint,
    parametricAddControlPoint,
    parametricDeleteControlPoint,
    parametricDeleteAllControlPoints,
};

}  // namespace ofxhost
