// Lens blur kernel behaviour through the device facade, against an independent computation of its formula.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "kernels/cpu/lensblur_cpu.h"
#include "kernels/velmoran_lens_blur_v01.h"
#include "tests/kernels/kernel_fixture.h"

namespace {

using namespace kerneltest;
using tovx::kernels::cpu::SimdLevel;

// Each test runs the plain per-pixel body; the fast path is compared with it separately.
class LensBlur : public ::testing::Test {
protected:
    void SetUp() override { tovx::kernels::cpu::setSimdLevel(SimdLevel::None); }
    void TearDown() override { tovx::kernels::cpu::setSimdLevel(tovx::kernels::cpu::detectedSimdLevel()); }
};

// Bokeh pop raises samples to the 9th power, so the 32-bit rounding of a sample position (about 1e-6 of a
// texel) moves a result by up to ~1e-3 relative where a highlight sits at the edge of a bilinear footprint.
constexpr double kLensTolerance = 3e-3;

// 64 x 108: one tenth of a 1080-line frame, so a radius of 100 gives R = 10 pixels and N = 29 samples.
Params smallFrame() {
    Params p;
    p.blur_radius = 100;
    return p;
}

struct FeatureCase {
    const char* name;
    std::function<void(Params&, Scene&)> apply;
};

TEST_F(LensBlur, EachFeatureMatchesTheFormulaAtEveryPixel) {
    static const Image source = nightLights(64, 108);
    static Image blurMap = nightLights(64, 108, 99);
    static Image kernelImage = nightLights(64, 108, 5);
    static Image silhouette = nightLights(32, 32, 11);
    const FeatureCase cases[] = {
        {"defaults", [](Params&, Scene&) {}},
        {"radial falloff",
         [](Params& p, Scene&) {
             p.falloff_enable = true;
             p.falloff_strength = 0.7;
             p.rack_focus = 0.2;
             p.optical_center[0] = 0.1;
         }},
        {"linear falloff",
         [](Params& p, Scene&) {
             p.falloff_enable = true;
             p.falloff_type = 1;
             p.falloff_angle = 30;
         }},
        {"blur map falloff",
         [](Params& p, Scene& s) {
             p.falloff_enable = true;
             p.falloff_type = 2;
             p.rack_focus = 0.5;
             s.blurMap = &blurMap;
         }},
        {"swirl",
         [](Params& p, Scene&) {
             p.swirl_enable = true;
             p.swirl_factor = 2.0;
         }},
        {"cat's eye",
         [](Params& p, Scene&) {
             p.catseye_enable = true;
             p.catseye_strength = 1.2;
             p.catseye_radius = 0.9;
             p.catseye_softness = 1.5;
         }},
        // At the shipped maxima the offset reaches its clamp: without it the corners lose every sample.
        {"cat's eye at its extremes",
         [](Params& p, Scene&) {
             p.catseye_enable = true;
             p.catseye_strength = 2.0;
             p.catseye_radius = 1.0;
         }},
        {"iris blades",
         [](Params& p, Scene&) {
             p.aperture_enable = true;
             p.blade_count = 6;
             p.blade_rotation = 20;
             p.blade_curvature = 0.3;
         }},
        {"misalignment", [](Params& p, Scene&) { p.superq_enable = true; }},
        {"misalignment at its extremes", [](Params& p, Scene&) { misalignmentAtItsExtremes(p); }},
        {"astigmatism", [](Params& p, Scene&) { p.radial_skew = 2.0; }},
        {"anamorphic",
         [](Params& p, Scene&) {
             p.anamorphic[0] = 2.0;
             p.anamorphic[1] = 0.7;
         }},
        {"dimple and soft edge",
         [](Params& p, Scene&) {
             p.dimple_depth = 0.6;
             p.edge_width = 0.3;
             p.edge_falloff = 1.5;
         }},
        {"reflect edges",
         [](Params& p, Scene&) {
             p.edge_mode = true;
             p.anamorphic[0] = 3.0;
         }},
        {"rec709 input", [](Params& p, Scene&) { p.colorspace = 1; }},
        {"physical weighting",
         [](Params& p, Scene&) {
             p.bokeh_weighting = 1;
             p.bokeh_power = 3.5;
         }},
        {"per channel weighting", [](Params& p, Scene&) { p.bokeh_weighting = 2; }},
        {"custom kernel",
         [](Params& p, Scene& s) {
             p.kernel_enable = true;
             p.kernel_rotation = 30;
             s.kernel = &kernelImage;
         }},
        {"occlusion",
         [](Params& p, Scene& s) {
             p.fg_texture = 2;
             p.fg_opacity = 0.8;
             p.fg_scale[0] = 1.5;
             p.fg_scale[1] = 1.2;
             p.fg_orientation = 25;
             p.fg_turbulence = 1.2;
             s.silhouette = &silhouette;
             s.resourceCount = 3;
             s.time = 40;
         }},
        {"quality third, oversampled",
         [](Params& p, Scene&) {
             p.quality_preset = 1;
             p.oversample = 3;
         }},
    };
    for (const FeatureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Params params = smallFrame();
        Scene scene;
        scene.source = &source;
        c.apply(params, scene);
        const Image out = render(scene, params);
        expectMostlyNear(
            out, [&](int x, int y) { return lensref::lensBlur(x, y, params, referenceInputs(scene)); }, kLensTolerance);
    }
}

TEST_F(LensBlur, DefaultsOnA1080LineFrameMatchTheFormula) {
    // 16 x 1080 keeps the 1080-line sample count (R = 35, N = 350) at a small cost.
    const Image source = nightLights(16, 1080, 3);
    EXPECT_EQ(lensref::sampleCount(35.0, 1080, Params{}), 350);
    Scene scene;
    scene.source = &source;
    const Image out = render(scene, Params{});
    for (int y : {0, 300, 539, 1079})
        for (int x : {0, 7, 15}) {
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            EXPECT_TRUE(near(texel(out, x, y), lensref::lensBlur(x, y, Params{}, referenceInputs(scene)),
                             kLensTolerance, 2e-6));
        }
}

// Highlights whose bokeh-pop weight, or its product with the colour, passes the float range: the result is
// still the formula's weighted mean (the reference computes it in double), and finite wherever the input is.
TEST_F(LensBlur, HighlightsBeyondTheFloatRangeOfTheirWeights) {
    enum Check { kReference, kDominates, kUnchanged };
    struct Row {
        const char* name;
        float level;
        bool everywhere;  // every texel at the level, else one highlight in a dark frame
        std::function<void(Params&)> apply;
        Check check;  // against the reference where its double weights stay finite
    };
    const auto strongPop = [](Params& p) {
        p.bokeh_power = 20;
        p.bokeh_contrast = 500;
    };
    const Row rows[] = {
        {"1e4 at the defaults", 1e4f, false, [](Params&) {}, kReference},
        {"60 at selectivity 20, strength 500", 60.0f, false, strongPop, kReference},
        {"1e10 at selectivity 20, strength 500", 1e10f, false, strongPop, kReference},
        {"1e4, physical weighting", 1e4f, false, [](Params& p) { p.bokeh_weighting = 1; }, kReference},
        {"1e10 at selectivity 20, strength 500, per channel weighting", 1e10f, false,
         [&](Params& p) {
             strongPop(p);
             p.bokeh_weighting = 2;
         },
         kReference},
        {"1e4, rec709 input", 1e4f, false, [](Params& p) { p.colorspace = 1; }, kReference},
        {"3e38 at the defaults", 3e38f, false, [](Params&) {}, kDominates},
        {"3e38, rec709 input", 3e38f, false, [](Params& p) { p.colorspace = 1; }, kDominates},
        {"3e38, per channel weighting", 3e38f, false, [](Params& p) { p.bokeh_weighting = 2; }, kDominates},
        {"3e38 everywhere, no pop", 3e38f, true, [](Params& p) { p.bokeh_contrast = 0; }, kUnchanged},
        {"3e38 everywhere, physical weighting", 3e38f, true, [](Params& p) { p.bokeh_weighting = 1; }, kUnchanged},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Image source = solid(32, 108, 0.05f, 0.04f, 0.03f, 1.0f);
        if (r.everywhere) source = solid(32, 108, r.level, r.level, r.level, 1.0f);
        setTexel(source, 16, 54, r.level, r.level / 2, r.level / 4, 1.0f);
        Params params = smallFrame();
        r.apply(params);
        Scene scene;
        scene.source = &source;
        const Image out = render(scene, params);
        for (size_t i = 0; i < out.texels.size(); ++i)
            ASSERT_TRUE(std::isfinite(out.texels[i])) << "texel " << i / 4 << " channel " << i % 4;
        if (r.check == kReference) {
            expectMostlyNear(
                out, [&](int x, int y) { return lensref::lensBlur(x, y, params, referenceInputs(scene)); },
                kLensTolerance);
        } else if (r.check == kDominates) {
            float brightest = 0;  // where a sample meets the highlight, it dominates
            for (size_t i = 0; i < out.texels.size(); i += 4) brightest = std::fmax(brightest, out.texels[i]);
            EXPECT_GT(brightest, 1e37f);
        } else {
            // Far from the one darker texel, every sample reads the level.
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 32; ++x) ASSERT_NEAR(texel(out, x, y)[0] / r.level, 1.0, 1e-5) << x << "," << y;
        }
    }
}

// Perceptual and Physical weight a sample's three channels by one brightness, so a coloured light keeps its hue
// through the blur: with pop weights inside the float range (0.5, 10) and past it (1e4), in the per-pixel body
// and in the lanes.
TEST_F(LensBlur, ColouredLightsKeepTheirHue) {
    const float hues[][3] = {{1.0f, 0.5f, 0.1f}, {0.1f, 0.3f, 1.0f}, {0.2f, 1.0f, 0.05f}, {1.0f, 0.02f, 0.6f}};
    for (const SimdLevel level : {SimdLevel::None, tovx::kernels::cpu::detectedSimdLevel()})
        for (const int weighting : {0, 1})
            for (const float value : {0.5f, 10.0f, 1e4f})
                for (const auto& hue : hues) {
                    SCOPED_TRACE("weighting " + std::to_string(weighting) + ", value " + std::to_string(value) +
                                 ", hue " + std::to_string(hue[0]) + "," + std::to_string(hue[1]) + "," +
                                 std::to_string(hue[2]) + ", lanes " + std::to_string(static_cast<int>(level)));
                    tovx::kernels::cpu::setSimdLevel(level);
                    Image source = solid(41, 108, 0, 0, 0, 1);
                    setTexel(source, 20, 54, value * hue[0], value * hue[1], value * hue[2], 1);
                    Params params = smallFrame();
                    params.bokeh_weighting = weighting;
                    Scene scene;
                    scene.source = &source;
                    const Image out = render(scene, params, 2);
                    float peak = 0;
                    for (size_t i = 0; i < out.texels.size(); i += 4) peak = std::fmax(peak, out.texels[i]);
                    int lit = 0;
                    for (int y = 0; y < out.height; ++y)
                        for (int x = 0; x < out.width; ++x) {
                            const float* t = texel(out, x, y);
                            if (!(t[0] > 1e-3f * peak)) continue;
                            ++lit;
                            ASSERT_NEAR(t[1] / t[0] / (hue[1] / hue[0]), 1.0, 0.02) << "green/red at " << x << "," << y;
                            ASSERT_NEAR(t[2] / t[0] / (hue[2] / hue[0]), 1.0, 0.02) << "blue/red at " << x << "," << y;
                        }
                    EXPECT_GT(lit, 100);  // the light spread over its disc (R = 10 pixels)
                }
}

// The misalignment shapes each disc toward the superellipse of its target exponents and reaches it at the
// scale's distance from the optical centre. Beyond that the shape holds: no offset moves past the superellipse's
// widest reach, (1 + amount (sqrt 2 - 1)) times its length, at any pixel and at the extremes of every control.
// Within the scale's distance the exponents follow the falloff as they always have.
TEST(LensBlurMisalignment, OffsetsStayWithinTheTargetSuperellipse) {
    struct Row {
        const char* name;
        double exponentX, exponentY, falloff, scale, amount;
    };
    const Row rows[] = {
        {"defaults", 0.381, 0.75, 0.708, 0.165, 1},
        {"smallest exponents, flattest falloff, nearest scale", 0.001, 0.001, 0.01, 0.01, 2},
        {"largest exponents, steepest falloff", 4, 4, 4, 0.01, 2},
        {"mixed exponents, farthest scale", 0.001, 4, 4, 2, 2},
        {"smallest exponents, no amount", 0.001, 0.001, 0.708, 0.165, 0},
        {"exponents 0.4, half the corner distance", 0.4, 0.4, 1.5, 0.5, 1.5},
    };
    SystemParameters system{};
    system.width = 1920;
    system.height = 1080;
    const SourceConnections sources{};
    const BundledResources bundled{};
    constexpr double kPi = 3.14159265358979323846;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Params p;
        p.superq_enable = true;
        p.superq_exponent[0] = r.exponentX;
        p.superq_exponent[1] = r.exponentY;
        p.superq_falloff = r.falloff;
        p.superq_scale = r.scale;
        p.superq_amount = r.amount;
        const AnimatedParameters block = toBlock(p);
        const double reach = 1 + r.amount * (std::sqrt(2.0) - 1);
        for (int y = 0; y < 1080; y += 539)
            for (int x = 0; x < 1920; x += 137) {
                LensPixelSetup s;
                ASSERT_TRUE(lensPreparePixel(x, y, system, sources, block, bundled, s));
                const double distance = s.rho / (s.frame.corner * static_cast<float>(r.scale));
                const double w = distance < 1 ? std::pow(distance, static_cast<float>(r.falloff)) : 1.0;
                const float targetX = static_cast<float>(r.exponentX), targetY = static_cast<float>(r.exponentY);
                EXPECT_NEAR(s.superqExpX, 1 + (targetX - 1) * w, 1e-5) << "pixel " << x << "," << y;
                EXPECT_NEAR(s.superqExpY, 1 + (targetY - 1) * w, 1e-5) << "pixel " << x << "," << y;
                for (int k = 0; k < 720; ++k) {
                    const double beta = k * kPi / 360;
                    const float m =
                        lensMisalignScale(s, static_cast<float>(r.amount), static_cast<float>(std::cos(beta)),
                                          static_cast<float>(std::sin(beta)));
                    ASSERT_LE(std::fabs(m), reach * (1 + 1e-6))
                        << "pixel " << x << "," << y << ", direction " << k / 2.0 << " degrees";
                }
            }
    }
}

TEST(LensBlurSampleCount, BoundsAreScaledByTheQualityMultiplier) {
    struct Row {
        int quality, minSamples, maxSamples, height;
        float radius;
        int expected;
    };
    const Row rows[] = {
        {3, 128, 512, 1080, 35.0f, 350},   // shipped defaults at 1080 lines
        {3, 128, 512, 2160, 70.0f, 1024},  // upper bound at 2160 lines
        {3, 128, 512, 1080, 5.0f, 128},    // lower bound
        {1, 512, 1024, 1080, 1.0f, 170},   // 0.333 x 512 = 170.496; a third would give 171
        {0, 128, 512, 1080, 35.0f, 88},    // 0.25 x 350 = 87.5 rounds up
        {2, 128, 512, 1080, 35.0f, 175},
    };
    for (const Row& r : rows) {
        Params p;
        p.quality_preset = r.quality;
        p.min_samples = r.minSamples;
        p.max_samples = r.maxSamples;
        EXPECT_EQ(lensSampleCount(r.radius, r.height, toBlock(p)), r.expected) << "quality " << r.quality;
    }
}

TEST_F(LensBlur, InFocusPixelsReturnTheSource) {
    Image source = nightLights(24, 20);
    setTexel(source, 5, 5, -0.25f, 0.5f, 2.0f, 0.3f);  // negative values survive in linear mode
    struct Row {
        const char* name;
        double blurRadius;
        int colorspace;
        bool falloffToZero;
    };
    const Row rows[] = {{"radius 0, linear", 0, 0, false},
                        {"radius 0, rec709", 0, 1, false},
                        {"falloff strength 1 at focus, linear", 400, 0, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Params p;
        p.blur_radius = r.blurRadius;
        p.colorspace = r.colorspace;
        if (r.falloffToZero) {
            // Linear falloff through the optical centre at 90 degrees: column 11.5 is in focus, so the
            // neighbouring columns get g = 0.5 / 20 / D and R = 7.4 * g^4, far below one pixel.
            p.falloff_enable = true;
            p.falloff_type = 1;
            p.falloff_angle = 90;
            p.falloff_exponent = 4;
        }
        Scene scene;
        scene.source = &source;
        const Image out = render(scene, p);
        for (int y = 0; y < source.height; ++y)
            for (int x = r.falloffToZero ? 11 : 0; x < (r.falloffToZero ? 13 : source.width); ++x) {
                const float* in = texel(source, x, y);
                const float* got = texel(out, x, y);
                for (int c = 0; c < 3; ++c) {
                    const float want = r.colorspace ? lensRec709ToLinear(std::fmax(in[c], 0.0f)) : in[c];
                    ASSERT_EQ(got[c], want) << "pixel " << x << "," << y << " channel " << c;
                }
                ASSERT_EQ(got[3], in[3]);
            }
    }
}

TEST(LensBlurFalloff, RadiusAtCentreAndCornerAndTheClamp) {
    struct Row {
        const char* name;
        int type;
        double strength, rack;
        int x, y;
        double expectedFactor;  // of R = 35 on a 1920 x 1080 frame
        double tolerance;
    };
    const Row rows[] = {
        {"radial, centre: 1 - strength", 0, 0.6, 0.0, 960, 540, 0.4, 1e-5},
        {"radial, corner: full radius", 0, 0.6, 0.0, 0, 0, 1.0, 1e-3},
        {"radial, clamped to 3", 0, 1.0, 5.0, 0, 0, 9.0, 1e-6},
        {"linear, clamped to 3", 1, 1.0, -5.0, 100, 100, 9.0, 1e-6},
        {"blur map, clamped to 3", 2, 1.0, 5.0, 3, 3, 9.0, 1e-6},
    };
    const Image white = solid(1, 1, 1, 1, 1, 1);
    DeviceTexture map(white);
    SourceConnections sources{};
    sources.addExternalInput(0, true, "Source", 0, 0, 0, 0, 4);
    sources.addExternalInput(map.texture(), true, "Blur_Map", 0, 2, 0, 0, 4);
    for (const Row& r : rows) {
        Params p;
        p.falloff_enable = true;
        p.falloff_type = r.type;
        p.falloff_strength = r.strength;
        p.rack_focus = r.rack;
        const AnimatedParameters block = toBlock(p);
        const LensPixelFrame f = lensPixelFrame(r.x, r.y, 1920, 1080, block);
        const float radius = lensLocalRadius(f, 1080, block, sources);
        EXPECT_NEAR(radius / 35.0, r.expectedFactor, r.expectedFactor * r.tolerance) << r.name;
        lensref::Inputs in;
        in.blurMap = &white;
        EXPECT_NEAR(radius, lensref::localRadius(lensref::geometry(r.x, r.y, 1920, 1080, p), 1080, p, in), 1e-4)
            << r.name;
    }
}

// A Blur_Map value that is not a number, infinite or far above white gives a radius within the clamp of the
// other falloff types (NaN reads as black), so no pixel's disc spreads across the frame or to its corner.
TEST_F(LensBlur, BlurMapValuesOutsideTheirRangeKeepTheRadiusBounded) {
    const float nan = std::nanf(""), inf = INFINITY;
    Image source = solid(64, 64, 0.5f, 0.5f, 0.5f, 1.0f);
    setTexel(source, 0, 0, 1000.0f, 0.0f, 0.0f, 1.0f);
    Params p;
    p.blur_radius = 40;  // R = 2.4 pixels at white, 21 at the clamp
    p.falloff_enable = true;
    p.falloff_type = 2;
    const struct {
        const char* name;
        float value;
        double factor;  // of R, at the map pixel itself
    } rows[] = {{"NaN", nan, 0.0}, {"infinity", inf, 9.0}, {"minus infinity", -inf, 9.0}, {"100", 100.0f, 9.0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Image map = solid(64, 64, 1, 1, 1, 1);
        setTexel(map, 40, 40, r.value, r.value, r.value, 1.0f);

        DeviceTexture mapTexture(map);
        SourceConnections sources{};
        sources.addExternalInput(0, true, "Source", 0, 0, 0, 0, 4);
        sources.addExternalInput(mapTexture.texture(), true, "Blur_Map", 0, 2, 0, 0, 4);
        const AnimatedParameters block = toBlock(p);
        const float radius = lensLocalRadius(lensPixelFrame(40, 40, 64, 64, block), 64, block, sources);
        EXPECT_NEAR(radius, r.factor * 40 * 64 / 1080.0, 1e-4);

        Scene scene;
        scene.source = &source;
        scene.blurMap = &map;
        const Image out = render(scene, p, 2);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                if (x + y < 40) continue;  // within reach of the red corner
                const float* t = texel(out, x, y);
                ASSERT_NEAR(t[0], 0.5f, 1e-4f) << "pixel " << x << "," << y;
                ASSERT_NEAR(t[1], 0.5f, 1e-4f) << "pixel " << x << "," << y;
            }
    }
}

TEST_F(LensBlur, NoAstigmatismOrSwirlAtTheOpticalCentre) {
    const Image source = nightLights(63, 109);  // odd sizes: pixel (31, 54) sits on the image centre
    Scene scene;
    scene.source = &source;
    Params plain = smallFrame();
    Params distorted = plain;
    distorted.radial_skew = 3;
    distorted.swirl_enable = true;
    distorted.swirl_factor = 3;
    distorted.swirl_exponent = 0.5;
    const Image a = render(scene, plain), b = render(scene, distorted);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(texel(a, 31, 54)[c], texel(b, 31, 54)[c]);
    EXPECT_NE(texel(a, 5, 5)[0], texel(b, 5, 5)[0]);  // and they act away from it
}

// Footprint of one bright point: the pixels whose disc reaches it, i.e. the bokeh reflected through the point.
struct Footprint {
    Image image;
    int cx, cy;
    // Largest lit distance along direction phi (radians), in pixels.
    double extent(double phi) const {
        double best = 0;
        for (double d = 0; d < 20; d += 0.25) {
            const int x = static_cast<int>(std::lround(cx + d * std::cos(phi)));
            const int y = static_cast<int>(std::lround(cy + d * std::sin(phi)));
            if (x < 0 || y < 0 || x >= image.width || y >= image.height) break;
            if (texel(image, x, y)[0] > 1e-3f) best = d;
        }
        return best;
    }
};

Footprint pointFootprint(const Params& params, int size = 61) {
    static Image source;
    source = solid(size, 108, 0, 0, 0, 1);
    setTexel(source, size / 2, 54, 50, 50, 50, 1);
    Scene scene;
    scene.source = &source;
    return Footprint{render(scene, params), size / 2, 54};
}

// Dense sampling: R = 10 pixels with about 1.3 samples per square pixel.
Params denseBlades(int blades, double rotation, double curvature) {
    Params p;
    p.blur_radius = 100;
    p.oversample = 4;
    p.sample_divisor = 1;
    p.aperture_enable = true;
    p.blade_count = blades;
    p.blade_rotation = rotation;
    p.blade_curvature = curvature;
    p.blade_softness = 0;
    return p;
}

TEST_F(LensBlur, IrisBladesMakeARotatedPolygonAndCurvatureOneADisc) {
    constexpr double kPi = 3.14159265358979323846;
    struct Row {
        int blades;
        double rotation, curvature;
        bool polygon;
    };
    const Row rows[] = {{5, 0, 0, true}, {5, 36, 0, true}, {6, 10, 0, true}, {7, -20, 0, true}, {5, 0, 1, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.blades) + " blades at " + std::to_string(r.rotation));
        const Footprint f = pointFootprint(denseBlades(r.blades, r.rotation, r.curvature));
        const double sector = 2 * kPi / r.blades, rot = r.rotation * kPi / 180;
        double corners = 0, sides = 0;
        for (int k = 0; k < r.blades; ++k) {
            // The footprint is the aperture mirrored through the point: directions turn by pi.
            corners += f.extent(rot + k * sector + kPi) / r.blades;
            sides += f.extent(rot + (k + 0.5) * sector + kPi) / r.blades;
        }
        if (r.polygon) {
            // Corners reach R = 10 pixels, sides R cos(pi / n); half that difference survives the sparse sampling.
            EXPECT_GT(corners - sides, 5 * (1 - std::cos(kPi / r.blades)))
                << "corners " << corners << " sides " << sides;
            EXPECT_NEAR(sides / corners, std::cos(kPi / r.blades), 0.1);
        } else {
            EXPECT_NEAR(corners, sides, 0.5);
        }
    }
}

TEST_F(LensBlur, CatsEyeClipsTowardTheOpticalCentreForPositiveStrength) {
    // The point sits right of the optical centre; positive strength keeps the offsets that point back toward
    // the centre, so the mirrored footprint leans away from it (to the right), negative to the left.
    for (double strength : {1.0, -1.0}) {
        Params p = denseBlades(3, 0, 0);
        p.aperture_enable = false;
        p.catseye_enable = true;
        p.catseye_strength = strength;
        p.catseye_exponent = 1;
        p.catseye_radius = 0.8;
        p.optical_center[0] = -0.3;
        const Footprint f = pointFootprint(p);
        double sum = 0, mass = 0;
        for (int y = 0; y < f.image.height; ++y)
            for (int x = 0; x < f.image.width; ++x)
                if (texel(f.image, x, y)[0] > 1e-3f) {
                    sum += x - f.cx;
                    mass += 1;
                }
        ASSERT_GT(mass, 20);
        if (strength > 0)
            EXPECT_GT(sum / mass, 2.0);
        else
            EXPECT_LT(sum / mass, -2.0);
    }
}

TEST_F(LensBlur, ReflectEdgesMirrorAndStretchRepeatsTheBorder) {
    Image source = solid(40, 108, 0, 0, 0, 1);
    for (int y = 0; y < 108; ++y) setTexel(source, 0, y, 1, 1, 1, 1);  // a white left border column
    Scene scene;
    scene.source = &source;
    Params p = smallFrame();
    p.bokeh_contrast = 0;  // plain average: the share of samples that read white
    Params reflect = p;
    reflect.edge_mode = true;
    const Image stretched = render(scene, p), mirrored = render(scene, reflect);
    // Stretch: about half the disc lies beyond the border and repeats the white column.
    EXPECT_GT(texel(stretched, 0, 54)[0], 0.4f);
    // Reflect: those samples read mirrored black content instead.
    EXPECT_LT(texel(mirrored, 0, 54)[0], 0.15f);
    EXPECT_TRUE(
        near(texel(stretched, 0, 54), lensref::lensBlur(0, 54, p, referenceInputs(scene)), kLensTolerance, 2e-6));
    EXPECT_TRUE(
        near(texel(mirrored, 0, 54), lensref::lensBlur(0, 54, reflect, referenceInputs(scene)), kLensTolerance, 2e-6));
}

TEST_F(LensBlur, KernelTintNeedsAConnectedInputAndOcclusionAnExistingResource) {
    const Image source = nightLights(32, 108);
    const Image black = solid(8, 8, 0, 0, 0, 1);
    struct Row {
        const char* name;
        bool kernelEnable, kernelConnected;
        int fgTexture, resources;
        bool black;  // every weight zero: transparent black
    };
    const Row rows[] = {
        {"black kernel, connected", true, true, 0, 0, true},
        {"black kernel, unconnected: white tint", true, false, 0, 0, false},
        {"opaque black silhouette", false, false, 1, 2, true},
        {"fg_texture above the resource count", false, false, 3, 2, false},
        {"no resources at all", false, false, 1, 0, false},
    };
    Scene plainScene;
    plainScene.source = &source;
    const Image plain = render(plainScene, smallFrame());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Params p = smallFrame();
        p.kernel_enable = r.kernelEnable;
        p.fg_texture = r.fgTexture;
        p.fg_opacity = 1;
        Scene scene;
        scene.source = &source;
        scene.kernel = &black;
        scene.kernelConnected = r.kernelConnected;
        scene.silhouette = &black;
        scene.resourceCount = r.resources;
        const Image out = render(scene, p);
        for (int c = 0; c < 4; ++c) {
            if (r.black)
                EXPECT_EQ(texel(out, 16, 54)[c], 0.0f);
            else
                EXPECT_EQ(texel(out, 16, 54)[c], texel(plain, 16, 54)[c]);
        }
    }
}

TEST(LensBlurWind, SwayAtTauZeroAndAFrozenWind) {
    const float expected = 0.25f * std::sin(1.7f) + 0.15f * std::sin(3.2f) + 0.3f * std::sin(2.1f);
    EXPECT_NEAR(lensWindSway(0.0f, 0.0f, 2.0f), expected, 1e-6);
    EXPECT_NEAR(lensWindSway(0.0f, 0.0f, 2.0f), lensref::sway(0, 0, 2), 1e-6);
    // The noise hash is evaluated in double precision: a float evaluation differs by whole hundredths here.
    for (double turbulence : {0.3, 1.0, 2.5})
        EXPECT_NEAR(lensWindSway(3.7f, static_cast<float>(turbulence), 2.3f), lensref::sway(3.7, turbulence, 2.3), 2e-5)
            << turbulence;
}

TEST_F(LensBlur, FrozenWindDoesNotDependOnTime) {
    const Image source = nightLights(32, 108);
    const Image silhouette = nightLights(16, 16, 4);
    Params p = smallFrame();
    p.fg_texture = 1;
    p.fg_speed = 0;
    Scene scene;
    scene.source = &source;
    scene.silhouette = &silhouette;
    scene.resourceCount = 1;
    const Image early = render(scene, p);
    scene.time = 250;
    const Image late = render(scene, p);
    EXPECT_EQ(early.texels, late.texels);
}

TEST_F(LensBlur, AlphaIsNotWeightedByBokehPop) {
    const Image source = nightLights(32, 108);  // highlights have alpha 1, the dark scene less
    Scene scene;
    scene.source = &source;
    Params popped = smallFrame();
    Params flat = popped;
    flat.bokeh_contrast = 0;
    const Image a = render(scene, popped), b = render(scene, flat);
    bool colourDiffers = false;
    for (size_t i = 0; i < a.texels.size(); i += 4) {
        ASSERT_EQ(a.texels[i + 3], b.texels[i + 3]) << "texel " << i / 4;
        colourDiffers |= a.texels[i] != b.texels[i];
    }
    EXPECT_TRUE(colourDiffers);
}

}  // namespace
