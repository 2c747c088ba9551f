// Draws the five occlusion silhouettes (branches and grass, dark on white) and writes them as EXR files.
//
// Usage: tovx_silhouettes OUTPUT_DIR
// The drawing is fully deterministic (own random generator, no library distributions), so every build
// embeds byte-identical images.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <tinyexr.h>

namespace {

// Width and height in pixels of every image; the canvas, the EXR header and the edge positions in
// drawBranches and drawGrass all use it.
constexpr int kSize = 512;

// xorshift64*: the same sequence on every platform.
class Random {
public:
    // Xorshift started from zero stays at zero forever, so a zero seed is replaced by a fixed
    // nonzero constant.
    explicit Random(std::uint64_t seed) : state_(seed ? seed : 0x9e3779b97f4a7c15ull) {}
    double next() {
        // The three shifts advance the state; the product then scrambles it, and the top 53 bits
        // divided by 2^53 give a double in [0, 1) that never reaches 1.
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<double>((state_ * 0x2545f4914f6cdd1dull) >> 11) / 9007199254740992.0;
    }
    // Uniform in [lo, hi); e.g. range(-0.5, 0.5) with next() = 0.25 gives -0.25.
    double range(double lo, double hi) { return lo + (hi - lo) * next(); }

private:
    std::uint64_t state_;
};

// Coverage in [0, 1]; shapes combine by maximum, edges are anti-aliased over one pixel.
class Canvas {
public:
    // Every pixel starts uncovered, so an untouched canvas comes out all white.
    Canvas() : coverage_(static_cast<std::size_t>(kSize) * kSize, 0.0f) {}

    // A segment whose radius goes from r0 at (x0, y0) to r1 at (x1, y1).
    void taperedSegment(double x0, double y0, double x1, double y1, double r0, double r1) {
        // No pixel farther away than the larger radius plus one pixel of anti-aliasing can change,
        // so the loops cover only this box, clipped to the image; endpoints may lie outside the
        // frame.
        const double rmax = std::max(r0, r1) + 1.0;
        const int minX = std::max(0, static_cast<int>(std::floor(std::min(x0, x1) - rmax)));
        const int maxX = std::min(kSize - 1, static_cast<int>(std::ceil(std::max(x0, x1) + rmax)));
        const int minY = std::max(0, static_cast<int>(std::floor(std::min(y0, y1) - rmax)));
        const int maxY = std::min(kSize - 1, static_cast<int>(std::ceil(std::max(y0, y1) + rmax)));
        const double dx = x1 - x0, dy = y1 - y0;
        // The floor on the squared length keeps a zero-length segment from dividing by zero; t is
        // then 0 everywhere and a disc of radius r0 is drawn.
        const double len2 = std::max(dx * dx + dy * dy, 1e-12);
        for (int y = minY; y <= maxY; ++y) {
            for (int x = minX; x <= maxX; ++x) {
                const double px = x + 0.5 - x0, py = y + 0.5 - y0;
                // t projects the pixel centre onto the segment and is clamped, so points past
                // either end measure to that endpoint and the ends come out round.
                const double t = std::clamp((px * dx + py * dy) / len2, 0.0, 1.0);
                const double ex = px - t * dx, ey = py - t * dy;
                const double radius = r0 + (r1 - r0) * t;
                // Radius minus distance plus 0.5 is the coverage ramp: a pixel centre exactly on
                // the edge gets 0.5, half a pixel inside gets 1, half a pixel outside gets 0.
                put(x, y, radius - std::sqrt(ex * ex + ey * ey) + 0.5);
            }
        }
    }

    void ellipse(double cx, double cy, double rx, double ry, double angle) {
        const double r = std::max(rx, ry) + 1.0;
        const double c = std::cos(angle), s = std::sin(angle);
        for (int y = std::max(0, int(cy - r)); y <= std::min(kSize - 1, int(cy + r)); ++y) {
            for (int x = std::max(0, int(cx - r)); x <= std::min(kSize - 1, int(cx + r)); ++x) {
                const double px = x + 0.5 - cx, py = y + 0.5 - cy;
                // u and v are the pixel centre rotated into the ellipse's frame and divided by its
                // semi-axes, so d is exactly 1 on the outline; rx lies along the angle.
                const double u = (px * c + py * s) / rx, v = (-px * s + py * c) / ry;
                const double d = std::sqrt(u * u + v * v);
                // (1 - d) times the smaller semi-axis approximates the distance to the outline in
                // pixels, giving a ramp about one pixel wide; e.g. rx = 8, ry = 3, d = 0.9 gives
                // 0.1 * 3 + 0.5 = 0.8.
                put(x, y, (1.0 - d) * std::min(rx, ry) + 0.5);
            }
        }
    }

    // Rows top first, as EXR stores them: luminance 1 - coverage.
    std::vector<float> luminance() const {
        std::vector<float> out(coverage_.size());
        // Full coverage becomes black (0), no coverage white (1).
        for (std::size_t i = 0; i < coverage_.size(); ++i) out[i] = 1.0f - coverage_[i];
        return out;
    }

private:
    void put(int x, int y, double value) {
        float& c = coverage_[static_cast<std::size_t>(y) * kSize + x];
        // Keeping the maximum makes the drawing order irrelevant, and overlapping shapes never go
        // above full coverage.
        c = std::max(c, static_cast<float>(std::clamp(value, 0.0, 1.0)));
    }
    std::vector<float> coverage_;
};

// depth is the level where limbs stop splitting, trunkRadius the base limb radius before random
// scaling, leafChance the probability that a tip gets leaves (0 gives none), children the number
// of sub-limbs per split.
struct BranchStyle {
    int depth;
    double trunkRadius;
    double leafChance;
    int children;
};

// Draws one limb from (x, y), then either leaves at its tip or recursion into children from there;
// the random numbers are drawn in a fixed order, so the picture depends only on the seed.
void branch(Canvas& canvas, Random& rng, const BranchStyle& style, double x, double y, double angle, double length,
            double radius, int depth) {
    // A slightly bent limb made of a few segments.
    const int pieces = 4;
    double cx = x, cy = y, a = angle;
    for (int i = 0; i < pieces; ++i) {
        const double nx = cx + std::cos(a) * length / pieces;
        const double ny = cy + std::sin(a) * length / pieces;
        // The radius falls linearly by 35% over the limb; e.g. radius 8 gives pieces 8 to 7.3, 7.3
        // to 6.6, 6.6 to 5.9 and 5.9 to 5.2.
        const double r0 = radius * (1.0 - 0.35 * i / pieces);
        const double r1 = radius * (1.0 - 0.35 * (i + 1) / pieces);
        canvas.taperedSegment(cx, cy, nx, ny, r0, r1);
        cx = nx;
        cy = ny;
        // The direction drifts by up to 0.18 rad after each piece; the final a is the direction
        // that leaves and children start from.
        a += rng.range(-0.18, 0.18);
    }
    // Recursion ends at the style's depth or once a limb is thinner than 0.6 px, so with 2
    // children and depth 6 a trunk has at most 2^6 = 64 tips.
    if (depth >= style.depth || radius < 0.6) {
        if (rng.next() < style.leafChance) {
            // Two to five leaves, since next() stays below 1.
            const int leaves = 2 + static_cast<int>(rng.next() * 4);
            for (int k = 0; k < leaves; ++k) {
                const double la = a + rng.range(-1.4, 1.4);
                const double d = rng.range(2.0, 9.0);
                canvas.ellipse(cx + std::cos(la) * d, cy + std::sin(la) * d, rng.range(5.0, 11.0), rng.range(2.0, 4.5),
                               la);
            }
        }
        return;
    }
    for (int k = 0; k < style.children; ++k) {
        // Children alternate sides: even k turns one way by 0.3 to 0.8 rad, odd k the other way.
        const double spread = rng.range(0.3, 0.8) * (k % 2 == 0 ? 1.0 : -1.0);
        // Each child is 62 to 80% as long and 55 to 72% as thick as its parent.
        branch(canvas, rng, style, cx, cy, a + spread, length * rng.range(0.62, 0.8), radius * rng.range(0.55, 0.72),
               depth + 1);
    }
}

// One generator serves the whole image, so each limb's numbers follow the previous limb's;
// changing the limb count or the style changes every later limb.
std::vector<float> drawBranches(std::uint64_t seed, const BranchStyle& style, int limbs) {
    Canvas canvas;
    Random rng(seed);
    for (int i = 0; i < limbs; ++i) {
        // Limbs enter from the left, top and right edges and reach into the frame.
        const int edge = i % 3;
        double x, y, angle;
        if (edge == 0) {
            // Starting 10 px outside the frame keeps the round end cap out of view.
            x = -10.0;
            y = rng.range(40.0, 470.0);
            angle = rng.range(-0.5, 0.5);
        } else if (edge == 1) {
            x = rng.range(40.0, 470.0);
            y = -10.0;
            // About a quarter turn, pointing down into the frame, since rows grow downward.
            angle = 1.5708 + rng.range(-0.6, 0.6);
        } else {
            x = kSize + 10.0;
            y = rng.range(40.0, 470.0);
            // About a half turn, pointing left into the frame from beyond the right edge.
            angle = 3.14159 + rng.range(-0.5, 0.5);
        }
        branch(canvas, rng, style, x, y, angle, rng.range(150.0, 230.0), style.trunkRadius * rng.range(0.8, 1.2), 0);
    }
    return canvas.luminance();
}

std::vector<float> drawGrass(std::uint64_t seed, int blades, double minHeight, double maxHeight, double width) {
    Canvas canvas;
    Random rng(seed);
    for (int i = 0; i < blades; ++i) {
        // A blade rises from below the bottom edge and bends sideways along a quadratic curve.
        const double baseX = rng.range(-20.0, kSize + 20.0);
        // The base lies 5 px below the last row, so the blade's round root cap stays out of view.
        const double baseY = kSize + 5.0;
        const double height = rng.range(minHeight, maxHeight);
        // Lean and bend scale with the height, so tall and short blades curve in the same
        // proportion.
        const double lean = rng.range(-0.45, 0.45) * height;
        const double bend = rng.range(-0.25, 0.25) * height;
        const double halfWidth = width * rng.range(0.6, 1.4);
        const int steps = 16;
        double px = baseX, py = baseY;
        for (int s = 1; s <= steps; ++s) {
            const double t = static_cast<double>(s) / steps;
            // At the tip (t = 1) the blade has moved sideways by lean + bend, while y rises
            // linearly.
            const double x = baseX + lean * t + bend * t * t;
            const double y = baseY - height * t;
            // The blade narrows linearly to a 0.3 px tip; e.g. halfWidth 5 at s = 16 draws from
            // 0.3125 to 0.3.
            const double r0 = halfWidth * (1.0 - static_cast<double>(s - 1) / steps);
            const double r1 = halfWidth * (1.0 - t) + 0.3;
            canvas.taperedSegment(px, py, x, y, r0, r1);
            px = x;
            py = y;
        }
    }
    return canvas.luminance();
}

// Writes the luminance as three identical channels; halfFloat chooses half precision in the file,
// compression is a tinyexr compression type. On failure it prints the reason and returns false.
bool writeExr(const std::string& path, const std::vector<float>& luminance, bool halfFloat, int compression) {
    // Channels in the order EXR files list them: B, G, R.
    std::vector<float> planes[3] = {luminance, luminance, luminance};
    float* planePointers[3] = {planes[0].data(), planes[1].data(), planes[2].data()};

    EXRImage image;
    InitEXRImage(&image);
    // tinyexr takes the planes as byte pointers; the local planes stay alive until the save below
    // has finished.
    image.images = reinterpret_cast<unsigned char**>(planePointers);
    image.width = kSize;
    image.height = kSize;
    image.num_channels = 3;

    EXRHeader header;
    InitEXRHeader(&header);
    EXRChannelInfo channels[3] = {};
    const char* names[3] = {"B", "G", "R"};
    int pixelTypes[3], requestedTypes[3];
    for (int c = 0; c < 3; ++c) {
        std::snprintf(channels[c].name, sizeof(channels[c].name), "%s", names[c]);
        // pixel_types describes the data in memory (always float); requested_pixel_types is what
        // goes into the file.
        pixelTypes[c] = TINYEXR_PIXELTYPE_FLOAT;
        requestedTypes[c] = halfFloat ? TINYEXR_PIXELTYPE_HALF : TINYEXR_PIXELTYPE_FLOAT;
    }
    header.num_channels = 3;
    header.channels = channels;
    header.pixel_types = pixelTypes;
    header.requested_pixel_types = requestedTypes;
    header.compression_type = compression;

    const char* err = nullptr;
    if (SaveEXRImageToFile(&image, &header, path.c_str(), &err) != TINYEXR_SUCCESS) {
        std::fprintf(stderr, "tovx_silhouettes: cannot write %s: %s\n", path.c_str(), err ? err : "unknown error");
        // The error text is allocated by tinyexr and is freed only when it was set.
        if (err) FreeEXRErrorMessage(err);
        return false;
    }
    return true;
}

}  // namespace

// Exits with 2 on bad usage, 1 if any file fails and 0 otherwise; after the first failure the &&
// skips drawing and writing the rest.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tovx_silhouettes OUTPUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // dense: depth 6, 9 px trunks, leaves on 85% of tips, 2 children; thin: depth 5, 4 px trunks,
    // no leaves.
    const BranchStyle dense{6, 9.0, 0.85, 2};
    const BranchStyle thin{5, 4.0, 0.0, 2};
    bool ok = true;
    ok = ok && writeExr(dir + "/branches_dense.exr", drawBranches(0xb4a7c3e5ull, dense, 6), true,
                        TINYEXR_COMPRESSIONTYPE_RLE);
    // The thin branches alone are stored as full floats with ZIP compression; the other images use
    // half floats with RLE.
    ok = ok &&
         writeExr(dir + "/branches_thin.exr", drawBranches(0x51d7e2a1ull, thin, 4), false, TINYEXR_COMPRESSIONTYPE_ZIP);
    ok = ok && writeExr(dir + "/grass_dense.exr", drawGrass(0x6a09e667ull, 260, 180.0, 470.0, 5.0), true,
                        TINYEXR_COMPRESSIONTYPE_RLE);
    ok = ok && writeExr(dir + "/grass_sparse_1.exr", drawGrass(0xbb67ae85ull, 55, 140.0, 420.0, 4.0), true,
                        TINYEXR_COMPRESSIONTYPE_RLE);
    ok = ok && writeExr(dir + "/grass_sparse_2.exr", drawGrass(0x3c6ef372ull, 70, 100.0, 360.0, 3.2), true,
                        TINYEXR_COMPRESSIONTYPE_RLE);
    return ok ? 0 : 1;
}
