// Cutting Hann-windowed frames out of a sound, with silence before its start and after its end.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

inline std::vector<float> hannWindow(unsigned size) {
    std::vector<float> w(size);
    for (unsigned i = 0; i < size; ++i) w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / size));
    return w;
}

// out[k] = mono[start + k] * window[k] for k < window.size(), 0 where start + k falls outside the sound.
inline void cutWindowedFrame(const std::vector<float>& mono, long start, const std::vector<float>& window, float* out) {
    const long size = static_cast<long>(window.size());
    const long length = static_cast<long>(mono.size());
    const long first = std::clamp(-start, 0L, size);
    const long last = std::clamp(length - start, first, size);
    std::fill(out, out + first, 0.0f);
    for (long k = first; k < last; ++k) out[k] = mono[start + k] * window[k];
    std::fill(out + last, out + size, 0.0f);
}
