// PNG through libpng: any colour type and bit depth in, 8-bit RGBA out, both from and to memory.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "host/images/ImageCodecs.h"

namespace ofxhost {

namespace {

// libpng reports errors by longjmp; the message is kept here without allocating, and thrown once back in C++.
struct PngContext {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    std::vector<std::uint8_t>* out = nullptr;
    unsigned fileBitsPerPixel = 0;
    char error[200] = "";
};

void onError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(context->error, sizeof context->error, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep target, png_size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (length > context->size - context->position) png_error(png, "file is truncated");
    std::memcpy(target, context->data + context->position, length);
    context->position += length;
}

void writeToMemory(png_structp png, png_bytep source, png_size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    try {
        context->out->insert(context->out->end(), source, source + length);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void flushMemory(png_structp) {}

// The steps that call libpng hold no C++ objects, so a longjmp out of libpng skips no destructor.
bool readHeader(PngContext& c, png_uint_32& width, png_uint_32& height) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_set_read_fn(c.png, &c, readFromMemory);
    png_read_info(c.png, c.info);
    width = png_get_image_width(c.png, c.info);
    height = png_get_image_height(c.png, c.info);
    c.fileBitsPerPixel = static_cast<unsigned>(png_get_bit_depth(c.png, c.info)) * png_get_channels(c.png, c.info);
    // Palettes and low bit depths become 8-bit, transparency chunks become alpha, 16-bit samples native order.
    png_set_expand(c.png);
    if (png_get_bit_depth(c.png, c.info) == 16) png_set_swap(c.png);
    png_set_interlace_handling(c.png);
    png_read_update_info(c.png, c.info);
    return true;
}

bool readRows(PngContext& c, png_bytep* rows) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_read_image(c.png, rows);
    png_read_end(c.png, nullptr);
    return true;
}

bool writeRows(PngContext& c, int width, int height, png_bytep* rows) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_set_write_fn(c.png, &c, writeToMemory, flushMemory);
    png_set_IHDR(c.png, c.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The fastest deflate level: a frame's file comes out a little larger, written in a fraction of the time the
    // default level takes, which is time the whole render waits for.
    png_set_compression_level(c.png, 1);
    png_write_info(c.png, c.info);
    png_write_image(c.png, rows);
    png_write_end(c.png, nullptr);
    return true;
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The bytes of compressed image data the file holds: the IDAT chunks, walked without trusting any length
// beyond the end of the file.
std::uint64_t compressedImageBytes(const std::uint8_t* data, std::size_t size) {
    std::uint64_t total = 0;
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::uint32_t length = bigEndian32(data + at);
        if (length > size - at - 12) break;
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) total += length;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) break;
        at += 12 + static_cast<std::size_t>(length);
    }
    return total;
}

// zlib's deflate never expands data by more than this factor (258-byte matches in about two bits each).
constexpr std::uint64_t kDeflateMaxRatio = 1032;

class ReadStruct {
public:
    explicit ReadStruct(PngContext& c) : c_(c) {
        c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, onError, onWarning);
        if (c.png) c.info = png_create_info_struct(c.png);
        if (!c.png || !c.info) throw ImageFileError("out of memory");
    }
    ~ReadStruct() { png_destroy_read_struct(&c_.png, &c_.info, nullptr); }
    ReadStruct(const ReadStruct&) = delete;
    ReadStruct& operator=(const ReadStruct&) = delete;

private:
    PngContext& c_;
};

class WriteStruct {
public:
    explicit WriteStruct(PngContext& c) : c_(c) {
        c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, onError, onWarning);
        if (c.png) c.info = png_create_info_struct(c.png);
        if (!c.png || !c.info) throw ImageFileError("out of memory");
    }
    ~WriteStruct() { png_destroy_write_struct(&c_.png, &c_.info); }
    WriteStruct(const WriteStruct&) = delete;
    WriteStruct& operator=(const WriteStruct&) = delete;

private:
    PngContext& c_;
};

}  // namespace

bool looksLikePng(const std::uint8_t* data, std::size_t size) {
    return size >= 8 && png_sig_cmp(const_cast<png_bytep>(data), 0, 8) == 0;
}

FloatImage decodePng(const std::uint8_t* data, std::size_t size) {
    PngContext c;
    c.data = data;
    c.size = size;
    ReadStruct guard(c);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!readHeader(c, width, height)) throw ImageFileError(c.error);
    checkImageSize(width, height);
    // A few hundred bytes must not make us hold gigabytes: the image data has to fit what its compressed
    // size can possibly inflate to.
    const std::uint64_t leastInflated =
        static_cast<std::uint64_t>(height) * ((static_cast<std::uint64_t>(width) * c.fileBitsPerPixel + 7) / 8);
    const std::uint64_t compressed = compressedImageBytes(data, size);
    if (leastInflated > (compressed + 1) * kDeflateMaxRatio)
        throw ImageFileError("the header claims " + std::to_string(width) + "x" + std::to_string(height) +
                             " pixels but the file holds only " + std::to_string(compressed) + " bytes of image data");

    const int channels = png_get_channels(c.png, c.info);
    const int bitDepth = png_get_bit_depth(c.png, c.info);
    const std::size_t rowBytes = png_get_rowbytes(c.png, c.info);
    if (channels < 1 || channels > 4 || (bitDepth != 8 && bitDepth != 16) ||
        rowBytes != static_cast<std::size_t>(width) * channels * (bitDepth / 8))
        throw ImageFileError("unsupported PNG layout");

    std::vector<std::uint8_t> pixels(rowBytes * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = &pixels[rowBytes * y];
    if (!readRows(c, rows.data())) throw ImageFileError(c.error);

    FloatImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    const bool hasAlpha = channels == 2 || channels == 4;
    const float scale = bitDepth == 16 ? 1.0f / 65535.0f : 1.0f / 255.0f;
    const std::size_t samples = static_cast<std::size_t>(width) * height * channels;
    for (std::size_t s = 0, p = 0; s < samples; s += channels, p += 4) {
        float v[4];
        for (int ch = 0; ch < channels; ++ch) {
            std::uint16_t raw = pixels[s + ch];
            if (bitDepth == 16) std::memcpy(&raw, &pixels[(s + ch) * 2], 2);
            v[ch] = raw * scale;
        }
        float* dst = &image.rgba[p];
        if (channels < 3) {
            dst[0] = dst[1] = dst[2] = v[0];
        } else {
            dst[0] = v[0];
            dst[1] = v[1];
            dst[2] = v[2];
        }
        dst[3] = hasAlpha ? v[channels - 1] : 1.0f;
    }
    return image;
}

std::vector<std::uint8_t> encodePng(const FloatImage& image) {
    const std::size_t rowValues = static_cast<std::size_t>(image.width) * 4;
    std::vector<std::uint8_t> bytes(rowValues * static_cast<std::size_t>(image.height));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = toByte(image.rgba[i]);
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) rows[static_cast<std::size_t>(y)] = &bytes[rowValues * y];

    std::vector<std::uint8_t> out;
    PngContext c;
    c.out = &out;
    WriteStruct guard(c);
    if (!writeRows(c, image.width, image.height, rows.data())) throw ImageFileError(c.error);
    return out;
}

}  // namespace ofxhost
