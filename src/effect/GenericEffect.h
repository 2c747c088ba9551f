// One effect node: its own definition, clip and parameter handles, the OFX actions, identity and matte state; the
// render-time state it keeps between frames lives in the render layer's classes it owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioReactiveState.h"
#include "audio/AudioTarget.h"
#include "definition/XMLEffectDefinition.h"
#include "gpu/gpu_runtime.h"
#include "kernels/kernel_args.h"
#include "ofx/support/HostCapabilities.h"
#include "ofx/support/OfxSupport.h"
#include "presets/PresetTarget.h"
#include "render/AccumulationBuffers.h"
#include "render/BufferPool.h"
#include "render/DeviceBufferStore.h"
#include "render/GenericProcessor.h"
#include "render/ParameterValue.h"
#include "render/PipelineBuffers.h"
#include "render/TextureStore.h"

class RenderBufferManager;
class EffectPresetHandler;
struct FrameState;

class GenericEffect : public OFX::ImageEffect, private tovx::PresetTarget, private tovx::AudioTarget {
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
    // Modulates one frame's values by the audio routes; host parameters keep their values.
    void applyAudioModulation(std::map<std::string, ParameterValue>& values, double time);
    // Starts the analysis tool on a sound file, with extra arguments ("" for a plain analysis).
    void launchVantrelAudio(const std::string& soundPath, const std::string& extraArguments);
    // ---- the audio monitor, for clicks and tap keys ----
    bool hasAudioReactive() const;
    // What the last render showed; read on the interface thread while a render may write it.
    AudioVisualizerData getVisualizerData() const { return visualizer_; }
    int getVizSelectedRoute() const { return audio_.selectedRoute(); }
    void setVizSelectedRoute(int route) { audio_.setSelectedRoute(route); }
    void recordTapLivePress(int tapIndex, double timeFrames) { audio_.recordTapLivePress(tapIndex, timeFrames); }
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
    void construct(const char* definitionXML);

    // One render, step by step (GenericEffect_Render.cpp).
    void setupAndProcess(const OFX::RenderArguments& args);
    void renderFrame(const OFX::RenderArguments& args, FrameState& frame);
    void fetchDestination(const OFX::RenderArguments& args, FrameState& frame);
    void selectDevice(const OFX::RenderArguments& args, FrameState& frame);
    void prepareStream(const OFX::RenderArguments& args, FrameState& frame);
    bool pipelineWritesBuffers(double time);
    void releaseDeviceResources();
    void prepareStaticTextures(const FrameState& frame);
    std::string choosePlatform(const OFX::RenderArguments& args) const;
    void prepareBuffers(const OFX::RenderArguments& args, const FrameState& frame);
    void fetchInputs(const OFX::RenderArguments& args, FrameState& frame);
    void readAuxRouting(double time);
    void fetchMatte(const OFX::RenderArguments& args, FrameState& frame);
    void collectFrameTextures(FrameState& frame) const;
    void readParameterValues(double time, FrameState& frame);
    void applyAudio(double time, std::map<std::string, ParameterValue>& values);
    void runPipelines(const OFX::RenderArguments& args, FrameState& frame);
    void applyFinalProcessing(const OFX::RenderArguments& args, FrameState& frame);
    void makeOrRefreshTexture(const std::string& name, OFX::Image& image, FrameState& frame);
    void runSinglePipeline(const std::vector<KernelDef>& kernels, FrameState& frame, void* output, int outputRowBytes,
                           const OFX::RenderArguments& args, int processIndex, int processCount, int pipelineIteration,
                           int pipelineIterations, int processIteration, int processIterations);
    int resolveExecutions(const std::string& text, double time, bool logDynamic);
    int framePassCount(double time, const std::string& platform);
    tovx::gpu::StreamHandle hostStream(const OFX::RenderArguments& args) const;

    // The preset flows' view of the instance (GenericEffect_Presets.cpp).
    const XMLEffectDefinition& presetDefinition() const override;
    const HostCapabilities& presetHostCapabilities() const override;
    const std::string& presetBundleName() const override;
    tovx::PresetFlags& presetFlags() override;
    void ensureParametersFetched() override;
    std::mutex& parameterMapMutex() override;
    std::vector<std::string> fetchedParameterNames() override;
    bool readPresetValue(const std::string& name, ParameterValue& value) override;
    bool writePresetValue(const std::string& name, const ParameterValue& value) override;
    bool readText(const std::string& name, std::string& text) override;
    bool hasChoice(const std::string& name) override;
    int choiceValue(const std::string& name) override;
    int choiceOptionCount(const std::string& name) override;
    void setChoiceValue(const std::string& name, int index) override;
    void setChoiceOptions(const std::string& name, const std::vector<std::string>& options) override;
    void setChoiceSecret(const std::string& name, bool secret) override;
    void beginPresetEdit(const std::string& label) override;
    void endPresetEdit() override;
    bool showPresetFailure(const std::string& title, const std::string& text) override;
    OFX::ChoiceParam* fetchedChoice(const std::string& name);

    // The audio state's view of the instance (GenericEffect_Audio.cpp).
    bool readAudioNumber(const std::string& name, double& value) override;
    bool readAudioNumberAtTime(const std::string& name, double time, double& value) override;
    bool readAudioText(const std::string& name, std::string& text) override;
    bool writeAudioText(const std::string& name, const std::string& text) override;
    bool latestKeyTime(const std::string& name, double time, double& keyTime) override;
    int audioChoiceOptionCount(const std::string& name) override;
    int audioChoiceValue(const std::string& name) override;
    void setAudioChoiceValue(const std::string& name, int index) override;
    void setAudioChoiceOptions(const std::string& name, const std::vector<std::string>& options) override;
    double timelineStart() override;
    double effectFrameRate() override;
    void launchAnalysisTool(const std::string& soundPath, const std::string& extraArguments) override;
    bool analysisToolRunning() override;
    void pokeAudioSwitch(const std::string& name) override;
    // A fetched parameter, else the host's of that name; null when there is none.
    OFX::Param* audioParam(const std::string& name);

    void ensureDynamicDropdownsPopulated();
    void handlePresetAction(const std::string& paramName, const OFX::InstanceChangedArgs& args);
    void handleAudioAction(const std::string& paramName);
    void openAudioToolInstallPage();
    bool waitForBackgroundWork(double seconds) override;

    XMLEffectDefinition definition_;
    std::string definitionPath_;
    std::map<std::string, OFX::Clip*> clips_;
    std::map<std::string, OFX::Param*> params_;
    OFX::DoubleParam* transitionParam_ = nullptr;
    std::mutex paramMapMutex_;

    std::string bundleName_;
    HostCapabilities hostCaps_;

    // Render-time state kept between frames.
    tovx::TextureStore textures_;
    tovx::PipelineBuffers pipelineBuffers_;
    tovx::AccumulationBuffers accumulation_;
    tovx::DeviceBufferStore deviceBuffers_;
    tovx::BufferPool bufferPool_;
    RenderBufferManager* activeManager_ = nullptr;
    tovx::gpu::StreamHandle ownStream_ = 0;
    bool ownStreamCreated_ = false;
    // The render in progress was handed CUDA images (and maybe a stream) by the host.
    bool renderCudaEnabled_ = false;
    // The device the kept resources live on; -1 before the first render.
    int cacheDevice_ = -1;
    AudioVisualizerData visualizer_{};
    AudioReactiveState audio_;

    std::mutex renderMutex_;
    std::atomic<int> rendersInProgress_{0};

    int auxInput2SourceIndex_ = 0;
    bool auxRouterActive_ = false;
    AlphaMatteState alphaMatte_;
    MatteInjection matteInjection_;

    bool firstRenderDumpWritten_ = false;

    tovx::PresetFlags presetFlags_;
    std::unique_ptr<EffectPresetHandler> presetHandler_;
    std::once_flag presetHandlerOnce_;  // first use may come from a render and a change at once
    // Preset actions and the render thread's dropdown check take turns; recursive because a host may report the
    // preset controls' own changes while an action runs.
    std::recursive_mutex presetMutex_;
    EffectPresetHandler& presetHandler();
};
