// Beat and tap pulses.
#include "audio/AudioPulseChannels.h"

#include <cmath>

#include "audio/AudioChannels.h"
#include "audio/AudioDataCache.h"

// Beats are counted up to the given time, so a count of 3 reads beatTimes()[2]; with no beat yet
// the channel is silent.
float synthesizeGlobalChannel(const AudioDataCache& analysis, int channel, double timeSeconds, int pulsesPerMeasure,
                              int beatOffset) {
    const int beats = analysis.getBeatCountAtTime(timeSeconds);
    if (beats < 1) return 0.0f;
    const double beat = analysis.beatTimes()[static_cast<std::size_t>(beats) - 1];
    // With a beat at 2.0 s and the time at 2.1 s, the pulse is exp(-0.1 / 0.1), about 0.37.
    const float pulse = static_cast<float>(std::exp(-(timeSeconds - beat) / PULSE_DECAY_SEC));
    if (channel == AudioChannels::BEAT_PULSE_CHANNEL) return pulse;
    if (channel < AudioChannels::DOWNBEAT_CHANNEL ||
        channel >= AudioChannels::GLOBAL_CHANNEL_START + AudioChannels::NUM_BEAT_CHANNELS)
        return 0.0f;
    const long long meter = pulsesPerMeasure <= 0 ? 1 : pulsesPerMeasure;
    // The offset rotates the bar and may be negative, so a negative remainder is moved back into
    // range: meter 4, offset -1 and the first beat give -1 % 4 = -1, then 3.
    long long position = (static_cast<long long>(beatOffset) + beats - 1) % meter;
    if (position < 0) position += meter;
    return channel == AudioChannels::DOWNBEAT_CHANNEL + position ? pulse : 0.0f;
}

float synthesizeTapChannel(const TapKeyframes* track, const TapLiveMarker* marker, double timeFrames, double frameRate,
                           double latencySeconds, std::chrono::steady_clock::time_point now) {
    if (!track || !(frameRate > 0.0)) return 0.0f;
    // The latency moves the lookup forward in frames: frame 100 at 30 fps with 0.05 s looks up
    // frame 101.5.
    const double lookup = timeFrames + latencySeconds * frameRate;
    double key = 0.0;
    if (!track->latestKeyAtOrBefore(lookup, key)) return 0.0f;
    double decay = PULSE_DECAY_SEC;
    // The slower decay applies only to a marker that was set, lies within half a frame of the key
    // found, and was pressed less than TAP_LIVE_WINDOW_MS ago.
    if (marker && marker->timeFrames > -1e17 && std::fabs(marker->timeFrames - key) <= 0.5 &&
        now - marker->pressedAt < std::chrono::milliseconds(TAP_LIVE_WINDOW_MS))
        decay = TAP_LIVE_DECAY_SEC;
    return static_cast<float>(std::exp(-((lookup - key) / frameRate) / decay));
}
