// Ping-pong arrays, textures and surfaces of one image size, plus the matte-injection target, on the device facade.
#pragma once

#include <cstddef>
#include <functional>

#include "gpu/gpu_runtime.h"
#include "kernels/kernel_args.h"

// Linear buffers may come from a caller's allocator; without one they come from the device runtime.
struct GPUBufferAllocator {
    float* (*allocate)(std::size_t bytes, void* user) = nullptr;
    void (*release)(float* buffer, void* user) = nullptr;
    void* user = nullptr;
};

class RenderBufferManager {
public:
    RenderBufferManager() = default;
    ~RenderBufferManager();
    RenderBufferManager(const RenderBufferManager&) = delete;
    RenderBufferManager& operator=(const RenderBufferManager&) = delete;

    bool initializeCUDA(int width, int height, tovx::gpu::StreamHandle stream, const void* dstImageBuffer,
                        int totalPasses, const GPUBufferAllocator* allocator);

    // Pass 0 reads no array; odd passes read A and write B; even passes above 0 read B and write A.
    TovxTexture getInputTexture(int pass) const;
    TovxSurface getOutputSurface(int pass) const;
    float* getInputBuffer(int pass) const;
    float* getOutputBuffer(int pass) const;
    float* getFinalOutput(int totalPasses) const;

    bool copyFinalArrayToBuffer(tovx::gpu::StreamHandle stream, int totalPasses, void* dst, int width, int height,
                                int dstPitch);
    bool applyFinalProcessing(tovx::gpu::StreamHandle stream, const SystemParameters& system, const void* src,
                              void* dst, int width, int height, int srcPitch, int dstPitch,
                              const AudioVisualizerData* visualizer);
    TovxTexture applyMatteInjection(tovx::gpu::StreamHandle stream, TovxTexture srcTexture, TovxTexture matteTexture,
                                    int mode);
    void releaseMatteInjectBuffer();
    void cleanupPingPongPool();
    void cleanup();

    bool isInitialized() const { return initialized_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int passCount() const { return passCount_; }

private:
    int width_ = 0;
    int height_ = 0;
    int passCount_ = 0;
    std::size_t bufferSize_ = 0;
    bool initialized_ = false;
    float* bufferA_ = nullptr;
    float* bufferB_ = nullptr;
    TovxTexture textureA_ = 0;
    TovxTexture textureB_ = 0;
    TovxSurface surfaceA_ = 0;
    TovxSurface surfaceB_ = 0;
    tovx::gpu::ArrayHandle arrayA_ = nullptr;
    tovx::gpu::ArrayHandle arrayB_ = nullptr;
    const GPUBufferAllocator* allocator_ = nullptr;
    tovx::gpu::ArrayHandle matteArray_ = nullptr;
    TovxSurface matteSurface_ = 0;
    TovxTexture matteTexture_ = 0;
    int matteWidth_ = 0;
    int matteHeight_ = 0;
};

// The device routines behind RenderBufferManager.
namespace RenderBufferManagerCUDA {

struct Resources {
    float* bufferA = nullptr;
    float* bufferB = nullptr;
    tovx::gpu::ArrayHandle arrayA = nullptr;
    tovx::gpu::ArrayHandle arrayB = nullptr;
    TovxTexture textureA = 0;
    TovxTexture textureB = 0;
    TovxSurface surfaceA = 0;
    TovxSurface surfaceB = 0;
};

// Allocates everything of one manager; `out` is written only on full success.
bool initialize(int width, int height, int totalPasses, const GPUBufferAllocator* allocator, Resources* out);
bool copyArrayToBuffer(tovx::gpu::StreamHandle stream, tovx::gpu::ArrayHandle array, void* dst, int width, int height,
                       int dstPitch);
tovx::gpu::MemcpyKind getMemcpyKindForBuffer(const void* pointer, bool isDestination);
// Runs `copy` between two events on the stream; the elapsed milliseconds, 0 when untimed or failed.
float timedCopy(tovx::gpu::StreamHandle stream, const std::function<tovx::gpu::Status()>& copy, const char* label);
void cleanup(Resources& resources, const GPUBufferAllocator* allocator);

}  // namespace RenderBufferManagerCUDA
