// The QSB1 container: header fields, checksum, scrambling and zlib inflate/deflate, and the companion path.
#include "audio/AudioSidecarFormat.h"

#include <zlib.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sidecar {

namespace {

// Deflate never shrinks data by more than about 1032:1, so a header claiming more than this is lying;
// capping the buffer keeps a forged length from allocating gigabytes.
constexpr uint64_t kMaxInflateRatio = 1040;

// The caller must have sized the buffer; these helpers overwrite bytes and never append.
void putU16LE(std::string& out, size_t at, uint16_t v) {
    out[at] = static_cast<char>(v & 0xff);
    out[at + 1] = static_cast<char>(v >> 8);
}

void putU32LE(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t crcOf(const uint8_t* data, size_t size) {
    // Starts from zlib's initial CRC value, so the result matches a single crc32 over the whole
    // buffer.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib's length argument is 32-bit; feed large payloads in pieces.
    while (size > 0) {
        uInt piece = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
        crc = crc32(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace

void xorInPlace(uint8_t* data, size_t size) {
    // The key repeats along the data, and applying it twice restores the input, so the same
    // function scrambles and unscrambles.
    for (size_t i = 0; i < size; ++i) data[i] ^= kObscureKey[i % kObscureKey.size()];
}

void xorInPlace(std::string& bytes) { xorInPlace(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()); }

bool isQsbMagic(const std::string& bytes) {
    // Input shorter than the magic cannot match.
    return bytes.size() >= kMagic.size() && bytes.compare(0, kMagic.size(), kMagic.data(), kMagic.size()) == 0;
}

uint16_t readU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t readU32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Header layout as read here: version at byte 4, mode at byte 6, then three little-endian 32-bit
// fields at 8, 12 and 16 (payload length, inflated length, CRC). The payload starts at
// kHeaderSize.
bool decodeQsbPayload(const std::string& file, std::string& json, std::string& error) {
    if (file.size() < kHeaderSize) {
        error = "sidecar too small to contain QSB1 header";
        return false;
    }
    const auto* header = reinterpret_cast<const uint8_t*>(file.data());
    const uint16_t version = readU16LE(header + 4);
    const uint8_t mode = header[6];
    const uint32_t payloadLength = readU32LE(header + 8);
    const uint32_t uncompressedLength = readU32LE(header + 12);
    const uint32_t storedCrc = readU32LE(header + 16);

    if (version != kSupportedFormatVersion) {
        error = "unsupported QSB format_version " + std::to_string(version);
        return false;
    }
    // The sum is computed in 64 bits, so a payload length near 4 GiB cannot wrap around.
    const uint64_t needed = kHeaderSize + static_cast<uint64_t>(payloadLength);
    if (file.size() < needed) {
        error = "sidecar truncated: expected at least " + std::to_string(needed) + " bytes, got " +
                std::to_string(file.size());
        return false;
    }
    const uint8_t* payload = header + kHeaderSize;
    // The CRC covers the payload as stored, scrambled and compressed, and is checked before
    // anything is decoded.
    if (crcOf(payload, payloadLength) != storedCrc) {
        error = "sidecar CRC32 mismatch (file corrupted or tampered)";
        return false;
    }

    if (mode == static_cast<uint8_t>(QsbMode::Plain)) {
        // In plain mode the inflated-length field is not checked.
        json.assign(reinterpret_cast<const char*>(payload), payloadLength);
        return true;
    }
    if (mode != static_cast<uint8_t>(QsbMode::Compressed)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", mode);
        error = std::string("unsupported QSB mode 0x") + hex;
        return false;
    }

    std::string stream(reinterpret_cast<const char*>(payload), payloadLength);
    xorInPlace(stream);
    // Example: a 1000-byte payload claiming 5,000,000 bytes gets a 1,041,024-byte buffer. A stream
    // that inflates past the buffer makes zlib report a buffer error, so it fails below.
    const uint64_t capacity = std::min<uint64_t>(uncompressedLength, kMaxInflateRatio * payloadLength + 1024);
    std::string out(static_cast<size_t>(capacity), '\0');
    uLongf produced = static_cast<uLongf>(capacity);
    const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &produced,
                              reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()));
    if (rc != Z_OK) {
        error = "mz_uncompress failed (rc=" + std::to_string(rc) + ")";
        return false;
    }
    // A stream that inflates to fewer bytes than the header claims is rejected as well.
    if (produced != uncompressedLength) {
        error = "inflate length mismatch: expected " + std::to_string(uncompressedLength) + ", got " +
                std::to_string(produced);
        return false;
    }
    out.resize(produced);
    json.swap(out);
    return true;
}

std::string encodeQsbContainer(const std::string& json, QsbMode mode) {
    // Lengths are stored in 32-bit fields, so larger input cannot be described.
    if (json.size() > 0xffffffffu) throw std::length_error("analysis too large for the QSB1 container");
    std::string payload;
    if (mode == QsbMode::Compressed) {
        uLongf size = compressBound(static_cast<uLong>(json.size()));
        payload.resize(size);
        const int rc =
            compress2(reinterpret_cast<Bytef*>(payload.data()), &size, reinterpret_cast<const Bytef*>(json.data()),
                      static_cast<uLong>(json.size()), Z_DEFAULT_COMPRESSION);
        if (rc != Z_OK)
            throw std::runtime_error("compressing the analysis failed (zlib rc=" + std::to_string(rc) + ")");
        // compressBound is an upper bound; the buffer is shrunk to what zlib produced before
        // scrambling.
        payload.resize(size);
        xorInPlace(payload);
    } else {
        payload = json;
    }

    // The header starts zero-filled, so any byte not set below stays zero.
    std::string out(kHeaderSize, '\0');
    out.replace(0, kMagic.size(), kMagic.data(), kMagic.size());
    putU16LE(out, 4, kSupportedFormatVersion);
    out[6] = static_cast<char>(mode);
    putU32LE(out, 8, static_cast<uint32_t>(payload.size()));
    putU32LE(out, 12, static_cast<uint32_t>(json.size()));
    // The CRC is taken after scrambling, which matches the decoder checking it before it
    // unscrambles.
    putU32LE(out, 16, crcOf(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    out += payload;
    return out;
}

bool readEntireFile(const std::string& path, std::string& bytes, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "could not open sidecar: " + path;
        return false;
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A folder opens but cannot be read.
            close(fd);
            error = "read error on sidecar: " + path;
            return false;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    // The output is replaced only after the whole file has been read, so a failure leaves it
    // untouched.
    bytes.swap(data);
    return true;
}

std::string companionPath(const std::string& soundPath) {
    const size_t slash = soundPath.rfind('/');
    const size_t dot = soundPath.rfind('.');
    // A dot counts only after the last slash: "/a/song.wav" becomes "/a/song" plus the companion
    // extension, while "/a.b/song" keeps its whole path.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? soundPath.substr(0, dot) : soundPath) + kCompanionExtension;
}

}  // namespace sidecar
