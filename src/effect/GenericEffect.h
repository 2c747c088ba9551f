// One effect node: its own definition, clip and parameter handles, identity and matte state, and every
// per-instance device resource of the render pipeline.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "render/BundledResources.h"
#include "ofx/support/HostCapabilities.h"
#include "ofx/support/OfxSupport.h"
#include "render/ParameterValue.h"
#include "definition/XMLEffectDefinition.h"
#include "gpu/gpu_runtime.h"
#include "kernels/kernel_args.h"

class RenderBufferManager;
class EffectPresetHandler;
struct FrameState;

class GenericEffect : public OFX::ImageEffect {
public:
    GenericEffect(OfxImageEffectHandle handle, const std::string& definitionPath);
    // The same with another definition text (tests).
    GenericEffect(OfxImageEffectHandle handle, const std::string& definitionPath, const char* definitionXML);
    ~GenericEffect() override;

    void render(const OFX::RenderArguments& args) override;
    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip, double& identityTime) override;
    void getClipPreferences(OFX::ClipPreferencesSetter& setter) override;
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) override;

    // ---- parameters ----
    void fetchParametersLazily();
    ParameterValue getParameterValue(const std::string& name, double time);
    // A count taken from a parameter: at least 1.
    int getIntParameter(const std::string& name, double time);
    bool isTransition() const;
    double getTransitionProgress(double time);
    tovx::gpu::StreamHandle selectCudaStream(tovx::gpu::StreamHandle stream) const;

    // ---- identity and matte ----
    struct AlphaMatteState {
        int alphaMode = 0;  // "_alpha_source": 0 Auto, 1 embedded, 2 matte luminance, 3 opaque
        bool matteConnected = false;
        bool premultiplyOutput = false;
    };
    bool evaluateIdentityCondition(const IdentityConditionDef& condition, double time);
    void fetchAlphaMatteState();
    const AlphaMatteState& alphaMatteState() const { return alphaMatte_; }
    bool matteInjectAttempted() const { return matteInjectAttempted_; }
    TovxTexture matteInjectedTex() const { return matteInjectedTexture_; }
    void setMatteInjectResult(TovxTexture texture);

    // ---- textures ----
    bool createTexture(const std::string& name, int width, int height, const void* pixels, int rowBytes);
    bool updateTextureData(const std::string& name, const void* pixels, int rowBytes);
    void cleanupTextures();
    bool createDefaultTextures(int width, int height);
    TovxTexture getDefaultTexture(int mode);
    bool loadBundledResources(tovx::gpu::StreamHandle stream);
    void freeBundledResources();
    void populateBundledResources(BundledResources& block) const;

    // ---- buffer pool ----
    RenderBufferManager* getOrCreateBufferMgr(const void* dstImageBuffer, int width, int height);
    std::size_t calculateMaxPoolSize(int width, int height);
    void flushBufferPoolExcept(RenderBufferManager* keep);

    const XMLEffectDefinition& getDefinition() const { return definition_; }
    const HostCapabilities& getHostCapabilities() const { return hostCaps_; }
    const std::string& getDefinitionPath() const { return definitionPath_; }
    const std::string& getBundleName() const { return bundleName_; }

    // The definition path's last component, without a trailing ".xml" when the name is at least 5 characters.
    static std::string deriveBundleName(const std::string& definitionPath);
    // True when the "_aux_input2_feeds" router is declared for this definition, host and context.
    static bool auxRouterExists(const XMLEffectDefinition& definition, const HostCapabilities& host,
                                OFX::ContextEnum context);

private:
    struct PoolEntry {
        std::unique_ptr<RenderBufferManager> manager;
        std::uint32_t lastUsed = 0;
    };

    void construct(const char* definitionXML);
    void setupAndProcess(const OFX::RenderArguments& args);
    void renderFrame(const OFX::RenderArguments& args, FrameState& frame);
    void fetchInputs(const OFX::RenderArguments& args, FrameState& frame);
    void fetchMatte(const OFX::RenderArguments& args, FrameState& frame);
    void readParameterValues(double time, FrameState& frame);
    void makeOrRefreshTexture(const std::string& name, OFX::Image& image, FrameState& frame);
    void runSinglePipeline(const std::vector<KernelDef>& kernels, FrameState& frame, void* output,
                           int outputRowBytes, const OFX::RenderArguments& args, int processIndex, int processCount,
                           int pipelineIteration, int pipelineIterations, int processIteration,
                           int processIterations);
    void ensurePipelineBuffers(int width, int height, int processCount);
    void releasePipelineBuffers();
    void ensureAccumulationBuffers(int width, int height);
    void releaseAccumulationBuffers();
    void ensureDeviceBuffers(int width, int height, double time);
    void releaseDeviceBuffers();
    void computeAccumulationState(double time, const OfxPointD& scale, bool& valid);
    void deferredAccumulationCopy(const std::string& processName, int processIndex, bool lastOutput,
                                  FrameState& frame, double time);
    void endOfFrameAccumulationCopy(FrameState& frame, const OFX::RenderArguments& args);
    void copyPipelineToEffectOutput(int processIndex, tovx::gpu::StreamHandle stream);
    int resolveExecutions(const std::string& text, double time, bool logDynamic);
    tovx::gpu::StreamHandle hostStream(const OFX::RenderArguments& args) const;

    // Preset and audio hooks: their handlers arrive with those features and do nothing until then.
    void ensureDynamicDropdownsPopulated();
    void handlePresetAction(const std::string& paramName, const OFX::InstanceChangedArgs& args);
    void handleAudioAction(const std::string& paramName);

    XMLEffectDefinition definition_;
    std::string definitionPath_;
    std::map<std::string, OFX::Clip*> clips_;
    std::map<std::string, OFX::Param*> params_;
    OFX::DoubleParam* transitionParam_ = nullptr;
    std::mutex paramMapMutex_;

    // texture cache and default textures
    std::map<std::string, TextureCache> textureCache_;
    TextureCache defaultTextures_[3];
    bool defaultTexturesCreated_ = false;
    std::mutex textureMutex_;

    std::vector<BundledResourceCache> bundledResources_;
    bool bundledResourcesLoaded_ = false;

    tovx::gpu::StreamHandle ownStream_ = 0;
    bool ownStreamCreated_ = false;

    std::map<const void*, PoolEntry> bufferPool_;
    std::mutex poolMutex_;
    std::uint32_t poolFrameCounter_ = 0;
    RenderBufferManager* activeManager_ = nullptr;

    // pipeline buffers
    int pipelineWidth_ = 0;
    int pipelineHeight_ = 0;
    int pipelineCount_ = 0;
    void* effectOutputBuffer_ = nullptr;
    TovxTexture effectOutputTexture_ = 0;
    std::vector<void*> pipelineOutputBuffers_;
    std::vector<TovxTexture> pipelineOutputTextures_;

    // accumulation buffers
    std::vector<void*> accumBuffers_;
    std::vector<TovxTexture> accumTextures_;
    std::vector<std::string> accumNames_;
    std::atomic<bool> accumValid_{false};
    int accumWidth_ = 0;
    int accumHeight_ = 0;
    std::atomic<double> lastAccumTime_{-1.0};
    std::vector<bool> strobeGates_;
    bool strobeState_ = true;

    // device buffers
    std::vector<void*> deviceBufferPointers_;
    std::vector<int> deviceBufferCounts_;
    std::vector<int> deviceBufferSizes_;
    std::vector<std::string> deviceBufferNames_;
    int deviceBufferWidth_ = 0;
    int deviceBufferHeight_ = 0;
    DeviceBuffers deviceBuffersBlock_{};

    AudioVisualizerData visualizer_{};

    std::mutex renderMutex_;
    std::atomic<int> rendersInProgress_{0};

    std::string bundleName_;
    HostCapabilities hostCaps_;

    int auxInput2SourceIndex_ = 0;
    bool auxRouterActive_ = false;
    AlphaMatteState alphaMatte_;
    bool matteInjectAttempted_ = false;
    TovxTexture matteInjectedTexture_ = 0;

    bool presetNamesRead_ = false;
    bool factoryDropdownHidden_ = false;
    bool dropdownRebuildInProgress_ = false;
    bool firstRenderDumpWritten_ = false;

    // Preset flows reach the parameter map, its lock and the preset flags directly.
    friend class EffectPresetHandler;
    std::unique_ptr<EffectPresetHandler> presetHandler_;
    std::once_flag presetHandlerOnce_;  // first use may come from a render and a change at once
    EffectPresetHandler& presetHandler();
};
