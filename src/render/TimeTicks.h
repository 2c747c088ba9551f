// Frame times as the whole numbers the render uses: frame numbers, and the 24ths of a second kernels carry.
#pragma once

#include <cmath>
#include <limits>

namespace tovx {

// Truncated toward zero; NaN gives 0 and values beyond the int range saturate, where a plain conversion would be
// undefined (a host may send any double as a time).
inline int truncatedInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

inline int timeTicks(double time) { return truncatedInt(time * 24.0); }

}  // namespace tovx
