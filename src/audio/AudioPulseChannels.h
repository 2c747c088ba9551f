// The channels made at render time: a pulse on every beat, counted through the bar, and taps keyed on four tracks.
#pragma once

#include <chrono>

class AudioDataCache;

// Seconds over which a beat or tap pulse decays to 1/e.
constexpr double PULSE_DECAY_SEC = 0.1;
// A tap just played live on the keyboard decays slower, so the press reads as a hit while the host plays.
constexpr double TAP_LIVE_DECAY_SEC = 0.3;
constexpr int TAP_LIVE_WINDOW_MS = 500;

// The last live key press on one tap channel.
struct TapLiveMarker {
    static constexpr double kNone = -1e18;
    double timeFrames = kNone;
    std::chrono::steady_clock::time_point pressedAt{};
};

// The animation keys of one tap track.
class TapKeyframes {
public:
    // The time of the latest key at or before timeFrames; false when there is none.
    virtual bool latestKeyAtOrBefore(double timeFrames, double& keyTime) const = 0;

protected:
    ~TapKeyframes() = default;
};

// Channels 11 (every beat) and 12 to 19 (beat 1 to 8 of a bar of pulsesPerMeasure beats, rotated by beatOffset):
// exp(-(t - b) / PULSE_DECAY_SEC) after the latest beat b at or before t; 0 before the first beat.
float synthesizeGlobalChannel(const AudioDataCache& analysis, int channel, double timeSeconds, int pulsesPerMeasure,
                              int beatOffset);

// A tap channel: the pulse after the latest key of the track at or before the time (in frames) moved by the
// latency; 0 without a track, keys or a frame rate.
float synthesizeTapChannel(const TapKeyframes* track, const TapLiveMarker* marker, double timeFrames, double frameRate,
                           double latencySeconds, std::chrono::steady_clock::time_point now);
