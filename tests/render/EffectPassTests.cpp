// Effect pass rules (grid, working image, source list, handle checks), the kernel registry and the progress a frame
// reports through its passes, on the CPU back end.
#include <vector>

#include "gpu/cpu/cpu_launch.h"
#include "render/FrameProgress.h"
#include "render/kernel_registry.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

using namespace tovx::gpu;
using gputest::px;

TEST(EffectPass, GridFollowsTheImageOrTheDispatchCount) {
    const struct {
        int width, height, dispatchCount;
        Dim3 grid, block;
    } cases[] = {
        {1920, 1080, 0, {120, 68, 1}, {16, 16, 1}}, {1, 1, 0, {1, 1, 1}, {16, 16, 1}},
        {17, 16, 0, {2, 1, 1}, {16, 16, 1}},        {1920, 1080, 1000, {4, 1, 1}, {256, 1, 1}},
        {8, 8, 256, {1, 1, 1}, {256, 1, 1}},        {0, 0, 0, {0, 0, 1}, {16, 16, 1}},
    };
    for (const auto& c : cases) {
        SystemParameters system{};
        system.width = c.width;
        system.height = c.height;
        system.dispatchCount = c.dispatchCount;
        // 77 is an arbitrary stream value; the check below shows it is passed through unchanged.
        const LaunchConfig l = tovxPassLaunchConfig(system, 77);
        EXPECT_EQ(l.grid.x, c.grid.x) << c.width << "x" << c.height << " dispatch " << c.dispatchCount;
        EXPECT_EQ(l.grid.y, c.grid.y);
        EXPECT_EQ(l.block.x, c.block.x);
        EXPECT_EQ(l.block.y, c.block.y);
        EXPECT_EQ(l.stream, 77u);
    }
}

// Sources: three inputs (1, 2, 3), "effectOutput" (10), then "pipelineOutput_0" (20) and "_1" (21).
TEST(EffectPass, WorkingImageFollowsThePipelinePosition) {
    SourceConnections sources{};
    // Index order matters: 0 to 2 are the inputs, 3 is effectOutput, and 4 and 5 are the two
    // pipeline outputs.
    for (TovxTexture t : {1ull, 2ull, 3ull, 10ull, 20ull, 21ull}) sources.addExternalInput(t, true, "s", 0, 0, 0, 0, 4);
    const struct {
        int line;
        int pipelineExecution, processExecution, pipeline, count;
        TovxTexture input, expected;
    } cases[] = {
        {__LINE__, 0, 0, 0, 6, 0, 1},    // first pass of everything: the first input
        {__LINE__, 0, 0, 0, 6, 99, 99},  // later passes read the previous pass
        {__LINE__, 0, 0, 1, 6, 0, 20},   // a later process reads the previous process's output
        {__LINE__, 0, 0, 2, 6, 0, 21},  {__LINE__, 0, 0, 3, 6, 0, 1},  // no such output: the first input
        {__LINE__, 0, 1, 0, 6, 0, 20},                                 // a repeated process reads its own output
        {__LINE__, 0, 1, 1, 6, 0, 21},  {__LINE__, 0, 1, 1, 5, 0, 0},
        {__LINE__, 1, 0, 0, 6, 0, 10},  // a repeated pipeline starts from "effectOutput"
        {__LINE__, 1, 0, 0, 3, 0, 0},   {__LINE__, 0, 0, 0, 0, 0, 0},
        {__LINE__, 0, 0, 0, 99, 0, 1},  // a count beyond the list is clamped
        {__LINE__, 0, 5, 30, 99, 0, 0},
    };
    // Traced from the cases: pipeline p reads index 3+p, so p=1 reads 20 and p=3 falls past the
    // list to the first input (1). A repeated process reads index 4+p, but when that index is
    // missing it gives 0, not the first input. A repeated pipeline reads index 3 (10). A count of
    // 0 gives 0.
    for (const auto& c : cases) {
        SystemParameters system{};
        system.currentPipelineExecution = c.pipelineExecution;
        system.currentProcessExecution = c.processExecution;
        system.currentPipeline = c.pipeline;
        // Each case copies the list so that changing count does not carry over to the next case.
        SourceConnections s = sources;
        s.count = c.count;
        EXPECT_EQ(tovxSelectWorkingImage(3, system, s, c.input), c.expected) << "case at line " << c.line;
    }
}

TEST(EffectPass, SourceListKeepsSixteenEntries) {
    SourceConnections sources{};
    // Seventeen adds: the last one (116) is dropped once 16 entries are stored. Odd i gives
    // connected 0, and reservedIndex comes back as -1 although no argument supplies it.
    for (int i = 0; i < 17; ++i) sources.addExternalInput(100 + i, i % 2 == 0, "x", 1, 2, 0, 0, 4);
    EXPECT_EQ(sources.count, 16);
    EXPECT_EQ(sources.sources[15].texture, 115u);
    EXPECT_EQ(sources.sources[3].connected, 0);
    EXPECT_EQ(sources.sources[3].reservedIndex, -1);
    EXPECT_EQ(sources.sources[3].channels, 4);
}

// A kernel is found by its bare name or with a .cu or .metal suffix. An extra character, a change
// of case, an empty name, a bare suffix or nullptr all give nullptr.
TEST(KernelRegistry, LookupByFileBaseName) {
    int rows = 0;
    const KernelRegistryEntry* registry = tovxKernelRegistry(&rows);
    for (int i = 0; i < rows; ++i) {
        const std::string name = registry[i].name;
        EXPECT_EQ(getKernelPassFunction((name + ".cu").c_str()), registry[i].function) << name;
        EXPECT_EQ(getKernelPassFunction((name + ".metal").c_str()), registry[i].function) << name;
        EXPECT_EQ(getKernelPassFunction(name.c_str()), registry[i].function) << name;
        EXPECT_EQ(getKernelPassFunction((name + "x.cu").c_str()), nullptr) << name;
    }
    for (const char* missing : {"blur.cu", "", "POST_BLUR.cu", ".cu"})
        EXPECT_EQ(getKernelPassFunction(missing), nullptr);
    EXPECT_EQ(getKernelPassFunction(nullptr), nullptr);

    gputest::LogCapture log;
    SystemParameters system{};
    // An unknown kernel makes the pass return false and log a message that names both the kernel
    // file and the effect.
    EXPECT_FALSE(RunGenericCudaKernelPass(kDefaultStream, system, PipelineParameters{}, SourceConnections{},
                                          AnimatedParameters{}, BundledResources{}, DeviceBuffers{}, "Lens", "blur.cu",
                                          0, 0));
    EXPECT_TRUE(log.contains("No multi-pass kernel function found for kernel: blur.cu (effect: Lens)"));
}

// A test kernel through the shared pass code: it writes the working image's value into the output.
TovxTexture gSeenWorkingImage = 0;
// Records which texture the pass chose as the working image, then writes the input's centre sample
// to every pixel inside the image; the grid rounds up to whole blocks, hence the bounds check. x
// is multiplied by 16 because the surface's x coordinate is a byte offset and each float4 pixel is
// 16 bytes.
Status recordingLauncher(const LaunchConfig& config, SystemParameters system, PipelineParameters, TovxTexture input,
                         SourceConnections, TovxSurface output, AnimatedParameters, BundledResources, DeviceBuffers) {
    gSeenWorkingImage = input;
    return cpu::launchGrid(config, "recording", [&](int x, int y) {
        if (x < system.width && y < system.height) tovxSurf2Dwrite(tovxTex2D(input, 0.5f, 0.5f), output, x * 16, y);
    });
}

TEST(EffectPass, StaleOrForeignHandlesAreRefusedBeforeTheKernelRuns) {
    gputest::LogCapture log;
    ArrayHandle in = gputest::makeArray(1, 1, {px(0.5f, 0.5f, 0.5f, 1)});
    ArrayHandle out = gputest::makeArray(2, 2, std::vector<float4>(4, px(0, 0, 0, 0)));
    ResourceDesc resource;
    resource.array = in;
    TextureObject texture = 0;
    ASSERT_EQ(createTextureObject(&texture, resource, TextureDesc{}), Status::Success);
    SurfaceObject surface = 0;
    ASSERT_EQ(createSurfaceObject(&surface, out), Status::Success);
    SystemParameters system{};
    system.width = system.height = 2;
    SourceConnections sources{};
    sources.addExternalInput(texture, true, "Source", 0, 0, 0, 0, 4);
    BundledResources bundled{};

    // Input 0 leaves the choice to the source list, so the working image is the one connected
    // texture. out[3] is the bottom-right pixel of the 2x2 output.
    EXPECT_EQ(tovxLaunchEffectPass("recording", &recordingLauncher, 1, kDefaultStream, system, PipelineParameters{},
                                   sources, AnimatedParameters{}, bundled, DeviceBuffers{}, 0, surface),
              Status::Success);
    EXPECT_EQ(gSeenWorkingImage, texture);
    EXPECT_EQ(gputest::readArray(out, 2, 2)[3].x, 0.5f);

    void* device = nullptr;
    // 64 bytes holds 16 four-byte elements, so the case below that claims 17 overruns it by one
    // element.
    ASSERT_EQ(deviceMalloc(&device, 64), Status::Success);
    float onHost[16] = {};
    // Each row makes exactly one handle invalid: an unknown input, an unknown bundled texture, a
    // texture passed as the output surface, a host pointer as a buffer, an overlong buffer or a
    // negative element count.
    const struct {
        int line;
        TovxTexture input;
        TovxTexture bundledTexture;
        TovxSurface output;
        void* buffer;
        int elements;
    } bad[] = {
        {__LINE__, 0xdead0, 0, surface, nullptr, 0},
        {__LINE__, 0, 0xbeef0, surface, nullptr, 0},
        {__LINE__, 0, 0, texture, nullptr, 0},
        {__LINE__, 0, 0, surface, onHost, 16},  // host memory posing as a device buffer
        {__LINE__, 0, 0, surface, device, 17},  // more elements than were allocated
        {__LINE__, 0, 0, surface, device, -1},
    };
    for (const auto& b : bad) {
        // Reset to 1 before each case; if the kernel ran it would overwrite this value, and the
        // check below would fail.
        gSeenWorkingImage = 1;
        bundled.count = b.bundledTexture ? 1 : 0;
        bundled.resources[0].texture = b.bundledTexture;
        DeviceBuffers buffers{};
        buffers.count = b.buffer ? 1 : 0;
        // The entry is filled even when count is 0; with a count of 0 the entry is not meant to be
        // read.
        buffers.buffers[0] = DeviceBufferEntry{b.buffer, b.elements, 4, "scratch"};
        EXPECT_EQ(tovxLaunchEffectPass("recording", &recordingLauncher, 1, kDefaultStream, system, PipelineParameters{},
                                       sources, AnimatedParameters{}, bundled, buffers, b.input, b.output),
                  Status::InvalidResourceHandle)
            << "case at line " << b.line;
        EXPECT_EQ(gSeenWorkingImage, 1u) << "the kernel ran, case at line " << b.line;
    }
    EXPECT_TRUE(log.contains("launch refused"));
    DeviceBuffers good{};
    good.count = 1;
    good.buffers[0] = DeviceBufferEntry{device, 16, 4, "scratch"};
    // The same device buffer with 16 elements of 4 bytes exactly fills the 64 bytes and is
    // accepted.
    EXPECT_EQ(tovxLaunchEffectPass("recording", &recordingLauncher, 1, kDefaultStream, system, PipelineParameters{},
                                   sources, AnimatedParameters{}, BundledResources{}, good, 0, surface),
              Status::Success);
    deviceFree(device);
    destroyTextureObject(texture);
    destroySurfaceObject(surface);
    freeArray(in);
    freeArray(out);
    // Reads and clears the error left by the refused launches, so later tests do not see it.
    getLastError();
}

// Between row batches the host hears the passes already done plus this pass's share of its batches: four passes,
// each reporting half its batches done.
TEST(FrameProgress, BatchesWithinAPassCountThePassesBefore) {
    std::vector<double> told;
    // The callback returns true to let the frame continue; 4 is the number of passes the frame is
    // split into.
    tovx::FrameProgress progress(
        [&told](double fraction) {
            told.push_back(fraction);
            return true;
        },
        4);
    const BatchWatch* watch = batchWatch();
    ASSERT_NE(watch, nullptr);
    for (int pass = 0; pass < 4; ++pass) {
        progress.beginPass();
        // Reports one of two batches done. For pass 2 the host hears 2/4 = 0.5 at beginPass and
        // then (2 + 0.5)/4 = 0.625 here; endPass adds nothing, since 1.0 never appears.
        EXPECT_TRUE(watch->batchesDone(watch->context, 1, 2));
        progress.endPass();
    }
    EXPECT_EQ(told, (std::vector<double>{0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875}));
}

}  // namespace
