// Pixel depths, resampling for render scales, and the padded pixel buffers handed to plug-ins.
#include "host/images/Image.h"

// Header-only half conversions: no Imath library to load.
#define IMATH_HALF_NO_LOOKUP_TABLE
#include <Imath/half.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>

#include "host/images/ImageCodecs.h"
#include "ofx/api/ofx_api.h"

namespace ofxhost {

namespace {

// One row per BitDepth: the name bitDepthFromName accepts, the OFX property string bitDepthFromOfx
// accepts, and the bytes one channel takes. PixelBuffer sizes its rows from `bytes`.
struct DepthInfo {
    BitDepth depth;
    const char* shortName;
    const char* ofxName;
    std::size_t bytes;
};

// Every lookup below walks this table in order, and depthInfo falls back to the Float row at index
// 3.
const DepthInfo kDepths[] = {
    {BitDepth::Byte, "byte", kOfxBitDepthByte, 1},
    {BitDepth::Short, "short", kOfxBitDepthShort, 2},
    {BitDepth::Half, "half", kOfxBitDepthHalf, 2},
    {BitDepth::Float, "float", kOfxBitDepthFloat, 4},
};

// A value matching no row gets the Float row rather than an error, so the name and size functions
// below always return something.
const DepthInfo& depthInfo(BitDepth depth) {
    for (const DepthInfo& d : kDepths)
        if (d.depth == depth) return d;
    return kDepths[3];
}

// Source pixels and their weights for one output pixel.
using Taps = std::vector<std::pair<int, float>>;

// Shrinking averages the source area an output pixel covers; growing interpolates between the two nearest
// source pixel centres. Edges repeat the outermost pixel.
std::vector<Taps> resampleTaps(int from, int to) {
    // Each output pixel gets its own tap list. Shrinking 5 to 2 gives ratio 2.5: output 0 covers
    // [0, 2.5) as source 0, 1, 2 with weights 0.4, 0.4, 0.2, and output 1 covers [2.5, 5) as 0.2,
    // 0.4, 0.4, so each list sums to 1. A ratio of exactly 1 takes the growing branch and gives
    // one tap of weight 1.
    std::vector<Taps> taps(static_cast<std::size_t>(to));
    const double ratio = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        Taps& t = taps[static_cast<std::size_t>(i)];
        if (ratio > 1.0) {
            const double begin = i * ratio;
            const double end = begin + ratio;
            // Starts at the source pixel holding `begin`. The `s < from` test stops rounding in
            // `end` from reaching past the last source pixel.
            for (int s = static_cast<int>(begin); s < from && s < end; ++s) {
                const double covered = std::min<double>(s + 1, end) - std::max<double>(s, begin);
                // Slices whose coverage rounds to nothing get no tap.
                if (covered > 0.0) t.emplace_back(s, static_cast<float>(covered / ratio));
            }
        } else {
            // The -0.5 lines up pixel centres, and the clamp makes the edges repeat. Growing 2 to
            // 4 (ratio 0.5): output 0 maps to -0.25, which clamps to 0 and takes source 0 alone;
            // output 1 maps to 0.25 and takes 0.75 of source 0 and 0.25 of source 1.
            const double centre = std::clamp((i + 0.5) * ratio - 0.5, 0.0, from - 1.0);
            const int s = static_cast<int>(centre);
            const double f = centre - s;
            t.emplace_back(s, static_cast<float>(1.0 - f));
            // No second tap when the centre falls exactly on a source pixel or on the last one, so
            // no zero weight and no read past the row.
            if (f > 0.0 && s + 1 < from) t.emplace_back(s + 1, static_cast<float>(f));
        }
    }
    return taps;
}

// Has the same rules as toByte, on a 0..65535 scale.
std::uint16_t toShort(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65535;
    return static_cast<std::uint16_t>(std::lround(v * 65535.0f));
}

}  // namespace

// Rounds to nearest, so 0.5 becomes lround(127.5) = 128.
std::uint8_t toByte(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// Exact, case-sensitive match against the short names; unknown names give nullopt.
std::optional<BitDepth> bitDepthFromName(const std::string& name) {
    for (const DepthInfo& d : kDepths)
        if (name == d.shortName) return d.depth;
    return std::nullopt;
}

std::optional<BitDepth> bitDepthFromOfx(const std::string& ofxName) {
    for (const DepthInfo& d : kDepths)
        if (ofxName == d.ofxName) return d.depth;
    return std::nullopt;
}

const char* ofxNameOf(BitDepth depth) { return depthInfo(depth).ofxName; }
const char* shortNameOf(BitDepth depth) { return depthInfo(depth).shortName; }
std::size_t bytesPerChannel(BitDepth depth) { return depthInfo(depth).bytes; }

FloatImage resizeImage(const FloatImage& image, int width, int height) {
    // The same size returns a copy, with no filtering at all.
    if (width == image.width && height == image.height) return image;
    // Separable: rows first, then columns, each through one set of weights per output position.
    const std::vector<Taps> across = resampleTaps(image.width, width);
    const std::vector<Taps> down = resampleTaps(image.height, height);
    // The horizontal pass writes an intermediate of the new width by the old height. It starts at
    // zero because the taps accumulate with +=.
    std::vector<float> rows(static_cast<std::size_t>(width) * image.height * 4, 0.0f);
    for (int y = 0; y < image.height; ++y) {
        const float* src = image.pixel(0, y);
        float* dst = &rows[static_cast<std::size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x)
            for (const auto& [index, weight] : across[static_cast<std::size_t>(x)])
                for (int ch = 0; ch < 4; ++ch) dst[x * 4 + ch] += weight * src[index * 4 + ch];
    }
    FloatImage out;
    out.width = width;
    out.height = height;
    // Also zeroed for the accumulation below.
    out.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);
    for (int y = 0; y < height; ++y) {
        float* dst = out.pixel(0, y);
        // Each output row is a weighted sum of whole intermediate rows, `index` being a source
        // row.
        for (const auto& [index, weight] : down[static_cast<std::size_t>(y)]) {
            const float* src = &rows[static_cast<std::size_t>(index) * width * 4];
            for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 4; ++i) dst[i] += weight * src[i];
        }
    }
    return out;
}

PixelBuffer::PixelBuffer(int width, int height, BitDepth depth, std::size_t rowPadding, bool topDown,
                         PixelAllocator allocator)
    : width_(width), height_(height), depth_(depth), topDown_(topDown), allocator_(std::move(allocator)) {
    // The unpadded row size is width × 4 channels × channel bytes. Width 10 in Half gives 80
    // bytes, and a padding of 16 makes a stride of 96. Negative sizes count as 0.
    packedRowBytes_ = static_cast<std::size_t>(std::max(width, 0)) * 4 * bytesPerChannel(depth);
    stride_ = packedRowBytes_ + rowPadding;
    // At least one byte, so storage is never null, even for an empty image.
    allocate(std::max<std::size_t>(stride_ * static_cast<std::size_t>(std::max(height, 0)), 1));
    // The whole allocation is set to the sentinel first. clear then zeroes only the pixel bytes,
    // so the padding keeps the sentinel for rowsWithDamagedPadding.
    std::memset(storage_.get(), kSentinel, capacity_);
    clear();
}

void PixelBuffer::allocate(std::size_t bytes) {
    // The release callback needs the size, so the deleter captures it along with the callback. A
    // null from `allocate` becomes std::bad_alloc.
    if (allocator_.allocate) {
        std::uint8_t* memory = allocator_.allocate(bytes);
        if (!memory) throw std::bad_alloc();
        auto release = allocator_.release;
        storage_.reset(memory, [release, bytes](std::uint8_t* p) {
            if (release) release(p, bytes);
        });
    } else {
        storage_.reset(new std::uint8_t[bytes], std::default_delete<std::uint8_t[]>());
    }
    // reshape compares against this to decide whether a new allocation is needed.
    capacity_ = bytes;
}

void PixelBuffer::reshape(int width, int height) {
    // The padding amount and the depth carry over; only the row size and count change.
    const std::size_t padding = stride_ - packedRowBytes_;
    width_ = width;
    // height_ must change before clear, because memoryRow flips rows by it.
    height_ = height;
    packedRowBytes_ = static_cast<std::size_t>(std::max(width, 0)) * 4 * bytesPerChannel(depth_);
    stride_ = packedRowBytes_ + padding;
    const std::size_t needed = std::max<std::size_t>(stride_ * static_cast<std::size_t>(std::max(height, 0)), 1);
    // Storage only grows; a smaller shape reuses the existing bytes.
    if (needed > capacity_) allocate(needed);
    // Everything is set back to the sentinel, so bytes from the previous shape do not show up as
    // padding or pixels.
    std::memset(storage_.get(), kSentinel, capacity_);
    clear();
}

void PixelBuffer::clear() {
    // Only the pixel bytes of each row; the padding keeps its sentinel.
    for (int y = 0; y < height_; ++y) std::memset(row(y), 0, packedRowBytes_);
}

void PixelBuffer::fill(const FloatImage& image) {
    // Only the overlap of the two sizes is written; any rest of the buffer keeps what it held.
    const int w = std::min(width_, image.width);
    const int h = std::min(height_, image.height);
    for (int y = 0; y < h; ++y) {
        // row maps through memoryRow, so image row 0, the bottom row, lands in the buffer's bottom
        // row in either orientation.
        std::uint8_t* bytes = row(y);
        const float* src = image.pixel(0, y);
        const std::size_t n = static_cast<std::size_t>(w) * 4;
        switch (depth_) {
        case BitDepth::Byte:
            for (std::size_t i = 0; i < n; ++i) bytes[i] = toByte(src[i]);
            break;
        case BitDepth::Short: {
            auto* dst = reinterpret_cast<std::uint16_t*>(bytes);
            for (std::size_t i = 0; i < n; ++i) dst[i] = toShort(src[i]);
            break;
        }
        case BitDepth::Half: {
            auto* dst = reinterpret_cast<std::uint16_t*>(bytes);
            for (std::size_t i = 0; i < n; ++i) dst[i] = imath_float_to_half(src[i]);
            break;
        }
        case BitDepth::Float: std::memcpy(bytes, src, n * sizeof(float)); break;
        }
    }
}

FloatImage PixelBuffer::toFloat() const {
    FloatImage image;
    image.width = width_;
    image.height = height_;
    image.rgba.resize(static_cast<std::size_t>(width_) * height_ * 4);
    const std::size_t n = static_cast<std::size_t>(width_) * 4;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* bytes = row(y);
        float* dst = image.pixel(0, y);
        switch (depth_) {
        case BitDepth::Byte:
            // This is not an exact inverse of toByte: 128 reads back as about 0.50196.
            for (std::size_t i = 0; i < n; ++i) dst[i] = bytes[i] / 255.0f;
            break;
        case BitDepth::Short: {
            const auto* src = reinterpret_cast<const std::uint16_t*>(bytes);
            for (std::size_t i = 0; i < n; ++i) dst[i] = src[i] / 65535.0f;
            break;
        }
        case BitDepth::Half: {
            const auto* src = reinterpret_cast<const std::uint16_t*>(bytes);
            for (std::size_t i = 0; i < n; ++i) dst[i] = imath_half_to_float(src[i]);
            break;
        }
        case BitDepth::Float: std::memcpy(dst, bytes, n * sizeof(float)); break;
        }
    }
    return image;
}

std::vector<int> PixelBuffer::rowsWithDamagedPadding() const {
    std::vector<int> damaged;
    for (int y = 0; y < height_; ++y) {
        // Only the bytes between a row's pixels and the next stride are checked; capacity beyond
        // the last row is not.
        const std::uint8_t* pad = row(y) + packedRowBytes_;
        for (std::size_t i = 0; i < stride_ - packedRowBytes_; ++i) {
            if (pad[i] != kSentinel) {
                damaged.push_back(y);
                break;
            }
        }
    }
    return damaged;
}

PixelAllocator mappedPixelAllocator() {
    PixelAllocator allocator;
    allocator.allocate = [](std::size_t bytes) -> std::uint8_t* {
        // The anonymous private mapping is page aligned, which mprotect needs. MAP_FAILED becomes
        // nullptr, which allocate turns into bad_alloc.
        void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(memory);
    };
    // munmap gets back the same size that mmap was given.
    allocator.release = [](std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, bytes); };
    return allocator;
}

void setMappedPixelsReadable(PixelBuffer& buffer, bool readable) {
    // Covers the whole capacity, padding included, so the plug-in can neither read nor write any
    // of it while it is PROT_NONE.
    if (::mprotect(buffer.storage(), buffer.capacity(), readable ? PROT_READ | PROT_WRITE : PROT_NONE) != 0)
        throw std::runtime_error(std::string("cannot change the access of image memory: ") + std::strerror(errno));
}

}  // namespace ofxhost
