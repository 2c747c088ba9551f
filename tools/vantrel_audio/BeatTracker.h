// The onset functions of a sound and its beat instants.
#pragma once

#include <vector>

#include "tools/vantrel_audio/AubioHandles.h"
#include "tools/vantrel_audio/MagnitudeSpectrum.h"

// Two onset functions, one value per hop. aubio's spectral flux adds up magnitudes, so the broad noise of a
// hi-hat counts as much as a kick: right for showing every onset. The rise in power favours the loud, low
// hits that carry the beat, and off-beat hi-hats stay small: right for telling beats from off-beats.
struct OnsetEnvelope {
    std::vector<float> flux;
    std::vector<float> powerRise;
    double frameRate = 0;  // values per second; value j describes the instant j / frameRate
};

// Both functions over windows of about 23 ms centred every 5.8 ms. Made on one thread, it may run on another.
class OnsetAnalyser {
public:
    explicit OnsetAnalyser(double sampleRate);
    OnsetEnvelope envelope(const std::vector<float>& mono);

private:
    double sampleRate_;
    unsigned hop_;
    MagnitudeSpectrum spectrum_;
    SpecdescPtr flux_;
    FvecPtr value_;
};

struct BeatTrack {
    std::vector<double> times;  // seconds, ascending
    // How sure each beat is: 1 for an ordinary beat, less where a beat falls in a quiet stretch without onsets.
    std::vector<float> strengths;
};

// The beats of a sound from its power rise. The tempo is followed along the sound (it may drift or change), its
// metrical level is chosen on the music among the simple relatives of the strongest periodicity, the beats are
// placed by dynamic programming, and each beat's time is taken between frames from the peak of its onset.
BeatTrack trackBeats(const OnsetEnvelope& envelope, double durationSeconds);
