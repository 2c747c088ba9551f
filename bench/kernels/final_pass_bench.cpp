// Milliseconds per 1080p frame of the final processing pass on the CPU back end, with the audio monitor hidden,
// shown, and shown under the analysis tool's progress box.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "gpu/gpu_runtime.h"
#include "render/framework_passes.h"

namespace {

namespace gpu = tovx::gpu;

// Seven stems and sixteen routes: the most the monitor lays out, though its cost does not depend on it.
AudioVisualizerData busyMonitor() {
    AudioVisualizerData vis{};
    const char* const stems[] = {"MIX", "DRUMS", "BASS", "VOCAL", "OTHER", "PIANO", "GUITA"};
    vis.numStems = 7;
    for (int i = 0; i < 7; ++i) {
        vis.stemLevels[i] = 0.1f * (i + 2);
        vis.stemColorIndex[i] = i;
        std::strncpy(vis.stemLabels[i], stems[i], 5);
    }
    vis.selectedStem = 1;
    std::strncpy(vis.selectedStemName, "DRUMS", 7);
    vis.channelCount = 24;
    for (int c = 0; c < 24; ++c) vis.channelValues[c] = (c % 7) / 7.0f;
    vis.selectedSource = 1;
    vis.numRoutes = 16;
    vis.numRoutesFilled = 16;
    for (int r = 0; r < 16; ++r) {
        vis.routeLevels[r] = (r % 5) / 5.0f;
        vis.routeSources[r] = (r * 3) % 24;
        vis.routeStems[r] = r % 7;
        vis.routeMuted[r] = r % 4 == 3;
    }
    vis.showMonitor = 1;
    vis.showDimmedEffect = 1;
    return vis;
}

// range(0): 0 hidden, 1 monitor, 2 monitor and progress box; range(1): worker threads.
void finalPass(benchmark::State& state) {
    const int width = 1920, height = 1080;
    gpu::setCpuThreadCount(static_cast<int>(state.range(1)));
    std::vector<float> source(static_cast<std::size_t>(width) * height * 4, 0.4f);
    std::vector<float> output(source.size(), 0.6f);
    SystemParameters system{};
    system.width = width;
    system.height = height;
    // A blend below 1 makes the pass run with the monitor hidden too.
    system.globalBlend = 0.8f;
    AudioVisualizerData vis{};
    if (state.range(0) >= 1) vis = busyMonitor();
    if (state.range(0) == 2) {
        vis.toolRunning = 1;
        vis.progressCurrent = 3;
        vis.progressTotal = 10;
    }
    FinalPassArrays arrays;
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        if (!tovxApplyFinalProcessing(gpu::kDefaultStream, system, source.data(), output.data(), width, height,
                                      width * 16u, width * 16u, &vis, &arrays))
            state.SkipWithError("final pass failed");
    }
    // CPU time of all threads: on a shared machine the wall time says little; this over the thread count is the
    // frame time an idle machine would show.
    state.counters["process_cpu_ms_per_frame"] =
        1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / static_cast<double>(state.iterations());
    tovxReleaseFinalPassArrays(arrays);
}

}  // namespace

BENCHMARK(finalPass)
    ->ArgNames({"monitor", "threads"})
    ->ArgsProduct({{0, 1, 2}, {2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(5);
