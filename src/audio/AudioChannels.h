// The fixed numbering of audio channels that the analysis, the modulation and the audio monitor share, as the
// plug-in reads it from the channel table.
#pragma once

#include <array>

#include "audio/AudioSidecarFormat.h"
#include "kernels/audio_channels.h"

namespace AudioChannels {

// Analysis channels are columns of the analysis file, in this order when the file names none.
constexpr int NUM_ANALYSIS_CHANNELS = kAnalysisChannelCount;
inline constexpr const auto& KNOWN_ORDER = sidecar::kKnownOrder;

// The other channels are made at render time: the beat pulse, beats 1 to 8 of the bar, and four tap tracks.
constexpr int BEAT_PULSE_CHANNEL = firstAudioChannel(kBeatPulseChannel);
constexpr int DOWNBEAT_CHANNEL = firstAudioChannel(kBarBeatChannel);
constexpr int GLOBAL_CHANNEL_START = BEAT_PULSE_CHANNEL;
constexpr int NUM_BEAT_CHANNELS = countAudioChannels(kBeatPulseChannel) + countAudioChannels(kBarBeatChannel);
constexpr int TAP_CHANNEL_START = firstAudioChannel(kTapChannel);
constexpr int NUM_TAP_CHANNELS = countAudioChannels(kTapChannel);
constexpr int NUM_GLOBAL_CHANNELS = NUM_BEAT_CHANNELS + NUM_TAP_CHANNELS;
constexpr int GLOBAL_CHANNEL_END = kAudioChannelCount;  // one past the last channel

constexpr bool isGlobalChannel(int channel) {
    return channel >= 0 && channel < kAudioChannelCount && kAudioChannels[channel].kind != kAnalysisChannel;
}
constexpr bool isTapChannel(int channel) {
    return channel >= 0 && channel < kAudioChannelCount && kAudioChannels[channel].kind == kTapChannel;
}

// The options of a route's source dropdown: "None", then channel k - 1 for option k.
constexpr std::array<const char*, kAudioChannelCount + 1> sourceLabels() {
    std::array<const char*, kAudioChannelCount + 1> labels{};
    labels[0] = "None";
    for (int c = 0; c < kAudioChannelCount; ++c)
        labels[static_cast<std::size_t>(c) + 1] = kAudioChannels[c].sourceLabel;
    return labels;
}
inline constexpr std::array<const char*, kAudioChannelCount + 1> AUDIO_SOURCE_LABELS = sourceLabels();

}  // namespace AudioChannels
