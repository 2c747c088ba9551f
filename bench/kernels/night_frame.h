// The benchmarks' picture: a dark frame with sparse HDR highlights, the same texels for every benchmark.
#pragma once

#include <cstddef>
#include <vector>

namespace tovxbench {

// RGBA floats, rows top to bottom.
inline std::vector<float> nightFrame(int width, int height) {
    std::vector<float> texels(static_cast<std::size_t>(width) * height * 4);
    unsigned s = 12345;
    for (std::size_t i = 0; i < texels.size(); i += 4) {
        s = s * 1664525u + 1013904223u;
        const float r = (s >> 8) / 16777216.0f;
        const float v = r > 0.997f ? 5.0f + 200.0f * (r - 0.997f) * 100.0f : 0.02f + 0.05f * r;
        texels[i] = v;
        texels[i + 1] = v * 0.85f;
        texels[i + 2] = v * 0.7f;
        texels[i + 3] = 1.0f;
    }
    return texels;
}

}  // namespace tovxbench
