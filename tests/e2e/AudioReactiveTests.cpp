// Audio reactivity end to end: the audio gain test bundle rendered by ofxhost over frame sequences, with analyses
// the tests write, against a scratch HOME whose tool folder holds a stand-in for the analysis tool.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tinyexr.h>

#include "audio/AudioSidecarFormat.h"
#include "platform/ChildProcess.h"
#include "tests/common/TestFiles.h"
#include "tests/render/RenderHarness.h"

extern char** environ;

namespace {

using testfiles::TempDir;
using testfiles::writeFile;

const std::string kOfxhost = TOVX_OFXHOST;
const std::string kBundle = TOVX_AUDIO_GAIN_BUNDLE;
constexpr float kGrey = 0.5f;

// A scratch HOME with the analysis tool "installed", so the effect declares its audio routes.
struct Home {
    TempDir dir{"tovx-audio-e2e"};
    Home() {
        std::filesystem::create_directories(dir.file(".config/ruzadivizi/tools"));
        writeFile(dir.file(".config/ruzadivizi/tools/vantrel_audio"), "#!/bin/sh\nexit 0\n");
        std::filesystem::create_directories(dir.file("logs"));
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

struct HostRun {
    int status = -1;
    nlohmann::json report;
    std::string output;  // standard output and error, for failure messages
};

// extra: "NAME=value" entries that replace the variables of those names.
HostRun ofxhost(const Home& home, std::vector<std::string> args, std::vector<std::string> extra = {}) {
    extra.push_back("HOME=" + home.dir.path());
    extra.push_back("TOVX_DEVICE=cpu");
    extra.push_back("TOVX_TEST_LOG_DIR=" + home.file("logs"));
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || nameOf(x) == nameOf(entry);
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    args.insert(args.begin(), kOfxhost);
    HostRun run;
    ChildProcess child;
    std::string error;
    if (!child.start(args, ChildProcess::StderrMode::Merge, &error, &environment)) {
        ADD_FAILURE() << error;
        return run;
    }
    run.output = child.readAll();
    run.status = child.wait();
    // The report is the one JSON document; messages the host prints come before it.
    const std::size_t start = run.output.find("\n{");
    const std::string json = run.output.rfind('{', 0) == 0 ? run.output
                             : start == std::string::npos  ? std::string()
                                                           : run.output.substr(start + 1);
    run.report = nlohmann::json::parse(json, nullptr, false);
    return run;
}

std::string greyPicture(const Home& home) {
    const std::string path = home.file("grey.exr");
    std::vector<float> rgba(8 * 8 * 4, kGrey);
    const char* err = nullptr;
    EXPECT_EQ(SaveEXR(rgba.data(), 8, 8, 4, 0, path.c_str(), &err), TINYEXR_SUCCESS);
    return path;
}

// The red value of the middle pixel.
float redOf(const std::string& path) {
    float* rgba = nullptr;
    int width = 0, height = 0;
    const char* err = nullptr;
    if (LoadEXR(&rgba, &width, &height, path.c_str(), &err) != TINYEXR_SUCCESS) {
        ADD_FAILURE() << "cannot read " << path;
        return NAN;
    }
    const float red = rgba[(static_cast<std::size_t>(height / 2) * width + width / 2) * 4];
    std::free(rgba);
    return red;
}

// 24 analysis frames a second over 3 s, stems "mix" and "drums"; rms_energy moves differently in each, and
// beats fall every half second.
float mixLevel(int frame) { return 0.5f + 0.4f * std::sin(frame / 5.0f); }
float drumLevel(int frame) { return (frame % 6) / 5.0f; }

std::string analysisDocument() {
    nlohmann::json mix = nlohmann::json::array(), drums = nlohmann::json::array();
    for (int f = 0; f < 72; ++f) {
        mix.push_back({0.0, mixLevel(f)});
        drums.push_back({0.0, drumLevel(f)});
    }
    return nlohmann::json{{"format", "vantrel_vfx_audio_analysis"},
                          {"timing", {{"analysis_rate", 24}}},
                          {"channel_order", {"onset_strength", "rms_energy"}},
                          {"stems", {"mix", "drums"}},
                          {"frames", {{"mix", mix}, {"drums", drums}}},
                          {"beat_times", {0.5, 1.0, 1.5, 2.0}}}
        .dump();
}

std::vector<std::string> renderArgs(const Home& home, const std::string& frames, const std::string& analysis) {
    return {"render",   kBundle, "--input", "Source=" + greyPicture(home), "--output", home.file("out.####.exr"),
            "--frames", frames,  "--set",   "audio_file=" + analysis};
}

void add(std::vector<std::string>& args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
}

std::string frameFile(const Home& home, int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "out.%04d.exr", frame);
    return home.file(name);
}

TEST(AudioReactiveCli, BrightnessFollowsTheRoutedChannelFrameByFrame) {
    Home home;
    writeFile(home.file("groove.json"), analysisDocument());
    for (const bool muted : {false, true}) {
        SCOPED_TRACE(muted ? "muted" : "playing");
        // Route 1: the drums' RMS multiplies the gain through the range 0.5 to 2. Route 2 would add the downbeat
        // to the lift, but is muted.
        std::vector<std::string> args = renderArgs(home, "0-48", home.file("groove.json"));
        add(args, {"--fps", "24",
                   "--set", "audio_stem_1=1",
                   "--set", "audio_source_1=RMS Energy",
                   "--set", "audio_target_1=gain",
                   "--set", "audio_operator_1=Multiply",
                   "--set", "audio_offset_1=0.5",
                   "--set", "audio_amplitude_1=2",
                   "--set", "audio_mute_1=" + std::string(muted ? "true" : "false"),
                   "--set", "audio_source_2=Downbeat",
                   "--set", "audio_target_2=lift",
                   "--set", "audio_mute_2=true"});
        const HostRun run = ofxhost(home, args);
        ASSERT_EQ(run.status, 0) << run.output;
        for (int f = 0; f <= 48; ++f) {
            const float expected = muted ? kGrey : kGrey * (0.5f + 1.5f * drumLevel(f));
            EXPECT_NEAR(redOf(frameFile(home, f)), expected, 1e-5f) << "frame " << f;
        }
    }
}

// A tap keyframe at frame 100 at 25 fps is read through the parameter suite's keys: frame 100 reads 1, frame
// 105 reads exp(-2), frames before it nothing.
TEST(AudioReactiveCli, TapTrackKeyframesPulse) {
    Home home;
    writeFile(home.file("groove.json"), analysisDocument());
    std::vector<std::string> args = renderArgs(home, "98-106", home.file("groove.json"));
    add(args, {"--fps", "25", "--keyframe", "audio_tap_track_1@100=1", "--set", "audio_source_1=Tap F1", "--set",
               "audio_target_1=lift", "--set", "audio_operator_1=Replace"});
    const HostRun run = ofxhost(home, args);
    ASSERT_EQ(run.status, 0) << run.output;
    for (int f = 98; f <= 106; ++f) {
        const double tap = f < 100 ? 0.0 : std::exp(-((f - 100) / 25.0) / 0.1);
        EXPECT_NEAR(redOf(frameFile(home, f)), kGrey + tap, 1e-5) << "frame " << f;
    }
}

TEST(AudioReactiveCli, ABadAnalysisRendersUnmodulatedAndSaysWhy) {
    Home home;
    std::string tampered = sidecar::encodeQsbContainer(analysisDocument(), sidecar::QsbMode::Compressed);
    tampered[sidecar::kHeaderSize + 10] ^= 0x20;
    writeFile(home.file("tampered.vantrel_audio"), tampered);
    writeFile(home.file("broken.json"), analysisDocument().substr(0, 40));
    writeFile(home.file("other.json"), R"({"format":"something else","frames":[[1]]})");
    struct Case {
        std::string file;
        std::string status;
    };
    const Case cases[] = {
        {home.file("tampered.vantrel_audio"),
         "Audio analysis unreadable: Failed to load sidecar: sidecar CRC32 mismatch (file corrupted or tampered)"},
        {home.file("missing.json"),
         "Audio analysis unreadable: Failed to load sidecar: could not open sidecar: " + home.file("missing.json")},
        {home.file("broken.json"), "Audio analysis unreadable: JSON parse error: "},
        {home.file("other.json"), "Audio analysis unreadable: Invalid format: expected vantrel_vfx_audio_analysis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = renderArgs(home, "0-2", c.file);
        add(args, {"--set", "audio_source_1=RMS Energy", "--set", "audio_operator_1=Replace"});
        const HostRun render = ofxhost(home, args);
        ASSERT_EQ(render.status, 0) << render.output;
        for (int f = 0; f <= 2; ++f) EXPECT_NEAR(redOf(frameFile(home, f)), kGrey, 1e-6f);

        const HostRun params = ofxhost(home, {"params", kBundle, "--input", "Source=" + greyPicture(home), "--set-user",
                                              "audio_file=" + c.file, "--print"});
        ASSERT_EQ(params.status, 0) << params.output;
        const std::string status = params.report["values"].value("audio_status", std::string("(none)"));
        EXPECT_EQ(status.rfind(c.status, 0), 0u) << status;
    }
}

// On a host that lets the plug-in change options at instance time, the stem dropdowns follow the analysis and
// come back at render or on Refresh when the host drops them.
TEST(AudioStemDropdowns, HealAtRenderAndOnRefresh) {
    Home home;
    writeFile(home.file("groove.json"), analysisDocument());
    testfiles::ScopedEnv homeEnv("HOME", home.dir.path());
    testfiles::ScopedEnv logs("TOVX_TEST_LOG_DIR", home.file("logs"));
    tovxtest::Harness h(kBundle, {{"Source", tovxtest::solidImage(8, 8, kGrey, kGrey, kGrey, 1)}}, 8, 8, 0,
                        tovxtest::BitDepth::Float, "filter", "DaVinciResolve");
    h.set("audio_file", home.file("groove.json"));
    ofxhost::Param* stem = h.instance->params().find("audio_stem_2");
    ASSERT_NE(stem, nullptr);
    const std::vector<std::string> stems = {"mix", "drums"};
    EXPECT_EQ(stem->props().strings(kOfxParamPropChoiceOption), stems);

    stem->props().defineString(kOfxParamPropChoiceOption, std::vector<std::string>{});
    ASSERT_EQ(h.render(), kOfxStatOK);
    EXPECT_EQ(stem->props().strings(kOfxParamPropChoiceOption), stems);

    h.set("audio_file", "");
    h.session->sendParamChanged("refresh_presets", kOfxChangeUserEdited);
    h.session->dispatchPluginChanges();
    const auto placeholders = stem->props().strings(kOfxParamPropChoiceOption);
    ASSERT_EQ(placeholders.size(), 16u);
    EXPECT_EQ(placeholders.front(), "Mix");
}

// The tool in the scratch HOME replaced by a script; $HOME is the scratch folder.
void installTool(const Home& home, const std::string& script) {
    const std::string tool = home.file(".config/ruzadivizi/tools/vantrel_audio");
    writeFile(tool, "#!/bin/sh\n" + script);
    chmod(tool.c_str(), 0755);
}

std::string logText(const Home& home) {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(home.file("logs")))
        text += testfiles::readFile(entry.path().string());
    return text;
}

std::string statusAfter(const Home& home, const std::vector<std::string>& steps) {
    std::vector<std::string> args = {"params", kBundle, "--input", "Source=" + greyPicture(home)};
    args.insert(args.end(), steps.begin(), steps.end());
    args.push_back("--print");
    const HostRun run = ofxhost(home, args);
    EXPECT_EQ(run.status, 0) << run.output;
    return run.report["values"].value("audio_status", std::string("(none)"));
}

// Choosing a sound without an analysis runs the tool; the render after it ends loads what it wrote or says why not.
TEST(AudioToolCli, ChoosingASoundRunsTheToolAndTheNextRenderPicksUpItsWork) {
    Home home;
    writeFile(home.file("analysis.json"), analysisDocument());
    const std::string sound = home.file("the \"best\" take's mix.wav");
    writeFile(sound, "RIFF");
    struct Case {
        const char* what;
        std::string script;
        std::string status;
        std::string logged;
    };
    const Case cases[] = {
        {"writes the analysis",
         "printf '%s\\n' \"$@\" > \"$HOME/args\"\necho PROGRESS:1/2\ncp \"$HOME/analysis.json\" "
         "\"${2%.*}.vantrel_audio\"\n",
         "Loaded: 2 stems x 2 channels, 3.0s", "Audio data loaded successfully from async analysis"},
        {"fails", "echo 'ERROR: cannot decode the file'\nexit 1\n", "Analysis failed — check log",
         "AudioToolManager: failed (exit 1): ERROR: cannot decode the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installTool(home, c.script);
        std::filesystem::remove(home.file("the \"best\" take's mix.vantrel_audio"));
        EXPECT_EQ(statusAfter(home, {"--set-user", "audio_file=" + sound, "--wait-jobs", "--render-step"}), c.status);
        EXPECT_NE(logText(home).find(c.logged), std::string::npos);
    }
    // The path reached the tool as one argument.
    EXPECT_EQ(testfiles::readFile(home.file("args")), "--input\n" + sound + "\n");
}

// Four seconds of 16-bit mono clicks at 120 beats a minute.
void writeClickTrack(const std::string& path) {
    const int rate = 44100, samples = rate * 4;
    std::string data;
    for (int i = 0; i < samples; ++i) {
        const int sinceClick = i % (rate / 2);
        const double level = sinceClick < 400 ? 0.8 * std::exp(-sinceClick / 80.0) * std::sin(i * 0.3) : 0.0;
        const auto sample = static_cast<int16_t>(level * 32767);
        data.append(reinterpret_cast<const char*>(&sample), 2);
    }
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    writeFile(path, "RIFF" + u32(36 + static_cast<uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
                        u32(rate) + u32(rate * 2) + u16(2) + u16(16) + "data" +
                        u32(static_cast<uint32_t>(data.size())) + data);
}

TEST(AudioToolCli, TheBuiltToolAnalysesAChosenSound) {
    Home home;
    const std::string tool = home.file(".config/ruzadivizi/tools/vantrel_audio");
    std::filesystem::copy_file(TOVX_VANTREL_AUDIO, tool, std::filesystem::copy_options::overwrite_existing);
    chmod(tool.c_str(), 0755);
    writeClickTrack(home.file("clicks.wav"));
    const std::string status =
        statusAfter(home, {"--set-user", "audio_file=" + home.file("clicks.wav"), "--wait-jobs", "--render-step"});
    EXPECT_EQ(status.rfind("Loaded: ", 0), 0u) << status;
    EXPECT_TRUE(std::filesystem::is_regular_file(home.file("clicks.vantrel_audio")));
}

// Without the tool only the download button is offered: it opens the install page the bundle ships, or the web
// page when the bundle lacks it, through xdg-open with the address as one argument.
TEST(AudioToolCli, DownloadOpensTheBundledInstallPage) {
    Home home;
    std::filesystem::remove(home.file(".config/ruzadivizi/tools/vantrel_audio"));
    const std::string bundle = home.file("plugins/" + std::filesystem::path(kBundle).filename().string());
    std::filesystem::create_directories(bundle);
    std::filesystem::copy(kBundle, bundle, std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(home.file("bin"));
    writeFile(home.file("bin/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/opened.part\"\n"
                                         "mv \"$HOME/opened.part\" \"$HOME/opened\"\n");
    chmod(home.file("bin/xdg-open").c_str(), 0755);
    const std::string page = bundle + "/Contents/Resources/vantrel_audio_install.html";
    for (const bool shipped : {false, true}) {
        SCOPED_TRACE(shipped ? "page in the bundle" : "no page");
        if (shipped) {
            std::filesystem::create_directories(bundle + "/Contents/Resources");
            writeFile(page, "<html></html>");
        }
        std::filesystem::remove(home.file("opened"));
        const HostRun run = ofxhost(
            home, {"params", bundle, "--input", "Source=" + greyPicture(home), "--press", "download_audio_tool"},
            {"PATH=" + home.file("bin") + ":/usr/bin:/bin", "DISPLAY=:77"});
        ASSERT_EQ(run.status, 0) << run.output;
        // The opener runs detached; it may finish after the host.
        for (int tries = 0; tries < 500 && !std::filesystem::exists(home.file("opened")); ++tries) usleep(10000);
        EXPECT_EQ(testfiles::readFile(home.file("opened")),
                  (shipped ? page : std::string("https://docs.vantrelvfx.com/vantrel-audio")) + "\n");
    }
}

TEST(AudioToolCli, AnalyzeWhileAJobRunsStartsNoSecondJob) {
    Home home;
    installTool(home, "echo run >> \"$HOME/runs\"\nsleep 2\nexit 1\n");
    writeFile(home.file("song.wav"), "RIFF");
    EXPECT_EQ(statusAfter(home, {"--set-user", "audio_file=" + home.file("song.wav"), "--press", "analyze_audio",
                                 "--wait-jobs"}),
              "Analysis already running — please wait...");
    EXPECT_EQ(testfiles::readFile(home.file("runs")), "run\n");
}

TEST(AudioToolCli, EndingTheSessionDuringAJobStopsTheTool) {
    Home home;
    // Ignores the polite request, as a stuck tool would, and would run for ever.
    installTool(home, "trap '' TERM\necho $$ > \"$HOME/pid\"\nwhile :; do sleep 1; done\n");
    writeFile(home.file("song.wav"), "RIFF");
    statusAfter(home, {"--set-user", "audio_file=" + home.file("song.wav"), "--render-step"});
    const std::string pid = testfiles::readFile(home.file("pid"));
    if (!pid.empty()) EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the tool outlived the session";
}

// ---------------------------------------------------------------- the audio monitor painted into the frame

struct Rgba {
    float r, g, b, a;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<float> rgba;
    // u from the left, v from the top, as the monitor lays itself out.
    Rgba at(double u, double v) const { return pixel(static_cast<int>(u * width), static_cast<int>(v * height)); }
    // Column x, row y counted from the top.
    Rgba pixel(int x, int yFromTop) const {
        const float* p = &rgba[(static_cast<std::size_t>(yFromTop) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

Picture loadPicture(const std::string& path) {
    Picture picture;
    float* rgba = nullptr;
    const char* err = nullptr;
    if (LoadEXR(&rgba, &picture.width, &picture.height, path.c_str(), &err) != TINYEXR_SUCCESS) {
        ADD_FAILURE() << "cannot read " << path;
        return picture;
    }
    picture.rgba.assign(rgba, rgba + static_cast<std::size_t>(picture.width) * picture.height * 4);
    std::free(rgba);
    return picture;
}

std::string greyPictureOfSize(const Home& home, int width, int height) {
    const std::string path = home.file("grey" + std::to_string(width) + ".exr");
    std::vector<float> rgba(static_cast<std::size_t>(width) * height * 4, kGrey);
    const char* err = nullptr;
    EXPECT_EQ(SaveEXR(rgba.data(), width, height, 4, 0, path.c_str(), &err), TINYEXR_SUCCESS);
    return path;
}

void expectColour(const Rgba& got, float r, float g, float b, const char* what) {
    EXPECT_NEAR(got.r, r, 1e-4f) << what;
    EXPECT_NEAR(got.g, g, 1e-4f) << what;
    EXPECT_NEAR(got.b, b, 1e-4f) << what;
    EXPECT_EQ(got.a, 1.0f) << what;
}

// Frame 0 of the time line: the mix's level is 0.5. Route 1 reads the mix's RMS, so the mix is the selected stem
// and RMS the selected channel; the mix's colour is grey.
TEST(AudioMonitorCli, PaintsTheLayoutAtAnyFrameSize) {
    Home home;
    writeFile(home.file("groove.json"), analysisDocument());
    struct Size {
        int width, height, labelSize, labelGap;
    };
    const Size sizes[] = {{1920, 1080, 19, 2}, {640, 360, 10, 1}};
    for (const Size& size : sizes) {
        auto render = [&](bool monitor, bool dimmed) {
            const HostRun run = ofxhost(
                home, {"render", kBundle, "--input", "Source=" + greyPictureOfSize(home, size.width, size.height),
                       "--output", home.file("monitor.exr"), "--set", "audio_file=" + home.file("groove.json"), "--set",
                       "audio_source_1=RMS Energy", "--set",
                       std::string("audio_show_monitor=") + (monitor ? "true" : "false"), "--set",
                       std::string("audio_show_dimmed_effect=") + (dimmed ? "true" : "false")});
            EXPECT_EQ(run.status, 0) << run.output;
            return loadPicture(home.file("monitor.exr"));
        };
        // The route drives the gain, so the effect's frame is what the dimmed backdrop shows.
        const float effect = render(false, false).at(0.5, 0.5).r;
        for (const bool dimmed : {false, true}) {
            SCOPED_TRACE(std::to_string(size.width) + (dimmed ? " dimmed" : " black"));
            const Picture p = render(true, dimmed);
            ASSERT_EQ(p.width, size.width);

            const float backdrop = dimmed ? 0.18f * effect : 0.0f;
            expectColour(p.at(0.03, 0.5), backdrop, backdrop, backdrop, "backdrop");
            expectColour(p.at(0.5, 0.235), 0.18f, 0.18f, 0.18f, "divider");
            // Stem columns are 0.8 / 6 wide; the mix's bar reaches up to v = 0.19 - 0.14 * 0.5 = 0.12, the drums' is
            // empty.
            const double mix = 0.1 + 0.4 * 0.8 / 6;
            expectColour(p.at(mix, 0.16), 0.65f, 0.65f, 0.65f, "selected stem bar");
            expectColour(p.at(mix, 0.09), 0.18f, 0.18f, 0.18f, "selected stem backdrop above its bar");
            expectColour(p.at(mix + 0.8 / 6, 0.16), backdrop, backdrop, backdrop, "silent stem");
            // The RMS column is the first of the ANALYSIS panel; its bar reaches up to v = 0.6 - 0.32 * 0.5.
            const double rms = 0.1 + 0.45 * 0.755 / 24;
            expectColour(p.at(rms, 0.5), 1.0f, 0.15f * 1.3f, 0.15f * 1.3f, "selected channel bar");
            expectColour(p.at(rms, 0.33), 0.18f, 0.18f, 0.18f, "selected channel backdrop");
            // Three routes: route 1 spans u 0.1 to 0.1 + 0.85 * 0.8 / 3; stem colour left of 80 %, channel right.
            expectColour(p.at(0.15, 0.85), 0.65f, 0.65f, 0.65f, "route bar, stem part");
            expectColour(p.at(0.31, 0.85), 1.0f, 0.15f * 1.3f, 0.15f * 1.3f, "route bar, channel part");
            // The top row of the "A" opening the ANALYSIS title: only the middle of the glyph is set.
            const int glyphWidth = 8 * size.labelSize / 12;
            const int titleWidth = 8 * (glyphWidth + size.labelGap) - size.labelGap;
            const int left = static_cast<int>(0.1629167 * size.width) - titleWidth / 2;
            const int top = static_cast<int>(0.26 * size.height);
            expectColour(p.pixel(left + glyphWidth / 2, top), 0.5f, 0.5f, 0.5f, "glyph row 0, middle");
            expectColour(p.pixel(left, top), backdrop, backdrop, backdrop, "glyph row 0, left");
            expectColour(p.pixel(left + glyphWidth - 1, top + (8 * size.labelSize + 11) / 12), 0.5f, 0.5f, 0.5f,
                         "glyph row 8, right");

            int opaque = 0;
            for (std::size_t i = 3; i < p.rgba.size(); i += 4) opaque += p.rgba[i] == 1.0f;
            EXPECT_EQ(opaque, p.width * p.height) << "alpha 1 everywhere";
        }
    }
}

TEST(AudioMonitorCli, HiddenMonitorLeavesTheFrameAsWithoutAudio) {
    Home home;
    writeFile(home.file("groove.json"), analysisDocument());
    const std::string source = "Source=" + greyPictureOfSize(home, 64, 36);
    const HostRun plain = ofxhost(home, {"render", kBundle, "--input", source, "--output", home.file("plain.exr")});
    ASSERT_EQ(plain.status, 0) << plain.output;
    const HostRun hidden =
        ofxhost(home, {"render", kBundle, "--input", source, "--output", home.file("hidden.exr"), "--set",
                       "audio_file=" + home.file("groove.json"), "--set", "audio_show_monitor=false"});
    ASSERT_EQ(hidden.status, 0) << hidden.output;
    EXPECT_EQ(loadPicture(home.file("hidden.exr")).rgba, loadPicture(home.file("plain.exr")).rgba);
}

// Without an analysis the monitor still shows, empty: the switches are read on every render.
TEST(AudioMonitorCli, ShowsWithoutAnAnalysis) {
    Home home;
    const HostRun run = ofxhost(home, {"render", kBundle, "--input", "Source=" + greyPictureOfSize(home, 640, 360),
                                       "--output", home.file("empty.exr"), "--set", "audio_show_monitor=true"});
    ASSERT_EQ(run.status, 0) << run.output;
    const Picture p = loadPicture(home.file("empty.exr"));
    expectColour(p.at(0.03, 0.5), 0.0f, 0.0f, 0.0f, "black backdrop");
    expectColour(p.at(0.5, 0.655), 0.18f, 0.18f, 0.18f, "divider");
}

// In the viewer: a click on the CENT column rewires route 1, and F1 at frame 12 lays a tap keyframe there.
TEST(AudioMonitorOverlay, ClickRewiresTheSelectedRouteAndF1SetsATapKeyframe) {
    Home home;
    writeFile(home.file("groove.json"), analysisDocument());
    // A 100 x 50 frame: u = 0.1 + 2.5 / 24 * 0.755 and v = 0.4 are canonical (17.9, 30).
    const HostRun run =
        ofxhost(home, {"overlay", kBundle, "--input", "Source=" + greyPictureOfSize(home, 100, 50), "--set",
                       "audio_file=" + home.file("groove.json"), "--set", "audio_show_monitor=true", "--pen",
                       "down:17.9,30", "--key", "down:0xffbe@12", "--key", "up:0xffbe@12", "--key", "down:a"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.report["penTaken"], nlohmann::json::array({true}));
    EXPECT_EQ(run.report["keyTaken"], nlohmann::json::array({true, true, false}));
    EXPECT_EQ(run.report["values"]["audio_source_1"], 11) << "Spectral Centroid";
    const nlohmann::json taps = run.report["keyframes"]["audio_tap_track_1"];
    ASSERT_EQ(taps.size(), 1u) << run.report["keyframes"].dump();
    EXPECT_EQ(taps[0]["time"], 12.0);
    EXPECT_EQ(run.report["calls"], nlohmann::json::array()) << "no overlay over the monitor";
}

}  // namespace
