// The analysis tool on bad input and bad arguments: one error line, a non-zero exit, nothing written or lost.
#include <filesystem>

#include "tests/tools/vantrel_audio/ToolTestSupport.h"

namespace {

using namespace tooltest;

TEST(VantrelAudioFailures, BadSoundFilesFailWithoutTouchingTheAnalysis) {
    TempDir dir("tovx-audio-tool");
    const Signal good = rhythm(false, 120, 0.2, 2.0).signal;
    writeSound(dir.file("cut.wav"), good);
    std::filesystem::resize_file(dir.file("cut.wav"), std::filesystem::file_size(dir.file("cut.wav")) / 2);
    writeSound(dir.file("cut.flac"), good, kRate, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::filesystem::resize_file(dir.file("cut.flac"), std::filesystem::file_size(dir.file("cut.flac")) / 2);
    writeSound(dir.file("header.wav"), good);
    std::filesystem::resize_file(dir.file("header.wav"), 30);
    writeFile(dir.file("empty.wav"), "");
    writeFile(dir.file("text.mp3"), "this is not a sound\n");
    std::filesystem::create_directory(dir.file("folder.wav"));

    struct Case {
        std::string file;
        std::string reasonContains;
    };
    const Case cases[] = {
        {"empty.wav", "is empty (0 bytes)"},      {"cut.wav", "cut short"},    {"cut.flac", "cut short"},
        {"header.wav", "cannot read header.wav"}, {"text.mp3", "cannot read"}, {"missing.wav", "not found"},
        {"folder.wav", "not a sound file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A good analysis from earlier must survive a failed run.
        const std::string analysis = sidecar::companionPath(dir.file(c.file));
        writeFile(analysis, "earlier analysis");
        const std::vector<std::string> before = folderNames(dir.path());

        const ToolRun run = runTool({"--input", dir.file(c.file)});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errorLine().find(c.reasonContains), std::string::npos) << run.errorLine();
        EXPECT_EQ(readFile(analysis), "earlier analysis");
        EXPECT_EQ(folderNames(dir.path()), before);
        std::filesystem::remove(analysis);
    }
}

TEST(VantrelAudioFailures, ArgumentMistakesAreUsageErrors) {
    TempDir dir("tovx-audio-tool");
    writeSound(dir.file("a.wav"), tone(440, 0.5));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--input"},
        {"--input", dir.file("a.wav"), "--bogus"},
        {"--input", dir.file("a.wav"), "--incremental"},
        {"--input", dir.file("a.wav"), "--model", "htdemucs_6s"},
        {"--input", dir.file("a.wav"), "--stems", "--model", "htdemucs_9s"},
        {"--input", dir.file("a.wav"), "--analyze-stems", "--model", "../.."},
        {"--input", dir.file("a.wav"), "--output", dir.file("a.wav")},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_FALSE(run.errorLine().empty());
    }
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"a.wav"});
    EXPECT_EQ(runTool({"--help"}).status, 0);
}

TEST(VantrelAudioFailures, CompressedFormatsGoThroughFfmpegWhenItIsThere) {
    TempDir dir("tovx-audio-tool");
    const std::string sound = dir.file("voice -i memo.m4a");
    writeFile(sound, "not decoded by us");
    std::filesystem::create_directory(dir.file("bin"));

    // Without ffmpeg: a clear failure that says what to install.
    ToolRun run = runTool({"--input", sound}, {{"PATH", dir.file("bin")}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errorLine().find("apt-get install ffmpeg"), std::string::npos) << run.errorLine();
    EXPECT_FALSE(exists(dir.file("voice -i memo.vantrel_audio")));

    // A stand-in ffmpeg that records its arguments and prints one second of 44.1 kHz float samples.
    const Signal second = tone(440, 1.0);
    writeFile(dir.file("samples.f32"), std::string(reinterpret_cast<const char*>(second.data()), second.size() * 4));
    writeFile(dir.file("bin/ffmpeg"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                          dir.file("args") + "'\nexec /bin/cat '" + dir.file("samples.f32") + "'\n");
    chmod(dir.file("bin/ffmpeg").c_str(), 0755);
    run = runTool({"--input", sound}, {{"PATH", dir.file("bin")}});
    ASSERT_EQ(run.status, 0) << run.errorLine();
    EXPECT_NE(readFile(dir.file("args")).find("\n-i\nfile:" + sound + "\n"), std::string::npos)
        << "the path reaches ffmpeg as one argument, as a plain file: " << readFile(dir.file("args"));
    const nlohmann::json doc = loadDocument(dir.file("voice -i memo.vantrel_audio"));
    EXPECT_EQ(doc.at("frames").size(), 86u);

    // ffmpeg failing is the tool failing.
    writeFile(dir.file("bin/ffmpeg"), "#!/bin/sh\nexit 1\n");
    std::filesystem::remove(dir.file("voice -i memo.vantrel_audio"));
    run = runTool({"--input", sound}, {{"PATH", dir.file("bin")}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errorLine().find("ffmpeg failed"), std::string::npos) << run.errorLine();
    EXPECT_FALSE(exists(dir.file("voice -i memo.vantrel_audio")));
}

}  // namespace
