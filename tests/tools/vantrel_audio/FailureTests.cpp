// The analysis tool on bad input and bad arguments: one error line, a non-zero exit, nothing written or lost.
#include <filesystem>

#include "tests/tools/vantrel_audio/ToolTestSupport.h"

namespace {

using namespace tooltest;

// The Ogg page checksum: CRC-32 with the polynomial 0x04c11db7, not reflected, starting from zero.
uint32_t oggChecksum(const std::string& bytes) {
    // Bytes go in most significant bit first: each is XORed into the top eight bits, then eight
    // shifts each XOR in the polynomial whenever the bit shifted out was set.
    uint32_t crc = 0;
    for (unsigned char c : bytes) {
        crc ^= static_cast<uint32_t>(c) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// An Ogg Vorbis file whose last page announces more sample frames than it holds, as some encoders write them.
std::string oggAnnouncingMore(const std::string& ogg, uint64_t extraFrames) {
    std::string bytes = ogg;
    // The last "OggS" capture pattern starts the final page; byte 5 holds its header-type flags,
    // where 0x04 marks the end of the stream.
    const size_t last = bytes.rfind("OggS");
    EXPECT_TRUE(last != std::string::npos && (bytes[last + 5] & 0x04)) << "the last page ends the stream";
    uint64_t granule = 0;
    // Bytes 6 to 13 of the page hold the granule position, the sample-frame count at its end, as a
    // little-endian 64-bit value read here from the top byte down.
    for (int i = 7; i >= 0; --i) granule = granule << 8 | static_cast<unsigned char>(bytes[last + 6 + i]);
    granule += extraFrames;
    for (int i = 0; i < 8; ++i) bytes[last + 6 + i] = static_cast<char>(granule >> (8 * i));
    // The checksum field, bytes 22 to 25, must be zero while the checksum is computed over the
    // page, which as the last one runs to the end of the file.
    for (int i = 22; i < 26; ++i) bytes[last + i] = 0;
    const uint32_t crc = oggChecksum(bytes.substr(last));
    for (int i = 0; i < 4; ++i) bytes[last + 22 + i] = static_cast<char>(crc >> (8 * i));
    return bytes;
}

TEST(VantrelAudioFailures, BadSoundFilesFailWithoutTouchingTheAnalysis) {
    TempDir dir("tovx-audio-tool");
    const Signal good = rhythm(false, 120, 0.2, 2.0).signal;
    writeSound(dir.file("cut.wav"), good);
    // Halving the file keeps the header but drops the later samples, which must fail as cut short
    // rather than yield an analysis of the half.
    std::filesystem::resize_file(dir.file("cut.wav"), std::filesystem::file_size(dir.file("cut.wav")) / 2);
    writeSound(dir.file("cut.flac"), good, kRate, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::filesystem::resize_file(dir.file("cut.flac"), std::filesystem::file_size(dir.file("cut.flac")) / 2);
    writeSound(dir.file("header.wav"), good);
    // Thirty bytes stop inside the header itself, a different failure from a cut body.
    std::filesystem::resize_file(dir.file("header.wav"), 30);
    writeFile(dir.file("empty.wav"), "");
    writeFile(dir.file("text.mp3"), "this is not a sound\n");
    // Text and binary content under sound extensions must both be named as not audio files.
    writeFile(dir.file("picture.mp3"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(2000, '\x55'));
    // Long enough that its first half still holds whole pages of sound.
    writeSound(dir.file("cut.ogg"), rhythm(false, 120, 0.2, 10.0).signal, kRate, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    std::filesystem::resize_file(dir.file("cut.ogg"), std::filesystem::file_size(dir.file("cut.ogg")) / 2);
    std::filesystem::create_directory(dir.file("folder.wav"));

    struct Case {
        std::string file;
        std::string reasonContains;
    };
    const Case cases[] = {
        {"empty.wav", "is empty (0 bytes)"},
        {"cut.wav", "cut short"},
        {"cut.flac", "cut short"},
        {"header.wav", "cannot read header.wav"},
        {"text.mp3", "text.mp3 is not an audio file"},
        {"picture.mp3", "picture.mp3 is not an audio file"},
        {"cut.ogg", "cut.ogg is cut short"},
        {"missing.wav", "not found"},
        {"folder.wav", "not a sound file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A good analysis from earlier must survive a failed run.
        const std::string analysis = sidecar::companionPath(dir.file(c.file));
        writeFile(analysis, "earlier analysis");
        // The listing taken before the run shows afterwards that no file, temporary or otherwise,
        // was added or removed.
        const std::vector<std::string> before = folderNames(dir.path());

        const ToolRun run = runTool({"--input", dir.file(c.file)});
        // Bad input exits with 1, while the argument mistakes below exit with 2.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errorLine().find(c.reasonContains), std::string::npos) << run.errorLine();
        // Progress and the one error line: no decoder's own notes.
        for (const std::string& line : run.lines)
            EXPECT_TRUE(line.rfind("PROGRESS:", 0) == 0 || line.rfind("ERROR: ", 0) == 0) << line;
        EXPECT_EQ(readFile(analysis), "earlier analysis");
        EXPECT_EQ(folderNames(dir.path()), before);
        std::filesystem::remove(analysis);
    }
}

TEST(VantrelAudioFailures, OggAnnouncingAFewFramesMoreThanItHoldsIsWhole) {
    TempDir dir("tovx-audio-tool");
    const Rhythm r = rhythm(false, 120, 0.2, 3.0);
    writeSound(dir.file("encoded.ogg"), r.signal, kRate, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    // 2000 frames are added to the last page's count; the run must succeed, with the duration
    // within 0.05 s of the 3 s actually encoded and the beats still found.
    writeFile(dir.file("song.ogg"), oggAnnouncingMore(readFile(dir.file("encoded.ogg")), 2000));
    const ToolRun run = runTool({"--input", dir.file("song.ogg")});
    ASSERT_EQ(run.status, 0) << run.errorLine();
    const nlohmann::json doc = loadDocument(dir.file("song.vantrel_audio"));
    EXPECT_NEAR(doc.at("timing").at("duration_seconds").get<double>(), 3.0, 0.05);
    EXPECT_GE(beatFMeasure(doc.at("beat_times").get<std::vector<double>>(), r.beats, 0.070), 0.9);
}

TEST(VantrelAudioFailures, ArgumentMistakesAreUsageErrors) {
    TempDir dir("tovx-audio-tool");
    writeSound(dir.file("a.wav"), tone(440, 0.5));
    // No arguments, a flag without its value, an unknown flag, --incremental, unaccepted model
    // names including a path, and an output equal to the input.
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
    // After all these runs the folder still holds only the input, so a usage error writes nothing.
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"a.wav"});
    EXPECT_EQ(runTool({"--help"}).status, 0);
}

TEST(VantrelAudioFailures, CompressedFormatsGoThroughFfmpegWhenItIsThere) {
    TempDir dir("tovx-audio-tool");
    // " -i " inside the name checks that the path cannot reach ffmpeg as an option of its own.
    const std::string sound = dir.file("voice -i memo.m4a");
    // A twelve-byte file-type header followed by text that the tool does not decode itself, so the
    // file goes to ffmpeg.
    writeFile(sound, std::string("\0\0\0\x18"
                                 "ftypM4A ",
                                 12) +
                         "not decoded by us");
    std::filesystem::create_directory(dir.file("bin"));

    // Without ffmpeg: a clear failure that says what to install.
    ToolRun run = runTool({"--input", sound}, {{"PATH", dir.file("bin")}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errorLine().find("apt-get install ffmpeg"), std::string::npos) << run.errorLine();
    EXPECT_FALSE(exists(dir.file("voice -i memo.vantrel_audio")));

    // A stand-in ffmpeg that records its arguments and prints one second of 44.1 kHz float samples.
    const Signal second = tone(440, 1.0);
    writeFile(dir.file("samples.f32"), std::string(reinterpret_cast<const char*>(second.data()), second.size() * 4));
    // The script writes each argument on its own line into args, then prints the raw samples as
    // its output.
    writeFile(dir.file("bin/ffmpeg"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                          dir.file("args") + "'\nexec /bin/cat '" + dir.file("samples.f32") + "'\n");
    chmod(dir.file("bin/ffmpeg").c_str(), 0755);
    run = runTool({"--input", sound}, {{"PATH", dir.file("bin")}});
    ASSERT_EQ(run.status, 0) << run.errorLine();
    // The input must arrive as "-i" followed by the path with a "file:" prefix, each on a whole
    // line and so as a whole argument.
    EXPECT_NE(readFile(dir.file("args")).find("\n-i\nfile:" + sound + "\n"), std::string::npos)
        << "the path reaches ffmpeg as one argument, as a plain file: " << readFile(dir.file("args"));
    const nlohmann::json doc = loadDocument(dir.file("voice -i memo.vantrel_audio"));
    // One second of samples gives 86 analysis frames.
    EXPECT_EQ(doc.at("frames").size(), 86u);

    // ffmpeg failing is the tool failing.
    writeFile(dir.file("bin/ffmpeg"), "#!/bin/sh\nexit 1\n");
    // The earlier companion is removed so that its absence afterwards reflects this failing run.
    std::filesystem::remove(dir.file("voice -i memo.vantrel_audio"));
    run = runTool({"--input", sound}, {{"PATH", dir.file("bin")}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errorLine().find("ffmpeg failed"), std::string::npos) << run.errorLine();
    EXPECT_FALSE(exists(dir.file("voice -i memo.vantrel_audio")));

    // Unless the file was never a sound: then it says so.
    writeFile(dir.file("notes.m4a"), "shopping list\n");
    // The failing ffmpeg is still on PATH, yet the error names the file as not audio rather than
    // reporting ffmpeg failing.
    run = runTool({"--input", dir.file("notes.m4a")}, {{"PATH", dir.file("bin")}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errorLine().find("notes.m4a is not an audio file"), std::string::npos) << run.errorLine();
}

}  // namespace
