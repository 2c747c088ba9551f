// Runs one process of the effect's pipeline once: fills the kernel argument blocks and launches every pass.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "definition/XMLEffectDefinition.h"
#include "kernels/kernel_args.h"
#include "ofx/support/OfxSupport.h"
#include "ofx/support/OfxSupportProcessing.h"
#include "render/ParameterValue.h"

class RenderBufferManager;
namespace tovx {
class TextureStore;
}

// One render's matte injection: it runs at most once, in the first pass, and every pass uses its result.
struct MatteInjection {
    bool attempted = false;
    TovxTexture texture = 0;  // 0 after a failure
};

class GenericProcessor : public OFX::ImageProcessor {
public:
    GenericProcessor(OFX::ImageEffect& effect, const XMLEffectDefinition& definition);
    ~GenericProcessor() override;

    // Each throws std::runtime_error when the frame cannot be rendered: the host must not take the output.
    void processImagesOpenCL() override;
    void processImagesCUDA() override;
    void processImagesMetal() override;
    // Reached only when no device back end can run the kernels: fails the render.
    void multiThreadProcessImages(OfxRectI window) override;

    void setImages(const std::map<std::string, OFX::Image*>& images);
    void setParameters(const std::map<std::string, ParameterValue>& values);
    void setTextures(const std::map<std::string, TovxTexture>& textures);
    void setConnectionStatus(const std::map<std::string, bool>& connections);
    void setAuxInput2Feeds(int index);
    void setAuxRoutingActive(bool active) { auxRoutingActive_ = active; }
    void setMatteState(int alphaMode, bool matteConnected, TovxTexture matteTexture);
    void setGPURenderArgs(const OFX::RenderArguments& args);
    void forceCudaRender();
    void forceCudaRenderWithStream(void* stream);
    void setBufferManager(RenderBufferManager* manager) { bufferManager_ = manager; }
    void setPoolFlushCallback(std::function<void(RenderBufferManager*)> callback) { poolFlush_ = std::move(callback); }
    void setOutputBuffer(void* buffer, int rowBytes);
    void setKernels(const std::vector<KernelDef>& kernels) { kernels_ = kernels; }
    const std::vector<KernelDef>& kernels() const { return kernels_; }
    void setPipelineContext(int processIndex, int processCount);
    void setExecutionContext(int pipelineIteration, int pipelineIterations, int processIteration,
                             int processIterations);
    void setBundledResources(const BundledResources& block) { bundled_ = block; }
    void setDeviceBuffers(const DeviceBuffers& block) { deviceBuffers_ = block; }
    void setAccumulationState(bool valid, double lastTime);
    void setStrobeState(bool open) { strobeState_ = open; }
    // The no-input default textures, the frame's matte injection and, in the transition context, its progress.
    void setDefaultTextures(tovx::TextureStore* textures) { defaultTextures_ = textures; }
    void setMatteInjection(MatteInjection* injection) { matteInjection_ = injection; }
    void setTransitionProgress(double progress);

    SystemParameters createSystemParameters(int width, int height);
    PipelineParameters createPipelineParameters();
    SourceConnections createSourceConnections();
    AnimatedParameters createAnimatedParameters();

    // 0 no injection, 1 alpha from the matte's luminance, 2 alpha forced to 1.
    int resolveAlphaMode(bool matteAvailable) const;
    TovxTexture injectMatteTexture(SourceConnections& sources, TovxTexture matteTexture, int mode);
    static void replaceSourceTexture(SourceConnections& sources, int index, TovxTexture texture);

    bool cudaEnabled() const { return _isEnabledCudaRender; }

private:
    void* streamPointer() const { return _pCudaStream; }
    // Throws when a texture a kernel samples is missing: the launch would read a null handle.
    void requireTextures(const SourceConnections& sources, int pass, TovxTexture inputTexture) const;

    const XMLEffectDefinition& definition_;
    std::map<std::string, OFX::Image*> images_;
    std::map<std::string, ParameterValue> values_;
    std::map<std::string, TovxTexture> textures_;
    std::map<std::string, bool> connections_;
    int auxInput2Feeds_ = 0;
    bool auxRoutingActive_ = false;
    int alphaMode_ = 0;
    bool matteConnected_ = false;
    TovxTexture matteTexture_ = 0;
    std::string effectName_;
    OFX::RenderArguments renderArgs_;
    bool renderArgsKnown_ = false;
    RenderBufferManager* bufferManager_ = nullptr;
    std::function<void(RenderBufferManager*)> poolFlush_;
    void* outputBuffer_ = nullptr;
    int outputRowBytes_ = 0;
    std::vector<KernelDef> kernels_;
    int processIndex_ = 0;
    int processCount_ = 1;
    int pipelineIteration_ = 0;
    int pipelineIterations_ = 1;
    int processIteration_ = 0;
    int processIterations_ = 1;
    bool accumulationValid_ = false;
    double lastAccumulationTime_ = -1.0;
    bool strobeState_ = true;
    BundledResources bundled_{};
    DeviceBuffers deviceBuffers_{};
    tovx::TextureStore* defaultTextures_ = nullptr;
    MatteInjection ownMatteInjection_;
    MatteInjection* matteInjection_ = &ownMatteInjection_;
    bool transitionProgressKnown_ = false;
    double transitionProgress_ = 0.0;
    // Names handed to kernels as text pointers; they must outlive the pass.
    std::vector<std::string> sourceNames_;
};

// Multiplies resolution-scaled float and vec2 slots by the render scale; nothing at scale (1, 1).
void applyResolutionScaling(AnimatedParameters& animated, const XMLEffectDefinition& definition, double scaleX,
                            double scaleY);
