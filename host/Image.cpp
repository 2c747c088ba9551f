// Image files through OpenImageIO, and the padded pixel buffers handed to plug-ins.
#include "Image.h"

#include <Imath/half.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "ofx_api.h"

namespace ofxhost {

namespace {

// Each row links a bit depth to its short name, its OFX property string and its bytes per channel.
// The public lookups below all scan this table.
struct DepthInfo {
    BitDepth depth;
    const char* shortName;
    const char* ofxName;
    std::size_t bytes;
};

// The table order matters to `depthInfo`, whose fallback is the last entry.
const DepthInfo kDepths[] = {
    {BitDepth::Byte, "byte", kOfxBitDepthByte, 1},
    {BitDepth::Short, "short", kOfxBitDepthShort, 2},
    {BitDepth::Half, "half", kOfxBitDepthHalf, 2},
    {BitDepth::Float, "float", kOfxBitDepthFloat, 4},
};

// A value not found in the table falls back to the float row, so callers always get a valid name
// and size.
const DepthInfo& depthInfo(BitDepth depth) {
    for (const DepthInfo& d : kDepths)
        if (d.depth == depth) return d;
    return kDepths[3];
}

// Files larger than this are refused before any allocation.
constexpr long long kMaxPixels = 1LL << 28;

// Only a dot after the last slash counts. "a/b.PNG" gives "png", "dir.v2/file" gives "",
// "x.tar.gz" gives "gz", and a path without a dot gives "".
std::string lowerExtension(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::uint8_t toByte(float v) {
    // The `!(v > 0)` test sends negatives and NaN to 0. Values of 1 and above saturate, and the
    // rest round to nearest, so 0.5 gives `lround(127.5)` = 128.
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

std::uint16_t toShort(float v) {
    // Same clamping as `toByte` at 16 bits. 0.5 gives `lround(32767.5)` = 32768.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65535;
    return static_cast<std::uint16_t>(std::lround(v * 65535.0f));
}

}  // namespace

// Matching is exact and case-sensitive against the short names, so "Float" is not found and yields
// nullopt.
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

// Reads every channel as float, then expands to RGBA with row 0 at the bottom. Greyscale is spread
// to RGB, and a file without alpha becomes opaque.
FloatImage readImageFile(const std::string& path) {
    using namespace OIIO;
    ImageSpec config;
    // Keep the stored values: no premultiplication of straight-alpha PNGs.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = ImageInput::open(path, &config);
    if (!in) {
        std::string why = OIIO::geterror();
        if (why.empty()) why = "cannot open file";
        throw ImageFileError("cannot read image '" + path + "': " + why);
    }
    const ImageSpec& spec = in->spec();
    // The product is taken in `long long` so that dimensions whose product overflows int are still
    // rejected. The limit is 2^28 = 268,435,456 pixels, so 16384x16384 passes exactly and one more
    // row fails.
    const long long pixels = static_cast<long long>(spec.width) * spec.height;
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0 || pixels > kMaxPixels)
        throw ImageFileError("cannot read image '" + path + "': unsupported size " + std::to_string(spec.width) + "x" +
                             std::to_string(spec.height));
    const int nch = spec.nchannels;
    // This buffer holds all channels interleaved, top row first, as the file stores them.
    std::vector<float> raw(static_cast<std::size_t>(pixels) * static_cast<std::size_t>(nch));
    if (!in->read_image(0, 0, 0, nch, TypeDesc::FLOAT, raw.data())) {
        std::string why = in->geterror();
        throw ImageFileError("cannot read image '" + path + "': " + (why.empty() ? "read failed" : why));
    }
    in->close();

    int alpha = spec.alpha_channel;
    // When the file names no alpha channel, channel 1 of a two-channel file or channel 3 of a
    // four-or-more-channel file is taken as alpha. One- and three-channel files stay opaque.
    if (alpha < 0 && (nch == 2 || nch >= 4)) alpha = nch == 2 ? 1 : 3;
    FloatImage image;
    image.width = spec.width;
    image.height = spec.height;
    image.rgba.resize(static_cast<std::size_t>(pixels) * 4);
    for (int y = 0; y < spec.height; ++y) {
        // Files store the top row first; OFX row 0 is the bottom row.
        const float* src = &raw[static_cast<std::size_t>(spec.height - 1 - y) * spec.width * nch];
        for (int x = 0; x < spec.width; ++x, src += nch) {
            float* dst = image.pixel(x, y);
            // One- and two-channel files are treated as grey plus optional alpha, so channel 0
            // fills R, G and B.
            if (nch < 3) {
                dst[0] = dst[1] = dst[2] = src[0];
            } else {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
            dst[3] = alpha >= 0 ? src[alpha] : 1.0f;
        }
    }
    return image;
}

void writeImageFile(const std::string& path, const FloatImage& image) {
    using namespace OIIO;
    const std::string ext = lowerExtension(path);
    // The writer is chosen from the path. PNG and JPEG targets are quantised to 8 bits, and every
    // other format receives floats.
    auto out = ImageOutput::create(path);
    if (!out) throw ImageFileError("cannot write image '" + path + "': no writer for extension '" + ext + "'");
    const bool eightBit = ext == "png" || ext == "jpg" || ext == "jpeg";
    ImageSpec spec(image.width, image.height, 4, eightBit ? TypeDesc::UINT8 : TypeDesc::FLOAT);
    spec.attribute("oiio:UnassociatedAlpha", 1);
    if (!out->open(path, spec)) {
        std::string why = out->geterror();
        throw ImageFileError("cannot write image '" + path + "': " + (why.empty() ? "open failed" : why));
    }
    const std::size_t rowValues = static_cast<std::size_t>(image.width) * 4;
    bool ok;
    // Each output row y reads image row height-1-y, which puts the top row first for the file.
    if (eightBit) {
        std::vector<std::uint8_t> bytes(rowValues * static_cast<std::size_t>(image.height));
        for (int y = 0; y < image.height; ++y) {
            const float* src = image.pixel(0, image.height - 1 - y);
            std::uint8_t* dst = &bytes[static_cast<std::size_t>(y) * rowValues];
            for (std::size_t i = 0; i < rowValues; ++i) dst[i] = toByte(src[i]);
        }
        ok = out->write_image(TypeDesc::UINT8, bytes.data());
    } else {
        std::vector<float> flipped(rowValues * static_cast<std::size_t>(image.height));
        for (int y = 0; y < image.height; ++y)
            std::memcpy(&flipped[static_cast<std::size_t>(y) * rowValues], image.pixel(0, image.height - 1 - y),
                        rowValues * sizeof(float));
        ok = out->write_image(TypeDesc::FLOAT, flipped.data());
    }
    // The write error is captured before `close`, which could replace it. A close failure after a
    // successful write supplies its own error instead.
    std::string why = ok ? "" : out->geterror();
    if (!out->close() && ok) {
        ok = false;
        why = out->geterror();
    }
    if (!ok) throw ImageFileError("cannot write image '" + path + "': " + (why.empty() ? "write failed" : why));
}

void checkImageFileWritable(const std::string& path) {
    // This only asks whether a writer exists for the path's extension. It opens and creates no
    // file.
    if (!OIIO::ImageOutput::create(path))
        throw ImageFileError("cannot write image '" + path + "': no writer for extension '" + lowerExtension(path) + "'");
}

FloatImage resizeImage(const FloatImage& image, int width, int height) {
    // Equal sizes return a plain copy without going through the resampler.
    if (width == image.width && height == image.height) return image;
    using namespace OIIO;
    ImageSpec srcSpec(image.width, image.height, 4, TypeDesc::FLOAT);
    // The source `ImageBuf` wraps the image's memory instead of copying it. The `const_cast` only
    // satisfies the wrapping constructor, since `src` is the input of the resize.
    ImageBuf src(srcSpec, const_cast<float*>(image.rgba.data()));
    ImageSpec dstSpec(width, height, 4, TypeDesc::FLOAT);
    ImageBuf dst(dstSpec);
    if (!ImageBufAlgo::resize(dst, src)) throw ImageFileError("cannot resize image: " + dst.geterror());
    FloatImage out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    // The region spans all four channels and the full size, so `out` receives the whole resampled
    // image in RGBA order.
    dst.get_pixels(ROI(0, width, 0, height, 0, 1, 0, 4), TypeDesc::FLOAT, out.rgba.data());
    return out;
}

// Each row holds the packed pixels plus `rowPadding` bytes. For example, width 3 at Short gives
// 3*4*2 = 24 packed bytes, and padding 8 makes the stride 32. Negative sizes count as 0.
PixelBuffer::PixelBuffer(int width, int height, BitDepth depth, std::size_t rowPadding)
    : width_(width), height_(height), depth_(depth) {
    packedRowBytes_ = static_cast<std::size_t>(std::max(width, 0)) * 4 * bytesPerChannel(depth);
    rowBytes_ = packedRowBytes_ + rowPadding;
    // Storage is filled with the sentinel and then the pixel bytes are zeroed, so only the padding
    // keeps the sentinel. At least one byte is allocated even for an empty image.
    storage_.assign(std::max<std::size_t>(rowBytes_ * static_cast<std::size_t>(std::max(height, 0)), 1), kSentinel);
    clear();
}

void PixelBuffer::reshape(int width, int height) {
    // The previous padding is derived from the current layout and reused, so reshaping changes
    // only width and height, never depth or padding.
    const std::size_t padding = rowBytes_ - packedRowBytes_;
    width_ = width;
    height_ = height;
    packedRowBytes_ = static_cast<std::size_t>(std::max(width, 0)) * 4 * bytesPerChannel(depth_);
    rowBytes_ = packedRowBytes_ + padding;
    const std::size_t needed = std::max<std::size_t>(rowBytes_ * static_cast<std::size_t>(std::max(height, 0)), 1);
    // Storage only grows, never shrinks, and the refill covers the whole vector so every padding
    // byte is back to the sentinel.
    if (needed > storage_.size()) storage_.resize(needed);
    std::fill(storage_.begin(), storage_.end(), kSentinel);
    clear();
}

void PixelBuffer::clear() {
    // Only the packed bytes of each row are zeroed, so the padding sentinels used by
    // `rowsWithDamagedPadding` survive.
    for (int y = 0; y < height_; ++y) std::memset(&storage_[static_cast<std::size_t>(y) * rowBytes_], 0, packedRowBytes_);
}

void PixelBuffer::fill(const FloatImage& image) {
    // Only the overlap of both sizes is converted. Pixels of the buffer beyond the image keep
    // whatever they held, such as zero after `clear`.
    const int w = std::min(width_, image.width);
    const int h = std::min(height_, image.height);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = &storage_[static_cast<std::size_t>(y) * rowBytes_];
        // The source row comes from the image's own stride, so images narrower or wider than the
        // buffer are read correctly row by row.
        const float* src = image.pixel(0, y);
        const std::size_t n = static_cast<std::size_t>(w) * 4;
        switch (depth_) {
        case BitDepth::Byte:
            for (std::size_t i = 0; i < n; ++i) row[i] = toByte(src[i]);
            break;
        case BitDepth::Short: {
            auto* dst = reinterpret_cast<std::uint16_t*>(row);
            for (std::size_t i = 0; i < n; ++i) dst[i] = toShort(src[i]);
            break;
        }
        case BitDepth::Half: {
            auto* dst = reinterpret_cast<Imath::half*>(row);
            for (std::size_t i = 0; i < n; ++i) dst[i] = Imath::half(src[i]);
            break;
        }
        case BitDepth::Float:
            std::memcpy(row, src, n * sizeof(float));
            break;
        }
    }
}

// Inverts the conversions of `fill`, so byte 128 becomes 128/255 ≈ 0.502. It steps by `rowBytes_`
// so padding bytes never reach the output.
FloatImage PixelBuffer::toFloat() const {
    FloatImage image;
    image.width = width_;
    image.height = height_;
    image.rgba.resize(static_cast<std::size_t>(width_) * height_ * 4);
    const std::size_t n = static_cast<std::size_t>(width_) * 4;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* row = &storage_[static_cast<std::size_t>(y) * rowBytes_];
        float* dst = image.pixel(0, y);
        switch (depth_) {
        case BitDepth::Byte:
            for (std::size_t i = 0; i < n; ++i) dst[i] = row[i] / 255.0f;
            break;
        case BitDepth::Short: {
            const auto* src = reinterpret_cast<const std::uint16_t*>(row);
            for (std::size_t i = 0; i < n; ++i) dst[i] = src[i] / 65535.0f;
            break;
        }
        case BitDepth::Half: {
            const auto* src = reinterpret_cast<const Imath::half*>(row);
            for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
            break;
        }
        case BitDepth::Float:
            std::memcpy(dst, row, n * sizeof(float));
            break;
        }
    }
    return image;
}

// A row is reported when any of its padding bytes differs from the sentinel, meaning something
// wrote past that row's pixel bytes. With zero padding the list is always empty.
std::vector<int> PixelBuffer::rowsWithDamagedPadding() const {
    std::vector<int> damaged;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* pad = &storage_[static_cast<std::size_t>(y) * rowBytes_ + packedRowBytes_];
        for (std::size_t i = 0; i < rowBytes_ - packedRowBytes_; ++i) {
            if (pad[i] != kSentinel) {
                damaged.push_back(y);
                break;
            }
        }
    }
    return damaged;
}

}  // namespace ofxhost
