// Turns a frame's images, textures and values into kernel argument blocks and runs the passes of one process.
#include "render/GenericProcessor.h"

#include <chrono>
#include <stdexcept>

#include "log/Logger.h"
#include "render/RenderBufferManager.h"
#include "render/TextureStore.h"
#include "render/kernel_registry.h"

namespace gpu = tovx::gpu;

namespace {

Logger& logger() { return Logger::getInstance(); }

long long elapsedMicros(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

GenericProcessor::GenericProcessor(OFX::ImageEffect& effect, const XMLEffectDefinition& definition)
    : OFX::ImageProcessor(effect), definition_(definition) {
    logger().logMessage(LOG_DEBUG, "GenericProcessor created for effect: %s", definition.getName().c_str());
}

GenericProcessor::~GenericProcessor() = default;

// The "output" entry becomes the destination image; without one the destination is null, and
// processImagesCUDA refuses to render.
void GenericProcessor::setImages(const std::map<std::string, OFX::Image*>& images) {
    images_ = images;
    auto it = images_.find("output");
    setDstImg(it != images_.end() ? it->second : nullptr);
    logger().logMessage(LOG_DEBUG, "GenericProcessor: Set %d images", static_cast<int>(images_.size()));
}

void GenericProcessor::setParameters(const std::map<std::string, ParameterValue>& values) {
    values_ = values;
    logger().logMessage(LOG_DEBUG, "GenericProcessor: Set %d parameters", static_cast<int>(values_.size()));
}

void GenericProcessor::setTextures(const std::map<std::string, TovxTexture>& textures) {
    textures_ = textures;
    logger().logMessage(LOG_DEBUG, "GenericProcessor: Set %d texture objects", static_cast<int>(textures_.size()));
}

void GenericProcessor::setConnectionStatus(const std::map<std::string, bool>& connections) {
    connections_ = connections;
    logger().logMessage(LOG_DEBUG, "GenericProcessor: Set connection status for %d inputs",
                        static_cast<int>(connections_.size()));
}

void GenericProcessor::setAuxInput2Feeds(int index) {
    auxInput2Feeds_ = index;
    logger().logMessage(LOG_DEBUG, "GenericProcessor: Input 2 feeds aux source index %d", index);
}

void GenericProcessor::setMatteState(int alphaMode, bool matteConnected, TovxTexture matteTexture) {
    alphaMode_ = alphaMode;
    matteConnected_ = matteConnected;
    matteTexture_ = matteTexture;
}

// renderArgsKnown_ decides whether time, render scale and render status are taken from these
// arguments when the system and animated parameter blocks are built.
void GenericProcessor::setGPURenderArgs(const OFX::RenderArguments& args) {
    renderArgs_ = args;
    renderArgsKnown_ = true;
    OFX::ImageProcessor::setGPURenderArgs(args);
}

// Sets the base-class flags so that only the CUDA path is enabled.
void GenericProcessor::forceCudaRender() {
    _isEnabledCudaRender = true;
    _isEnabledOpenCLRender = false;
    _isEnabledMetalRender = false;
}

void GenericProcessor::forceCudaRenderWithStream(void* stream) {
    forceCudaRender();
    _pCudaStream = stream;
}

// When set, processImagesCUDA renders into this buffer instead of the destination image's pixels,
// and rowBytes is the stride used for the final copy.
void GenericProcessor::setOutputBuffer(void* buffer, int rowBytes) {
    outputBuffer_ = buffer;
    outputRowBytes_ = rowBytes;
}

void GenericProcessor::setPipelineContext(int processIndex, int processCount) {
    processIndex_ = processIndex;
    processCount_ = processCount;
}

void GenericProcessor::setExecutionContext(int pipelineIteration, int pipelineIterations, int processIteration,
                                           int processIterations) {
    pipelineIteration_ = pipelineIteration;
    pipelineIterations_ = pipelineIterations;
    processIteration_ = processIteration;
    processIterations_ = processIterations;
}

void GenericProcessor::setTransitionProgress(double progress) {
    // The progress is only used when the effect runs in a transition context.
    transitionProgressKnown_ = true;
    transitionProgress_ = progress;
}

void GenericProcessor::setAccumulationState(bool valid, double lastTime) {
    accumulationValid_ = valid;
    lastAccumulationTime_ = lastTime;
}

// ---------------------------------------------------------------- back ends

// Neither renders anything: a host that enabled them must not receive its untouched buffer as a frame.
void GenericProcessor::processImagesOpenCL() {
    logger().logMessage(LOG_ERROR, "OpenCL no longer supported - use CUDA or Metal");
    throw std::runtime_error("OpenCL rendering is not supported by this plug-in");
}

void GenericProcessor::processImagesMetal() {
    logger().logMessage(LOG_ERROR, "Metal rendering is not supported on this platform");
    throw std::runtime_error("Metal rendering is not supported on this platform");
}

void GenericProcessor::multiThreadProcessImages(OfxRectI /*window*/) {
    // A copy of the source is not the effect: fail loudly instead of passing it off as a render.
    logger().logMessage(LOG_ERROR, "🔴 GenericProcessor: CPU fallback called! (GPU unavailable)");
    throw std::runtime_error("No device back end can run this effect's kernels (no CUDA kernels in its definition)");
}

void GenericProcessor::processImagesCUDA() {
    logger().logMessage(LOG_DEBUG, "GenericProcessor::processImagesCUDA called");
    // Kernels set on the processor take precedence; the definition's "cuda" kernels are used only
    // when none were set.
    std::vector<KernelDef> kernels = kernels_;
    if (kernels.empty()) kernels = definition_.getKernelsForPlatform("cuda");
    if (kernels.empty()) {
        logger().logMessage(LOG_ERROR, "No CUDA kernels defined");
        throw std::runtime_error("No CUDA kernels defined: nothing renders this frame");
    }
    int totalPasses = 0;
    // The pass total is the sum of every kernel's executions, with negative counts taken as 0;
    // kernels with 2 and 3 executions give 5 passes.
    for (const KernelDef& k : kernels) totalPasses += std::max(0, k.executions);
    logger().logMessage(LOG_DEBUG, "CUDA multi-pass rendering: %d kernels, %d total passes",
                        static_cast<int>(kernels.size()), totalPasses);
    if (!_dstImg) {
        logger().logMessage(LOG_ERROR, "No destination image for CUDA rendering");
        throw std::runtime_error("No destination image for CUDA rendering");
    }
    const OfxRectI bounds = _dstImg->getBounds();
    const int width = bounds.x2 - bounds.x1;
    const int height = bounds.y2 - bounds.y1;

    // A custom output buffer takes priority over the destination image's pixel data and stride.
    void* output = outputBuffer_;
    int rowBytes = outputRowBytes_;
    if (output) {
        logger().logMessage(LOG_DEBUG, "✓ Custom output buffer: %p (multipipeline path)", output);
    } else {
        output = _dstImg->getPixelData();
        rowBytes = _dstImg->getRowBytes();
        logger().logMessage(LOG_DEBUG, "⚠ Using _dstImg fallback: %p (old path, will be deprecated)", output);
    }
    logger().logMessage(LOG_DEBUG, "=== OUTPUT BUFFER INFO ===");
    logger().logMessage(LOG_DEBUG, "📤 Output buffer: Pointer=%p", output);
    logger().logMessage(LOG_DEBUG, "Image dimensions: %dx%d", width, height);
    logger().logMessage(LOG_DEBUG, "Row bytes (actual): %d", rowBytes);
    logger().logMessage(LOG_DEBUG, "Row bytes (expected): %d", width * 16);
    logger().logMessage(LOG_DEBUG, "Padding per row: %d bytes", rowBytes - width * 16);
    gpu::MemoryType type = gpu::MemoryType::Unregistered;
    const gpu::Status query = gpu::pointerMemoryType(output, &type);
    if (query == gpu::Status::Success) {
        logger().logMessage(LOG_DEBUG, "Memory type: %d (0=unregistered, 1=host, 2=device, 3=managed)",
                            static_cast<int>(type));
        logger().logMessage(LOG_DEBUG, "==========================");
    } else {
        logger().logMessage(LOG_ERROR, "cudaPointerGetAttributes failed: %s", gpu::errorString(query));
        gpu::getLastError();
    }
    // The expected stride is 16 bytes per pixel, so a 1920-wide row expects 30720 bytes. A
    // mismatch is only logged; the render goes on, and the actual rowBytes is passed to the final
    // copy.
    if (rowBytes != width * 16) {
        logger().logMessage(LOG_ERROR, "⚠️  ROW STRIDE MISMATCH DETECTED!");
        logger().logMessage(LOG_ERROR,
                            "⚠️  Kernels assume tightly packed rows, but Resolve uses %d bytes padding per row",
                            rowBytes - width * 16);
    }
    if (!bufferManager_) {
        logger().logMessage(LOG_ERROR, "No buffer manager provided to GenericProcessor!");
        throw std::runtime_error("No render buffers for this frame");
    }
    const gpu::StreamHandle stream = reinterpret_cast<gpu::StreamHandle>(streamPointer());
    auto buffersFailed = [&]() {
        return std::runtime_error("Render buffers for a " + std::to_string(width) + "x" + std::to_string(height) +
                                  " frame could not be allocated: " + gpu::errorString(bufferManager_->lastFailure()));
    };
    // Buffers are sized for totalPasses. When that fails and a pool flush is provided, the pool is
    // flushed and the initialization is tried exactly once more; a second failure throws with the
    // manager's last failure text.
    if (!bufferManager_->initializeCUDA(width, height, stream, output, totalPasses)) {
        if (!poolFlush_) {
            logger().logMessage(LOG_ERROR, "Failed to initialize CUDA render buffers - aborting");
            throw buffersFailed();
        }
        logger().logMessage(LOG_ERROR,
                            "CUDA buffer initialization failed (likely OOM) — attempting pool flush recovery");
        poolFlush_(bufferManager_);
        if (!bufferManager_->initializeCUDA(width, height, stream, output, totalPasses)) {
            logger().logMessage(
                LOG_ERROR,
                "CUDA buffer initialization failed; pool flush recovery also failed — truly OOM, aborting render");
            throw buffersFailed();
        }
        logger().logMessage(LOG_INFO, "Pool flush recovery succeeded — render proceeding");
    }

    // pass runs across all kernels in order. Pass 0 has no input texture (0); each later pass
    // reads the texture the buffer manager holds for its index and writes to that pass's output
    // surface.
    int pass = 0;
    for (std::size_t k = 0; k < kernels.size(); ++k) {
        const KernelDef& kernel = kernels[k];
        logger().logMessage(LOG_DEBUG, "CUDA Kernel %d/%d (%s): %d executions", static_cast<int>(k + 1),
                            static_cast<int>(kernels.size()), kernel.file.c_str(), kernel.executions);
        for (int x = 0; x < kernel.executions; ++x) {
            const TovxTexture inputTexture = pass == 0 ? 0 : bufferManager_->getInputTexture(pass);
            const TovxSurface outputSurface = bufferManager_->getOutputSurface(pass);
            // The system block starts from createSystemParameters, and the per-pass position
            // fields are then overwritten for this launch.
            SystemParameters system = createSystemParameters(width, height);
            system.currentKernel = static_cast<int>(k);
            system.currentExecution = x;
            system.totalExecutions = kernel.executions;
            system.totalKernels = static_cast<int>(kernels.size());
            system.currentPass = pass;
            system.totalPasses = totalPasses;
            system.dispatchCount = 0;
            // With dispatch "count", the launch size is the element count of the device buffer
            // whose name matches the kernel's buffer. If nothing matches, the count stays 0 and is
            // logged, but the launch still proceeds.
            if (kernel.dispatch == "count" && !kernel.buffer.empty()) {
                for (int i = 0; i < deviceBuffers_.count && i < MAX_DEVICE_BUFFERS; ++i) {
                    const DeviceBufferEntry& e = deviceBuffers_.buffers[i];
                    if (e.name && kernel.buffer == e.name) {
                        system.dispatchCount = e.elementCount;
                        break;
                    }
                }
                if (system.dispatchCount == 0)
                    logger().logMessage(LOG_ERROR, "dispatch=\"count\" buffer=\"%s\" not found in device buffers",
                                        kernel.buffer.c_str());
            }
            logger().logMessage(LOG_DEBUG, "Pass %d/%d: Kernel %d, Execution %d", pass + 1, totalPasses,
                                static_cast<int>(k), x);
            auto t0 = std::chrono::steady_clock::now();
            const PipelineParameters pipeline = createPipelineParameters();
            const long long pipelineMicros = elapsedMicros(t0);
            t0 = std::chrono::steady_clock::now();
            const SourceConnections sources = createSourceConnections();
            const long long sourceMicros = elapsedMicros(t0);
            // The textures are checked before launching, so a pass never starts with a missing
            // required input or a missing previous-pass image; the check throws instead.
            requireTextures(sources, pass, inputTexture);
            const AnimatedParameters animated = createAnimatedParameters();
            logger().logMessage(LOG_DEBUG, "[TIMING] Setup: params=%lld μs, sources=%lld μs", pipelineMicros,
                                sourceMicros);
            const auto launchStart = std::chrono::steady_clock::now();
            gpu::Status failure = gpu::Status::Success;
            // A false return with a Success status means the kernel was not found; any other
            // status is reported by its error text.
            if (!RunGenericCudaKernelPass(stream, system, pipeline, sources, animated, bundled_, deviceBuffers_,
                                          definition_.getName().c_str(), kernel.file.c_str(), inputTexture,
                                          outputSurface, &failure))
                // Later passes would read what this one did not write: the frame cannot be made.
                throw std::runtime_error("Render pass " + std::to_string(pass + 1) + "/" + std::to_string(totalPasses) +
                                         " (" + kernel.file + ") failed: " +
                                         (failure == gpu::Status::Success ? std::string("kernel not found")
                                                                          : std::string(gpu::errorString(failure))));
            logger().logMessage(LOG_DEBUG, "⏱️  %s (exec %d/%d) took: %lldms", kernel.file.c_str(), x + 1,
                                kernel.executions, elapsedMicros(launchStart) / 1000);
            ++pass;
        }
    }

    const auto copyStart = std::chrono::steady_clock::now();
    // The final copy reads the array left by the last pass (index totalPasses) and writes it with
    // the output stride, so it depends on every pass having run.
    if (!bufferManager_->copyFinalArrayToBuffer(stream, totalPasses, output, width, height, rowBytes)) {
        logger().logMessage(LOG_ERROR, "Failed to copy final cudaArray to output buffer");
        throw std::runtime_error(std::string("The rendered frame could not be copied to the output: ") +
                                 gpu::errorString(bufferManager_->lastFailure()));
    } else {
        logger().logMessage(LOG_DEBUG, "⏱️  Final copy took: %lldms", elapsedMicros(copyStart) / 1000);
    }
}

// ---------------------------------------------------------------- argument blocks

SystemParameters GenericProcessor::createSystemParameters(int width, int height) {
    // Time, time ticks and render status are filled in only when render arguments are known;
    // otherwise time stays 0 and the scale is 1.
    SystemParameters s{};
    s.width = width;
    s.height = height;
    if (renderArgsKnown_) {
        s.time = static_cast<float>(renderArgs_.time);
        // The tick value is the time × 24, truncated toward zero; for example time 2.5 gives 60.
        s.timeTicks = static_cast<int>(renderArgs_.time * 24.0);
        s.renderScaleX = static_cast<float>(renderArgs_.renderScale.x);
        s.renderScaleY = static_cast<float>(renderArgs_.renderScale.y);
    } else {
        s.renderScaleX = 1.0f;
        s.renderScaleY = 1.0f;
    }
    try {
        // A frame rate the host cannot supply becomes 0 instead of failing the pass.
        s.frameRate = static_cast<float>(_effect.getFrameRate());
    } catch (const std::exception&) {
        s.frameRate = 0.0f;
    }
    s.reservedA = 100.0f;
    s.pixelAspectRatio = _dstImg ? static_cast<float>(_dstImg->getPixelAspectRatio()) : 1.0f;
    // imageAspect is pixel aspect × width / height; for example 1920×1080 at pixel aspect 1 gives
    // about 1.778. A zero height gives 0.
    s.imageAspect = height > 0 ? s.pixelAspectRatio * static_cast<float>(width) / static_cast<float>(height) : 0.0f;
    if (renderArgsKnown_) {
        s.interactiveRender = renderArgs_.interactiveRenderStatus ? 1 : 0;
        s.sequentialRender = renderArgs_.sequentialRenderStatus ? 1 : 0;
    }
    s.renderWindowX1 = _renderWindow.x1;
    s.renderWindowY1 = _renderWindow.y1;
    s.renderWindowX2 = _renderWindow.x2;
    s.renderWindowY2 = _renderWindow.y2;
    // These execution fields are placeholders; processImagesCUDA overwrites them for each pass.
    s.currentExecution = 0;
    s.totalExecutions = 0;
    s.currentKernel = 0;
    s.totalKernels = 1;
    s.currentPass = 0;
    s.totalPasses = 1;
    s.currentPipelineExecution = pipelineIteration_;
    s.totalPipelineExecutions = pipelineIterations_;
    s.currentPipeline = processIndex_;
    s.totalPipelines = processCount_;
    s.currentProcessExecution = processIteration_;
    s.totalProcessExecutions = processIterations_;
    s.reservedC = 32;
    s.reservedD = 32;
    s.reservedE = 3;
    s.reservedF = 0;
    s.reservedG = 1.0f;
    s.reservedH = 1;
    s.reservedI = 0;
    // The "Blend" entry in the value map wins. Otherwise the host's "Blend" parameter is read at
    // the render time, and any failure keeps the default of 1.
    auto blend = values_.find("Blend");
    s.globalBlend = 1.0f;
    if (blend != values_.end())
        s.globalBlend = blend->second.asFloat();
    else if (_effect.paramExists("Blend")) {
        try {
            s.globalBlend = static_cast<float>(_effect.fetchDoubleParam("Blend")->getValueAtTime(renderArgs_.time));
        } catch (const std::exception&) {}
    }
    // Transition fields are set only when progress was given and the effect runs in a transition
    // context; otherwise they stay zero.
    if (transitionProgressKnown_ && _effect.getContext() == OFX::eContextTransition) {
        s.transitionProgress = static_cast<float>(transitionProgress_);
        s.isTransition = 1;
    }
    s.accumulationValid = accumulationValid_ ? 1 : 0;
    s.lastAccumulatedTime = static_cast<float>(lastAccumulationTime_);
    s.strobeState = strobeState_ ? 1 : 0;
    s.reservedJ = 0;
    s.reservedK = -1;
    s.reservedL = -1;

    logger().logMessage(LOG_DEBUG, "=== SYSTEMPARAMETERS STRUCT LAYOUT ===");
    logger().logMessage(LOG_DEBUG, "Struct size: %zu bytes", sizeof(SystemParameters));
    logger().logMessage(LOG_DEBUG, "Execution state (XML hierarchy: pipeline → process → kernel):");
    logger().logMessage(LOG_DEBUG, "  currentPipeline offset: %zu, value: %d",
                        offsetof(SystemParameters, currentPipeline), s.currentPipeline);
    logger().logMessage(LOG_DEBUG, "  totalPipelines offset: %zu, value: %d",
                        offsetof(SystemParameters, totalPipelines), s.totalPipelines);
    logger().logMessage(LOG_DEBUG, "  currentPipelineExecution offset: %zu, value: %d",
                        offsetof(SystemParameters, currentPipelineExecution), s.currentPipelineExecution);
    logger().logMessage(LOG_DEBUG, "  totalPipelineExecutions offset: %zu, value: %d",
                        offsetof(SystemParameters, totalPipelineExecutions), s.totalPipelineExecutions);
    logger().logMessage(LOG_DEBUG, "  currentProcessExecution offset: %zu, value: %d",
                        offsetof(SystemParameters, currentProcessExecution), s.currentProcessExecution);
    logger().logMessage(LOG_DEBUG, "  totalProcessExecutions offset: %zu, value: %d",
                        offsetof(SystemParameters, totalProcessExecutions), s.totalProcessExecutions);
    logger().logMessage(LOG_DEBUG, "=======================================");
    return s;
}

PipelineParameters GenericProcessor::createPipelineParameters() {
    // The name is kept in a member so the pointer placed in the block stays valid after this
    // function returns.
    effectName_ = definition_.getName();
    PipelineParameters p{};
    p.effectName = effectName_.c_str();
    p.version = "1.0";
    logger().logMessage(LOG_DEBUG, "Created PipelineParameters with effect name: '%s'", effectName_.c_str());
    return p;
}

SourceConnections GenericProcessor::createSourceConnections() {
    SourceConnections sources{};
    auto defaultTexture = [this](int mode) -> TovxTexture {
        return defaultTextures_ ? defaultTextures_->getDefaultTexture(mode) : 0;
    };
    // Names live in the processor so the pointers stay valid through the pass.
    sourceNames_.clear();
    // Reserving room up front keeps the vector from reallocating while it stays within that size,
    // which would move the strings whose c_str pointers are already in the block.
    sourceNames_.reserve(MAX_SOURCE_CONNECTIONS + 1);
    auto nameOf = [this](const std::string& name) {
        sourceNames_.push_back(name);
        return sourceNames_.back().c_str();
    };
    auto textureOf = [this](const std::string& name) -> const TovxTexture* {
        auto it = textures_.find(name);
        return it == textures_.end() ? nullptr : &it->second;
    };

    // A transition passes only SourceFrom and SourceTo, in that order. A missing one is logged and
    // left out, so the block can have fewer than two entries.
    if (_effect.getContext() == OFX::eContextTransition) {
        logger().logMessage(LOG_DEBUG, "Creating SourceConnections for TRANSITION context");
        for (const char* name : {"SourceFrom", "SourceTo"}) {
            if (const TovxTexture* t = textureOf(name)) {
                sources.addExternalInput(*t, true, nameOf(name), 0, 0, 0, 0, 4);
                logger().logMessage(LOG_DEBUG, "Added %s texture to SourceConnections", name);
            } else {
                logger().logMessage(LOG_ERROR, "%s texture not found for transition", name);
            }
        }
        return sources;
    }

    const std::vector<InputDef>& inputs = definition_.getInputs();
    // extra is the texture of the definition's second input, when one exists.
    const TovxTexture* extra = inputs.size() > 1 ? textureOf(inputs[1].name) : nullptr;
    bool laterConnected = false;
    // laterConnected is true when any input from the third onward is marked connected.
    for (std::size_t i = 2; i < inputs.size(); ++i) {
        auto c = connections_.find(inputs[i].name);
        laterConnected = laterConnected || (c != connections_.end() && c->second);
    }
    // Aux routing applies only when it is enabled and neither a later input nor a matte is
    // connected.
    const bool auxRouting = auxRoutingActive_ && !laterConnected && !matteConnected_;
    TovxTexture matteSource = 0;
    if (auxRouting) {
        // Under aux routing the extra texture becomes the matte only when auxInput2Feeds_ equals
        // the input count; with 3 inputs, that is a value of 3.
        if (auxInput2Feeds_ == static_cast<int>(inputs.size()) && extra) matteSource = *extra;
    } else if (matteConnected_ && matteTexture_) {
        matteSource = matteTexture_;
    }
    const bool matteAvailable = matteSource != 0;

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const InputDef& input = inputs[i];
        const int border = XMLEffectDefinition::borderModeToInt(input.border_mode);
        const int noInput = XMLEffectDefinition::noInputModeToInt(input.noinput);
        // Under aux routing every input after the first is either bound to the extra texture, when
        // it is the one named, or added as unconnected with its default texture.
        if (auxRouting && i > 0) {
            if (static_cast<int>(i) == auxInput2Feeds_ && extra) {
                sources.addExternalInput(*extra, true, nameOf(input.name), border, noInput, 0, 0, 4);
                logger().logMessage(LOG_DEBUG,
                                    "Aux routing: '%s' (index %d) rebound from extra input (Input 2 feeds it)",
                                    input.name.c_str(), static_cast<int>(i));
            } else {
                const TovxTexture fallback = noInput != 0 ? defaultTexture(noInput) : 0;
                sources.addExternalInput(fallback, false, nameOf(input.name), border, noInput, 0, 0, 4);
                logger().logMessage(LOG_DEBUG, "Aux routing: '%s' (index %d) off (Input 2 feeds source %d)",
                                    input.name.c_str(), static_cast<int>(i), auxInput2Feeds_);
            }
        } else if (const TovxTexture* t = textureOf(input.name)) {
            auto c = connections_.find(input.name);
            // An input absent from the connection map counts as connected.
            const bool connected = c == connections_.end() ? true : c->second;
            sources.addExternalInput(*t, connected, nameOf(input.name), border, noInput, 0, 0, 4);
        } else if (noInput != 0) {
            const TovxTexture fallback = defaultTexture(noInput);
            if (fallback)
                logger().logMessage(LOG_DEBUG, "Using default texture for '%s' (mode=%d, isConnected=false)",
                                    input.name.c_str(), noInput);
            else
                logger().logMessage(LOG_ERROR, "Failed to get default texture for '%s'", input.name.c_str());
            sources.addExternalInput(fallback, false, nameOf(input.name), border, noInput, 0, 0, 4);
        } else {
            logger().logMessage(LOG_ERROR, "Required input '%s' not connected", input.name.c_str());
            // A required input with no texture still takes a slot holding 0, so source indices
            // keep matching the definition's inputs; requireTextures then refuses the launch.
            sources.addExternalInput(0, false, nameOf(input.name), border, noInput, 0, 0, 4);
        }
    }
    if (const TovxTexture* t = textureOf("effectOutput")) {
        sources.addExternalInput(*t, true, nameOf("effectOutput"), 0, 0, 0, 0, 4);
        logger().logMessage(LOG_DEBUG, "Phase 3a.5: Added effectOutput to SourceConnections at index %d",
                            sources.count - 1);
    }
    // Pipeline outputs are added by index until the first missing one; with 0, 1 and 3 present,
    // only 0 and 1 are added.
    for (int p = 0;; ++p) {
        const std::string name = "pipelineOutput_" + std::to_string(p);
        const TovxTexture* t = textureOf(name);
        if (!t) break;
        sources.addExternalInput(*t, true, nameOf(name), 0, 0, 0, 0, 4);
        logger().logMessage(LOG_DEBUG, "Phase 3a.5: Added %s to SourceConnections at index %d", name.c_str(),
                            sources.count - 1);
    }
    for (const AccumulationBufferDef& accum : definition_.getAccumulationBuffers()) {
        const std::string name = "accum_" + accum.name;
        if (const TovxTexture* t = textureOf(name)) {
            sources.addExternalInput(*t, true, nameOf(name), 0, 0, 0, 0, 4);
            logger().logMessage(LOG_DEBUG, "Added %s to SourceConnections at index %d", name.c_str(),
                                sources.count - 1);
        }
    }
    logger().logMessage(
        LOG_DEBUG, "SourceConnections complete - %d total sources (base inputs + pipeline outputs + accum buffers)",
        sources.count);

    // Injection is attempted once per shared injection state, even if it fails. Its result, if
    // any, replaces slot 0 for this pass and for every later pass that shares the state.
    const int mode = resolveAlphaMode(matteAvailable);
    if (mode != 0 && sources.count > 0) {
        if (!matteInjection_->attempted) {
            const TovxTexture injected = injectMatteTexture(sources, matteSource, mode);
            matteInjection_->attempted = true;
            matteInjection_->texture = injected;
            if (!injected) logger().logMessage(LOG_ERROR, "Matte injection failed - falling back to Embedded alpha");
        }
        if (matteInjection_->texture) replaceSourceTexture(sources, 0, matteInjection_->texture);
    }
    return sources;
}

void GenericProcessor::requireTextures(const SourceConnections& sources, int pass, TovxTexture inputTexture) const {
    // After the first pass, a launch needs the previous pass's texture.
    if (pass > 0 && inputTexture == 0) throw std::runtime_error("The previous pass's image has no texture");
    if (_effect.getContext() == OFX::eContextTransition) {
        // In a transition context every present source must have a texture, and at least one
        // source must be present.
        for (int i = 0; i < sources.count && i < MAX_SOURCE_CONNECTIONS; ++i)
            if (sources.sources[i].texture == 0)
                throw std::runtime_error(std::string("No texture could be made for input ") +
                                         (sources.sources[i].name ? sources.sources[i].name : "?"));
        if (sources.count == 0) throw std::runtime_error("No texture could be made for the transition's inputs");
        return;
    }
    const std::vector<InputDef>& inputs = definition_.getInputs();
    // Only the slots that belong to the definition's inputs are checked; pipeline outputs and
    // accumulation entries that follow them are not.
    for (std::size_t i = 0; i < inputs.size() && static_cast<int>(i) < sources.count; ++i) {
        const SourceEntry& source = sources.sources[i];
        if (source.texture != 0) continue;
        // A kernel samples a required input, and a missing one through its default texture; a null handle there
        // reads undefined memory on a GPU.
        const bool defaultWanted = XMLEffectDefinition::noInputModeToInt(inputs[i].noinput) != 0;
        // An input with no texture refuses the launch when it is required or has a default mode;
        // only an optional input without a default may launch with 0.
        if (!inputs[i].optional || defaultWanted) {
            logger().logMessage(LOG_ERROR, "No texture for input '%s': launch refused", inputs[i].name.c_str());
            throw std::runtime_error("No texture could be made for input " + inputs[i].name);
        }
    }
}

int GenericProcessor::resolveAlphaMode(bool matteAvailable) const {
    // Modes map as follows: 1 gives 0, 3 gives 2, and 0 or 2 give 1 when a matte is available and
    // 0 otherwise. Any other value gives 0, which skips injection.
    if (alphaMode_ == 1) return 0;
    if (alphaMode_ == 3) return 2;
    if (alphaMode_ == 0 || alphaMode_ == 2) return matteAvailable ? 1 : 0;
    return 0;
}

TovxTexture GenericProcessor::injectMatteTexture(SourceConnections& sources, TovxTexture matteTexture, int mode) {
    // The source texture must be in slot 0, since injection combines it with the matte into a new
    // texture.
    if (sources.count <= 0 || sources.sources[0].texture == 0) {
        logger().logMessage(LOG_ERROR, "injectMatteTexture: no Source texture available (slot 0)");
        return 0;
    }
    if (!bufferManager_) {
        logger().logMessage(LOG_ERROR, "injectMatteTexture: no buffer manager available");
        return 0;
    }
    const TovxTexture result = bufferManager_->applyMatteInjection(reinterpret_cast<gpu::StreamHandle>(streamPointer()),
                                                                   sources.sources[0].texture, matteTexture, mode);
    if (!result) logger().logMessage(LOG_ERROR, "injectMatteTexture: applyMatteInjection failed (mode=%d)", mode);
    return result;
}

void GenericProcessor::replaceSourceTexture(SourceConnections& sources, int index, TovxTexture texture) {
    // An out-of-range index is logged and leaves the sources unchanged.
    if (index < 0 || index >= sources.count) {
        logger().logMessage(LOG_ERROR, "replaceSourceTexture: index %d out of range (sourceCount=%d)", index,
                            sources.count);
        return;
    }
    sources.sources[index].texture = texture;
}

AnimatedParameters GenericProcessor::createAnimatedParameters() {
    AnimatedParameters a{};
    // Vector and color parameters are read from the host at the render time, or at 0 when render
    // arguments are not known.
    const double time = renderArgsKnown_ ? renderArgs_.time : 0.0;
    for (const ParameterDef& def : definition_.getParameters()) {
        const std::string& type = def.type;
        // Scalars come only from the value map, in definition order; a name missing from the map
        // takes no slot. Slots are capped at 64 floats, 32 ints and 32 bools, and values beyond a
        // cap are dropped.
        if (type == "double" || type == "float" || type == "int" || type == "choice" || type == "bool") {
            auto it = values_.find(def.name);
            if (it == values_.end()) continue;
            if ((type == "double" || type == "float") && a.floatCount < 64)
                a.floatParams[a.floatCount++] = it->second.asFloat();
            else if ((type == "int" || type == "choice") && a.intCount < 32)
                a.intParams[a.intCount++] = it->second.asInt();
            else if (type == "bool" && a.boolCount < 32)
                a.boolParams[a.boolCount++] = it->second.asBool() ? 1 : 0;
            continue;
        }
        // Vector and color slots are capped at 16 each. A fetch that throws is logged, and that
        // parameter takes no slot.
        try {
            if (type == "vec2" && a.vec2Count < 16) {
                double x = 0, y = 0;
                _effect.fetchDouble2DParam(def.name)->getValueAtTime(time, x, y);
                a.vec2Params[a.vec2Count][0] = static_cast<float>(x);
                a.vec2Params[a.vec2Count][1] = static_cast<float>(y);
                ++a.vec2Count;
            } else if (type == "vec3" && a.vec3Count < 16) {
                double x = 0, y = 0, z = 0;
                _effect.fetchDouble3DParam(def.name)->getValueAtTime(time, x, y, z);
                float* slot = a.vec3Params[a.vec3Count++];
                slot[0] = float(x), slot[1] = float(y), slot[2] = float(z);
            } else if (type == "color" && a.colorCount < 16) {
                double r = 0, g = 0, b = 0;
                _effect.fetchRGBParam(def.name)->getValueAtTime(time, r, g, b);
                float* slot = a.colorParams[a.colorCount++];
                slot[0] = float(r), slot[1] = float(g), slot[2] = float(b);
            } else if (type == "color_rgba" && a.colorRgbaCount < 16) {
                double r = 0, g = 0, b = 0, al = 0;
                _effect.fetchRGBAParam(def.name)->getValueAtTime(time, r, g, b, al);
                float* slot = a.colorRgbaParams[a.colorRgbaCount++];
                slot[0] = float(r), slot[1] = float(g), slot[2] = float(b), slot[3] = float(al);
            }
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "Failed to fetch %s param %s: %s", type.c_str(), def.name.c_str(), e.what());
        }
    }
    // Resolution scaling runs only when the render scale is known.
    if (renderArgsKnown_) applyResolutionScaling(a, definition_, renderArgs_.renderScale.x, renderArgs_.renderScale.y);
    return a;
}

void applyResolutionScaling(AnimatedParameters& animated, const XMLEffectDefinition& definition, double scaleX,
                            double scaleY) {
    // At full scale (1, 1) nothing changes.
    if (scaleX == 1.0 && scaleY == 1.0) return;
    int floatIndex = 0, vec2Index = 0;
    for (const ParameterDef& def : definition.getParameters()) {
        // Only parameters marked resolution_scaled change. Floats are multiplied by scaleX, and
        // vec2 x by scaleX and y by scaleY; a radius of 10 at scale 0.5 becomes 5. The indices
        // advance once for each float or vec2 definition, in definition order.
        if (def.type == "float" || def.type == "double") {
            if (def.resolution_scaled && floatIndex < animated.floatCount)
                animated.floatParams[floatIndex] = static_cast<float>(animated.floatParams[floatIndex] * scaleX);
            ++floatIndex;
        } else if (def.type == "vec2") {
            if (def.resolution_scaled && vec2Index < animated.vec2Count) {
                animated.vec2Params[vec2Index][0] = static_cast<float>(animated.vec2Params[vec2Index][0] * scaleX);
                animated.vec2Params[vec2Index][1] = static_cast<float>(animated.vec2Params[vec2Index][1] * scaleY);
            }
            ++vec2Index;
        }
    }
}
