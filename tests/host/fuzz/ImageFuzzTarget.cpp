// libFuzzer entry for ofxhost's image reading: any bytes give a consistent picture or a clean error.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/images/ImageCodecs.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Mutated PNG chunks almost always fail their CRC at once; mending the CRCs lets the bytes reach the decoder.
void mendPngCrcs(std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = bigEndian32(&bytes[at]);
        if (length > bytes.size() - at - 12) break;
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &bytes[at + 4], length + 4));
        for (int i = 0; i < 4; ++i) bytes[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

}  // namespace

// How many inputs decoded into a picture; the smoke driver reports it so a pass that never gets past the headers
// is visible.
std::size_t g_imageFuzzDecoded = 0;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (ofxhost::looksLikePng(bytes.data(), bytes.size())) mendPngCrcs(bytes);
    try {
        const ofxhost::FloatImage image = ofxhost::decodeImage(bytes.data(), bytes.size(), "input");
        require(image.width > 0 && image.height > 0 && image.width <= ofxhost::kMaxImageSide &&
                image.height <= ofxhost::kMaxImageSide);
        require(image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4);
        ++g_imageFuzzDecoded;
    } catch (const ofxhost::ImageFileError&) {}
    return 0;
}
