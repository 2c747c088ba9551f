// Stem separation through a stand-in demucs on PATH, the checks before it runs, and incremental stem analysis.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/tools/vantrel_audio/ToolTestSupport.h"

namespace {

using namespace tooltest;
namespace fs = std::filesystem;

// The order matters twice: `pitch` in SetUp is indexed in parallel with it, and the tests expect
// the document's "stems" to be "mix" followed by these names in exactly this order.
const std::vector<std::string> kSixStems = {"drums", "bass", "other", "vocals", "guitar", "piano"};

// A folder with a sound file, a model cache and a stand-in demucs that copies prepared stem files into
// place the way demucs lays them out, printing progress bars as it goes.
class StemFixture : public testing::Test {
protected:
    // The bin folder becomes the whole PATH (see environment), and "prepared" holds the stem files
    // the demucs script copies; song.wav is a 3-second drum rhythm at 120 bpm.
    void SetUp() override {
        fs::create_directories(dir.file("bin"));
        fs::create_directories(dir.file("prepared"));
        writeSound(sound, rhythm(true, 120, 0.25, 3.0).signal);
        // Each stem sounds different, so the test can tell they were analysed one by one.
        const double pitch[] = {0, 100, 700, 1000, 3000, 5000};
        // Stem 0 (drums) reuses the drum rhythm and every other stem is a pure tone from `pitch`,
        // e.g. bass at 100 Hz, which later gives the bass stem a high "bass" channel and the 1000
        // Hz vocals stem a low one.
        for (size_t s = 0; s < kSixStems.size(); ++s)
            writeSound(dir.file("prepared/" + kSixStems[s] + ".wav"),
                       s == 0 ? rhythm(true, 120, 0.25, 3.0).signal : tone(pitch[s], 3.0));
        // Copies each prepared file into $out/$model/, which the tool is expected to end up with
        // under song_stems/<model>/ beside the sound file.
        installDemucs("for s in " + stemList(kSixStems) + "; do /bin/cp '" + dir.file("prepared") +
                      "'/$s.wav \"$out/$model/$s.wav\"; done");
        // The tool checks for this file under TORCH_HOME before separating with htdemucs_6s;
        // MissingDemucsOrModelFailsBeforeAnything removes it and expects a refusal naming it.
        fs::create_directories(dir.file("torch/hub/checkpoints"));
        writeFile(dir.file("torch/hub/checkpoints/5c90dfd2-34c22ccb.th"), "weights");
    }

    // Builds a space-separated list with a trailing space, e.g. "drums bass " for two stems, for a
    // shell `for` loop.
    static std::string stemList(const std::vector<std::string>& stems) {
        std::string list;
        for (const std::string& s : stems) list += s + " ";
        return list;
    }

    // The stand-in records its arguments and its HF_HUB_OFFLINE, then runs body with $model and $out set.
    void installDemucs(const std::string& body) {
        // The script overwrites demucs.args with one argument per line plus HF_HUB_OFFLINE, picks
        // -n and -o out of the arguments while more than one remains (so the last argument, the
        // input file, is never taken as an option), creates the output folder and prints a
        // progress line with a carriage return before running body.
        writeFile(dir.file("bin/demucs"),
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir.file("demucs.args") +
                      "'\necho \"HF_HUB_OFFLINE=$HF_HUB_OFFLINE\" >> '" + dir.file("demucs.args") +
                      "'\nwhile [ $# -gt 1 ]; do case \"$1\" in -n) model=$2; shift 2;; -o) out=$2; shift 2;; *) "
                      "shift;; esac; done\n/bin/mkdir -p \"$out/$model\"\nprintf ' 40%%|####      | 4/10\\r100%%|"
                      "##########| 10/10\\n'\n" +
                      body + "\n");
        // Without the execute bits the script on PATH could not be run as demucs.
        chmod(dir.file("bin/demucs").c_str(), 0755);
    }

    // Only the stand-ins on PATH, and model caches inside the test folder.
    std::map<std::string, std::string> environment(const std::string& path = "") const {
        // PATH defaults to bin alone, so no demucs outside the test folder is found; an explicit
        // path replaces it. The empty values make environmentWith drop those variables, so an
        // HF_HUB_OFFLINE=1 seen by demucs can only come from the tool.
        return {{"PATH", path.empty() ? dir.file("bin") : path},
                {"HOME", dir.path()},
                {"TORCH_HOME", dir.file("torch")},
                {"HF_HOME", dir.file("hf")},
                {"XDG_CACHE_HOME", ""},
                {"HF_HUB_CACHE", ""},
                {"HF_HUB_OFFLINE", ""}};
    }

    // Every run targets song.wav, so its analysis always lands in `analysis`.
    ToolRun run(const std::vector<std::string>& args, const std::string& path = "") {
        std::vector<std::string> all = {"--input", sound};
        all.insert(all.end(), args.begin(), args.end());
        return runTool(all, environment(path));
    }

    std::string stemFile(const std::string& model, const std::string& name) const {
        return dir.file("song_stems/" + model + "/" + name);
    }

    // Must stay declared before `sound` and `analysis`, since members are initialised in
    // declaration order and both are built from dir.
    TempDir dir{"tovx-audio-stems"};
    std::string sound = dir.file("song.wav");
    std::string analysis = dir.file("song.vantrel_audio");
};

// A process that has ended but waits for a reaper no longer runs; containers may have no init that reaps it.
bool isRunning(pid_t pid) {
    // The state letter follows ") " after the command name; rfind finds the last ')' in case the
    // name itself holds one. For "1234 (sleep) S ..." the ')' is at 11 and stat[13] is 'S', so
    // running; a 'Z' there, or a text with no ')', counts as not running.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

double mean(const std::vector<float>& values) {
    double sum = 0;
    for (float v : values) sum += v;
    return sum / values.size();
}

// Separates once, then checks that --analyze-stems --incremental reanalyses only the stem whose
// sound file changed.
TEST_F(StemFixture, SeparatesEveryStemThenReanalysesOnlyChangedStems) {
    ToolRun result = run({"--stems", "--model", "htdemucs_6s"});
    ASSERT_EQ(result.status, 0) << result.errorLine();

    const std::string args = readFile(dir.file("demucs.args"));
    // Matching "-n\nhtdemucs_6s\n" across lines checks that the model name is the argument right
    // after -n.
    EXPECT_NE(args.find("-n\nhtdemucs_6s\n"), std::string::npos) << args;
    // The input path must follow "--filename {stem}.{ext}" as the last argument.
    EXPECT_NE(args.find("--filename\n{stem}.{ext}\n" + sound + "\n"), std::string::npos) << args;
    // The test's environment removes HF_HUB_OFFLINE, so this value must have been set by the tool.
    EXPECT_NE(args.find("HF_HUB_OFFLINE=1"), std::string::npos) << "demucs must never download";

    nlohmann::json doc = loadDocument(analysis);
    std::vector<std::string> expectedStems = {"mix"};
    expectedStems.insert(expectedStems.end(), kSixStems.begin(), kSixStems.end());
    EXPECT_EQ(doc.at("stems").get<std::vector<std::string>>(), expectedStems);
    ASSERT_TRUE(doc.at("frames").is_object());
    for (const std::string& stem : expectedStems) EXPECT_EQ(doc.at("frames").at(stem).size(), 258u) << stem;
    // The bass stem is a 100 Hz tone, so its "bass" channel is high, while the vocals stem at 1000
    // Hz has almost none.
    EXPECT_GT(mean(channel(doc, "bass", "bass")), 0.5);
    EXPECT_LT(mean(channel(doc, "bass", "vocals")), 0.05);
    EXPECT_FALSE(doc.at("beat_times").empty());
    for (const std::string& stem : kSixStems) {
        EXPECT_TRUE(exists(stemFile("htdemucs_6s", stem + ".wav"))) << stem;
        EXPECT_TRUE(exists(stemFile("htdemucs_6s", stem + ".vantrel_audio"))) << stem;
    }
    // Only the model folder may remain in song_stems, so no temporary output is left beside it.
    EXPECT_EQ(folderNames(dir.file("song_stems")), std::vector<std::string>{"htdemucs_6s"}) << "scratch left behind";

    // The bass stem changes; every other stem's analysis is newer than its file and is kept as it is.
    std::map<std::string, fs::file_time_type> written;
    for (const std::string& stem : kSixStems)
        written[stem] = fs::last_write_time(stemFile("htdemucs_6s", stem + ".vantrel_audio"));
    // Rewriting bass.wav with a 1000 Hz tone makes it newer than its analysis and moves its energy
    // out of the bass channel.
    writeSound(stemFile("htdemucs_6s", "bass.wav"), tone(1000, 3.0));
    // Removing the record means any call to demucs during the next run would show up at the check
    // that follows.
    fs::remove(dir.file("demucs.args"));

    result = run({"--analyze-stems", "--incremental"});
    ASSERT_EQ(result.status, 0) << result.errorLine();
    EXPECT_FALSE(exists(dir.file("demucs.args"))) << "analysing stems must not separate again";
    for (const std::string& stem : kSixStems) {
        const auto now = fs::last_write_time(stemFile("htdemucs_6s", stem + ".vantrel_audio"));
        if (stem == "bass")
            EXPECT_NE(now, written[stem]);
        else
            EXPECT_EQ(now, written[stem]) << stem << " was analysed again";
    }
    doc = loadDocument(analysis);
    EXPECT_EQ(doc.at("stems").get<std::vector<std::string>>(), expectedStems);
    // The merged document must take the fresh bass analysis: the bass stem's energy has moved from
    // "bass" to "mid".
    EXPECT_LT(mean(channel(doc, "bass", "bass")), 0.05);
    EXPECT_GT(mean(channel(doc, "mid", "bass")), 0.5);
}

TEST_F(StemFixture, MissingDemucsOrModelFailsBeforeAnything) {
    fs::create_directories(dir.file("nothing"));
    // With PATH set to an empty folder demucs cannot be found, and the error must say how to
    // install it.
    ToolRun result = run({"--stems", "--model", "htdemucs_6s"}, dir.file("nothing"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.errorLine().find("pip install demucs"), std::string::npos) << result.errorLine();

    // With the checkpoint gone the tool must refuse before running demucs, naming the file and a
    // demucs command for the model.
    fs::remove(dir.file("torch/hub/checkpoints/5c90dfd2-34c22ccb.th"));
    result = run({"--stems", "--model", "htdemucs_6s"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.errorLine().find("5c90dfd2-34c22ccb.th"), std::string::npos) << result.errorLine();
    EXPECT_NE(result.errorLine().find("demucs -n htdemucs_6s"), std::string::npos) << result.errorLine();
    // None of the outputs may exist, showing that the refusal came before any separation or
    // writing.
    EXPECT_FALSE(exists(dir.file("demucs.args"))) << "demucs ran without its model";
    EXPECT_FALSE(exists(analysis));
    EXPECT_FALSE(exists(dir.file("song_stems")));

    // A model in the Hugging Face cache counts as well.
    const std::string snapshot = dir.file("hf/hub/models--adefossez--HTDemucs-ft/snapshots/0123abcd/");
    // A snapshot under HF_HOME with these five files satisfies the model check for htdemucs_ft,
    // and no file under TORCH_HOME is needed.
    fs::create_directories(snapshot);
    for (const char* f : {"htdemucs_ft.yaml", "f7e0c4bc.safetensors", "d12395a8.safetensors", "92cfc3b6.safetensors",
                          "04573f0d.safetensors"})
        writeFile(snapshot + f, "weights");
    // Only four stems are copied for this model, and the document then lists "mix" plus exactly
    // those four.
    installDemucs("for s in drums bass other vocals; do /bin/cp '" + dir.file("prepared") +
                  "'/$s.wav \"$out/$model/$s.wav\"; done");
    result = run({"--stems", "--model", "htdemucs_ft"});
    ASSERT_EQ(result.status, 0) << result.errorLine();
    EXPECT_EQ(loadDocument(analysis).at("stems"), nlohmann::json({"mix", "drums", "bass", "other", "vocals"}));
}

TEST_F(StemFixture, FailedSeparationKeepsTheEarlierStemsAndAnalysis) {
    // --stems alone separates into htdemucs_6s, as the stem paths read below show.
    ASSERT_EQ(run({"--stems"}).status, 0);
    const std::string earlierAnalysis = readFile(analysis);
    const std::string earlierDrums = readFile(stemFile("htdemucs_6s", "drums.wav"));

    // Writes a partial drums.wav into demucs's output, reports an error on standard error and
    // exits with status 1.
    installDemucs("echo partial > \"$out/$model/drums.wav\"\necho 'RuntimeError: not enough memory' >&2\nexit 1");
    const ToolRun result = run({"--stems"});
    EXPECT_EQ(result.status, 1);
    // The error line must carry both the exit status and demucs's own last error text.
    EXPECT_NE(result.errorLine().find("demucs failed (exit status 1): RuntimeError: not enough memory"),
              std::string::npos)
        << result.errorLine();
    EXPECT_EQ(readFile(analysis), earlierAnalysis);
    // The partial drums.wav must not replace the earlier one, and no scratch folder may remain.
    EXPECT_EQ(readFile(stemFile("htdemucs_6s", "drums.wav")), earlierDrums);
    EXPECT_EQ(folderNames(dir.file("song_stems")), std::vector<std::string>{"htdemucs_6s"});

    fs::remove_all(dir.file("song_stems"));
    // With no stems on disk, --analyze-stems must fail, point to --stems and leave the earlier
    // analysis untouched.
    const ToolRun none = run({"--analyze-stems"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.errorLine().find("separate them first with --stems"), std::string::npos) << none.errorLine();
    EXPECT_EQ(readFile(analysis), earlierAnalysis);
}

TEST_F(StemFixture, StoppingTheToolStopsTheSeparation) {
    // The stand-in demucs leaves a long-running helper, as a real separation would run for minutes.
    installDemucs("/bin/sleep 60 &\necho $! > '" + dir.file("helper.pid") + "'\nwait");
    ChildProcess tool;
    startTool(tool, {"--input", sound, "--stems"}, environment());
    // Polls for up to 200 × 50 ms = 10 s for the pid file to fill.
    for (int i = 0; i < 200 && readFile(dir.file("helper.pid")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An empty or missing pid file gives 0, which the next assertion reports as demucs never
    // starting.
    const pid_t helper = static_cast<pid_t>(std::atol(readFile(dir.file("helper.pid")).c_str()));
    ASSERT_GT(helper, 0) << "demucs never started";
    ASSERT_TRUE(isRunning(helper));

    // What a host does to an analysis it cancels: a signal to the tool's process group, which demucs is not in.
    tool.kill(SIGTERM);
    // Expects the shell-style status of 128 plus the signal number, i.e. 143 for SIGTERM's 15.
    EXPECT_EQ(tool.wait(), 128 + SIGTERM);
    // Allows up to 100 × 50 ms = 5 s for the helper to go; isRunning treats an unreaped zombie as
    // gone.
    for (int i = 0; i < 100 && isRunning(helper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(isRunning(helper)) << "the separation outlived the tool";
    // The cancelled run must not have written an analysis.
    EXPECT_FALSE(exists(analysis));
}

}  // namespace
