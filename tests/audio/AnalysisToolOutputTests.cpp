// What the analysis tool writes is what the effect reads: the tool run on a synthesised track, its files loaded.
#include <gtest/gtest.h>

#include "audio/AudioChannels.h"
#include "audio/AudioDataCache.h"
#include "tests/tools/vantrel_audio/ToolTestSupport.h"

namespace {

using namespace tooltest;

TEST(AnalysisToolOutput, LoadsIntoTheCache) {
    TempDir dir("tovx-audio-tool-output");
    const Rhythm r = rhythm(true, 120, 0.25, 6.0);
    writeSound(dir.file("groove.wav"), r.signal);
    ASSERT_EQ(runTool({"--input", dir.file("groove.wav")}).status, 0);
    ASSERT_EQ(runTool({"--input", dir.file("groove.wav"), "--output", dir.file("plain.json")}).status, 0);

    for (const std::string& file : {dir.file("groove.vantrel_audio"), dir.file("plain.json")}) {
        SCOPED_TRACE(file);
        AudioDataCache cache;
        ASSERT_TRUE(cache.loadFromJSON(file)) << cache.lastError();
        EXPECT_EQ(cache.channelNames(),
                  std::vector<std::string>(AudioChannels::KNOWN_ORDER.begin(), AudioChannels::KNOWN_ORDER.end()));
        EXPECT_EQ(cache.stemNames(), std::vector<std::string>{"mix"});
        EXPECT_NEAR(cache.durationSeconds(), 6.0, 0.1);
        EXPECT_GE(cache.getBeatCountAtTime(6.0), static_cast<int>(r.beats.size()) - 2);
        // Loud right after a kick, quiet just before the next beat.
        const int rms = cache.getChannelIndex("rms_energy");
        EXPECT_GT(cache.getValueAtTime(r.beats[4] + 0.03, rms), cache.getValueAtTime(r.beats[5] - 0.02, rms));
    }
}

}  // namespace
