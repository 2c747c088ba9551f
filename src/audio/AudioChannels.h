// The fixed numbering of audio channels that the analysis, the modulation and the audio monitor share.
#pragma once

#include "audio/AudioSidecarFormat.h"

namespace AudioChannels {

// Channels 0 to 10 are columns of the analysis file, in this order when the file names none.
constexpr int NUM_ANALYSIS_CHANNELS = 11;
inline constexpr const auto& KNOWN_ORDER = sidecar::kKnownOrder;
static_assert(KNOWN_ORDER.size() == NUM_ANALYSIS_CHANNELS, "the default order names every analysis channel");

// Channels 11 to 23 are made at render time: the beat pulse, beats 1 to 8 of the bar, and four tap tracks.
constexpr int GLOBAL_CHANNEL_START = 11;
constexpr int BEAT_PULSE_CHANNEL = 11;
constexpr int DOWNBEAT_CHANNEL = 12;
constexpr int NUM_BEAT_CHANNELS = 9;
constexpr int TAP_CHANNEL_START = 20;
constexpr int NUM_TAP_CHANNELS = 4;
constexpr int NUM_GLOBAL_CHANNELS = 13;
constexpr int GLOBAL_CHANNEL_END = 24;  // one past the last channel

constexpr bool isGlobalChannel(int channel) { return channel >= GLOBAL_CHANNEL_START && channel < GLOBAL_CHANNEL_END; }
constexpr bool isTapChannel(int channel) {
    return channel >= TAP_CHANNEL_START && channel < TAP_CHANNEL_START + NUM_TAP_CHANNELS;
}

// The options of a route's source dropdown: "None", then channel k - 1 for option k.
inline constexpr const char* AUDIO_SOURCE_LABELS[GLOBAL_CHANNEL_END + 1] = {
    "None",     "Onset Strength", "RMS Energy", "Beat Confidence",
    "Sub-bass", "Bass",           "Low-mid",    "Mid",
    "High-mid", "Highs",          "Brilliance", "Spectral Centroid",
    "Pulse",    "Downbeat",       "Beat 2",     "Beat 3",
    "Beat 4",   "Beat 5",         "Beat 6",     "Beat 7",
    "Beat 8",   "Tap F1",         "Tap F2",     "Tap F3",
    "Tap F4",
};

}  // namespace AudioChannels
