// What every analysis load keeps, whatever the bytes: a failure names its reason and leaves nothing loaded; a load
// answers every lookup with a finite value.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "audio/AudioDataCache.h"
#include "log/Logger.h"
#include "tests/common/FuzzSmoke.h"

namespace analysisfuzz {

// How many inputs loaded; the smoke driver reports it so a pass that never gets past the parser is visible.
inline std::size_t loadedCount = 0;

inline void require(bool condition) {
    if (!condition) std::abort();
}

// The log goes to a private folder, errors only: the loader logs every bad input.
inline void quietLog() {
    static const bool done = [] {
        char pattern[] = "/tmp/tovx_analysis_fuzz_XXXXXX";
        const char* dir = mkdtemp(pattern);
        Logger& log = Logger::getInstance();
        if (dir) log.setLogDirectoryForTesting(dir);
        log.setEffectName("analysis_fuzz");
        log.setDebugLevel(LOG_ERROR);
        return true;
    }();
    (void)done;
}

inline bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

inline void checkLoad(const std::string& bytes) {
    AudioDataCache cache;
    const bool ok = cache.loadFromBytes(bytes, "fuzz");
    require(ok == cache.isLoaded());
    if (!ok) {
        const std::string& e = cache.lastError();
        require(startsWith(e, "Failed to load sidecar: ") || startsWith(e, "Invalid format: ") ||
                startsWith(e, "Invalid analysis rate") || e == "No channels defined in JSON" ||
                e == "No frame data in JSON" || startsWith(e, "JSON parse error: ") || startsWith(e, "Error: "));
        require(cache.getValueAtTime(0.0, 0) == 0.0f && cache.getBeatCountAtTime(1e9) == 0);
        return;
    }
    ++loadedCount;
    require(cache.numChannels() >= 1 && cache.numStems() >= 1);
    require(cache.mixStemIndex() >= 0 && cache.mixStemIndex() < cache.numStems());
    require(cache.analysisRate() > 0.0 && std::isfinite(cache.analysisRate()));
    const double frame = 1.0 / cache.analysisRate();
    const double times[] = {0.0, 0.5 * frame, 1.5 * frame, cache.durationSeconds(), 1e6, 1e300, -1.0, NAN};
    for (int stem = -1; stem <= cache.numStems() && stem < 4; ++stem) {
        for (int channel = -1; channel <= cache.numChannels() && channel < 13; ++channel) {
            for (double t : times) {
                require(std::isfinite(cache.getStemValueAtTime(stem, t, channel)));
                require(std::isfinite(cache.getSmoothedStemValueAtTime(stem, t, channel, 2.0 * frame)));
            }
            require(std::isfinite(cache.getStemRawValue(stem, 0, channel)));
        }
    }
    require(cache.getBeatCountAtTime(1e300) == static_cast<int>(cache.beatTimes().size()));
}

}  // namespace analysisfuzz

// Each fuzz target's name, crash file, tokens and seeds for the smoke driver.
fuzzsmoke::Setup analysisFuzzSetup();
