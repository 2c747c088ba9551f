// The beat tracker in process on synthesised drum songs: feels that mislead about the metrical level, tempo
// changes, and beat times between onset frames.
#include <algorithm>
#include <cstdio>

#include "tests/tools/vantrel_audio/SyntheticSongs.h"
#include "tools/vantrel_audio/BeatTracker.h"

namespace {

using namespace tooltest;

// A low rate keeps the many songs cheap; the onset frames are as many per second as at 44.1 kHz.
constexpr int kSongRate = 22050;

std::vector<double> trackedBeats(const Signal& signal, int rate) {
    OnsetAnalyser analyser(rate);
    return trackBeats(analyser.envelope(signal), static_cast<double>(signal.size()) / rate).times;
}

double medianInterval(const std::vector<double>& beats) {
    std::vector<double> gaps;
    for (size_t i = 1; i < beats.size(); ++i) gaps.push_back(beats[i] - beats[i - 1]);
    if (gaps.empty()) return 0;
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
}

TEST(BeatTracker, EachFeelKeepsItsBeatFrom60To200Bpm) {
    const Feel feels[] = {Feel::Straight, Feel::StrongEighths, Feel::Triplets, Feel::Swing, Feel::SyncopatedKicks};
    for (Feel feel : feels) {
        std::string row = feelName(feel) + ":";
        for (int bpm = 60; bpm <= 200; bpm += 5) {
            SCOPED_TRACE(feelName(feel) + " at " + std::to_string(bpm) + " BPM");
            const double seconds = 12.0;
            const Song song = drumSong(feel, steadyBeats(bpm, 0.3 + 0.01 * (bpm % 7), seconds + 1), seconds, kSongRate);
            const std::vector<double> beats = trackedBeats(song.signal, kSongRate);
            const double f = beatFMeasure(beats, song.beats, 0.070);
            char cell[32];
            std::snprintf(cell, sizeof cell, " %d:%.2f/%.0f", bpm, f, 60.0 / medianInterval(beats));
            row += cell;
            EXPECT_GE(f, 0.95) << beats.size() << " beats for " << song.beats.size();
            EXPECT_NEAR(medianInterval(beats) * bpm / 60.0, 1.0, 0.04) << "a metrical-level error";
        }
        std::printf("%s\n", row.c_str());
    }
}

}  // namespace
