// Staging arrays: allocation, the copy in, the surface, and release on every exit.
#include "render/StagingImage.h"

namespace tovx {

// The surface is destroyed before its array. keep() nulls array_, so a kept array is not freed
// here.
StagingImage::~StagingImage() {
    gpu::destroySurfaceObject(surface_);
    gpu::freeArray(array_);
}

gpu::Status StagingImage::allocate(int width, int height) { return gpu::mallocArray(&array_, width, height); }

gpu::Status StagingImage::copyIn(const void* pixels, std::size_t pitch, std::size_t rowBytes, std::size_t rows,
                                 gpu::MemcpyKind kind, gpu::StreamHandle stream) {
    return gpu::copy2DToArrayAsync(array_, 0, 0, pixels, pitch, rowBytes, rows, kind, stream);
}

gpu::Status StagingImage::attachSurface() { return gpu::createSurfaceObject(&surface_, array_); }

// Only the array changes hands; the surface stays with this object and is destroyed by the
// destructor.
gpu::ArrayHandle StagingImage::keep() {
    gpu::ArrayHandle kept = array_;
    array_ = nullptr;
    return kept;
}

}  // namespace tovx
