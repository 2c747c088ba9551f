// The analysis-tool progress box, the monitor text, its layout at small frames and its bars, checked at positions
// worked out by hand; and the CPU back end's row walk of the final pass against the per-pixel body.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernels/audio_monitor.h"
#include "kernels/final_processing.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Row counted from the top of the frame, as the layout is.
float4 progressPixel(const AudioVisualizerData& vis, int x, int rowFromTop) {
    return paintToolProgress(make_float4(1.0f, 1.0f, 1.0f, 0.5f), x, kHeight - 1 - rowFromTop, kWidth, kHeight, vis);
}

TEST(ToolProgress, ThreeOfTenFillsTheBarToPoint408AndCountsThreeOfTen) {
    AudioVisualizerData vis{};
    vis.toolRunning = 1;
    vis.progressCurrent = 3;
    vis.progressTotal = 10;
    const int barRow = static_cast<int>(0.885 * kHeight);
    struct Case {
        double u;
        float red;
        const char* what;
    };
    const Case cases[] = {
        {0.26, 0.3f, "dimmed box"},          {0.2705, 0.4f, "bar border"}, {0.30, 0.3f, "filled"},
        {0.407, 0.3f, "last filled column"}, {0.409, 0.12f, "empty"},      {0.72, 0.12f, "empty at the end"},
    };
    for (const Case& c : cases) {
        const float4 p = progressPixel(vis, static_cast<int>(c.u * kWidth), barRow);
        EXPECT_NEAR(p.x, c.red, 1e-6f) << c.what;
        EXPECT_EQ(p.w, c.u < 0.27 ? 0.5f : 1.0f) << c.what;
    }
    EXPECT_NEAR(progressPixel(vis, static_cast<int>(0.3 * kWidth), barRow).y, 0.8f, 1e-6f);

    // "3 10" in 24-pixel glyphs 16 wide with a gap of 3, centred on the frame, top at v = 0.905.
    const int pitch = 16 + 3;
    const int left = kWidth / 2 - (4 * pitch - 3) / 2;
    const int top = static_cast<int>(0.905 * kHeight);
    auto lit = [&](int cell, int cx, int ry) {
        return progressPixel(vis, left + cell * pitch + cx, top + ry).x == 0.6f;
    };
    EXPECT_TRUE(lit(0, 8, 0));  // "3": 3C
    EXPECT_FALSE(lit(0, 0, 0));
    for (int ry = 0; ry < 24; ++ry) EXPECT_FALSE(lit(1, 8, ry)) << "the space, row " << ry;
    EXPECT_TRUE(lit(2, 8, 2));  // "1": 38
    EXPECT_FALSE(lit(2, 15, 2));
    EXPECT_TRUE(lit(3, 0, 8));  // "0": DB
    EXPECT_FALSE(lit(3, 4, 8));
}

TEST(ToolProgress, WithoutATotalTheBarStaysDarkAndNoCounterShows) {
    AudioVisualizerData vis{};
    vis.toolRunning = 1;
    vis.progressCurrent = 3;
    EXPECT_NEAR(progressPixel(vis, static_cast<int>(0.30 * kWidth), static_cast<int>(0.885 * kHeight)).x, 0.12f, 1e-6f);
    const int top = static_cast<int>(0.905 * kHeight);
    for (int x = kWidth / 4; x < 3 * kWidth / 4; ++x)
        for (int ry = 0; ry < 16; ++ry) EXPECT_NEAR(progressPixel(vis, x, top + ry).x, 0.3f, 1e-6f);
}

// Routes past the ninth are numbered with two digits; with 16 routes each column is 0.05 wide.
TEST(AudioMonitorText, RouteTenIsLabelledTen) {
    AudioVisualizerData vis{};
    vis.showMonitor = 1;
    vis.numRoutes = 16;
    vis.selectedRoute = 9;
    const int s1 = 19, gw = 12, gap = 2;
    const int centre = static_cast<int>((0.1 + 9 * 0.05 + 0.425 * 0.05) * kWidth);
    const int left = centre - (2 * (gw + gap) - gap) / 2;
    const int top = static_cast<int>(0.91 * kHeight);
    auto white = [&](int x, int ry) {
        const float4 p = paintAudioMonitor(make_float4(0, 0, 0, 1), x, kHeight - 1 - (top + ry), kWidth, kHeight, vis);
        return p.x == 1.0f && p.y == 1.0f && p.z == 1.0f;
    };
    // "1": 7E on its last row; "0": C3 on its first.
    EXPECT_TRUE(white(left + 2, (9 * s1 + 11) / 12));
    EXPECT_TRUE(white(left + gw + gap, (2 * s1 + 11) / 12));
    EXPECT_FALSE(white(left + gw + gap + 4, (4 * s1 + 11) / 12));
}

// Where the smallest text size outgrows its column, a channel label that would run into the one drawn to its left is
// left out and route numbers rise a blank row clear of the sources; at 1920 x 1080 everything stays where the
// layout's fractions put it.
TEST(AudioMonitorLayout, SmallFramesLeaveOutLabelsThatWouldOverlap) {
    AudioVisualizerData vis{};
    vis.showMonitor = 1;
    vis.numRoutes = 3;
    struct Case {
        int width, height;
        const char* labels;
        int panelTitleTop, channelLabelTop, routeNumberTop;
    };
    const Case cases[] = {
        {1920, 1080,
         "RMS BEAT CENT ONSET SUB BASS LMID MID HMID HIGH BRIL PULSE DOWN B2 B3 B4 B5 B6 B7 B8 TAP1 TAP2 TAP3 TAP4",
         280, 658, 982},
        {640, 360, "RMS CENT SUB LMID HMID BRIL DOWN B3 B4 B5 B6 B7 B8 TAP1 TAP3", 93, 219, 326},
    };
    for (const Case& c : cases) {
        const MonitorFrame frame = monitorFrame(c.width, c.height, vis);
        const unsigned kept = channelLabelsKept(frame);
        std::string labels;
        for (int column = 0; column < kAudioChannelCount; ++column) {
            if (((kept >> column) & 1u) == 0) continue;
            if (!labels.empty()) labels += ' ';
            const char* label = kMonitorChannels.label[kMonitorPanels.columnChannel[column]];
            labels.append(label, strnlen(label, sizeof kMonitorChannels.label[0]));
        }
        EXPECT_EQ(labels, c.labels) << c.width;
        EXPECT_EQ(frame.panelTitleTop, c.panelTitleTop) << c.width;
        EXPECT_EQ(frame.channelLabelTop, c.channelLabelTop) << c.width;
        EXPECT_EQ(frame.routeNumberTop, c.routeNumberTop) << c.width;
    }
}

// The monitor's pixel at u from the left and v from the top, over a black frame; v = (row from the top + 1) / height.
float4 monitorPixel(const AudioVisualizerData& vis, double u, double v) {
    const int rowFromTop = static_cast<int>(v * kHeight) - 1;
    return paintAudioMonitor(make_float4(0, 0, 0, 1), static_cast<int>(u * kWidth), kHeight - 1 - rowFromTop, kWidth,
                             kHeight, vis);
}

// Each bar rises from its base by its level times its band's height: stems by 0.14 from v = 0.19, channels by 0.32
// from 0.6, routes by 0.21 from 0.9. Nothing is selected, so above a bar lies the black backdrop.
TEST(AudioMonitorBars, EachBarRisesToItsLevel) {
    AudioVisualizerData vis{};
    vis.showMonitor = 1;
    vis.numStems = 1;
    vis.stemLevels[0] = 0.5f;
    vis.selectedStem = -1;
    vis.channelCount = 24;
    vis.channelValues[1] = 0.75f;  // RMS, the first column
    vis.selectedSource = -1;
    vis.numRoutes = 1;
    vis.numRoutesFilled = 1;
    vis.routeSources[0] = 11;
    vis.routeLevels[0] = 0.5f;
    vis.selectedRoute = -1;
    const struct {
        const char* bar;
        double u, top;
    } cases[] = {
        {"stem", 0.1 + 0.44 * 0.8 / 6, 0.19 - 0.14 * 0.5},
        {"channel", 0.1 + 0.45 * 0.755 / 24, 0.6 - 0.32 * 0.75},
        {"route", 0.4, 0.9 - 0.21 * 0.5},
    };
    for (const auto& c : cases) {
        auto lit = [&](double v) {
            const float4 p = monitorPixel(vis, c.u, v);
            return p.x + p.y + p.z > 0.0f;
        };
        // Four rows either side of the top.
        EXPECT_TRUE(lit(c.top + 0.004)) << c.bar << " bar below its top";
        EXPECT_FALSE(lit(c.top - 0.004)) << c.bar << " bar above its top";
    }
}

// A muted route keeps half its colour when selected and a quarter otherwise; unmuted, it is bright when selected and
// dim otherwise. Of two routes reading the beat pulse, painted in its colour, the first is selected.
TEST(AudioMonitorBars, MutedRoutesKeepHalfTheirColourWhenSelectedAndAQuarterOtherwise) {
    AudioVisualizerData vis{};
    vis.showMonitor = 1;
    vis.numRoutes = 2;
    vis.numRoutesFilled = 2;
    for (int r = 0; r < 2; ++r) {
        vis.routeSources[r] = 11;
        vis.routeLevels[r] = 1.0f;
    }
    vis.selectedRoute = 0;
    const float3 pulse = channelColor(11);
    const struct {
        const char* what;
        int muted;
        double u;
        float3 colour;
    } cases[] = {
        {"muted, selected", 1, 0.25, monitorScale(pulse, 0.5f)},
        {"muted", 1, 0.65, monitorScale(pulse, 0.25f)},
        {"selected", 0, 0.25, monitorBright(pulse)},
        {"neither", 0, 0.65, monitorScale(pulse, 0.7f)},
    };
    for (const auto& c : cases) {
        vis.routeMuted[0] = vis.routeMuted[1] = c.muted;
        const float4 p = monitorPixel(vis, c.u, 0.8);
        EXPECT_FLOAT_EQ(p.x, c.colour.x) << c.what;
        EXPECT_FLOAT_EQ(p.y, c.colour.y) << c.what;
        EXPECT_FLOAT_EQ(p.z, c.colour.z) << c.what;
    }
}

// Five stems, every channel, three routes (one muted, one empty) and a stem name: every kind of element the monitor
// paints.
AudioVisualizerData everyElement() {
    AudioVisualizerData vis{};
    const char* const stems[] = {"MIX", "DRUMS", "BASS", "VOCAL", "OTHER"};
    vis.numStems = 5;
    for (int i = 0; i < 5; ++i) {
        vis.stemLevels[i] = 0.15f * (i + 1);
        vis.stemColorIndex[i] = i;
        std::strncpy(vis.stemLabels[i], stems[i], 5);
    }
    vis.selectedStem = 2;
    std::strncpy(vis.selectedStemName, "BASS", 7);
    vis.channelCount = 24;
    for (int c = 0; c < 24; ++c) vis.channelValues[c] = (c % 5) / 4.0f;
    vis.selectedSource = 4;
    vis.numRoutes = 3;
    vis.numRoutesFilled = 2;
    for (int r = 0; r < 3; ++r) {
        vis.routeLevels[r] = 0.3f * (r + 1);
        vis.routeSources[r] = r == 2 ? -1 : 5 * r;
        vis.routeStems[r] = r;
    }
    vis.routeMuted[1] = 1;
    vis.selectedRoute = 0;
    vis.showMonitor = 1;
    return vis;
}

// The CPU back end walks the final pass a row at a time, taking shorter ways along rows without text; CUDA runs the
// per-pixel body. Both must make the same frame, value for value.
TEST(FinalPass, TheRowWalkPaintsWhatThePixelBodyPaints) {
    struct Case {
        int width, height;
        bool dimmed, progress, premultiply;
        float blend;
    };
    const Case cases[] = {
        {1920, 1080, true, false, false, 1.0f}, {1920, 1080, false, false, true, 0.7f},
        {640, 360, true, true, false, 1.0f},    {1000, 563, true, false, true, 0.5f},
        {333, 187, false, true, false, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        AudioVisualizerData vis = everyElement();
        vis.showDimmedEffect = c.dimmed ? 1 : 0;
        if (c.progress) {
            vis.toolRunning = 1;
            vis.progressCurrent = 3;
            vis.progressTotal = 10;
        }
        SystemParameters system{};
        system.width = c.width;
        system.height = c.height;
        system.premultiplyOutput = c.premultiply ? 1 : 0;
        system.globalBlend = c.blend;
        const std::size_t floats = static_cast<std::size_t>(c.width) * c.height * 4;
        std::vector<float> source(floats), walked(floats);
        for (std::size_t i = 0; i < floats; ++i) {
            source[i] = static_cast<float>((i * 7919) % 1000) / 500.0f;
            walked[i] = static_cast<float>((i * 104729) % 1000) / 400.0f;
        }
        std::vector<float> perPixel = walked;
        auto surface = [&](std::vector<float>& pixels) {
            return TovxCpuSurface{reinterpret_cast<unsigned char*>(pixels.data()),
                                  static_cast<std::size_t>(c.width) * 16, c.width, c.height};
        };
        TovxCpuSurface src = surface(source), rows = surface(walked), pixels = surface(perPixel);
        const TovxSurface srcHandle = reinterpret_cast<TovxSurface>(&src);
        const FinalPassFrame frame = finalPassFrame(system, vis);
        const FinalPassSpans spans = finalPassSpans(frame, vis);
        for (int y = 0; y < c.height; ++y) {
            // Rows in two pieces, as the back end's segments may split them.
            applyFinalProcessingRow(y, 0, c.width / 3, reinterpret_cast<TovxSurface>(&rows), srcHandle, system, vis,
                                    frame, spans);
            applyFinalProcessingRow(y, c.width / 3, c.width, reinterpret_cast<TovxSurface>(&rows), srcHandle, system,
                                    vis, frame, spans);
            for (int x = 0; x < c.width; ++x)
                applyFinalProcessingPixel(x, y, reinterpret_cast<TovxSurface>(&pixels), srcHandle, system, vis);
        }
        std::size_t differing = 0, first = floats;
        for (std::size_t i = 0; i < floats; ++i)
            if (std::memcmp(&walked[i], &perPixel[i], sizeof(float)) != 0) {
                ++differing;
                if (first == floats) first = i;
            }
        EXPECT_EQ(differing, 0u) << "first at pixel " << first / 4 % c.width << ", row " << first / 4 / c.width;
    }
}

}  // namespace
