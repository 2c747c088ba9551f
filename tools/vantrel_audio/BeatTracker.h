// The onset functions of a sound, aubio's tempo pass over it, and its beat instants.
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

// aubio's tempo tracker run over a whole sound. Made on one thread, it may run on another.
class AubioTempo {
public:
    explicit AubioTempo(double sampleRate);
    // The median of the tempi aubio reports at its beats; 0 when it found none.
    double medianBpm(const std::vector<float>& mono);

private:
    unsigned decimation_;
    unsigned hop_;
    TempoPtr tempo_;
    FvecPtr in_, out_;
};

// The tempo aubio proposes is refined on the onset function, and the beats are placed by dynamic
// programming over the whole sound, so they sit on the onsets from the first beat on instead of after
// the seconds aubio's own tracker needs to lock in.
BeatTrack trackBeats(const OnsetEnvelope& envelope, double aubioBpm, double durationSeconds);
