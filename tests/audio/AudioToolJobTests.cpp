// The analysis tool run from an instance's audio state: stand-in tools in a scratch HOME report progress, write an
// analysis, fail or hang; the state picks up the result, refuses a second job and stops a job it is destroyed with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "audio/AudioReactiveState.h"
#include "audio/AudioSidecarFormat.h"
#include "audio/AudioToolManager.h"
#include "log/Logger.h"
#include "tests/audio/FakeAudioInstance.h"
#include "tests/common/TestFiles.h"

namespace {

using testfiles::readFile;
using testfiles::TempDir;
using testfiles::writeFile;

const std::string kAnalysis =
    R"({"format":"vantrel_vfx_audio_analysis","timing":{"analysis_rate":10},"stems":["mix","drums"],)"
    R"("frames":{"mix":[[0.1],[0.2]],"drums":[[0.3],[0.4]]},"channel_order":["rms_energy"]})";

// A scratch HOME whose tool is the given shell script; the script sees the folder as $HOME.
struct ToolHome {
    TempDir dir{"tovx-audio-tool"};
    testfiles::ScopedEnv home{"HOME", dir.path()};
    explicit ToolHome(const std::string& script) {
        const std::string tools = dir.file(".config/ruzadivizi/tools");
        std::filesystem::create_directories(tools);
        writeFile(tools + "/vantrel_audio", "#!/bin/sh\n" + script);
        chmod((tools + "/vantrel_audio").c_str(), 0755);
        writeFile(dir.file("analysis.json"), kAnalysis);
        writeFile(dir.file("song.wav"), "RIFF");
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

struct Instance {
    XMLEffectDefinition definition = audiotest::definitionWithSlots(2);
    audiotest::FakeInstance fake;
    std::unique_ptr<AudioReactiveState> state;
    Instance() {
        fake.describe(2);
        state = std::make_unique<AudioReactiveState>(fake, definition);
    }
    void finishJob() {
        ASSERT_TRUE(AudioToolManager::waitUntilAllIdle(60));
        state->pickUpToolResult();
    }
};

// Writes its arguments one per line, reports progress, waits for "go" and writes the analysis beside the sound.
const std::string kWritingTool = R"(printf '%s\n' "$@" > "$HOME/args"
echo "PROGRESS:3/10"
while [ ! -f "$HOME/go" ]; do sleep 0.02; done
cp "$HOME/analysis.json" "${2%.*}.vantrel_audio"
)";

TEST(AudioToolJob, AFinishedJobLoadsAtTheNextRenderAndShowsItsProgress) {
    ToolHome home(kWritingTool);
    Instance i;
    // Blanks and quotes reach the tool inside one argument.
    const std::string sound = home.file("my \"best\" song's take.wav");
    writeFile(sound, "RIFF");
    ASSERT_TRUE(i.state->launchTool(sound, "--stems  --model htdemucs_ft"));
    EXPECT_TRUE(i.state->toolRunning());

    AudioVisualizerData shown{};
    for (int tries = 0; tries < 500 && shown.progressTotal == 0; ++tries) {
        usleep(10000);
        i.state->copyToolProgress(shown);
    }
    EXPECT_EQ(shown.toolRunning, 1);
    EXPECT_EQ(shown.progressCurrent, 3);
    EXPECT_EQ(shown.progressTotal, 10);
    EXPECT_EQ(shown.extractingStems, 1);
    EXPECT_FALSE(i.state->pickUpToolResult()) << "nothing to pick up while the job runs";

    writeFile(home.file("go"), "");
    ASSERT_TRUE(AudioToolManager::waitUntilAllIdle(60));
    EXPECT_EQ(readFile(home.file("args")), "--input\n" + sound + "\n--stems\n--model\nhtdemucs_ft\n");
    EXPECT_TRUE(i.state->pickUpToolResult());
    ASSERT_NE(i.state->analysis(), nullptr);
    EXPECT_EQ(i.fake.texts["audio_status"], "Loaded: 2 stems x 1 channels, 0.2s");
    EXPECT_EQ(i.fake.pokes["audio_show_monitor"], 1);
    // The render leaves the dropdowns alone; the next parameter change rebuilds them.
    EXPECT_EQ(i.fake.choices["audio_stem_1"].options.size(), 16u);
    i.state->onParameterChange();
    EXPECT_EQ(i.fake.choices["audio_stem_1"].options, (std::vector<std::string>{"mix", "drums"}));

    i.state->copyToolProgress(shown);
    EXPECT_EQ(shown.toolRunning, 0);
    // A result is picked up once.
    i.fake.texts["audio_status"] = "";
    EXPECT_FALSE(i.state->pickUpToolResult());
    EXPECT_EQ(i.fake.texts["audio_status"], "");
}

TEST(AudioToolJob, FailuresReachTheStatusLine) {
    struct Case {
        const char* what;
        std::string script;
        std::string status;
        std::string logged;
    };
    const Case cases[] = {
        {"exit 1", "echo 'ERROR: cannot decode song.wav'\nexit 1\n", "Analysis failed — check log",
         "AudioToolManager: failed (exit 1): ERROR: cannot decode song.wav"},
        {"killed", "kill -9 $$\n", "Analysis failed — check log", "AudioToolManager: failed (exit 137)"},
        {"says it succeeded, wrote garbage", "echo nonsense > \"${2%.*}.vantrel_audio\"\n",
         "Audio analysis unreadable: JSON parse error: ", "Failed to load audio data: JSON parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolHome home(c.script);
        Logger::getInstance().setLogDirectoryForTesting(home.dir.path());
        Logger::getInstance().setEffectName("tooljob");
        Instance i;
        ASSERT_TRUE(i.state->launchTool(home.file("song.wav"), ""));
        i.finishJob();
        EXPECT_EQ(i.state->analysis(), nullptr);
        EXPECT_EQ(i.fake.texts["audio_status"].rfind(c.status, 0), 0u) << i.fake.texts["audio_status"];
        Logger::getInstance().flush();
        EXPECT_NE(readFile(home.file("tooljob_plugin_log.txt")).find(c.logged), std::string::npos);
        Logger::getInstance().setLogDirectoryForTesting("/tmp");
        Logger::getInstance().setEffectName("unused");
    }
}

// A tool that fails ends its job once, as a failure: a second, successful end would tell the state to load the
// analysis the tool never wrote.
TEST(AudioToolJob, AFailedJobEndsOnceAsAFailure) {
    for (const char* script : {"exit 1\n", "kill -9 $$\n"}) {
        SCOPED_TRACE(script);
        ToolHome home(script);
        std::vector<bool> ends;
        AudioToolManager tool;
        tool.launchAsync(home.file("song.wav"), "", home.file("song.vantrel_audio"), nullptr,
                         [&ends](bool success) { ends.push_back(success); });
        ASSERT_TRUE(AudioToolManager::waitUntilAllIdle(60));
        EXPECT_EQ(ends, std::vector<bool>{false});
    }
}

TEST(AudioToolJob, OneJobAtATimeAndNoToolNoJob) {
    {
        ToolHome home(kWritingTool);
        Instance i;
        ASSERT_TRUE(i.state->launchTool(home.file("song.wav"), ""));
        EXPECT_FALSE(i.state->launchTool(home.file("song.wav"), "--analyze-stems --incremental"));
        EXPECT_EQ(i.fake.texts["audio_status"], "Analysis already running — please wait...");
        writeFile(home.file("go"), "");
        i.finishJob();
        EXPECT_EQ(readFile(home.file("args")), "--input\n" + home.file("song.wav") + "\n");
    }
    TempDir empty{"tovx-no-tool"};
    testfiles::ScopedEnv home("HOME", empty.path());
    Instance i;
    i.state->launchTool(empty.file("song.wav"), "");
    EXPECT_FALSE(i.state->toolRunning());
    i.state->pickUpToolResult();
    EXPECT_EQ(i.fake.texts["audio_status"], "Analysis failed — check log");
}

TEST(AudioToolJob, DestroyingTheInstanceStopsTheTool) {
    // A tool that writes its process number, then runs far longer than any test, ignoring the polite request
    // as a stuck child would.
    ToolHome home("trap '' TERM\necho $$ > \"$HOME/pid\"\nwhile :; do sleep 1; done\n");
    auto i = std::make_unique<Instance>();
    ASSERT_TRUE(i->state->launchTool(home.file("song.wav"), ""));
    for (int tries = 0; tries < 500 && readFile(home.file("pid")).empty(); ++tries) usleep(10000);
    const pid_t pid = std::stoi(readFile(home.file("pid")));
    i.reset();
    EXPECT_TRUE(AudioToolManager::waitUntilAllIdle(0));
    EXPECT_NE(kill(pid, 0), 0) << "the tool outlived its instance";
}

TEST(AudioToolJob, ButtonsStartTheirJobsOnTheChosenFile) {
    struct Case {
        const char* button;
        std::string file;
        double model;
        std::vector<std::pair<std::string, std::string>> launches;
    };
    const Case cases[] = {
        {"extract_stems", "/music/a.wav", 0, {{"/music/a.wav", "--stems --model htdemucs_6s"}}},
        {"extract_stems", "/music/a.wav", 1, {{"/music/a.wav", "--stems --model htdemucs_ft"}}},
        {"analyze_audio", "/music/a.wav", 0, {{"/music/a.wav", "--analyze-stems --incremental"}}},
        {"analyze_audio", "", 0, {}},
        {"extract_stems", " \n", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " '" + c.file + "'");
        Instance i;
        i.fake.texts["audio_file"] = c.file;
        i.fake.numbers["stem_model"] = c.model;
        i.state->onToolButton(c.button);
        EXPECT_EQ(i.fake.launches, c.launches);
    }
}

}  // namespace
