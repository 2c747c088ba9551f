// Parameter descriptors and instances: property writes at describe time, suite calls at instance time.
#include "ofx/support/OfxSupportParams.h"

namespace OFX {

namespace {

// TypeName pairs a parameter type enum with its host type string. Both mapping functions scan
// kParamTypes linearly and stop at the first match, so each enum value and each string should
// appear only once.
struct TypeName {
    ParamTypeEnum type;
    const char* name;
};

// Lookups scan the whole table, so entry order does not matter here. eDummyParam has no entry, so
// mapping it to a string yields "" and mapping any unknown string yields eDummyParam.
const TypeName kParamTypes[] = {
    {eStringParam, kOfxParamTypeString},
    {eIntParam, kOfxParamTypeInteger},
    {eInt2DParam, kOfxParamTypeInteger2D},
    {eInt3DParam, kOfxParamTypeInteger3D},
    {eDoubleParam, kOfxParamTypeDouble},
    {eDouble2DParam, kOfxParamTypeDouble2D},
    {eDouble3DParam, kOfxParamTypeDouble3D},
    {eRGBParam, kOfxParamTypeRGB},
    {eRGBAParam, kOfxParamTypeRGBA},
    {eBooleanParam, kOfxParamTypeBoolean},
    {eChoiceParam, kOfxParamTypeChoice},
    {eCustomParam, kOfxParamTypeCustom},
    {eGroupParam, kOfxParamTypeGroup},
    {ePageParam, kOfxParamTypePage},
    {ePushButtonParam, kOfxParamTypePushButton},
    {eParametricParam, kOfxParamTypeParametric},
};

// Indexed directly by the integer value of DoubleTypeEnum, so the order must follow that enum's
// order. Entry 0 is the plain type, which is also the fallback for out-of-range values.
const char* const kDoubleTypes[] = {
    kOfxParamDoubleTypePlain,        kOfxParamDoubleTypeAngle, kOfxParamDoubleTypeScale,      kOfxParamDoubleTypeTime,
    kOfxParamDoubleTypeAbsoluteTime, kOfxParamDoubleTypeX,     kOfxParamDoubleTypeXAbsolute,  kOfxParamDoubleTypeY,
    kOfxParamDoubleTypeYAbsolute,    kOfxParamDoubleTypeXY,    kOfxParamDoubleTypeXYAbsolute,
};

// Indexed directly by the StringTypeEnum value in StringParamDescriptor::setStringType, so the
// order must match that enum's declaration order.
const char* const kStringModes[] = {
    kOfxParamStringIsSingleLine,    kOfxParamStringIsMultiLine, kOfxParamStringIsFilePath,
    kOfxParamStringIsDirectoryPath, kOfxParamStringIsLabel,     kOfxParamStringIsRichTextFormat,
};

// Looks up the parameter suite on every call. If the host did not supply it, this throws
// HostInadequate, so every value, key and time call on an instance fails with that exception
// before the handle is touched.
const OfxParameterSuiteV1& paramSuite() {
    const OfxParameterSuiteV1* s = suites().parameter;
    if (!s) throw Exception::HostInadequate("the host has no parameter suite");
    return *s;
}

// Same pattern for the parametric suite. Only the parametric descriptor and instance methods call
// this, so a host without it can still serve every other parameter type.
const OfxParametricParameterSuiteV1& parametricSuite() {
    const OfxParametricParameterSuiteV1* s = suites().parametric;
    if (!s) throw Exception::HostInadequate("the host has no parametric parameter suite");
    return *s;
}

// Turns any status other than kOfxStatOK into an exception through throwSuiteStatusException. The
// message names the suite function and the parameter, e.g. what "paramGetValue" and name "gain"
// give "paramGetValue failed for parameter gain".
void check(OfxStatus status, const std::string& name, const char* what) {
    if (status != kOfxStatOK) throwSuiteStatusException(status, std::string(what) + " failed for parameter " + name);
}

// Writes the values to consecutive indices starting at 0, e.g. {1.5, 2.5} sets index 0 to 1.5 and
// index 1 to 2.5. Only indices 0..n-1 are written; nothing here shrinks a property that already
// holds more entries.
void setDoubles(PropertySet& p, const char* property, std::initializer_list<double> values) {
    int i = 0;
    for (double v : values) p.propSetDouble(property, v, i++);
}

// Empties a string list. Hosts differ in what propReset restores, so an emptiness check follows; a host that
// keeps the old entries cannot change the list and says so with kOfxStatErrUnsupported.
void clearStringList(PropertySet& p, const char* property) {
    // An already empty list needs no reset, which avoids calling propReset on a property the host
    // may not have created.
    if (p.propGetDimension(property, false) == 0) return;
    p.propReset(property);
    // Some hosts restore a default that is itself empty, and that is enough.
    if (p.propGetDimension(property, false) == 0) return;
    // propReset left entries behind, so an explicit zero-length write is tried next.
    p.propSetStringN(property, {}, false);
    if (p.propGetDimension(property, false) != 0)
        throw Exception::Suite(kOfxStatErrUnsupported, std::string("host cannot empty ") + property);
}

// Integer counterpart of setDoubles with the same indexing: {x, y} goes to index 0 and index 1.
void setInts(PropertySet& p, const char* property, std::initializer_list<int> values) {
    int i = 0;
    for (int v : values) p.propSetInt(property, v, i++);
}

}  // namespace

// Returns "" rather than a null pointer for an enum with no table entry, so the result can always
// be passed to std::string.
const char* mapParamTypeEnumToString(ParamTypeEnum t) {
    for (const TypeName& e : kParamTypes)
        if (e.type == t) return e.name;
    return "";
}

// Exact, case-sensitive comparison against the host strings. Any unmatched string, including an
// empty one, yields eDummyParam.
ParamTypeEnum mapParamTypeStringToEnum(const std::string& s) {
    for (const TypeName& e : kParamTypes)
        if (s == e.name) return e.type;
    return eDummyParam;
}

// Out-of-range values fall back to the plain type instead of reading past the table. A negative
// value, or 11 and above with the eleven entries here, writes kOfxParamDoubleTypePlain.
const char* mapDoubleTypeEnumToString(DoubleTypeEnum t) {
    const int i = static_cast<int>(t);
    return (i >= 0 && i < static_cast<int>(sizeof(kDoubleTypes) / sizeof(kDoubleTypes[0]))) ? kDoubleTypes[i]
                                                                                            : kOfxParamDoubleTypePlain;
}

// ---------------------------------------------------------------- descriptors

ParamDescriptor::ParamDescriptor(const std::string& name, ParamTypeEnum type, OfxPropertySetHandle props)
    : name_(name), type_(type), props_(props) {}

// Descriptor setters write straight into the descriptor's property set during describe. They do no
// range or consistency checks of their own, and any error handling is whatever PropertySet does.
void ParamDescriptor::setLabel(const std::string& label) { props_.propSetString(kOfxPropLabel, label); }
void ParamDescriptor::setShortLabel(const std::string& label) { props_.propSetString(kOfxPropShortLabel, label); }
void ParamDescriptor::setLongLabel(const std::string& label) { props_.propSetString(kOfxPropLongLabel, label); }
// The three labels are written one after another. If a later write throws, the earlier labels stay
// set.
void ParamDescriptor::setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel) {
    setLabel(label);
    setShortLabel(shortLabel);
    setLongLabel(longLabel);
}
void ParamDescriptor::setHint(const std::string& hint) { props_.propSetString(kOfxParamPropHint, hint); }
void ParamDescriptor::setScriptName(const std::string& name) { props_.propSetString(kOfxParamPropScriptName, name); }
// OFX properties have no boolean type, so flags are stored as int 1 or 0.
void ParamDescriptor::setIsSecret(bool secret) { props_.propSetInt(kOfxParamPropSecret, secret ? 1 : 0); }
void ParamDescriptor::setEnabled(bool enabled) { props_.propSetInt(kOfxParamPropEnabled, enabled ? 1 : 0); }
// The parent link is only the group's name string. Nothing here checks that the group was defined
// before or after this parameter.
void ParamDescriptor::setParent(const GroupParamDescriptor& group) {
    props_.propSetString(kOfxParamPropParent, group.getName());
}

void ValueParamDescriptor::setAnimates(bool animates) { props_.propSetInt(kOfxParamPropAnimates, animates ? 1 : 0); }
void ValueParamDescriptor::setIsPersistant(bool persistant) {
    props_.propSetInt(kOfxParamPropPersistant, persistant ? 1 : 0);
}
void ValueParamDescriptor::setEvaluateOnChange(bool evaluate) {
    props_.propSetInt(kOfxParamPropEvaluateOnChange, evaluate ? 1 : 0);
}
void ValueParamDescriptor::setCanUndo(bool canUndo) { props_.propSetInt(kOfxParamPropCanUndo, canUndo ? 1 : 0); }
// names is indexed by the CacheInvalidationEnum value, so its order must match that enum.
void ValueParamDescriptor::setCacheInvalidation(CacheInvalidationEnum invalidation) {
    static const char* const names[] = {kOfxParamInvalidateValueChange, kOfxParamInvalidateValueChangeToEnd,
                                        kOfxParamInvalidateAll};
    props_.propSetString(kOfxParamPropCacheInvalidation, names[invalidation]);
}

void StringParamDescriptor::setDefault(const std::string& value) { props_.propSetString(kOfxParamPropDefault, value); }
void StringParamDescriptor::setStringType(StringTypeEnum type) {
    // Goes through the kStringModes table, so StringTypeEnum order and table order must stay in
    // step.
    props_.propSetString(kOfxParamPropStringMode, kStringModes[type]);
}
void StringParamDescriptor::setFilePathExists(bool mustExist) {
    props_.propSetInt(kOfxParamPropStringFilePathExists, mustExist ? 1 : 0);
}

void IntParamDescriptor::setDefault(int value) { props_.propSetInt(kOfxParamPropDefault, value); }
// Min and max are two separate writes. Nothing here checks that min is not greater than max.
void IntParamDescriptor::setRange(int min, int max) {
    props_.propSetInt(kOfxParamPropMin, min);
    props_.propSetInt(kOfxParamPropMax, max);
}
void IntParamDescriptor::setDisplayRange(int min, int max) {
    props_.propSetInt(kOfxParamPropDisplayMin, min);
    props_.propSetInt(kOfxParamPropDisplayMax, max);
}

// Multi-dimensional properties hold one entry per component: x at index 0 and y at index 1.
void Int2DParamDescriptor::setDefault(int x, int y) { setInts(props_, kOfxParamPropDefault, {x, y}); }
// Mins and maxes go into separate two-element properties, each ordered x then y, even though the
// arguments are grouped min first.
void Int2DParamDescriptor::setRange(int minX, int minY, int maxX, int maxY) {
    setInts(props_, kOfxParamPropMin, {minX, minY});
    setInts(props_, kOfxParamPropMax, {maxX, maxY});
}
void Int2DParamDescriptor::setDisplayRange(int minX, int minY, int maxX, int maxY) {
    setInts(props_, kOfxParamPropDisplayMin, {minX, minY});
    setInts(props_, kOfxParamPropDisplayMax, {maxX, maxY});
}
// One label per component, written by index. The x label is index 0 and the y label is index 1.
void Int2DParamDescriptor::setDimensionLabels(const std::string& x, const std::string& y) {
    props_.propSetString(kOfxParamPropDimensionLabel, x, 0);
    props_.propSetString(kOfxParamPropDimensionLabel, y, 1);
}

// Goes through mapDoubleTypeEnumToString, so an out-of-range enum is stored as the plain type
// rather than failing.
void BaseDoubleParamDescriptor::setDoubleType(DoubleTypeEnum type) {
    props_.propSetString(kOfxParamPropDoubleType, mapDoubleTypeEnumToString(type));
}
// Only eCoordinatesNormalised selects normalised; every other value writes canonical.
void BaseDoubleParamDescriptor::setDefaultCoordinateSystem(CoordinateSystemEnum coordinates) {
    props_.propSetString(kOfxParamPropDefaultCoordinateSystem, coordinates == eCoordinatesNormalised
                                                                   ? kOfxParamCoordinatesNormalised
                                                                   : kOfxParamCoordinatesCanonical);
}
void BaseDoubleParamDescriptor::setIncrement(double increment) {
    props_.propSetDouble(kOfxParamPropIncrement, increment);
}
void BaseDoubleParamDescriptor::setDigits(int digits) { props_.propSetInt(kOfxParamPropDigits, digits); }

// Single-valued doubles use the plain property setters. The 2D, 3D and colour variants below use
// setDoubles to fill one index per component.
void DoubleParamDescriptor::setDefault(double value) { props_.propSetDouble(kOfxParamPropDefault, value); }
void DoubleParamDescriptor::setRange(double min, double max) {
    props_.propSetDouble(kOfxParamPropMin, min);
    props_.propSetDouble(kOfxParamPropMax, max);
}
void DoubleParamDescriptor::setDisplayRange(double min, double max) {
    props_.propSetDouble(kOfxParamPropDisplayMin, min);
    props_.propSetDouble(kOfxParamPropDisplayMax, max);
}

void Double2DParamDescriptor::setDefault(double x, double y) { setDoubles(props_, kOfxParamPropDefault, {x, y}); }
void Double2DParamDescriptor::setRange(double minX, double minY, double maxX, double maxY) {
    setDoubles(props_, kOfxParamPropMin, {minX, minY});
    setDoubles(props_, kOfxParamPropMax, {maxX, maxY});
}
void Double2DParamDescriptor::setDisplayRange(double minX, double minY, double maxX, double maxY) {
    setDoubles(props_, kOfxParamPropDisplayMin, {minX, minY});
    setDoubles(props_, kOfxParamPropDisplayMax, {maxX, maxY});
}
void Double2DParamDescriptor::setDimensionLabels(const std::string& x, const std::string& y) {
    props_.propSetString(kOfxParamPropDimensionLabel, x, 0);
    props_.propSetString(kOfxParamPropDimensionLabel, y, 1);
}

// Three-component properties: x at index 0, y at 1, z at 2.
void Double3DParamDescriptor::setDefault(double x, double y, double z) {
    setDoubles(props_, kOfxParamPropDefault, {x, y, z});
}
void Double3DParamDescriptor::setRange(double minX, double minY, double minZ, double maxX, double maxY, double maxZ) {
    setDoubles(props_, kOfxParamPropMin, {minX, minY, minZ});
    setDoubles(props_, kOfxParamPropMax, {maxX, maxY, maxZ});
}
void Double3DParamDescriptor::setDisplayRange(double minX, double minY, double minZ, double maxX, double maxY,
                                              double maxZ) {
    setDoubles(props_, kOfxParamPropDisplayMin, {minX, minY, minZ});
    setDoubles(props_, kOfxParamPropDisplayMax, {maxX, maxY, maxZ});
}
// Labels are written by index 0, 1 and 2 in x, y, z order.
void Double3DParamDescriptor::setDimensionLabels(const std::string& x, const std::string& y, const std::string& z) {
    props_.propSetString(kOfxParamPropDimensionLabel, x, 0);
    props_.propSetString(kOfxParamPropDimensionLabel, y, 1);
    props_.propSetString(kOfxParamPropDimensionLabel, z, 2);
}

// Colour components map to indices the same way: r at 0, g at 1, b at 2.
void RGBParamDescriptor::setDefault(double r, double g, double b) {
    setDoubles(props_, kOfxParamPropDefault, {r, g, b});
}
void RGBParamDescriptor::setRange(double minR, double minG, double minB, double maxR, double maxG, double maxB) {
    setDoubles(props_, kOfxParamPropMin, {minR, minG, minB});
    setDoubles(props_, kOfxParamPropMax, {maxR, maxG, maxB});
}
void RGBParamDescriptor::setDisplayRange(double minR, double minG, double minB, double maxR, double maxG, double maxB) {
    setDoubles(props_, kOfxParamPropDisplayMin, {minR, minG, minB});
    setDoubles(props_, kOfxParamPropDisplayMax, {maxR, maxG, maxB});
}

// Four components, with alpha at index 3.
void RGBAParamDescriptor::setDefault(double r, double g, double b, double a) {
    setDoubles(props_, kOfxParamPropDefault, {r, g, b, a});
}
void RGBAParamDescriptor::setRange(double minR, double minG, double minB, double minA, double maxR, double maxG,
                                   double maxB, double maxA) {
    setDoubles(props_, kOfxParamPropMin, {minR, minG, minB, minA});
    setDoubles(props_, kOfxParamPropMax, {maxR, maxG, maxB, maxA});
}
void RGBAParamDescriptor::setDisplayRange(double minR, double minG, double minB, double minA, double maxR, double maxG,
                                          double maxB, double maxA) {
    setDoubles(props_, kOfxParamPropDisplayMin, {minR, minG, minB, minA});
    setDoubles(props_, kOfxParamPropDisplayMax, {maxR, maxG, maxB, maxA});
}

void BooleanParamDescriptor::setDefault(bool value) { props_.propSetInt(kOfxParamPropDefault, value ? 1 : 0); }

// The default is an option index into the kOfxParamPropChoiceOption list, not a label.
void ChoiceParamDescriptor::setDefault(int index) { props_.propSetInt(kOfxParamPropDefault, index); }
// Hosts need not create list properties before the first value, so an unknown list counts as empty.
void ChoiceParamDescriptor::appendOption(const std::string& label, const std::string&) {
    // The current count is also the next free index, so writing at n appends. With two options
    // present, the label lands at index 2.
    const int n = props_.propGetDimension(kOfxParamPropChoiceOption, false);
    props_.propSetString(kOfxParamPropChoiceOption, label, n);
}
// Counts entries in the option list, which is also where the next appendOption writes.
int ChoiceParamDescriptor::getNOptions() { return props_.propGetDimension(kOfxParamPropChoiceOption, false); }
// Shares clearStringList with ChoiceParam::resetOptions, including its kOfxStatErrUnsupported
// exception when the host keeps the old entries.
void ChoiceParamDescriptor::resetOptions() { clearStringList(props_, kOfxParamPropChoiceOption); }

void GroupParamDescriptor::setOpen(bool open) { props_.propSetInt(kOfxParamPropGroupOpen, open ? 1 : 0); }

// Appends by writing at the current count, as appendOption does.
void PageParamDescriptor::appendChildName(const std::string& name) {
    const int n = props_.propGetDimension(kOfxParamPropPageChild, false);
    props_.propSetString(kOfxParamPropPageChild, name, n);
}
void PageParamDescriptor::addChild(const ParamDescriptor& param) { appendChildName(param.getName()); }
// Row and column skips are stored as special entries in the same child list, so getNChildren
// counts them along with real parameters.
void PageParamDescriptor::addSkipRow() { appendChildName(kOfxParamPageSkipRow); }
void PageParamDescriptor::addSkipColumn() { appendChildName(kOfxParamPageSkipColumn); }
int PageParamDescriptor::getNChildren() { return props_.propGetDimension(kOfxParamPropPageChild, false); }

// The dimension is the number of curves. Curve indices used by the setters below run from 0 up to
// dimension minus 1.
void ParametricParamDescriptor::setDimension(int dimension) {
    props_.propSetInt(kOfxParamPropParametricDimension, dimension);
}
// The range is stored as a two-element double property: min at index 0, max at index 1.
void ParametricParamDescriptor::setRange(double min, double max) {
    setDoubles(props_, kOfxParamPropParametricRange, {min, max});
}
void ParametricParamDescriptor::setDimensionLabel(const std::string& label, int curveIndex) {
    props_.propSetString(kOfxParamPropDimensionLabel, label, curveIndex);
}
// Colours for all curves share one flat double property, three entries per curve. Curve 2 writes
// indices 6, 7 and 8 for r, g and b.
void ParametricParamDescriptor::setUIColour(int curveIndex, const OfxRGBColourD& colour) {
    props_.propSetDouble(kOfxParamPropParametricUIColour, colour.r, curveIndex * 3);
    props_.propSetDouble(kOfxParamPropParametricUIColour, colour.g, curveIndex * 3 + 1);
    props_.propSetDouble(kOfxParamPropParametricUIColour, colour.b, curveIndex * 3 + 2);
}
// Unlike the property setters, this goes through the parametric suite on handle_, and check throws
// if the host returns a failure status.
void ParametricParamDescriptor::addControlPoint(int curveIndex, double time, double key, double value,
                                                bool addAnimationKey) {
    check(parametricSuite().parametricParamAddControlPoint(handle_, curveIndex, time, key, value, addAnimationKey),
          name_, "parametricParamAddControlPoint");
}
// Adds two control points at time 0 without animation keys: key 0 with value 0 and key 1 with
// value 1. This gives a straight curve through (0,0) and (1,1). Existing points on that curve are
// not removed first.
void ParametricParamDescriptor::setIdentity(int curveIndex) {
    addControlPoint(curveIndex, 0.0, 0.0, 0.0, false);
    addControlPoint(curveIndex, 0.0, 1.0, 1.0, false);
}

// ---------------------------------------------------------------- instances

Param::Param(const std::string& name, ParamTypeEnum type, OfxParamHandle handle, OfxPropertySetHandle props)
    : name_(name), type_(type), handle_(handle), props_(props) {}

// The label is read without a fallback. The getters below use getStringOr or getIntOr so a missing
// property yields a default value.
std::string Param::getLabel() const { return props_.propGetString(kOfxPropLabel); }
std::string Param::getHint() const { return props_.getStringOr(kOfxParamPropHint, ""); }
// An empty string means no parent name was found.
std::string Param::getParentName() const { return props_.getStringOr(kOfxParamPropParent, ""); }
bool Param::getIsSecret() const { return props_.getIntOr(kOfxParamPropSecret, 0) != 0; }
// A missing enabled property reads as enabled (fallback 1), while a missing secret property reads
// as not secret (fallback 0).
bool Param::getIsEnabled() const { return props_.getIntOr(kOfxParamPropEnabled, 1) != 0; }
void Param::setLabel(const std::string& label) { props_.propSetString(kOfxPropLabel, label); }
// Instance setters write props_ directly like the descriptor ones. Each label is a separate write,
// so a throw part way leaves the earlier labels changed.
void Param::setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel) {
    props_.propSetString(kOfxPropLabel, label);
    props_.propSetString(kOfxPropShortLabel, shortLabel);
    props_.propSetString(kOfxPropLongLabel, longLabel);
}
void Param::setHint(const std::string& hint) { props_.propSetString(kOfxParamPropHint, hint); }
void Param::setIsSecret(bool secret) { props_.propSetInt(kOfxParamPropSecret, secret ? 1 : 0); }
void Param::setEnabled(bool enabled) { props_.propSetInt(kOfxParamPropEnabled, enabled ? 1 : 0); }
void Param::setEvaluateOnChange(bool evaluate) { props_.propSetInt(kOfxParamPropEvaluateOnChange, evaluate ? 1 : 0); }

// Both flags default to false when the host does not provide the property.
bool ValueParam::getIsAnimating() const { return props_.getIntOr(kOfxParamPropIsAnimating, 0) != 0; }
bool ValueParam::getIsAutoKeying() const { return props_.getIntOr(kOfxParamPropIsAutoKeying, 0) != 0; }
// n starts at 0, but on a failure status check throws, so the 0 is never returned as a result.
unsigned int ValueParam::getNumKeys() const {
    unsigned int n = 0;
    check(paramSuite().paramGetNumKeys(handle_, &n), name_, "paramGetNumKeys");
    return n;
}
double ValueParam::getKeyTime(int nthKey) const {
    OfxTime t = 0.0;
    // The suite takes the key index as unsigned, so the int argument is converted before the call.
    check(paramSuite().paramGetKeyTime(handle_, static_cast<unsigned int>(nthKey), &t), name_, "paramGetKeyTime");
    return t;
}
// Searches for a key relative to time in the direction searchDir, passed as its int value. A
// kOfxStatFailed result maps to -1, and any other non-OK status throws through check.
int ValueParam::getKeyIndex(double time, KeySearchEnum searchDir) const {
    int index = -1;
    const OfxStatus s = paramSuite().paramGetKeyIndex(handle_, time, static_cast<int>(searchDir), &index);
    if (s == kOfxStatFailed) return -1;  // no key in that direction
    check(s, name_, "paramGetKeyIndex");
    return index;
}
void ValueParam::deleteKeyAtTime(double time) {
    check(paramSuite().paramDeleteKey(handle_, time), name_, "paramDeleteKey");
}
void ValueParam::deleteAllKeys() { check(paramSuite().paramDeleteAllKeys(handle_), name_, "paramDeleteAllKeys"); }

// Strings come back as host-owned char pointers, copied at once.
void StringParam::getValue(std::string& v) const {
    // Output is a host pointer that starts at null. A null result after a successful call becomes
    // an empty string.
    char* s = nullptr;
    check(paramSuite().paramGetValue(handle_, &s), name_, "paramGetValue");
    v = s ? s : "";
}
// The value-returning overloads wrap the reference overloads, so a suite failure propagates as the
// same exception.
std::string StringParam::getValue() const {
    std::string v;
    getValue(v);
    return v;
}
void StringParam::getValueAtTime(double t, std::string& v) const {
    char* s = nullptr;
    check(paramSuite().paramGetValueAtTime(handle_, t, &s), name_, "paramGetValueAtTime");
    v = s ? s : "";
}
std::string StringParam::getValueAtTime(double t) const {
    std::string v;
    getValueAtTime(t, v);
    return v;
}
// c_str() is valid only for the duration of the call. The host has to take its own copy of the
// text.
void StringParam::setValue(const std::string& v) {
    check(paramSuite().paramSetValue(handle_, v.c_str()), name_, "paramSetValue");
}
void StringParam::setValueAtTime(double t, const std::string& v) {
    check(paramSuite().paramSetValueAtTime(handle_, t, v.c_str()), name_, "paramSetValueAtTime");
}
// Defaults, like ranges below, come from the property set rather than the parameter suite.
std::string StringParam::getDefault() const { return props_.propGetString(kOfxParamPropDefault); }

// The suite's value calls are variadic, so the argument type must match what the host expects for
// the parameter type. int* for integers here, double* for doubles below.
void IntParam::getValue(int& v) const { check(paramSuite().paramGetValue(handle_, &v), name_, "paramGetValue"); }
int IntParam::getValue() const {
    int v = 0;
    getValue(v);
    return v;
}
void IntParam::getValueAtTime(double t, int& v) const {
    check(paramSuite().paramGetValueAtTime(handle_, t, &v), name_, "paramGetValueAtTime");
}
int IntParam::getValueAtTime(double t) const {
    int v = 0;
    getValueAtTime(t, v);
    return v;
}
void IntParam::setValue(int v) { check(paramSuite().paramSetValue(handle_, v), name_, "paramSetValue"); }
void IntParam::setValueAtTime(double t, int v) {
    check(paramSuite().paramSetValueAtTime(handle_, t, v), name_, "paramSetValueAtTime");
}
// propGetInt is used without a fallback, unlike the getIntOr getters on Param.
int IntParam::getDefault() const { return props_.propGetInt(kOfxParamPropDefault); }
// Returns the range the descriptor stored, written through the out references in min, max order.
void IntParam::getRange(int& min, int& max) const {
    min = props_.propGetInt(kOfxParamPropMin);
    max = props_.propGetInt(kOfxParamPropMax);
}
void IntParam::getDisplayRange(int& min, int& max) const {
    min = props_.propGetInt(kOfxParamPropDisplayMin);
    max = props_.propGetInt(kOfxParamPropDisplayMax);
}

// Components are passed as separate pointers in x, y order.
void Int2DParam::getValue(int& x, int& y) const {
    check(paramSuite().paramGetValue(handle_, &x, &y), name_, "paramGetValue");
}
// Starts at (0,0). On failure check throws, so the zeros are never returned as a value.
OfxPointI Int2DParam::getValue() const {
    OfxPointI p{0, 0};
    getValue(p.x, p.y);
    return p;
}
void Int2DParam::getValueAtTime(double t, int& x, int& y) const {
    check(paramSuite().paramGetValueAtTime(handle_, t, &x, &y), name_, "paramGetValueAtTime");
}
OfxPointI Int2DParam::getValueAtTime(double t) const {
    OfxPointI p{0, 0};
    getValueAtTime(t, p.x, p.y);
    return p;
}
void Int2DParam::setValue(int x, int y) { check(paramSuite().paramSetValue(handle_, x, y), name_, "paramSetValue"); }
void Int2DParam::setValueAtTime(double t, int x, int y) {
    check(paramSuite().paramSetValueAtTime(handle_, t, x, y), name_, "paramSetValueAtTime");
}

// Passes a double* through the variadic suite call, matching the double parameter type.
void DoubleParam::getValue(double& v) const { check(paramSuite().paramGetValue(handle_, &v), name_, "paramGetValue"); }
double DoubleParam::getValue() const {
    double v = 0.0;
    getValue(v);
    return v;
}
void DoubleParam::getValueAtTime(double t, double& v) const {
    check(paramSuite().paramGetValueAtTime(handle_, t, &v), name_, "paramGetValueAtTime");
}
double DoubleParam::getValueAtTime(double t) const {
    double v = 0.0;
    getValueAtTime(t, v);
    return v;
}
void DoubleParam::setValue(double v) { check(paramSuite().paramSetValue(handle_, v), name_, "paramSetValue"); }
void DoubleParam::setValueAtTime(double t, double v) {
    check(paramSuite().paramSetValueAtTime(handle_, t, v), name_, "paramSetValueAtTime");
}
// Read from props_, like IntParam::getDefault.
double DoubleParam::getDefault() const { return props_.propGetDouble(kOfxParamPropDefault); }
void DoubleParam::getRange(double& min, double& max) const {
    min = props_.propGetDouble(kOfxParamPropMin);
    max = props_.propGetDouble(kOfxParamPropMax);
}
void DoubleParam::getDisplayRange(double& min, double& max) const {
    min = props_.propGetDouble(kOfxParamPropDisplayMin);
    max = props_.propGetDouble(kOfxParamPropDisplayMax);
}

// Passes two double pointers, x then y.
void Double2DParam::getValue(double& x, double& y) const {
    check(paramSuite().paramGetValue(handle_, &x, &y), name_, "paramGetValue");
}
OfxPointD Double2DParam::getValue() const {
    OfxPointD p{0.0, 0.0};
    getValue(p.x, p.y);
    return p;
}
void Double2DParam::getValueAtTime(double t, double& x, double& y) const {
    check(paramSuite().paramGetValueAtTime(handle_, t, &x, &y), name_, "paramGetValueAtTime");
}
OfxPointD Double2DParam::getValueAtTime(double t) const {
    OfxPointD p{0.0, 0.0};
    getValueAtTime(t, p.x, p.y);
    return p;
}
void Double2DParam::setValue(double x, double y) {
    check(paramSuite().paramSetValue(handle_, x, y), name_, "paramSetValue");
}
void Double2DParam::setValueAtTime(double t, double x, double y) {
    check(paramSuite().paramSetValueAtTime(handle_, t, x, y), name_, "paramSetValueAtTime");
}

// Only the reference-output forms exist for 3D doubles. There is no overload returning a struct.
void Double3DParam::getValue(double& x, double& y, double& z) const {
    check(paramSuite().paramGetValue(handle_, &x, &y, &z), name_, "paramGetValue");
}
void Double3DParam::getValueAtTime(double t, double& x, double& y, double& z) const {
    check(paramSuite().paramGetValueAtTime(handle_, t, &x, &y, &z), name_, "paramGetValueAtTime");
}
void Double3DParam::setValue(double x, double y, double z) {
    check(paramSuite().paramSetValue(handle_, x, y, z), name_, "paramSetValue");
}
void Double3DParam::setValueAtTime(double t, double x, double y, double z) {
    check(paramSuite().paramSetValueAtTime(handle_, t, x, y, z), name_, "paramSetValueAtTime");
}

// Colours travel as three double pointers in r, g, b order.
void RGBParam::getValue(double& r, double& g, double& b) const {
    check(paramSuite().paramGetValue(handle_, &r, &g, &b), name_, "paramGetValue");
}
// The colour is zero-initialised before the call.
OfxRGBColourD RGBParam::getValue() const {
    OfxRGBColourD c{0.0, 0.0, 0.0};
    getValue(c.r, c.g, c.b);
    return c;
}
void RGBParam::getValueAtTime(double t, double& r, double& g, double& b) const {
    check(paramSuite().paramGetValueAtTime(handle_, t, &r, &g, &b), name_, "paramGetValueAtTime");
}
OfxRGBColourD RGBParam::getValueAtTime(double t) const {
    OfxRGBColourD c{0.0, 0.0, 0.0};
    getValueAtTime(t, c.r, c.g, c.b);
    return c;
}
void RGBParam::setValue(double r, double g, double b) {
    check(paramSuite().paramSetValue(handle_, r, g, b), name_, "paramSetValue");
}
void RGBParam::setValueAtTime(double t, double r, double g, double b) {
    check(paramSuite().paramSetValueAtTime(handle_, t, r, g, b), name_, "paramSetValueAtTime");
}

// Four double pointers, with alpha last.
void RGBAParam::getValue(double& r, double& g, double& b, double& a) const {
    check(paramSuite().paramGetValue(handle_, &r, &g, &b, &a), name_, "paramGetValue");
}
OfxRGBAColourD RGBAParam::getValue() const {
    OfxRGBAColourD c{0.0, 0.0, 0.0, 0.0};
    getValue(c.r, c.g, c.b, c.a);
    return c;
}
void RGBAParam::getValueAtTime(double t, double& r, double& g, double& b, double& a) const {
    check(paramSuite().paramGetValueAtTime(handle_, t, &r, &g, &b, &a), name_, "paramGetValueAtTime");
}
OfxRGBAColourD RGBAParam::getValueAtTime(double t) const {
    OfxRGBAColourD c{0.0, 0.0, 0.0, 0.0};
    getValueAtTime(t, c.r, c.g, c.b, c.a);
    return c;
}
void RGBAParam::setValue(double r, double g, double b, double a) {
    check(paramSuite().paramSetValue(handle_, r, g, b, a), name_, "paramSetValue");
}
void RGBAParam::setValueAtTime(double t, double r, double g, double b, double a) {
    check(paramSuite().paramSetValueAtTime(handle_, t, r, g, b, a), name_, "paramSetValueAtTime");
}

// Booleans travel as int through the varargs.
void BooleanParam::getValue(bool& v) const {
    int i = 0;
    check(paramSuite().paramGetValue(handle_, &i), name_, "paramGetValue");
    v = i != 0;
}
bool BooleanParam::getValue() const {
    bool v = false;
    getValue(v);
    return v;
}
void BooleanParam::getValueAtTime(double t, bool& v) const {
    int i = 0;
    check(paramSuite().paramGetValueAtTime(handle_, t, &i), name_, "paramGetValueAtTime");
    v = i != 0;
}
bool BooleanParam::getValueAtTime(double t) const {
    bool v = false;
    getValueAtTime(t, v);
    return v;
}
// Converts the bool to 1 or 0 so an int is what reaches the variadic call.
void BooleanParam::setValue(bool v) { check(paramSuite().paramSetValue(handle_, v ? 1 : 0), name_, "paramSetValue"); }
void BooleanParam::setValueAtTime(double t, bool v) {
    check(paramSuite().paramSetValueAtTime(handle_, t, v ? 1 : 0), name_, "paramSetValueAtTime");
}
// The stored default is an int, and any non-zero value reads as true.
bool BooleanParam::getDefault() const { return props_.propGetInt(kOfxParamPropDefault) != 0; }

// The value is the selected option index, read as an int.
void ChoiceParam::getValue(int& v) const { check(paramSuite().paramGetValue(handle_, &v), name_, "paramGetValue"); }
int ChoiceParam::getValue() const {
    int v = 0;
    getValue(v);
    return v;
}
void ChoiceParam::getValueAtTime(double t, int& v) const {
    check(paramSuite().paramGetValueAtTime(handle_, t, &v), name_, "paramGetValueAtTime");
}
int ChoiceParam::getValueAtTime(double t) const {
    int v = 0;
    getValueAtTime(t, v);
    return v;
}
void ChoiceParam::setValue(int v) { check(paramSuite().paramSetValue(handle_, v), name_, "paramSetValue"); }
void ChoiceParam::setValueAtTime(double t, int v) {
    check(paramSuite().paramSetValueAtTime(handle_, t, v), name_, "paramSetValueAtTime");
}
int ChoiceParam::getDefault() const { return props_.propGetInt(kOfxParamPropDefault); }
// Unlike the descriptor version, this is const and reads the instance's own option list.
int ChoiceParam::getNOptions() const { return props_.propGetDimension(kOfxParamPropChoiceOption, false); }
// Reads the option label at index. The index is passed straight to propGetString.
std::string ChoiceParam::getOption(int index) const { return props_.propGetString(kOfxParamPropChoiceOption, index); }
// Appends at the current count, as ChoiceParamDescriptor::appendOption does.
void ChoiceParam::appendOption(const std::string& label, const std::string&) {
    const int n = props_.propGetDimension(kOfxParamPropChoiceOption, false);
    props_.propSetString(kOfxParamPropChoiceOption, label, n);
}
// Uses clearStringList, so a host that cannot empty the list makes this throw
// kOfxStatErrUnsupported.
void ChoiceParam::resetOptions() { clearStringList(props_, kOfxParamPropChoiceOption); }
// Replaces the whole option list in a single propSetStringN call instead of one write per entry.
void ChoiceParam::setOptions(const std::vector<std::string>& labels) {
    props_.propSetStringN(kOfxParamPropChoiceOption, labels);
}

// A missing open property reads as open (fallback 1).
bool GroupParam::getIsOpen() const { return props_.getIntOr(kOfxParamPropGroupOpen, 1) != 0; }
void GroupParam::setOpen(bool open) { props_.propSetInt(kOfxParamPropGroupOpen, open ? 1 : 0); }

// Evaluates curve curveIndex at the given parametric position and time. The result is written into
// v by the host.
double ParametricParam::getValue(int curveIndex, double time, double parametricPosition) const {
    double v = 0.0;
    check(parametricSuite().parametricParamGetValue(handle_, curveIndex, time, parametricPosition, &v), name_,
          "parametricParamGetValue");
    return v;
}
// Counts control points on one curve at the given time.
int ParametricParam::getNControlPoints(int curveIndex, double time) const {
    int n = 0;
    check(parametricSuite().parametricParamGetNControlPoints(handle_, curveIndex, time, &n), name_,
          "parametricParamGetNControlPoints");
    return n;
}
// Returns the point as a (key, value) pair, first the position along the curve and second the
// curve value.
std::pair<double, double> ParametricParam::getNthControlPoint(int curveIndex, double time, int nthCtl) const {
    double key = 0.0, value = 0.0;
    check(parametricSuite().parametricParamGetNthControlPoint(handle_, curveIndex, time, nthCtl, &key, &value), name_,
          "parametricParamGetNthControlPoint");
    return {key, value};
}
// Overwrites an existing point by index. When addAnimationKey is true, the flag is passed to the
// host on the same call.
void ParametricParam::setNthControlPoint(int curveIndex, double time, int nthCtl, double key, double value,
                                         bool addAnimationKey) {
    check(parametricSuite().parametricParamSetNthControlPoint(handle_, curveIndex, time, nthCtl, key, value,
                                                              addAnimationKey),
          name_, "parametricParamSetNthControlPoint");
}
// Same suite call as ParametricParamDescriptor::addControlPoint, but made on a live instance.
void ParametricParam::addControlPoint(int curveIndex, double time, double key, double value, bool addAnimationKey) {
    check(parametricSuite().parametricParamAddControlPoint(handle_, curveIndex, time, key, value, addAnimationKey),
          name_, "parametricParamAddControlPoint");
}
// Removes one point by its index on the curve. No time argument is passed.
void ParametricParam::deleteControlPoint(int curveIndex, int nthCtl) {
    check(parametricSuite().parametricParamDeleteControlPoint(handle_, curveIndex, nthCtl), name_,
          "parametricParamDeleteControlPoint");
}
// Clears every control point on one curve and leaves the other curves untouched.
void ParametricParam::deleteControlPoints(int curveIndex) {
    check(parametricSuite().parametricParamDeleteAllControlPoints(handle_, curveIndex), name_,
          "parametricParamDeleteAllControlPoints");
}

}  // namespace OFX
