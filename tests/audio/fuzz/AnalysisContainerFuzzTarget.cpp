// libFuzzer entry for the analysis loader fed container bytes: each input as it is, then with its checksum made
// right, so mutations reach the modes, lengths, inflate and the document behind the checksum.
#include <zlib.h>

#include <cstdint>

#include "audio/AudioSidecarFormat.h"
#include "tests/audio/fuzz/AnalysisFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    analysisfuzz::quietLog();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    analysisfuzz::checkLoad(bytes);
    if (bytes.size() < sidecar::kHeaderSize) return 0;
    const auto* header = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint64_t payload = std::min<uint64_t>(sidecar::readU32LE(header + 8), bytes.size() - sidecar::kHeaderSize);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data() + sidecar::kHeaderSize), static_cast<uInt>(payload)));
    for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
    bytes.replace(0, 4, "QSB1");
    analysisfuzz::checkLoad(bytes);
    return 0;
}

fuzzsmoke::Setup analysisFuzzSetup() {
    fuzzsmoke::Setup setup;
    setup.name = "analysis container fuzz";
    setup.crashFile = "analysis_container_fuzz_crash.bin";
    setup.tokens = {"QSB1",
                    std::string("\x01\x00", 2),
                    std::string("\x00", 1),
                    std::string("\x01", 1),
                    std::string("\x02", 1),
                    std::string("\xff\xff\xff\xff", 4),
                    std::string("\x00\x00\x00\x00", 4),
                    std::string("\x78\x9c", 2)};
    setup.summary = [] { return std::to_string(analysisfuzz::loadedCount) + " loaded"; };
    return setup;
}
