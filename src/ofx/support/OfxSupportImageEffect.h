// Image effect side of the C++ OFX layer: clips, images, effect descriptors and instances, action arguments, factories.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofx/support/OfxSupportCore.h"
#include "ofx/support/OfxSupportParams.h"

// Not an OFX action: command-line hosts of ours send it to wait for an instance's background jobs.
#define kTovxActionWaitForBackgroundWork "com.vantrelvfx.ActionWaitForBackgroundWork"

namespace OFX {

class ImageEffect;
class EffectOverlayDescriptor;

// ---------------------------------------------------------------- clips and images

class ClipDescriptor {
public:
    ClipDescriptor(const std::string& name, OfxPropertySetHandle props) : name_(name), props_(props) {}
    const std::string& getName() const { return name_; }
    PropertySet& getPropertySet() { return props_; }

    void setLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void addSupportedComponent(PixelComponentEnum component);
    void setTemporalClipAccess(bool enabled);
    void setSupportsTiles(bool enabled);
    void setOptional(bool optional);
    void setIsMask(bool isMask);
    void setFieldExtraction(const std::string& mode);

private:
    std::string name_;
    PropertySet props_;
};

// An image the host handed over. Pixel rows start at getPixelData() (bottom row, x1) and are getRowBytes()
// apart; row bytes may exceed width x bytes per pixel and may be negative.
class Image {
public:
    // Takes over the host image handle; the destructor releases it.
    explicit Image(OfxPropertySetHandle imageHandle);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    PropertySet& getPropertySet() { return props_; }
    void* getPixelData() const { return data_; }
    OfxRectI getBounds() const { return bounds_; }
    OfxRectI getRegionOfDefinition() const { return rod_; }
    int getRowBytes() const { return rowBytes_; }
    PixelComponentEnum getPixelComponents() const { return components_; }
    int getPixelComponentCount() const;
    BitDepthEnum getPixelDepth() const { return depth_; }
    int getPixelBytes() const;
    PreMultiplicationEnum getPreMultiplication() const { return premult_; }
    OfxPointD getRenderScale() const { return renderScale_; }
    double getPixelAspectRatio() const { return pixelAspectRatio_; }
    FieldEnum getField() const { return field_; }
    std::string getUniqueIdentifier() const;

    // Address of pixel (x, y), or null outside the bounds.
    void* getPixelAddress(int x, int y) const;

    // Set when the image was fetched inside a render whose host enabled that GPU API: the data is device memory.
    bool isCudaMemory() const { return cuda_; }
    bool isOpenCLMemory() const { return openCL_; }
    bool isMetalMemory() const { return metal_; }

private:
    PropertySet props_;
    void* data_ = nullptr;
    OfxRectI bounds_{0, 0, 0, 0};
    OfxRectI rod_{0, 0, 0, 0};
    int rowBytes_ = 0;
    PixelComponentEnum components_ = ePixelComponentNone;
    BitDepthEnum depth_ = eBitDepthNone;
    PreMultiplicationEnum premult_ = eImageOpaque;
    OfxPointD renderScale_{1.0, 1.0};
    double pixelAspectRatio_ = 1.0;
    FieldEnum field_ = eFieldNone;
    bool cuda_ = false, openCL_ = false, metal_ = false;
};

class Clip {
public:
    Clip(ImageEffect* effect, const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props);
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;

    const std::string& name() const { return name_; }
    const std::string& getName() const { return name_; }
    OfxImageClipHandle getHandle() const { return handle_; }
    PropertySet& getPropertySet() { return props_; }

    bool isConnected() const;
    bool isOptional() const;
    bool isMask() const;
    PixelComponentEnum getPixelComponents() const;
    PixelComponentEnum getUnmappedPixelComponents() const;
    BitDepthEnum getPixelDepth() const;
    BitDepthEnum getUnmappedPixelDepth() const;
    PreMultiplicationEnum getPreMultiplication() const;
    double getPixelAspectRatio() const;
    double getFrameRate() const;
    OfxRangeD getFrameRange() const;
    bool hasContinuousSamples() const;
    OfxRectD getRegionOfDefinition(double time) const;

    // The image at a time, owned by the caller; null when the host has none (for example a disconnected clip).
    Image* fetchImage(double time) const;
    Image* fetchImage(double time, const OfxRectD& region) const;

private:
    ImageEffect* effect_;
    std::string name_;
    OfxImageClipHandle handle_;
    PropertySet props_;
};

// ---------------------------------------------------------------- action arguments

struct RenderArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectI renderWindow{0, 0, 0, 0};
    FieldEnum fieldToRender = eFieldNone;
    bool sequentialRenderStatus = false;
    bool interactiveRenderStatus = false;
    bool renderQualityDraft = false;
    bool isEnabledOpenGLRender = false;
    bool isEnabledCudaRender = false;
    bool isEnabledOpenCLRender = false;
    bool isEnabledMetalRender = false;
    void* pCudaStream = nullptr;
    void* pOpenCLCmdQ = nullptr;
    void* pMetalCmdQ = nullptr;
};

struct IsIdentityArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectI renderWindow{0, 0, 0, 0};
    FieldEnum fieldToRender = eFieldNone;
};

struct InstanceChangedArgs {
    InstanceChangeReason reason = eChangeUserEdit;
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
};

struct BeginSequenceRenderArguments {
    OfxRangeD frameRange{0.0, 0.0};
    double frameStep = 1.0;
    bool isInteractive = false;
    OfxPointD renderScale{1.0, 1.0};
    bool sequentialRenderStatus = false;
    bool interactiveRenderStatus = false;
    bool isEnabledCudaRender = false;
    bool isEnabledOpenCLRender = false;
    bool isEnabledMetalRender = false;
    void* pCudaStream = nullptr;
    void* pOpenCLCmdQ = nullptr;
    void* pMetalCmdQ = nullptr;
};
using EndSequenceRenderArguments = BeginSequenceRenderArguments;

struct RegionOfDefinitionArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
};

struct RegionsOfInterestArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectD regionOfInterest{0.0, 0.0, 0.0, 0.0};
};

class RegionOfInterestSetter {
public:
    virtual ~RegionOfInterestSetter() = default;
    virtual void setRegionOfInterest(const Clip& clip, const OfxRectD& roi) = 0;
};

// Writes the clip preferences the effect asks for into the action's out arguments.
class ClipPreferencesSetter {
public:
    explicit ClipPreferencesSetter(OfxPropertySetHandle outArgs) : outArgs_(outArgs) {}
    void setClipComponents(const Clip& clip, PixelComponentEnum components);
    void setClipBitDepth(const Clip& clip, BitDepthEnum depth);
    void setPixelAspectRatio(const Clip& clip, double par);
    void setOutputFrameVarying(bool varying);
    void setOutputHasContinuousSamples(bool continuous);
    void setOutputPremultiplication(PreMultiplicationEnum premult);
    void setOutputFielding(FieldEnum fielding);
    bool didSetSomething() const { return changed_; }

private:
    PropertySet outArgs_;
    bool changed_ = false;
};

// ---------------------------------------------------------------- effect descriptor

class ImageEffectDescriptor {
public:
    explicit ImageEffectDescriptor(OfxImageEffectHandle handle);
    ~ImageEffectDescriptor();
    ImageEffectDescriptor(const ImageEffectDescriptor&) = delete;
    ImageEffectDescriptor& operator=(const ImageEffectDescriptor&) = delete;

    OfxImageEffectHandle getHandle() const { return handle_; }
    PropertySet& getPropertySet() { return props_; }
    OfxParamSetHandle getParamSetHandle() const { return paramSet_; }

    void setLabel(const std::string& label);
    void setShortLabel(const std::string& label);
    void setLongLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setPluginGrouping(const std::string& grouping);
    void setPluginDescription(const std::string& description);
    void setVersionLabel(const std::string& label);
    void addSupportedContext(ContextEnum context);
    void addSupportedBitDepth(BitDepthEnum depth);
    void setSingleInstance(bool v);
    void setHostFrameThreading(bool v);
    void setSupportsMultiResolution(bool v);
    void setSupportsTiles(bool v);
    void setTemporalClipAccess(bool v);
    void setRenderTwiceAlways(bool v);
    void setSupportsMultipleClipPARs(bool v);
    void setSupportsMultipleClipDepths(bool v);
    void setRenderThreadSafety(RenderSafetyEnum safety);
    // Throws when the host refuses the property, so callers can skip it.
    void setNoSpatialAwareness(bool v);
    // GPU render support is optional for hosts: a host that does not know the property is not an error.
    void setSupportsOpenCLRender(bool v);
    void setSupportsCudaRender(bool v);
    void setSupportsCudaStream(bool v);
    void setSupportsMetalRender(bool v);
    // Takes ownership; the host calls the descriptor's own main entry.
    void setOverlayInteractDescriptor(EffectOverlayDescriptor* desc);

    ClipDescriptor* defineClip(const std::string& name);

    StringParamDescriptor* defineStringParam(const std::string& name);
    IntParamDescriptor* defineIntParam(const std::string& name);
    Int2DParamDescriptor* defineInt2DParam(const std::string& name);
    DoubleParamDescriptor* defineDoubleParam(const std::string& name);
    Double2DParamDescriptor* defineDouble2DParam(const std::string& name);
    Double3DParamDescriptor* defineDouble3DParam(const std::string& name);
    RGBParamDescriptor* defineRGBParam(const std::string& name);
    RGBAParamDescriptor* defineRGBAParam(const std::string& name);
    BooleanParamDescriptor* defineBooleanParam(const std::string& name);
    ChoiceParamDescriptor* defineChoiceParam(const std::string& name);
    PushButtonParamDescriptor* definePushButtonParam(const std::string& name);
    GroupParamDescriptor* defineGroupParam(const std::string& name);
    PageParamDescriptor* definePageParam(const std::string& name);
    ParametricParamDescriptor* defineParametricParam(const std::string& name);

    // A descriptor defined earlier through this object, or null.
    ParamDescriptor* getParamDescriptor(const std::string& name) const;
    ClipDescriptor* getClipDescriptor(const std::string& name) const;
    // Names of the parameters defined through this object, in definition order.
    const std::vector<std::string>& getDefinedParamNames() const { return paramOrder_; }

private:
    template <class T>
    T* defineParam(const std::string& name, ParamTypeEnum type);

    OfxImageEffectHandle handle_;
    PropertySet props_;
    OfxParamSetHandle paramSet_ = nullptr;
    std::map<std::string, std::unique_ptr<ParamDescriptor>> params_;
    std::vector<std::string> paramOrder_;
    std::map<std::string, std::unique_ptr<ClipDescriptor>> clips_;
    std::unique_ptr<EffectOverlayDescriptor> overlay_;
};

// ---------------------------------------------------------------- effect instance

class ImageEffect {
public:
    explicit ImageEffect(OfxImageEffectHandle handle);
    virtual ~ImageEffect();
    ImageEffect(const ImageEffect&) = delete;
    ImageEffect& operator=(const ImageEffect&) = delete;

    // Actions. The defaults reply "default" to the host.
    virtual void render(const RenderArguments& args) = 0;
    virtual bool isIdentity(const IsIdentityArguments& args, Clip*& identityClip, double& identityTime);
    virtual void getClipPreferences(ClipPreferencesSetter& setter);
    virtual void changedParam(const InstanceChangedArgs& args, const std::string& paramName);
    virtual void changedClip(const InstanceChangedArgs& args, const std::string& clipName);
    virtual void beginChanged(InstanceChangeReason reason);
    virtual void endChanged(InstanceChangeReason reason);
    virtual void beginSequenceRender(const BeginSequenceRenderArguments& args);
    virtual void endSequenceRender(const EndSequenceRenderArguments& args);
    virtual bool getRegionOfDefinition(const RegionOfDefinitionArguments& args, OfxRectD& rod);
    virtual void getRegionsOfInterest(const RegionsOfInterestArguments& args, RegionOfInterestSetter& rois);
    virtual bool getTimeDomain(OfxRangeD& range);
    virtual void purgeCaches();
    virtual void syncPrivateData();
    // Our own hosts' action kTovxActionWaitForBackgroundWork: waits for work the instance started on its own
    // threads (an external tool's job) to end. False when it has none to wait for or the wait timed out.
    virtual bool waitForBackgroundWork(double seconds);

    OfxImageEffectHandle getHandle() const { return handle_; }
    PropertySet& getPropertySet() { return props_; }
    OfxParamSetHandle getParamSetHandle() const { return paramSet_; }
    ContextEnum getContext() const { return context_; }

    // Owned by the effect and cached by name; throws when the host has no such clip.
    Clip* fetchClip(const std::string& name);
    bool clipExists(const std::string& name);

    bool paramExists(const std::string& name) const;
    // Any kind of parameter, owned by the effect and cached; throws when absent.
    Param* getParam(const std::string& name);
    StringParam* fetchStringParam(const std::string& name);
    IntParam* fetchIntParam(const std::string& name);
    Int2DParam* fetchInt2DParam(const std::string& name);
    DoubleParam* fetchDoubleParam(const std::string& name);
    Double2DParam* fetchDouble2DParam(const std::string& name);
    Double3DParam* fetchDouble3DParam(const std::string& name);
    RGBParam* fetchRGBParam(const std::string& name);
    RGBAParam* fetchRGBAParam(const std::string& name);
    BooleanParam* fetchBooleanParam(const std::string& name);
    ChoiceParam* fetchChoiceParam(const std::string& name);
    PushButtonParam* fetchPushButtonParam(const std::string& name);
    GroupParam* fetchGroupParam(const std::string& name);
    PageParam* fetchPageParam(const std::string& name);
    ParametricParam* fetchParametricParam(const std::string& name);

    // Groups parameter changes into one undo step.
    void beginEditBlock(const std::string& name);
    void endEditBlock();

    bool abort() const;
    double getFrameRate() const;
    double getProjectPixelAspectRatio() const;
    double getEffectDuration() const;
    OfxPointD getProjectSize() const;
    OfxPointD getProjectOffset() const;
    OfxPointD getProjectExtent() const;
    bool isInteractive() const;

    // Message suite; without one the message is dropped and eMessageReplyFailed returned.
    MessageReplyEnum sendMessage(MessageTypeEnum type, const std::string& id, const std::string& message);
    MessageReplyEnum setPersistentMessage(MessageTypeEnum type, const std::string& id, const std::string& message);
    void clearPersistentMessage();

    // Progress suite; does nothing on hosts without one. progressUpdate returns false when the user cancelled.
    void progressStart(const std::string& message);
    bool progressUpdate(double fraction);
    void progressEnd();

    // Time line suite; falls back to the given defaults when absent.
    double timeLineGetTime() const;
    void timeLineGotoTime(double time);
    void timeLineGetBounds(double& t1, double& t2) const;

private:
    template <class T>
    T* fetchParam(const std::string& name, ParamTypeEnum type);

    OfxImageEffectHandle handle_;
    PropertySet props_;
    OfxParamSetHandle paramSet_ = nullptr;
    ContextEnum context_ = eContextNone;
    std::mutex mapMutex_;
    std::map<std::string, std::unique_ptr<Clip>> clips_;
    std::map<std::string, std::unique_ptr<Param>> params_;
    bool progressRunning_ = false;
};

// ---------------------------------------------------------------- factories

class PluginFactory {
public:
    virtual ~PluginFactory() = default;
    virtual void load() {}
    virtual void unload() {}
    virtual void describe(ImageEffectDescriptor& desc) = 0;
    virtual void describeInContext(ImageEffectDescriptor& desc, ContextEnum context) = 0;
    virtual ImageEffect* createInstance(OfxImageEffectHandle handle, ContextEnum context) = 0;
    virtual const std::string& getID() const = 0;
    virtual unsigned int getMajorVersion() const = 0;
    virtual unsigned int getMinorVersion() const = 0;
    virtual OfxPluginEntryPoint* getMainEntry() const = 0;
};

using PluginFactoryArray = std::vector<PluginFactory*>;

namespace Private {
// The action dispatch shared by every plug-in of the binary.
OfxStatus mainEntry(PluginFactory& factory, const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) noexcept;
}  // namespace Private

// Gives a factory its identity and its own C main entry. FACTORY is the derived class itself.
template <class FACTORY>
class PluginFactoryHelper : public PluginFactory {
public:
    PluginFactoryHelper(const std::string& id, unsigned int versionMajor, unsigned int versionMinor)
        : id_(id), versionMajor_(versionMajor), versionMinor_(versionMinor) {
        instance_ = this;
    }
    ~PluginFactoryHelper() override {
        if (instance_ == this) instance_ = nullptr;
    }

    const std::string& getID() const override { return id_; }
    unsigned int getMajorVersion() const override { return versionMajor_; }
    unsigned int getMinorVersion() const override { return versionMinor_; }
    OfxPluginEntryPoint* getMainEntry() const override { return &mainEntry; }

    static OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                               OfxPropertySetHandle outArgs) {
        if (!instance_) return kOfxStatErrFatal;
        return Private::mainEntry(*instance_, action, handle, inArgs, outArgs);
    }

private:
    std::string id_;
    unsigned int versionMajor_, versionMinor_;
    static inline PluginFactory* instance_ = nullptr;
};

namespace Plugin {
// Defined by the plug-in: appends its factories. Called once, on the host's first entry-point call.
void getPluginIDs(PluginFactoryArray& ids);
}  // namespace Plugin

namespace Private {
// The instance behind a host effect handle, or null.
ImageEffect* retrieveImageEffect(OfxImageEffectHandle handle);
// Exposed for tests: forget the plug-in records so the next entry-point call rebuilds them.
void resetPluginRecordsForTesting();
}  // namespace Private

}  // namespace OFX
