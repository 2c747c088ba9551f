// Magnitude spectra of Hann-windowed frames of a sound through aubio's FFT.
#pragma once

#include <vector>

#include "tools/vantrel_audio/AubioHandles.h"

class MagnitudeSpectrum {
public:
    // The FFT plan is made here: objects made on one thread may then run on others.
    explicit MagnitudeSpectrum(unsigned window);

    // Windows the frame starting at sample start (silence outside the sound) and returns its magnitudes,
    // window / 2 + 1 bins; valid until the next call.
    const cvec_t& of(const std::vector<float>& mono, long start);
    // The windowed samples of the last frame.
    const fvec_t& frame() const { return *frame_; }
    unsigned window() const { return window_; }
    // The sum of the squared window, for loudness from windowed samples.
    double windowEnergy() const { return windowEnergy_; }

private:
    unsigned window_;
    std::vector<float> hann_;
    double windowEnergy_ = 0;
    FftPtr fft_;
    FvecPtr frame_, complexSpectrum_;
    CvecPtr spectrum_;
};
