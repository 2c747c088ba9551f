// An instance's audio state against a scripted instance: loading and its status line, the stem dropdowns, and
// the routes applied to one frame's values together with the monitor block they fill.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/AudioReactiveState.h"
#include "audio/AudioSidecarFormat.h"
#include "platform/ScriptedDialogs.h"
#include "tests/audio/FakeAudioInstance.h"
#include "tests/common/TestFiles.h"

namespace {

using audiotest::definitionWithSlots;
using audiotest::FakeInstance;
using testfiles::TempDir;
using testfiles::writeFile;

const std::string kHead = R"({"format":"vantrel_vfx_audio_analysis",)";

// 25 analysis frames a second over 2 s: column "a" is frame / 100, "rms_energy" 0.5 in the mix and 0.25 in
// the drums; beats every half second.
std::string analysisDocument() {
    std::string mix, drums;
    for (int f = 0; f < 50; ++f) {
        const std::string a = std::to_string(f / 100.0);
        mix += (f ? "," : "") + std::string("[") + a + ",0.5]";
        drums += (f ? "," : "") + std::string("[") + a + ",0.25]";
    }
    return kHead +
           R"("timing":{"analysis_rate":25},"channel_order":["a","rms_energy"],)"
           R"("stems":["mix","TOVX_drums"],"frames":{"mix":[)" +
           mix + "],\"TOVX_drums\":[" + drums + R"(]},"beat_times":[0.5,1.0,1.5]})";
}

struct Fixture {
    TempDir dir{"tovx-audio-state"};
    XMLEffectDefinition definition;
    FakeInstance instance;
    std::unique_ptr<AudioReactiveState> state;

    explicit Fixture(int slots = 3) : definition(definitionWithSlots(slots)) {
        instance.describe(slots);
        state = std::make_unique<AudioReactiveState>(instance, definition);
    }
    void choose(const std::string& path) {
        instance.texts["audio_file"] = path;
        state->onAudioFileChanged();
    }
    void loadAnalysis() {
        writeFile(dir.file("song.json"), analysisDocument());
        choose(dir.file("song.json"));
        ASSERT_NE(state->analysis(), nullptr) << instance.texts["audio_status"];
    }
    std::map<std::string, ParameterValue> modulate(double renderTime, AudioVisualizerData* shown = nullptr) {
        std::map<std::string, ParameterValue> values = {{"gain", ParameterValue(1.0)}, {"lift", ParameterValue(0.0)}};
        AudioVisualizerData visualizer{};
        state->applyAudioModulation(values, renderTime, visualizer);
        if (shown) *shown = visualizer;
        return values;
    }
};

constexpr int kSourceA = 1;  // option 1: channel 0, column "a"
constexpr int kSourceRms = 2;
constexpr int kSourcePulse = 12;
constexpr int kSourceTap1 = 21;

TEST(AudioModulation, RoutesActInOrderOnTheFrameValues) {
    Fixture f;
    f.loadAnalysis();
    f.instance.route(1, kSourceA, 0, ROUTE_ADD);
    f.instance.route(2, kSourceRms, 0, ROUTE_MULTIPLY);
    f.instance.route(3, kSourceA, 1, ROUTE_REPLACE, 2, 4);
    // Time line from frame 10, clip offset 5: render frame 20 reads analysis time 15 / 25 s, value 0.15.
    f.instance.start = 10;
    f.instance.numbers["audio_timeline_offset"] = 5;
    const auto values = f.modulate(20);
    EXPECT_NEAR(values.at("gain").asDouble(), (1 + 0.15) * 0.5, 1e-6);
    EXPECT_NEAR(values.at("lift").asDouble(), 2 + 2 * 0.15, 1e-6);
    EXPECT_EQ(values.at("gain").getKind(), ParameterValue::DOUBLE);

    // A delay reads the channel later.
    f.instance.numbers["audio_delay_3"] = 0.08;
    EXPECT_NEAR(f.modulate(20).at("lift").asDouble(), 2 + 2 * 0.17, 1e-6);
    f.instance.numbers["audio_delay_3"] = 0;

    // An unknown frame rate counts as 30 frames a second.
    f.instance.fps = 0;
    EXPECT_NEAR(f.modulate(25).at("lift").asDouble(), 2 + 2 * (20 / 30.0 * 25) / 100, 1e-6);
}

TEST(AudioModulation, SkippedRoutesLeaveTheValueAlone) {
    struct Case {
        const char* what;
        std::function<void(FakeInstance&)> setUp;
        bool shown;
    };
    const Case cases[] = {
        {"no source", [](FakeInstance&) {}, false},
        {"channel past the analysis", [](FakeInstance& i) { i.route(1, 5, 0, ROUTE_REPLACE); }, false},
        {"target past the list", [](FakeInstance& i) { i.route(1, kSourceA, 2, ROUTE_REPLACE); }, true},
        {"muted", [](FakeInstance& i) { i.route(1, kSourceA, 0, ROUTE_REPLACE), i.numbers["audio_mute_1"] = 1; }, true},
        {"all muted", [](FakeInstance& i) { i.route(1, kSourceA, 0, ROUTE_REPLACE), i.numbers["audio_mute_all"] = 1; },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.loadAnalysis();
        c.setUp(f.instance);
        AudioVisualizerData shown{};
        EXPECT_EQ(f.modulate(20, &shown).at("gain").asDouble(), 1.0);
        // A muted route is still shown with the value it would give.
        EXPECT_EQ(shown.numRoutesFilled, c.shown ? 1 : 0);
        if (c.shown) {
            EXPECT_NEAR(shown.routeLevels[0], 0.2f, 1e-6f);
            EXPECT_EQ(shown.routeSources[0], 0);
            EXPECT_EQ(shown.routeMuted[0], std::string(c.what).find("muted") != std::string::npos ? 1 : 0);
        } else {
            EXPECT_EQ(shown.routeSources[0], -1);
        }
    }

    // A target the frame has no value for is skipped too.
    Fixture f;
    f.loadAnalysis();
    f.instance.route(1, kSourceA, 0, ROUTE_REPLACE);
    std::map<std::string, ParameterValue> values = {{"lift", ParameterValue(0.0)}};
    AudioVisualizerData visualizer{};
    f.state->applyAudioModulation(values, 20, visualizer);
    EXPECT_EQ(values.size(), 1u);
}

TEST(AudioModulation, RoutesBeyondSixteenHaveNoDynamicsAndAreNotShown) {
    Fixture f(18);
    f.loadAnalysis();
    for (int slot : {16, 17}) {
        f.instance.route(slot, kSourceA, 0, ROUTE_ADD);
        f.instance.numbers["audio_envelope_" + std::to_string(slot)] = 1;
        f.instance.numbers["audio_attack_" + std::to_string(slot)] = 1.0;
    }
    AudioVisualizerData shown{};
    const double gain = f.modulate(20, &shown).at("gain").asDouble();
    // Route 16 rises from 0 through its envelope; route 17 adds the plain value.
    const double enveloped = 0.2 * (1 - std::exp(-(1.0 / 25) / 1.0));
    EXPECT_NEAR(gain, 1 + enveloped + 0.2, 1e-6);
    EXPECT_EQ(shown.numRoutesFilled, 16);
    EXPECT_EQ(shown.numRoutes, 18);
}

TEST(AudioModulation, BeatAndTapChannelsFollowTheTimeLine) {
    Fixture f;
    f.loadAnalysis();
    f.instance.route(1, kSourcePulse, 0, ROUTE_REPLACE);
    f.instance.route(2, kSourceTap1, 1, ROUTE_REPLACE);
    f.instance.keys["audio_tap_track_1"] = {100};
    // Frame 30 is 0.2 s after the beat at 1.0 s; frame 105 is 5 frames after the tap.
    EXPECT_NEAR(f.modulate(30).at("gain").asDouble(), std::exp(-2.0), 1e-6);
    EXPECT_NEAR(f.modulate(105).at("lift").asDouble(), std::exp(-2.0), 1e-6);
    // A route's delay reads its channel later: the beat and the tap land earlier.
    f.instance.numbers["audio_delay_1"] = -0.1;
    EXPECT_NEAR(f.modulate(30).at("gain").asDouble(), std::exp(-1.0), 1e-6);
    f.instance.numbers["audio_delay_2"] = 0.2;
    EXPECT_NEAR(f.modulate(100).at("lift").asDouble(), std::exp(-2.0), 1e-6);
    // A key pressed live just now decays slower.
    f.state->recordTapLivePress(0, 100);
    f.instance.numbers["audio_delay_2"] = 0;
    EXPECT_NEAR(f.modulate(105).at("lift").asDouble(), std::exp(-0.2 / 0.3), 1e-6);
    EXPECT_EQ(f.state->getTapLiveMarker(4).timeFrames, TapLiveMarker::kNone);
}

TEST(AudioModulation, MonitorBlockDescribesTheFrame) {
    Fixture f;
    f.loadAnalysis();
    f.instance.route(2, kSourceRms, 0, ROUTE_ADD);
    f.instance.choices["audio_stem_2"].value = 1;
    f.state->setSelectedRoute(1);
    f.instance.numbers["audio_show_monitor"] = 1;
    f.instance.animated["audio_pulses_per_measure"] = [](double) { return 2.0; };
    AudioVisualizerData shown{};
    f.modulate(26, &shown);  // 1.04 s: 0.04 s after the second beat
    EXPECT_EQ(shown.numStems, 2);
    EXPECT_EQ(std::string(shown.stemLabels[1]), "T_DRU");
    EXPECT_EQ(shown.stemColorIndex[1], 1);
    EXPECT_FLOAT_EQ(shown.stemLevels[0], 0.5f);
    EXPECT_FLOAT_EQ(shown.stemLevels[1], 0.25f);
    EXPECT_EQ(shown.selectedRoute, 1);
    EXPECT_EQ(shown.selectedStem, 1);
    EXPECT_EQ(shown.selectedSource, 1);
    EXPECT_EQ(std::string(shown.selectedStemName), "DRUMS");
    EXPECT_EQ(shown.channelCount, 24);
    EXPECT_NEAR(shown.channelValues[0], 0.26f, 1e-6f);
    EXPECT_FLOAT_EQ(shown.channelValues[1], 0.25f);
    // Meter 2: the second beat is beat 2 of its bar.
    EXPECT_NEAR(shown.channelValues[11], std::exp(-0.4), 1e-5);
    EXPECT_EQ(shown.channelValues[12], 0.0f);
    EXPECT_NEAR(shown.channelValues[13], std::exp(-0.4), 1e-5);
    EXPECT_EQ(shown.routeStems[1], 1);
    EXPECT_EQ(shown.routeStems[0], -1);
    EXPECT_EQ(shown.showMonitor, 1);
    EXPECT_EQ(shown.showDimmedEffect, 0);
}

TEST(AudioLoading, AudioFileChangesReportTheirOutcome) {
    Fixture f;
    writeFile(f.dir.file("good.json"), analysisDocument());
    writeFile(f.dir.file("broken.json"), kHead + R"("frames":[[1],)");
    writeFile(f.dir.file("song.WAV"), "RIFF");
    writeFile(f.dir.file("song.vantrel_audio"),
              sidecar::encodeQsbContainer(analysisDocument(), sidecar::QsbMode::Compressed));
    writeFile(f.dir.file("new.mp3"), "ID3");

    f.choose(f.dir.file("good.json") + "\n");
    EXPECT_EQ(f.instance.texts["audio_status"], "Loaded: 2 stems x 2 channels, 2.0s");
    EXPECT_EQ(f.instance.choices["audio_stem_1"].options, (std::vector<std::string>{"mix", "TOVX_drums"}));

    f.choose(f.dir.file("broken.json"));
    EXPECT_EQ(f.state->analysis(), nullptr);
    EXPECT_EQ(f.instance.texts["audio_status"].rfind("Audio analysis unreadable: JSON parse error: ", 0), 0u);

    f.choose(f.dir.file("song.WAV"));
    EXPECT_NE(f.state->analysis(), nullptr);

    // A sound without an analysis starts the tool; the previous sound's analysis no longer drives the frames.
    f.choose(f.dir.file("new.mp3"));
    EXPECT_EQ(f.state->analysis(), nullptr);
    ASSERT_EQ(f.instance.launches.size(), 1u);
    EXPECT_EQ(f.instance.launches[0], std::make_pair(f.dir.file("new.mp3"), std::string()));
    // ... and the render does not start it again.
    f.state->autoLoadAtRender();
    EXPECT_EQ(f.instance.launches.size(), 1u);

    f.choose(f.dir.file("good.json"));
    f.choose("");
    EXPECT_EQ(f.state->analysis(), nullptr);
    EXPECT_EQ(f.instance.texts["audio_status"], "");
}

TEST(AudioLoading, RendersPickUpAFileNoChangeLoaded) {
    Fixture f;
    const std::string later = f.dir.file("later.json");
    f.instance.texts["audio_file"] = later;
    f.instance.toolRunning = true;
    f.state->autoLoadAtRender();
    EXPECT_EQ(f.instance.texts["audio_status"], "");

    // A missing file is tried again on every render until it appears.
    f.instance.toolRunning = false;
    f.state->autoLoadAtRender();
    EXPECT_EQ(f.instance.texts["audio_status"], "Audio file not found: " + later);
    writeFile(later, analysisDocument());
    f.state->autoLoadAtRender();
    EXPECT_NE(f.state->analysis(), nullptr);
    EXPECT_EQ(f.instance.texts["audio_status"], "Loaded: 2 stems x 2 channels, 2.0s");

    // A change that failed leaves the file to the next render, which reports it and does not read it again
    // on every frame; choosing it again does.
    const std::string broken = f.dir.file("broken.json");
    writeFile(broken, "{}");
    f.choose(broken);
    f.state->autoLoadAtRender();
    EXPECT_EQ(f.instance.texts["audio_status"],
              "Audio analysis unreadable: Invalid format: expected vantrel_vfx_audio_analysis");
    writeFile(broken, analysisDocument());
    f.state->autoLoadAtRender();
    EXPECT_EQ(f.state->analysis(), nullptr);
    f.choose(broken);
    EXPECT_NE(f.state->analysis(), nullptr);

    // A sound file without analysis becomes current at render and starts the tool once.
    const std::string sound = f.dir.file("beat.flac");
    writeFile(sound, "fLaC");
    f.choose("");
    f.instance.texts["audio_file"] = sound;
    f.state->autoLoadAtRender();
    f.state->autoLoadAtRender();
    EXPECT_EQ(f.instance.launches.size(), 1u);
}

TEST(StemDropdowns, FollowTheAnalysisAndKeepEachRoutesStem) {
    Fixture f;
    f.instance.choices["audio_stem_1"].value = 1;
    f.instance.choices["audio_stem_2"].value = 15;
    f.instance.choices["audio_stem_3"].refuses = true;
    f.loadAnalysis();
    // The first rebuild keeps indexes that still exist.
    EXPECT_EQ(f.instance.choices["audio_stem_1"].value, 1);
    EXPECT_EQ(f.instance.choices["audio_stem_2"].value, 0);
    EXPECT_EQ(f.instance.choices["audio_stem_3"].options.size(), 16u);

    // Later ones keep each route's stem by name.
    writeFile(f.dir.file("other.json"), kHead + R"("stems":["bass","TOVX_drums","mix"],)"
                                                R"("frames":{"mix":[[1]],"bass":[[1]],"TOVX_drums":[[1]]}})");
    f.choose(f.dir.file("other.json"));
    EXPECT_EQ(f.instance.choices["audio_stem_1"].options, (std::vector<std::string>{"bass", "TOVX_drums", "mix"}));
    EXPECT_EQ(f.instance.choices["audio_stem_1"].value, 1);
    EXPECT_EQ(f.instance.choices["audio_stem_2"].value, 2);

    // Healing only acts on dropdowns that lost their options.
    f.instance.choices["audio_stem_1"].value = 2;
    f.instance.choices["audio_stem_2"].options.clear();
    f.state->healStemDropdowns();
    EXPECT_EQ(f.instance.choices["audio_stem_2"].options.size(), 3u);
    EXPECT_EQ(f.instance.choices["audio_stem_1"].value, 2);

    // Without an analysis the placeholders come back, keeping indexes below 16.
    f.choose("");
    f.instance.choices["audio_stem_1"].options.clear();
    f.state->healStemDropdowns();
    EXPECT_EQ(f.instance.choices["audio_stem_1"].options.size(), 16u);
    EXPECT_EQ(f.instance.choices["audio_stem_1"].options[15], "Stem 15");
    EXPECT_EQ(f.instance.choices["audio_stem_1"].value, 2);
}

TEST(StemDropdowns, APendingRebuildRunsAtTheNextParameterChange) {
    Fixture f;
    f.loadAnalysis();
    f.state->applyDefaultStemPlaceholders();
    f.state->onParameterChange();
    EXPECT_EQ(f.instance.choices["audio_stem_1"].options.size(), 16u);
    f.state->requestStemRebuild();
    f.state->onParameterChange();
    EXPECT_EQ(f.instance.choices["audio_stem_1"].options.size(), 2u);
    f.state->applyDefaultStemPlaceholders();
    f.state->onParameterChange();
    EXPECT_EQ(f.instance.choices["audio_stem_1"].options.size(), 16u);
}

TEST(AudioLoading, BrowseWritesTheChosenPath) {
    auto dialogs = std::make_shared<ScriptedDialogs>();
    setDialogProvider(dialogs);
    Fixture f;
    dialogs->fileAnswers = {std::string("/music/a b.wav"), std::nullopt};
    f.state->browseForAudioFile();
    EXPECT_EQ(f.instance.texts["audio_file"], "/music/a b.wav");
    f.state->browseForAudioFile();
    EXPECT_EQ(f.instance.texts["audio_file"], "/music/a b.wav");
    ASSERT_EQ(dialogs->calls.size(), 2u);
    EXPECT_EQ(dialogs->calls[0].kind, "open");
    EXPECT_EQ(dialogs->calls[0].title, "Select Audio File");
    // An instance without the parameter loses nothing.
    f.instance.texts.erase("audio_file");
    dialogs->fileAnswers = {std::string("/music/c.wav")};
    f.state->browseForAudioFile();
    EXPECT_EQ(f.instance.texts.count("audio_file"), 0u);
    setDialogProvider(nullptr);
}

}  // namespace
