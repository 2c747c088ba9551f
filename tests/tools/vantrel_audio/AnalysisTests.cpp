// The analysis tool on synthesised sounds: beats at steady tempi, bands, onsets, silence, and the document it writes.
#include <algorithm>
#include <cstdio>

#include "tests/tools/vantrel_audio/ToolTestSupport.h"

namespace {

using namespace tooltest;

TEST(VantrelAudioAnalysis, BeatsFollowSteadyTempiFrom80To170Bpm) {
    struct Case {
        bool drums;
        double bpm;
        double firstBeat;
        int rate;
    };
    // Two rows run at 48000 Hz and the rest at kRate, and the first-beat offsets differ, so clicks
    // and drums land at varied places relative to the analysis frames.
    const Case cases[] = {
        {false, 80, 0.35, kRate},  {false, 97, 0.12, kRate}, {false, 120, 0.5, 48000}, {false, 143, 0.27, kRate},
        {false, 170, 0.61, kRate}, {true, 80, 0.21, kRate},  {true, 104, 0.4, kRate},  {true, 128, 0.05, kRate},
        {true, 152, 0.33, 48000},  {true, 170, 0.18, kRate},
    };
    TempDir dir("tovx-audio-tool");
    for (const Case& c : cases) {
        const std::string name = std::string(c.drums ? "drums" : "clicks") + "_" + std::to_string(int(c.bpm));
        SCOPED_TRACE(name);
        const Rhythm r = rhythm(c.drums, c.bpm, c.firstBeat, 8.0, c.rate);
        writeSound(dir.file(name + ".wav"), r.signal, c.rate);
        const ToolRun run = runTool({"--input", dir.file(name + ".wav")});
        ASSERT_EQ(run.status, 0) << run.errorLine();

        const nlohmann::json doc = loadDocument(dir.file(name + ".vantrel_audio"));
        const std::vector<double> beats = doc.at("beat_times").get<std::vector<double>>();
        // A found beat within 70 ms of a true one counts as a hit; on failure the two counts show
        // whether beats were missed or doubled.
        EXPECT_GE(beatFMeasure(beats, r.beats, 0.070), 0.9) << beats.size() << " beats for " << r.beats.size();
        EXPECT_TRUE(std::is_sorted(beats.begin(), beats.end()));
    }
}

// Beats sit on the onsets themselves, not part of an analysis window before or after them: over clicks that fall
// anywhere between the analysis frames, every beat lies within 8 ms of its click and on average within 4 ms.
TEST(VantrelAudioAnalysis, BeatsSitOnTheClicks) {
    const Rhythm r = rhythm(false, 97, 0.31, 8.0);
    TempDir dir("tovx-audio-tool");
    writeSound(dir.file("clicks.wav"), r.signal);
    const ToolRun run = runTool({"--input", dir.file("clicks.wav")});
    ASSERT_EQ(run.status, 0) << run.errorLine();
    const std::vector<double> beats =
        loadDocument(dir.file("clicks.vantrel_audio")).at("beat_times").get<std::vector<double>>();
    // At most one true beat may go unfound, so the loop below checks nearly every click.
    ASSERT_GE(beats.size() + 1, r.beats.size());
    double offsets = 0;
    for (double beat : beats) {
        const double click = *std::min_element(r.beats.begin(), r.beats.end(), [beat](double a, double b) {
            return std::fabs(a - beat) < std::fabs(b - beat);
        });
        EXPECT_NEAR(beat, click, 0.008);
        offsets += beat - click;
    }
    // Summing signed rather than absolute offsets catches a steady lean to one side that the 8 ms
    // bound on each beat would let through.
    EXPECT_NEAR(offsets / beats.size(), 0.0, 0.004) << "mean offset of " << beats.size() << " beats";
}

TEST(VantrelAudioAnalysis, EachBandIsHighestWhileItsToneSounds) {
    // One tone inside each band, in band order, each for 0.5 s with 0.2 s of silence between them.
    const std::pair<const char*, double> bands[] = {{"sub_bass", 40},     {"bass", 150},      {"low_mid", 350},
                                                    {"mid", 1000},        {"high_mid", 3000}, {"highs", 5000},
                                                    {"brilliance", 10000}};
    constexpr double kSlot = 0.7, kTone = 0.5, kLead = 0.2;
    // The signal lasts 0.2 + 0.7 × 7 = 5.1 s, about 438 frames at 86 per second, and tone b starts
    // at 0.2 + 0.7b s.
    Signal signal = silence(kLead + kSlot * std::size(bands));
    for (size_t b = 0; b < std::size(bands); ++b) addAt(signal, kLead + kSlot * b, tone(bands[b].second, kTone));
    TempDir dir("tovx-audio-tool");
    writeSound(dir.file("tones.wav"), signal);
    ASSERT_EQ(runTool({"--input", dir.file("tones.wav")}).status, 0);
    const nlohmann::json doc = loadDocument(dir.file("tones.vantrel_audio"));

    // Mean of a channel over the steady middle of tone slot b.
    auto meanDuring = [&](const std::vector<float>& values, size_t b) {
        // The window starts 0.1 s into the tone, past its attack, and spans 25 frames, about 0.29
        // s, ending before the tone stops: for b = 0, (0.2 + 0.1) × 86 = 25.8 truncates to frame
        // 25, so frames 25 to 49 are averaged.
        const size_t from = static_cast<size_t>((kLead + kSlot * b + 0.1) * 86), to = from + 25;
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += values.at(i);
        return sum / (to - from);
    };
    std::vector<double> centroids;
    for (size_t b = 0; b < std::size(bands); ++b) {
        SCOPED_TRACE(bands[b].first);
        const std::vector<float> values = channel(doc, bands[b].first);
        const size_t loudest = std::max_element(values.begin(), values.end()) - values.begin();
        // The loudest frame must fall in the tone's 0.5 s slot with 0.02 s slack: for b = 0 the
        // centre is 0.45 s and the allowed span 0.18 to 0.72 s.
        EXPECT_NEAR(loudest / 86.0, kLead + kSlot * b + kTone / 2, kTone / 2 + 0.02) << "peak at frame " << loudest;
        for (size_t other = 0; other < std::size(bands); ++other) {
            if (other == b) continue;
            // Each band must stay under half its own level while any other band's tone plays, so a
            // tone does not leak into neighbouring bands.
            EXPECT_LT(meanDuring(values, other), 0.5 * meanDuring(values, b)) << bands[other].first;
        }
        centroids.push_back(meanDuring(channel(doc, "spectral_centroid"), b));
    }
    // As the tones rise in frequency the centroid must rise too, spanning nearly its whole 0 to 1
    // range from the lowest band to the highest.
    EXPECT_TRUE(std::is_sorted(centroids.begin(), centroids.end()));
    EXPECT_GT(centroids.back(), 0.9);
    EXPECT_LT(centroids.front(), 0.1);
}

TEST(VantrelAudioAnalysis, OnsetsAndLoudnessMarkTheHits) {
    const double hits[] = {0.30, 0.95, 1.20, 1.90, 2.15, 2.40, 3.30};
    Signal signal = silence(4.0);
    // Even-numbered hits are kicks and odd-numbered ones snares, so the kicks fall at 0.30, 1.20,
    // 2.15 and 3.30 s.
    for (size_t i = 0; i < std::size(hits); ++i) addAt(signal, hits[i], i % 2 ? snare() : kick());
    TempDir dir("tovx-audio-tool");
    writeSound(dir.file("hits.wav"), signal);
    ASSERT_EQ(runTool({"--input", dir.file("hits.wav")}).status, 0);
    const nlohmann::json doc = loadDocument(dir.file("hits.vantrel_audio"));
    const std::vector<float> onset = channel(doc, "onset_strength"), rms = channel(doc, "rms_energy");

    auto nearestHit = [&](double t) {
        double best = 1e9;
        for (double h : hits) best = std::min(best, std::fabs(t - h));
        return best;
    };
    for (double h : hits) {
        // The hit's frame is rounded to nearest: 0.30 s × 86 = 25.8 gives frame 26, and its onset
        // peak is sought in frames 24 to 28.
        const size_t at = static_cast<size_t>(std::lround(h * 86));
        // Spectral flux weighs a kick's few low bins less than a snare's broad noise, but it still stands out.
        EXPECT_GT(*std::max_element(onset.begin() + at - 2, onset.begin() + at + 3), 0.2) << "hit at " << h;
        // Loudness is sought in the hit's frame and the five after it, about 70 ms, whereas the
        // onset window also reaches two frames back.
        EXPECT_GT(*std::max_element(rms.begin() + at, rms.begin() + at + 6), 0.3) << "hit at " << h;
    }
    for (size_t i = 0; i < onset.size(); ++i) {
        // Frames within 0.08 s of a hit are skipped; everywhere else the onset channel must stay
        // quiet, including through each hit's decay.
        if (nearestHit(i / 86.0) <= 0.08) continue;
        EXPECT_LT(onset[i], 0.1) << "frame " << i << " far from any hit";
    }
}

TEST(VantrelAudioAnalysis, SilenceGivesZerosAndNoBeats) {
    TempDir dir("tovx-audio-tool");
    // FLAC input of 3 s of silence gives 3 × 86 = 258 frames, and every value in every frame must
    // be exactly zero.
    writeSound(dir.file("quiet.flac"), silence(3.0), kRate, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    ASSERT_EQ(runTool({"--input", dir.file("quiet.flac")}).status, 0);
    const nlohmann::json doc = loadDocument(dir.file("quiet.vantrel_audio"));
    EXPECT_EQ(doc.at("frames").size(), 258u);
    for (const auto& frame : doc.at("frames"))
        for (const auto& v : frame) ASSERT_EQ(v.get<double>(), 0.0);
    EXPECT_TRUE(doc.at("beat_times").empty());
}

TEST(VantrelAudioAnalysis, WritesTheDocumentBesideTheSoundWithProgress) {
    TempDir dir("tovx-audio-tool");
    const Rhythm r = rhythm(true, 120, 0.25, 3.0);
    // Spaces, parentheses and an extra dot in the name check that the companion path swaps only
    // the last extension.
    const std::string sound = dir.file("My Song (final).v2.wav");
    writeSound(sound, r.signal);
    const ToolRun run = runTool({"--input", sound});
    ASSERT_EQ(run.status, 0) << run.errorLine();

    std::vector<std::pair<int, int>> progress;
    for (const std::string& line : run.lines) {
        int current, total;
        if (std::sscanf(line.c_str(), "PROGRESS:%d/%d", &current, &total) == 2) progress.emplace_back(current, total);
    }
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front().first, 0);
    // Progress starts at 0, rises strictly with an unchanging total, and ends with current equal
    // to total.
    EXPECT_EQ(progress.back().first, progress.back().second);
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GT(progress[i].first, progress[i - 1].first);
        EXPECT_EQ(progress[i].second, progress[0].second);
    }

    const std::string analysis = dir.file("My Song (final).v2.vantrel_audio");
    const std::string bytes = readFile(analysis);
    // The companion is the binary container rather than text, and its byte 6 must be 1.
    ASSERT_TRUE(sidecar::isQsbMagic(bytes));
    EXPECT_EQ(bytes[6], 1) << "the companion file is the compressed container";
    const nlohmann::json doc = loadDocument(analysis);
    EXPECT_EQ(doc.at("format"), "vantrel_vfx_audio_analysis");
    EXPECT_EQ(doc.at("version"), "1.0");
    EXPECT_EQ(doc.at("metadata").at("source_file"), "My Song (final).v2.wav");
    EXPECT_EQ(doc.at("timing").at("analysis_rate"), 86.0);
    EXPECT_NEAR(doc.at("timing").at("duration_seconds").get<double>(), 3.0, 1e-6);
    // 3 s at 86 frames per second gives 258, the same count as the frames array holds.
    EXPECT_EQ(doc.at("timing").at("total_frames"), 258);
    EXPECT_EQ(doc.at("channel_order"),
              nlohmann::json({"onset_strength", "rms_energy", "beat_confidence", "sub_bass", "bass", "low_mid", "mid",
                              "high_mid", "highs", "brilliance", "spectral_centroid"}));
    EXPECT_EQ(doc.at("stems"), nlohmann::json({"mix"}));
    ASSERT_TRUE(doc.at("frames").is_array());
    ASSERT_EQ(doc.at("frames").size(), 258u);
    // Every frame must hold all 11 channels, each within 0 to 1 and reaching exactly 1.0f at its
    // loudest frame.
    for (size_t c = 0; c < 11; ++c) {
        float peak = 0;
        for (const auto& frame : doc.at("frames")) {
            ASSERT_EQ(frame.size(), 11u);
            const float v = frame.at(c).get<float>();
            ASSERT_TRUE(v >= 0 && v <= 1) << v;
            peak = std::max(peak, v);
        }
        EXPECT_EQ(peak, 1.0f) << "channel " << c << " is scaled to its peak";
    }
    const std::vector<float> confidence = channel(doc, "beat_confidence");
    // A beat at t is looked up in the frame nearest t × 86, where confidence must exceed 0.5.
    for (double t : doc.at("beat_times").get<std::vector<double>>())
        EXPECT_GT(confidence.at(static_cast<size_t>(std::lround(t * 86))), 0.5) << "at the beat " << t;

    // The same document as plain JSON, where the caller asks for it.
    ASSERT_EQ(runTool({"--input", sound, "--output", dir.file("inspect.JSON")}).status, 0);
    // An output path ending in ".JSON", in capitals, gives plain text that must parse to the same
    // document as the compressed companion.
    const std::string text = readFile(dir.file("inspect.JSON"));
    ASSERT_FALSE(sidecar::isQsbMagic(text));
    EXPECT_EQ(nlohmann::json::parse(text), doc);
}

}  // namespace
