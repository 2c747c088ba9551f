// A host image's rows in the bottom-up order every copy and kernel reads, whatever order the host stored them in.
#pragma once

#include <vector>

namespace tovx {

// A CPU image may come top-down: negative row bytes, the data pointer at the bottom row and each row above it
// lower in memory. Such rows are copied into own storage once, bottom-up and packed; positive row bytes are
// used in place.
class BottomUpRows {
public:
    // Rows of `width` float RGBA texels; the first (bottom) row starts at `pixels`, the next `rowBytes` further.
    BottomUpRows(void* pixels, int rowBytes, int width, int height);

    void* pixels() { return isCopy() ? static_cast<void*>(storage_.data()) : hostPixels_; }
    int rowBytes() const { return isCopy() ? width_ * 16 : hostRowBytes_; }
    bool isCopy() const { return !storage_.empty(); }

    // Puts the own rows back into the host's image: for an output rendered into the copy.
    void writeBack() const;

private:
    void* hostPixels_;
    int hostRowBytes_;
    int width_;
    int height_;
    std::vector<float> storage_;
};

}  // namespace tovx
