// Core of the C++ OFX layer: enums, status exceptions, property sets, host suites and the cached host description.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "ofx/api/ofx_api.h"

namespace OFX {

enum ContextEnum {
    eContextNone,
    eContextGenerator,
    eContextFilter,
    eContextTransition,
    eContextPaint,
    eContextGeneral,
    eContextRetimer
};

enum BitDepthEnum { eBitDepthNone, eBitDepthUByte, eBitDepthUShort, eBitDepthHalf, eBitDepthFloat, eBitDepthCustom };

enum PixelComponentEnum {
    ePixelComponentNone,
    ePixelComponentRGBA,
    ePixelComponentRGB,
    ePixelComponentAlpha,
    ePixelComponentCustom
};

enum PreMultiplicationEnum { eImageOpaque, eImagePreMultiplied, eImageUnPreMultiplied };

enum FieldEnum { eFieldNone, eFieldBoth, eFieldLower, eFieldUpper, eFieldSingle, eFieldDoubled };

enum RenderSafetyEnum { eRenderUnsafe, eRenderInstanceSafe, eRenderFullySafe };

enum InstanceChangeReason { eChangeUserEdit, eChangePluginEdit, eChangeTime };

enum MessageTypeEnum { eMessageFatal, eMessageError, eMessageWarning, eMessageMessage, eMessageLog, eMessageQuestion };

enum MessageReplyEnum { eMessageReplyOK, eMessageReplyYes, eMessageReplyNo, eMessageReplyFailed };

// Conversions between the enums and the standard's name strings. Unknown strings map to the None value.
const char* mapContextEnumToString(ContextEnum c);
ContextEnum mapContextStringToEnum(const std::string& s);
const char* mapBitDepthEnumToString(BitDepthEnum d);
BitDepthEnum mapBitDepthStringToEnum(const std::string& s);
const char* mapPixelComponentEnumToString(PixelComponentEnum c);
PixelComponentEnum mapPixelComponentStringToEnum(const std::string& s);
const char* mapPreMultiplicationEnumToString(PreMultiplicationEnum p);
PreMultiplicationEnum mapPreMultiplicationStringToEnum(const std::string& s);
const char* mapFieldEnumToString(FieldEnum f);
FieldEnum mapFieldStringToEnum(const std::string& s);

namespace Exception {

// Every exception of this layer carries the OFX status the entry point reports for it.
class Status : public std::runtime_error {
public:
    Status(OfxStatus status, const std::string& what) : std::runtime_error(what), status_(status) {}
    OfxStatus status() const { return status_; }

private:
    OfxStatus status_;
};

// A host suite call failed with the given status.
class Suite : public Status {
public:
    explicit Suite(OfxStatus status, const std::string& what = "OFX suite call failed") : Status(status, what) {}
};

// Named failures for plug-in code; each reports its own status. Out of memory is std::bad_alloc.
class Failed : public Status {
public:
    explicit Failed(const std::string& what = "action failed") : Status(kOfxStatFailed, what) {}
};
class BadHandle : public Status {
public:
    explicit BadHandle(const std::string& what = "bad handle") : Status(kOfxStatErrBadHandle, what) {}
};
class Unsupported : public Status {
public:
    explicit Unsupported(const std::string& what = "unsupported") : Status(kOfxStatErrUnsupported, what) {}
};
class BadValue : public Status {
public:
    explicit BadValue(const std::string& what = "bad value") : Status(kOfxStatErrValue, what) {}
};
class Fatal : public Status {
public:
    explicit Fatal(const std::string& what = "fatal error") : Status(kOfxStatErrFatal, what) {}
};

// The host does not know a property (it answered kOfxStatErrUnknown or kOfxStatErrBadIndex).
class PropertyUnknownToHost : public Status {
public:
    explicit PropertyUnknownToHost(const std::string& property)
        : Status(kOfxStatErrUnsupported, "property unknown to host: " + property) {}
};

// The host refused a property value (kOfxStatErrValue).
class PropertyValueIllegalToHost : public Status {
public:
    explicit PropertyValueIllegalToHost(const std::string& property)
        : Status(kOfxStatErrValue, "property value illegal to host: " + property) {}
};

// A parameter or clip was asked for with the wrong type, or does not exist.
class TypeRequest : public Status {
public:
    explicit TypeRequest(const std::string& what) : Status(kOfxStatErrValue, what) {}
};

// The host lacks a suite or feature the plug-in cannot do without.
class HostInadequate : public Status {
public:
    explicit HostInadequate(const std::string& what) : Status(kOfxStatErrMissingHostFeature, what) {}
};

}  // namespace Exception

// Throws the exception matching a failed suite status; kOfxStatOK and reply statuses do nothing.
void throwSuiteStatusException(OfxStatus status, const std::string& what = "OFX suite call failed");

// The status an action reports for the exception currently being handled (call inside a catch block).
OfxStatus statusFromCurrentException() noexcept;

// Thin wrapper over a host property set. Getters and setters throw on host failure unless told not to.
class PropertySet {
public:
    explicit PropertySet(OfxPropertySetHandle handle = nullptr) : handle_(handle) {}

    OfxPropertySetHandle propSetHandle() const { return handle_; }
    void propSetHandle(OfxPropertySetHandle h) { handle_ = h; }
    bool isValid() const { return handle_ != nullptr; }

    void propSetPointer(const char* property, void* value, int index = 0, bool throwOnFailure = true);
    void propSetString(const char* property, const std::string& value, int index = 0, bool throwOnFailure = true);
    void propSetDouble(const char* property, double value, int index = 0, bool throwOnFailure = true);
    void propSetInt(const char* property, int value, int index = 0, bool throwOnFailure = true);
    void propSetStringN(const char* property, const std::vector<std::string>& values, bool throwOnFailure = true);
    void propSetDoubleN(const char* property, const double* values, int count, bool throwOnFailure = true);
    void propSetIntN(const char* property, const int* values, int count, bool throwOnFailure = true);

    // Failures return the given fallback when throwOnFailure is false.
    void* propGetPointer(const char* property, int index = 0, bool throwOnFailure = true) const;
    std::string propGetString(const char* property, int index = 0, bool throwOnFailure = true) const;
    double propGetDouble(const char* property, int index = 0, bool throwOnFailure = true) const;
    int propGetInt(const char* property, int index = 0, bool throwOnFailure = true) const;
    int propGetDimension(const char* property, bool throwOnFailure = true) const;
    std::vector<std::string> propGetStrings(const char* property, bool throwOnFailure = true) const;
    void propReset(const char* property, bool throwOnFailure = true);

    // Reads of optional properties: the fallback when the host does not answer.
    std::string getStringOr(const char* property, const std::string& fallback, int index = 0) const;
    double getDoubleOr(const char* property, double fallback, int index = 0) const;
    int getIntOr(const char* property, int fallback, int index = 0) const;
    void* getPointerOr(const char* property, void* fallback, int index = 0) const;

private:
    OfxPropertySetHandle handle_;
};

// The host's suites, fetched once when the first plug-in loads. Optional suites may be null.
struct HostSuites {
    OfxHost* host = nullptr;
    const OfxPropertySuiteV1* property = nullptr;
    const OfxImageEffectSuiteV1* imageEffect = nullptr;
    const OfxParameterSuiteV1* parameter = nullptr;
    const OfxMemorySuiteV1* memory = nullptr;
    const OfxMultiThreadSuiteV1* multiThread = nullptr;
    const OfxMessageSuiteV1* message = nullptr;
    const OfxMessageSuiteV2* messageV2 = nullptr;
    const OfxProgressSuiteV1* progress = nullptr;
    const OfxInteractSuiteV1* interact = nullptr;
    const OfxDrawSuiteV1* draw = nullptr;
    const OfxParametricParameterSuiteV1* parametric = nullptr;
    const OfxTimeLineSuiteV1* timeLine = nullptr;
};
const HostSuites& suites();

// What the host said about itself at load time.
struct ImageEffectHostDescription {
    std::string hostName;
    std::string hostLabel;
    int versionMajor = 0, versionMinor = 0, versionMicro = 0;
    std::string versionLabel;
    int apiVersionMajor = 1, apiVersionMinor = 0;
    bool hostIsBackground = false;
    bool supportsOverlays = false;
    bool supportsMultiResolution = false;
    bool supportsTiles = false;
    bool temporalClipAccess = false;
    bool multipleClipDepths = false;
    bool supportsMultipleClipPARs = false;
    bool supportsSetableFrameRate = false;
    bool supportsSetableFielding = false;
    bool supportsStringAnimation = false;
    bool supportsCustomInteract = false;
    bool supportsChoiceAnimation = false;
    bool supportsBooleanAnimation = false;
    bool supportsCustomAnimation = false;
    bool supportsParametricParameter = false;  // the parametric parameter suite is offered
    bool supportsParametricAnimation = false;
    bool supportsDrawSuite = false;
    bool supportsCudaRender = false;
    bool supportsCudaStream = false;
    bool supportsOpenCLRender = false;
    bool supportsMetalRender = false;
    bool supportsOpenGLRender = false;
    int maxParameters = -1;
    int maxPages = 0;
    int pageRowCount = 0;
    int pageColumnCount = 0;
    std::string nativeOrigin;
    std::vector<std::string> supportedComponents;
    std::vector<std::string> supportedContexts;
    std::vector<std::string> supportedPixelDepths;

    bool supportsContext(ContextEnum context) const;
    bool supportsBitDepth(BitDepthEnum depth) const;
    bool supportsPixelComponent(PixelComponentEnum component) const;
};

// Null until a host has loaded a plug-in (and again after the last unload).
const ImageEffectHostDescription* getImageEffectHostDescription();

namespace Private {
// Called by the entry points; exposed for tests that drive the layer in process.
void setHost(OfxHost* host);
OfxHost* getHost();
OfxStatus loadAction();  // fetches suites and the host description (counted)
void unloadAction();     // releases them when the last load is undone
}  // namespace Private

}  // namespace OFX
