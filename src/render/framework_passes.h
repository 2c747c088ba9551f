// Host side of the framework passes (matte injection, final processing) and the copy-kind rule they share;
// the render buffer manager calls these.
#pragma once

#include "gpu/gpu_runtime.h"
#include "kernels/kernel_args.h"

// Clamp addressing, linear filtering, element-type reads, normalised coordinates.
tovx::gpu::TextureDesc tovxStandardTextureDesc();

// Device or managed memory: device-to-device; host memory: device-to-host for a destination,
// host-to-device for a source. A failed query counts as device memory.
tovx::gpu::MemcpyKind tovxGetMemcpyKindForBuffer(const void* buffer, bool isDestination);

// Writes the source with alpha from the matte (mode 1) or alpha 1 (other modes) into the caller's matte
// array, made or remade when the source size changes. Returns the matte texture, or 0 on failure.
TovxTexture tovxApplyMatteInjection(tovx::gpu::StreamHandle stream, TovxTexture srcTexture, TovxTexture matteTexture,
                                    int mode, tovx::gpu::ArrayHandle* array, TovxSurface* surface, TovxTexture* texture,
                                    int* width, int* height);

// Destroys the matte texture, surface and array and zeroes the five fields.
void tovxReleaseMatteInjection(tovx::gpu::ArrayHandle* array, TovxSurface* surface, TovxTexture* texture, int* width,
                               int* height);

// The final pass's output and source arrays with their surfaces, kept between frames of one size.
struct FinalPassArrays {
    tovx::gpu::ArrayHandle output = nullptr;
    TovxSurface outputSurface = 0;
    tovx::gpu::ArrayHandle source = nullptr;
    TovxSurface sourceSurface = 0;
    int width = 0;
    int height = 0;
};
void tovxReleaseFinalPassArrays(FinalPassArrays& arrays);

// Premultiplies and blends the output with the source in place (rows of the given pitches, host or device
// memory), all on `stream`. src and visualizer may be null; without `arrays` the pass stages through arrays
// of its own that it frees again. False, with a log line, on failure; dst is then unchanged.
bool tovxApplyFinalProcessing(tovx::gpu::StreamHandle stream, const SystemParameters& system, const void* src,
                              void* dst, int width, int height, std::size_t srcPitch, std::size_t dstPitch,
                              const AudioVisualizerData* visualizer, FinalPassArrays* arrays = nullptr);
