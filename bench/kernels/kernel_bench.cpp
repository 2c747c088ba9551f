// Seconds per frame and samples per second per core of the lens blur and post blur on the CPU back end with one
// and two worker threads, at the shipped defaults and with the look features that move sample positions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <tuple>
#include <vector>

#include "bench/kernels/night_frame.h"
#include "gpu/gpu_runtime.h"
#include "kernels/velmoran_lens_blur_v01_common.h"
#include "render/kernel_registry.h"

namespace {

namespace gpu = tovx::gpu;

// The shipped definition's defaults in their slots.
AnimatedParameters shippedDefaults() {
    AnimatedParameters a{};
    const float floats[] = {35,    38,   9,      2,     0,    0, 2, 0, 2,    1,      1,      0, 2,    0,
                            0.25f, 0.7f, -1.25f, 0.25f, 1.5f, 0, 0, 0, 0.1f, 0.708f, 0.165f, 1, 0.5f, 2,
                            0.5f,  0.5f, 15,     0.3f,  2,    0, 0, 1, 1,    3.5f,   0.15f,  0};
    for (int i = 0; i < 40; ++i) a.floatParams[i] = floats[i];
    const int ints[] = {0, 0, 5, 0, 3, 128, 512, 0};
    for (int i = 0; i < 8; ++i) a.intParams[i] = ints[i];
    const float vec2[6][2] = {{0, 0}, {1, 1}, {0.381f, 0.75f}, {6, 6}, {0, 0}, {0, -5}};
    for (int i = 0; i < 6; ++i) {
        a.vec2Params[i][0] = vec2[i][0];
        a.vec2Params[i][1] = vec2[i][1];
    }
    a.floatCount = 40;
    a.intCount = 8;
    a.boolCount = 8;
    a.vec2Count = 6;
    return a;
}

struct Frame {
    int width, height;
    gpu::ArrayHandle source = nullptr, ping = nullptr, pong = nullptr;
    TovxTexture sourceTexture = 0, pingTexture = 0, pongTexture = 0;
    TovxSurface pingSurface = 0, pongSurface = 0;
    SystemParameters system{};
    SourceConnections sources{};
    AnimatedParameters animated = shippedDefaults();

    Frame(int w, int h) : width(w), height(h) {
        const std::vector<float> pixels = tovxbench::nightFrame(w, h);
        gpu::mallocArray(&source, w, h);
        gpu::copy2DToArrayAsync(source, 0, 0, pixels.data(), w * 16u, w * 16u, h, gpu::MemcpyKind::HostToDevice);
        gpu::ResourceDesc r;
        r.array = source;
        gpu::createTextureObject(&sourceTexture, r, gpu::TextureDesc{});
        for (auto [array, texture, surface] :
             {std::tie(ping, pingTexture, pingSurface), std::tie(pong, pongTexture, pongSurface)}) {
            gpu::mallocArray(&array, w, h);
            gpu::ResourceDesc d;
            d.array = array;
            gpu::createTextureObject(&texture, d, gpu::TextureDesc{});
            gpu::createSurfaceObject(&surface, array);
        }
        gpu::streamSynchronize(gpu::kDefaultStream);
        system.width = w;
        system.height = h;
        system.totalKernels = 2;
        system.totalPasses = 3;
        sources.addExternalInput(sourceTexture, true, "Source", 0, 0, 0, 0, 4);
        sources.addExternalInput(sourceTexture, false, "Blur_Map", 0, 2, 0, 0, 4);
        sources.addExternalInput(sourceTexture, false, "Kernel", 0, 2, 0, 0, 4);
    }
    ~Frame() {
        for (TovxTexture t : {sourceTexture, pingTexture, pongTexture}) gpu::destroyTextureObject(t);
        for (TovxSurface s : {pingSurface, pongSurface}) gpu::destroySurfaceObject(s);
        for (gpu::ArrayHandle a : {source, ping, pong}) gpu::freeArray(a);
    }

    bool pass(const char* file, int execution, int executions, TovxTexture input, TovxSurface output) {
        system.currentExecution = execution;
        system.totalExecutions = executions;
        const KernelPassFunction launch = getKernelPassFunction(file);
        return launch &&
               launch(gpu::kDefaultStream, system, PipelineParameters{}, sources, animated, BundledResources{},
                      DeviceBuffers{}, file, input, output) == gpu::Status::Success &&
               gpu::streamSynchronize(gpu::kDefaultStream) == gpu::Status::Success;
    }
};

// Samples per pixel at the defaults: R = 35 H / 1080, N = clamp(R^2 / 3.5, 128 s, 512 s) rounded.
double samplesPerPixel(int height) {
    const double s = height / 1080.0, r = 35.0 * s;
    double n = r * r / 3.5;
    n = n < 128 * s ? 128 * s : (n > 512 * s ? 512 * s : n);
    return static_cast<int>(n + 0.5);
}

// CPU seconds per frame summed over all threads: on a busy machine the wall time says little, and this
// divided by the thread count is the frame time an idle machine would show if the threads scale.
void reportProcessCpu(benchmark::State& state, std::clock_t start) {
    const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    state.counters["process_cpu_s_per_frame"] = seconds / static_cast<double>(state.iterations());
}

void lensBlur(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    gpu::setCpuThreadCount(threads);
    Frame frame(width, height);
    const std::clock_t start = std::clock();
    for (auto _ : state)
        if (!frame.pass("velmoran_lens_blur_v01.cu", 0, 1, 0, frame.pingSurface)) state.SkipWithError("pass failed");
    reportProcessCpu(state, start);
    const double samples = 1.0 * width * height * samplesPerPixel(height);
    state.counters["Msamples_per_s_per_core"] =
        benchmark::Counter(samples / 1e6 / threads, benchmark::Counter::kIsIterationInvariantRate);
}

// Looks that move sample positions pixel by pixel, at their shipped values. Look 0: swirl, cat's eye and a radial
// falloff together: every pixel's samples sit at positions of its own and neighbours take different counts, so the
// lanes gather texel by texel. Look 1: the cinematic misalignment, which adds a superellipse radius per sample (an
// arc tangent, a sine, a cosine and two powers).
void lensBlurLook(benchmark::State& state) {
    const int look = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
    gpu::setCpuThreadCount(threads);
    Frame frame(1920, 1080);
    if (look == 0) {
        for (int slot : {lensslot::SWIRL_ENABLE, lensslot::CATSEYE_ENABLE, lensslot::FALLOFF_ENABLE})
            frame.animated.boolParams[slot] = true;
    } else {
        frame.animated.boolParams[lensslot::SUPERQ_ENABLE] = true;
    }
    const std::clock_t start = std::clock();
    for (auto _ : state)
        if (!frame.pass("velmoran_lens_blur_v01.cu", 0, 1, 0, frame.pingSurface)) state.SkipWithError("pass failed");
    reportProcessCpu(state, start);
}

void postBlur(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    gpu::setCpuThreadCount(threads);
    Frame frame(width, height);
    // The night frame itself stands in for the lens blur's output: the post blur's cost does not depend on it.
    const std::clock_t start = std::clock();
    for (auto _ : state)
        if (!frame.pass("post_blur.cu", 0, 2, frame.sourceTexture, frame.pongSurface) ||
            !frame.pass("post_blur.cu", 1, 2, frame.pongTexture, frame.pingSurface))
            state.SkipWithError("pass failed");
    reportProcessCpu(state, start);
    // Both executions: 1 + 2 T fetches per pixel, T the taps whose weight exp(-(i / sigma)^2) reaches 1e-4.
    const double rp = 0.15 * 35.0 * height / 1080.0, sigma = rp / 3;
    int taps = 0;
    while (taps < std::ceil(rp) && std::exp(-((taps + 1) / sigma) * ((taps + 1) / sigma)) >= 1e-4) ++taps;
    const double samples = 2.0 * width * height * (1 + 2 * taps);
    state.counters["Msamples_per_s_per_core"] =
        benchmark::Counter(samples / 1e6 / threads, benchmark::Counter::kIsIterationInvariantRate);
}

// One execution alone (0 horizontal, 1 vertical, which also finishes), to see where the post blur's time goes;
// with a radial falloff every pixel has its own taps.
void postBlurExecution(benchmark::State& state) {
    const int execution = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
    gpu::setCpuThreadCount(threads);
    Frame frame(1920, 1080);
    frame.animated.boolParams[lensslot::FALLOFF_ENABLE] = state.range(2) != 0;
    const std::clock_t start = std::clock();
    for (auto _ : state)
        if (!frame.pass("post_blur.cu", execution, 2, frame.sourceTexture, frame.pingSurface))
            state.SkipWithError("pass failed");
    reportProcessCpu(state, start);
}

}  // namespace

BENCHMARK(postBlurExecution)
    ->ArgNames({"execution", "threads", "falloff"})
    ->ArgsProduct({{0, 1}, {1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(3);

BENCHMARK(lensBlur)
    ->ArgNames({"width", "height", "threads"})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Args({3840, 2160, 1})
    ->Args({3840, 2160, 2})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

BENCHMARK(lensBlurLook)
    ->ArgNames({"look", "threads"})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

BENCHMARK(postBlur)
    ->ArgNames({"width", "height", "threads"})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Args({3840, 2160, 1})
    ->Args({3840, 2160, 2})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);

BENCHMARK_MAIN();
