// The audio channels, one row each in channel order: what the analysis file, the route dropdowns, the modulation and
// the monitor call them and where the monitor shows them.
#pragma once

// How a channel's value is made: read from an analysis column, or synthesised at render from the beats or a tap
// track.
enum AudioChannelKind { kAnalysisChannel, kBeatPulseChannel, kBarBeatChannel, kTapChannel };

// The monitor's channel panels, left to right.
enum AudioMonitorPanel { kAnalysisPanel, kFrequencyPanel, kBeatsPanel, kTapsPanel, kAudioMonitorPanelCount };

struct AudioChannelRow {
    AudioChannelKind kind;
    const char* fileName;     // the analysis column's name in a file's channel order; null for synthesised channels
    const char* sourceLabel;  // the route's source option
    char monitorLabel[6];
    AudioMonitorPanel panel;
    int panelColumn;  // left to right within the panel
};

// A route saves its source as channel + 1, so a new channel goes at the end: every saved route keeps its channel.
// Analysis channels read the file's columns in the order they are listed here.
constexpr AudioChannelRow kAudioChannels[] = {
    {kAnalysisChannel, "onset_strength", "Onset Strength", "ONSET", kAnalysisPanel, 3},
    {kAnalysisChannel, "rms_energy", "RMS Energy", "RMS", kAnalysisPanel, 0},
    {kAnalysisChannel, "beat_confidence", "Beat Confidence", "BEAT", kAnalysisPanel, 1},
    {kAnalysisChannel, "sub_bass", "Sub-bass", "SUB", kFrequencyPanel, 0},
    {kAnalysisChannel, "bass", "Bass", "BASS", kFrequencyPanel, 1},
    {kAnalysisChannel, "low_mid", "Low-mid", "LMID", kFrequencyPanel, 2},
    {kAnalysisChannel, "mid", "Mid", "MID", kFrequencyPanel, 3},
    {kAnalysisChannel, "high_mid", "High-mid", "HMID", kFrequencyPanel, 4},
    {kAnalysisChannel, "highs", "Highs", "HIGH", kFrequencyPanel, 5},
    {kAnalysisChannel, "brilliance", "Brilliance", "BRIL", kFrequencyPanel, 6},
    {kAnalysisChannel, "spectral_centroid", "Spectral Centroid", "CENT", kAnalysisPanel, 2},
    {kBeatPulseChannel, nullptr, "Pulse", "PULSE", kBeatsPanel, 0},
    {kBarBeatChannel, nullptr, "Downbeat", "DOWN", kBeatsPanel, 1},
    {kBarBeatChannel, nullptr, "Beat 2", "B2", kBeatsPanel, 2},
    {kBarBeatChannel, nullptr, "Beat 3", "B3", kBeatsPanel, 3},
    {kBarBeatChannel, nullptr, "Beat 4", "B4", kBeatsPanel, 4},
    {kBarBeatChannel, nullptr, "Beat 5", "B5", kBeatsPanel, 5},
    {kBarBeatChannel, nullptr, "Beat 6", "B6", kBeatsPanel, 6},
    {kBarBeatChannel, nullptr, "Beat 7", "B7", kBeatsPanel, 7},
    {kBarBeatChannel, nullptr, "Beat 8", "B8", kBeatsPanel, 8},
    {kTapChannel, nullptr, "Tap F1", "TAP1", kTapsPanel, 0},
    {kTapChannel, nullptr, "Tap F2", "TAP2", kTapsPanel, 1},
    {kTapChannel, nullptr, "Tap F3", "TAP3", kTapsPanel, 2},
    {kTapChannel, nullptr, "Tap F4", "TAP4", kTapsPanel, 3},
};

constexpr int kAudioChannelCount = static_cast<int>(sizeof(kAudioChannels) / sizeof(kAudioChannels[0]));

constexpr int countAudioChannels(AudioChannelKind kind) {
    int n = 0;
    for (int c = 0; c < kAudioChannelCount; ++c) n += kAudioChannels[c].kind == kind ? 1 : 0;
    return n;
}

// The first channel of a kind; the channels of one kind follow each other, except analysis channels added later.
constexpr int firstAudioChannel(AudioChannelKind kind) {
    for (int c = 0; c < kAudioChannelCount; ++c)
        if (kAudioChannels[c].kind == kind) return c;
    return -1;
}

constexpr int kAnalysisChannelCount = countAudioChannels(kAnalysisChannel);

// The analysis column a channel reads (its place among the analysis channels), or -1 for a synthesised channel.
constexpr int analysisColumnOf(int channel) {
    if (channel < 0 || channel >= kAudioChannelCount || kAudioChannels[channel].kind != kAnalysisChannel) return -1;
    int column = 0;
    for (int c = 0; c < channel; ++c) column += kAudioChannels[c].kind == kAnalysisChannel ? 1 : 0;
    return column;
}

// The monitor's columns left to right across the panels, each with its channel.
struct AudioMonitorColumns {
    int panelFirstColumn[kAudioMonitorPanelCount + 1];
    int channel[kAudioChannelCount];
};

constexpr AudioMonitorColumns audioMonitorColumns() {
    AudioMonitorColumns m{};
    int column = 0;
    for (int panel = 0; panel < kAudioMonitorPanelCount; ++panel) {
        m.panelFirstColumn[panel] = column;
        for (int k = 0; k < kAudioChannelCount; ++k)
            for (int c = 0; c < kAudioChannelCount; ++c)
                if (kAudioChannels[c].panel == panel && kAudioChannels[c].panelColumn == k) m.channel[column++] = c;
    }
    m.panelFirstColumn[kAudioMonitorPanelCount] = column;
    return m;
}

static_assert(audioMonitorColumns().panelFirstColumn[kAudioMonitorPanelCount] == kAudioChannelCount,
              "every channel has a column of its own on the monitor: panel columns count from 0 without gaps");
static_assert(kAudioChannelCount <= 32, "the monitor keeps a bit per column in a 32-bit mask");
