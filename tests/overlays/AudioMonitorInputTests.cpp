// Clicks on the audio monitor and tap keys through the overlay manager, against a scripted monitor and clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "kernels/audio_monitor.h"
#include "overlays/OverlayManager.h"
#include "tests/overlays/OverlayFakes.h"

using namespace OFX;
using overlaytest::FakeParamHost;
using overlaytest::RecordingSurface;

namespace {

// Scripted AudioMonitorHost. Tests set state, choices and tracks directly, then read back writes,
// keyframes and live presses.
struct FakeMonitorHost : AudioMonitorHost {
    Monitor state;
    // Returned by monitor(). Setting it false makes the manager refuse tap keys, as
    // AnEffectWithoutAudioTakesNoKeys checks.
    bool audioReactive = true;
    // Zero-based route index that the manager reads and overwrites on a route click.
    int selected = 0;
    std::map<std::string, int> choices;
    std::vector<std::string> tracks;
    std::vector<std::pair<std::string, double>> keyframes;
    std::vector<std::pair<int, double>> livePresses;
    // Each successful setChoice, as "name=value" in call order. Tests compare whole vectors, so
    // both order and count matter.
    std::vector<std::string> writes;

    bool monitor(Monitor& s) override {
        s = state;
        return audioReactive;
    }
    // A frame from (0, 0), 1000 x 500 unless a test says otherwise.
    double width = 1000.0, height = 500.0;
    // Always succeeds with (0, 0)-(width, height). at() and the painted-bar test derive pen pixels
    // from the same size.
    bool sourceRegion(double, double& x1, double& y1, double& x2, double& y2) override {
        x1 = 0.0;
        y1 = 0.0;
        x2 = width;
        y2 = height;
        return true;
    }
    int selectedRoute() override { return selected; }
    void setSelectedRoute(int route) override { selected = route; }
    // An unknown name returns false and leaves value untouched.
    bool getChoice(const std::string& name, int& value) override {
        auto it = choices.find(name);
        if (it == choices.end()) return false;
        value = it->second;
        return true;
    }
    // Only names already seeded in choices are writable. Any other name fails and records no
    // write.
    bool setChoice(const std::string& name, int value) override {
        if (!choices.count(name)) return false;
        choices[name] = value;
        writes.push_back(name + "=" + std::to_string(value));
        return true;
    }
    // True only for names listed in tracks, so clearing tracks hides every tap track.
    bool hasParam(const std::string& name) override {
        for (const std::string& t : tracks)
            if (t == name) return true;
        return false;
    }
    // Records the name and time and discards the value.
    void setKeyframe(const std::string& name, double time, double) override { keyframes.emplace_back(name, time); }
    void recordTapLivePress(int tap, double time) override { livePresses.emplace_back(tap, time); }
};

// Three routes on six stems, route 2 selected, its source "None".
FakeMonitorHost shownMonitor() {
    // Builds a monitor that is shown, with 6 stems and 3 routes. selected is zero-based, so route
    // 2 is selected, which is why the expected writes name audio_stem_2 and audio_source_2.
    FakeMonitorHost m;
    m.state = {true, 6, 3, 2};
    m.selected = 1;
    // Stem and source choices are seeded only for routes 1..3. Tests with more routes must seed
    // more or their writes fail.
    for (int r = 1; r <= 3; ++r) {
        m.choices["audio_stem_" + std::to_string(r)] = 0;
        m.choices["audio_source_" + std::to_string(r)] = 0;
    }
    for (int t = 1; t <= 4; ++t) m.tracks.push_back("audio_tap_track_" + std::to_string(t));
    return m;
}

// u from the left and v from the top of the 1000 x 500 frame.
OverlayPenArgs at(double u, double v) {
    OverlayPenArgs a;
    // Flips v to the host's bottom-up y. For example, at(0.1, 0.1) gives (100, 450).
    a.penPosition = {u * 1000.0, (1.0 - v) * 500.0};
    return a;
}

// A single point overlay bound to param. It checks that the overlay does not take clicks aimed at
// the monitor.
XMLEffectDefinition::OverlayDef pointAt(const std::string& param) {
    XMLEffectDefinition::OverlayDef d;
    d.type = XMLEffectDefinition::OVERLAY_POINT;
    d.param = param;
    return d;
}

TEST(AudioMonitorClicks, RewireTheSelectedRoute) {
    struct Case {
        const char* what;
        double u, v;
        int routes;
        std::vector<std::string> writes;
        int selected;
    };
    // Each case lists the expected writes in order and the route selected afterwards. For the
    // first case, 0.1 + 2.5 * 0.8 / 6 ≈ 0.433 is half a column into the third of six equal columns
    // across 0.1..0.9, hence stem index 2.
    const Case cases[] = {
        {"third stem column", 0.1 + 2.5 * 0.8 / 6, 0.1, 3, {"audio_stem_2=2", "audio_source_2=2"}, 1},
        {"CENT column", 0.1 + 2.5 * 0.755 / 24, 0.4, 3, {"audio_source_2=11"}, 1},
        {"first FREQUENCY column", 0.245, 0.4, 3, {"audio_source_2=4"}, 1},
        {"last BEATS column", 0.755, 0.4, 3, {"audio_source_2=20"}, 1},
        {"TAP4 column", 0.89, 0.4, 3, {"audio_source_2=24"}, 1},
        {"between panels", 0.233, 0.4, 3, {}, 1},
        {"third route", 0.85, 0.8, 3, {"audio_stem_3=0"}, 2},
        {"route band with 20 routes", 0.85, 0.8, 20, {}, 1},
        {"left margin", 0.05, 0.1, 3, {}, 1},
        {"between the bands", 0.5, 0.25, 3, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeParamHost params;
        FakeMonitorHost monitor = shownMonitor();
        // Only numRoutes varies between cases; everything else comes from shownMonitor.
        monitor.state.numRoutes = c.routes;
        OverlayManager manager(params, {pointAt("center")}, XMLEffectDefinition::COORDS_UV);
        manager.setAudioMonitorHost(&monitor);
        // Every case expects the click to be claimed, including misses that write nothing.
        EXPECT_TRUE(manager.penDown(at(c.u, c.v)));
        EXPECT_EQ(monitor.writes, c.writes);
        EXPECT_EQ(monitor.selected, c.selected);
    }
}

TEST(AudioMonitorClicks, StemColumnKeepsAChosenSource) {
    FakeParamHost params;
    FakeMonitorHost monitor = shownMonitor();
    // Route 2's source is already 11 rather than None, so a stem click writes only the stem,
    // unlike the first case, which also sets the source to 2.
    monitor.choices["audio_source_2"] = 11;
    OverlayManager manager(params, {}, XMLEffectDefinition::COORDS_UV);
    manager.setAudioMonitorHost(&monitor);
    EXPECT_TRUE(manager.penDown(at(0.1 + 0.5 * 0.8 / 6, 0.1)));
    EXPECT_EQ(monitor.writes, std::vector<std::string>{"audio_stem_2=0"});
}

// The bars of one painted row, left to right, as first and last pixel column: where painting them full differs from
// painting them empty.
std::vector<std::pair<int, int>> paintedBars(AudioVisualizerData vis, int width, int height, int y) {
    // Paints every pixel of row y twice, once with the real levels and once with all levels
    // zeroed. Pixels whose RGB differs belong to bars, and adjacent ones merge into one run. For
    // example, differing x = 3, 4, 5, 9 gives (3, 5) and (9, 9).
    std::vector<std::pair<int, int>> bars;
    AudioVisualizerData empty = vis;
    std::fill(std::begin(empty.stemLevels), std::end(empty.stemLevels), 0.0f);
    std::fill(std::begin(empty.channelValues), std::end(empty.channelValues), 0.0f);
    std::fill(std::begin(empty.routeLevels), std::end(empty.routeLevels), 0.0f);
    const float4 black = make_float4(0, 0, 0, 1);
    for (int x = 0; x < width; ++x) {
        const float4 full = paintAudioMonitor(black, x, y, width, height, vis);
        const float4 none = paintAudioMonitor(black, x, y, width, height, empty);
        if (full.x == none.x && full.y == none.y && full.z == none.z) continue;
        if (!bars.empty() && bars.back().second == x - 1)
            bars.back().second = x;
        else
            bars.emplace_back(x, x);
    }
    return bars;
}

// Every bar the painter draws answers a click on its first, middle and last pixel with itself: the painter and the
// click handler read one layout.
TEST(AudioMonitorClicks, EveryPaintedBarIsHitOnItsCentreAndEdgePixels) {
    enum Band { kStems, kChannels, kRoutes };
    struct Case {
        Band band;
        int count;  // stems or routes laid out
        float v;    // a row inside the band's bars
    };
    // v is measured from the top. The channel band's count is ignored, because it always lays out
    // kAudioChannelCount bars.
    const Case cases[] = {{kStems, 1, 0.12f}, {kStems, 6, 0.12f}, {kStems, 16, 0.12f}, {kChannels, 0, 0.44f},
                          {kRoutes, 1, 0.8f}, {kRoutes, 3, 0.8f}, {kRoutes, 16, 0.8f}};
    for (const auto& size : {std::make_pair(1920, 1080), std::make_pair(1000, 500)}) {
        const int width = size.first, height = size.second;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(width) + " band " + std::to_string(c.band) + " of " + std::to_string(c.count));
            AudioVisualizerData vis{};
            vis.showMonitor = 1;
            vis.selectedStem = -1;
            vis.selectedRoute = -1;
            vis.selectedSource = -1;
            // The band not under test keeps 6 stems and 3 routes.
            vis.numStems = c.band == kStems ? c.count : 6;
            vis.numRoutes = c.band == kRoutes ? c.count : 3;
            vis.numRoutesFilled = vis.numRoutes;
            // Full levels make every bar differ from the zeroed copy, so each bar is found.
            std::fill(std::begin(vis.stemLevels), std::end(vis.stemLevels), 1.0f);
            std::fill(std::begin(vis.channelValues), std::end(vis.channelValues), 1.0f);
            std::fill(std::begin(vis.routeLevels), std::end(vis.routeLevels), 1.0f);
            std::fill(std::begin(vis.routeSources), std::end(vis.routeSources), 1);
            // Same flip as at(): v = 0.12 at height 500 gives y = int(0.88 * 500) = 440.
            const int y = static_cast<int>((1.0f - c.v) * height);
            const std::vector<std::pair<int, int>> bars = paintedBars(vis, width, height, y);
            const int expected = c.band == kChannels ? kAudioChannelCount : c.count;
            ASSERT_EQ(static_cast<int>(bars.size()), expected);
            for (int b = 0; b < expected; ++b) {
                const int first = bars[b].first, last = bars[b].second;
                for (const int x : {first, (first + last) / 2, last}) {
                    SCOPED_TRACE("bar " + std::to_string(b) + " pixel " + std::to_string(x));
                    FakeParamHost params;
                    FakeMonitorHost monitor = shownMonitor();
                    monitor.width = width;
                    monitor.height = height;
                    monitor.state.numStems = vis.numStems;
                    monitor.state.numRoutes = vis.numRoutes;
                    // shownMonitor seeds only three routes, so with 16 routes audio_stem_4..16
                    // must be seeded for setChoice to accept them.
                    for (int r = 1; r <= vis.numRoutes; ++r) monitor.choices["audio_stem_" + std::to_string(r)] = 0;
                    OverlayManager manager(params, {}, XMLEffectDefinition::COORDS_UV);
                    manager.setAudioMonitorHost(&monitor);
                    OverlayPenArgs pen;
                    // Pixel centre in the same frame the painter used, since sourceRegion reports
                    // width by height.
                    pen.penPosition = {x + 0.5, y + 0.5};
                    EXPECT_TRUE(manager.penDown(pen));
                    std::vector<std::string> writes;
                    // A stem bar b sets route 2's stem to b and its None source to 2. A channel
                    // bar sets the source to that column's channel plus one. A route bar rewrites
                    // its seeded stem of 0.
                    if (c.band == kStems)
                        writes = {"audio_stem_2=" + std::to_string(b), "audio_source_2=2"};
                    else if (c.band == kChannels)
                        writes = {"audio_source_2=" + std::to_string(kMonitorPanels.columnChannel[b] + 1)};
                    else
                        writes = {"audio_stem_" + std::to_string(b + 1) + "=0"};
                    EXPECT_EQ(monitor.writes, writes);
                    // Only a route click changes the selection, to that bar's index.
                    EXPECT_EQ(monitor.selected, c.band == kRoutes ? b : 1);
                }
            }
        }
    }
}

// The point overlay sits between the monitor's bands; it gets the pen and draws only while the monitor is hidden.
TEST(AudioMonitorClicks, OverlaysWorkOnlyWhileTheMonitorIsHidden) {
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        FakeParamHost params;
        params.vec2["center"] = {0.5, 0.75};
        params.imageSize = std::make_pair(1000.0, 500.0);
        FakeMonitorHost monitor = shownMonitor();
        monitor.state.shown = shown;
        OverlayManager manager(params, {pointAt("center")}, XMLEffectDefinition::COORDS_UV);
        manager.setAudioMonitorHost(&monitor);
        RecordingSurface surface;
        // Drawing happens only while the monitor is hidden, and the returned flag follows that.
        EXPECT_EQ(manager.draw(surface, OverlayDrawArgs{}), !shown);
        EXPECT_EQ(surface.calls.empty(), shown);
        OverlayPenArgs down;
        // (500, 375) is center (0.5, 0.75) on the 1000 x 500 image. When the monitor is hidden,
        // the press lands on the point and opens one edit block.
        down.penPosition = {500.0, 375.0};
        EXPECT_TRUE(manager.penDown(down));
        EXPECT_EQ(params.openBlocks, shown ? 0 : 1) << "a drag started";
        EXPECT_TRUE(monitor.writes.empty());
        // Ends the drag started in the hidden pass.
        manager.abandonDrag();
    }
}

// Members initialise in declaration order, so params and monitor exist before manager refers to
// params.
struct TapFixture {
    FakeParamHost params;
    FakeMonitorHost monitor = shownMonitor();
    OverlayManager manager{params, {}, XMLEffectDefinition::COORDS_UV};
    // now starts an hour past the clock's epoch. Tests move time by advancing now, never the real
    // clock.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    TapFixture() {
        manager.setAudioMonitorHost(&monitor);
        // The lambda captures this, so the manager's clock reads this fixture's now.
        manager.setClock([this] { return now; });
    }
    bool press(int key, double time) {
        OverlayKeyArgs args;
        args.keySymbol = key;
        args.time = time;
        return manager.keyDown(args);
    }
};

constexpr int kF1 = 0xFFBE;

TEST(TapKeys, PressesCloserThanTheDebounceMakeOneKeyframe) {
    struct Case {
        int gapMs;
        std::size_t keyframes;
    };
    // A 100 ms gap is debounced into one keyframe, while 200 ms gives two.
    for (const Case c : {Case{100, 1}, Case{200, 2}}) {
        SCOPED_TRACE(c.gapMs);
        TapFixture f;
        EXPECT_TRUE(f.press(kF1, 10.0));
        f.now += std::chrono::milliseconds(c.gapMs);
        EXPECT_TRUE(f.press(kF1, 12.0));
        ASSERT_EQ(f.monitor.keyframes.size(), c.keyframes);
        EXPECT_EQ(f.monitor.keyframes[0], std::make_pair(std::string("audio_tap_track_1"), 10.0));
        EXPECT_EQ(f.monitor.livePresses.size(), c.keyframes);
        // Live presses use a zero-based tap index, so track 1 is tap 0.
        EXPECT_EQ(f.monitor.livePresses[0], std::make_pair(0, 10.0));
        // Each keyframe gets its own begin and end pair of edit events, and none stay open.
        EXPECT_EQ(f.params.events.size(), 2 * c.keyframes);
        EXPECT_EQ(f.params.events[0], "begin Tap");
        EXPECT_EQ(f.params.openBlocks, 0);
    }
}

TEST(TapKeys, EachKeyHasItsOwnDebounceAndOtherKeysPass) {
    TapFixture f;
    EXPECT_TRUE(f.press(kF1, 1.0));
    EXPECT_TRUE(f.press('2', 1.0));
    // 0xFFC1 is taken as the fourth tap, while '5' and 0xFFC2 are refused. Each accepted key keeps
    // its own debounce, so three presses at one time give three keyframes.
    EXPECT_TRUE(f.press(0xFFC1, 1.0));
    EXPECT_FALSE(f.press('5', 1.0));
    EXPECT_FALSE(f.press(0xFFC2, 1.0));
    ASSERT_EQ(f.monitor.keyframes.size(), 3u);
    EXPECT_EQ(f.monitor.keyframes[1].first, "audio_tap_track_2");
    EXPECT_EQ(f.monitor.keyframes[2].first, "audio_tap_track_4");
    OverlayKeyArgs up;
    up.keySymbol = '3';
    // Key up and repeat are claimed for '3' but not for 'a'.
    EXPECT_TRUE(f.manager.keyUp(up));
    EXPECT_TRUE(f.manager.keyRepeat(up));
    up.keySymbol = 'a';
    EXPECT_FALSE(f.manager.keyUp(up));
    EXPECT_FALSE(f.manager.keyRepeat(up));
}

TEST(TapKeys, WithoutTapTracksAKeyIsTakenAndChangesNothing) {
    TapFixture f;
    f.monitor.tracks.clear();
    // With no tap tracks the key is still claimed, but no keyframe, live press or edit block
    // follows.
    EXPECT_TRUE(f.press(kF1, 1.0));
    EXPECT_TRUE(f.monitor.keyframes.empty());
    EXPECT_TRUE(f.monitor.livePresses.empty());
    EXPECT_TRUE(f.params.events.empty());
}

TEST(TapKeys, AnEffectWithoutAudioTakesNoKeys) {
    TapFixture f;
    f.monitor.audioReactive = false;
    // Without audio the key is refused. A manager with no monitor host attached refuses it as
    // well.
    EXPECT_FALSE(f.press(kF1, 1.0));
    FakeParamHost params;
    OverlayManager bare(params, {}, XMLEffectDefinition::COORDS_UV);
    OverlayKeyArgs args;
    args.keySymbol = kF1;
    EXPECT_FALSE(bare.keyDown(args));
}

}  // namespace
