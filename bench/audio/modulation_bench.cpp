// The audio state's costs: loading a three-minute analysis with seven stems, as JSON and as a compressed container,
// and modulating one frame through sixteen routes with smoothing, auto level, envelope and spring.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "audio/AudioDataCache.h"
#include "audio/AudioReactiveState.h"
#include "audio/AudioSidecarFormat.h"
#include "tests/audio/FakeAudioInstance.h"

namespace {

// Analysis frames per second; 180 s at 86 gives kFrames = 15,480 frames per stem.
constexpr double kRate = 86.0;
constexpr int kSeconds = 180;
constexpr int kFrames = static_cast<int>(kSeconds * kRate);
constexpr int kRoutes = 16;
const char* const kStems[] = {"mix", "drums", "bass", "vocals", "guitar", "piano", "other"};

const std::string& songDocument() {
    // Built once and cached: seven stems of 15,480 frames with eleven values each, every value in
    // [0, 1] and varying by channel c and stem s.
    static const std::string text = [] {
        nlohmann::json frames = nlohmann::json::object();
        for (int s = 0; s < 7; ++s) {
            nlohmann::json stem = nlohmann::json::array();
            for (int f = 0; f < kFrames; ++f) {
                nlohmann::json frame = nlohmann::json::array();
                for (int c = 0; c < 11; ++c) frame.push_back(0.5 + 0.5 * std::sin(0.01 * f * (c + 1) + s));
                stem.push_back(std::move(frame));
            }
            frames[kStems[s]] = std::move(stem);
        }
        nlohmann::json beats = nlohmann::json::array();
        // Beat times every half second from 0.25 s: 360 entries.
        for (double t = 0.25; t < kSeconds; t += 0.5) beats.push_back(t);
        return nlohmann::json{{"format", "vantrel_vfx_audio_analysis"},
                              {"timing", {{"analysis_rate", kRate}, {"duration_seconds", kSeconds}}},
                              {"stems", kStems},
                              {"frames", frames},
                              {"beat_times", beats}}
            .dump();
    }();
    return text;
}

// A new cache in each iteration keeps every load cold; file_MB reports the input size for the
// format being timed.
void load(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        AudioDataCache cache;
        if (!cache.loadFromBytes(bytes, "song")) {
            state.SkipWithError(cache.lastError().c_str());
            break;
        }
        benchmark::DoNotOptimize(cache);
    }
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void loadJson(benchmark::State& state) { load(state, songDocument()); }
void loadContainer(benchmark::State& state) {
    // The container is encoded before load runs, so encoding stays outside the timed loop.
    load(state, sidecar::encodeQsbContainer(songDocument(), sidecar::QsbMode::Compressed));
}

void modulateFrame(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovx-modulation-bench-XXXXXX").string();
    const std::string dir = mkdtemp(pattern.data());
    std::ofstream(dir + "/song.json") << songDocument();

    const XMLEffectDefinition definition = audiotest::definitionWithSlots(kRoutes);
    audiotest::FakeInstance instance;
    instance.describe(kRoutes);
    for (int j = 1; j <= kRoutes; ++j) {
        const std::string n = "_" + std::to_string(j);
        // Spreads the sixteen routes over the values 1 to 11 and alternates and cycles the other
        // two arguments; j % 7 on the next line cycles the stems so all seven are used.
        instance.route(j, 1 + (j % 11), j % 2, j % 3);
        instance.choices["audio_stem" + n].value = j % 7;
        instance.numbers["audio_smoothing" + n] = 0.1;
        for (const char* on : {"audio_autolevel", "audio_envelope", "audio_spring_enable"})
            instance.numbers[on + n] = 1;
    }
    AudioReactiveState audio(instance, definition);
    // The path is set after the state exists and only takes effect through onAudioFileChanged.
    instance.texts["audio_file"] = dir + "/song.json";
    audio.onAudioFileChanged();
    // On failure the status text becomes the error, and the timed loop does not run.
    if (!audio.analysis()) state.SkipWithError(instance.texts["audio_status"].c_str());

    AudioVisualizerData visualizer{};
    const std::map<std::string, ParameterValue> read = {{"gain", ParameterValue(1.0)}, {"lift", ParameterValue(0.0)}};
    // Frames to cycle through: the song's length at the instance frame rate, so the frame index
    // wraps back to the start.
    const int frames = static_cast<int>(kSeconds * instance.fps);
    int frame = 0;
    for (auto _ : state) {
        // A fresh copy in each iteration, so each call starts from gain 1 and lift 0 instead of
        // modulating the previous result; the copy is part of the timed cost.
        std::map<std::string, ParameterValue> values = read;
        audio.applyAudioModulation(values, frame, visualizer);
        benchmark::DoNotOptimize(values);
        frame = (frame + 1) % frames;
    }
    std::filesystem::remove_all(dir);
}

BENCHMARK(loadJson)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(loadContainer)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(modulateFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
