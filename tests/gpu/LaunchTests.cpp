// CPU kernel launches: grid coverage, limits and surface faults.
#include <atomic>
#include <memory>
#include <vector>

#include "gpu/cpu/cpu_launch.h"
#include "kernels/tovx_device.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

using namespace tovx::gpu;
using gputest::px;

// Only grid, block and stream are set; every other field keeps the value a default-constructed
// LaunchConfig gives it. The stream defaults to kDefaultStream.
LaunchConfig config(Dim3 grid, Dim3 block, StreamHandle stream = kDefaultStream) {
    LaunchConfig c;
    c.grid = grid;
    c.block = block;
    c.stream = stream;
    return c;
}

// Every thread of the grid runs exactly once, with one worker thread or several.
TEST(CpuLaunch, EveryGridThreadRunsOnceForAnyThreadCount) {
    // The shapes cover a 1-D grid of wide blocks, a 2-D grid of 16x16 blocks, a single thread, and
    // a shape with a z extent in both grid and block.
    const struct {
        Dim3 grid, block;
    } shapes[] = {{{4, 1, 1}, {256, 1, 1}}, {{3, 5, 1}, {16, 16, 1}}, {{1, 1, 1}, {1, 1, 1}}, {{2, 2, 2}, {4, 2, 2}}};
    // The same shapes run under each worker count, so coverage must not depend on how the grid is
    // split among workers.
    for (int threads : {1, 2, 5}) {
        setCpuThreadCount(threads);
        EXPECT_EQ(cpuThreadCount(), threads);
        for (const auto& s : shapes) {
            // Width and height are grid times block per axis, e.g. {3,5,1} by {16,16,1} gives 48 x
            // 80 counters. The callback only receives x and y, so each (x, y) is hit once per z
            // layer: {2,2,2} by {4,2,2} gives depth 4.
            const int width = static_cast<int>(s.grid.x * s.block.x), height = static_cast<int>(s.grid.y * s.block.y);
            const int depth = static_cast<int>(s.grid.z * s.block.z);
            // Atomic counters because several workers may hit the array at once; the trailing ()
            // zero-initialises them.
            std::unique_ptr<std::atomic<int>[]> hits(new std::atomic<int>[width * height]());
            EXPECT_EQ(cpu::launchGrid(config(s.grid, s.block), "count",
                                      [&](int x, int y) { hits[y * width + x].fetch_add(1); }),
                      Status::Success);
            for (int i = 0; i < width * height; ++i)
                ASSERT_EQ(hits[i].load(), depth) << "thread " << i << " with " << threads << " workers";
        }
    }
    // Resets the count to 0 so later tests do not inherit the last value, 5.
    setCpuThreadCount(0);
}

TEST(CpuLaunch, ConfigurationsBeyondCudaLimitsAreRefused) {
    // Each shape breaks one CUDA limit: a zero grid dimension, 32x64 = 2048 threads per block
    // (over 1024), a grid y of 70000 (over 65535), and a block z of 65 (over 64).
    const struct {
        Dim3 grid, block;
    } bad[] = {{{0, 1, 1}, {16, 16, 1}}, {{1, 1, 1}, {32, 64, 1}}, {{1, 70000, 1}, {1, 1, 1}}, {{1, 1, 1}, {1, 1, 65}}};
    for (const auto& b : bad) {
        // The body must never run when the launch is refused.
        bool ran = false;
        EXPECT_EQ(cpu::launchGrid(config(b.grid, b.block), "refused", [&](int, int) { ran = true; }),
                  Status::InvalidConfiguration);
        EXPECT_FALSE(ran);
        // A refusal is also recorded as the last error, and reading it here clears it for the next
        // case.
        EXPECT_EQ(getLastError(), Status::InvalidConfiguration);
    }
    // 0x1234 was never returned by streamCreate, so the launch is refused with a handle error.
    EXPECT_EQ(cpu::launchGrid(config({1, 1, 1}, {1, 1, 1}, 0x1234), "bad stream", [](int, int) {}),
              Status::InvalidResourceHandle);
    // Clears the last error so it does not leak into later tests.
    getLastError();
}

// CUDA traps an out-of-range surface write; here it is dropped, logged, and fails the launch and the stream.
TEST(CpuLaunch, OutOfRangeSurfaceAccessIsDroppedAndReported) {
    gputest::LogCapture log;
    ArrayHandle array = gputest::makeArray(2, 2, std::vector<float4>(4, px(0, 0, 0, 0)));
    // The neighbour is filled with 5s; if it keeps them, out-of-range writes did not spill into
    // adjacent memory.
    ArrayHandle neighbour = gputest::makeArray(2, 2, std::vector<float4>(4, px(5, 5, 5, 5)));
    SurfaceObject surface = 0;
    ASSERT_EQ(createSurfaceObject(&surface, array), Status::Success);
    StreamHandle stream = 0;
    ASSERT_EQ(streamCreate(&stream), Status::Success);

    // A 3x3 block over a 2x2 array gives x and y of 0..2. Surface x is in bytes, 16 per float4
    // texel, so x = 2 (byte 32) and y = 2 fall outside. The four in-range writes still land.
    const Status status = cpu::launchGrid(config({1, 1, 1}, {3, 3, 1}, stream), "spill", [&](int x, int y) {
        tovxSurf2Dwrite(px(1, 2, 3, 4), surface, x * 16, y);
        // The offset x*16+4 is not a multiple of the texel size; this write must not land either.
        tovxSurf2Dwrite(px(9, 9, 9, 9), surface, x * 16 + 4, y);  // misaligned
        (void)tovxSurf2Dread(surface, -16, y);
    });
    // The launch fails, and the first synchronize on its stream reports the fault. The second
    // synchronize returns Success, so the fault is reported only once.
    EXPECT_EQ(status, Status::LaunchFailure);
    EXPECT_EQ(streamSynchronize(stream), Status::LaunchFailure);
    EXPECT_EQ(streamSynchronize(stream), Status::Success);
    EXPECT_TRUE(log.contains("Kernel spill: out-of-range surface access")) << log.text();
    // Every texel has y == 2 from the in-range write; none took the 9s of the misaligned write.
    for (const float4& v : gputest::readArray(array, 2, 2)) EXPECT_EQ(v.y, 2.0f);
    for (const float4& v : gputest::readArray(neighbour, 2, 2)) EXPECT_EQ(v.x, 5.0f);

    // Writing through a null surface handle is a fault as well, never a crash.
    EXPECT_EQ(cpu::launchGrid(config({1, 1, 1}, {1, 1, 1}), "null surface",
                              [&](int x, int y) { tovxSurf2Dwrite(px(1, 1, 1, 1), 0, x, y); }),
              Status::LaunchFailure);
    // The null-surface launch used the default stream; synchronizing it consumes any failure left
    // there.
    streamSynchronize(kDefaultStream);
    destroySurfaceObject(surface);
    streamDestroy(stream);
    freeArray(array);
    freeArray(neighbour);
    // Clears the last error the faults set.
    getLastError();
}

}  // namespace
