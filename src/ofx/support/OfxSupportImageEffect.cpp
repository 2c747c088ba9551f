// Clips, images, effect descriptors and effect instances over the host's image effect and parameter suites.
#include "ofx/support/OfxSupportImageEffect.h"

#include <cstddef>
#include <type_traits>

#include "ofx/support/OfxSupportInteract.h"
#include "ofx/support/OfxSupportPrivate.h"

namespace OFX {

namespace Private {

// Each thread keeps its own GPU state, so renders running at once on different threads never see
// each other's CUDA, OpenCL or Metal settings. A thread that has not set it sees a
// default-constructed RenderGpuState.
RenderGpuState& currentRenderGpuState() {
    thread_local RenderGpuState state;
    return state;
}

// Callers get a HostInadequate exception instead of a null suite, so every use below can
// dereference the result directly.
const OfxImageEffectSuiteV1& effectSuite() {
    const OfxImageEffectSuiteV1* s = suites().imageEffect;
    if (!s) throw Exception::HostInadequate("the host has no image effect suite");
    return *s;
}

}  // namespace Private

namespace {

// Same contract as effectSuite: a host without a parameter suite makes every parameter call throw
// HostInadequate rather than crash.
const OfxParameterSuiteV1& paramSuite() {
    const OfxParameterSuiteV1* s = suites().parameter;
    if (!s) throw Exception::HostInadequate("the host has no parameter suite");
    return *s;
}

// Any status other than kOfxStatOK goes to throwSuiteStatusException, which maps it to the
// matching exception. Reply statuses therefore pass through without throwing, because that
// function ignores them.
void check(OfxStatus status, const std::string& what) {
    if (status != kOfxStatOK) throwSuiteStatusException(status, what);
}

// eMessageMessage and any value outside the enum both fall through to kOfxMessageMessage.
const char* messageTypeString(MessageTypeEnum type) {
    switch (type) {
    case eMessageFatal: return kOfxMessageFatal;
    case eMessageError: return kOfxMessageError;
    case eMessageWarning: return kOfxMessageWarning;
    case eMessageLog: return kOfxMessageLog;
    case eMessageQuestion: return kOfxMessageQuestion;
    case eMessageMessage: break;
    }
    return kOfxMessageMessage;
}

// kOfxStatOK and the two reply statuses map to their replies. Every other status, including errors
// and kOfxStatFailed, becomes eMessageReplyFailed.
MessageReplyEnum messageReply(OfxStatus s) {
    switch (s) {
    case kOfxStatOK: return eMessageReplyOK;
    case kOfxStatReplyYes: return eMessageReplyYes;
    case kOfxStatReplyNo: return eMessageReplyNo;
    default: return eMessageReplyFailed;
    }
}

}  // namespace

// ---------------------------------------------------------------- ClipDescriptor

void ClipDescriptor::setLabel(const std::string& label) { props_.propSetString(kOfxPropLabel, label); }
// Each of the three setters throws on host failure, so a refused label stops the remaining labels
// from being set.
void ClipDescriptor::setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel) {
    props_.propSetString(kOfxPropLabel, label);
    props_.propSetString(kOfxPropShortLabel, shortLabel);
    props_.propSetString(kOfxPropLongLabel, longLabel);
}
// Appends instead of overwriting: the current dimension is used as the next index. For example,
// after RGBA and Alpha have been added the count is 2, so the next component is written at index
// 2. The dimension is read with throwOnFailure off.
void ClipDescriptor::addSupportedComponent(PixelComponentEnum component) {
    const int n = props_.propGetDimension(kOfxImageEffectPropSupportedComponents, false);
    props_.propSetString(kOfxImageEffectPropSupportedComponents, mapPixelComponentEnumToString(component), n);
}
// Boolean flags are stored as the int properties 1 and 0, as the standard expects.
void ClipDescriptor::setTemporalClipAccess(bool enabled) {
    props_.propSetInt(kOfxImageEffectPropTemporalClipAccess, enabled ? 1 : 0);
}
void ClipDescriptor::setSupportsTiles(bool enabled) {
    props_.propSetInt(kOfxImageEffectPropSupportsTiles, enabled ? 1 : 0);
}
void ClipDescriptor::setOptional(bool optional) { props_.propSetInt(kOfxImageClipPropOptional, optional ? 1 : 0); }
void ClipDescriptor::setIsMask(bool isMask) { props_.propSetInt(kOfxImageClipPropIsMask, isMask ? 1 : 0); }
// The mode string is passed to the host unchanged. An unknown mode is only caught if the host
// refuses it, which throws.
void ClipDescriptor::setFieldExtraction(const std::string& mode) {
    props_.propSetString(kOfxImageClipPropFieldExtraction, mode);
}

// ---------------------------------------------------------------- Image

Image::Image(OfxPropertySetHandle imageHandle) : props_(imageHandle) {
    // Every read uses a fallback, so an image missing optional properties still constructs. Data
    // is null when the host gives no pointer, and getPixelAddress then returns null for every
    // pixel.
    data_ = props_.getPointerOr(kOfxImagePropData, nullptr);
    // Bounds are x1, y1, x2, y2 at indices 0 to 3, defaulting to an empty rectangle at the origin.
    bounds_ = {props_.getIntOr(kOfxImagePropBounds, 0, 0), props_.getIntOr(kOfxImagePropBounds, 0, 1),
               props_.getIntOr(kOfxImagePropBounds, 0, 2), props_.getIntOr(kOfxImagePropBounds, 0, 3)};
    // Each region-of-definition coordinate falls back to the matching bounds coordinate. A host
    // that omits the region therefore gets region equal to bounds.
    rod_ = {props_.getIntOr(kOfxImagePropRegionOfDefinition, bounds_.x1, 0),
            props_.getIntOr(kOfxImagePropRegionOfDefinition, bounds_.y1, 1),
            props_.getIntOr(kOfxImagePropRegionOfDefinition, bounds_.x2, 2),
            props_.getIntOr(kOfxImagePropRegionOfDefinition, bounds_.y2, 3)};
    // Row bytes can be negative for bottom-up layouts. getPixelAddress multiplies it as a signed
    // ptrdiff_t, so the sign is kept.
    rowBytes_ = props_.getIntOr(kOfxImagePropRowBytes, 0);
    // An empty or unknown components string maps to ePixelComponentNone. getPixelComponentCount
    // and getPixelBytes then return 0.
    components_ = mapPixelComponentStringToEnum(props_.getStringOr(kOfxImageEffectPropComponents, ""));
    depth_ = mapBitDepthStringToEnum(props_.getStringOr(kOfxImageEffectPropPixelDepth, ""));
    // Premultiplication defaults to opaque and fielding to none when the host does not give them.
    premult_ =
        mapPreMultiplicationStringToEnum(props_.getStringOr(kOfxImageEffectPropPreMultiplication, kOfxImageOpaque));
    // Render scale defaults to 1 on each axis, meaning full resolution.
    renderScale_.x = props_.getDoubleOr(kOfxImageEffectPropRenderScale, 1.0, 0);
    renderScale_.y = props_.getDoubleOr(kOfxImageEffectPropRenderScale, 1.0, 1);
    pixelAspectRatio_ = props_.getDoubleOr(kOfxImagePropPixelAspectRatio, 1.0);
    field_ = mapFieldStringToEnum(props_.getStringOr(kOfxImagePropField, kOfxImageFieldNone));
    // The GPU settings are copied from the constructing thread at fetch time. An image fetched
    // inside a render therefore carries that render's CUDA, OpenCL or Metal state.
    const Private::RenderGpuState& gpu = Private::currentRenderGpuState();
    cuda_ = gpu.cuda;
    openCL_ = gpu.openCL;
    metal_ = gpu.metal;
}

// Gives the image back to the host exactly once, when the wrapper dies. Nothing is released when
// the image effect suite is gone or the handle is null.
Image::~Image() {
    const OfxImageEffectSuiteV1* s = suites().imageEffect;
    if (s && props_.propSetHandle()) s->clipReleaseImage(props_.propSetHandle());
}

// Custom and None components count as 0, so pixel size and addressing are meaningless for them.
int Image::getPixelComponentCount() const {
    switch (components_) {
    case ePixelComponentRGBA: return 4;
    case ePixelComponentRGB: return 3;
    case ePixelComponentAlpha: return 1;
    default: return 0;
    }
}

// Bytes per channel times channel count. For example, float RGBA is 4*4=16, half RGB is 2*3=6 and
// byte Alpha is 1. Custom depths give 0.
int Image::getPixelBytes() const {
    int bytes = 0;
    switch (depth_) {
    case eBitDepthUByte: bytes = 1; break;
    case eBitDepthUShort:
    case eBitDepthHalf: bytes = 2; break;
    case eBitDepthFloat: bytes = 4; break;
    default: break;
    }
    return bytes * getPixelComponentCount();
}

// Empty when the host sets no identifier.
std::string Image::getUniqueIdentifier() const { return props_.getStringOr(kOfxImagePropUniqueIdentifier, ""); }

// Returns null outside the half-open bounds [x1,x2) by [y1,y2) or when there is no data. Example:
// bounds x1=10, y1=20, rowBytes 4096, float RGBA (16 bytes). Pixel (12,21) gives 1*4096 + 2*16 =
// 4128 bytes from the data start.
void* Image::getPixelAddress(int x, int y) const {
    if (!data_ || x < bounds_.x1 || x >= bounds_.x2 || y < bounds_.y1 || y >= bounds_.y2) return nullptr;
    // Both products are computed in ptrdiff_t, so large images and negative row bytes do not
    // overflow int arithmetic.
    const ptrdiff_t offset =
        static_cast<ptrdiff_t>(y - bounds_.y1) * rowBytes_ + static_cast<ptrdiff_t>(x - bounds_.x1) * getPixelBytes();
    return static_cast<char*>(data_) + offset;
}

// ---------------------------------------------------------------- Clip

Clip::Clip(ImageEffect* effect, const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props)
    : effect_(effect), name_(name), handle_(handle), props_(props) {}

// Clip getters read the host properties on every call instead of caching them, so they reflect
// changes the host makes between actions.
bool Clip::isConnected() const { return props_.getIntOr(kOfxImageClipPropConnected, 0) != 0; }
bool Clip::isOptional() const { return props_.getIntOr(kOfxImageClipPropOptional, 0) != 0; }
bool Clip::isMask() const { return props_.getIntOr(kOfxImageClipPropIsMask, 0) != 0; }
PixelComponentEnum Clip::getPixelComponents() const {
    return mapPixelComponentStringToEnum(props_.getStringOr(kOfxImageEffectPropComponents, ""));
}
PixelComponentEnum Clip::getUnmappedPixelComponents() const {
    return mapPixelComponentStringToEnum(props_.getStringOr(kOfxImageClipPropUnmappedComponents, ""));
}
BitDepthEnum Clip::getPixelDepth() const {
    return mapBitDepthStringToEnum(props_.getStringOr(kOfxImageEffectPropPixelDepth, ""));
}
BitDepthEnum Clip::getUnmappedPixelDepth() const {
    return mapBitDepthStringToEnum(props_.getStringOr(kOfxImageClipPropUnmappedPixelDepth, ""));
}
PreMultiplicationEnum Clip::getPreMultiplication() const {
    return mapPreMultiplicationStringToEnum(props_.getStringOr(kOfxImageEffectPropPreMultiplication, kOfxImageOpaque));
}
// Pixel aspect ratio defaults to 1 and frame rate to 24 when the host does not answer.
double Clip::getPixelAspectRatio() const { return props_.getDoubleOr(kOfxImagePropPixelAspectRatio, 1.0); }
double Clip::getFrameRate() const { return props_.getDoubleOr(kOfxImageEffectPropFrameRate, 24.0); }
// Returned as {min, max} from indices 0 and 1, or {0, 0} when the host does not answer.
OfxRangeD Clip::getFrameRange() const {
    return {props_.getDoubleOr(kOfxImageEffectPropFrameRange, 0.0, 0),
            props_.getDoubleOr(kOfxImageEffectPropFrameRange, 0.0, 1)};
}
bool Clip::hasContinuousSamples() const { return props_.getIntOr(kOfxImageClipPropContinuousSamples, 0) != 0; }

// Unlike the property getters, a host failure here throws with the clip name. The zero rectangle
// is never returned on failure.
OfxRectD Clip::getRegionOfDefinition(double time) const {
    OfxRectD rod{0.0, 0.0, 0.0, 0.0};
    check(Private::effectSuite().clipGetRegionOfDefinition(handle_, time, &rod),
          "clipGetRegionOfDefinition failed for clip " + name_);
    return rod;
}

// The caller owns the returned Image, and deleting it releases the host image. kOfxStatFailed or a
// null handle give null, for example when no frame exists at that time. Any other failure throws.
Image* Clip::fetchImage(double time) const {
    OfxPropertySetHandle img = nullptr;
    const OfxStatus s = Private::effectSuite().clipGetImage(handle_, time, nullptr, &img);
    if (s == kOfxStatFailed || !img) return nullptr;
    check(s, "clipGetImage failed for clip " + name_);
    return new Image(img);
}

// Same as the full-frame fetch, but asks the host only for the given region in canonical
// coordinates.
Image* Clip::fetchImage(double time, const OfxRectD& region) const {
    OfxPropertySetHandle img = nullptr;
    const OfxStatus s = Private::effectSuite().clipGetImage(handle_, time, &region, &img);
    if (s == kOfxStatFailed || !img) return nullptr;
    check(s, "clipGetImage failed for clip " + name_);
    return new Image(img);
}

// ---------------------------------------------------------------- ClipPreferencesSetter

void ClipPreferencesSetter::setClipComponents(const Clip& clip, PixelComponentEnum components) {
    // Clip preferences live in per-clip out-arg properties named by suffixing the clip name. For a
    // clip named Source this writes OfxImageClipPropComponents_Source.
    outArgs_.propSetString(("OfxImageClipPropComponents_" + clip.name()).c_str(),
                           mapPixelComponentEnumToString(components));
    // Set only after the write succeeds. A refused write throws before this line, leaving the flag
    // as it was.
    changed_ = true;
}
void ClipPreferencesSetter::setClipBitDepth(const Clip& clip, BitDepthEnum depth) {
    outArgs_.propSetString(("OfxImageClipPropDepth_" + clip.name()).c_str(), mapBitDepthEnumToString(depth));
    changed_ = true;
}
void ClipPreferencesSetter::setPixelAspectRatio(const Clip& clip, double par) {
    outArgs_.propSetDouble(("OfxImageClipPropPAR_" + clip.name()).c_str(), par);
    changed_ = true;
}
// Output-wide preferences use plain property names, without a clip suffix.
void ClipPreferencesSetter::setOutputFrameVarying(bool varying) {
    outArgs_.propSetInt(kOfxImageEffectFrameVarying, varying ? 1 : 0);
    changed_ = true;
}
void ClipPreferencesSetter::setOutputHasContinuousSamples(bool continuous) {
    outArgs_.propSetInt(kOfxImageClipPropContinuousSamples, continuous ? 1 : 0);
    changed_ = true;
}
void ClipPreferencesSetter::setOutputPremultiplication(PreMultiplicationEnum premult) {
    outArgs_.propSetString(kOfxImageEffectPropPreMultiplication, mapPreMultiplicationEnumToString(premult));
    changed_ = true;
}
void ClipPreferencesSetter::setOutputFielding(FieldEnum fielding) {
    outArgs_.propSetString(kOfxImageClipPropFieldOrder, mapFieldEnumToString(fielding));
    changed_ = true;
}

// ---------------------------------------------------------------- ImageEffectDescriptor

ImageEffectDescriptor::ImageEffectDescriptor(OfxImageEffectHandle handle) : handle_(handle) {
    // The property set is fetched before the parameter set. Either failure throws, so a
    // constructed descriptor always holds both handles.
    OfxPropertySetHandle props = nullptr;
    check(Private::effectSuite().getPropertySet(handle, &props), "getPropertySet failed for the effect descriptor");
    props_.propSetHandle(props);
    check(Private::effectSuite().getParamSet(handle, &paramSet_), "getParamSet failed for the effect descriptor");
}

ImageEffectDescriptor::~ImageEffectDescriptor() = default;

void ImageEffectDescriptor::setLabel(const std::string& label) { props_.propSetString(kOfxPropLabel, label); }
void ImageEffectDescriptor::setShortLabel(const std::string& label) { props_.propSetString(kOfxPropShortLabel, label); }
void ImageEffectDescriptor::setLongLabel(const std::string& label) { props_.propSetString(kOfxPropLongLabel, label); }
// Sets the labels through the single setters, so it throws at the first label the host refuses.
void ImageEffectDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                                      const std::string& longLabel) {
    setLabel(label);
    setShortLabel(shortLabel);
    setLongLabel(longLabel);
}
void ImageEffectDescriptor::setPluginGrouping(const std::string& grouping) {
    props_.propSetString(kOfxImageEffectPluginPropGrouping, grouping);
}
// Written with throwOnFailure off, so a host that does not know the property leaves it unset
// without an error.
void ImageEffectDescriptor::setPluginDescription(const std::string& description) {
    props_.propSetString(kOfxPropPluginDescription, description, 0, false);
}
void ImageEffectDescriptor::setVersionLabel(const std::string& label) {
    props_.propSetString(kOfxPropVersionLabel, label, 0, false);
}
// Appends at the current dimension, like ClipDescriptor::addSupportedComponent. Adding the same
// context twice stores it twice.
void ImageEffectDescriptor::addSupportedContext(ContextEnum context) {
    const int n = props_.propGetDimension(kOfxImageEffectPropSupportedContexts, false);
    props_.propSetString(kOfxImageEffectPropSupportedContexts, mapContextEnumToString(context), n);
}
void ImageEffectDescriptor::addSupportedBitDepth(BitDepthEnum depth) {
    const int n = props_.propGetDimension(kOfxImageEffectPropSupportedPixelDepths, false);
    props_.propSetString(kOfxImageEffectPropSupportedPixelDepths, mapBitDepthEnumToString(depth), n);
}
void ImageEffectDescriptor::setSingleInstance(bool v) {
    props_.propSetInt(kOfxImageEffectPluginPropSingleInstance, v ? 1 : 0);
}
void ImageEffectDescriptor::setHostFrameThreading(bool v) {
    props_.propSetInt(kOfxImageEffectPluginPropHostFrameThreading, v ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultiResolution(bool v) {
    props_.propSetInt(kOfxImageEffectPropSupportsMultiResolution, v ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsTiles(bool v) { props_.propSetInt(kOfxImageEffectPropSupportsTiles, v ? 1 : 0); }
void ImageEffectDescriptor::setTemporalClipAccess(bool v) {
    props_.propSetInt(kOfxImageEffectPropTemporalClipAccess, v ? 1 : 0);
}
void ImageEffectDescriptor::setRenderTwiceAlways(bool v) {
    props_.propSetInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, v ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultipleClipPARs(bool v) {
    props_.propSetInt(kOfxImageEffectPropSupportsMultipleClipPARs, v ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultipleClipDepths(bool v) {
    props_.propSetInt(kOfxImageEffectPropSupportsMultipleClipDepths, v ? 1 : 0);
}
// Any value other than unsafe and instance-safe is declared fully safe.
void ImageEffectDescriptor::setRenderThreadSafety(RenderSafetyEnum safety) {
    const char* value = safety == eRenderUnsafe         ? kOfxImageEffectRenderUnsafe
                        : safety == eRenderInstanceSafe ? kOfxImageEffectRenderInstanceSafe
                                                        : kOfxImageEffectRenderFullySafe;
    props_.propSetString(kOfxImageEffectPluginRenderThreadSafety, value);
}
// This property is a string flag, "true" or "false", not an int. Unlike the GPU flags below, a
// refusal here throws.
void ImageEffectDescriptor::setNoSpatialAwareness(bool v) {
    props_.propSetString(kOfxImageEffectPropNoSpatialAwareness, v ? "true" : "false");
}
// GPU support flags are optional for hosts, so failures are ignored rather than thrown.
void ImageEffectDescriptor::setSupportsOpenCLRender(bool v) {
    props_.propSetString(kOfxImageEffectPropOpenCLRenderSupported, v ? "true" : "false", 0, false);
}
void ImageEffectDescriptor::setSupportsCudaRender(bool v) {
    props_.propSetString(kOfxImageEffectPropCudaRenderSupported, v ? "true" : "false", 0, false);
}
void ImageEffectDescriptor::setSupportsCudaStream(bool v) {
    props_.propSetString(kOfxImageEffectPropCudaStreamSupported, v ? "true" : "false", 0, false);
}
void ImageEffectDescriptor::setSupportsMetalRender(bool v) {
    props_.propSetString(kOfxImageEffectPropMetalRenderSupported, v ? "true" : "false", 0, false);
}
// The descriptor takes ownership and deletes any previously held one. With null, only the held
// descriptor is released and no property is written.
void ImageEffectDescriptor::setOverlayInteractDescriptor(EffectOverlayDescriptor* desc) {
    overlay_.reset(desc);
    // The host receives the overlay's main entry function as the interact pointer.
    if (desc)
        props_.propSetPointer(kOfxImageEffectPluginPropOverlayInteractV1,
                              reinterpret_cast<void*>(desc->getMainEntry()));
}

// Defining the same name twice returns the first descriptor without calling clipDefine again. The
// returned pointer stays owned by the map.
ClipDescriptor* ImageEffectDescriptor::defineClip(const std::string& name) {
    auto it = clips_.find(name);
    if (it != clips_.end()) return it->second.get();
    OfxPropertySetHandle props = nullptr;
    check(Private::effectSuite().clipDefine(handle_, name.c_str(), &props), "clipDefine failed for clip " + name);
    auto clip = std::make_unique<ClipDescriptor>(name, props);
    ClipDescriptor* raw = clip.get();
    clips_[name] = std::move(clip);
    return raw;
}

ClipDescriptor* ImageEffectDescriptor::getClipDescriptor(const std::string& name) const {
    auto it = clips_.find(name);
    return it == clips_.end() ? nullptr : it->second.get();
}

// A repeated name returns the existing descriptor when the type matches and throws TypeRequest
// when it does not. For example, defining gain as an int after a double fails.
template <class T>
T* ImageEffectDescriptor::defineParam(const std::string& name, ParamTypeEnum type) {
    auto it = params_.find(name);
    if (it != params_.end()) {
        if (it->second->getType() != type)
            throw Exception::TypeRequest("parameter " + name + " already defined with another type");
        return static_cast<T*>(it->second.get());
    }
    OfxPropertySetHandle props = nullptr;
    // A failed paramDefine throws before anything is cached, so the maps only ever hold
    // descriptors the host accepted.
    check(paramSuite().paramDefine(paramSet_, mapParamTypeEnumToString(type), name.c_str(), &props),
          "paramDefine failed for parameter " + name);
    std::unique_ptr<T> desc;
    // Only parametric descriptors need the parameter handle, and the branch is chosen at compile
    // time.
    if constexpr (std::is_same_v<T, ParametricParamDescriptor>) {
        // The parametric suite addresses descriptors by parameter handle.
        OfxParamHandle handle = nullptr;
        OfxPropertySetHandle unused = nullptr;
        paramSuite().paramGetHandle(paramSet_, name.c_str(), &handle, &unused);
        desc = std::make_unique<T>(name, props, handle);
    } else {
        desc = std::make_unique<T>(name, props);
    }
    T* raw = desc.get();
    params_[name] = std::move(desc);
    // The order of first definition is kept separately, because the name map does not keep
    // insertion order.
    paramOrder_.push_back(name);
    return raw;
}

StringParamDescriptor* ImageEffectDescriptor::defineStringParam(const std::string& name) {
    return defineParam<StringParamDescriptor>(name, eStringParam);
}
IntParamDescriptor* ImageEffectDescriptor::defineIntParam(const std::string& name) {
    return defineParam<IntParamDescriptor>(name, eIntParam);
}
Int2DParamDescriptor* ImageEffectDescriptor::defineInt2DParam(const std::string& name) {
    return defineParam<Int2DParamDescriptor>(name, eInt2DParam);
}
DoubleParamDescriptor* ImageEffectDescriptor::defineDoubleParam(const std::string& name) {
    return defineParam<DoubleParamDescriptor>(name, eDoubleParam);
}
Double2DParamDescriptor* ImageEffectDescriptor::defineDouble2DParam(const std::string& name) {
    return defineParam<Double2DParamDescriptor>(name, eDouble2DParam);
}
Double3DParamDescriptor* ImageEffectDescriptor::defineDouble3DParam(const std::string& name) {
    return defineParam<Double3DParamDescriptor>(name, eDouble3DParam);
}
RGBParamDescriptor* ImageEffectDescriptor::defineRGBParam(const std::string& name) {
    return defineParam<RGBParamDescriptor>(name, eRGBParam);
}
RGBAParamDescriptor* ImageEffectDescriptor::defineRGBAParam(const std::string& name) {
    return defineParam<RGBAParamDescriptor>(name, eRGBAParam);
}
BooleanParamDescriptor* ImageEffectDescriptor::defineBooleanParam(const std::string& name) {
    return defineParam<BooleanParamDescriptor>(name, eBooleanParam);
}
ChoiceParamDescriptor* ImageEffectDescriptor::defineChoiceParam(const std::string& name) {
    return defineParam<ChoiceParamDescriptor>(name, eChoiceParam);
}
PushButtonParamDescriptor* ImageEffectDescriptor::definePushButtonParam(const std::string& name) {
    return defineParam<PushButtonParamDescriptor>(name, ePushButtonParam);
}
GroupParamDescriptor* ImageEffectDescriptor::defineGroupParam(const std::string& name) {
    return defineParam<GroupParamDescriptor>(name, eGroupParam);
}
PageParamDescriptor* ImageEffectDescriptor::definePageParam(const std::string& name) {
    return defineParam<PageParamDescriptor>(name, ePageParam);
}
ParametricParamDescriptor* ImageEffectDescriptor::defineParametricParam(const std::string& name) {
    return defineParam<ParametricParamDescriptor>(name, eParametricParam);
}

// Returns null for names never defined through this descriptor, even when the host knows them.
ParamDescriptor* ImageEffectDescriptor::getParamDescriptor(const std::string& name) const {
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------- ImageEffect

ImageEffect::ImageEffect(OfxImageEffectHandle handle) : handle_(handle) {
    // Like the descriptor, the instance needs both its property set and its parameter set, or
    // construction throws.
    OfxPropertySetHandle props = nullptr;
    check(Private::effectSuite().getPropertySet(handle, &props), "getPropertySet failed for the effect instance");
    props_.propSetHandle(props);
    check(Private::effectSuite().getParamSet(handle, &paramSet_), "getParamSet failed for the effect instance");
    // An empty or unknown context string maps to eContextNone.
    context_ = mapContextStringToEnum(props_.getStringOr(kOfxImageEffectPropContext, ""));
    // Stores this object in the instance's property set so retrieveImageEffect can map a host
    // handle back to it. It must be the last step, so no pointer is published for a half-built
    // object.
    props_.propSetPointer(kOfxPropInstanceData, this);
}

ImageEffect::~ImageEffect() {
    // Leave no dangling pointer in the host; the host may outlive a failed construction.
    if (suites().property) props_.propSetPointer(kOfxPropInstanceData, nullptr, 0, false);
}

// Default behaviour: the action methods do nothing. Those returning bool return false and leave
// their output arguments untouched.
bool ImageEffect::isIdentity(const IsIdentityArguments&, Clip*&, double&) { return false; }
void ImageEffect::getClipPreferences(ClipPreferencesSetter&) {}
void ImageEffect::changedParam(const InstanceChangedArgs&, const std::string&) {}
void ImageEffect::changedClip(const InstanceChangedArgs&, const std::string&) {}
void ImageEffect::beginChanged(InstanceChangeReason) {}
void ImageEffect::endChanged(InstanceChangeReason) {}
void ImageEffect::beginSequenceRender(const BeginSequenceRenderArguments&) {}
void ImageEffect::endSequenceRender(const EndSequenceRenderArguments&) {}
bool ImageEffect::getRegionOfDefinition(const RegionOfDefinitionArguments&, OfxRectD&) { return false; }
void ImageEffect::getRegionsOfInterest(const RegionsOfInterestArguments&, RegionOfInterestSetter&) {}
bool ImageEffect::getTimeDomain(OfxRangeD&) { return false; }
void ImageEffect::purgeCaches() {}
void ImageEffect::syncPrivateData() {}
bool ImageEffect::waitForBackgroundWork(double) { return false; }

// The mutex guards the clip and parameter caches against concurrent fetches. The first fetch asks
// the host and caches the wrapper, and later fetches return the same pointer. An unknown name
// throws TypeRequest.
Clip* ImageEffect::fetchClip(const std::string& name) {
    std::lock_guard<std::mutex> lock(mapMutex_);
    auto it = clips_.find(name);
    if (it != clips_.end()) return it->second.get();
    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle props = nullptr;
    const OfxStatus s = Private::effectSuite().clipGetHandle(handle_, name.c_str(), &clip, &props);
    if (s != kOfxStatOK || !clip) throw Exception::TypeRequest("no clip named " + name);
    auto c = std::make_unique<Clip>(this, name, clip, props);
    Clip* raw = c.get();
    clips_[name] = std::move(c);
    return raw;
}

// The lock is dropped before asking the host. A host check that succeeds does not add the clip to
// the cache.
bool ImageEffect::clipExists(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(mapMutex_);
        if (clips_.count(name)) return true;
    }
    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle props = nullptr;
    return Private::effectSuite().clipGetHandle(handle_, name.c_str(), &clip, &props) == kOfxStatOK && clip;
}

// Always asks the host and never consults the parameter cache.
bool ImageEffect::paramExists(const std::string& name) const {
    OfxParamHandle param = nullptr;
    OfxPropertySetHandle props = nullptr;
    return paramSuite().paramGetHandle(paramSet_, name.c_str(), &param, &props) == kOfxStatOK && param;
}

namespace {

// Builds the wrapper subclass for the host's type. Any type not listed gets a plain ValueParam,
// which fetchParam rejects for every typed fetch except a matching type.
std::unique_ptr<Param> makeParam(ParamTypeEnum type, const std::string& name, OfxParamHandle h,
                                 OfxPropertySetHandle p) {
    switch (type) {
    case eStringParam: return std::make_unique<StringParam>(name, type, h, p);
    case eIntParam: return std::make_unique<IntParam>(name, type, h, p);
    case eInt2DParam: return std::make_unique<Int2DParam>(name, type, h, p);
    case eDoubleParam: return std::make_unique<DoubleParam>(name, type, h, p);
    case eDouble2DParam: return std::make_unique<Double2DParam>(name, type, h, p);
    case eDouble3DParam: return std::make_unique<Double3DParam>(name, type, h, p);
    case eRGBParam: return std::make_unique<RGBParam>(name, type, h, p);
    case eRGBAParam: return std::make_unique<RGBAParam>(name, type, h, p);
    case eBooleanParam: return std::make_unique<BooleanParam>(name, type, h, p);
    case eChoiceParam: return std::make_unique<ChoiceParam>(name, type, h, p);
    case ePushButtonParam: return std::make_unique<PushButtonParam>(name, type, h, p);
    case eGroupParam: return std::make_unique<GroupParam>(name, type, h, p);
    case ePageParam: return std::make_unique<PageParam>(name, type, h, p);
    case eParametricParam: return std::make_unique<ParametricParam>(name, type, h, p);
    default: return std::make_unique<ValueParam>(name, type, h, p);
    }
}

}  // namespace

// The type comes from the host's kOfxParamPropType property at first fetch. That type is then
// fixed for the cached wrapper.
Param* ImageEffect::getParam(const std::string& name) {
    std::lock_guard<std::mutex> lock(mapMutex_);
    auto it = params_.find(name);
    if (it != params_.end()) return it->second.get();
    OfxParamHandle handle = nullptr;
    OfxPropertySetHandle props = nullptr;
    const OfxStatus s = paramSuite().paramGetHandle(paramSet_, name.c_str(), &handle, &props);
    if (s != kOfxStatOK || !handle) throw Exception::TypeRequest("no parameter named " + name);
    const ParamTypeEnum type = mapParamTypeStringToEnum(PropertySet(props).getStringOr(kOfxParamPropType, ""));
    std::unique_ptr<Param> p = makeParam(type, name, handle, props);
    Param* raw = p.get();
    params_[name] = std::move(p);
    return raw;
}

// A type mismatch throws TypeRequest naming both types. The wrapper stays cached, so a later fetch
// with the right type still works.
template <class T>
T* ImageEffect::fetchParam(const std::string& name, ParamTypeEnum type) {
    Param* p = getParam(name);
    if (p->getType() != type)
        throw Exception::TypeRequest("parameter " + name + " is a " + mapParamTypeEnumToString(p->getType()) +
                                     ", not a " + mapParamTypeEnumToString(type));
    // The static_cast is sound only because makeParam creates the subclass matching each type
    // checked here.
    return static_cast<T*>(p);
}

StringParam* ImageEffect::fetchStringParam(const std::string& name) {
    return fetchParam<StringParam>(name, eStringParam);
}
IntParam* ImageEffect::fetchIntParam(const std::string& name) { return fetchParam<IntParam>(name, eIntParam); }
Int2DParam* ImageEffect::fetchInt2DParam(const std::string& name) { return fetchParam<Int2DParam>(name, eInt2DParam); }
DoubleParam* ImageEffect::fetchDoubleParam(const std::string& name) {
    return fetchParam<DoubleParam>(name, eDoubleParam);
}
Double2DParam* ImageEffect::fetchDouble2DParam(const std::string& name) {
    return fetchParam<Double2DParam>(name, eDouble2DParam);
}
Double3DParam* ImageEffect::fetchDouble3DParam(const std::string& name) {
    return fetchParam<Double3DParam>(name, eDouble3DParam);
}
RGBParam* ImageEffect::fetchRGBParam(const std::string& name) { return fetchParam<RGBParam>(name, eRGBParam); }
RGBAParam* ImageEffect::fetchRGBAParam(const std::string& name) { return fetchParam<RGBAParam>(name, eRGBAParam); }
BooleanParam* ImageEffect::fetchBooleanParam(const std::string& name) {
    return fetchParam<BooleanParam>(name, eBooleanParam);
}
ChoiceParam* ImageEffect::fetchChoiceParam(const std::string& name) {
    return fetchParam<ChoiceParam>(name, eChoiceParam);
}
PushButtonParam* ImageEffect::fetchPushButtonParam(const std::string& name) {
    return fetchParam<PushButtonParam>(name, ePushButtonParam);
}
GroupParam* ImageEffect::fetchGroupParam(const std::string& name) { return fetchParam<GroupParam>(name, eGroupParam); }
PageParam* ImageEffect::fetchPageParam(const std::string& name) { return fetchParam<PageParam>(name, ePageParam); }
ParametricParam* ImageEffect::fetchParametricParam(const std::string& name) {
    return fetchParam<ParametricParam>(name, eParametricParam);
}

// Must be paired with endEditBlock. The pair brackets several parameter changes as one edit for
// the host, and a host failure in either call throws.
void ImageEffect::beginEditBlock(const std::string& name) {
    check(paramSuite().paramEditBegin(paramSet_, name.c_str()), "paramEditBegin failed");
}
void ImageEffect::endEditBlock() { check(paramSuite().paramEditEnd(paramSet_), "paramEditEnd failed"); }

// False when the suite or its abort function is missing, so plug-ins without host support never
// abort.
bool ImageEffect::abort() const {
    const OfxImageEffectSuiteV1* s = suites().imageEffect;
    return s && s->abort && s->abort(handle_) != 0;
}
// Project and effect properties fall back to defaults when absent: 24 fps, aspect 1, and zero
// size, offset, extent and duration.
double ImageEffect::getFrameRate() const { return props_.getDoubleOr(kOfxImageEffectPropFrameRate, 24.0); }
double ImageEffect::getProjectPixelAspectRatio() const {
    return props_.getDoubleOr(kOfxImageEffectPropProjectPixelAspectRatio, 1.0);
}
double ImageEffect::getEffectDuration() const {
    return props_.getDoubleOr(kOfxImageEffectInstancePropEffectDuration, 0.0);
}
OfxPointD ImageEffect::getProjectSize() const {
    return {props_.getDoubleOr(kOfxImageEffectPropProjectSize, 0.0, 0),
            props_.getDoubleOr(kOfxImageEffectPropProjectSize, 0.0, 1)};
}
OfxPointD ImageEffect::getProjectOffset() const {
    return {props_.getDoubleOr(kOfxImageEffectPropProjectOffset, 0.0, 0),
            props_.getDoubleOr(kOfxImageEffectPropProjectOffset, 0.0, 1)};
}
OfxPointD ImageEffect::getProjectExtent() const {
    return {props_.getDoubleOr(kOfxImageEffectPropProjectExtent, 0.0, 0),
            props_.getDoubleOr(kOfxImageEffectPropProjectExtent, 0.0, 1)};
}
bool ImageEffect::isInteractive() const { return props_.getIntOr(kOfxPropIsInteractive, 0) != 0; }

// Messages go through "%s" so that text from users or files is never read as a format.
MessageReplyEnum ImageEffect::sendMessage(MessageTypeEnum type, const std::string& id, const std::string& message) {
    const HostSuites& s = suites();
    // Prefers the version 2 message suite and falls back to version 1. With neither, the reply is
    // eMessageReplyFailed and nothing is shown.
    if (s.messageV2 && s.messageV2->message)
        return messageReply(s.messageV2->message(handle_, messageTypeString(type), id.c_str(), "%s", message.c_str()));
    if (s.message && s.message->message)
        return messageReply(s.message->message(handle_, messageTypeString(type), id.c_str(), "%s", message.c_str()));
    return eMessageReplyFailed;
}
// Persistent messages exist only in version 2 of the suite, so without it this returns
// eMessageReplyFailed.
MessageReplyEnum ImageEffect::setPersistentMessage(MessageTypeEnum type, const std::string& id,
                                                   const std::string& message) {
    const OfxMessageSuiteV2* s = suites().messageV2;
    if (!s || !s->setPersistentMessage) return eMessageReplyFailed;
    return messageReply(s->setPersistentMessage(handle_, messageTypeString(type), id.c_str(), "%s", message.c_str()));
}
void ImageEffect::clearPersistentMessage() {
    const OfxMessageSuiteV2* s = suites().messageV2;
    if (s && s->clearPersistentMessage) s->clearPersistentMessage(handle_);
}

// Records whether the host really started a progress bar. Update and end only call the host when
// it did.
void ImageEffect::progressStart(const std::string& message) {
    const OfxProgressSuiteV1* s = suites().progress;
    progressRunning_ = s && s->progressStart && s->progressStart(handle_, message.c_str()) == kOfxStatOK;
}
// Returns true, meaning carry on, whenever no progress is running or the host lacks the function.
// Only a kOfxStatReplyNo reply from the host returns false.
bool ImageEffect::progressUpdate(double fraction) {
    const OfxProgressSuiteV1* s = suites().progress;
    if (!progressRunning_ || !s || !s->progressUpdate) return true;
    return s->progressUpdate(handle_, fraction) != kOfxStatReplyNo;
}
// The flag is cleared even without a suite, so a following progressStart starts from a clean
// state.
void ImageEffect::progressEnd() {
    const OfxProgressSuiteV1* s = suites().progress;
    if (progressRunning_ && s && s->progressEnd) s->progressEnd(handle_);
    progressRunning_ = false;
}

// Returns 0 when the suite or function is missing or the host call fails.
double ImageEffect::timeLineGetTime() const {
    const OfxTimeLineSuiteV1* s = suites().timeLine;
    double t = 0.0;
    if (s && s->getTime && s->getTime(handle_, &t) == kOfxStatOK) return t;
    return 0.0;
}
void ImageEffect::timeLineGotoTime(double time) {
    const OfxTimeLineSuiteV1* s = suites().timeLine;
    if (s && s->gotoTime) s->gotoTime(handle_, time);
}
// Both bounds are zeroed first and reset to zero on failure. Callers therefore never see partial
// values.
void ImageEffect::timeLineGetBounds(double& t1, double& t2) const {
    const OfxTimeLineSuiteV1* s = suites().timeLine;
    t1 = t2 = 0.0;
    if (s && s->getTimeBounds && s->getTimeBounds(handle_, &t1, &t2) != kOfxStatOK) t1 = t2 = 0.0;
}

namespace Private {

// Returns null when the handle is null, the suites are missing, or no instance data is stored. The
// last case includes an effect whose destructor has already cleared the pointer.
ImageEffect* retrieveImageEffect(OfxImageEffectHandle handle) {
    if (!handle || !suites().imageEffect || !suites().property) return nullptr;
    OfxPropertySetHandle props = nullptr;
    if (suites().imageEffect->getPropertySet(handle, &props) != kOfxStatOK || !props) return nullptr;
    return static_cast<ImageEffect*>(PropertySet(props).getPointerOr(kOfxPropInstanceData, nullptr));
}

}  // namespace Private

}  // namespace OFX
