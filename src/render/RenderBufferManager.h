// Ping-pong arrays, textures and surfaces of one image size, the final pass's arrays and the matte-injection
// target, on the device facade.
#pragma once

#include <cstddef>
#include <functional>

#include "gpu/gpu_runtime.h"
#include "kernels/kernel_args.h"

#include "render/framework_passes.h"

class RenderBufferManager {
public:
    RenderBufferManager() = default;
    ~RenderBufferManager();
    RenderBufferManager(const RenderBufferManager&) = delete;
    RenderBufferManager& operator=(const RenderBufferManager&) = delete;

    bool initializeCUDA(int width, int height, tovx::gpu::StreamHandle stream, const void* dstImageBuffer,
                        int totalPasses);

    // Pass 0 reads no array; odd passes read A and write B; even passes above 0 read B and write A.
    TovxTexture getInputTexture(int pass) const;
    TovxSurface getOutputSurface(int pass) const;

    bool copyFinalArrayToBuffer(tovx::gpu::StreamHandle stream, int totalPasses, void* dst, int width, int height,
                                int dstPitch);
    bool applyFinalProcessing(tovx::gpu::StreamHandle stream, const SystemParameters& system, const void* src,
                              void* dst, int width, int height, int srcPitch, int dstPitch,
                              const AudioVisualizerData* visualizer);
    TovxTexture applyMatteInjection(tovx::gpu::StreamHandle stream, TovxTexture srcTexture, TovxTexture matteTexture,
                                    int mode);
    void releaseMatteInjectBuffer();
    void releaseFinalPassArrays();
    void cleanupPingPongPool();
    void cleanup();

    bool isInitialized() const { return initialized_; }
    // Why the last initialisation or final copy failed.
    tovx::gpu::Status lastFailure() const { return lastFailure_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int passCount() const { return passCount_; }

private:
    int width_ = 0;
    int height_ = 0;
    int passCount_ = 0;
    std::size_t bufferSize_ = 0;
    bool initialized_ = false;
    tovx::gpu::Status lastFailure_ = tovx::gpu::Status::Success;
    TovxTexture textureA_ = 0;
    TovxTexture textureB_ = 0;
    TovxSurface surfaceA_ = 0;
    TovxSurface surfaceB_ = 0;
    tovx::gpu::ArrayHandle arrayA_ = nullptr;
    tovx::gpu::ArrayHandle arrayB_ = nullptr;
    // Kept between frames, like every other array of the manager.
    FinalPassArrays finalArrays_;
    tovx::gpu::ArrayHandle matteArray_ = nullptr;
    TovxSurface matteSurface_ = 0;
    TovxTexture matteTexture_ = 0;
    int matteWidth_ = 0;
    int matteHeight_ = 0;
};

// The device routines behind RenderBufferManager.
namespace RenderBufferManagerCUDA {

struct Resources {
    tovx::gpu::ArrayHandle arrayA = nullptr;
    tovx::gpu::ArrayHandle arrayB = nullptr;
    TovxTexture textureA = 0;
    TovxTexture textureB = 0;
    TovxSurface surfaceA = 0;
    TovxSurface surfaceB = 0;
};

// Allocates everything of one manager; `out` is written only on full success, `failure` (when given) on failure.
bool initialize(int width, int height, int totalPasses, Resources* out, tovx::gpu::Status* failure = nullptr);
bool copyArrayToBuffer(tovx::gpu::StreamHandle stream, tovx::gpu::ArrayHandle array, void* dst, int width, int height,
                       int dstPitch, tovx::gpu::Status* failure = nullptr);
tovx::gpu::MemcpyKind getMemcpyKindForBuffer(const void* pointer, bool isDestination);
// Runs `copy` between two events on the stream; the elapsed milliseconds, 0 when untimed or failed.
float timedCopy(tovx::gpu::StreamHandle stream, const std::function<tovx::gpu::Status()>& copy, const char* label);
void cleanup(Resources& resources);

}  // namespace RenderBufferManagerCUDA
