// MagnitudeSpectrum: window, FFT and magnitudes, skipping aubio's phase computation, which nothing here uses.
#include "tools/vantrel_audio/MagnitudeSpectrum.h"

#include <algorithm>
#include <cmath>

MagnitudeSpectrum::MagnitudeSpectrum(unsigned window)
    : window_(window), hann_(window), fft_(new_aubio_fft(window)), frame_(new_fvec(window)),
      complexSpectrum_(new_fvec(window)), spectrum_(new_cvec(window)) {
    for (unsigned i = 0; i < window; ++i) {
        // Periodic Hann: it divides by window, not window - 1, so w[0] is 0 and the peak falls at
        // window / 2. Example, window 4: 0, 0.5, 1, 0.5, with energy 1.5.
        hann_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / window));
        windowEnergy_ += hann_[i] * hann_[i];
    }
}

const cvec_t& MagnitudeSpectrum::of(const std::vector<float>& mono, long start) {
    const long size = window_;
    const long length = static_cast<long>(mono.size());
    // Example: start -100 with window 1024 zeroes the first 100 samples; last stops where the
    // sound runs out.
    const long first = std::clamp(-start, 0L, size);
    const long last = std::clamp(length - start, first, size);
    float* out = frame_->data;
    std::fill(out, out + first, 0.0f);
    for (long k = first; k < last; ++k) out[k] = mono[start + k] * hann_[k];
    std::fill(out + last, out + size, 0.0f);
    aubio_fft_do_complex(fft_.get(), frame_.get(), complexSpectrum_.get());
    // The magnitudes go into spectrum_, which the next call overwrites.
    aubio_fft_get_norm(complexSpectrum_.get(), spectrum_.get());
    return *spectrum_;
}
