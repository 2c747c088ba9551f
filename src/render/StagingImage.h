// A float4 device array filled from host or device rows, with a surface when a kernel writes it; freed on every
// exit unless its owner keeps it. The framework passes and the bundled textures stage their pixels through it.
#pragma once

#include <cstddef>

#include "gpu/gpu_runtime.h"

namespace tovx {

class StagingImage {
public:
    StagingImage() = default;
    ~StagingImage();
    StagingImage(const StagingImage&) = delete;
    StagingImage& operator=(const StagingImage&) = delete;

    gpu::Status allocate(int width, int height);
    // Copies `rows` rows of `rowBytes` bytes, `pitch` bytes apart, into the array's top-left corner.
    gpu::Status copyIn(const void* pixels, std::size_t pitch, std::size_t rowBytes, std::size_t rows,
                       gpu::MemcpyKind kind, gpu::StreamHandle stream);
    gpu::Status attachSurface();
    // Hands the array to the caller, who frees it from now on.
    gpu::ArrayHandle keep();

    gpu::ArrayHandle array() const { return array_; }
    TovxSurface surface() const { return surface_; }

private:
    gpu::ArrayHandle array_ = nullptr;
    TovxSurface surface_ = 0;
};

}  // namespace tovx
