// Ping-pong render buffers of one image size: allocation, reuse, read-back and the framework passes.
#include "render/RenderBufferManager.h"

#include <atomic>
#include <ctime>

#include "log/Logger.h"
#include "render/framework_passes.h"

namespace gpu = tovx::gpu;

namespace {

Logger& logger() { return Logger::getInstance(); }

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Process-wide metrics of initialisations; plain counters, a lost count only affects the log.
struct InitMetrics {
    int totalInits = 0;
    int totalFailures = 0;
    int dstImgBufferChanges = 0;
    const void* lastDstImgBuffer = nullptr;
    long long lastReportTime = 0;
};
InitMetrics g_metrics;
std::atomic<unsigned long> g_frameCounter{0};
std::atomic<bool> g_copyKindLogged{false};

}  // namespace

RenderBufferManager::~RenderBufferManager() { cleanup(); }

// Reuse depends on size alone, so a new pass count only updates passCount_: the two arrays
// alternate for any number of passes. The stream is unused here, and dstImageBuffer only feeds the
// metrics as an address.
bool RenderBufferManager::initializeCUDA(int width, int height, gpu::StreamHandle /*stream*/,
                                         const void* dstImageBuffer, int totalPasses) {
    if (initialized_ && width == width_ && height == height_) {
        if (totalPasses != passCount_) {
            logger().logMessage(LOG_DEBUG,
                                "RenderBufferManager: Pass count changed (%d→%d) but reusing buffers (same size)",
                                passCount_, totalPasses);
            passCount_ = totalPasses;
        } else {
            logger().logMessage(LOG_DEBUG, "RenderBufferManager: Reusing existing buffers (%dx%d)", width_, height_);
        }
        return true;
    }
    // The size changed, so only the ping-pong pool is freed before reallocating. The matte target
    // and the final-pass arrays are left as they are.
    if (initialized_) {
        logger().logMessage(LOG_DEBUG, "RenderBufferManager: Dimensions changed (%dx%d→%dx%d) - reallocating", width_,
                            height_, width, height);
        cleanupPingPongPool();
    }

    // Counted before allocating, so a failed attempt still counts as an initialisation.
    ++g_metrics.totalInits;
    if (dstImageBuffer != g_metrics.lastDstImgBuffer) {
        ++g_metrics.dstImgBufferChanges;
        g_metrics.lastDstImgBuffer = dstImageBuffer;
    }
    const long long now = static_cast<long long>(std::time(nullptr));
    // A report goes out on the first call in a new second, as long as an earlier call set
    // lastReportTime. Trace: calls at t=100, t=100 and t=101 report "3 inits". The third call is
    // included and then wiped by the reset, and its own failure, if any, is counted after the
    // reset.
    if (now != g_metrics.lastReportTime && g_metrics.lastReportTime != 0) {
        logger().logMessage(
            LOG_DEBUG,
            "📊 RenderBufferManager CUDA metrics (last second): %d inits, %d failures, %d dstImgBuffer changes",
            g_metrics.totalInits, g_metrics.totalFailures, g_metrics.dstImgBufferChanges);
        g_metrics.totalInits = g_metrics.totalFailures = g_metrics.dstImgBufferChanges = 0;
    }
    g_metrics.lastReportTime = now;

    // Set before allocating so the log shows the new size. On failure they are set back to 0, so
    // width() and height() report no size.
    width_ = width;
    height_ = height;
    // Computed in size_t so that large frames do not overflow int. Here it only feeds the log.
    bufferSize_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * gpu::kTexelBytes;
    logger().logMessage(LOG_INFO, "RenderBufferManager: Allocating CUDA ping-pong buffers (%dx%d, %.2f MB each)", width,
                        height, mib(bufferSize_));

    // initialize writes r only on full success. On failure the members keep the null values that
    // cleanupPingPongPool or the defaults left.
    RenderBufferManagerCUDA::Resources r;
    if (!RenderBufferManagerCUDA::initialize(width, height, totalPasses, &r, &lastFailure_)) {
        logger().logMessage(LOG_ERROR, "Failed to initialize CUDA buffers");
        ++g_metrics.totalFailures;
        width_ = height_ = 0;
        return false;
    }
    arrayA_ = r.arrayA;
    arrayB_ = r.arrayB;
    textureA_ = r.textureA;
    textureB_ = r.textureB;
    surfaceA_ = r.surfaceA;
    surfaceB_ = r.surfaceB;
    // Recorded only on success, together with initialized_.
    passCount_ = totalPasses;
    initialized_ = true;
    logger().logMessage(LOG_INFO, "RenderBufferManager: CUDA buffers initialized successfully");
    return true;
}

// Negative passes also get 0. For pass 0 the caller supplies its own input.
TovxTexture RenderBufferManager::getInputTexture(int pass) const {
    if (!initialized_) {
        logger().logMessage(LOG_ERROR, "RenderBufferManager not initialized");
        return 0;
    }
    if (pass <= 0) return 0;
    return (pass % 2 == 1) ? textureA_ : textureB_;
}

// Every pass writes the array that the next pass reads. Pass 0 writes A, pass 1 reads A and writes
// B, pass 2 reads B and writes A. In C++ -1 % 2 is -1, so negative passes write A.
TovxSurface RenderBufferManager::getOutputSurface(int pass) const {
    if (!initialized_) {
        logger().logMessage(LOG_ERROR, "RenderBufferManager not initialized");
        return 0;
    }
    return (pass % 2 == 1) ? surfaceB_ : surfaceA_;
}

bool RenderBufferManager::copyFinalArrayToBuffer(gpu::StreamHandle stream, int totalPasses, void* dst, int width,
                                                 int height, int dstPitch) {
    if (!initialized_) {
        logger().logMessage(LOG_ERROR, "RenderBufferManager not initialized for final copy");
        return false;
    }
    // The last pass is totalPasses-1. With totalPasses=3, pass 2 wrote A, so A is read; with
    // totalPasses=2, pass 1 wrote B. With totalPasses=0, B is chosen.
    const bool fromA = (totalPasses % 2) == 1;
    logger().logMessage(LOG_DEBUG, "Copying final result from cudaArray%s to output buffer (pitch=%d bytes)",
                        fromA ? "A" : "B", dstPitch);
    // The caller's width and height set the copied region, so they must not exceed the manager's
    // size.
    return RenderBufferManagerCUDA::copyArrayToBuffer(stream, fromA ? arrayA_ : arrayB_, dst, width, height, dstPitch,
                                                      &lastFailure_);
}

bool RenderBufferManager::applyFinalProcessing(gpu::StreamHandle stream, const SystemParameters& system,
                                               const void* src, void* dst, int width, int height, int srcPitch,
                                               int dstPitch, const AudioVisualizerData* visualizer) {
    // A null visualizer counts as inactive. An active visualizer lets this run without the
    // ping-pong pool, because it stages through finalArrays_.
    const bool visualizerActive = visualizer && (visualizer->showMonitor != 0 || visualizer->toolRunning != 0);
    if (!initialized_ && !visualizerActive) {
        logger().logMessage(LOG_ERROR, "RenderBufferManager not initialized for final processing");
        return false;
    }
    // Full blend, no premultiply and no monitor would write back exactly what it read: skip the staging.
    if (system.globalBlend >= 1.0f && system.premultiplyOutput == 0 && !visualizerActive) {
        logger().logMessage(LOG_DEBUG, "Final processing skipped (full blend, no premultiply, no monitor)");
        return true;
    }
    return tovxApplyFinalProcessing(stream, system, src, dst, width, height, static_cast<std::size_t>(srcPitch),
                                    static_cast<std::size_t>(dstPitch), visualizer, &finalArrays_);
}

// The matte members are passed by address, so the helper can create or replace the target and
// record its size. releaseMatteInjectBuffer frees them.
TovxTexture RenderBufferManager::applyMatteInjection(gpu::StreamHandle stream, TovxTexture srcTexture,
                                                     TovxTexture matteTexture, int mode) {
    return tovxApplyMatteInjection(stream, srcTexture, matteTexture, mode, &matteArray_, &matteSurface_, &matteTexture_,
                                   &matteWidth_, &matteHeight_);
}

// The helper is called only when something is held. The members are then zeroed here anyway, so
// repeated calls do nothing more.
void RenderBufferManager::releaseMatteInjectBuffer() {
    if (matteArray_ || matteSurface_ || matteTexture_)
        tovxReleaseMatteInjection(&matteArray_, &matteSurface_, &matteTexture_, &matteWidth_, &matteHeight_);
    matteArray_ = nullptr;
    matteSurface_ = 0;
    matteTexture_ = 0;
    matteWidth_ = matteHeight_ = 0;
}

void RenderBufferManager::releaseFinalPassArrays() { tovxReleaseFinalPassArrays(finalArrays_); }

// A manager that is not initialised has nothing to free, so this returns at once.
void RenderBufferManager::cleanupPingPongPool() {
    if (!initialized_) return;
    // Aggregate order must match Resources: arrayA, arrayB, textureA, textureB, surfaceA,
    // surfaceB.
    RenderBufferManagerCUDA::Resources r{arrayA_, arrayB_, textureA_, textureB_, surfaceA_, surfaceB_};
    RenderBufferManagerCUDA::cleanup(r);
    arrayA_ = arrayB_ = nullptr;
    textureA_ = textureB_ = 0;
    surfaceA_ = surfaceB_ = 0;
    // Clearing this makes the next initializeCUDA allocate, even for the same size.
    initialized_ = false;
    logger().logMessage(LOG_DEBUG, "RenderBufferManager: CUDA buffers cleaned up");
}

// The matte and final-pass resources are released before the ping-pong pool. The destructor runs
// this same sequence.
void RenderBufferManager::cleanup() {
    releaseMatteInjectBuffer();
    releaseFinalPassArrays();
    cleanupPingPongPool();
}

namespace RenderBufferManagerCUDA {

bool initialize(int width, int height, int totalPasses, Resources* out, gpu::Status* failure) {
    Resources r;
    // Records the status when asked, logs it through the format's %s, clears the device error and
    // frees whatever r already holds. cleanup skips members that are still null or 0.
    auto fail = [&](const char* format, gpu::Status status) {
        if (failure) *failure = status;
        logger().logMessage(LOG_ERROR, format, gpu::errorString(status));
        gpu::getLastError();
        cleanup(r);
        return false;
    };
    gpu::Status s = gpu::mallocArray(&r.arrayA, width, height);
    if (s != gpu::Status::Success) return fail("Failed to allocate CUDA array A: %s", s);
    s = gpu::mallocArray(&r.arrayB, width, height);
    if (s != gpu::Status::Success) return fail("Failed to allocate CUDA array B: %s", s);

    // Both textures share one descriptor, and res is reused with only the array swapped.
    const gpu::TextureDesc desc = tovxStandardTextureDesc();
    gpu::ResourceDesc res;
    res.type = gpu::ResourceType::Array;
    res.array = r.arrayA;
    s = gpu::createTextureObject(&r.textureA, res, desc);
    if (s != gpu::Status::Success) return fail("Failed to create texture object A: %s", s);
    res.array = r.arrayB;
    s = gpu::createTextureObject(&r.textureB, res, desc);
    if (s != gpu::Status::Success) return fail("Failed to create texture object B: %s", s);

    s = gpu::createSurfaceObject(&r.surfaceA, r.arrayA);
    if (s != gpu::Status::Success) return fail("Failed to create surface object A: %s", s);
    s = gpu::createSurfaceObject(&r.surfaceB, r.arrayB);
    if (s != gpu::Status::Success) return fail("Failed to create surface object B: %s", s);

    *out = r;
    logger().logMessage(LOG_INFO, "RenderBufferManager CUDA: Initialized %dx%d ping-pong buffers (totalPasses=%d)",
                        width, height, totalPasses);
    return true;
}

gpu::MemcpyKind getMemcpyKindForBuffer(const void* pointer, bool isDestination) {
    return tovxGetMemcpyKindForBuffer(pointer, isDestination);
}

// If either event cannot be created, the one that was made is destroyed, the copy runs untimed and
// 0 is returned. The copy's status is dropped there, so copyArrayToBuffer captures it in its
// lambda.
float timedCopy(gpu::StreamHandle stream, const std::function<gpu::Status()>& copy, const char* label) {
    gpu::EventHandle start = 0, end = 0;
    if (gpu::eventCreate(&start) != gpu::Status::Success || gpu::eventCreate(&end) != gpu::Status::Success) {
        if (start) gpu::eventDestroy(start);
        if (end) gpu::eventDestroy(end);
        gpu::getLastError();
        copy();
        gpu::streamSynchronize(stream);  // a failure stays the last error for the caller
        return 0.0f;
    }
    // Both events go on the copy's stream and bracket it. Synchronising first ensures the end
    // event has completed before the elapsed time is read.
    gpu::eventRecord(start, stream);
    const gpu::Status status = copy();
    gpu::eventRecord(end, stream);
    gpu::streamSynchronize(stream);
    float ms = 0.0f;
    gpu::eventElapsedTime(&ms, start, end);
    gpu::eventDestroy(start);
    gpu::eventDestroy(end);
    // A failed copy also returns 0, so 0 alone does not show whether the copy was timed or failed.
    if (status != gpu::Status::Success) {
        logger().logMessage(LOG_DEBUG, "CopyTiming[%s]: copy failed — %s", label, gpu::errorString(status));
        return 0.0f;
    }
    return ms;
}

bool copyArrayToBuffer(gpu::StreamHandle stream, gpu::ArrayHandle array, void* dst, int width, int height, int dstPitch,
                       gpu::Status* failure) {
    // The destination pointer alone decides the path. Device destinations are copied and
    // synchronised untimed; every other kind goes through timedCopy.
    const gpu::MemcpyKind kind = getMemcpyKindForBuffer(dst, true);
    // exchange returns the previous value, so only the first caller in the process logs, even when
    // several threads race.
    if (!g_copyKindLogged.exchange(true)) {
        logger().logMessage(LOG_INFO,
                            "[CopyTiming] D2H copyKind=%d (0=H2H,1=H2D,2=D2D,3=D2H,4=default) for dstBuffer=%p",
                            static_cast<int>(kind), dst);
    }
    // The bytes read per row from the array. dstPitch must be at least this; any padding beyond it
    // in the destination is left untouched.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * gpu::kTexelBytes;
    gpu::Status status = gpu::Status::Success;
    if (kind == gpu::MemcpyKind::DeviceToDevice) {
        status = gpu::copy2DFromArrayAsync(dst, static_cast<std::size_t>(dstPitch), array, 0, 0, rowBytes,
                                           static_cast<std::size_t>(height), kind, stream);
        // Synchronises only when the copy was enqueued, so the data is complete on return.
        if (status == gpu::Status::Success) status = gpu::streamSynchronize(stream);
    } else {
        // On the render's stream too: the legacy default stream would serialise every instance's read-back.
        const float ms = timedCopy(
            stream,
            [&]() {
                status = gpu::copy2DFromArrayAsync(dst, static_cast<std::size_t>(dstPitch), array, 0, 0, rowBytes,
                                                   static_cast<std::size_t>(height), kind, stream);
                return status;
            },
            "D2H");
        // This also clears the error state. A failed copy keeps its own status; otherwise any
        // pending error is used, including one from the untimed fallback.
        const gpu::Status last = gpu::getLastError();
        if (status == gpu::Status::Success) status = last;
        // The pre-increment makes the first frame log 1. H2D is always 0.0 here, pinned is always
        // "no", and total equals the D2H time.
        logger().logMessage(LOG_INFO, "[CopyTiming] frame=%lu  H2D=%.2fms  D2H=%.2fms  total=%.2fms  pinned=%s",
                            ++g_frameCounter, 0.0, ms, ms, "no");
    }
    if (status != gpu::Status::Success) {
        logger().logMessage(LOG_ERROR, "cudaMemcpy2DFromArray failed: %s (copyKind=%d)", gpu::errorString(status),
                            static_cast<int>(kind));
        if (failure) *failure = status;
        gpu::getLastError();
        return false;
    }
    return true;
}

// Textures and surfaces are destroyed before the arrays they view, each only when set. The reset
// to Resources{} makes a second cleanup of the same set do nothing.
void cleanup(Resources& r) {
    if (r.textureA) gpu::destroyTextureObject(r.textureA);
    if (r.textureB) gpu::destroyTextureObject(r.textureB);
    if (r.surfaceA) gpu::destroySurfaceObject(r.surfaceA);
    if (r.surfaceB) gpu::destroySurfaceObject(r.surfaceB);
    if (r.arrayA) gpu::freeArray(r.arrayA);
    if (r.arrayB) gpu::freeArray(r.arrayB);
    gpu::getLastError();
    r = Resources{};
    logger().logMessage(LOG_DEBUG, "RenderBufferManager CUDA: Cleaned up");
}

}  // namespace RenderBufferManagerCUDA
