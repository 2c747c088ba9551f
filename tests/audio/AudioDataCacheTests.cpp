// The analysis loader: both document shapes, the container, every rejection's reason, and lookups at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/AudioDataCache.h"
#include "audio/AudioSidecarFormat.h"
#include "tests/common/TestFiles.h"

namespace {

using testfiles::TempDir;
using testfiles::writeFile;

// Each test document starts with this format marker and its trailing comma, so a case appends only
// the remaining members and the closing brace.
const std::string kHead = R"({"format":"vantrel_vfx_audio_analysis",)";

// Builds a cache from a document that must load; on failure the expectation prints lastError().
// The cache is returned by value and read through const methods afterwards.
AudioDataCache loaded(const std::string& document) {
    AudioDataCache cache;
    EXPECT_TRUE(cache.loadFromBytes(document, "test")) << cache.lastError();
    return cache;
}

// Each case must fail to load, leave the cache unloaded, and still read 0 at time 0 on channel 0,
// so a failed load never leaves partial data readable.
TEST(AudioDataCache, RejectsDocumentsWithTheirReason) {
    struct Case {
        const char* what;
        std::string document;
        std::string error;  // lastError() starts with this
    };
    const Case cases[] = {
        {"no format", R"({"frames":[[1]]})", "Invalid format: expected vantrel_vfx_audio_analysis"},
        {"other format", R"({"format":"other","frames":[[1]]})", "Invalid format: expected vantrel_vfx_audio_analysis"},
        {"not an object", R"([1,2])", "Invalid format: expected vantrel_vfx_audio_analysis"},
        {"syntax", kHead + R"("frames":[[1]],})", "JSON parse error: "},
        {"comment", kHead + R"(/* c */ "frames":[[1]]})", "JSON parse error: "},
        {"number as text", kHead + R"("frames":[["1"]]})", "JSON parse error: "},
        {"frame not an array", kHead + R"("frames":[1,2]})", "JSON parse error: "},
        {"empty order", kHead + R"("channel_order":[],"frames":[[1]]})", "No channels defined in JSON"},
        {"no frames", kHead + R"("channel_order":["a"]})", "No frame data in JSON"},
        {"empty mix", kHead + R"("stems":["mix","drums"],"frames":{"drums":[[1]]}})", "No frame data in JSON"},
        {"zero rate", kHead + R"("timing":{"analysis_rate":0},"frames":[[1]]})", "Invalid analysis rate in JSON"},
        {"negative fps", kHead + R"("timing":{"fps":-24},"frames":[[1]]})", "Invalid analysis rate in JSON"},
        // Padding short frames to a long channel list must not turn a small file into gigabytes.
        {"padding bomb",
         kHead + R"("channel_order":[)" +
             [] {
                 std::string names;
                 // 9000 channel names against 8001 empty frames: padding every frame to the
                 // channel count would need about 72 million values, from a document of well under
                 // a megabyte.
                 for (int i = 0; i < 9000; ++i) names += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
                 return names;
             }() +
             R"(],"frames":[)" +
             [] {
                 std::string frames = "[]";
                 for (int i = 0; i < 8000; ++i) frames += ",[]";
                 return frames;
             }() +
             "]}",
         "Error: analysis holds more than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioDataCache cache;
        EXPECT_FALSE(cache.loadFromBytes(c.document, "test"));
        EXPECT_FALSE(cache.isLoaded());
        // rfind with start position 0 returns 0 only when lastError() begins with the expected
        // text, so messages may carry extra detail after the prefix.
        EXPECT_EQ(cache.lastError().rfind(c.error, 0), 0u) << cache.lastError();
        EXPECT_EQ(cache.getValueAtTime(0.0, 0), 0.0f);
    }
}

TEST(AudioDataCache, FramesAreCutOrPaddedToTheChannelOrder) {
    // Frame 0 has five values for three channels and is cut; frame 1 has two and is padded with 0.
    // The beat times are listed out of order on purpose.
    const AudioDataCache cache =
        loaded(kHead + R"("channel_order":["a","b","c"],"frames":[[1,2,3,4,5],[6,7]],"beat_times":[0.5,0.1]})");
    EXPECT_EQ(cache.numChannels(), 3);
    EXPECT_EQ(cache.getChannelIndex("c"), 2);
    EXPECT_EQ(cache.getChannelIndex("d"), -1);
    // Arguments are stem, frame, channel: stem 0, frame 0, channel 2 is the third value of the
    // first frame, 3.
    EXPECT_EQ(cache.getStemRawValue(0, 0, 2), 3.0f);
    EXPECT_EQ(cache.getStemRawValue(0, 1, 1), 7.0f);
    EXPECT_EQ(cache.getStemRawValue(0, 1, 2), 0.0f);
    // Channel 3 lies past the three-channel order, so the cut value 4 is not reachable and reads
    // 0.
    EXPECT_EQ(cache.getStemRawValue(0, 0, 3), 0.0f);
    // No stems listed: the array is the stem "mix".
    EXPECT_EQ(cache.stemNames(), std::vector<std::string>{"mix"});
    // Beats come out in time order whatever the file's order.
    EXPECT_EQ(cache.beatTimes(), (std::vector<double>{0.1, 0.5}));
}

TEST(AudioDataCache, StemShapesChooseTheMix) {
    // Object without "mix": the first listed stem is the mix; unlisted keys are ignored.
    const AudioDataCache object =
        loaded(kHead + R"("stems":["drums","bass"],"frames":{"bass":[[2]],"drums":[[1]],"piano":[[9]]}})");
    EXPECT_EQ(object.mixStemIndex(), 0);
    EXPECT_EQ(object.getValueAtTime(0.0, 0), 1.0f);
    EXPECT_EQ(object.getStemValueAtTime(1, 0.0, 0), 2.0f);
    EXPECT_EQ(object.getStemIndex("piano"), -1);

    // With "mix" listed second, mixStemIndex() is 1 and mix reads go to its frame, 5, not to the
    // first stem's 1.
    const AudioDataCache withMix = loaded(kHead + R"("stems":["drums","mix"],"frames":{"drums":[[1]],"mix":[[5]]}})");
    EXPECT_EQ(withMix.mixStemIndex(), 1);
    EXPECT_EQ(withMix.getValueAtTime(0.0, 0), 5.0f);

    // Array with several stems listed: stem 0 is the mix, the others have no frames and read 0.
    const AudioDataCache array = loaded(kHead + R"("stems":["mix","vocals"],"frames":[[3]]})");
    EXPECT_EQ(array.numStems(), 2);
    EXPECT_EQ(array.getValueAtTime(0.0, 0), 3.0f);
    EXPECT_EQ(array.getStemValueAtTime(1, 0.0, 0), 0.0f);
}

TEST(AudioDataCache, TimingDefaults) {
    // Without "analysis_rate", "fps" sets the rate, and the duration is the frame count over the
    // rate: 2 / 24 s.
    const AudioDataCache fps = loaded(kHead + R"("timing":{"fps":24},"frames":[[0],[1]]})");
    EXPECT_EQ(fps.analysisRate(), 24.0);
    EXPECT_NEAR(fps.durationSeconds(), 2.0 / 24.0, 1e-12);

    // No timing at all gives the rate 86 and the default list of 11 channels, starting with
    // "onset_strength".
    const AudioDataCache none = loaded(kHead + R"("frames":[[0],[1],[2]]})");
    EXPECT_EQ(none.analysisRate(), 86.0);
    EXPECT_EQ(none.totalFrames(), 3);
    EXPECT_NEAR(none.durationSeconds(), 3.0 / 86.0, 1e-12);
    EXPECT_EQ(none.channelNames().front(), "onset_strength");
    EXPECT_EQ(none.numChannels(), 11);

    // "analysis_rate" 10 wins over "fps" 24, and the stated duration and frame total, 7 s and 70,
    // are used even though only one frame is present.
    const AudioDataCache both = loaded(kHead + R"("version":"1.3","timing":{"analysis_rate":10,"fps":24,)"
                                               R"("duration_seconds":7,"total_frames":70},"frames":[[0]]})");
    EXPECT_EQ(both.analysisRate(), 10.0);
    EXPECT_EQ(both.durationSeconds(), 7.0);
    EXPECT_EQ(both.totalFrames(), 70);
    EXPECT_EQ(both.formatVersion(), "1.3");
}

TEST(AudioDataCache, ValuesAtATime) {
    // 10 frames a second: frame i is at i / 10 s.
    const AudioDataCache cache =
        loaded(kHead + R"("timing":{"analysis_rate":10},"channel_order":["a","b"],)"
                       R"("frames":[[0,1],[1,1],[4,1],[2,1]],"beat_times":[0.1,0.2,0.2,0.35]})");
    struct Case {
        double time;
        int channel;
        float expected;
    };
    // Rate 10, channel "a" holds 0, 1, 4, 2. At 0.05 s it is halfway from 0 to 1, giving 0.5; at
    // 0.15 s halfway from 1 to 4, giving 2.5; at 0.25 s halfway from 4 to 2, giving 3. Channel 2
    // does not exist, and -1 and NaN read 0.
    const Case cases[] = {
        {0.0, 0, 0.0f},  {0.05, 0, 0.5f}, {0.15, 0, 2.5f}, {0.25, 0, 3.0f},
        {0.3, 0, 2.0f},                   // the last frame holds through its own frame time
        {0.35, 0, 2.0f}, {0.4, 0, 0.0f},  // past the end: silence
        {-0.1, 0, 0.0f}, {0.1, 2, 0.0f},  {0.1, -1, 0.0f}, {NAN, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "t=" << c.time << " channel " << c.channel);
        EXPECT_NEAR(cache.getValueAtTime(c.time, c.channel), c.expected, 1e-6f);
    }
    // The document lists no stems, so stem 1 does not exist. Frame 4 is one past the four frames.
    EXPECT_EQ(cache.getStemValueAtTime(1, 0.1, 0), 0.0f);
    EXPECT_EQ(cache.getStemRawValue(0, 4, 0), 0.0f);
    EXPECT_EQ(cache.getStemRawValue(0, -1, 0), 0.0f);

    // Smoothing is a box over whole frames within +/- the window, clipped to the duration.
    EXPECT_NEAR(cache.getSmoothedValueAtTime(0.1, 0, 0.1), (0 + 1 + 4) / 3.0f, 1e-6f);
    // A one-second window at 0.3 s reaches past both ends and is clipped to the four frames: 7 / 4
    // = 1.75.
    EXPECT_NEAR(cache.getSmoothedValueAtTime(0.3, 0, 1.0), (0 + 1 + 4 + 2) / 4.0f, 1e-6f);
    // A zero window covers no whole frame at 0.15 s, and the result equals the interpolated 2.5.
    EXPECT_NEAR(cache.getSmoothedValueAtTime(0.15, 0, 0.0), 2.5f, 1e-6f);
    EXPECT_EQ(cache.getSmoothedValueAtTime(9.0, 0, 0.5), 0.0f);

    // A beat instant counts itself.
    EXPECT_EQ(cache.getBeatCountAtTime(0.05), 0);
    EXPECT_EQ(cache.getBeatCountAtTime(0.1), 1);
    // The duplicated beat at 0.2 s counts twice, so three beats are at or before 0.2 s.
    EXPECT_EQ(cache.getBeatCountAtTime(0.2), 3);
    // Counting continues past the 0.4 s duration and reaches all four beats.
    EXPECT_EQ(cache.getBeatCountAtTime(1.0), 4);
}

TEST(AudioDataCache, ReadsFilesAndContainers) {
    TempDir dir("tovx-audio-cache");
    const std::string json = kHead + R"("metadata":{"source_file":"song.wav"},"frames":[[0.5]]})";
    writeFile(dir.file("plain.json"), json);
    // The same JSON is stored plainly and compressed in the container, and each form must load to
    // the same source file and value as the bare JSON file.
    writeFile(dir.file("stored.vantrel_audio"), sidecar::encodeQsbContainer(json, sidecar::QsbMode::Plain));
    writeFile(dir.file("packed.vantrel_audio"), sidecar::encodeQsbContainer(json, sidecar::QsbMode::Compressed));
    for (const char* name : {"plain.json", "stored.vantrel_audio", "packed.vantrel_audio"}) {
        SCOPED_TRACE(name);
        AudioDataCache cache;
        // Paths pasted into a text field often carry a line end.
        ASSERT_TRUE(cache.loadFromJSON(dir.file(name) + " \r\n")) << cache.lastError();
        EXPECT_EQ(cache.sourceFile(), "song.wav");
        EXPECT_EQ(cache.getValueAtTime(0.0, 0), 0.5f);
    }

    std::string tampered = sidecar::encodeQsbContainer(json, sidecar::QsbMode::Compressed);
    // Flipping one bit three bytes into the payload keeps the length right, so only the checksum
    // can catch it.
    tampered[sidecar::kHeaderSize + 3] ^= 0x01;
    std::string truncated = sidecar::encodeQsbContainer(json, sidecar::QsbMode::Plain);
    // Dropping the last byte makes the file one byte shorter than its header declares, which the
    // message reports as expected size + 1.
    truncated.resize(truncated.size() - 1);
    writeFile(dir.file("tampered.vantrel_audio"), tampered);
    writeFile(dir.file("truncated.vantrel_audio"), truncated);
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {dir.file("tampered.vantrel_audio"),
         "Failed to load sidecar: sidecar CRC32 mismatch (file corrupted or tampered)"},
        {dir.file("truncated.vantrel_audio"), "Failed to load sidecar: sidecar truncated: expected at least " +
                                                  std::to_string(truncated.size() + 1) + " bytes, got " +
                                                  std::to_string(truncated.size())},
        {dir.file("missing.json"), "Failed to load sidecar: could not open sidecar: " + dir.file("missing.json")},
        {dir.path(), "Failed to load sidecar: read error on sidecar: " + dir.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        AudioDataCache cache;
        EXPECT_FALSE(cache.loadFromJSON(c.path));
        EXPECT_EQ(cache.lastError(), c.error);
    }
}

// Values near the float limits stay finite through interpolation.
TEST(AudioDataCache, ExtremeValuesStayFinite) {
    // ±1e300 is far beyond float range. Reading halfway between the two frames, and smoothing
    // across both, must still give finite values.
    const AudioDataCache cache = loaded(kHead + R"("frames":[[-1e300],[1e300]]})");
    EXPECT_TRUE(std::isfinite(cache.getValueAtTime(0.5 / 86.0, 0)));
    EXPECT_TRUE(std::isfinite(cache.getSmoothedValueAtTime(0.0, 0, 1.0)));
}

}  // namespace
