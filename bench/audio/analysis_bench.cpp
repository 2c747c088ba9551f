// Wall time of one whole vantrel_audio run on a three-minute stereo 44.1 kHz song, start-up and writing included.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/audio/BenchTrack.h"
#include "platform/ChildProcess.h"

namespace {

// Owns a fresh directory made by mkdtemp, which rewrites the XXXXXX in the buffer in place, and
// holds the generated track there; the destructor deletes the tree and ignores errors.
struct Scratch {
    std::string dir;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovx-audio-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        benchtrack::writeBenchTrack(dir + "/track.wav");
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void analyseThreeMinuteSong(benchmark::State& state) {
    // Static, so the song is written once on first use and shared by all five repetitions.
    static Scratch scratch;
    for (auto _ : state) {
        ChildProcess tool;
        std::string error;
        if (!tool.start({VANTREL_AUDIO, "--input", scratch.dir + "/track.wav", "--output",
                         scratch.dir + "/track.vantrel_audio"},
                        ChildProcess::StderrMode::Merge, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const std::string output = tool.readAll();
        // A nonzero exit reports the tool's merged stdout and stderr as the error.
        if (tool.wait() != 0) {
            state.SkipWithError(output.c_str());
            break;
        }
    }
}
// Each repetition times exactly one tool run in wall time, since the work happens in a child
// process.
BENCHMARK(analyseThreeMinuteSong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
