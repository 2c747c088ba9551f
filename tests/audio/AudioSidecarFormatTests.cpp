// The QSB1 container: byte layout, round trips, every rejection with its exact reason, file reads, companion paths.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>

#include "audio/AudioSidecarFormat.h"
#include "tests/common/TestFiles.h"

namespace {

using namespace sidecar;

// The file name holds non-ASCII characters, so kJson.size() counts UTF-8 bytes rather than
// characters, and every round trip below must copy those bytes exactly.
const std::string kJson = R"({"format":"vantrel_vfx_audio_analysis","metadata":{"source_file":"Größe – 1.wav"},)"
                          R"("frames":[[0.5,0.25,1.0]],"beat_times":[0.5,1.0]})";

// Overwrites four existing bytes little-endian, so 0x01020304 at offset 8 becomes 04 03 02 01 in
// bytes 8 to 11; it never appends, so bytes must already reach at + 4.
void setU32(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// CRC-32 over everything after the header, trailing bytes included; a test that alters payload
// bytes on purpose re-stamps the checksum with it so decoding gets past the CRC check.
uint32_t crcOfPayload(const std::string& container) {
    const auto* p = reinterpret_cast<const Bytef*>(container.data() + kHeaderSize);
    return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(container.size() - kHeaderSize)));
}

// Header layout: magic, version as a little-endian 16-bit value, mode byte and reserved byte, then
// payload length, uncompressed length and CRC-32 at offsets 8, 12 and 16, and zero padding to the
// end. In plain mode both lengths equal the JSON byte count and the CRC is taken over the JSON
// itself.
TEST(AudioSidecarFormat, PlainContainerHasTheDocumentedLayout) {
    std::string expected = "QSB1";
    expected += std::string("\x01\x00", 2);  // format version 1
    expected += std::string("\x00\x00", 2);  // mode 0, reserved
    std::string lengths(12, '\0');
    setU32(lengths, 0, static_cast<uint32_t>(kJson.size()));
    setU32(lengths, 4, static_cast<uint32_t>(kJson.size()));
    setU32(lengths, 8, static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(kJson.data()), kJson.size())));
    expected += lengths + std::string(12, '\0') + kJson;

    EXPECT_EQ(encodeQsbContainer(kJson, QsbMode::Plain), expected);
}

TEST(AudioSidecarFormat, BothModesRoundTrip) {
    for (QsbMode mode : {QsbMode::Plain, QsbMode::Compressed}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const std::string file = encodeQsbContainer(kJson, mode);
        ASSERT_TRUE(isQsbMagic(file));
        // Byte 6 of the header stores the mode's numeric value.
        EXPECT_EQ(file[6], static_cast<char>(mode));
        std::string json, error;
        ASSERT_TRUE(decodeQsbPayload(file, json, error)) << error;
        EXPECT_EQ(json, kJson);
    }
    // Mode 1 must neither show the text nor be a bare zlib stream (0x78 header) before unscrambling.
    const std::string compressed = encodeQsbContainer(kJson, QsbMode::Compressed);
    EXPECT_EQ(compressed.find("vantrel_vfx_audio_analysis"), std::string::npos);
    EXPECT_NE(static_cast<uint8_t>(compressed[kHeaderSize]), 0x78);
    std::string empty, error;
    // An empty document still makes a valid compressed container that decodes to an empty string.
    ASSERT_TRUE(decodeQsbPayload(encodeQsbContainer("", QsbMode::Compressed), empty, error)) << error;
    EXPECT_EQ(empty, "");
    // Three bytes are too few to hold the four-byte magic.
    EXPECT_FALSE(isQsbMagic("QSB"));
    EXPECT_FALSE(isQsbMagic("{\"format\":1}"));
}

// Every reason is compared verbatim, so a change to any message text or to the order of checks
// shows up here.
TEST(AudioSidecarFormat, DamagedContainersAreRejectedWithTheirReason) {
    const std::string compressed = encodeQsbContainer(kJson, QsbMode::Compressed);
    const std::string payloadSize = std::to_string(compressed.size() - kHeaderSize);
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        std::string reason;
    };
    // Only header byte 6 changes in the mode case, and the CRC covers only the payload, so the
    // checksum still holds and the mode check is what fails. The lengths check counts in 64 bits:
    // 32 + 0xfffffff0 gives 4294967312, with no wrap. A declared length above the real one is
    // reported as a length mismatch after inflating; one below it fails inside the inflate with
    // Z_BUF_ERROR.
    const std::vector<Case> cases = {
        {"header cut short", [](std::string& f) { f.resize(kHeaderSize - 1); },
         "sidecar too small to contain QSB1 header"},
        {"version 2", [](std::string& f) { f[4] = 2; }, "unsupported QSB format_version 2"},
        {"version 256", [](std::string& f) { f[4] = 0, f[5] = 1; }, "unsupported QSB format_version 256"},
        {"payload cut short", [](std::string& f) { f.resize(f.size() - 3); },
         "sidecar truncated: expected at least " + std::to_string(compressed.size()) + " bytes, got " +
             std::to_string(compressed.size() - 3)},
        {"payload length past the end", [](std::string& f) { setU32(f, 8, 0xfffffff0u); },
         "sidecar truncated: expected at least " + std::to_string(kHeaderSize + 0xfffffff0ull) + " bytes, got " +
             std::to_string(compressed.size())},
        {"payload byte changed", [](std::string& f) { f[kHeaderSize + 5] ^= 0x10; },
         "sidecar CRC32 mismatch (file corrupted or tampered)"},
        {"checksum changed", [](std::string& f) { f[16] ^= 1; }, "sidecar CRC32 mismatch (file corrupted or tampered)"},
        {"mode 0x7f", [](std::string& f) { f[6] = 0x7f; }, "unsupported QSB mode 0x7f"},
        {"uncompressed length too large", [&](std::string& f) { setU32(f, 12, kJson.size() + 1); },
         "inflate length mismatch: expected " + std::to_string(kJson.size() + 1) + ", got " +
             std::to_string(kJson.size())},
        {"forged 4 GiB length", [&](std::string& f) { setU32(f, 12, 0xffffffffu); },
         "inflate length mismatch: expected 4294967295, got " + std::to_string(kJson.size())},
        {"uncompressed length too small", [&](std::string& f) { setU32(f, 12, kJson.size() - 1); },
         "mz_uncompress failed (rc=" + std::to_string(Z_BUF_ERROR) + ")"},
        {"stream corrupted under a valid checksum",
         [](std::string& f) {
             f[kHeaderSize + 1] ^= 0x01;  // the zlib header check no longer holds
             // The checksum is recomputed over the damaged payload, so the error has to come from
             // the inflate rather than from the CRC check.
             setU32(f, 16, crcOfPayload(f));
         },
         "mz_uncompress failed (rc=" + std::to_string(Z_DATA_ERROR) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so no case sees another's changes.
        std::string file = compressed;
        c.damage(file);
        std::string json = "untouched", error;
        EXPECT_FALSE(decodeQsbPayload(file, json, error));
        EXPECT_EQ(error, c.reason);
        // A rejected decode must leave the output string as it was.
        EXPECT_EQ(json, "untouched");
    }
    // Bytes after the payload are not part of it.
    std::string json, error;
    // Decoding reads exactly the declared payload length from kHeaderSize on, so appended bytes
    // change neither the CRC nor the result.
    EXPECT_TRUE(decodeQsbPayload(compressed + "trailing", json, error)) << error;
    EXPECT_EQ(json, kJson);
}

TEST(AudioSidecarFormat, ReadEntireFileReportsMissingAndUnreadablePaths) {
    testfiles::TempDir dir("tovx-audio");
    // The NUL, 0xff and CR LF bytes check that the read is binary: no newline translation and no
    // stop at a zero byte.
    const std::string binary = std::string("QSB1\0\xff\r\n", 8);
    testfiles::writeFile(dir.file("a.vantrel_audio"), binary);
    testfiles::writeFile(dir.file("empty"), "");

    std::string bytes, error;
    ASSERT_TRUE(readEntireFile(dir.file("a.vantrel_audio"), bytes, error)) << error;
    EXPECT_EQ(bytes, binary);
    ASSERT_TRUE(readEntireFile(dir.file("empty"), bytes, error)) << error;
    EXPECT_EQ(bytes, "");

    EXPECT_FALSE(readEntireFile(dir.file("missing"), bytes, error));
    EXPECT_EQ(error, "could not open sidecar: " + dir.file("missing"));
    // A directory gives a different message than a missing path, so opening and reading are
    // checked and reported as separate steps.
    EXPECT_FALSE(readEntireFile(dir.path(), bytes, error));
    EXPECT_EQ(error, "read error on sidecar: " + dir.path());
}

// Only an extension in the last path component is replaced: the dot in "v1.2" is kept, a name
// without an extension gets the suffix appended, and a path that already ends in the suffix maps
// to itself.
TEST(AudioSidecarFormat, CompanionPathReplacesTheFileExtensionOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"/music/song.wav", "/music/song.vantrel_audio"},
        {"/music/Song.Final.MP3", "/music/Song.Final.vantrel_audio"},
        {"relative.flac", "relative.vantrel_audio"},
        {"/music/v1.2/take", "/music/v1.2/take.vantrel_audio"},
        {"/music/v1.2/take 3.m4a", "/music/v1.2/take 3.vantrel_audio"},
        {"noextension", "noextension.vantrel_audio"},
        {"", ".vantrel_audio"},
        {"/music/song.vantrel_audio", "/music/song.vantrel_audio"},
    };
    for (const auto& [sound, analysis] : cases) EXPECT_EQ(companionPath(sound), analysis) << sound;
}

}  // namespace
