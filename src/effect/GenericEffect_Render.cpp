// The render action, step by step: destination, textures, buffers, inputs, values, the pipeline loop, final processing.
#include <chrono>
#include <functional>
#include <thread>

#include "effect/GenericEffect.h"
#include "log/Logger.h"
#include "render/BottomUpRows.h"
#include "render/FrameProgress.h"
#include "render/GenericProcessor.h"
#include "render/RenderBufferManager.h"
#include "render/TimeTicks.h"
#include "render/framework_passes.h"

namespace gpu = tovx::gpu;

// Everything one render gathers; dropped when the render ends.
struct FrameState {
    // Owns the output image, which is released when the frame state goes away.
    std::unique_ptr<OFX::Image> destination;
    // Non-owning view by name: "output" points at destination, and inputs point into owned.
    std::map<std::string, OFX::Image*> images;
    // Keeps each fetched input and the matte alive until the frame ends.
    std::map<std::string, std::unique_ptr<OFX::Image>> owned;
    // Each declared parameter's value at the render time, already modulated by audio.
    std::map<std::string, ParameterValue> values;
    // Textures by name handed to the kernels, for inputs and for buffers kept across frames.
    std::map<std::string, TovxTexture> textures;
    // Each image's rows as the render reads them: bottom-up, top-down host rows copied.
    std::map<std::string, tovx::BottomUpRows> rows;
    // Points at a FrameProgress on renderFrame's stack, so it is valid only while renderFrame
    // runs.
    tovx::FrameProgress* progress = nullptr;
    // Whether each input is connected; an optional input whose fetch failed is recorded as false.
    std::map<std::string, bool> connections;
    // Start of the output's bottom-up rows, which for a top-down output is the copy held in rows,
    // not the host's memory.
    void* dstPixels = nullptr;
    int dstRowBytes = 0;
    // Width and height of the destination's bounds; every pass and buffer of the frame uses them.
    int width = 0;
    int height = 0;
    // One of "cuda", "metal" or "opencl", as chosen by choosePlatform.
    std::string platform;
    // Pixels of the first input fetched, the blend source for final processing; its name is kept
    // so its bounds can be checked.
    const void* firstSource = nullptr;
    std::string firstSourceName;
    // Every copy and launch of the frame: the host's stream when it hands over CUDA images, else the instance's.
    gpu::StreamHandle stream = gpu::kDefaultStream;
    // The thread's current device before the render chose its own, put back when the render ends.
    int previousDevice = -1;
    // -1 until selectDevice succeeds; settle uses this to know whether a device's stream may need
    // finishing.
    int device = -1;
};

namespace {

Logger& logger() { return Logger::getInstance(); }

// Used only in log lines, to tell threads apart.
unsigned long threadHash() {
    return static_cast<unsigned long>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Rows of float RGBA, at least width x 16 bytes apart, going up or (top-down images) down in memory.
bool usableFloatImage(const OFX::Image& image) {
    // 16 bytes is one float RGBA pixel, so a 1920-pixel-wide image needs at least 30720 bytes per
    // row. The absolute value admits top-down rows, and long long keeps wide images from
    // overflowing.
    const OfxRectI b = image.getBounds();
    const long long rowBytes = image.getRowBytes();
    return image.getPixelData() && image.getPixelDepth() == OFX::eBitDepthFloat &&
           image.getPixelComponents() == OFX::ePixelComponentRGBA && b.x2 > b.x1 && b.y2 > b.y1 &&
           (rowBytes < 0 ? -rowBytes : rowBytes) >= (b.x2 - b.x1) * 16LL;
}

// The image's rows bottom-up, kept for the rest of the frame. Top-down rows are an allowance for CPU images:
// device memory is neither read nor written row by row here, so a CUDA image must come bottom-up.
tovx::BottomUpRows& bottomUpRows(FrameState& frame, const std::string& name, OFX::Image& image, bool cudaImages) {
    // A negative row stride marks a top-down image.
    if (image.getRowBytes() < 0 && cudaImages)
        throw std::runtime_error("The host's CUDA image '" + name +
                                 "' has negative row bytes: top-down rows are supported for CPU images only");
    const OfxRectI b = image.getBounds();
    // emplace never replaces an existing key, so a name fetched again this frame first drops its
    // old rows.
    frame.rows.erase(name);
    return frame.rows
        .emplace(name, tovx::BottomUpRows(image.getPixelData(), image.getRowBytes(), b.x2 - b.x1, b.y2 - b.y1))
        .first->second;
}

// The host's progress display for one frame: started before its first pass, ended however the frame ends.
class ProgressScope {
public:
    // Pairs progressStart with progressEnd in the destructor, so a frame that throws still ends
    // the host's progress display.
    ProgressScope(OFX::ImageEffect& effect, const std::string& label) : effect_(effect) {
        effect_.progressStart(label);
    }
    ~ProgressScope() { effect_.progressEnd(); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    OFX::ImageEffect& effect_;
};

}  // namespace

gpu::StreamHandle GenericEffect::hostStream(const OFX::RenderArguments& args) const {
    // Without CUDA images the default stream is returned; prepareStream then prefers the
    // instance's own stream.
    return args.isEnabledCudaRender ? reinterpret_cast<gpu::StreamHandle>(args.pCudaStream) : gpu::kDefaultStream;
}

// The resources every render keeps, released together: they belong to the device they were made on.
void GenericEffect::releaseDeviceResources() {
    // Textures and buffers go first. The own stream is synchronized before it is destroyed, so
    // queued work ends before its stream does.
    textures_.cleanupTextures();
    textures_.freeBundledResources();
    pipelineBuffers_.releasePipelineBuffers();
    accumulation_.releaseAccumulationBuffers();
    deviceBuffers_.releaseDeviceBuffers();
    if (ownStreamCreated_ && ownStream_ != 0) {
        gpu::streamSynchronize(ownStream_);
        gpu::streamDestroy(ownStream_);
        logger().logMessage(LOG_DEBUG, "Destroyed plugin-owned CUDA stream");
    }
    // Reset even when no stream was created, so the next render starts by creating a new one.
    ownStream_ = 0;
    ownStreamCreated_ = false;
    // The pooled buffer managers are dropped with the rest, since their memory is on the same
    // device.
    bufferPool_.clear();
    gpu::getLastError();
}

// Parameters are fetched on the first render that finds the map empty, and dynamic dropdowns are
// filled before any value is read.
void GenericEffect::render(const OFX::RenderArguments& args) {
    bool empty;
    {
        std::lock_guard<std::mutex> lock(paramMapMutex_);
        empty = params_.empty();
    }
    if (empty) fetchParametersLazily();
    ensureDynamicDropdownsPopulated();

    OFX::Clip* output = nullptr;
    {
        std::lock_guard<std::mutex> lock(paramMapMutex_);
        auto it = clips_.find("output");
        if (it != clips_.end()) output = it->second;
    }
    if (!output) {
        logger().logMessage(LOG_ERROR, "No output clip found");
        sendMessage(OFX::eMessageError, "", "No output clip found");
        throw OFX::Exception::Status(kOfxStatErrValue, "No output clip found");
    }
    // The clip's declared format is checked before any image is fetched, so an unsupported format
    // fails without touching pixels.
    if (output->getPixelDepth() != OFX::eBitDepthFloat || output->getPixelComponents() != OFX::ePixelComponentRGBA) {
        logger().logMessage(LOG_ERROR, "Unsupported pixel format");
        sendMessage(OFX::eMessageError, "", "Unsupported pixel format");
        throw OFX::Exception::Status(kOfxStatErrUnsupported, "Unsupported pixel format");
    }
    // CUDA images are device pointers: nothing but the CUDA back end may touch them, and reading them on the
    // CPU would crash the host.
    if (args.isEnabledCudaRender && !gpu::acceptsCudaImages()) {
        const char* message =
            "CUDA images cannot be rendered: no usable CUDA device, the plug-in renders on the CPU here "
            "(turn GPU rendering off for this effect)";
        logger().logMessage(LOG_ERROR, "%s", message);
        sendMessage(OFX::eMessageError, "", message);
        throw OFX::Exception::Status(kOfxStatErrUnsupported, message);
    }
    // A stop from the host becomes kOfxStatFailed with only a log message. Any other exception is
    // shown to the artist and rethrown as it is.
    try {
        setupAndProcess(args);
    } catch (const tovx::FrameAborted& e) {
        // The host's own request: the frame fails, and the host only logs where it stopped.
        sendMessage(OFX::eMessageLog, "", e.what());
        throw OFX::Exception::Status(kOfxStatFailed, e.what());
    } catch (const std::exception& e) {
        // The host shows the reason next to its failed frame.
        sendMessage(OFX::eMessageError, "", e.what());
        throw;
    }
}

void GenericEffect::setupAndProcess(const OFX::RenderArguments& args) {
    // The counter rises before renderMutex_ is taken, so a second render that arrives while
    // another holds the lock is seen and logged, then waits.
    const int active = ++rendersInProgress_;
    if (active > 1) {
        logger().logMessage(LOG_ERROR,
                            "⚠️  CONCURRENT RENDER DETECTED on instance %p! active=%d thread=%lx time=%.1f",
                            static_cast<void*>(this), active, threadHash(), args.time);
    }
    logger().logMessage(LOG_DEBUG,
                        "[setupAndProcess] ENTRY — CUDA=%d OpenCL=%d Metal=%d stream=%p renders=%d thread=%lx",
                        args.isEnabledCudaRender ? 1 : 0, args.isEnabledOpenCLRender ? 1 : 0,
                        args.isEnabledMetalRender ? 1 : 0, args.pCudaStream, active, threadHash());
    // Serializes this instance's renders: the frame state below and every kept buffer are used by
    // one render at a time.
    std::lock_guard<std::mutex> renderLock(renderMutex_);
    FrameState frame;
    // Work still queued must not outlive the host's images, and the host's thread gets its device back.
    auto settle = [&](bool failed) {
        // Only a failed frame is synchronized here, and only when a device was chosen. A
        // successful frame's work stays queued on its stream, except when the output is top-down,
        // where renderFrame itself waits.
        if (failed && frame.device >= 0) gpu::streamSynchronize(frame.stream);
        if (frame.previousDevice >= 0 && frame.previousDevice != frame.device) gpu::setDevice(frame.previousDevice);
        gpu::getLastError();
        // Cleared so nothing outside a render sees this frame's CUDA flag or buffer manager.
        renderCudaEnabled_ = false;
        activeManager_ = nullptr;
        // Balances the increment at the top on both the success and the failure path.
        --rendersInProgress_;
    };
    try {
        renderFrame(args, frame);
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "ERROR in setupAndProcess: %s", e.what());
        // Settles before rethrowing, so the counter and the device are restored even for failed
        // frames.
        settle(true);
        throw;
    }
    settle(false);
}

void GenericEffect::renderFrame(const OFX::RenderArguments& args, FrameState& frame) {
    // The order matters: the destination comes first because selectDevice picks the device from
    // its pointer, and the device must be current before the stream, textures and buffers are
    // made.
    fetchDestination(args, frame);
    selectDevice(args, frame);
    prepareStream(args, frame);
    prepareStaticTextures(frame);
    frame.platform = choosePlatform(args);
    prepareBuffers(args, frame);
    // The output is registered after the buffers and before the inputs, so kernels find it under
    // "output" like any other image.
    frame.images["output"] = frame.destination.get();
    fetchInputs(args, frame);
    // Routing is read before the matte because fetchMatte uses auxInput2SourceIndex_.
    readAuxRouting(args.time);
    fetchMatte(args, frame);
    // Runs after inputs and matte, adding the buffers kept across frames to their textures.
    collectFrameTextures(frame);
    readParameterValues(args.time, frame);
    // Audio modulates the values just read, in place, before any kernel sees them.
    applyAudio(args.time, frame.values);
    // The progress display starts only here, so the setup above never shows on the host's bar.
    const ProgressScope shown(*this, definition_.getName());
    // Each pass's report continues only while the host has not aborted and accepts the update; the
    // total passes come from framePassCount.
    tovx::FrameProgress progress([this](double fraction) { return !abort() && progressUpdate(fraction); },
                                 framePassCount(args.time, frame.platform));
    frame.progress = &progress;
    // The monitor without its dimmed backdrop covers the whole frame: the effect's work would not be seen.
    if (visualizer_.showMonitor != 0 && visualizer_.showDimmedEffect == 0)
        logger().logMessage(LOG_DEBUG, "Audio visualizer active (no dimmed backdrop) — bypassing effect pipeline");
    else
        runPipelines(args, frame);
    // Runs even when the pipelines were bypassed for the monitor, so blend and premultiply still
    // apply.
    applyFinalProcessing(args, frame);
    // Placed after final processing and before the accumulation copy, so a frame that throws here
    // stores nothing into the accumulation buffers.
    progress.throwIfStopped();
    if (!definition_.getAccumulationBuffers().empty()) {
        // The stream lambda ignores its flag: every copy of the frame goes on the frame's stream.
        accumulation_.endOfFrameAccumulationCopy(
            definition_.getAccumulationBuffers(), frame.dstPixels, static_cast<std::size_t>(frame.dstRowBytes),
            frame.width, frame.height, args.time, args.renderScale, [&frame](bool) { return frame.stream; }, this);
    }
    const tovx::BottomUpRows& output = frame.rows.at("output");
    // A top-down output was rendered into a copy, so the stream must finish before the copy is
    // written back into the host's image.
    if (output.isCopy()) {
        if (!TOVX_GPU_CHECK(gpu::streamSynchronize(frame.stream)))
            throw std::runtime_error("The rendered frame could not be finished for the top-down output image");
        output.writeBack();
    }
}

void GenericEffect::fetchDestination(const OFX::RenderArguments& args, FrameState& frame) {
    OFX::Clip* outputClip = nullptr;
    {
        std::lock_guard<std::mutex> lock(paramMapMutex_);
        // operator[] adds a null entry when "output" is missing, and the null check below turns
        // that into the failure.
        outputClip = clips_["output"];
    }
    frame.destination.reset(outputClip ? outputClip->fetchImage(args.time) : nullptr);
    if (!frame.destination) throw std::runtime_error("Failed to fetch output image");
    // The destination must be float RGBA with valid rows, the same test the inputs pass.
    if (!usableFloatImage(*frame.destination)) throw std::runtime_error("Unsupported pixel format");
    const OfxRectI bounds = frame.destination->getBounds();
    frame.width = bounds.x2 - bounds.x1;
    frame.height = bounds.y2 - bounds.y1;
    // dstPixels and dstRowBytes come from the bottom-up rows, so they are positive-stride even for
    // a top-down host image.
    tovx::BottomUpRows& rows = bottomUpRows(frame, "output", *frame.destination, args.isEnabledCudaRender);
    frame.dstPixels = rows.pixels();
    frame.dstRowBytes = rows.rowBytes();
}

// The device of the host's images, made current before any other device call of the render; the resources kept
// from renders on another device are released there first.
void GenericEffect::selectDevice(const OFX::RenderArguments& args, FrameState& frame) {
    int current = 0;
    // A failed query counts as device 0.
    if (gpu::getDevice(&current) != gpu::Status::Success) {
        gpu::getLastError();
        current = 0;
    }
    int device = current;
    // CUDA images tie the render to the device that owns the destination's memory. Otherwise the
    // device used last time is kept, so buffers kept from earlier frames stay usable.
    if (args.isEnabledCudaRender) {
        gpu::MemoryType type = gpu::MemoryType::Unregistered;
        int owner = -1;
        if (gpu::pointerMemoryType(frame.dstPixels, &type, &owner) == gpu::Status::Success && owner >= 0)
            device = owner;
        gpu::getLastError();
    } else if (cacheDevice_ >= 0) {
        device = cacheDevice_;
    }
    // A CUDA render cannot move away from the host's device, so it fails. Otherwise the first
    // device that runs the kernels is chosen; if none does, device stays as it was and setDevice
    // decides.
    if (!gpu::deviceRunsKernels(device)) {
        if (args.isEnabledCudaRender)
            throw std::runtime_error("The host renders on CUDA device " + std::to_string(device) +
                                     ", which cannot run this plug-in's kernels (compute capability below 7.5)");
        for (int d = 0; d < gpu::deviceCount(); ++d)
            if (gpu::deviceRunsKernels(d)) {
                device = d;
                break;
            }
    }
    // Recorded as the device the thread had on entry, put back by settle when the render ends.
    frame.previousDevice = current;
    // The device is switched to the old one first so its resources are freed where they were made;
    // if that switch fails, nothing is released.
    if (cacheDevice_ >= 0 && cacheDevice_ != device) {
        logger().logMessage(LOG_INFO, "Render device changed (%d → %d): releasing the resources of device %d",
                            cacheDevice_, device, cacheDevice_);
        if (gpu::setDevice(cacheDevice_) == gpu::Status::Success) releaseDeviceResources();
        gpu::getLastError();
    }
    const gpu::Status s = gpu::setDevice(device);
    if (s != gpu::Status::Success) {
        gpu::getLastError();
        throw std::runtime_error("CUDA device " + std::to_string(device) +
                                 " could not be selected: " + gpu::errorString(s));
    }
    frame.device = device;
    // Remembered for later frames, and for the device-change check above.
    cacheDevice_ = device;
}

// CUDA images come with the host's stream, used for everything; for host memory the instance's own stream.
void GenericEffect::prepareStream(const OFX::RenderArguments& args, FrameState& frame) {
    // Set for every frame and cleared by settle.
    renderCudaEnabled_ = args.isEnabledCudaRender;
    if (args.isEnabledCudaRender) {
        frame.stream = hostStream(args);
        return;
    }
    // The instance's own stream is created once and reused until releaseDeviceResources destroys
    // it.
    if (!ownStreamCreated_) {
        logger().logMessage(LOG_INFO,
                            "CUDA fallback path entered — RAW render args: isEnabledCudaRender=%d, "
                            "isEnabledOpenCLRender=%d, isEnabledMetalRender=%d, pCudaStream=%p",
                            args.isEnabledCudaRender ? 1 : 0, args.isEnabledOpenCLRender ? 1 : 0,
                            args.isEnabledMetalRender ? 1 : 0, args.pCudaStream);
        gpu::StreamHandle stream = 0;
        const gpu::Status s = gpu::streamCreate(&stream, gpu::kStreamNonBlocking);
        if (s != gpu::Status::Success) {
            logger().logMessage(LOG_ERROR, "cudaStreamCreateWithFlags failed (%d) — falling back to default stream",
                                static_cast<int>(s));
            gpu::getLastError();
        } else {
            ownStream_ = stream;
            ownStreamCreated_ = true;
            logger().logMessage(LOG_INFO,
                                "Created plugin-owned CUDA stream %p (non-blocking, avoids default stream deadlock)",
                                reinterpret_cast<void*>(stream));
        }
    }
    // The default stream stands in when creation failed; ownStreamCreated_ stays false, so the
    // next frame tries again.
    frame.stream = ownStreamCreated_ ? ownStream_ : gpu::kDefaultStream;
}

// The default textures and the bundled resources, made once per instance.
void GenericEffect::prepareStaticTextures(const FrameState& frame) {
    // Default textures are made with the size of the frame that first finds them missing, and
    // later frames reuse them.
    if (!textures_.defaultTexturesCreated()) {
        logger().logMessage(LOG_INFO, "Creating default textures for noinput feature");
        if (textures_.createDefaultTextures(frame.width, frame.height, frame.stream))
            logger().logMessage(LOG_INFO, "Default textures created successfully");
        else
            logger().logMessage(LOG_ERROR, "Failed to create default textures");
    }
    if (!textures_.bundledResourcesLoaded()) {
        logger().logMessage(LOG_DEBUG, "[setupAndProcess] Loading bundled resources");
        // A failed load is only logged; the render goes on without bundled resources.
        if (!textures_.loadBundledResources(definition_, frame.stream))
            logger().logMessage(LOG_ERROR, "Failed to load bundled resources");
    }
}

std::string GenericEffect::choosePlatform(const OFX::RenderArguments& args) const {
    // The host's flags decide first; Metal is taken only when CUDA is off.
    if (args.isEnabledCudaRender) return "cuda";
    if (args.isEnabledMetalRender) return "metal";
    bool hasCuda = false, hasOpenCL = false;
    auto note = [&](const KernelDef& k) {
        hasCuda = hasCuda || k.platform == "cuda";
        hasOpenCL = hasOpenCL || k.platform == "opencl";
    };
    for (const PipelineDef& p : definition_.getPipelines())
        for (const KernelDef& k : p.kernels) note(k);
    for (const KernelDef& k : definition_.getKernels()) note(k);
    // Without host flags, CUDA is used only when the definition has CUDA kernels and no OpenCL
    // ones. CUDA plus OpenCL kernels, or no kernels at all, give "opencl".
    if (hasCuda && !hasOpenCL) {
        logger().logMessage(LOG_INFO,
                            "Host doesn't report CUDA support, but plugin has CUDA kernels - using CUDA fallback");
        return "cuda";
    }
    return "opencl";
}

// The pool entry of this destination buffer, then the buffers the definition keeps across frames.
void GenericEffect::prepareBuffers(const OFX::RenderArguments& args, const FrameState& frame) {
    // The capacity depends on the instance's pipeline buffers, read before the pool lock is taken.
    const int mode = alphaMatte_.alphaMode;
    // Mode 3 always injects the matte; modes 0 and 2 inject only when a matte is connected; mode 1
    // never does.
    const bool matteInjected = mode == 3 || ((mode == 0 || mode == 2) && alphaMatte_.matteConnected);
    const std::size_t capacity = tovx::BufferPool::calculateMaxPoolSize(
        frame.width, frame.height, pipelineBuffers_.processBufferCount(), matteInjected);
    // Keyed by the host's buffer, which hosts recycle, not by a top-down image's copy made for this frame.
    activeManager_ = bufferPool_.getOrCreateBufferMgr(frame.destination->getPixelData(), capacity);
    logger().logMessage(LOG_DEBUG, "Phase B: Using buffer pool for dstImgBuffer=%p (pool size=%zu)", frame.dstPixels,
                        bufferPool_.size());

    // One process count per pipeline in multi-pipeline definitions, else a single one.
    const int processCount = definition_.hasMultiPipeline() ? static_cast<int>(definition_.getPipelines().size()) : 1;
    // Only a pipeline that runs more than once writes them; one-pass pipelines render straight into the output.
    if (pipelineWritesBuffers(args.time))
        pipelineBuffers_.ensurePipelineBuffers(frame.width, frame.height, processCount);
    else
        pipelineBuffers_.releasePipelineBuffers();
    if (!definition_.getAccumulationBuffers().empty())
        accumulation_.ensureAccumulationBuffers(definition_.getAccumulationBuffers(), frame.width, frame.height,
                                                args.renderScale);
    // The device-buffer block is reset every frame before the buffers are ensured again.
    deviceBuffers_.resetBlock();
    if (!definition_.getDeviceBuffers().empty()) {
        const double time = args.time;
        deviceBuffers_.ensureDeviceBuffers(
            definition_.getDeviceBuffers(), frame.width, frame.height,
            [this, time](const std::string& name) { return getParameterValue(name, time).asInt(); });
    }
}

void GenericEffect::readAuxRouting(double time) {
    // Reset first, so an inactive router or a failed read leaves index 0.
    auxInput2SourceIndex_ = 0;
    auxRouterActive_ = auxRouterExists(definition_, hostCaps_, getContext());
    if (!auxRouterActive_) return;
    try {
        auxInput2SourceIndex_ = fetchChoiceParam("_aux_input2_feeds")->getValueAtTime(time);
    } catch (const std::exception& e) {
        logger().logMessage(LOG_DEBUG, "Aux routing: could not read _aux_input2_feeds: %s", e.what());
    }
}

// The inputs' textures are in; add the buffers kept across frames that kernels read by name.
void GenericEffect::collectFrameTextures(FrameState& frame) const {
    logger().logMessage(LOG_DEBUG, "Images: %d, Textures: %d (base inputs only)", static_cast<int>(frame.images.size()),
                        static_cast<int>(frame.textures.size()));
    // Runs after the inputs, so the map holds input textures first and then the kept buffers.
    pipelineBuffers_.addTextures(frame.textures);
    accumulation_.addTextures(frame.textures);
    logger().logMessage(LOG_DEBUG, "Final texture count: %d", static_cast<int>(frame.textures.size()));
}

void GenericEffect::runPipelines(const OFX::RenderArguments& args, FrameState& frame) {
    const double time = args.time;
    const int processCount = definition_.hasMultiPipeline() ? static_cast<int>(definition_.getPipelines().size()) : 1;
    // The effect-level repeat count, resolved from a number or a parameter at this time.
    const int pipelineIterations = resolveExecutions(definition_.getEffectExecutions(), time, true);
    // Feedback copies between effect executions use the frame's stream, the same as every other
    // copy.
    const gpu::StreamHandle feedbackStream = frame.stream;
    for (int e = 0; e < pipelineIterations; ++e) {
        if (pipelineIterations > 1)
            logger().logMessage(LOG_DEBUG, "Effect execution %d/%d starting", e + 1, pipelineIterations);
        const auto start = std::chrono::steady_clock::now();
        const bool lastIteration = e == pipelineIterations - 1;
        if (definition_.hasMultiPipeline()) {
            const std::vector<PipelineDef>& processes = definition_.getPipelines();
            logger().logMessage(LOG_DEBUG, "Phase 3a.4: Multi-pipeline loop - %zu pipelines", processes.size());
            int processesRun = 0;
            for (std::size_t p = 0; p < processes.size(); ++p) {
                const PipelineDef& process = processes[p];
                std::vector<KernelDef> kernels;
                // Only kernels for the chosen platform run; a pipeline whose kernels are all for
                // other platforms is skipped below.
                for (const KernelDef& k : process.kernels)
                    if (k.platform == frame.platform) kernels.push_back(k);
                if (kernels.empty()) {
                    logger().logMessage(LOG_ERROR, "Phase 3a.4: Pipeline %d '%s' has no kernels for %s - skipping",
                                        static_cast<int>(p), process.name.c_str(), frame.platform.c_str());
                    continue;
                }
                ++processesRun;
                const int processIterations = resolveExecutions(process.executions, time, false);
                logger().logMessage(LOG_DEBUG,
                                    "🚀 Executing pipeline %d/%zu '%s' (%zu kernels, %d pipeline_executions from '%s')",
                                    static_cast<int>(p + 1), processes.size(), process.name.c_str(), kernels.size(),
                                    processIterations, process.executions.c_str());
                const bool lastProcess = p + 1 == processes.size();
                for (int r = 0; r < processIterations; ++r) {
                    if (processIterations > 1)
                        logger().logMessage(LOG_DEBUG, "🔁 Pipeline '%s' iteration %d/%d (effect iter %d/%d)",
                                            process.name.c_str(), r + 1, processIterations, e + 1, pipelineIterations);
                    void* output = nullptr;
                    int outputRowBytes = frame.dstRowBytes;
                    // Only the final run of the last pipeline in the last effect execution writes
                    // the destination. With 2 effect executions and a second pipeline of 3 runs,
                    // only e=1, p=1, r=2 does; every other run writes pipelineOutput[p] with
                    // packed rows.
                    if (lastIteration && lastProcess && r == processIterations - 1) {
                        output = frame.dstPixels;
                        logger().logMessage(LOG_DEBUG, "CUDA Pipeline %d: Writing to _dstImg (final output)",
                                            static_cast<int>(p));
                    } else {
                        output = pipelineBuffers_.outputBuffer(static_cast<int>(p));
                        outputRowBytes = tovx::PipelineBuffers::rowBytes(frame.width);
                        logger().logMessage(LOG_DEBUG, "CUDA Pipeline %d: Writing to pipelineOutput[%d] array (%p)",
                                            static_cast<int>(p), static_cast<int>(p), output);
                    }
                    runSinglePipeline(kernels, frame, output, outputRowBytes, args, static_cast<int>(p),
                                      static_cast<int>(processes.size()), e, pipelineIterations, r, processIterations);
                }
                // Accumulation copies happen only at full render scale, and read from wherever
                // this pipeline wrote last.
                if (accumulation_.hasBuffers() && tovx::AccumulationBuffers::isFullResolution(args.renderScale)) {
                    const bool wroteDestination = lastIteration && lastProcess;
                    accumulation_.deferredAccumulationCopy(
                        definition_.getAccumulationBuffers(), process.name, static_cast<int>(p),
                        wroteDestination ? frame.dstPixels : pipelineBuffers_.outputBuffer(static_cast<int>(p)),
                        wroteDestination ? static_cast<std::size_t>(frame.dstRowBytes)
                                         : static_cast<std::size_t>(tovx::PipelineBuffers::rowBytes(frame.width)),
                        time, [&frame](bool) { return frame.stream; });
                }
                logger().logMessage(LOG_DEBUG, "Phase 3a.4: Pipeline %d '%s' complete (%d executions)",
                                    static_cast<int>(p), process.name.c_str(), processIterations);
            }
            // Nothing ran: the output still holds whatever the host handed over, which is no render.
            if (processesRun == 0)
                throw std::runtime_error("No kernels of this effect run on platform '" + frame.platform + "'");
        } else {
            // The single-pipeline format writes the destination directly in every effect
            // execution, and it runs even when no kernel matches the platform.
            std::vector<KernelDef> kernels;
            for (const KernelDef& k : definition_.getKernels())
                if (k.platform == frame.platform) kernels.push_back(k);
            logger().logMessage(LOG_DEBUG, "Phase 3a.4: Single pipeline (old format) - %zu kernels", kernels.size());
            runSinglePipeline(kernels, frame, frame.dstPixels, frame.dstRowBytes, args, 0, 1, e, pipelineIterations, 0,
                              1);
        }
        if (pipelineIterations < 2)
            logger().logMessage(LOG_DEBUG, "Total pipeline execution: %lldms", millisecondsSince(start));
        else
            logger().logMessage(LOG_DEBUG, "Effect execution %d/%d: pipeline execution took %lldms", e + 1,
                                pipelineIterations, millisecondsSince(start));
        // Between effect executions the last pipeline's output becomes the next execution's
        // feedback; the final execution needs no copy because the destination holds the result.
        if (!lastIteration)
            pipelineBuffers_.copyPipelineToEffectOutput(definition_.hasMultiPipeline() ? processCount - 1 : 0,
                                                        feedbackStream);
    }
}

// Premultiplies and blends the output with the first source, in place.
void GenericEffect::applyFinalProcessing(const OFX::RenderArguments& args, FrameState& frame) {
    const double time = args.time;
    SystemParameters finalBlock{};
    finalBlock.width = frame.width;
    finalBlock.height = frame.height;
    finalBlock.timeTicks = tovx::timeTicks(time);
    // Blend is 1.0 when there is no "Blend" parameter or it cannot be read.
    float blend = 1.0f;
    try {
        if (paramExists("Blend")) blend = static_cast<float>(fetchDoubleParam("Blend")->getValueAtTime(time));
    } catch (const std::exception& e) {
        logger().logMessage(LOG_DEBUG, "Blend not readable, using 1.0: %s", e.what());
    }
    finalBlock.globalBlend = blend;
    finalBlock.premultiplyOutput = alphaMatte_.premultiplyOutput ? 1 : 0;
    // Without a buffer manager or a destination the step ends quietly after reading the blend.
    if (!activeManager_ || !frame.dstPixels) return;
    int srcRowBytes = 0;
    const void* src = frame.firstSource;
    bool found = false;
    // Required inputs are searched first and optional ones second. The first fetched one gives the
    // source's row bytes.
    for (int pass = 0; pass < 2 && !found; ++pass) {
        for (const InputDef& input : definition_.getInputs()) {
            if (input.optional != (pass == 1)) continue;
            auto it = frame.images.find(input.name);
            if (it != frame.images.end() && it->second) {
                srcRowBytes = frame.rows.at(it->first).rowBytes();
                found = true;
                break;
            }
        }
    }
    // A transition has no declared inputs to search, so the source side follows progress: below
    // 0.5 it is SourceFrom, from 0.5 on it is SourceTo.
    if (!found && getContext() == OFX::eContextTransition) {
        const char* name = getTransitionProgress(time) < 0.5 ? "SourceFrom" : "SourceTo";
        auto it = frame.images.find(name);
        if (it != frame.images.end() && it->second) srcRowBytes = frame.rows.at(it->first).rowBytes();
    }
    // A source of another size than the output cannot be blended pixel for pixel.
    if (src) {
        auto it = frame.images.find(frame.firstSourceName);
        if (it == frame.images.end() || !it->second ||
            it->second->getBounds().x2 - it->second->getBounds().x1 != frame.width ||
            it->second->getBounds().y2 - it->second->getBounds().y1 != frame.height) {
            src = nullptr;
        }
    }
    const gpu::StreamHandle stream = frame.stream;
    logger().logMessage(LOG_DEBUG, "Final processing stream: %p", reinterpret_cast<void*>(stream));
    // A null src reaches the pass when no source fits, so the output is processed without a source
    // to blend with.
    if (!activeManager_->applyFinalProcessing(stream, finalBlock, src, frame.dstPixels, frame.width, frame.height,
                                              srcRowBytes, frame.dstRowBytes, &visualizer_)) {
        // The output holds the frame without its blend or premultiplication: not the frame the artist asked for.
        logger().logMessage(LOG_ERROR, "Final processing failed");
        throw std::runtime_error("The final blend and premultiply pass failed");
    }
}

void GenericEffect::fetchInputs(const OFX::RenderArguments& args, FrameState& frame) {
    const double time = args.time;
    // In a transition only SourceFrom and SourceTo are fetched; the definition's inputs are not
    // read.
    if (getContext() == OFX::eContextTransition) {
        for (const char* name : {"SourceFrom", "SourceTo"}) {
            OFX::Clip* clip = nullptr;
            {
                std::lock_guard<std::mutex> lock(paramMapMutex_);
                auto it = clips_.find(name);
                if (it != clips_.end()) clip = it->second;
            }
            if (!clip || !clip->isConnected()) continue;
            // Marked connected even when the image fetched below turns out to be unusable.
            frame.connections[name] = true;
            std::unique_ptr<OFX::Image> image(clip->fetchImage(time));
            // A missing or unusable transition image is skipped without an error.
            if (!image || !usableFloatImage(*image)) continue;
            OFX::Image* raw = image.get();
            tovx::BottomUpRows& rows = bottomUpRows(frame, name, *raw, args.isEnabledCudaRender);
            frame.images[name] = raw;
            // owned keeps the image alive for the frame, while images holds the raw pointer the
            // kernels are given.
            frame.owned[name] = std::move(image);
            if (!frame.firstSource) {
                frame.firstSource = rows.pixels();
                frame.firstSourceName = name;
            }
            const OfxRectI b = raw->getBounds();
            // Transition sources go through createTexture on every frame, not through
            // makeOrRefreshTexture.
            if (textures_.createTexture(name, b.x2 - b.x1, b.y2 - b.y1, rows.pixels(), rows.rowBytes(), frame.stream))
                frame.textures[name] = textures_.textureOf(name);
            logger().logMessage(LOG_DEBUG, "Fetched %s image", name);
        }
        logger().logMessage(LOG_DEBUG, "Transition inputs: SourceFrom=%p, SourceTo=%p",
                            static_cast<void*>(frame.images.count("SourceFrom") ? frame.images["SourceFrom"] : nullptr),
                            static_cast<void*>(frame.images.count("SourceTo") ? frame.images["SourceTo"] : nullptr));
        return;
    }

    for (const InputDef& input : definition_.getInputs()) {
        logger().logMessage(LOG_DEBUG, "Processing input: %s", input.name.c_str());
        OFX::Clip* clip = nullptr;
        {
            std::lock_guard<std::mutex> lock(paramMapMutex_);
            auto it = clips_.find(input.name);
            if (it != clips_.end()) clip = it->second;
        }
        if (!clip) {
            // Only a clip that was never fetched as a clip fails a required input here; optional
            // ones are skipped.
            if (!input.optional) throw std::runtime_error("Required input " + input.name + " not available");
            continue;
        }
        const bool connected = clip->isConnected();
        frame.connections[input.name] = connected;
        if (input.optional && !connected) {
            logger().logMessage(LOG_DEBUG, "Optional input %s not connected", input.name.c_str());
            continue;
        }
        std::unique_ptr<OFX::Image> image(clip->fetchImage(time));
        // An unusable required input fails the frame; an unusable optional one is dropped and
        // handled like a failed fetch below.
        if (image && !usableFloatImage(*image)) {
            // Bytes the kernels cannot read are treated as no image at all.
            logger().logMessage(LOG_ERROR, "Input '%s' is not a float RGBA image with valid rows", input.name.c_str());
            if (!input.optional) throw std::runtime_error("Unsupported pixel format on input: " + input.name);
            image.reset();
        }
        if (!image) {
            if (!input.optional) {
                logger().logMessage(LOG_ERROR,
                                    "fetchImage returned NULL for required input '%s' at time %f — aborting render",
                                    input.name.c_str(), time);
                throw std::runtime_error("Failed to fetch input image: " + input.name);
            }
            logger().logMessage(LOG_ERROR,
                                "fetchImage returned NULL for optional input '%s' at time %f — falling back to noinput "
                                "default texture",
                                input.name.c_str(), time);
            // The optional input is marked disconnected, so the kernels fall back to the default
            // texture named in the log message.
            frame.connections[input.name] = false;
            continue;
        }
        OFX::Image* raw = image.get();
        tovx::BottomUpRows& rows = bottomUpRows(frame, input.name, *raw, args.isEnabledCudaRender);
        frame.images[input.name] = raw;
        frame.owned[input.name] = std::move(image);
        // The first usable input, required or optional in declaration order, becomes the blend
        // source.
        if (!frame.firstSource) {
            frame.firstSource = rows.pixels();
            frame.firstSourceName = input.name;
        }
        makeOrRefreshTexture(input.name, *raw, frame);
    }
}

void GenericEffect::makeOrRefreshTexture(const std::string& name, OFX::Image& image, FrameState& frame) {
    const OfxRectI b = image.getBounds();
    // The rows must already be registered by bottomUpRows; at() throws for a name that has none.
    tovx::BottomUpRows& rows = frame.rows.at(name);
    const TovxTexture texture =
        textures_.refreshTexture(name, b.x2 - b.x1, b.y2 - b.y1, rows.pixels(), rows.rowBytes(), frame.stream);
    // A null texture keeps the frame map as it was for this name.
    if (texture) frame.textures[name] = texture;
}

void GenericEffect::fetchMatte(const OFX::RenderArguments& args, FrameState& frame) {
    // The matte state is re-read and the injection state cleared every frame, before either is
    // used.
    fetchAlphaMatteState();
    matteInjection_ = MatteInjection{};
    const int mode = alphaMatte_.alphaMode;
    // Injection also happens when aux input 2 is routed to the index one past the declared inputs:
    // with 2 inputs, index 2 injects.
    const bool inject =
        mode == 3 ||
        ((mode == 0 || mode == 2) &&
         (alphaMatte_.matteConnected || auxInput2SourceIndex_ == static_cast<int>(definition_.getInputs().size())));
    // The inject buffer is released as soon as a frame does not inject.
    if (!inject && activeManager_) activeManager_->releaseMatteInjectBuffer();
    // Only modes 0 and 2 with a connected matte fetch the matte image; mode 3 injects without
    // fetching one.
    if (!(alphaMatte_.matteConnected && (mode == 0 || mode == 2))) return;
    OFX::Clip* matte = nullptr;
    try {
        matte = fetchClip("Matte");
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "Alpha/Matte: could not fetch Matte clip for image fetch: %s", e.what());
        return;
    }
    if (!matte || !matte->isConnected()) {
        logger().logMessage(LOG_DEBUG, "Matte clip not connected — skipping image fetch");
        return;
    }
    std::unique_ptr<OFX::Image> image(matte->fetchImage(args.time));
    // A missing or unusable matte is skipped for this frame only, without an error.
    if (!image || !usableFloatImage(*image)) {
        logger().logMessage(
            LOG_DEBUG, "fetchImage returned NULL for 'Matte' at time %f — skipping injection this frame", args.time);
        return;
    }
    OFX::Image* raw = image.get();
    bottomUpRows(frame, "Matte", *raw, args.isEnabledCudaRender);
    frame.images["Matte"] = raw;
    frame.owned["Matte"] = std::move(image);
    makeOrRefreshTexture("Matte", *raw, frame);
}

void GenericEffect::readParameterValues(double time, FrameState& frame) {
    // Every declared parameter is read at the render time, so frame.values holds all declared
    // names.
    for (const ParameterDef& def : definition_.getParameters())
        frame.values[def.name] = getParameterValue(def.name, time);
    // The dump below is written once per instance, on its first render.
    if (firstRenderDumpWritten_) return;
    firstRenderDumpWritten_ = true;
    logger().logMessage(LOG_INFO, "=== FIRST RENDER PARAMETER DUMP ===");
    for (const ParameterDef& def : definition_.getParameters()) {
        const char* n = def.name.c_str();
        const char* t = def.type.c_str();
        bool fetched;
        {
            std::lock_guard<std::mutex> lock(paramMapMutex_);
            fetched = params_.count(def.name) != 0;
        }
        const ParameterValue& v = frame.values[def.name];
        if (!fetched) {
            // A parameter the definition declares but the host never gave is reported as NOT
            // FOUND, whatever its value reads as.
            logger().logMessage(LOG_INFO, "  %s [%s]: NOT FOUND", n, t);
        } else if (def.type == "float" || def.type == "double") {
            logger().logMessage(LOG_INFO, "  %s [%s]: %.4f (default=%.4f)", n, t, v.asDouble(), def.defaultValue);
        } else if (def.type == "int" || def.type == "choice") {
            logger().logMessage(LOG_INFO, "  %s [%s]: %d (default=%d)", n, t, v.asInt(),
                                static_cast<int>(def.defaultValue));
        } else if (def.type == "bool") {
            logger().logMessage(LOG_INFO, "  %s [%s]: %s (default=%s)", n, t, v.asBool() ? "true" : "false",
                                def.defaultBool ? "true" : "false");
        } else if (def.type == "vec2") {
            logger().logMessage(LOG_INFO, "  %s [%s]: (%.4f, %.4f)", n, t, v.x, v.y);
        } else if (def.type == "vec3" || def.type == "color") {
            logger().logMessage(LOG_INFO, "  %s [%s]: (%.4f, %.4f, %.4f)", n, t, v.x, v.y, v.z);
        } else {
            logger().logMessage(LOG_INFO, "  %s [%s]: (complex type)", n, t);
        }
    }
    logger().logMessage(LOG_INFO, "=== END PARAMETER DUMP ===");
}

int GenericEffect::resolveExecutions(const std::string& text, double time, bool logDynamic) {
    // An empty text or "1" means one run.
    if (text.empty() || text == "1") return 1;
    if (text.compare(0, 6, "param:") == 0) {
        const std::string name = text.substr(6);
        // A "param:" text reads that integer parameter at this time with no clamping, so 0 or a
        // negative value passes straight through.
        const int value = getIntParameter(name, time);
        if (logDynamic)
            logger().logMessage(LOG_DEBUG, "Dynamic effect executions from parameter '%s': %d", name.c_str(), value);
        return value;
    }
    try {
        // Other text is parsed with stoi and raised to at least 1: "3" gives 3, "3x" gives 3, "0"
        // gives 1. Text stoi rejects, or a number out of range, gives 1.
        return std::max(1, std::stoi(text));
    } catch (const std::exception&) {
        return 1;
    }
}

void GenericEffect::runSinglePipeline(const std::vector<KernelDef>& kernels, FrameState& frame, void* output,
                                      int outputRowBytes, const OFX::RenderArguments& args, int processIndex,
                                      int processCount, int pipelineIteration, int pipelineIterations,
                                      int processIteration, int processIterations) {
    logger().logMessage(LOG_DEBUG, "runSinglePipeline: pipeline %d/%d, output=%p, size=%dx%d, kernels=%zu",
                        processIndex + 1, processCount, output, frame.width, frame.height, kernels.size());
    // A fresh processor is built for every pipeline run and set up entirely from the frame state.
    GenericProcessor processor(*this, definition_);
    processor.setOutputBuffer(output, outputRowBytes);
    processor.setBufferManager(activeManager_);
    // The pool flush keeps the manager this frame uses.
    processor.setPoolFlushCallback([this](RenderBufferManager* keep) { bufferPool_.flushBufferPoolExcept(keep); });
    processor.setKernels(kernels);
    processor.setPipelineContext(processIndex, processCount);
    processor.setExecutionContext(pipelineIteration, pipelineIterations, processIteration, processIterations);
    processor.setImages(frame.images);
    processor.setParameters(frame.values);
    processor.setTextures(frame.textures);
    processor.setConnectionStatus(frame.connections);
    processor.setAuxInput2Feeds(auxInput2SourceIndex_);
    processor.setAuxRoutingActive(auxRouterActive_);
    auto matte = frame.textures.find("Matte");
    // The matte texture is passed as 0 when the frame fetched no matte.
    processor.setMatteState(alphaMatte_.alphaMode, alphaMatte_.matteConnected,
                            matte != frame.textures.end() ? matte->second : 0);
    processor.setGPURenderArgs(args);
    processor.setRenderWindow(args.renderWindow);

    processor.setDefaultTextures(&textures_);
    processor.setMatteInjection(&matteInjection_);
    if (getContext() == OFX::eContextTransition) processor.setTransitionProgress(getTransitionProgress(args.time));
    processor.setFrameProgress(frame.progress);
    // Host memory renders CUDA kernels all the same, on the instance's own stream.
    bool hasCudaKernel = false;
    for (const KernelDef& k : kernels) hasCudaKernel = hasCudaKernel || k.platform == "cuda";
    // Without CUDA images the frame's stream is still handed over, so CUDA kernels run on the
    // instance's stream rather than the default one.
    if (!args.isEnabledCudaRender && hasCudaKernel) {
        logger().logMessage(LOG_DEBUG, "Forcing CUDA render mode (stream=%p)", reinterpret_cast<void*>(frame.stream));
        processor.forceCudaRenderWithStream(reinterpret_cast<void*>(frame.stream));
    }

    BundledResources bundled{};
    textures_.populateBundledResources(bundled);
    processor.setBundledResources(bundled);
    processor.setDeviceBuffers(deviceBuffers_.block());

    // The accumulation state is worked out anew for every pipeline run. Names the frame lacks read
    // as 1.
    const bool accumulationValid = accumulation_.computeAccumulationState(
        definition_.getAccumulationBuffers(), args.time, args.renderScale, hostCaps_.accumulationTolerance,
        [&frame](const std::string& name) {
            auto it = frame.values.find(name);
            return it != frame.values.end() ? it->second.asInt() : 1;
        },
        this);
    processor.setAccumulationState(accumulationValid, accumulation_.lastAccumulatedTime());
    processor.setStrobeState(accumulation_.strobeState());

    logger().logMessage(LOG_DEBUG, "runSinglePipeline: calling processor->process()");
    processor.process();
    logger().logMessage(LOG_DEBUG, "runSinglePipeline: complete");
}

// The passes a frame runs on the platform: every pipeline run times its processes' runs times their kernels'
// executions.
int GenericEffect::framePassCount(double time, const std::string& platform) {
    // In double: counts from parameters may be large, and a progress fraction needs no more precision.
    auto passesOf = [&platform](const std::vector<KernelDef>& kernels) {
        double passes = 0;
        for (const KernelDef& k : kernels)
            if (k.platform == platform) passes += std::max(0, k.executions);
        return passes;
    };
    double perRun = 0;
    if (definition_.hasMultiPipeline()) {
        for (const PipelineDef& process : definition_.getPipelines())
            perRun += std::max(0, resolveExecutions(process.executions, time, false)) * passesOf(process.kernels);
    } else {
        perRun = passesOf(definition_.getKernels());
    }
    const double passes = std::max(0, resolveExecutions(definition_.getEffectExecutions(), time, false)) * perRun;
    // Clamped to between 1 and 2^30 before the cast to int, so a frame with no matching kernels
    // still counts one pass.
    return static_cast<int>(std::min(std::max(passes, 1.0), 1073741824.0));
}

// True when some process output or the pipeline's feedback is written between passes this frame.
bool GenericEffect::pipelineWritesBuffers(double time) {
    // More than one effect execution needs the feedback buffer.
    if (resolveExecutions(definition_.getEffectExecutions(), time, false) > 1) return true;
    if (!definition_.hasMultiPipeline()) return false;
    const std::vector<PipelineDef>& processes = definition_.getPipelines();
    // Two or more pipelines pass their outputs through the buffers; a single pipeline needs them
    // only when it runs more than once.
    if (processes.size() > 1) return true;
    for (const PipelineDef& process : processes)
        if (resolveExecutions(process.executions, time, false) > 1) return true;
    return false;
}
