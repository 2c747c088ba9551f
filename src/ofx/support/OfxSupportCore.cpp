// Property sets, enum/string maps, status mapping, suite fetching and the cached host description.
#include "ofx/support/OfxSupportCore.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace OFX {

namespace {

// Pairs an enum value with its OFX string. The tables below are scanned linearly and the first
// matching row wins.
struct NamedValue {
    int value;
    const char* name;
};

// eContextNone has no row, so it maps to the fallback in both directions.
const NamedValue kContexts[] = {
    {eContextGenerator, kOfxImageEffectContextGenerator},   {eContextFilter, kOfxImageEffectContextFilter},
    {eContextTransition, kOfxImageEffectContextTransition}, {eContextPaint, kOfxImageEffectContextPaint},
    {eContextGeneral, kOfxImageEffectContextGeneral},       {eContextRetimer, kOfxImageEffectContextRetimer},
};
// eBitDepthCustom has no row, so naming it yields kOfxBitDepthNone through
// mapBitDepthEnumToString.
const NamedValue kBitDepths[] = {
    {eBitDepthNone, kOfxBitDepthNone}, {eBitDepthUByte, kOfxBitDepthByte},  {eBitDepthUShort, kOfxBitDepthShort},
    {eBitDepthHalf, kOfxBitDepthHalf}, {eBitDepthFloat, kOfxBitDepthFloat},
};
// Only four components are listed; any other non-empty component string maps to
// ePixelComponentCustom.
const NamedValue kComponents[] = {
    {ePixelComponentNone, kOfxImageComponentNone},
    {ePixelComponentRGBA, kOfxImageComponentRGBA},
    {ePixelComponentRGB, kOfxImageComponentRGB},
    {ePixelComponentAlpha, kOfxImageComponentAlpha},
};
const NamedValue kPremults[] = {
    {eImageOpaque, kOfxImageOpaque},
    {eImagePreMultiplied, kOfxImagePreMultiplied},
    {eImageUnPreMultiplied, kOfxImageUnPreMultiplied},
};
const NamedValue kFields[] = {
    {eFieldNone, kOfxImageFieldNone},   {eFieldBoth, kOfxImageFieldBoth},     {eFieldLower, kOfxImageFieldLower},
    {eFieldUpper, kOfxImageFieldUpper}, {eFieldSingle, kOfxImageFieldSingle}, {eFieldDoubled, kOfxImageFieldDoubled},
};

// Returns the string of the first row whose value matches, else the fallback. For example,
// eBitDepthHalf in kBitDepths matches the fourth row and gives kOfxBitDepthHalf.
template <size_t N>
const char* nameOf(const NamedValue (&table)[N], int value, const char* fallback) {
    for (const NamedValue& e : table)
        if (e.value == value) return e.name;
    return fallback;
}

// The std::string to const char* comparison is exact and case-sensitive, so a name differing only
// in case falls back.
template <size_t N>
int valueOf(const NamedValue (&table)[N], const std::string& name, int fallback) {
    for (const NamedValue& e : table)
        if (name == e.name) return e.value;
    return fallback;
}

// Throws HostInadequate when the suite is null, that is before loadAction succeeds or after the
// last unloadAction. This happens whatever throwOnFailure says.
const OfxPropertySuiteV1* propertySuite() {
    const OfxPropertySuiteV1* s = suites().property;
    if (!s) throw Exception::HostInadequate("the host has no property suite");
    return s;
}

// A null set never reaches the host, which need not check for it.
bool haveHandle(OfxPropertySetHandle h, const char* property, bool throwOnFailure) {
    if (h) return true;
    // BadHandle is thrown only on request; otherwise the false return lets the caller hand back
    // its zero value.
    if (throwOnFailure) throw Exception::BadHandle(std::string("no property set for ") + (property ? property : ""));
    return false;
}

// Unknown properties and bad values get their own exception types so callers can tell a refusal apart.
void throwPropertyStatus(OfxStatus status, const char* property) {
    // Both statuses mean the host does not know the property or index, so they share one exception
    // type.
    if (status == kOfxStatErrUnknown || status == kOfxStatErrBadIndex)
        throw Exception::PropertyUnknownToHost(property ? property : "");
    if (status == kOfxStatErrValue) throw Exception::PropertyValueIllegalToHost(property ? property : "");
    // Any other failure keeps its status inside Exception::Suite, so statusFromCurrentException
    // can report it unchanged.
    throw Exception::Suite(status, std::string("property access failed: ") + (property ? property : ""));
}

// Returns true only for kOfxStatOK. On false, the caller returns a zero, empty or null value that
// is indistinguishable from a real one.
bool checkProp(OfxStatus status, const char* property, bool throwOnFailure) {
    if (status == kOfxStatOK) return true;
    if (throwOnFailure) throwPropertyStatus(status, property);
    return false;
}

// Shared by every property, parameter and suite call. setHost, loadAction and unloadAction write
// it under gLoadMutex, but suites() and getHost() read it without the lock.
HostSuites gSuites;
// Owned here, built by the first successful loadAction and destroyed by the last unloadAction.
std::unique_ptr<ImageEffectHostDescription> gHostDescription;
// Counts nested load actions. Only the step from 0 to 1 fetches suites, and only the step from 1
// to 0 clears them.
int gLoadCount = 0;
std::mutex gLoadMutex;

// GPU support properties are strings ("false", "true", "needed"); some hosts answer with integers.
bool readGpuFlag(const PropertySet& props, const char* property) {
    // A property stored as int makes the string read fail and return "", which falls through to
    // the int read. "false" is non-empty and neither accepted word, so it gives false without
    // trying the int; an int 1 gives true.
    std::string s = props.getStringOr(property, "");
    if (!s.empty()) return s == "true" || s == "needed";
    return props.getIntOr(property, 0) != 0;
}

void fillHostDescription(ImageEffectHostDescription& d, const PropertySet& p) {
    // Every read uses an Or variant, so a property the host omits never throws; the label falls
    // back to the host name.
    d.hostName = p.getStringOr(kOfxPropName, "");
    d.hostLabel = p.getStringOr(kOfxPropLabel, d.hostName);
    // A dimension read that fails returns 0 without throwing, so version fields are set only when
    // the property exists; otherwise they keep their prior values.
    if (p.propGetDimension(kOfxPropVersion, false) > 0) {
        d.versionMajor = p.getIntOr(kOfxPropVersion, 0, 0);
        d.versionMinor = p.getIntOr(kOfxPropVersion, 0, 1);
        d.versionMicro = p.getIntOr(kOfxPropVersion, 0, 2);
    }
    d.versionLabel = p.getStringOr(kOfxPropVersionLabel, "");
    if (p.propGetDimension(kOfxPropAPIVersion, false) > 0) {
        d.apiVersionMajor = p.getIntOr(kOfxPropAPIVersion, 1, 0);
        d.apiVersionMinor = p.getIntOr(kOfxPropAPIVersion, 0, 1);
    }
    d.hostIsBackground = p.getIntOr(kOfxImageEffectHostPropIsBackground, 0) != 0;
    d.supportsOverlays = p.getIntOr(kOfxImageEffectPropSupportsOverlays, 0) != 0;
    d.supportsMultiResolution = p.getIntOr(kOfxImageEffectPropSupportsMultiResolution, 0) != 0;
    d.supportsTiles = p.getIntOr(kOfxImageEffectPropSupportsTiles, 0) != 0;
    d.temporalClipAccess = p.getIntOr(kOfxImageEffectPropTemporalClipAccess, 0) != 0;
    d.multipleClipDepths = p.getIntOr(kOfxImageEffectPropSupportsMultipleClipDepths, 0) != 0;
    d.supportsMultipleClipPARs = p.getIntOr(kOfxImageEffectPropSupportsMultipleClipPARs, 0) != 0;
    d.supportsSetableFrameRate = p.getIntOr(kOfxImageEffectPropSetableFrameRate, 0) != 0;
    d.supportsSetableFielding = p.getIntOr(kOfxImageEffectPropSetableFielding, 0) != 0;
    d.supportsStringAnimation = p.getIntOr(kOfxParamHostPropSupportsStringAnimation, 0) != 0;
    d.supportsCustomInteract = p.getIntOr(kOfxParamHostPropSupportsCustomInteract, 0) != 0;
    d.supportsChoiceAnimation = p.getIntOr(kOfxParamHostPropSupportsChoiceAnimation, 0) != 0;
    d.supportsBooleanAnimation = p.getIntOr(kOfxParamHostPropSupportsBooleanAnimation, 0) != 0;
    d.supportsCustomAnimation = p.getIntOr(kOfxParamHostPropSupportsCustomAnimation, 0) != 0;
    d.supportsParametricAnimation = p.getIntOr(kOfxParamHostPropSupportsParametricAnimation, 0) != 0;
    d.supportsCudaRender = readGpuFlag(p, kOfxImageEffectPropCudaRenderSupported);
    d.supportsCudaStream = readGpuFlag(p, kOfxImageEffectPropCudaStreamSupported);
    d.supportsOpenCLRender = readGpuFlag(p, kOfxImageEffectPropOpenCLRenderSupported);
    d.supportsMetalRender = readGpuFlag(p, kOfxImageEffectPropMetalRenderSupported);
    d.supportsOpenGLRender = readGpuFlag(p, kOfxImageEffectPropOpenGLRenderSupported);
    // -1 stands for a host that does not report a parameter limit.
    d.maxParameters = p.getIntOr(kOfxParamHostPropMaxParameters, -1);
    d.maxPages = p.getIntOr(kOfxParamHostPropMaxPages, 0);
    // Row and column are indices 0 and 1 of one two-element property.
    d.pageRowCount = p.getIntOr(kOfxParamHostPropPageRowColumnCount, 0, 0);
    d.pageColumnCount = p.getIntOr(kOfxParamHostPropPageRowColumnCount, 0, 1);
    d.nativeOrigin = p.getStringOr(kOfxImageEffectHostPropNativeOrigin, "");
    // With throwOnFailure false, a missing list comes back as an empty vector rather than an
    // exception.
    d.supportedComponents = p.propGetStrings(kOfxImageEffectPropSupportedComponents, false);
    d.supportedContexts = p.propGetStrings(kOfxImageEffectPropSupportedContexts, false);
    d.supportedPixelDepths = p.propGetStrings(kOfxImageEffectPropSupportedPixelDepths, false);
}

// Returns null for a missing host or fetchSuite pointer as well as for a suite the host refuses.
// The const void* from the host is cast to the requested suite type.
template <class SUITE>
const SUITE* fetch(OfxHost* host, const char* name, int version) {
    if (!host || !host->fetchSuite) return nullptr;
    return static_cast<const SUITE*>(host->fetchSuite(host->host, name, version));
}

// Exact string match, the same comparison valueOf uses.
bool contains(const std::vector<std::string>& list, const char* name) {
    for (const std::string& s : list)
        if (s == name) return true;
    return false;
}

}  // namespace

// An unlisted context, such as eContextNone, names the filter context; an unknown string maps back
// to eContextNone.
const char* mapContextEnumToString(ContextEnum c) { return nameOf(kContexts, c, kOfxImageEffectContextFilter); }
ContextEnum mapContextStringToEnum(const std::string& s) {
    return static_cast<ContextEnum>(valueOf(kContexts, s, eContextNone));
}
const char* mapBitDepthEnumToString(BitDepthEnum d) { return nameOf(kBitDepths, d, kOfxBitDepthNone); }
BitDepthEnum mapBitDepthStringToEnum(const std::string& s) {
    // An empty string gives eBitDepthNone and an unlisted non-empty one gives eBitDepthCustom, so
    // absence and an unknown depth stay distinct.
    return static_cast<BitDepthEnum>(valueOf(kBitDepths, s, s.empty() ? eBitDepthNone : eBitDepthCustom));
}
const char* mapPixelComponentEnumToString(PixelComponentEnum c) {
    return nameOf(kComponents, c, kOfxImageComponentNone);
}
PixelComponentEnum mapPixelComponentStringToEnum(const std::string& s) {
    return static_cast<PixelComponentEnum>(
        valueOf(kComponents, s, s.empty() ? ePixelComponentNone : ePixelComponentCustom));
}
// Both directions fall back to opaque.
const char* mapPreMultiplicationEnumToString(PreMultiplicationEnum p) { return nameOf(kPremults, p, kOfxImageOpaque); }
PreMultiplicationEnum mapPreMultiplicationStringToEnum(const std::string& s) {
    return static_cast<PreMultiplicationEnum>(valueOf(kPremults, s, eImageOpaque));
}
const char* mapFieldEnumToString(FieldEnum f) { return nameOf(kFields, f, kOfxImageFieldNone); }
// Both directions fall back to eFieldNone.
FieldEnum mapFieldStringToEnum(const std::string& s) { return static_cast<FieldEnum>(valueOf(kFields, s, eFieldNone)); }

// OK and the three Reply codes return normally. Memory failure becomes std::bad_alloc, which
// statusFromCurrentException maps back to kOfxStatErrMemory, and every other code becomes
// Exception::Suite.
void throwSuiteStatusException(OfxStatus status, const std::string& what) {
    switch (status) {
    case kOfxStatOK:
    case kOfxStatReplyYes:
    case kOfxStatReplyNo:
    case kOfxStatReplyDefault: return;
    case kOfxStatErrMemory: throw std::bad_alloc();
    default: throw Exception::Suite(status, what);
    }
}

// Must be called inside a catch handler, because the bare rethrow with no active exception calls
// std::terminate. The handlers are tried in order, so Exception::Status is checked before the
// std::exception catch-all.
OfxStatus statusFromCurrentException() noexcept {
    try {
        throw;
    } catch (const Exception::Status& e) {
        // An exception carrying kOfxStatOK is reported as kOfxStatFailed, so a thrown exception
        // never reads as success to the host.
        return e.status() == kOfxStatOK ? kOfxStatFailed : e.status();
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (const std::exception&) {
        return kOfxStatFailed;
    } catch (...) {
        return kOfxStatErrUnknown;
    }
}

// ---- PropertySet

void PropertySet::propSetPointer(const char* property, void* value, int index, bool throwOnFailure) {
    // Every setter checks the handle before fetching the suite, so a null set never reaches the
    // host. A missing property suite still throws HostInadequate even when throwOnFailure is
    // false.
    if (!haveHandle(handle_, property, throwOnFailure)) return;
    checkProp(propertySuite()->propSetPointer(handle_, property, index, value), property, throwOnFailure);
}
void PropertySet::propSetString(const char* property, const std::string& value, int index, bool throwOnFailure) {
    if (!haveHandle(handle_, property, throwOnFailure)) return;
    checkProp(propertySuite()->propSetString(handle_, property, index, value.c_str()), property, throwOnFailure);
}
void PropertySet::propSetDouble(const char* property, double value, int index, bool throwOnFailure) {
    if (!haveHandle(handle_, property, throwOnFailure)) return;
    checkProp(propertySuite()->propSetDouble(handle_, property, index, value), property, throwOnFailure);
}
void PropertySet::propSetInt(const char* property, int value, int index, bool throwOnFailure) {
    if (!haveHandle(handle_, property, throwOnFailure)) return;
    checkProp(propertySuite()->propSetInt(handle_, property, index, value), property, throwOnFailure);
}
void PropertySet::propSetStringN(const char* property, const std::vector<std::string>& values, bool throwOnFailure) {
    if (!haveHandle(handle_, property, throwOnFailure)) return;
    // The pointers reference the strings in values, which stay alive for the whole call because
    // values is held by const reference.
    std::vector<const char*> ptrs;
    ptrs.reserve(values.size());
    for (const std::string& s : values) ptrs.push_back(s.c_str());
    // The count is narrowed to int to match the suite's signature.
    checkProp(propertySuite()->propSetStringN(handle_, property, static_cast<int>(ptrs.size()), ptrs.data()), property,
              throwOnFailure);
}
// values must hold at least count elements; only the host reads them.
void PropertySet::propSetDoubleN(const char* property, const double* values, int count, bool throwOnFailure) {
    if (!haveHandle(handle_, property, throwOnFailure)) return;
    checkProp(propertySuite()->propSetDoubleN(handle_, property, count, values), property, throwOnFailure);
}
void PropertySet::propSetIntN(const char* property, const int* values, int count, bool throwOnFailure) {
    if (!haveHandle(handle_, property, throwOnFailure)) return;
    checkProp(propertySuite()->propSetIntN(handle_, property, count, values), property, throwOnFailure);
}

void* PropertySet::propGetPointer(const char* property, int index, bool throwOnFailure) const {
    if (!haveHandle(handle_, property, throwOnFailure)) return nullptr;
    // Getters start from a zero value and return it on any non-throwing failure.
    void* v = nullptr;
    if (!checkProp(propertySuite()->propGetPointer(handle_, property, index, &v), property, throwOnFailure))
        return nullptr;
    return v;
}
std::string PropertySet::propGetString(const char* property, int index, bool throwOnFailure) const {
    if (!haveHandle(handle_, property, throwOnFailure)) return {};
    char* v = nullptr;
    if (!checkProp(propertySuite()->propGetString(handle_, property, index, &v), property, throwOnFailure)) return {};
    // A host that reports success but hands back a null string yields an empty string instead of
    // constructing std::string from null.
    return v ? std::string(v) : std::string();
}
double PropertySet::propGetDouble(const char* property, int index, bool throwOnFailure) const {
    if (!haveHandle(handle_, property, throwOnFailure)) return 0.0;
    double v = 0.0;
    if (!checkProp(propertySuite()->propGetDouble(handle_, property, index, &v), property, throwOnFailure)) return 0.0;
    return v;
}
int PropertySet::propGetInt(const char* property, int index, bool throwOnFailure) const {
    if (!haveHandle(handle_, property, throwOnFailure)) return 0;
    int v = 0;
    if (!checkProp(propertySuite()->propGetInt(handle_, property, index, &v), property, throwOnFailure)) return 0;
    return v;
}
int PropertySet::propGetDimension(const char* property, bool throwOnFailure) const {
    if (!haveHandle(handle_, property, throwOnFailure)) return 0;
    int n = 0;
    if (!checkProp(propertySuite()->propGetDimension(handle_, property, &n), property, throwOnFailure)) return 0;
    return n;
}
std::vector<std::string> PropertySet::propGetStrings(const char* property, bool throwOnFailure) const {
    if (!haveHandle(handle_, property, throwOnFailure)) return {};
    std::vector<std::string> out;
    // With throwOnFailure false, a failed dimension read gives n = 0 and so an empty vector.
    const int n = propGetDimension(property, throwOnFailure);
    // Each index is read separately; a failed element becomes "" in place, so the vector still has
    // n entries.
    for (int i = 0; i < n; ++i) out.push_back(propGetString(property, i, throwOnFailure));
    return out;
}
void PropertySet::propReset(const char* property, bool throwOnFailure) {
    if (!haveHandle(handle_, property, throwOnFailure)) return;
    checkProp(propertySuite()->propReset(handle_, property), property, throwOnFailure);
}

// Never throws. A missing suite, null handle, non-OK status or null string all give the fallback.
// Unlike the propGet methods it skips propertySuite(), so before load it simply returns the
// fallback.
std::string PropertySet::getStringOr(const char* property, const std::string& fallback, int index) const {
    const OfxPropertySuiteV1* s = suites().property;
    char* v = nullptr;
    if (!s || !handle_ || s->propGetString(handle_, property, index, &v) != kOfxStatOK || !v) return fallback;
    return v;
}
double PropertySet::getDoubleOr(const char* property, double fallback, int index) const {
    const OfxPropertySuiteV1* s = suites().property;
    double v = 0.0;
    // Same fallback rules as getStringOr, without the null-value test, which a double cannot need.
    if (!s || !handle_ || s->propGetDouble(handle_, property, index, &v) != kOfxStatOK) return fallback;
    return v;
}
int PropertySet::getIntOr(const char* property, int fallback, int index) const {
    const OfxPropertySuiteV1* s = suites().property;
    int v = 0;
    if (!s || !handle_ || s->propGetInt(handle_, property, index, &v) != kOfxStatOK) return fallback;
    return v;
}
void* PropertySet::getPointerOr(const char* property, void* fallback, int index) const {
    const OfxPropertySuiteV1* s = suites().property;
    void* v = nullptr;
    if (!s || !handle_ || s->propGetPointer(handle_, property, index, &v) != kOfxStatOK) return fallback;
    return v;
}

// ---- host description

bool ImageEffectHostDescription::supportsContext(ContextEnum context) const {
    // The enum is mapped to its string first, so an unlisted value such as eContextNone ends up
    // asking about the filter context.
    return contains(supportedContexts, mapContextEnumToString(context));
}
bool ImageEffectHostDescription::supportsBitDepth(BitDepthEnum depth) const {
    // eBitDepthCustom maps to the "none" depth string, so the answer is whether the host lists
    // that string.
    return contains(supportedPixelDepths, mapBitDepthEnumToString(depth));
}
bool ImageEffectHostDescription::supportsPixelComponent(PixelComponentEnum component) const {
    return contains(supportedComponents, mapPixelComponentEnumToString(component));
}

// Returns a reference to the shared table; its pointers are null until loadAction succeeds.
const HostSuites& suites() { return gSuites; }

// Null before the first successful load and after the last unload; HostCapabilities::detectFrom
// handles that case.
const ImageEffectHostDescription* getImageEffectHostDescription() { return gHostDescription.get(); }

namespace Private {

// Only stores the host; suites are fetched later by loadAction, which fails with
// kOfxStatErrMissingHostFeature if no host was set.
void setHost(OfxHost* host) {
    std::lock_guard<std::mutex> lock(gLoadMutex);
    gSuites.host = host;
}

OfxHost* getHost() { return gSuites.host; }

OfxStatus loadAction() {
    std::lock_guard<std::mutex> lock(gLoadMutex);
    // Nested loads only bump the count; the suites and description from the first load stay in
    // use.
    if (gLoadCount > 0) {
        ++gLoadCount;
        return kOfxStatOK;
    }
    OfxHost* host = gSuites.host;
    if (!host) return kOfxStatErrMissingHostFeature;
    HostSuites s;
    s.host = host;
    s.property = fetch<OfxPropertySuiteV1>(host, kOfxPropertySuite, 1);
    s.imageEffect = fetch<OfxImageEffectSuiteV1>(host, kOfxImageEffectSuite, 1);
    s.parameter = fetch<OfxParameterSuiteV1>(host, kOfxParameterSuite, 1);
    // The property, image-effect and parameter suites are required. A failure here leaves gSuites
    // and the count untouched, so a later load retries from scratch.
    if (!s.property || !s.imageEffect || !s.parameter) return kOfxStatErrMissingHostFeature;
    // The suites from here on are optional, and a null pointer is kept for any the host lacks.
    s.memory = fetch<OfxMemorySuiteV1>(host, kOfxMemorySuite, 1);
    s.multiThread = fetch<OfxMultiThreadSuiteV1>(host, kOfxMultiThreadSuite, 1);
    s.message = fetch<OfxMessageSuiteV1>(host, kOfxMessageSuite, 1);
    s.messageV2 = fetch<OfxMessageSuiteV2>(host, kOfxMessageSuite, 2);
    s.progress = fetch<OfxProgressSuiteV1>(host, kOfxProgressSuite, 1);
    s.interact = fetch<OfxInteractSuiteV1>(host, kOfxInteractSuite, 1);
    s.draw = fetch<OfxDrawSuiteV1>(host, kOfxDrawSuite, 1);
    s.parametric = fetch<OfxParametricParameterSuiteV1>(host, kOfxParametricParameterSuite, 1);
    s.timeLine = fetch<OfxTimeLineSuiteV1>(host, kOfxTimeLineSuite, 1);
    // This must happen before building the description, because fillHostDescription's reads go
    // through suites().property; with the old table they would all return fallbacks.
    gSuites = s;

    auto desc = std::make_unique<ImageEffectHostDescription>();
    fillHostDescription(*desc, PropertySet(host->host));
    // Parametric and draw support come from whether the suites were fetched, not from host
    // properties.
    desc->supportsParametricParameter = s.parametric != nullptr;
    desc->supportsDrawSuite = s.draw != nullptr;
    gHostDescription = std::move(desc);
    gLoadCount = 1;
    return kOfxStatOK;
}

void unloadAction() {
    std::lock_guard<std::mutex> lock(gLoadMutex);
    // An unload with no matching load is ignored, so the count never goes below zero.
    if (gLoadCount == 0) return;
    if (--gLoadCount > 0) return;
    OfxHost* host = gSuites.host;
    // Clears every suite but keeps the host pointer, so a later loadAction can fetch again without
    // another setHost.
    gSuites = HostSuites();
    gSuites.host = host;
    // After this, getImageEffectHostDescription returns null and HostCapabilities::detect falls
    // back to the default profile.
    gHostDescription.reset();
}

}  // namespace Private

}  // namespace OFX
