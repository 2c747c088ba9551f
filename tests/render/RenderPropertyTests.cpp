// Properties the shipped lens blur must hold, rendered through the real bundle on the CPU back end.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/render/RenderHarness.h"

using namespace tovxtest;

namespace {

const std::string kBundle = TOVX_SHIPPED_BUNDLE;
constexpr int kW = 192;
constexpr int kH = 108;

// Equal to within the CPU back end's unquantised bilinear weights, which drift about 1e-5 over three passes.
void expectSameImage(const FloatImage& a, const FloatImage& b, float relative = 2e-5f) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        const float tolerance = relative * std::max(1.0f, std::fabs(b.rgba[i]));
        ASSERT_NEAR(a.rgba[i], b.rgba[i], tolerance)
            << "pixel " << (i / 4) % a.width << "," << (i / 4) / a.width << " channel " << i % 4;
    }
}

double sumAbsDifference(const FloatImage& a, const FloatImage& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) sum += std::fabs(a.rgba[i] - b.rgba[i]);
    return sum;
}

// Night-sky stand-in: a dark frame with a few bright HDR lights.
FloatImage lights(int w, int h) {
    FloatImage image = solidImage(w, h, 0.02f, 0.02f, 0.04f, 1.0f);
    const int spots[][2] = {{40, 30}, {100, 54}, {150, 80}, {70, 85}, {130, 20}};
    for (const auto& s : spots) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                float* p = image.pixel(s[0] + dx, s[1] + dy);
                p[0] = 40.0f, p[1] = 30.0f, p[2] = 12.0f;
            }
    }
    return image;
}

}  // namespace

// Blur radius 0 leaves every pixel as it was, with packed rows and with padded rows.
TEST(RenderProperties, ZeroBlurRadiusReturnsSourceExactly) {
    for (std::size_t padding : {std::size_t(0), std::size_t(48)}) {
        SCOPED_TRACE("row padding " + std::to_string(padding));
        const FloatImage source = patternImage(kW, kH);
        Harness h(kBundle, {{"Source", source}}, kW, kH, padding);
        h.set("blur_radius", "0");
        ASSERT_EQ(h.render(), kOfxStatOK);
        expectSameImage(h.result(), source);
        EXPECT_TRUE(h.output->rowsWithDamagedPadding().empty());
        EXPECT_TRUE(h.inputs["Source"]->rowsWithDamagedPadding().empty());
    }
}

// Blend 0 gives back the source, alpha included, whatever the effect did.
TEST(RenderProperties, ZeroBlendReturnsSource) {
    const FloatImage source = patternImage(kW, kH);
    Harness h(kBundle, {{"Source", source}}, kW, kH);
    h.set("blur_radius", "60");
    h.set("Blend", "0");
    ASSERT_EQ(h.render(), kOfxStatOK);
    expectSameImage(h.result(), source, 0.0f);
}

// Premultiply output multiplies colour by alpha and keeps alpha.
TEST(RenderProperties, PremultiplyMultipliesColourByAlpha) {
    const FloatImage source = patternImage(kW, kH);
    Harness h(kBundle, {{"Source", source}}, kW, kH);
    h.set("blur_radius", "0");
    h.set("_premultiply_output", "true");
    ASSERT_EQ(h.render(), kOfxStatOK);
    const FloatImage out = h.result();
    for (int y = 0; y < kH; y += 7) {
        for (int x = 0; x < kW; x += 5) {
            const float* s = source.pixel(x, y);
            const float* o = out.pixel(x, y);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(o[c], s[c] * s[3], 2e-5f) << x << "," << y << " c" << c;
            EXPECT_NEAR(o[3], s[3], 2e-5f);
        }
    }
}

// A bright dot on black spreads into a filled disc of the blur radius (relative to 1080 lines).
TEST(RenderProperties, BrightDotBecomesDiscOfExpectedRadius) {
    const int w = 256, h = 144, cx = 128, cy = 72;
    FloatImage source = solidImage(w, h, 0, 0, 0, 1);
    // Three pixels wide, so every sample of the spiral that falls on it is seen.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            float* dot = source.pixel(cx + dx, cy + dy);
            dot[0] = dot[1] = dot[2] = 1000.0f;
        }
    Harness harness(kBundle, {{"Source", source}}, w, h);
    harness.set("blur_radius", "150");
    harness.set("bokeh_contrast", "0");
    harness.set("post_blur_scale", "0");
    harness.set("max_samples", "1024");
    harness.set("min_samples", "512");
    harness.set("sample_divisor", "1");
    ASSERT_EQ(harness.render(), kOfxStatOK);
    const FloatImage out = harness.result();

    const double radius = 150.0 * h / 1080.0;  // 20 pixels
    double farthest = 0;
    int litInside = 0, inside = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            const bool lit = out.pixel(x, y)[0] > 1e-3f;
            if (lit) farthest = std::max(farthest, d);
            if (d < radius - 3.0) {
                ++inside;
                litInside += lit ? 1 : 0;
            }
        }
    }
    // The disc reaches the radius plus the dot's half width and one bilinear texel, no further;
    // inside it is filled (the spiral's last turn may leave a pixel or two of the rim dark).
    EXPECT_GE(farthest, radius);
    EXPECT_LE(farthest, radius + 3.0);
    EXPECT_EQ(litInside, inside);
}

// Suns, speculars and practicals in HDR plates: a highlight whose bokeh-pop weight passes the float range
// still renders finite pixels everywhere, and its bokeh stays bright.
TEST(RenderProperties, ExtremeHighlightsRenderFinitePixels) {
    const int w = 256, h = 144;
    FloatImage source = solidImage(w, h, 0.05f, 0.05f, 0.05f, 1.0f);
    Harness harness(kBundle, {{"Source", source}}, w, h);
    const struct {
        const char* name;
        const char* power;
        const char* contrast;
        const char* colorspace;
    } settings[] = {{"defaults", "9", "38", "0"},
                    {"selectivity 20, strength 500", "20", "500", "0"},
                    {"rec709 input", "9", "38", "1"}};
    for (const auto& s : settings) {
        harness.set("bokeh_power", s.power);
        harness.set("bokeh_contrast", s.contrast);
        harness.set("colorspace", s.colorspace);
        for (float level : {1e4f, 1e10f, 3e38f}) {
            SCOPED_TRACE(std::string(s.name) + ", highlight " + std::to_string(level));
            float* hot = source.pixel(128, 72);
            hot[0] = hot[1] = hot[2] = level;
            harness.inputs["Source"]->fill(source);
            ASSERT_EQ(harness.render(), kOfxStatOK);
            const FloatImage out = harness.result();
            for (std::size_t i = 0; i < out.rgba.size(); ++i)
                ASSERT_TRUE(std::isfinite(out.rgba[i]))
                    << "pixel " << (i / 4) % w << "," << (i / 4) / w << " channel " << i % 4 << ": " << out.rgba[i];
            float brightest = 0;
            for (std::size_t i = 0; i < out.rgba.size(); i += 4) brightest = std::max(brightest, out.rgba[i]);
            EXPECT_GT(brightest, 1.0f);
        }
    }
}

// Every occlusion silhouette changes the bokeh, and each differently.
TEST(RenderProperties, EachOcclusionTextureChangesTheBokeh) {
    const FloatImage source = lights(kW, kH);
    Harness h(kBundle, {{"Source", source}}, kW, kH);
    h.set("blur_radius", "200");
    h.set("fg_opacity", "1");
    std::vector<FloatImage> results;
    for (int texture = 0; texture <= 5; ++texture) {
        h.set("fg_texture", std::to_string(texture));
        ASSERT_EQ(h.render(), kOfxStatOK);
        results.push_back(h.result());
    }
    for (int a = 0; a < 6; ++a) {
        for (int b = a + 1; b < 6; ++b) {
            EXPECT_GT(sumAbsDifference(results[a], results[b]), 1.0) << "fg_texture " << a << " vs " << b;
        }
    }
}

// An unconnected Blur_Map reads as white: the same result as a connected all-white map.
TEST(RenderProperties, UnconnectedOptionalInputReadsItsDefault) {
    const FloatImage source = lights(kW, kH);
    auto renderWith = [&](bool connectMap) {
        std::map<std::string, FloatImage> images{{"Source", source}};
        if (connectMap) images["Blur_Map"] = solidImage(kW, kH, 1, 1, 1, 1);
        Harness h(kBundle, images, kW, kH);
        h.set("blur_radius", "120");
        h.set("falloff_enable", "true");
        h.set("falloff_type", "2");
        EXPECT_EQ(h.render(), kOfxStatOK);
        return h.result();
    };
    const FloatImage withoutMap = renderWith(false);
    const FloatImage withWhiteMap = renderWith(true);
    expectSameImage(withoutMap, withWhiteMap);
    EXPECT_GT(sumAbsDifference(withoutMap, source), 1.0);
}

// On a host with the Matte input, the alpha source decides where the output's alpha comes from: a 0.25
// grey matte's luminance for Auto and for the matte choice, the source's own alpha, or 1.
TEST(RenderProperties, AlphaSourceTakesAlphaFromTheMatteTheSourceOrOne) {
    const FloatImage source = patternImage(kW, kH);
    const FloatImage matte = solidImage(kW, kH, 0.25f, 0.25f, 0.25f, 1.0f);
    Harness h(kBundle, {{"Source", source}, {"Matte", matte}}, kW, kH, 0, BitDepth::Float, "general", "DaVinciResolve");
    h.set("blur_radius", "0");
    struct Row {
        const char* choice;
        float alpha;  // negative: the source's own alpha
    };
    for (const Row& row : {Row{"Auto", 0.25f}, Row{"Source's Embedded Alpha", -1.0f},
                           Row{"Matte Input's Luminance", 0.25f}, Row{"Opaque (Alpha = 1)", 1.0f}}) {
        SCOPED_TRACE(row.choice);
        h.set("_alpha_source", row.choice);
        ASSERT_EQ(h.render(), kOfxStatOK);
        const FloatImage out = h.result();
        for (int y = 0; y < kH; y += 9)
            for (int x = 0; x < kW; x += 7) {
                const float want = row.alpha < 0 ? source.pixel(x, y)[3] : row.alpha;
                ASSERT_NEAR(out.pixel(x, y)[3], want, 1e-5f) << "pixel " << x << "," << y;
            }
    }
}
