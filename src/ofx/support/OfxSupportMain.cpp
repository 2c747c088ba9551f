// The binary's two exported entry points and the action dispatch: every C++ exception stops here as a status.
#include <mutex>
#include <vector>

#include "ofx/support/OfxSupportImageEffect.h"
#include "ofx/support/OfxSupportInteract.h"
#include "ofx/support/OfxSupportPrivate.h"

namespace OFX {

namespace {

// The binary's plug-in table, built at most once per build/reset cycle. plugins holds the
// OfxPlugin records that OfxGetPlugin hands out by pointer, so the vector is not resized once
// built. factories stays index-aligned with plugins. mutex guards both the build and the testing
// reset.
struct PluginRecords {
    std::mutex mutex;
    bool built = false;
    std::vector<PluginFactory*> factories;
    std::vector<OfxPlugin> plugins;
};

// A function-local static, constructed on first use; C++11 makes that construction thread-safe.
PluginRecords& records() {
    static PluginRecords r;
    return r;
}

// Every OfxPlugin record gets this same function, so a host set through any plug-in becomes the
// host for the whole binary.
void setHostEntry(OfxHost* host) { Private::setHost(host); }

// A factory constructor that throws leaves the binary with no plug-ins instead of crashing the host.
void buildRecords() {
    // built is set before the work starts, so a build that throws is not retried. Later calls see
    // built and return the empty lists left by the catch.
    PluginRecords& r = records();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.built) return;
    r.built = true;
    // Records are collected in locals and moved into r only after the whole loop succeeds.
    try {
        PluginFactoryArray ids;
        Plugin::getPluginIDs(ids);
        std::vector<OfxPlugin> plugins;
        std::vector<PluginFactory*> factories;
        for (PluginFactory* f : ids) {
            // Null factories are skipped in both vectors together, so plugins[i] always belongs to
            // factories[i]. Their indices can differ from those in ids.
            if (!f) continue;
            OfxPlugin p;
            p.pluginApi = kOfxImageEffectPluginApi;
            p.apiVersion = kOfxImageEffectPluginApiVersion;
            p.pluginIdentifier = f->getID().c_str();
            p.pluginVersionMajor = f->getMajorVersion();
            p.pluginVersionMinor = f->getMinorVersion();
            p.setHost = &setHostEntry;
            // The host calls this per-factory entry point for every action on this plug-in.
            p.mainEntry = f->getMainEntry();
            plugins.push_back(p);
            factories.push_back(f);
        }
        r.plugins = std::move(plugins);
        r.factories = std::move(factories);
    } catch (...) {
        r.plugins.clear();
        r.factories.clear();
    }
}

// Any reason other than plugin-edited or time, including an unknown or empty string, maps to
// eChangeUserEdit.
InstanceChangeReason changeReason(const std::string& s) {
    if (s == kOfxChangePluginEdited) return eChangePluginEdit;
    if (s == kOfxChangeTime) return eChangeTime;
    return eChangeUserEdit;
}

// Each component of the render scale falls back to 1.0 when absent.
OfxPointD renderScaleOf(const PropertySet& in) {
    return {in.getDoubleOr(kOfxImageEffectPropRenderScale, 1.0, 0),
            in.getDoubleOr(kOfxImageEffectPropRenderScale, 1.0, 1)};
}

// The four integers are read as x1, y1, x2, y2, each falling back to 0.
OfxRectI renderWindowOf(const PropertySet& in) {
    return {in.getIntOr(kOfxImageEffectPropRenderWindow, 0, 0), in.getIntOr(kOfxImageEffectPropRenderWindow, 0, 1),
            in.getIntOr(kOfxImageEffectPropRenderWindow, 0, 2), in.getIntOr(kOfxImageEffectPropRenderWindow, 0, 3)};
}

// Every integer flag counts as true when it is nonzero. The field falls back to kOfxImageFieldNone
// and the GPU queue pointers fall back to null.
RenderArguments renderArgsOf(const PropertySet& in) {
    RenderArguments a;
    a.time = in.getDoubleOr(kOfxPropTime, 0.0);
    a.renderScale = renderScaleOf(in);
    a.renderWindow = renderWindowOf(in);
    a.fieldToRender = mapFieldStringToEnum(in.getStringOr(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone));
    a.sequentialRenderStatus = in.getIntOr(kOfxImageEffectPropSequentialRenderStatus, 0) != 0;
    a.interactiveRenderStatus = in.getIntOr(kOfxImageEffectPropInteractiveRenderStatus, 0) != 0;
    a.renderQualityDraft = in.getIntOr(kOfxImageEffectPropRenderQualityDraft, 0) != 0;
    a.isEnabledOpenGLRender = in.getIntOr(kOfxImageEffectPropOpenGLEnabled, 0) != 0;
    a.isEnabledCudaRender = in.getIntOr(kOfxImageEffectPropCudaEnabled, 0) != 0;
    a.isEnabledOpenCLRender = in.getIntOr(kOfxImageEffectPropOpenCLEnabled, 0) != 0;
    a.isEnabledMetalRender = in.getIntOr(kOfxImageEffectPropMetalEnabled, 0) != 0;
    a.pCudaStream = in.getPointerOr(kOfxImageEffectPropCudaStream, nullptr);
    a.pOpenCLCmdQ = in.getPointerOr(kOfxImageEffectPropOpenCLCommandQueue, nullptr);
    a.pMetalCmdQ = in.getPointerOr(kOfxImageEffectPropMetalCommandQueue, nullptr);
    return a;
}

// The frame range falls back to (0,0) and the frame step to 1. For example, a host sending range
// {1,100} with step 2 gives frameRange {1,100} and frameStep 2.
BeginSequenceRenderArguments sequenceArgsOf(const PropertySet& in) {
    BeginSequenceRenderArguments a;
    a.frameRange = {in.getDoubleOr(kOfxImageEffectPropFrameRange, 0.0, 0),
                    in.getDoubleOr(kOfxImageEffectPropFrameRange, 0.0, 1)};
    a.frameStep = in.getDoubleOr(kOfxImageEffectPropFrameStep, 1.0);
    a.isInteractive = in.getIntOr(kOfxPropIsInteractive, 0) != 0;
    a.renderScale = renderScaleOf(in);
    a.sequentialRenderStatus = in.getIntOr(kOfxImageEffectPropSequentialRenderStatus, 0) != 0;
    a.interactiveRenderStatus = in.getIntOr(kOfxImageEffectPropInteractiveRenderStatus, 0) != 0;
    a.isEnabledCudaRender = in.getIntOr(kOfxImageEffectPropCudaEnabled, 0) != 0;
    a.isEnabledOpenCLRender = in.getIntOr(kOfxImageEffectPropOpenCLEnabled, 0) != 0;
    a.isEnabledMetalRender = in.getIntOr(kOfxImageEffectPropMetalEnabled, 0) != 0;
    a.pCudaStream = in.getPointerOr(kOfxImageEffectPropCudaStream, nullptr);
    a.pOpenCLCmdQ = in.getPointerOr(kOfxImageEffectPropOpenCLCommandQueue, nullptr);
    a.pMetalCmdQ = in.getPointerOr(kOfxImageEffectPropMetalCommandQueue, nullptr);
    return a;
}

// Collects the regions the effect asks for. Each RoI is written to the out arguments as four
// doubles under "OfxImageClipPropRoI_" followed by the clip name, so a clip named "Source" writes
// "OfxImageClipPropRoI_Source".
class OutArgsRoISetter : public RegionOfInterestSetter {
public:
    explicit OutArgsRoISetter(OfxPropertySetHandle out) : out_(out) {}
    void setRegionOfInterest(const Clip& clip, const OfxRectD& roi) override {
        const double v[4] = {roi.x1, roi.y1, roi.x2, roi.y2};
        out_.propSetDoubleN(("OfxImageClipPropRoI_" + clip.name()).c_str(), v, 4);
        // Records that at least one region was written; when none was, the action answers
        // kOfxStatReplyDefault.
        set_ = true;
    }
    bool set() const { return set_; }

private:
    PropertySet out_;
    bool set_ = false;
};

// Handles every action that needs a live effect instance. Each branch reads its arguments from in,
// calls the effect's handler and writes any result to outArgs. When the effect declines, the
// branch answers kOfxStatReplyDefault so the host uses its default behaviour.
OfxStatus instanceAction(ImageEffect& effect, const std::string& action, PropertySet in, OfxPropertySetHandle outArgs) {
    if (action == kOfxImageEffectActionRender) {
        const RenderArguments args = renderArgsOf(in);
        // The GPU state object lives across effect.render and is destroyed at scope end, even when
        // render throws.
        Private::ScopedRenderGpuState gpu(
            {args.isEnabledCudaRender, args.isEnabledOpenCLRender, args.isEnabledMetalRender});
        effect.render(args);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionIsIdentity) {
        IsIdentityArguments args;
        args.time = in.getDoubleOr(kOfxPropTime, 0.0);
        args.renderScale = renderScaleOf(in);
        args.renderWindow = renderWindowOf(in);
        args.fieldToRender = mapFieldStringToEnum(in.getStringOr(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone));
        Clip* clip = nullptr;
        // Starts at the requested time; the effect may change both the time and the clip. OK is
        // answered only when the effect returns true and also names a clip.
        double time = args.time;
        if (!effect.isIdentity(args, clip, time) || !clip) return kOfxStatReplyDefault;
        PropertySet out(outArgs);
        out.propSetString(kOfxPropName, clip->name());
        out.propSetDouble(kOfxPropTime, time);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionGetClipPreferences) {
        // The setter writes directly into outArgs, and didSetSomething decides between OK and
        // kOfxStatReplyDefault.
        ClipPreferencesSetter setter(outArgs);
        effect.getClipPreferences(setter);
        return setter.didSetSomething() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetRegionOfDefinition) {
        RegionOfDefinitionArguments args;
        args.time = in.getDoubleOr(kOfxPropTime, 0.0);
        args.renderScale = renderScaleOf(in);
        // Written to the out arguments only when the effect returns true, in x1, y1, x2, y2 order.
        OfxRectD rod{0.0, 0.0, 0.0, 0.0};
        if (!effect.getRegionOfDefinition(args, rod)) return kOfxStatReplyDefault;
        const double v[4] = {rod.x1, rod.y1, rod.x2, rod.y2};
        PropertySet(outArgs).propSetDoubleN(kOfxImageEffectPropRegionOfDefinition, v, 4);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionGetRegionsOfInterest) {
        RegionsOfInterestArguments args;
        args.time = in.getDoubleOr(kOfxPropTime, 0.0);
        args.renderScale = renderScaleOf(in);
        args.regionOfInterest = {in.getDoubleOr(kOfxImageEffectPropRegionOfInterest, 0.0, 0),
                                 in.getDoubleOr(kOfxImageEffectPropRegionOfInterest, 0.0, 1),
                                 in.getDoubleOr(kOfxImageEffectPropRegionOfInterest, 0.0, 2),
                                 in.getDoubleOr(kOfxImageEffectPropRegionOfInterest, 0.0, 3)};
        OutArgsRoISetter setter(outArgs);
        effect.getRegionsOfInterest(args, setter);
        return setter.set() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetTimeDomain) {
        // The range is written to kOfxImageEffectPropFrameRange as the two doubles min and max,
        // and only when the effect returns true.
        OfxRangeD range{0.0, 0.0};
        if (!effect.getTimeDomain(range)) return kOfxStatReplyDefault;
        const double v[2] = {range.min, range.max};
        PropertySet(outArgs).propSetDoubleN(kOfxImageEffectPropFrameRange, v, 2);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionBeginSequenceRender) {
        effect.beginSequenceRender(sequenceArgsOf(in));
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionEndSequenceRender) {
        effect.endSequenceRender(sequenceArgsOf(in));
        return kOfxStatOK;
    }
    // The change reason falls back to a user edit. kOfxPropType chooses between a parameter and a
    // clip handler; any other type answers kOfxStatReplyDefault.
    if (action == kOfxActionInstanceChanged) {
        InstanceChangedArgs args;
        args.reason = changeReason(in.getStringOr(kOfxPropChangeReason, kOfxChangeUserEdited));
        args.time = in.getDoubleOr(kOfxPropTime, 0.0);
        args.renderScale = renderScaleOf(in);
        const std::string type = in.getStringOr(kOfxPropType, "");
        const std::string name = in.getStringOr(kOfxPropName, "");
        if (type == kOfxTypeParameter) {
            effect.changedParam(args, name);
            return kOfxStatOK;
        }
        if (type == kOfxTypeClip) {
            effect.changedClip(args, name);
            return kOfxStatOK;
        }
        return kOfxStatReplyDefault;
    }
    // Begin and end both use the same reason mapping and fallback as the instance-changed action.
    if (action == kOfxActionBeginInstanceChanged) {
        effect.beginChanged(changeReason(in.getStringOr(kOfxPropChangeReason, kOfxChangeUserEdited)));
        return kOfxStatOK;
    }
    if (action == kOfxActionEndInstanceChanged) {
        effect.endChanged(changeReason(in.getStringOr(kOfxPropChangeReason, kOfxChangeUserEdited)));
        return kOfxStatOK;
    }
    if (action == kOfxActionPurgeCaches) {
        effect.purgeCaches();
        return kOfxStatOK;
    }
    if (action == kOfxActionSyncPrivateData) {
        effect.syncPrivateData();
        return kOfxStatOK;
    }
    // Answers OK only when waitForBackgroundWork returns true.
    if (action == kTovxActionWaitForBackgroundWork) {
        // Stem separation can take many minutes on a slow machine.
        return effect.waitForBackgroundWork(1800.0) ? kOfxStatOK : kOfxStatReplyDefault;
    }
    return kOfxStatReplyDefault;
}

}  // namespace

namespace Private {

// Clears the table under the lock so the next OfxGetNumberOfPlugins call builds it again. Any
// pointer returned earlier by OfxGetPlugin no longer points at a live record.
void resetPluginRecordsForTesting() {
    PluginRecords& r = records();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.built = false;
    r.plugins.clear();
    r.factories.clear();
}

// Per-factory action dispatch. Load and unload run before any suite check; every other action
// needs the property, image effect and parameter suites. Exceptions from any path become a status
// in the outer catch.
OfxStatus mainEntry(PluginFactory& factory, const char* actionName, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) noexcept {
    if (!actionName) return kOfxStatErrBadHandle;
    try {
        const std::string action(actionName);
        // loadAction runs first. If factory.load then throws, unloadAction undoes the load before
        // the exception is rethrown to the outer catch.
        if (action == kOfxActionLoad) {
            const OfxStatus s = loadAction();
            if (s != kOfxStatOK) return s;
            try {
                factory.load();
            } catch (...) {
                unloadAction();
                throw;
            }
            return kOfxStatOK;
        }
        if (action == kOfxActionUnload) {
            // The local object's destructor calls unloadAction on every exit from this block,
            // whether factory.unload returns or throws.
            struct ReleaseSuites {
                ~ReleaseSuites() { unloadAction(); }
            } release;  // even when the factory's unload throws
            factory.unload();
            return kOfxStatOK;
        }
        // Every remaining action reads properties, effect data or parameters, so all three suites
        // must be present.
        if (!suites().property || !suites().imageEffect || !suites().parameter) return kOfxStatErrMissingHostFeature;

        OfxImageEffectHandle effectHandle = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
        if (action == kOfxActionDescribe) {
            ImageEffectDescriptor desc(effectHandle);
            factory.describe(desc);
            return kOfxStatOK;
        }
        if (action == kOfxImageEffectActionDescribeInContext) {
            // A missing or unknown context string maps to eContextNone, which is answered with
            // kOfxStatErrValue before anything is described.
            const ContextEnum context =
                mapContextStringToEnum(PropertySet(inArgs).getStringOr(kOfxImageEffectPropContext, ""));
            if (context == eContextNone) return kOfxStatErrValue;
            ImageEffectDescriptor desc(effectHandle);
            factory.describeInContext(desc, context);
            return kOfxStatOK;
        }
        if (action == kOfxActionCreateInstance) {
            OfxPropertySetHandle props = nullptr;
            if (effectSuite().getPropertySet(effectHandle, &props) != kOfxStatOK) return kOfxStatErrBadHandle;
            // The context is read from the effect's own property set, not from inArgs; a null
            // result from the factory answers kOfxStatFailed.
            const ContextEnum context =
                mapContextStringToEnum(PropertySet(props).getStringOr(kOfxImageEffectPropContext, ""));
            ImageEffect* effect = factory.createInstance(effectHandle, context);
            return effect ? kOfxStatOK : kOfxStatFailed;
        }
        // Looked up before the destroy branch. Deleting a null pointer does nothing, so destroying
        // a handle with no instance still answers OK.
        ImageEffect* effect = retrieveImageEffect(effectHandle);
        if (action == kOfxActionDestroyInstance) {
            delete effect;
            return kOfxStatOK;
        }
        // Every action from here on needs a live instance.
        if (!effect) return kOfxStatErrBadHandle;
        return instanceAction(*effect, action, PropertySet(inArgs), outArgs);
    } catch (...) {
        return statusFromCurrentException();
    }
}

}  // namespace Private

}  // namespace OFX

extern "C" {

OfxExport int OfxGetNumberOfPlugins(void) {
    // The first call builds the table. The count leaves out null factories and is zero when the
    // build threw.
    OFX::buildRecords();
    return static_cast<int>(OFX::records().plugins.size());
}

OfxExport OfxPlugin* OfxGetPlugin(int nth) {
    OFX::buildRecords();
    auto& plugins = OFX::records().plugins;
    // An out-of-range index, negative or past the end, returns null. Otherwise the returned
    // pointer points into the records vector and stays valid until a testing reset clears it.
    if (nth < 0 || nth >= static_cast<int>(plugins.size())) return nullptr;
    return &plugins[static_cast<size_t>(nth)];
}

}  // extern "C"
