// Pixel buffers handed to plug-ins, and reading/writing them as EXR or PNG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ofxhost {

enum class BitDepth { Byte, Short, Half, Float };

// Image files claiming more than this are refused before anything is allocated for them.
constexpr long long kMaxImageSide = 65536;
constexpr long long kMaxImagePixels = 1LL << 28;

std::optional<BitDepth> bitDepthFromName(const std::string& name);  // "byte", "short", "half", "float"
std::optional<BitDepth> bitDepthFromOfx(const std::string& ofxName);
const char* ofxNameOf(BitDepth depth);
const char* shortNameOf(BitDepth depth);
std::size_t bytesPerChannel(BitDepth depth);

// RGBA floats in OFX orientation: row 0 is the bottom row of the picture.
struct FloatImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;
    float* pixel(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
    const float* pixel(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

struct ImageFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads PNG (any colour type, 8 or 16 bits) or OpenEXR (scan-line or tiled, half, float or uint channels), told
// apart by their first bytes; missing alpha becomes 1, grey is spread to RGB. Throws ImageFileError
// "cannot read image 'PATH': REASON".
FloatImage readImageFile(const std::string& path);
// The same from bytes in memory; `name` stands for the file in messages.
FloatImage decodeImage(const std::uint8_t* data, std::size_t size, const std::string& name);
// How a PNG shows values above 1: clamped as they are (the default: no colour conversion at all), or through a
// highlight roll-off that keeps hue. EXR files always keep the values.
enum class PngView { Clamp, Rolloff };

// Writes by extension: .exr as 32-bit float, .png as 8-bit (rounded, clamped). The file is written beside its
// place and renamed into it, so a failed write leaves an existing file untouched.
void writeImageFile(const std::string& path, const FloatImage& image, PngView view = PngView::Clamp);

// The roll-off view in place on RGB: below the knee nothing changes; above it the largest of R, G and B is
// compressed smoothly towards 1 and all three are scaled by the same factor, so their ratios (the hue) stay.
constexpr float kRolloffKnee = 0.8f;
void applyRolloff(FloatImage& image);
// Throws ImageFileError when no writer handles the path's extension or its folder is missing or not writable:
// checked before loading a plug-in and rendering.
void checkImageFileWritable(const std::string& path);
// Resamples for a render scale (area average when shrinking, bilinear when growing); returns the input when
// the size does not change.
FloatImage resizeImage(const FloatImage& image, int width, int height);

// Where a pixel buffer's bytes come from when not from the host's heap: device memory of a test back end, or a
// mapping the host can make unreadable. `release` gets back what `allocate` gave, with its size.
struct PixelAllocator {
    std::function<std::uint8_t*(std::size_t bytes)> allocate;
    std::function<void(std::uint8_t* memory, std::size_t bytes)> release;
};

// One RGBA image in host memory, rows optionally padded with a sentinel the plug-in must not touch. Rows are
// stored bottom-up (positive row bytes) or top-down: then the data pointer is the start of the bottom row, the
// last one in memory, and the row bytes are negative, as the OFX standard allows.
class PixelBuffer {
public:
    static constexpr std::uint8_t kSentinel = 0xA7;

    PixelBuffer(int width, int height, BitDepth depth, std::size_t rowPadding, bool topDown = false,
                PixelAllocator allocator = {});

    int width() const { return width_; }
    int height() const { return height_; }
    BitDepth depth() const { return depth_; }
    bool topDown() const { return topDown_; }
    // Bytes from one row to the row above it; negative for top-down buffers.
    std::ptrdiff_t rowBytes() const {
        return topDown_ ? -static_cast<std::ptrdiff_t>(stride_) : static_cast<std::ptrdiff_t>(stride_);
    }
    // The start of row 0, the bottom row.
    void* data() { return row(0); }
    const void* data() const { return row(0); }

    // Another size over the same memory when it fits, as hosts that keep one allocation for every frame size do.
    void reshape(int width, int height);
    void fill(const FloatImage& image);
    FloatImage toFloat() const;
    void clear();
    // Rows whose padding bytes changed; empty when every sentinel is intact.
    std::vector<int> rowsWithDamagedPadding() const;
    // Every byte the buffer holds, padding and spare rows included.
    std::uint8_t* storage() { return storage_.get(); }
    std::size_t capacity() const { return capacity_; }

private:
    std::uint8_t* row(int y) { return storage_.get() + memoryRow(y) * stride_; }
    const std::uint8_t* row(int y) const { return storage_.get() + memoryRow(y) * stride_; }
    void allocate(std::size_t bytes);
    std::size_t memoryRow(int y) const {
        return static_cast<std::size_t>(topDown_ && height_ > 0 ? height_ - 1 - y : y);
    }

    int width_;
    int height_;
    BitDepth depth_;
    bool topDown_;
    std::size_t packedRowBytes_;
    std::size_t stride_;
    PixelAllocator allocator_;
    std::shared_ptr<std::uint8_t> storage_;
    std::size_t capacity_ = 0;
};

// Pages the host maps itself, so that it can make them unreadable while a plug-in renders: what a GPU host's
// device pointers are to the CPU.
PixelAllocator mappedPixelAllocator();
// Read-write, or no access at all, for a buffer made with mappedPixelAllocator.
void setMappedPixelsReadable(PixelBuffer& buffer, bool readable);

}  // namespace ofxhost
