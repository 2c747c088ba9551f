// Writes the demo's sample picture: a night street with HDR lights (values far above 1), so bokeh shows.
//
// Usage: tovx_night_lights OUTPUT.exr [WIDTH HEIGHT]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <tinyexr.h>

namespace {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    double next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<double>((state_ * 0x2545f4914f6cdd1dull) >> 11) / 9007199254740992.0;
    }
    double range(double lo, double hi) { return lo + (hi - lo) * next(); }

private:
    std::uint64_t state_;
};

struct Picture {
    int width, height;
    std::vector<float> rgba;  // top row first, as EXR stores it
    float* at(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }

    // A soft round light; `radius` in pixels, colour in linear HDR units.
    void light(double cx, double cy, double radius, float r, float g, float b) {
        const int x0 = std::max(0, int(cx - radius - 2)), x1 = std::min(width - 1, int(cx + radius + 2));
        const int y0 = std::max(0, int(cy - radius - 2)), y1 = std::min(height - 1, int(cy + radius + 2));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                const float k = static_cast<float>(std::clamp(radius + 0.5 - d, 0.0, 1.0));
                float* p = at(x, y);
                p[0] += k * r;
                p[1] += k * g;
                p[2] += k * b;
            }
    }

    void rect(int x0, int y0, int x1, int y1, float r, float g, float b) {
        for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
                float* p = at(x, y);
                p[0] = r, p[1] = g, p[2] = b;
            }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: tovx_night_lights OUTPUT.exr [WIDTH HEIGHT]\n");
        return 2;
    }
    const int width = argc == 4 ? std::atoi(argv[2]) : 1920;
    const int height = argc == 4 ? std::atoi(argv[3]) : 1080;
    if (width < 16 || height < 16 || width > 16384 || height > 16384) {
        std::fprintf(stderr, "tovx_night_lights: size must be 16 to 16384 pixels a side\n");
        return 2;
    }
    Picture pic{width, height, std::vector<float>(static_cast<std::size_t>(width) * height * 4, 1.0f)};
    const double s = height / 1080.0;

    // Sky: deep blue at the top to a warm city glow at the horizon.
    for (int y = 0; y < height; ++y) {
        const float t = static_cast<float>(y) / height;
        for (int x = 0; x < width; ++x) {
            float* p = pic.at(x, y);
            p[0] = 0.01f + 0.05f * t * t;
            p[1] = 0.012f + 0.03f * t * t;
            p[2] = 0.04f + 0.03f * t;
        }
    }
    Random rng(0x5eed1234abcdull);
    // Buildings: dark blocks with lit windows.
    for (int i = 0; i < 14; ++i) {
        const int bx = int(rng.range(0, width)), bw = int(rng.range(80, 260) * s);
        const int top = int(height * rng.range(0.25, 0.55));
        const float shade = static_cast<float>(rng.range(0.006, 0.02));
        pic.rect(bx, top, bx + bw, height, shade, shade, shade * 1.3f);
        for (int wy = top + int(12 * s); wy < height - int(40 * s); wy += int(28 * s) + 1)
            for (int wx = bx + int(8 * s); wx < bx + bw - int(10 * s); wx += int(22 * s) + 1)
                if (rng.next() < 0.35) pic.rect(wx, wy, wx + int(9 * s) + 1, wy + int(12 * s) + 1, 0.35f, 0.24f, 0.1f);
    }
    // Street lamps, traffic lights, neon and distant car lights: small and very bright.
    for (int i = 0; i < 60; ++i) {
        const double x = rng.range(0, width), y = height * rng.range(0.35, 0.95);
        const int kind = int(rng.next() * 5);
        const double r = rng.range(1.5, 4.0) * s + 0.5;
        switch (kind) {
        case 0: pic.light(x, y, r, 6.0f, 3.8f, 1.2f); break;   // sodium lamp
        case 1: pic.light(x, y, r, 1.2f, 3.0f, 6.0f); break;   // cool LED
        case 2: pic.light(x, y, r, 7.0f, 0.6f, 0.4f); break;   // tail light
        case 3: pic.light(x, y, r, 5.0f, 1.0f, 4.5f); break;   // neon
        default: pic.light(x, y, r, 4.0f, 4.0f, 3.5f); break;  // headlight
        }
    }
    // The moon, in focus if the blur is off.
    pic.light(width * 0.82, height * 0.14, 26 * s, 3.0f, 3.0f, 2.8f);

    const char* err = nullptr;
    if (SaveEXR(pic.rgba.data(), width, height, 4, 0, argv[1], &err) != TINYEXR_SUCCESS) {
        std::fprintf(stderr, "tovx_night_lights: cannot write %s: %s\n", argv[1], err ? err : "unknown error");
        if (err) FreeEXRErrorMessage(err);
        return 1;
    }
    return 0;
}
