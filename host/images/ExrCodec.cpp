// OpenEXR through tinyexr: scan-line or tiled single-part files in, float RGBA zip-compressed files out.
#include <tinyexr.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/images/ImageCodecs.h"

namespace ofxhost {

namespace {

// tinyexr hands out C allocations; these release them on every path.
struct HeaderGuard {
    EXRHeader header;
    HeaderGuard() { InitEXRHeader(&header); }
    ~HeaderGuard() { FreeEXRHeader(&header); }
    HeaderGuard(const HeaderGuard&) = delete;
    HeaderGuard& operator=(const HeaderGuard&) = delete;
};

struct ImageGuard {
    EXRImage image;
    ImageGuard() { InitEXRImage(&image); }
    ~ImageGuard() { FreeEXRImage(&image); }
    ImageGuard(const ImageGuard&) = delete;
    ImageGuard& operator=(const ImageGuard&) = delete;
};

[[noreturn]] void fail(const char* what, const char* err) {
    std::string text = what;
    if (err) {
        text += std::string(": ") + err;
        FreeEXRErrorMessage(err);
    }
    throw ImageFileError(text);
}

// The part of a channel name after its layer prefix ("diffuse.R" -> "R").
std::string baseChannelName(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot ? dot + 1 : name;
}

// Which file channel feeds R, G, B and A; -1 for none. Grey files feed R, G and B from one channel.
struct ChannelMap {
    int source[4] = {-1, -1, -1, -1};
};

ChannelMap mapChannels(const EXRHeader& header) {
    auto find = [&](const char* wanted) {
        for (int i = 0; i < header.num_channels; ++i)
            if (baseChannelName(header.channels[i].name) == wanted) return i;
        return -1;
    };
    ChannelMap map;
    const int r = find("R"), g = find("G"), b = find("B");
    if (r >= 0 && g >= 0 && b >= 0) {
        map.source[0] = r;
        map.source[1] = g;
        map.source[2] = b;
    } else {
        int grey = find("Y");
        if (grey < 0) grey = r >= 0 ? r : g >= 0 ? g : b;
        if (grey < 0) {
            // No colour channel by name: the first channel that is not alpha is the picture.
            for (int i = 0; i < header.num_channels && grey < 0; ++i)
                if (baseChannelName(header.channels[i].name) != "A") grey = i;
        }
        if (grey < 0) grey = 0;
        map.source[0] = map.source[1] = map.source[2] = grey;
    }
    map.source[3] = find("A");
    return map;
}

std::uint64_t bytesPerSample(int pixelType) { return pixelType == TINYEXR_PIXELTYPE_HALF ? 2 : 4; }

// Scan lines in one compressed block of a scan-line file.
std::uint64_t linesPerBlock(int compression) {
    switch (compression) {
    case TINYEXR_COMPRESSIONTYPE_ZIP: return 16;
    case TINYEXR_COMPRESSIONTYPE_PIZ: return 32;
    default: return 1;
    }
}

std::int32_t littleEndian32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// Every block the offset table points at must lie in the file and say which part of the picture it holds; tinyexr
// trusts those numbers when it sizes its buffers.
void checkOffsetTable(const EXRHeader& header, const std::uint8_t* table, std::uint64_t blocks,
                      const std::uint8_t* data, std::size_t size, std::uint64_t width, std::uint64_t height) {
    const std::uint64_t lines = linesPerBlock(header.compression_type);
    std::uint64_t pixelBytes = 0;
    for (int i = 0; i < header.num_channels; ++i) pixelBytes += bytesPerSample(header.pixel_types[i]);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        std::uint64_t offset = 0;
        for (int i = 7; i >= 0; --i) offset = offset << 8 | table[b * 8 + static_cast<std::uint64_t>(i)];
        const std::uint64_t headerBytes = header.tiled ? 20 : 8;
        if (offset < 8 || offset > size || size - offset < headerBytes)
            throw ImageFileError("the offset table points outside the file");
        const std::uint8_t* block = data + offset;
        const std::int32_t length = littleEndian32(block + headerBytes - 4);
        if (length < 0 || static_cast<std::uint64_t>(length) > size - offset - headerBytes)
            throw ImageFileError("a block of pixels runs past the end of the file");
        std::uint64_t blockPixels = 0;
        if (header.tiled) {
            const std::int32_t tx = littleEndian32(block), ty = littleEndian32(block + 4);
            const auto tileWidth = static_cast<std::uint64_t>(header.tile_size_x);
            const auto tileHeight = static_cast<std::uint64_t>(header.tile_size_y);
            if (tx < 0 || ty < 0 || static_cast<std::uint64_t>(tx) >= (width + tileWidth - 1) / tileWidth ||
                static_cast<std::uint64_t>(ty) >= (height + tileHeight - 1) / tileHeight ||
                littleEndian32(block + 8) != 0 || littleEndian32(block + 12) != 0)
                throw ImageFileError("a tile lies outside the picture");
            blockPixels = std::min(tileWidth, width - static_cast<std::uint64_t>(tx) * tileWidth) *
                          std::min(tileHeight, height - static_cast<std::uint64_t>(ty) * tileHeight);
        } else {
            const std::int64_t y = littleEndian32(block);
            const std::int64_t first = header.data_window.min_y;
            if (y < first || y > header.data_window.max_y || (y - first) % static_cast<std::int64_t>(lines) != 0)
                throw ImageFileError("a block of scan lines lies outside the picture");
            blockPixels =
                width * std::min<std::uint64_t>(lines, static_cast<std::uint64_t>(header.data_window.max_y - y + 1));
        }
        // Stored raw, a block is exactly its pixels; compressed, never larger (a writer stores it raw instead).
        const std::uint64_t raw = blockPixels * pixelBytes;
        const auto stored = static_cast<std::uint64_t>(length);
        if (header.compression_type == TINYEXR_COMPRESSIONTYPE_NONE ? stored != raw : stored > raw)
            throw ImageFileError("a block of pixels has the wrong size");
    }
}

constexpr std::uint64_t kMaxTilePixels = 1 << 24;
constexpr std::size_t kReadPadding = 64 * 1024;

// Beyond any codec tinyexr reads (zip 1032, run-length 64, piz about 450): a file claiming more pixels than
// this many times its size is lying.
constexpr std::uint64_t kMaxCompressionRatio = 4096;

// The header's claims must fit the file before tinyexr allocates the offset table and the pixels for them.
void checkPlausible(const EXRHeader& header, std::uint64_t width, std::uint64_t height, const std::uint8_t* data,
                    std::size_t size) {
    if (header.tiled && header.tile_level_mode != TINYEXR_TILE_ONE_LEVEL)
        throw ImageFileError("multi-resolution OpenEXR files are not supported");
    std::uint64_t blocks = 0;
    if (header.tiled) {
        // tinyexr allocates every tile at full tile size, even where it overhangs the picture.
        if (header.tile_size_x <= 0 || header.tile_size_y <= 0 || header.tile_size_x > kMaxImageSide ||
            header.tile_size_y > kMaxImageSide)
            throw ImageFileError("invalid tile size");
        const auto tx = static_cast<std::uint64_t>(header.tile_size_x);
        const auto ty = static_cast<std::uint64_t>(header.tile_size_y);
        blocks = ((width + tx - 1) / tx) * ((height + ty - 1) / ty);
        if (tx * ty > kMaxTilePixels || blocks * tx * ty > 2 * static_cast<std::uint64_t>(kMaxImagePixels))
            throw ImageFileError("tiles of " + std::to_string(tx) + "x" + std::to_string(ty) + " pixels are too large");
    } else {
        const std::uint64_t lines = linesPerBlock(header.compression_type);
        blocks = (height + lines - 1) / lines;
    }
    if (header.chunk_count > 0)
        blocks = std::max<std::uint64_t>(blocks, static_cast<std::uint64_t>(header.chunk_count));
    const std::uint64_t tableStart = 8 + static_cast<std::uint64_t>(header.header_len);
    if (tableStart > size || blocks > (size - tableStart) / 8)
        throw ImageFileError("the header claims " + std::to_string(blocks) +
                             " blocks of pixels but the file is too short for their offset table");
    checkOffsetTable(header, data + tableStart, blocks, data, size, width, height);
    std::uint64_t sampleBytes = 0;
    for (int i = 0; i < header.num_channels; ++i) sampleBytes += bytesPerSample(header.pixel_types[i]);
    const std::uint64_t claimed = width * height * sampleBytes;
    const std::uint64_t ratio = header.compression_type == TINYEXR_COMPRESSIONTYPE_NONE ? 1 : kMaxCompressionRatio;
    if (claimed / ratio > size)
        throw ImageFileError("the header claims " + std::to_string(width) + "x" + std::to_string(height) + " pixels (" +
                             std::to_string(claimed) + " bytes) but the file is only " + std::to_string(size) +
                             " bytes long");
}

// tinyexr asserts (aborting the process) on a few malformed attributes instead of failing; those are checked
// here first, walking the attribute list without reading past the end of the file.
void checkAttributes(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 8;
    auto readString = [&](std::string& out) {
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(data + at, 0, size - at));
        if (!end) throw ImageFileError("the header is truncated");
        out.assign(reinterpret_cast<const char*>(data + at), static_cast<std::size_t>(end - (data + at)));
        at = static_cast<std::size_t>(end - data) + 1;
    };
    for (;;) {
        if (at >= size) throw ImageFileError("the header is truncated");
        if (data[at] == 0) return;
        std::string name, type;
        readString(name);
        readString(type);
        if (size - at < 4) throw ImageFileError("the header is truncated");
        const std::uint32_t length =
            static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
            static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
        at += 4;
        if (length > size - at) throw ImageFileError("the header is truncated");
        // Tile description: two sizes, then the level mode in the low bits and the rounding mode above them.
        if (name == "tiles" && (length != 9 || (data[at + 8] & 0x0f) > TINYEXR_TILE_RIPMAP_LEVELS ||
                                (data[at + 8] >> 4) > TINYEXR_TILE_ROUND_UP))
            throw ImageFileError("invalid tile description");
        if (name == "compression" && (length != 1 || data[at] > TINYEXR_COMPRESSIONTYPE_PIZ))
            throw ImageFileError("unsupported compression");
        at += length;
    }
}

float sampleAt(const unsigned char* plane, int pixelType, std::size_t index) {
    if (pixelType == TINYEXR_PIXELTYPE_UINT) return static_cast<float>(reinterpret_cast<const unsigned*>(plane)[index]);
    return reinterpret_cast<const float*>(plane)[index];
}

}  // namespace

bool looksLikeExr(const std::uint8_t* data, std::size_t size) {
    return size >= 4 && data[0] == 0x76 && data[1] == 0x2f && data[2] == 0x31 && data[3] == 0x01;
}

FloatImage decodeExr(const std::uint8_t* data, std::size_t size) {
    EXRVersion version;
    if (ParseEXRVersionFromMemory(&version, data, size) != TINYEXR_SUCCESS) throw ImageFileError("not an OpenEXR file");
    if (version.multipart || version.non_image)
        throw ImageFileError("multi-part and deep OpenEXR files are not supported");

    checkAttributes(data, size);
    HeaderGuard h;
    EXRHeader& header = h.header;
    const char* err = nullptr;
    if (ParseEXRHeaderFromMemory(&header, &version, data, size, &err) != TINYEXR_SUCCESS)
        fail("invalid OpenEXR header", err);
    if (header.num_channels < 1) throw ImageFileError("the file has no channels");
    const long long width = static_cast<long long>(header.data_window.max_x) - header.data_window.min_x + 1;
    const long long height = static_cast<long long>(header.data_window.max_y) - header.data_window.min_y + 1;
    checkImageSize(width, height);
    if (header.num_channels > 1024) throw ImageFileError("too many channels");
    checkPlausible(header, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), data, size);

    for (int i = 0; i < header.num_channels; ++i)
        if (header.pixel_types[i] == TINYEXR_PIXELTYPE_HALF) header.requested_pixel_types[i] = TINYEXR_PIXELTYPE_FLOAT;

    // tinyexr's decoders read a little past a block's end on malformed data (its PIZ bitmap up to 8 KiB): the
    // bytes it gets are followed by zeros of ours instead of whatever lies beyond the file in memory.
    std::vector<std::uint8_t> padded;
    padded.reserve(size + kReadPadding);
    padded.assign(data, data + size);
    padded.resize(size + kReadPadding, 0);

    ImageGuard g;
    EXRImage& exr = g.image;
    if (LoadEXRImageFromMemory(&exr, &header, padded.data(), size, &err) != TINYEXR_SUCCESS) {
        // A failed load has already freed what it allocated, without clearing the pointers.
        InitEXRImage(&exr);
        fail("cannot decode pixels", err);
    }
    if (exr.width != width || exr.height != height) throw ImageFileError("pixel data does not match the header");

    const ChannelMap map = mapChannels(header);
    FloatImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 1.0f;

    // Tiles place a block of at most tile-size pixels; anything outside the picture or its block is skipped.
    auto copyBlock = [&](unsigned char* const* planes, long long x0, long long y0, int w, int h, int stride) {
        if (!planes || x0 < 0 || y0 < 0 || x0 >= image.width || y0 >= image.height || w <= 0 || h <= 0 || w > stride)
            return;
        const int columns = static_cast<int>(std::min<long long>(w, image.width - x0));
        const int rows = static_cast<int>(std::min<long long>(h, image.height - y0));
        for (int ch = 0; ch < 4; ++ch) {
            const int source = map.source[ch];
            if (source < 0 || !planes[source]) continue;
            const int type = header.requested_pixel_types[source];
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x)
                    image.pixel(static_cast<int>(x0) + x, static_cast<int>(y0) + y)[ch] =
                        sampleAt(planes[source], type, static_cast<std::size_t>(y) * stride + x);
        }
    };
    if (header.tiled) {
        for (int t = 0; t < exr.num_tiles; ++t) {
            const EXRTile& tile = exr.tiles[t];
            if (tile.level_x != 0 || tile.level_y != 0 || tile.height > header.tile_size_y) continue;
            copyBlock(tile.images, static_cast<long long>(tile.offset_x) * header.tile_size_x,
                      static_cast<long long>(tile.offset_y) * header.tile_size_y, tile.width, tile.height,
                      header.tile_size_x);
        }
    } else {
        copyBlock(exr.images, 0, 0, image.width, image.height, image.width);
    }
    return image;
}

std::vector<std::uint8_t> encodeExr(const FloatImage& image) {
    // OpenEXR lists channels by name: A, B, G, R.
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    std::vector<float> planes[4];
    for (auto& plane : planes) plane.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        for (int ch = 0; ch < 4; ++ch) planes[3 - ch][i] = image.rgba[i * 4 + ch];
    unsigned char* planePointers[4] = {
        reinterpret_cast<unsigned char*>(planes[0].data()), reinterpret_cast<unsigned char*>(planes[1].data()),
        reinterpret_cast<unsigned char*>(planes[2].data()), reinterpret_cast<unsigned char*>(planes[3].data())};

    EXRImage exr;
    InitEXRImage(&exr);
    exr.images = planePointers;
    exr.width = image.width;
    exr.height = image.height;
    exr.num_channels = 4;

    EXRHeader header;
    InitEXRHeader(&header);
    EXRChannelInfo channels[4];
    std::memset(channels, 0, sizeof channels);
    int types[4];
    int requested[4];
    const char* names[4] = {"A", "B", "G", "R"};
    for (int i = 0; i < 4; ++i) {
        std::strcpy(channels[i].name, names[i]);
        types[i] = TINYEXR_PIXELTYPE_FLOAT;
        requested[i] = TINYEXR_PIXELTYPE_FLOAT;
    }
    header.num_channels = 4;
    header.channels = channels;
    header.pixel_types = types;
    header.requested_pixel_types = requested;
    header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;

    unsigned char* memory = nullptr;
    const char* err = nullptr;
    const std::size_t size = SaveEXRImageToMemory(&exr, &header, &memory, &err);
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(memory, &std::free);
    if (size == 0 || !memory) fail("cannot encode OpenEXR", err);
    return std::vector<std::uint8_t>(memory, memory + size);
}

}  // namespace ofxhost
