// Post blur kernel behaviour through the device facade, against an independent computation of its formula.
#include <gtest/gtest.h>

#include <cmath>

#include "kernels/cpu/lensblur_cpu.h"
#include "kernels/post_blur.h"
#include "tests/kernels/kernel_fixture.h"

namespace {

using namespace kerneltest;
using tovx::kernels::cpu::SimdLevel;

// Each test runs with the CPU SIMD level forced to None, and TearDown restores the detected level
// so later tests in the same process are not left on the scalar path.
class PostBlur : public ::testing::Test {
protected:
    void SetUp() override { tovx::kernels::cpu::setSimdLevel(SimdLevel::None); }
    void TearDown() override { tovx::kernels::cpu::setSimdLevel(tovx::kernels::cpu::detectedSimdLevel()); }
};

// One post blur execution over a given working image, through the registry.
Image runPost(const Image& working, const Params& params, int execution, int executions = 2) {
    // The working image becomes a clamped input texture, and the target has the same size, so an
    // execution writes one output pixel for each input pixel.
    DeviceTexture input(working);
    DeviceTarget target(working.width, working.height);
    SystemParameters system{};
    system.width = working.width;
    system.height = working.height;
    // Executions 0 and 1 are passes 1 and 2, with pass 0 being the lens blur pass as in render(),
    // so with the default two executions totalPasses is 3.
    system.currentExecution = execution;
    system.totalExecutions = executions;
    system.currentPass = 1 + execution;
    system.totalPasses = 1 + executions;
    SourceConnections sources{};
    // The Source connection carries texture handle 0 here; the working image reaches the kernel
    // only as the input argument of launch.
    sources.addExternalInput(0, true, "Source", 0, 0, 0, 0, 4);
    const AnimatedParameters animated = toBlock(params);
    const KernelPassFunction launch = getKernelPassFunction("post_blur.cu");
    EXPECT_NE(launch, nullptr);
    // When the registry has no post blur entry, the failure is already recorded and an empty Image
    // is returned instead of calling through a null function pointer.
    if (!launch) return Image{};
    EXPECT_EQ(launch(gpu::kDefaultStream, system, PipelineParameters{}, sources, animated, BundledResources{},
                     DeviceBuffers{}, "post_blur.cu", input.texture(), target.surface()),
              gpu::Status::Success);
    // read() copies the target back and synchronises the default stream, so the result is complete
    // when it is returned.
    return target.read();
}

TEST(PostBlurTaps, RadiusSigmaAndTapCount) {
    struct Row {
        double scale, blurRadius;
        int taps;
        float sigma;
    };
    // In the blurred rows sigma is Rp / 3 (5.25 / 3 = 1.75, 100 / 3 ≈ 33.33) and the tap count is
    // Rp rounded up (5.25 gives 6), while both copy rows expect 0 taps and sigma 0.001.
    const Row rows[] = {
        {0.15, 35, 6, 1.75f},         // Rp = 5.25
        {0.5, 200, 100, 33.333334f},  // Rp = 100: the cap
        {0.01, 35, 0, 0.001f},        // Rp = 0.35 < 0.5: copy
        {0.0, 35, 0, 0.001f},         // scale 0: copy
    };
    SourceConnections sources{};
    for (const Row& r : rows) {
        Params p;
        p.post_blur_scale = r.scale;
        p.blur_radius = r.blurRadius;
        const AnimatedParameters block = toBlock(p);
        // Every row uses the same pixel frame, the same 1080-line count and empty source
        // connections, so only scale and radius change the result.
        const PostBlurTaps t = postBlurTaps(lensPixelFrame(100, 100, 1920, 1080, block), 1080, block, sources);
        EXPECT_EQ(t.taps, r.taps) << r.scale;
        EXPECT_FLOAT_EQ(t.sigma, r.sigma) << r.scale;
    }
    // The weight is 1 at distance 0 and close to exp(-d² / sigma²) at d = 1 (about 0.721 for sigma
    // 1.75, within 2e-4); 10.5 is exactly 6 × 1.75, where the weight must be exactly 0.
    EXPECT_FLOAT_EQ(postBlurWeight(0.0f, 1.75f), 1.0f);
    EXPECT_NEAR(postBlurWeight(1.0f, 1.75f), std::exp(-1.0 / (1.75 * 1.75)), 2e-4);
    EXPECT_EQ(postBlurWeight(10.5f, 1.75f), 0.0f);  // beyond six widths
}

TEST_F(PostBlur, AnImpulseSpreadsFiveTapsEachWayAlongTheExecutionsAxis) {
    // 1080 lines, radius 35, scale 0.15: Rp = 5.25, sigma 1.75, T = 6; G(6) < 0.0001 ends the loop at 5.
    Image source = solid(24, 1080, 0, 0, 0, 0);
    // A single white, opaque texel on a transparent black frame, so any nonzero alpha away from it
    // can only come from the blur.
    setTexel(source, 12, 500, 1, 1, 1, 1);
    const Params p;
    const lensref::Inputs in;
    // Both executions start from the same source rather than chaining, so each one shows the
    // spread along a single axis: x for execution 0 and y for execution 1.
    for (int execution : {0, 1}) {
        SCOPED_TRACE(execution == 0 ? "horizontal" : "vertical");
        const Image out = runPost(source, p, execution);
        // Taps land on texel centres up to the 32-bit rounding of their position (about 1e-5 of a texel on
        // 1080 rows), so a neighbour leaks that fraction: "lit" means above 1e-6.
        for (int d = -8; d <= 8; ++d) {
            const int x = execution == 0 ? 12 + d : 12, y = execution == 0 ? 500 : 500 + d;
            // Exactly the 11 texels with |d| <= 5 are lit, and each must also match the reference
            // within 1e-3 relative plus 1e-7 absolute.
            EXPECT_EQ(texel(out, x, y)[3] > 1e-6f, std::abs(d) <= 5) << "offset " << d;
            EXPECT_TRUE(near(texel(out, x, y), lensref::postBlur(x, y, source, p, in, execution, 2), 1e-3, 1e-7))
                << "offset " << d;
        }
        // The neighbour across the blur axis stays dark, which shows that one execution blurs
        // along one axis only.
        EXPECT_LT(texel(out, execution == 0 ? 12 : 13, execution == 0 ? 501 : 500)[3], 1e-6f);
    }
}

// Four parameter sets, each run as both executions on a 48×108 image with HDR highlights and
// varying alpha, compared pixel by pixel with the reference.
TEST_F(PostBlur, ExecutionsMatchTheFormula) {
    const Image working = nightLights(48, 108, 21);
    struct Row {
        const char* name;
        void (*apply)(Params&);
    };
    // Each row changes a default Params through a captureless lambda, so the rows can share the
    // loop below.
    const Row rows[] = {
        {"large radius",
         [](Params& p) {
             p.blur_radius = 180;
             p.post_blur_scale = 0.3;
         }},
        {"radial falloff: in-focus pixels are copied",
         [](Params& p) {
             p.blur_radius = 150;
             p.falloff_enable = true;
             p.falloff_exponent = 1;
         }},
        {"reflect edges",
         [](Params& p) {
             p.blur_radius = 200;
             p.post_blur_scale = 0.5;
             p.edge_mode = true;
         }},
        {"vignette and rec709",
         [](Params& p) {
             p.blur_radius = 120;
             p.vignette_enable = true;
             p.colorspace = 1;
             p.optical_center[1] = 0.2;
         }},
    };
    const lensref::Inputs in;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Params p;
        r.apply(p);
        for (int execution : {0, 1}) {
            const Image out = runPost(working, p, execution);
            SCOPED_TRACE(execution);
            // expectMostlyNear accepts up to 1% of pixels (51 of 5184 here) beyond 1e-3, provided
            // they stay within 5%.
            expectMostlyNear(
                out, [&](int x, int y) { return lensref::postBlur(x, y, working, p, in, execution, 2); }, 1e-3);
        }
    }
}

TEST_F(PostBlur, CopyPathAndFinishingOnlyOnTheLastExecution) {
    Image working = nightLights(40, 30, 8);
    // A texel with negative red, blue above 1 and alpha 0.5 checks that the copy path passes
    // values outside [0, 1] through unchanged.
    setTexel(working, 3, 3, -0.5f, 0.25f, 4.0f, 0.5f);
    struct Row {
        const char* name;
        double scale;
        int execution;
    };
    const Row rows[] = {{"scale 0, first", 0.0, 0}, {"Rp below half a pixel, first", 0.01, 0}};
    for (const Row& r : rows) {
        Params p;
        p.post_blur_scale = r.scale;
        p.vignette_enable = true;  // not applied before the last execution
        p.colorspace = 1;
        // On the first execution the copy must be bit-exact even though vignette and rec709 are
        // enabled.
        EXPECT_EQ(runPost(working, p, r.execution).texels, working.texels) << r.name;
    }
    // The last execution of a copy still finishes: vignette with a factor that turns negative at the corners.
    Params p;
    p.post_blur_scale = 0;
    p.vignette_enable = true;
    p.vignette_strength = 1.0;
    p.vignette_exponent = 0.5;
    p.optical_scale = 0.5;
    const Image out = runPost(working, p, 1);
    const lensref::Inputs in;
    EXPECT_LT(texel(out, 0, 0)[1], 0.0f);
    for (int y = 0; y < working.height; ++y)
        for (int x = 0; x < working.width; ++x) {
            ASSERT_TRUE(near(texel(out, x, y), lensref::postBlur(x, y, working, p, in, 1, 2), 1e-5, 1e-7))
                << x << "," << y;
            // The finishing step leaves alpha exactly as it was in the working image.
            ASSERT_EQ(texel(out, x, y)[3], texel(working, x, y)[3]);
        }
}

TEST_F(PostBlur, Rec709RoundTripOfAnUnblurredFrame) {
    // Radius 0: the lens pass linearises, both post blur executions copy, the last encodes again.
    Image source = nightLights(32, 24, 13);
    // Row 0 gets ramps that run up to 2.0 in blue, with alpha 0.5, so the rec709 round trip is
    // also checked above 1 and for partial alpha.
    for (int i = 0; i < 32; ++i) setTexel(source, i, 0, i / 31.0f, i / 62.0f, 2.0f * i / 31.0f, 0.5f);
    Scene scene;
    scene.source = &source;
    Params p;
    p.blur_radius = 0;
    p.colorspace = 1;
    // Three passes: the lens pass and both post blur executions, chained through the ping-pong
    // targets in render().
    const Image out = render(scene, p, 2);
    for (size_t i = 0; i < source.texels.size(); ++i)
        ASSERT_NEAR(out.texels[i], source.texels[i], 2e-6 + 2e-6 * std::fabs(source.texels[i])) << "value " << i;
}

}  // namespace
