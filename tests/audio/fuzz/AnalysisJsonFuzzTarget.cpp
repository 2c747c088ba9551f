// libFuzzer entry for the analysis loader fed JSON text.
#include <cstdint>

#include "tests/audio/fuzz/AnalysisFuzzCheck.h"

// Called once per input by libFuzzer or by fuzzsmoke::run. The bytes become a std::string of
// exactly size bytes, embedded NULs included, and the result is always 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    analysisfuzz::quietLog();
    analysisfuzz::checkLoad(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

// Gives fuzzsmoke::run its name, crash file and mutation tokens. numbers stays empty, so mutate
// never picks its four-byte overwrite.
fuzzsmoke::Setup analysisFuzzSetup() {
    fuzzsmoke::Setup setup;
    setup.name = "analysis json fuzz";
    setup.crashFile = "analysis_json_fuzz_crash.json";
    // JSON punctuation, extreme numeric literals and key fragments. mutate inserts or repeats
    // these to reach the loader's parsing and validation paths.
    setup.tokens = {"{",
                    "}",
                    "[",
                    "]",
                    ",",
                    ":",
                    "\"",
                    "null",
                    "true",
                    "1e999",
                    "-1e-400",
                    "3.4028236e38",
                    "-0",
                    "18446744073709551616",
                    "\"format\":\"vantrel_vfx_audio_analysis\"",
                    "\"frames\":",
                    "\"stems\":",
                    "\"channel_order\":",
                    "\"timing\":",
                    "\"analysis_rate\":",
                    "\"fps\":",
                    "\"duration_seconds\":",
                    "\"total_frames\":",
                    "\"beat_times\":",
                    "\"mix\"",
                    "\"drums\"",
                    "\"metadata\":{\"source_file\":\"a.wav\"}",
                    "[[0.5,1]]",
                    "{\"mix\":[[1]]}",
                    "[]"};
    // Read after the last mutated input, so the closing line reports how many inputs analysisfuzz
    // counted as loaded over the whole run.
    setup.summary = [] { return std::to_string(analysisfuzz::loadedCount) + " loaded"; };
    return setup;
}
