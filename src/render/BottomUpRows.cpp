// Bottom-up copies of top-down host images.
#include "render/BottomUpRows.h"

#include <cstddef>
#include <cstring>

namespace tovx {

namespace {

// Row y of the host image. With negative rowBytes the offset is negative, so rows with a larger y
// lie lower in memory.
unsigned char* hostRow(void* pixels, int rowBytes, int y) {
    return static_cast<unsigned char*>(pixels) + static_cast<std::ptrdiff_t>(y) * rowBytes;
}

}  // namespace

BottomUpRows::BottomUpRows(void* pixels, int rowBytes, int width, int height)
    : hostPixels_(pixels), hostRowBytes_(rowBytes), width_(width), height_(height) {
    // Only a top-down image (negative rowBytes) with pixels and a positive size is copied.
    // Otherwise storage_ stays empty, isCopy() is false, and pixels() and rowBytes() pass the
    // host's values through.
    if (rowBytes >= 0 || !pixels || width <= 0 || height <= 0) return;
    const std::size_t packed = static_cast<std::size_t>(width) * 4;
    storage_.resize(packed * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(&storage_[packed * static_cast<std::size_t>(y)], hostRow(pixels, rowBytes, y),
                    packed * sizeof(float));
}

void BottomUpRows::writeBack() const {
    // Rows used in place were rendered straight into the host's image, so there is nothing to
    // write.
    if (!isCopy()) return;
    const std::size_t packed = static_cast<std::size_t>(width_) * 4;
    for (int y = 0; y < height_; ++y)
        std::memcpy(hostRow(hostPixels_, hostRowBytes_, y), &storage_[packed * static_cast<std::size_t>(y)],
                    packed * sizeof(float));
}

}  // namespace tovx
