// The render-time state an instance keeps between frames, on the CPU back end: pipeline buffers, the texture
// store, the buffer pool, accumulation and device buffers.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "definition/XMLEffectDefinition.h"
#include "render/AccumulationBuffers.h"
#include "render/BufferPool.h"
#include "render/DeviceBufferStore.h"
#include "render/PersistentBufferAllocator.h"
#include "render/PipelineBuffers.h"
#include "render/TextureStore.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

namespace gpu = tovx::gpu;
using gputest::px;

// The texel at (x, y) of a texture, read at its centre.
float4 texelOf(TovxTexture texture, int x, int y, int width, int height) {
    // The coordinate is normalised to the texel's centre, so a bilinear sampler gives that texel
    // full weight and returns its stored value unblended; for x = 1 of a width-2 texture that is
    // 1.5 / 2 = 0.75.
    return tovxCpuTex2D(texture, (x + 0.5f) / width, (y + 0.5f) / height);
}

// All four channels are compared with EXPECT_FLOAT_EQ, which allows only a few units in the last
// place, so the copies these tests check must carry values through exactly, not approximately.
void expectTexel(float4 got, float4 want) {
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.z, want.z);
    EXPECT_FLOAT_EQ(got.w, want.w);
}

// Each float4 texel is 16 bytes and the expected pitch is rounded up to a multiple of 32: one
// texel (16) gives 32, two (32) stay 32, three (48) give 64, and 1920 texels give 30720, already a
// multiple of 32.
TEST(PipelineBuffers, RowsStartThirtyTwoBytesApart) {
    EXPECT_EQ(tovx::PipelineBuffers::rowBytes(1), 32);
    EXPECT_EQ(tovx::PipelineBuffers::rowBytes(2), 32);
    EXPECT_EQ(tovx::PipelineBuffers::rowBytes(3), 64);
    EXPECT_EQ(tovx::PipelineBuffers::rowBytes(1920), 1920 * 16);
}

// addTextures adds effectOutput plus one pipelineOutput_i per process buffer, so two process
// buffers give three entries; asking again for the same width, height and count must reuse them,
// while a new count rebuilds them.
TEST(PipelineBuffers, KeptForTheSameShapeRemadeForAnother) {
    // mark() sets a starting point, and later contains() calls see only messages logged after it;
    // the accumulation test below depends on this when it expects no "Accumulation buffer" message
    // after a mark.
    gputest::LogCapture log;
    tovx::PipelineBuffers buffers;
    buffers.ensurePipelineBuffers(5, 3, 2);
    ASSERT_EQ(buffers.processBufferCount(), 2u);
    std::map<std::string, TovxTexture> first;
    buffers.addTextures(first);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_TRUE(first.count("effectOutput") && first.count("pipelineOutput_0") && first.count("pipelineOutput_1"));

    // Marking here means the reuse message can only come from the repeated call on the next line,
    // not from the first allocation.
    log.mark();
    buffers.ensurePipelineBuffers(5, 3, 2);
    EXPECT_TRUE(log.contains("Reusing cached multi-pipeline buffers"));
    std::map<std::string, TovxTexture> again;
    buffers.addTextures(again);
    // Map equality compares the texture handles themselves, so this proves the same textures were
    // kept rather than rebuilt with equal contents.
    EXPECT_EQ(again, first);

    // Only the process-buffer count changes, from 2 to 3, and that alone must rebuild the set.
    buffers.ensurePipelineBuffers(5, 3, 3);
    EXPECT_EQ(buffers.processBufferCount(), 3u);
    buffers.releasePipelineBuffers();
    EXPECT_EQ(buffers.processBufferCount(), 0u);
    std::map<std::string, TovxTexture> none;
    buffers.addTextures(none);
    EXPECT_TRUE(none.empty());
}

TEST(PipelineBuffers, FeedbackCopiesAProcessOutputIntoEffectOutput) {
    gputest::LogCapture log;
    const int width = 3, height = 2;
    tovx::PipelineBuffers buffers;
    buffers.ensurePipelineBuffers(width, height, 2);
    // For width 3 the pitch is 64 bytes, i.e. four texels per row, so each row of the host pattern
    // has one padding texel that the copy must step over.
    const int pitch = tovx::PipelineBuffers::rowBytes(width);
    std::vector<float4> rows(static_cast<std::size_t>(pitch / 16) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) rows[y * (pitch / 16) + x] = px(x, y, 0.5f, 1.0f);
    ASSERT_EQ(gpu::copyAsync(buffers.outputBuffer(1), rows.data(), rows.size() * 16, gpu::MemcpyKind::HostToDevice),
              gpu::Status::Success);

    buffers.copyPipelineToEffectOutput(1, gpu::kDefaultStream);
    std::map<std::string, TovxTexture> textures;
    buffers.addTextures(textures);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            expectTexel(texelOf(textures["effectOutput"], x, y, width, height), px(x, y, 0.5f, 1.0f));

    log.mark();
    // With two process buffers the valid indices are 0 and 1; index 2 must be refused with a log
    // message rather than copied.
    buffers.copyPipelineToEffectOutput(2, gpu::kDefaultStream);
    EXPECT_TRUE(log.contains("Invalid pipeline index 2 for feedback copy"));
}

// The expected capacities never fall below 2 or rise above 4: tiny frames hit the ceiling of 4,
// and a 4K frame still gets 2 even where the budget alone would allow fewer.
TEST(BufferPool, CapacityFollowsTheBudgetBetweenTwoAndFour) {
    const struct {
        int width, height;
        std::size_t pipelines;
        bool matte;
        std::size_t capacity;
    } cases[] = {
        {1920, 1080, 1, false, 4},  // 31 MB + 31 MB per entry
        {1920, 1080, 3, true, 2},   // 5 x 31 MB
        {3840, 2160, 1, false, 2},  // 252 MB: one would fit, two is the floor
        {64, 64, 1, false, 4},      // under 1 MB per entry
    };
    for (const auto& c : cases)
        EXPECT_EQ(tovx::BufferPool::calculateMaxPoolSize(c.width, c.height, c.pipelines, c.matte), c.capacity)
            << c.width << "x" << c.height << " pipelines " << c.pipelines << " matte " << c.matte;
}

// The pool is keyed by the destination pointer; a, b and c are ints used only as three distinct
// addresses.
TEST(BufferPool, OneManagerPerDestinationLeastRecentlyUsedLeavesFirst) {
    gputest::LogCapture log;
    tovx::BufferPool pool;
    int a = 0, b = 0, c = 0;
    // The second argument is the cap that the eviction log reports, here 2.
    RenderBufferManager* first = pool.getOrCreateBufferMgr(&a, 2);
    RenderBufferManager* second = pool.getOrCreateBufferMgr(&b, 2);
    EXPECT_NE(first, second);
    // Looking a up again must return the same manager and make it the most recently used, which is
    // what spares it from the next eviction.
    EXPECT_EQ(pool.getOrCreateBufferMgr(&a, 2), first);  // a is now the most recent
    pool.getOrCreateBufferMgr(&c, 2);                    // evicts b
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_TRUE(log.contains("Pool at cap (2) - LRU evicting"));
    EXPECT_EQ(pool.getOrCreateBufferMgr(&a, 2), first);

    // Flushing everything except first leaves exactly that manager, and looking up its key
    // afterwards still returns it.
    pool.flushBufferPoolExcept(first);
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.getOrCreateBufferMgr(&a, 2), first);
    pool.clear();
    EXPECT_EQ(pool.size(), 0u);
}

// refreshTexture takes the name, width, height, host pixels and row pitch in bytes, and returns
// the texture handle, or 0 when it cannot build one.
TEST(TextureStore, InputTexturesAreMadeRefreshedAndRemade) {
    gputest::LogCapture log;
    tovx::TextureStore store;
    std::vector<float4> pixels = {px(1, 0, 0, 1), px(0, 1, 0, 1), px(0, 0, 1, 1), px(1, 1, 1, 1)};
    // A 32-byte pitch holds exactly two float4 texels, matching the 2 x 2 width, so the rows are
    // packed.
    const TovxTexture made = store.refreshTexture("Source", 2, 2, pixels.data(), 32, 0);
    ASSERT_NE(made, 0u);
    EXPECT_EQ(store.textureOf("Source"), made);
    expectTexel(texelOf(made, 1, 1, 2, 2), px(1, 1, 1, 1));

    // Same pixels, same size: the array is refreshed in place with the new values.
    pixels[3] = px(0.25f, 0.5f, 0.75f, 1);
    log.mark();
    // Same name and size return the same handle, and no creation message is logged; the texel read
    // back must show the new values.
    EXPECT_EQ(store.refreshTexture("Source", 2, 2, pixels.data(), 32, 0), made);
    EXPECT_FALSE(log.contains("Created texture for: Source"));
    expectTexel(texelOf(made, 1, 1, 2, 2), px(0.25f, 0.5f, 0.75f, 1));

    // Another size is a new texture.
    std::vector<float4> wide(6, px(0.5f, 0.5f, 0.5f, 1));
    log.mark();
    // A 48-byte pitch is three texels, matching the new width of 3; the size change must create a
    // new texture and log it.
    const TovxTexture remade = store.refreshTexture("Source", 3, 2, wide.data(), 48, 0);
    ASSERT_NE(remade, 0u);
    EXPECT_TRUE(log.contains("Recreated texture for dimension change: Source"));
    expectTexel(texelOf(remade, 2, 1, 3, 2), px(0.5f, 0.5f, 0.5f, 1));

    // Rows shorter than the width cannot be read.
    EXPECT_EQ(store.refreshTexture("Matte", 2, 2, pixels.data(), 16, 0), 0u);
    EXPECT_EQ(store.textureOf("Matte"), 0u);

    store.cleanupTextures();
    EXPECT_EQ(store.textureOf("Source"), 0u);
}

// Before createDefaultTextures, every lookup returns 0 and logs; afterwards modes 1 to 3 give
// opaque black, opaque white and transparent black, and modes outside 1..3 still give 0.
TEST(TextureStore, DefaultTexturesExistOnlyOnceMade) {
    gputest::LogCapture log;
    tovx::TextureStore store;
    EXPECT_FALSE(store.defaultTexturesCreated());
    EXPECT_EQ(store.getDefaultTexture(1), 0u);
    EXPECT_TRUE(log.contains("Default textures not created yet"));

    ASSERT_TRUE(store.createDefaultTextures(8, 8));
    EXPECT_TRUE(store.defaultTexturesCreated());
    const float4 expected[] = {px(0, 0, 0, 1), px(1, 1, 1, 1), px(0, 0, 0, 0)};
    // Each default is a solid colour, so sampling at (0.5, 0.5), the centre of a 1 x 1 grid, reads
    // that colour whatever the texture's real size.
    for (int mode = 1; mode <= 3; ++mode)
        expectTexel(texelOf(store.getDefaultTexture(mode), 0, 0, 1, 1), expected[mode - 1]);
    EXPECT_EQ(store.getDefaultTexture(0), 0u);
    EXPECT_EQ(store.getDefaultTexture(4), 0u);

    store.cleanupTextures();
    EXPECT_FALSE(store.defaultTexturesCreated());
}

// A render scale of 1 on both axes counts as full resolution; the tests use {0.5, 0.5} as the
// proxy case in which accumulation does nothing.
const OfxPointD kFullResolution{1.0, 1.0};

// A stream getter that ignores its flag and always hands back the default stream, passed where the
// accumulation calls expect one.
gpu::StreamHandle defaultStream(bool) { return gpu::kDefaultStream; }

// Made on the first full-resolution frame, kept while the size holds, remade for another; a proxy frame makes
// nothing. New buffers are black and carry no history.
TEST(AccumulationBuffers, MadeAtFullResolutionKeptAndRemadeForAnotherSize) {
    gputest::LogCapture log;
    // Each definition gives a buffer name, a parameter naming its strobe interval and a process
    // that feeds it through the deferred copy; empty fields mean none, and buffers appear as
    // textures named accum_ plus the name.
    const std::vector<AccumulationBufferDef> defs = {{"trail", "", ""}, {"raw", "", "capture"}};
    tovx::AccumulationBuffers accumulation;
    accumulation.ensureAccumulationBuffers(defs, 5, 3, {0.5, 0.5});
    EXPECT_FALSE(accumulation.hasBuffers());

    accumulation.ensureAccumulationBuffers(defs, 5, 3, kFullResolution);
    ASSERT_TRUE(accumulation.hasBuffers());
    EXPECT_TRUE(log.contains("Accumulation buffers: First allocation (2 buffers)"));
    EXPECT_TRUE(log.contains("Accumulation buffers ready: 2 buffer(s)"));
    // Freshly made buffers hold no history until a copy has gone into them.
    EXPECT_FALSE(accumulation.isValid());
    std::map<std::string, TovxTexture> textures;
    accumulation.addTextures(textures);
    ASSERT_EQ(textures.size(), 2u);
    // The far corner texel (4, 2) of the 5 x 3 buffer must read as all zeros, alpha included.
    expectTexel(texelOf(textures["accum_raw"], 4, 2, 5, 3), px(0, 0, 0, 0));

    log.mark();
    // The same size at full resolution must leave the buffers alone and log nothing about them at
    // all.
    accumulation.ensureAccumulationBuffers(defs, 5, 3, kFullResolution);
    EXPECT_FALSE(log.contains("Accumulation buffer"));
    accumulation.ensureAccumulationBuffers(defs, 6, 3, kFullResolution);
    EXPECT_TRUE(log.contains("Accumulation buffers: Resolution changed (5x3 → 6x3) - reallocating"));
    accumulation.releaseAccumulationBuffers();
    EXPECT_FALSE(accumulation.hasBuffers());
}

// After a copy at time 10 the history may be read going forward, re-rendering the same frame, or stepping back
// within the host's tolerance; never at time 0 or after a reset.
TEST(AccumulationBuffers, ValidityFollowsTimeAndTolerance) {
    gputest::LogCapture log;
    const std::vector<AccumulationBufferDef> defs = {{"trail", "", ""}};
    tovx::AccumulationBuffers accumulation;
    accumulation.ensureAccumulationBuffers(defs, 2, 2, kFullResolution);
    std::vector<float4> destination(4, px(0.5f, 0.5f, 0.5f, 1));
    // Every parameter lookup returns 1, so the strobe interval is 1 and no frame is gated.
    auto one = [](const std::string&) { return 1; };
    accumulation.computeAccumulationState(defs, 10.0, kFullResolution, 0.0, one, nullptr);
    accumulation.endOfFrameAccumulationCopy(defs, destination.data(), 32, 2, 2, 10.0, kFullResolution, defaultStream,
                                            nullptr);
    ASSERT_TRUE(accumulation.isValid());
    EXPECT_EQ(accumulation.lastAccumulatedTime(), 10.0);

    // From last time 10: 11 moves forward and 10 re-renders, both valid; 9 with tolerance 0 is a
    // backwards jump that forces a copy; 9 with tolerance 15 is accepted; -4 and 0 stay invalid
    // without that message, even though both lie within 15 of 10.
    const struct {
        double time, tolerance;
        bool valid, forced;
    } cases[] = {{11, 0, true, false}, {10, 0, true, false},   {9, 0, false, true},
                 {9, 15, true, false}, {-4, 15, false, false}, {0, 15, false, false}};
    // These calls only compute the state and copy nothing, so the last accumulated time stays 10
    // for every case, which is why each backwards-jump message names last=10.0.
    for (const auto& c : cases) {
        log.mark();
        EXPECT_EQ(accumulation.computeAccumulationState(defs, c.time, kFullResolution, c.tolerance, one, nullptr),
                  c.valid)
            << "time " << c.time << " tolerance " << c.tolerance;
        EXPECT_EQ(log.contains("backwards jump (last=10.0 → current="), c.forced) << "time " << c.time;
        EXPECT_EQ(log.contains("ACCUM RESET ["), !c.valid) << "time " << c.time;
    }

    // After invalidate the next frame cannot read history even moving forward, the copy is forced
    // through the strobe gate, and the last accumulated time goes back to -1.
    accumulation.invalidate();
    log.mark();
    EXPECT_FALSE(accumulation.computeAccumulationState(defs, 11.0, kFullResolution, 0.0, one, nullptr));
    EXPECT_TRUE(log.contains("ACCUM FORCE COPY [(nil)]: first frame (buffer not yet valid), overriding strobe gate"));
    EXPECT_EQ(accumulation.lastAccumulatedTime(), -1.0);
}

// The end-of-frame copy reads the destination's own row pitch and skips buffers whose strobe gate is closed; a
// process fills the buffer it feeds through the deferred copy.
TEST(AccumulationBuffers, CopiesFollowRowPitchesAndStrobeGates) {
    gputest::LogCapture log;
    // Five texels per destination row give an 80-byte pitch, while the buffer itself is only three
    // texels wide.
    const int width = 3, height = 2, rowTexels = width + 2;  // two texels of padding per destination row
    const std::vector<AccumulationBufferDef> defs = {{"trail", "strobe", ""}, {"raw", "", "capture"}};
    // The strobe parameter gives an interval of 2; the tests expect odd frames to be skipped and
    // even frames copied.
    auto everySecond = [](const std::string& name) { return name == "strobe" ? 2 : 1; };
    tovx::AccumulationBuffers accumulation;
    accumulation.ensureAccumulationBuffers(defs, width, height, kFullResolution);
    std::map<std::string, TovxTexture> textures;
    accumulation.addTextures(textures);
    // Padding texels are filled with -1 so that any copy reading past the width would leave
    // negative values in the buffer and fail the checks.
    auto destinationOf = [&](float z) {
        std::vector<float4> rows(static_cast<std::size_t>(rowTexels) * height, px(-1, -1, -1, -1));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) rows[y * rowTexels + x] = px(x, y, z, 1);
        return rows;
    };

    // Frame 1 is odd, but nothing is accumulated yet: the copy is forced through the closed gate.
    std::vector<float4> destination = destinationOf(0.25f);
    EXPECT_FALSE(accumulation.computeAccumulationState(defs, 1.0, kFullResolution, 0.0, everySecond, nullptr));
    accumulation.endOfFrameAccumulationCopy(defs, destination.data(), rowTexels * 16, width, height, 1.0,
                                            kFullResolution, defaultStream, nullptr);
    EXPECT_TRUE(accumulation.isValid());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            expectTexel(texelOf(textures["accum_trail"], x, y, width, height), px(x, y, 0.25f, 1));

    log.mark();
    destination = destinationOf(0.75f);
    // Frame 3 moves forward from 1, so history is valid, but 3 is odd under interval 2 and the
    // trail copy is skipped, keeping the 0.25 values from frame 1.
    EXPECT_TRUE(accumulation.computeAccumulationState(defs, 3.0, kFullResolution, 0.0, everySecond, nullptr));
    EXPECT_TRUE(log.contains("ACCUM STROBE SKIP [(nil)]: buffer 'trail', frame=3, interval=2"));
    accumulation.endOfFrameAccumulationCopy(defs, destination.data(), rowTexels * 16, width, height, 3.0,
                                            kFullResolution, defaultStream, nullptr);
    expectTexel(texelOf(textures["accum_trail"], 2, 1, width, height), px(2, 1, 0.25f, 1));

    // Frame 4 is even, so the gate opens and the trail takes the 0.75 picture.
    accumulation.computeAccumulationState(defs, 4.0, kFullResolution, 0.0, everySecond, nullptr);
    accumulation.endOfFrameAccumulationCopy(defs, destination.data(), rowTexels * 16, width, height, 4.0,
                                            kFullResolution, defaultStream, nullptr);
    expectTexel(texelOf(textures["accum_trail"], 2, 1, width, height), px(2, 1, 0.75f, 1));

    // A process output in device memory, rows as the pipeline buffers lay them out.
    const int pitch = tovx::PipelineBuffers::rowBytes(width);
    std::vector<float4> processRows(static_cast<std::size_t>(pitch / 16) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) processRows[y * (pitch / 16) + x] = px(0.5f, x, y, 1);
    void* processOutput = nullptr;
    ASSERT_EQ(gpu::deviceMalloc(&processOutput, processRows.size() * 16), gpu::Status::Success);
    ASSERT_EQ(gpu::copyAsync(processOutput, processRows.data(), processRows.size() * 16, gpu::MemcpyKind::HostToDevice),
              gpu::Status::Success);
    log.mark();
    // Only buffers whose process field names "capture" are fed, here raw from pipeline 0, and the
    // copy moves the last accumulated time to 5.
    accumulation.deferredAccumulationCopy(defs, "capture", 0, processOutput, pitch, 5.0, defaultStream);
    EXPECT_TRUE(log.contains("ACCUM DEFERRED COPY: buffer 'raw' <- process 'capture' (pipeline 0), frame=5"));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            expectTexel(texelOf(textures["accum_raw"], x, y, width, height), px(0.5f, x, y, 1));
    EXPECT_EQ(accumulation.lastAccumulatedTime(), 5.0);
    gpu::deviceFree(processOutput);

    // A proxy frame copies nothing.
    log.mark();
    // Scale 0.5 marks a proxy frame: nothing is copied, and the trail still holds frame 4's
    // values.
    accumulation.endOfFrameAccumulationCopy(defs, destinationOf(0.0f).data(), rowTexels * 16, width, height, 6.0,
                                            {0.5, 0.5}, defaultStream, nullptr);
    EXPECT_TRUE(log.contains("ACCUM SKIP [(nil)]: proxy render frame=6.0, renderScale=0.50,0.50, valid=1, "
                             "lastRendered=5.0"));
    expectTexel(texelOf(textures["accum_trail"], 2, 1, width, height), px(2, 1, 0.75f, 1));
}

// One full-resolution frame of a flat grey picture, packed rows: the accumulation state, then the end-of-frame copy.
// Returns whether the frame could read the history.
bool accumulateGreyFrame(tovx::AccumulationBuffers& accumulation, const std::vector<AccumulationBufferDef>& defs,
                         int width, int height, double time, float grey,
                         const tovx::AccumulationBuffers::ParameterInt& parameterInt = nullptr) {
    // Packed rows: the pitch passed below is width * 16 bytes, with no padding.
    const std::vector<float4> picture(static_cast<std::size_t>(width) * height, px(grey, grey, grey, 1));
    const bool valid = accumulation.computeAccumulationState(defs, time, kFullResolution, 0.0, parameterInt, nullptr);
    accumulation.endOfFrameAccumulationCopy(defs, picture.data(), width * 16, width, height, time, kFullResolution,
                                            defaultStream, nullptr);
    return valid;
}

// A change of height alone is another size: the buffers are remade and the next frame's copy starts the history
// again.
TEST(AccumulationBuffers, AHeightChangeAloneRemakesThemAndHistoryResumes) {
    gputest::LogCapture log;
    const std::vector<AccumulationBufferDef> defs = {{"trail", "", ""}};
    tovx::AccumulationBuffers accumulation;
    accumulation.ensureAccumulationBuffers(defs, 2, 2, kFullResolution);
    accumulateGreyFrame(accumulation, defs, 2, 2, 1.0, 0.2f);
    ASSERT_TRUE(accumulation.isValid());

    log.mark();
    // Only the height changes, from 2 to 3, yet the buffers are rebuilt and lose their history.
    accumulation.ensureAccumulationBuffers(defs, 2, 3, kFullResolution);
    EXPECT_TRUE(log.contains("Accumulation buffers: Resolution changed (2x2 → 2x3) - reallocating"));
    EXPECT_FALSE(accumulation.isValid());
    // Frame 2 follows frame 1, but the rebuilt buffers have no history, so this copy starts it
    // again; texel (1, 2) exists only in the new size.
    accumulateGreyFrame(accumulation, defs, 2, 3, 2.0, 0.6f);
    EXPECT_TRUE(accumulation.isValid());
    std::map<std::string, TovxTexture> textures;
    accumulation.addTextures(textures);
    expectTexel(texelOf(textures["accum_trail"], 1, 2, 2, 3), px(0.6f, 0.6f, 0.6f, 1));
}

// Jumping back to a frame the strobe would skip still copies: the history restarts at the frame jumped to.
TEST(AccumulationBuffers, ABackwardsJumpCopiesThroughAClosedStrobeGate) {
    const std::vector<AccumulationBufferDef> defs = {{"trail", "strobe", ""}};
    auto everySecond = [](const std::string&) { return 2; };
    tovx::AccumulationBuffers accumulation;
    accumulation.ensureAccumulationBuffers(defs, 2, 2, kFullResolution);
    std::map<std::string, TovxTexture> textures;
    accumulation.addTextures(textures);
    // Frame 8 is even under interval 2, so this first frame's copy fills the trail with 0.8.
    accumulateGreyFrame(accumulation, defs, 2, 2, 8.0, 0.8f, everySecond);
    ASSERT_TRUE(accumulation.isValid());

    // Frame 3 is behind 8, so the history cannot be read, and although 3 is odd the copy is still
    // forced; the test also expects strobeState() to be true afterwards.
    EXPECT_FALSE(accumulateGreyFrame(accumulation, defs, 2, 2, 3.0, 0.3f, everySecond));
    EXPECT_TRUE(accumulation.strobeState());
    expectTexel(texelOf(textures["accum_trail"], 1, 1, 2, 2), px(0.3f, 0.3f, 0.3f, 1));
    EXPECT_TRUE(accumulation.isValid());
    EXPECT_EQ(accumulation.lastAccumulatedTime(), 3.0);
}

// A deferred copy that fails leaves the frame without history, whatever copies succeed after it; the next frame
// starts afresh.
TEST(AccumulationBuffers, AFailedDeferredCopyKeepsTheFrameInvalid) {
    gputest::LogCapture log;
    const std::vector<AccumulationBufferDef> defs = {{"trail", "", ""}, {"raw", "", "capture"}};
    tovx::AccumulationBuffers accumulation;
    // Four texels with a 32-byte pitch make a packed 2 x 2 picture.
    std::vector<float4> destination(4, px(0.5f, 0.5f, 0.5f, 1));
    // A process output one texel long: too short for a 2 x 2 copy.
    void* shortOutput = nullptr;
    // Sixteen bytes hold a single float4, while a 2 x 2 copy at a 32-byte pitch needs 64.
    ASSERT_EQ(gpu::deviceMalloc(&shortOutput, 16), gpu::Status::Success);
    void* processOutput = nullptr;
    ASSERT_EQ(gpu::deviceMalloc(&processOutput, 64), gpu::Status::Success);
    ASSERT_EQ(gpu::copyAsync(processOutput, destination.data(), 64, gpu::MemcpyKind::HostToDevice),
              gpu::Status::Success);
    const struct {
        double time;
        void* source;
        bool valid;
    } frames[] = {{1.0, processOutput, true}, {2.0, shortOutput, false}, {3.0, processOutput, true}};
    for (const auto& f : frames) {
        // The size never changes, so after frame 1 this call keeps the existing buffers.
        accumulation.ensureAccumulationBuffers(defs, 2, 2, kFullResolution);
        accumulation.computeAccumulationState(defs, f.time, kFullResolution, 0.0, nullptr, nullptr);
        log.mark();
        accumulation.deferredAccumulationCopy(defs, "capture", 0, f.source, 32, f.time, defaultStream);
        // Only frame 2, fed the short output, must log the failure; its end-of-frame copy still
        // runs, yet the test expects the frame to stay invalid, and frame 3 to become valid again
        // with the full output.
        EXPECT_EQ(log.contains("ACCUM DEFERRED COPY FAILED: buffer 'raw'"), !f.valid) << "frame " << f.time;
        accumulation.endOfFrameAccumulationCopy(defs, destination.data(), 32, 2, 2, f.time, kFullResolution,
                                                defaultStream, nullptr);
        EXPECT_EQ(accumulation.isValid(), f.valid) << "frame " << f.time;
    }
    gpu::deviceFree(shortOutput);
    gpu::deviceFree(processOutput);
}

// One buffer that cannot be allocated releases the others and leaves no history, even one that was valid.
TEST(AccumulationBuffers, FailedAllocationLeavesNoBuffersAndNoHistory) {
    gputest::LogCapture log;
    const std::vector<AccumulationBufferDef> defs = {{"trail", "", ""}, {"raw", "", ""}};
    tovx::AccumulationBuffers accumulation;
    accumulation.ensureAccumulationBuffers(defs, 2, 2, kFullResolution);
    std::vector<float4> destination(4, px(1, 1, 1, 1));
    accumulation.computeAccumulationState(defs, 1.0, kFullResolution, 0.0, nullptr, nullptr);
    accumulation.endOfFrameAccumulationCopy(defs, destination.data(), 32, 2, 2, 1.0, kFullResolution, defaultStream,
                                            nullptr);
    ASSERT_TRUE(accumulation.isValid());

    // The hook fails only the allocation named raw, reporting out of memory, and passes every
    // other allocation to the real device allocator.
    tovx::setPersistentBufferAllocator([](void** devPtr, std::size_t bytes, const char* name) {
        return std::string(name) == "raw" ? gpu::recordError(gpu::Status::OutOfMemory)
                                          : gpu::deviceMalloc(devPtr, bytes);
    });
    // Width 2 to 4 forces reallocation, so the hook is actually reached; the valid history from
    // frame 1 must be dropped along with the trail buffer.
    accumulation.ensureAccumulationBuffers(defs, 4, 2, kFullResolution);
    // The hook is replaced before any assertion, since a failing ASSERT would return early and
    // leave it in place.
    tovx::setPersistentBufferAllocator(nullptr);
    EXPECT_FALSE(accumulation.hasBuffers());
    EXPECT_FALSE(accumulation.isValid());
    EXPECT_TRUE(log.contains("Failed to allocate accumulation buffer 'raw': out of memory"));
    EXPECT_TRUE(log.contains("Accumulation buffer allocation failed - temporal effects will not work"));
    std::map<std::string, TovxTexture> textures;
    accumulation.addTextures(textures);
    EXPECT_TRUE(textures.empty());

    // Nothing to copy into: the frame ends without history.
    accumulation.endOfFrameAccumulationCopy(defs, destination.data(), 32, 2, 2, 2.0, kFullResolution, defaultStream,
                                            nullptr);
    EXPECT_FALSE(accumulation.isValid());
}

// Each expected size is 4 bytes per component times the component count, so float3 is 12 and
// uint64 is 8; an unknown type such as double gives 0.
TEST(DeviceBufferStore, ElementSizesByType) {
    const struct {
        const char* type;
        int bytes;
    } cases[] = {{"float", 4},  {"int", 4},     {"uint32", 4},  {"float2", 8},
                 {"uint64", 8}, {"float3", 12}, {"float4", 16}, {"double", 0}};
    for (const auto& c : cases) EXPECT_EQ(tovx::DeviceBufferStore::elementSizeOf(c.type), c.bytes) << c.type;
}

// The third field sets the element count: a literal 5; param:count, looked up as 7; image, meaning
// width x height, 4 x 3 = 12; unparseable text, which falls back to 1; and a parameter that
// resolves to 0, which also falls back to 1 and is logged.
TEST(DeviceBufferStore, CountsComeFromNumbersParametersAndTheImage) {
    gputest::LogCapture log;
    const std::vector<DeviceBufferDef> defs = {{"fixed", "float4", "5"},
                                               {"byParam", "float", "param:count"},
                                               {"perPixel", "float2", "image"},
                                               {"bad", "int", "lots"},
                                               {"zeroParam", "float", "param:zero"}};
    auto count = [](const std::string& name) { return name == "count" ? 7 : 0; };
    tovx::DeviceBufferStore store;
    store.ensureDeviceBuffers(defs, 4, 3, count);
    const DeviceBuffers& block = store.block();
    ASSERT_EQ(block.count, 5);
    const int counts[] = {5, 7, 12, 1, 1};
    const int sizes[] = {16, 4, 8, 4, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(block.buffers[i].elementCount, counts[i]) << defs[i].name;
        EXPECT_EQ(block.buffers[i].elementSize, sizes[i]) << defs[i].name;
        EXPECT_STREQ(block.buffers[i].name, defs[i].name.c_str());
        EXPECT_NE(block.buffers[i].data, nullptr);
    }
    EXPECT_TRUE(log.contains("Device buffer 'zeroParam': param 'zero' resolved to 0 (must be > 0)"));

    // The same shape keeps the buffers; another image size remakes the image-sized one.
    void* kept = block.buffers[0].data;
    store.ensureDeviceBuffers(defs, 4, 3, count);
    EXPECT_EQ(store.block().buffers[0].data, kept);
    // Only the image-sized buffer depends on the frame, so width 8 gives 8 x 3 = 24 elements.
    store.ensureDeviceBuffers(defs, 8, 3, count);
    EXPECT_EQ(store.block().buffers[2].elementCount, 24);

    // resetBlock empties the block that kernels see, separately from freeing the buffers, which
    // releaseDeviceBuffers does next.
    store.resetBlock();
    EXPECT_EQ(store.block().count, 0);
    store.releaseDeviceBuffers();
}

// A count read from a parameter that changes while the image keeps its size remakes the buffer: kernels may use
// every element the block tells them of.
TEST(DeviceBufferStore, AParameterCountChangeAloneRemakesItsBuffer) {
    const std::vector<DeviceBufferDef> defs = {{"byParam", "float4", "param:count"}};
    tovx::DeviceBufferStore store;
    for (const int wanted : {3, 9}) {
        // The image stays 4 x 4 while the parameter moves from 3 to 9 elements.
        store.ensureDeviceBuffers(defs, 4, 4, [wanted](const std::string&) { return wanted; });
        const DeviceBufferEntry& entry = store.block().buffers[0];
        ASSERT_EQ(entry.elementCount, wanted);
        const std::vector<float4> elements(static_cast<std::size_t>(wanted), px(1, 2, 3, 4));
        // The copy fills every element the block reports, 9 x 16 = 144 bytes in the second pass;
        // the back end rejects copies that overrun a device allocation, as the short-output test
        // shows, so this succeeds only if the buffer was rebuilt at the larger count.
        EXPECT_EQ(gpu::copyAsync(entry.data, elements.data(), elements.size() * 16, gpu::MemcpyKind::HostToDevice),
                  gpu::Status::Success)
            << wanted << " elements";
    }
    store.releaseDeviceBuffers();
}

// Buffers beyond the eighth are made but only eight reach the kernels' block.
TEST(DeviceBufferStore, NineBuffersFillEightEntries) {
    gputest::LogCapture log;
    std::vector<DeviceBufferDef> defs;
    // Buffer b<i> gets the literal count i + 1, so entry i of the block can be recognised by its
    // element count.
    for (int i = 0; i < 9; ++i) defs.push_back({"b" + std::to_string(i), "float", std::to_string(i + 1)});
    tovx::DeviceBufferStore store;
    store.ensureDeviceBuffers(defs, 4, 4, [](const std::string&) { return 1; });
    EXPECT_TRUE(log.contains("Device buffers ready: 9 buffer(s)"));
    const DeviceBuffers& block = store.block();
    // The log counts all nine buffers made, but the block holds eight entries, b0 to b7, with
    // counts 1 to 8; b8 is made yet never reaches it.
    ASSERT_EQ(block.count, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(block.buffers[i].elementCount, i + 1);
}

}  // namespace
