// Owning handles for aubio objects, so every early return frees them.
#pragma once

#include <aubio/aubio.h>

#include <memory>

template <typename T, void (*Delete)(T*)>
struct AubioDeleter {
    void operator()(T* p) const {
        if (p) Delete(p);
    }
};

using FvecPtr = std::unique_ptr<fvec_t, AubioDeleter<fvec_t, del_fvec>>;
using CvecPtr = std::unique_ptr<cvec_t, AubioDeleter<cvec_t, del_cvec>>;
using FftPtr = std::unique_ptr<aubio_fft_t, AubioDeleter<aubio_fft_t, del_aubio_fft>>;
using SpecdescPtr = std::unique_ptr<aubio_specdesc_t, AubioDeleter<aubio_specdesc_t, del_aubio_specdesc>>;

// The power of two nearest to value, at least minimum.
inline unsigned nearestPowerOfTwo(double value, unsigned minimum) {
    unsigned p = minimum;
    while (p * 2 <= value * 1.41421356) p *= 2;
    return p;
}
