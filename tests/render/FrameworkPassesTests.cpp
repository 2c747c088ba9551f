// Matte injection and final processing on the CPU back end, against the formulas they implement.
#include <cmath>
#include <vector>

#include "render/framework_passes.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

using namespace tovx::gpu;
using gputest::px;

// Uses EXPECT rather than ASSERT, so a failed creation reports and returns 0 and the test carries
// on.
TextureObject textureOn(ArrayHandle array) {
    ResourceDesc resource;
    resource.array = array;
    TextureObject t = 0;
    EXPECT_EQ(createTextureObject(&t, resource, tovxStandardTextureDesc()), Status::Success);
    return t;
}

// Holds the output that tovxApplyMatteInjection keeps between calls; the destructor releases it
// even when an ASSERT leaves the test early.
struct MatteTarget {
    ArrayHandle array = nullptr;
    TovxSurface surface = 0;
    TovxTexture texture = 0;
    int width = 0, height = 0;
    ~MatteTarget() { tovxReleaseMatteInjection(&array, &surface, &texture, &width, &height); }
};

// Mode 1 takes alpha from the matte's luminance, clamped to 0..1: pure green gives its weight
// 0.7152, 4 gives 1, -2 gives 0, and NaN or infinity give 0. In modes 2 and 0 alpha is 1, whatever
// the matte holds.
TEST(MatteInjection, AlphaFromMatteLuminanceOrOne) {
    const float nan = std::nanf("");
    const struct {
        int line;
        int mode;
        float4 matte;
        float alpha;
    } cases[] = {
        {__LINE__, 1, px(1, 1, 1, 1), 1.0f},          {__LINE__, 1, px(0, 0, 0, 1), 0.0f},
        {__LINE__, 1, px(nan, 0, 0, 1), 0.0f},        {__LINE__, 1, px(INFINITY, 0, 0, 1), 0.0f},
        {__LINE__, 1, px(0.5f, 0.5f, 0.5f, 0), 0.5f}, {__LINE__, 1, px(0, 1, 0, 0), 0.7152f},
        {__LINE__, 1, px(4, 4, 4, 1), 1.0f},          {__LINE__, 1, px(-2, 0, 0, 1), 0.0f},
        {__LINE__, 2, px(0, 0, 0, 0), 1.0f},          {__LINE__, 2, px(nan, nan, nan, nan), 1.0f},
        {__LINE__, 0, px(0, 0, 0, 0), 1.0f},
    };
    // Four different pixels, so the checks show that each pixel's colour comes back in place and
    // only its alpha changes.
    const float4 source[4] = {px(0.1f, 0.2f, 0.3f, 0.4f), px(1, 2, 3, 4), px(-1, 0, 5, 0.5f), px(7, 8, 9, 0)};
    ArrayHandle sourceArray = gputest::makeArray(2, 2, {source[0], source[1], source[2], source[3]});
    const TextureObject sourceTexture = textureOn(sourceArray);
    // One target serves every case; the size stays 2x2, so its array can be reused from case to
    // case.
    MatteTarget target;
    for (const auto& c : cases) {
        ArrayHandle matteArray = gputest::makeArray(2, 2, {c.matte, c.matte, c.matte, c.matte});
        const TextureObject matteTexture = textureOn(matteArray);
        const TovxTexture result =
            tovxApplyMatteInjection(kDefaultStream, sourceTexture, matteTexture, c.mode, &target.array, &target.surface,
                                    &target.texture, &target.width, &target.height);
        ASSERT_NE(result, 0u) << "case at line " << c.line;
        const std::vector<float4> out = gputest::readArray(target.array, 2, 2);
        for (int i = 0; i < 4; ++i) {
            // Only red and blue are compared with the source; alpha is checked against the matte
            // result.
            EXPECT_FLOAT_EQ(out[i].x, source[i].x) << "case at line " << c.line;
            EXPECT_FLOAT_EQ(out[i].z, source[i].z) << "case at line " << c.line;
            EXPECT_NEAR(out[i].w, c.alpha, 1e-6f) << "case at line " << c.line;
        }
        destroyTextureObject(matteTexture);
        freeArray(matteArray);
    }
    destroyTextureObject(sourceTexture);
    freeArray(sourceArray);
}

TEST(MatteInjection, KeepsItsArrayWhileTheSizeStaysAndReportsBadSources) {
    gputest::LogCapture log;
    ArrayHandle small = gputest::makeArray(2, 2, std::vector<float4>(4, px(1, 1, 1, 1)));
    ArrayHandle large = gputest::makeArray(3, 2, std::vector<float4>(6, px(1, 1, 1, 1)));
    const TextureObject smallTexture = textureOn(small), largeTexture = textureOn(large);
    MatteTarget t;
    // Mode 2 with no matte (0) succeeds, because that mode sets alpha to 1 without reading the
    // matte.
    const TovxTexture first = tovxApplyMatteInjection(kDefaultStream, smallTexture, 0, 2, &t.array, &t.surface,
                                                      &t.texture, &t.width, &t.height);
    const ArrayHandle firstArray = t.array;
    EXPECT_EQ(tovxApplyMatteInjection(kDefaultStream, smallTexture, 0, 2, &t.array, &t.surface, &t.texture, &t.width,
                                      &t.height),
              first);
    // The same size keeps the same array and returns the same texture; the 3x2 source below forces
    // a new one, 3 wide.
    EXPECT_EQ(t.array, firstArray);
    EXPECT_NE(tovxApplyMatteInjection(kDefaultStream, largeTexture, 0, 2, &t.array, &t.surface, &t.texture, &t.width,
                                      &t.height),
              0u);
    EXPECT_EQ(t.width, 3);
    EXPECT_TRUE(log.contains("Matte injection applied (mode=2, 3x2)"));

    // A null source gives 0. An unreadable source handle gives 0 and logs two lines: the failed
    // lookup, then the missing dimensions.
    EXPECT_EQ(tovxApplyMatteInjection(kDefaultStream, 0, 0, 1, &t.array, &t.surface, &t.texture, &t.width, &t.height),
              0u);
    EXPECT_TRUE(log.contains("applyMatteInjection: srcTex is null"));
    EXPECT_EQ(
        tovxApplyMatteInjection(kDefaultStream, 0xbadull, 0, 1, &t.array, &t.surface, &t.texture, &t.width, &t.height),
        0u);
    EXPECT_TRUE(log.contains("applyMatteInjection: cudaGetTextureObjectResourceDesc failed: invalid resource handle"));
    EXPECT_TRUE(log.contains("applyMatteInjection: failed to read srcTex dimensions"));
    for (TovxTexture matte : {0ull, 0xbadull}) {
        log.mark();
        // In mode 1 a missing or bad matte is refused with the same message for both.
        EXPECT_EQ(tovxApplyMatteInjection(kDefaultStream, smallTexture, matte, 1, &t.array, &t.surface, &t.texture,
                                          &t.width, &t.height),
                  0u);
        EXPECT_TRUE(log.contains("applyMatteInjection: matte texture is not usable: invalid resource handle"));
    }
    destroyTextureObject(smallTexture);
    destroyTextureObject(largeTexture);
    freeArray(small);
    freeArray(large);
    // Reads and clears the error the bad handles left behind.
    getLastError();
}

// Fills the four fields these tests vary; every other field stays zero.
SystemParameters finalBlock(int width, int height, float blend, int premultiply) {
    SystemParameters system{};
    system.width = width;
    system.height = height;
    system.globalBlend = blend;
    system.premultiplyOutput = premultiply;
    return system;
}

TEST(FinalProcessing, PremultiplyThenBlendWithTheSource) {
    const float4 effect = px(0.8f, 0.4f, -0.2f, 0.5f);
    const float4 source = px(0.1f, 0.3f, 0.9f, 1.0f);
    const struct {
        int line;
        float blend;
        int premultiply;
        bool withSource;
        float4 expected;
    } cases[] = {
        {__LINE__, 1.0f, 0, true, effect},
        {__LINE__, 0.0f, 0, true, source},
        {__LINE__, 0.25f, 0, true, px(0.275f, 0.325f, 0.625f, 0.875f)},
        {__LINE__, 1.0f, 1, true, px(0.4f, 0.2f, -0.1f, 0.5f)},
        // premultiplied effect, source blended in as it is
        {__LINE__, 0.5f, 1, true, px(0.25f, 0.25f, 0.4f, 0.75f)},
        {__LINE__, 0.0f, 1, true, source},
        // no source: no blend
        {__LINE__, 0.25f, 0, false, effect},
        {__LINE__, 0.25f, 1, false, px(0.4f, 0.2f, -0.1f, 0.5f)},
    };
    constexpr int width = 3, height = 2;
    // Pitches are in bytes: a row of three float4 pixels is 48 bytes. The destination has one
    // spare pixel per row and the source two, so a pass that mixed up the two pitches would read
    // or write the wrong pixels.
    constexpr std::size_t dstPitch = width * 16 + 16, srcPitch = width * 16 + 32;  // padded rows
    for (const auto& c : cases) {
        // Padding holds the sentinels -9 and -7, so a pixel read from padding or a write into it
        // shows up.
        std::vector<float4> dst(dstPitch / 16 * height, px(-9, -9, -9, -9));
        std::vector<float4> src(srcPitch / 16 * height, px(-7, -7, -7, -7));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                dst[y * dstPitch / 16 + x] = effect;
                src[y * srcPitch / 16 + x] = source;
            }
        const SystemParameters system = finalBlock(width, height, c.blend, c.premultiply);
        ASSERT_TRUE(tovxApplyFinalProcessing(kDefaultStream, system, c.withSource ? src.data() : nullptr, dst.data(),
                                             width, height, srcPitch, dstPitch, nullptr))
            << "case at line " << c.line;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const float4 v = dst[y * dstPitch / 16 + x];
                EXPECT_NEAR(v.x, c.expected.x, 1e-6f) << "case at line " << c.line;
                EXPECT_NEAR(v.y, c.expected.y, 1e-6f) << "case at line " << c.line;
                EXPECT_NEAR(v.z, c.expected.z, 1e-6f) << "case at line " << c.line;
                EXPECT_NEAR(v.w, c.expected.w, 1e-6f) << "case at line " << c.line;
            }
            // Index width is the first padding pixel of the row; it must still hold -9.
            EXPECT_EQ(dst[y * dstPitch / 16 + width].x, -9.0f) << "row padding was written, case at line " << c.line;
        }
    }
}

TEST(FinalProcessing, DeviceOutputMonitorAlphaAndFailures) {
    gputest::LogCapture log;
    constexpr int width = 2, height = 2;
    // Large enough for a pixel right of the monitor's panels, where only the dimmed backdrop shows.
    constexpr int side = 64;
    void* device = nullptr;
    // 64x64 pixels of 16 bytes each, all grey 0.5 with alpha 0.25.
    ASSERT_EQ(deviceMalloc(&device, side * side * 16), Status::Success);
    const std::vector<float4> pixels(side * side, px(0.5f, 0.5f, 0.5f, 0.25f));
    ASSERT_EQ(copyAsync(device, pixels.data(), side * side * 16, MemcpyKind::HostToDevice), Status::Success);

    AudioVisualizerData visualizer{};
    visualizer.showMonitor = 1;
    visualizer.showDimmedEffect = 1;
    // With no source there is no blend; blend 1 and premultiply 1 leave only the monitor, dimming
    // and premultiplication.
    ASSERT_TRUE(tovxApplyFinalProcessing(kDefaultStream, finalBlock(side, side, 1.0f, 1), nullptr, device, side, side,
                                         side * 16, side * 16, &visualizer));
    std::vector<float4> out(side * side);
    ASSERT_EQ(copyAsync(out.data(), device, side * side * 16, MemcpyKind::DeviceToHost), Status::Success);
    // Row 32, column 61 lies at the right edge, where only the backdrop shows: 0.18 * 0.5 = 0.09,
    // times the old alpha 0.25 gives 0.0225.
    const float4 margin = out[32 * side + 61];
    EXPECT_FLOAT_EQ(margin.x, 0.18f * 0.5f * 0.25f);   // dimmed, then premultiplied by the old alpha
    for (const float4& v : out) ASSERT_EQ(v.w, 1.0f);  // the monitor makes the frame opaque
    EXPECT_TRUE(log.contains("Buffer "));
    EXPECT_TRUE(log.contains("is device/managed memory (type=2)"));
    EXPECT_TRUE(log.contains("Final processing completed successfully"));

    // A pitch shorter than a row cannot be staged: logged, false, output untouched.
    std::vector<float4> host(4, px(1, 1, 1, 1));
    // A 2-pixel row needs 32 bytes, but the pitch given is 16, so staging the copy fails; the call
    // logs this and returns false.
    EXPECT_FALSE(tovxApplyFinalProcessing(kDefaultStream, finalBlock(width, height, 1.0f, 1), nullptr, host.data(),
                                          width, height, 16, 16, nullptr));
    EXPECT_TRUE(log.contains("Failed to copy output buffer to array: invalid pitch argument (copyKind=1)"));
    // A 0x0 frame fails when its output array is allocated.
    EXPECT_FALSE(
        tovxApplyFinalProcessing(kDefaultStream, finalBlock(0, 0, 1.0f, 0), nullptr, host.data(), 0, 0, 0, 0, nullptr));
    EXPECT_TRUE(log.contains("Failed to allocate output array for final processing: invalid argument"));
    // Neither failure wrote to the host buffer.
    EXPECT_EQ(host[0].x, 1.0f);
    EXPECT_EQ(getLastError(), Status::Success);  // failures were read and cleared
    deviceFree(device);
}

}  // namespace
