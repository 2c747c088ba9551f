// The CPU fast path against the plain per-pixel bodies, and the accuracy of its power function.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "kernels/cpu/lensblur_cpu.h"
#include "tests/kernels/kernel_fixture.h"

namespace {

using namespace kerneltest;
using tovx::kernels::cpu::SimdLevel;
namespace fast = tovx::kernels::cpu;

// Each test runs once per SIMD level in the parameter. setSimdLevel changes a process-wide
// setting, so SetUp and TearDown bracket every test: SetUp may skip it, and TearDown puts the
// setting back.
class FastPath : public ::testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override {
        // Skip a level that compares above the detected one, since its lane code would need
        // instructions this processor lacks.
        if (GetParam() > fast::detectedSimdLevel()) GTEST_SKIP() << "processor lacks this instruction set";
    }
    // expectAgreement leaves the setting at the tested level, so restore the detected level for
    // any test that runs next.
    void TearDown() override { fast::setSimdLevel(fast::detectedSimdLevel()); }

    // Renders with the plain bodies and with the fast path; every value must agree to 1e-5 relative (NaN
    // with NaN), and a source of finite texels must give finite results on both.
    void expectAgreement(const Scene& scene, const Params& params, int postExecutions) {
        // The plain bodies render first with the same scene and params. Their output is the
        // reference the lane output is measured against.
        fast::setSimdLevel(SimdLevel::None);
        const Image plain = render(scene, params, postExecutions);
        fast::setSimdLevel(GetParam());
        const Image lanes = render(scene, params, postExecutions);
        ASSERT_EQ(plain.texels.size(), lanes.texels.size());
        // Only a source whose texels are all finite makes a non-finite output a failure. The
        // hostile sources may give NaN or infinity on both paths.
        const bool finiteSource = std::all_of(scene.source->texels.begin(), scene.source->texels.end(),
                                              [](float v) { return std::isfinite(v); });
        double worst = 0;
        size_t where = 0;
        for (size_t i = 0; i < plain.texels.size(); ++i) {
            const double a = plain.texels[i], b = lanes.texels[i];
            // Stop at the first non-finite texel, so one failure reports once instead of once per
            // texel.
            if (finiteSource && !(std::isfinite(a) && std::isfinite(b))) {
                ADD_FAILURE() << "texel " << i / 4 << " channel " << i % 4 << ": plain " << a << ", fast " << b;
                return;
            }
            // Take the difference relative to the larger magnitude. For example, plain 2.0 and
            // fast 2.00002 give 2e-5 / 2.00002, about 1e-5, right at the limit.
            const double diff = std::fabs(a - b), scale = std::fmax(std::fabs(a), std::fabs(b));
            // Equal values, including two infinities of the same sign, and two NaNs count as zero
            // difference. A NaN against a number gives a NaN difference, which then fails the
            // later EXPECT_LE.
            const double rel = a == b || (std::isnan(a) && std::isnan(b)) ? 0 : (scale > 0 ? diff / scale : 1);
            if (!(rel <= worst)) {
                worst = rel;
                where = i;
            }
        }
        // Texels hold four floats, so index / 4 is the texel and index % 4 is the channel.
        EXPECT_LE(worst, 1e-5) << "texel " << where / 4 << " channel " << where % 4 << ": plain " << plain.texels[where]
                               << ", fast " << lanes.texels[where];
    }
};

// Texels no camera gives beside the night lights: negative, far beyond any display and, unless `finite`,
// NaN and infinite ones.
Image hostileTexels(bool finite) {
    // This is the same 70 x 108 size as the main source, so the image can replace it in any scene.
    Image image = nightLights(70, 108, 37);
    setTexel(image, 10, 20, -5.0f, -1e10f, 0.5f, -2.0f);
    setTexel(image, 35, 50, 1e4f, 5e3f, 2e3f, 1.0f);
    setTexel(image, 36, 50, 1e10f, 1e10f, 1e10f, 1.0f);
    // These values sit near the float maximum of about 3.4e38. Any weight above 1 applied to them,
    // or any sum of two of them, overflows to infinity in float.
    setTexel(image, 60, 90, 3e38f, 1e38f, 3e38f, 1.0f);
    // The alpha is extreme here too, so the alpha channel's path is also pushed to overflow.
    setTexel(image, 5, 100, 3e38f, 3e38f, 3e38f, 3e38f);
    if (!finite) {
        const float nan = std::nanf(""), inf = INFINITY;
        setTexel(image, 20, 70, nan, 1.0f, inf, 1.0f);
        setTexel(image, 50, 10, -inf, nan, 2.0f, nan);
        // This texel is in the last column of the first row, the frame's top-right corner. Group
        // tails and border clamping meet there.
        setTexel(image, 69, 0, inf, inf, inf, inf);
    }
    return image;
}

// Each config changes one default Params and Scene. Its name labels failures through SCOPED_TRACE.
struct Config {
    const char* name;
    std::function<void(Params&, Scene&)> apply;
};

TEST_P(FastPath, AgreesWithThePlainBodyOnEveryFeature) {
    static const Image source = nightLights(70, 108, 31);  // not a multiple of 16: a partial group per row
    static const Image map = nightLights(70, 108, 32);
    static const Image kernelImage = nightLights(40, 40, 33);
    static const Image silhouette = nightLights(32, 32, 34);
    // The finite extreme source must give finite results on both paths. The hostile one must only
    // match, NaN for NaN.
    static const Image extreme = hostileTexels(true);
    // These images are static so both parameter instantiations reuse them, and the Scene pointers
    // set by the configs stay valid.
    static const Image hostile = hostileTexels(false);
    const Config configs[] = {
        {"defaults", [](Params&, Scene&) {}},
        {"rec709 and vignette",
         [](Params& p, Scene&) {
             p.colorspace = 1;
             p.vignette_enable = true;
             p.vignette_exponent = 1.3;
         }},
        {"vignette around a moved centre",
         [](Params& p, Scene&) {
             p.vignette_enable = true;
             p.optical_center[0] = 0.3;
             p.optical_center[1] = -0.2;
         }},
        {"non-integer selectivity", [](Params& p, Scene&) { p.bokeh_power = 7.37; }},
        {"physical weighting", [](Params& p, Scene&) { p.bokeh_weighting = 1; }},
        {"per channel weighting", [](Params& p, Scene&) { p.bokeh_weighting = 2; }},
        {"radial falloff",
         [](Params& p, Scene&) {
             p.falloff_enable = true;
             p.falloff_strength = 0.8;
         }},
        {"in-focus centre, rec709",
         [](Params& p, Scene&) {
             p.falloff_enable = true;
             p.colorspace = 1;
             p.blur_radius = 40;
         }},
        {"linear falloff, reflect",
         [](Params& p, Scene&) {
             p.falloff_enable = true;
             p.falloff_type = 1;
             p.falloff_angle = 30;
             p.falloff_exponent = 1.7;
             p.edge_mode = true;
         }},
        {"blur map falloff",
         [](Params& p, Scene& s) {
             p.falloff_enable = true;
             p.falloff_type = 2;
             s.blurMap = &map;
         }},
        {"blades",
         [](Params& p, Scene&) {
             p.aperture_enable = true;
             p.blade_count = 7;
             p.blade_rotation = 12;
         }},
        {"cat's eye",
         [](Params& p, Scene&) {
             p.catseye_enable = true;
             p.catseye_strength = 1.5;
             p.catseye_radius = 0.8;
             p.catseye_softness = 0.7;
         }},
        {"swirl and astigmatism",
         [](Params& p, Scene&) {
             p.swirl_enable = true;
             p.swirl_factor = 2.5;
             p.radial_skew = -2;
         }},
        {"misalignment", [](Params& p, Scene&) { p.superq_enable = true; }},
        {"misalignment at its extremes", [](Params& p, Scene&) { misalignmentAtItsExtremes(p); }},
        {"anamorphic, reflect",
         [](Params& p, Scene&) {
             p.anamorphic[0] = 2.5;
             p.edge_mode = true;
         }},
        {"dimple and soft edge",
         [](Params& p, Scene&) {
             p.dimple_depth = 0.5;
             p.edge_width = 0.4;
         }},
        {"custom kernel",
         [](Params& p, Scene& s) {
             p.kernel_enable = true;
             p.kernel_rotation = -40;
             s.kernel = &kernelImage;
         }},
        {"occlusion",
         [](Params& p, Scene& s) {
             p.fg_texture = 1;
             p.fg_opacity = 0.9;
             p.fg_scale[0] = 2;
             s.silhouette = &silhouette;
             // With a resource count of 1, silhouette texture 1 exists, so occlusion actually
             // applies rather than being ignored.
             s.resourceCount = 1;
             s.time = 12;
         }},
        {"extreme texels", [](Params&, Scene& s) { s.source = &extreme; }},
        {"extreme texels, selectivity 20, strength 500",
         [](Params& p, Scene& s) {
             p.bokeh_power = 20;
             p.bokeh_contrast = 500;
             s.source = &extreme;
         }},
        {"extreme texels, selectivity 20, strength 500, per channel weighting",
         [](Params& p, Scene& s) {
             p.bokeh_power = 20;
             p.bokeh_contrast = 500;
             p.bokeh_weighting = 2;
             s.source = &extreme;
         }},
        {"extreme texels, physical weighting, rec709",
         [](Params& p, Scene& s) {
             p.bokeh_weighting = 1;
             p.colorspace = 1;
             s.source = &extreme;
         }},
        {"extreme texels, custom kernel",
         [](Params& p, Scene& s) {
             p.kernel_enable = true;
             s.kernel = &kernelImage;
             s.source = &extreme;
         }},
        {"NaN and infinite texels", [](Params&, Scene& s) { s.source = &hostile; }},
        {"NaN and infinite texels, per channel weighting",
         [](Params& p, Scene& s) {
             p.bokeh_weighting = 2;
             s.source = &hostile;
         }},
        {"NaN and infinite texels, physical weighting",
         [](Params& p, Scene& s) {
             p.bokeh_weighting = 1;
             s.source = &hostile;
         }},
        {"NaN and infinite texels, rec709, blades, cat's eye, occlusion",
         [](Params& p, Scene& s) {
             p.colorspace = 1;
             p.aperture_enable = true;
             p.catseye_enable = true;
             p.catseye_softness = 0.7;
             p.fg_texture = 1;
             s.silhouette = &silhouette;
             s.resourceCount = 1;
             s.source = &hostile;
         }},
        {"in focus everywhere, extreme texels",
         [](Params& p, Scene& s) {
             // A radius of 0 puts every pixel in focus. This checks that both paths pass the
             // extreme texels through identically.
             p.blur_radius = 0;
             s.source = &extreme;
         }},
        {"in focus everywhere, NaN and infinite texels, rec709",
         [](Params& p, Scene& s) {
             p.blur_radius = 0;
             p.colorspace = 1;
             s.source = &hostile;
         }},
        {"NaN and infinite texels, swirl, radial falloff, reflect",
         [](Params& p, Scene& s) {
             p.swirl_enable = true;
             p.falloff_enable = true;
             p.edge_mode = true;
             s.source = &hostile;
         }},
    };
    // Each config starts from fresh params with radius 120. That is R = 120 * 108 / 1080 = 12
    // pixels on this 108-line frame.
    for (const Config& c : configs) {
        SCOPED_TRACE(c.name);
        Params params;
        params.blur_radius = 120;
        Scene scene;
        scene.source = &source;
        c.apply(params, scene);
        // Two executions run the lens blur and then the post blur, so both passes are compared.
        expectAgreement(scene, params, 2);
    }
}

// Frames narrower than a group, and post blur taps reaching past the borders, take the lane code's
// clamped paths everywhere.
TEST_P(FastPath, AgreesOnFramesSmallerThanTheirTaps) {
    struct Frame {
        int width, height;
        bool reflect;
    };
    // A width of 9 is narrower than one group. A width of 33 leaves a one-texel tail after 32, and
    // each size runs in both edge modes.
    for (const Frame f : {Frame{9, 7, false}, Frame{9, 7, true}, Frame{33, 20, false}, Frame{33, 20, true}}) {
        SCOPED_TRACE(std::to_string(f.width) + " x " + std::to_string(f.height) + (f.reflect ? ", reflect" : ""));
        const Image source = nightLights(f.width, f.height, 35);
        Params params;
        // On the 7-line frames the same radius gives about 2000 * 7 / 1080, roughly 13 texels,
        // which is still more than the frame's height.
        params.blur_radius = 2000;  // post blur taps up to 37 texels on these heights
        params.post_blur_scale = 1;
        params.edge_mode = f.reflect;
        Scene scene;
        scene.source = &source;
        expectAgreement(scene, params, 2);
    }
}

// Each whole selectivity has lane code of its own, the bokeh power multiplied out: every one against the body,
// raising one brightness per sample (Perceptual) and each channel's own (Per Channel).
TEST_P(FastPath, AgreesAtEveryWholeSelectivity) {
    static const Image source = nightLights(70, 108, 38);
    // This covers 2 weightings times 20 whole powers, 40 renders per level.
    for (int weighting : {0, 2})
        for (int power = 1; power <= 20; ++power) {
            SCOPED_TRACE("weighting " + std::to_string(weighting) + ", selectivity " + std::to_string(power));
            Params params;
            params.blur_radius = 120;
            params.bokeh_power = power;
            params.bokeh_weighting = weighting;
            Scene scene;
            scene.source = &source;
            expectAgreement(scene, params, 2);
        }
}

// The post blur samples its working image by the texture's own size, as the body's fetches do, even where
// that differs from the frame being rendered.
TEST_P(FastPath, PostBlurOfAWorkingImageSizedUnlikeTheFrame) {
    // The texture sizes differ from the 70 x 108 frame in both directions: 90 x 60 is wider and
    // shorter, and 37 x 140 is narrower and taller.
    struct Case {
        int textureWidth, textureHeight;
        bool falloff;
    };
    for (const Case c : {Case{90, 60, false}, Case{37, 140, false}, Case{90, 60, true}}) {
        SCOPED_TRACE(std::to_string(c.textureWidth) + " x " + std::to_string(c.textureHeight));
        const Image working = nightLights(c.textureWidth, c.textureHeight, 36);
        // The texture is uploaded once and shared by both levels and both executions, so only the
        // SIMD level differs between runs.
        const DeviceTexture input(working);
        Params params;
        params.blur_radius = 200;
        params.falloff_enable = c.falloff;
        // This launches post_blur.cu alone, describing a three-pass pipeline. Execution 0 runs as
        // pass 1 and execution 1 as pass 2 of the same kernel.
        auto run = [&](SimdLevel level, int execution) {
            fast::setSimdLevel(level);
            SystemParameters system{};
            system.width = 70;
            system.height = 108;
            system.totalKernels = 2;
            system.totalPasses = 3;
            system.currentPass = 1 + execution;
            system.currentKernel = 1;
            system.currentExecution = execution;
            system.totalExecutions = 2;
            DeviceTarget out(system.width, system.height);
            const KernelPassFunction launch = getKernelPassFunction("post_blur.cu");
            // EXPECT is used rather than ASSERT because the lambda returns an Image, and ASSERT
            // macros only work in functions returning void.
            EXPECT_NE(launch, nullptr);
            if (launch) {
                EXPECT_EQ(launch(gpu::kDefaultStream, system, PipelineParameters{}, SourceConnections{},
                                 toBlock(params), BundledResources{}, DeviceBuffers{}, "post_blur.cu", input.texture(),
                                 out.surface()),
                          gpu::Status::Success);
                EXPECT_EQ(gpu::streamSynchronize(gpu::kDefaultStream), gpu::Status::Success);
            }
            return out.read();
        };
        double worst = 0;
        // The worst relative difference is kept across both executions and checked once after
        // them.
        for (int execution = 0; execution < 2; ++execution) {
            const Image plain = run(SimdLevel::None, execution), lanes = run(GetParam(), execution);
            for (size_t i = 0; i < plain.texels.size(); ++i) {
                const double a = plain.texels[i], b = lanes.texels[i];
                const double scale = std::fmax(std::fabs(a), std::fabs(b));
                // Texels that are zero on both paths have no scale and count as no difference.
                worst = std::fmax(worst, scale > 0 ? std::fabs(a - b) / scale : 0.0);
            }
        }
        EXPECT_LE(worst, 1e-5);
    }
}

// Eight-lane groups of 32-row tiles: a 4096 x 4096 frame has 65536 of them, one more than a launch's grid
// may have along y. The lane code's own work grids must still launch.
TEST(FastPathGrid, FramesWithMoreTilesThanALaunchMayHaveRender) {
    // AVX2 is pinned here because the tile arithmetic in the comment above assumes eight-lane
    // groups.
    if (fast::detectedSimdLevel() < SimdLevel::Avx2) GTEST_SKIP() << "processor lacks AVX2";
    fast::setSimdLevel(SimdLevel::Avx2);
    // This gives 4096 / 8 = 512 groups across and 4096 / 32 = 128 tile rows, so 512 * 128 = 65536
    // tiles.
    const Image source = solid(4096, 4096, 0.25f, 0.5f, 0.75f, 1.0f);
    Params params;
    params.blur_radius = 0;  // the lens blur and post blur copy: only the launches are under test
    Scene scene;
    scene.source = &source;
    const Image out = render(scene, params, 2);
    // The level is restored before the assertions, because a failing ASSERT_EQ returns at once and
    // would leave AVX2 set.
    fast::setSimdLevel(fast::detectedSimdLevel());
    ASSERT_EQ(out.texels.size(), source.texels.size());
    // With radius 0 both passes copy, so the output must equal the source exactly.
    EXPECT_TRUE(out.texels == source.texels);
}

TEST_P(FastPath, PowerIsWithinAnUlpOfTheCorrectlyRoundedValue) {
    const float exponents[] = {9.0f, 2.2222223f, 0.45f, 7.37f, 0.05f, 20.0f, 1.0f, 0.0f, -2.0f, -0.7f};
    float bases[16 * 64];
    // The mantissas run over [1, 2) in 97 steps, and the binary exponents run from -30 to 10. For
    // example, i = 100 gives (1 + 3/97) * 2^-12.
    for (int i = 0; i < 16 * 64; ++i) bases[i] = std::ldexp(1.0f + (i % 97) / 97.0f, i % 41 - 30);
    // The first group of 16 is overwritten with special bases: zero, infinity, a subnormal and
    // exactly one.
    bases[0] = 0.0f;
    bases[1] = INFINITY;
    bases[2] = 1e-42f;  // subnormal
    bases[3] = 1.0f;
    for (float y : exponents)
        for (int g = 0; g < 64; ++g) {
            float out[16];
            // Each call raises 16 contiguous bases to the same exponent, covering all 64 groups
            // for every exponent.
            fast::powLanes(bases + 16 * g, y, out, GetParam());
            for (int k = 0; k < 16; ++k) {
                const float x = bases[16 * g + k];
                // The reference is computed in double and rounded once to float, which stands in
                // for the correctly rounded result.
                const float want = static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
                // Overflow, underflow and exact zero must match exactly. For example, 0 to the
                // power -2 is infinity, and 1e-42 to the power 20 rounds to 0.
                if (std::isinf(want) || want == 0.0f || std::isnan(want)) {
                    EXPECT_EQ(out[k], want) << x << "^" << y;
                    continue;
                }
                int32_t a, b;
                // Every base is non-negative, so both results are positive floats. For positive
                // floats, adjacent values differ by 1 in their bit patterns, so an integer
                // difference of at most 1 means within one ulp.
                std::memcpy(&a, &out[k], 4);
                std::memcpy(&b, &want, 4);
                EXPECT_LE(std::abs(a - b), 1) << x << "^" << y << ": " << out[k] << " vs " << want;
            }
        }
}

// SimdLevel::None is not instantiated, since the plain body is the reference each test compares
// against. The lambda names the instances Avx2 and Avx512.
INSTANTIATE_TEST_SUITE_P(Levels, FastPath, ::testing::Values(SimdLevel::Avx2, SimdLevel::Avx512),
                         [](const ::testing::TestParamInfo<SimdLevel>& info) {
                             return std::string(info.param == SimdLevel::Avx2 ? "Avx2" : "Avx512");
                         });

}  // namespace
