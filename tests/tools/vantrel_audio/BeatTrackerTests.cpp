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

// The true beats in [from, to) and the found beats within the tolerance of that stretch.
double fMeasureBetween(const std::vector<double>& found, const std::vector<double>& truth, double from, double to) {
    std::vector<double> f, t;
    for (double b : found)
        if (b >= from - 0.07 && b < to + 0.07) f.push_back(b);
    for (double b : truth)
        if (b >= from && b < to) t.push_back(b);
    return beatFMeasure(f, t, 0.070);
}

TEST(BeatTracker, TempoChangesKeepTheBeatOnBothSides) {
    struct Case {
        std::string name;
        Song song;
        double change;  // where the second part starts
    };
    std::vector<Case> cases;
    {
        const std::vector<double> beats = beatsAtTempo([](double t) { return t < 15 ? 100.0 : 130.0; }, 0.4, 31);
        cases.push_back({"100 then 130 BPM", drumSong(Feel::Straight, beats, 30, kSongRate), 15});
    }
    {
        // Rubato: the tempo swings 8% either side of 90 BPM every 12 seconds.
        const std::vector<double> beats =
            beatsAtTempo([](double t) { return 90 * (1 + 0.08 * std::sin(2 * M_PI * t / 12)); }, 0.25, 31);
        cases.push_back({"rubato around 90 BPM", drumSong(Feel::Swing, beats, 30, kSongRate), 15});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> beats = trackedBeats(c.song.signal, kSongRate);
        const double seconds = static_cast<double>(c.song.signal.size()) / kSongRate;
        EXPECT_GE(fMeasureBetween(beats, c.song.beats, 0, c.change), 0.9);
        EXPECT_GE(fMeasureBetween(beats, c.song.beats, c.change, seconds), 0.9);
    }
}

TEST(BeatTracker, TwoSongsInOneFileEachKeepTheirBeatThroughTheTool) {
    // A straight song at 95 BPM, a second of silence, then a triplet shuffle at 142 BPM.
    const double split = 17;
    const Song first = drumSong(Feel::Straight, steadyBeats(95, 0.3, 17), 16, kSongRate);
    const Song second = drumSong(Feel::Triplets, steadyBeats(142, 0.2, 17), 16, kSongRate);
    Signal signal = first.signal;
    signal.resize(static_cast<size_t>(split * kSongRate), 0.0f);
    signal.insert(signal.end(), second.signal.begin(), second.signal.end());
    std::vector<double> truth = first.beats;
    for (double t : second.beats) truth.push_back(split + t);

    TempDir dir("tovx-audio-tool");
    writeSound(dir.file("medley.wav"), signal, kSongRate);
    const ToolRun run = runTool({"--input", dir.file("medley.wav")});
    ASSERT_EQ(run.status, 0) << run.errorLine();
    const std::vector<double> beats =
        loadDocument(dir.file("medley.vantrel_audio")).at("beat_times").get<std::vector<double>>();
    EXPECT_GE(fMeasureBetween(beats, truth, 0, split), 0.9);
    EXPECT_GE(fMeasureBetween(beats, truth, split, split + 16), 0.9);
}

TEST(BeatTracker, ClickTrackBetweenFrameTempiKeepsItsGridForFiveMinutes) {
    // 120.9 BPM lies between the tempi of 85 and 86 whole onset frames per beat (121.6 and 120.2).
    const double bpm = 120.9, seconds = 300;
    const std::vector<double> truth = steadyBeats(bpm, 0.5, seconds - 0.1);
    Signal signal = silence(seconds);
    const Signal clickSound = click();
    for (double t : truth) addAt(signal, t, clickSound);
    const std::vector<double> beats = trackedBeats(signal, kRate);
    ASSERT_FALSE(beats.empty());
    // Signed error of the nearest found beat to each true beat: small, and steady rather than a sawtooth of whole
    // frames (5.8 ms) as the clicks slide across the frame grid.
    std::vector<double> errors;
    for (double t : truth) {
        const auto next = std::lower_bound(beats.begin(), beats.end(), t);
        double error = next == beats.end() ? 1e9 : *next - t;
        if (next != beats.begin() && t - *(next - 1) < std::fabs(error)) error = *(next - 1) - t;
        errors.push_back(error);
    }
    std::vector<double> sizes;
    for (double e : errors) sizes.push_back(std::fabs(e));
    std::sort(sizes.begin(), sizes.end());
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(sizes[sizes.size() / 2], 0.002);
    EXPECT_LT(errors[3 * errors.size() / 4] - errors[errors.size() / 4], 0.0015) << "interquartile range";
    EXPECT_GE(beatFMeasure(beats, truth, 0.070), 0.99);
}

}  // namespace
