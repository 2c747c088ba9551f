// Seconds per frame of the shipped lens blur rendered whole through the host library, at 1920 x 1080: the
// kernels plus the plug-in's own work around them (parameters, images, textures, copies, the final pass).
// scripts/bench sets it beside the kernel-only figures. `render_bench --write-night-exr FILE` writes the
// benchmarks' picture as an EXR, for timing ofxhost itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

#include <unistd.h>  // the harness header names getpid

#include "bench/kernels/night_frame.h"
#include "host/images/Image.h"
#include "tests/render/RenderHarness.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

ofxhost::FloatImage nightImage() {
    ofxhost::FloatImage image;
    image.width = kWidth;
    image.height = kHeight;
    image.rgba = tovxbench::nightFrame(kWidth, kHeight);
    return image;
}

// One instance for every iteration: a host renders a shot's frames on one instance. The instance's creation
// and its first frame (where the plug-in sets up what later frames reuse) are reported apart.
void pluginRender(benchmark::State& state, const char* blurRadius) {
    const auto start = std::chrono::steady_clock::now();
    tovxtest::Harness h(TOVX_SHIPPED_BUNDLE, {{"Source", nightImage()}}, kWidth, kHeight);
    if (blurRadius) h.set("blur_radius", blurRadius);
    const auto created = std::chrono::steady_clock::now();
    if (h.render(0) != kOfxStatOK) {
        state.SkipWithError("the first frame failed");
        return;
    }
    const auto first = std::chrono::steady_clock::now();
    double time = 1;
    const std::clock_t cpuStart = std::clock();
    for (auto _ : state)
        if (h.render(time++) != kOfxStatOK) state.SkipWithError("a frame failed");
    // CPU seconds over all threads, as the kernel benchmarks report them: on a busy machine wall times mislead.
    state.counters["process_cpu_s_per_frame"] =
        double(std::clock() - cpuStart) / CLOCKS_PER_SEC / static_cast<double>(state.iterations());
    state.counters["instance_s"] = std::chrono::duration<double>(created - start).count();
    state.counters["first_frame_s"] = std::chrono::duration<double>(first - created).count();
}

}  // namespace

// Defaults, and an in-focus frame (blur radius 0), whose time is nearly all the plug-in's own.
BENCHMARK_CAPTURE(pluginRender, defaults, nullptr)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK_CAPTURE(pluginRender, in_focus, "0")->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5)->Repetitions(3);

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-night-exr") == 0) {
        try {
            ofxhost::writeImageFile(argv[2], nightImage());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "render_bench: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
