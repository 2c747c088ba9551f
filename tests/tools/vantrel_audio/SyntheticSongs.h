// Drum songs with known beats for the beat tracker's tests: rhythmic feels that mislead trackers about the metrical
// level, at steady or changing tempi.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/tools/vantrel_audio/ToolTestSupport.h"

namespace tooltest {

enum class Feel { Straight, StrongEighths, Triplets, Swing, SyncopatedKicks };

inline std::string feelName(Feel feel) {
    switch (feel) {
    case Feel::Straight: return "straight";
    case Feel::StrongEighths: return "strong eighths";
    case Feel::Triplets: return "triplets";
    case Feel::Swing: return "swing";
    case Feel::SyncopatedKicks: return "syncopated kicks";
    }
    return "?";
}

// Beat instants from a tempo that may change with time, until a time.
inline std::vector<double> beatsAtTempo(const std::function<double(double)>& bpmAt, double first, double until) {
    std::vector<double> beats;
    for (double t = first; t < until; t += 60.0 / bpmAt(t)) beats.push_back(t);
    return beats;
}

inline std::vector<double> steadyBeats(double bpm, double first, double until) {
    return beatsAtTempo([bpm](double) { return bpm; }, first, until);
}

// A palm-muted low E: a bright, quickly damped sawtooth.
inline Signal mutedString(int rate) {
    Signal s(static_cast<size_t>(0.09 * rate));
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        s[i] = static_cast<float>(0.2 * std::exp(-t * 35) * (2 * std::fmod(82.4 * t, 1.0) - 1));
    }
    return s;
}

struct Song {
    Signal signal;
    std::vector<double> beats;
};

// A four-beat drum pattern over the given beats, each hit placed between its beat and the next:
// - straight: kick on 1 and 3, snare on 2 and 4, hi-hat on every eighth;
// - strong eighths: the same with a loud hi-hat and a palm-muted low string on every eighth;
// - triplets: the hi-hat on every triplet eighth (a shuffle in 12/8);
// - swing: the hi-hat on each beat and two thirds of the way to the next;
// - syncopated kicks: the straight pattern with a kick added on the "and" of 2.
// Hits after the signal's end are cut off; beats closer than 50 ms to the end are not counted.
inline Song drumSong(Feel feel, const std::vector<double>& beatTimes, double seconds, int rate) {
    Song song{silence(seconds, rate), {}};
    const Signal kickSound = kick(rate), snareSound = snare(rate), hatSound = hat(rate);
    Signal loudHat = hatSound;
    for (float& v : loudHat) v *= 3.0f;
    const Signal chug = mutedString(rate);
    for (size_t i = 0; i + 1 < beatTimes.size(); ++i) {
        const double t = beatTimes[i], length = beatTimes[i + 1] - t;
        const int inBar = static_cast<int>(i % 4);
        const auto at = [&](double fraction, const Signal& sound) {
            addAt(song.signal, t + fraction * length, sound, rate);
        };
        const bool syncopated = feel == Feel::SyncopatedKicks;
        if (inBar == 0 || inBar == 2) at(0, kickSound);
        if (inBar == 1 || inBar == 3) at(0, snareSound);
        if (syncopated && inBar == 1) at(0.5, kickSound);
        switch (feel) {
        case Feel::Triplets:
            for (double f : {0.0, 1.0 / 3, 2.0 / 3}) at(f, hatSound);
            break;
        case Feel::Swing:
            for (double f : {0.0, 2.0 / 3}) at(f, hatSound);
            break;
        case Feel::StrongEighths:
            for (double f : {0.0, 0.5}) at(f, loudHat), at(f, chug);
            break;
        default:
            for (double f : {0.0, 0.5}) at(f, hatSound);
        }
    }
    for (double t : beatTimes)
        if (t < seconds - 0.05) song.beats.push_back(t);
    return song;
}

}  // namespace tooltest
