// CPU fast paths of the lens blur and post blur: sixteen (AVX-512) or eight (AVX2) neighbouring pixels per
// instruction, the same arithmetic as the per-pixel bodies (which remain the reference and the fallback).
#pragma once

#include <vector>

#include "kernels/kernel_args.h"

namespace tovx {
namespace kernels {
namespace cpu {

enum class SimdLevel { None = 0, Avx2 = 1, Avx512 = 2 };

// The best level this processor runs; TOVX_CPU_SIMD=none|avx2|avx512 lowers it (benchmarks, tests).
SimdLevel detectedSimdLevel();
SimdLevel simdLevel();
void setSimdLevel(SimdLevel level);  // never above the detected level

// A clamp-addressed float4 texture copied into four padded float planes. Columns and rows beyond the
// image repeat the border texel, so neighbouring texels load as one vector without index clamping.
struct PlanarImage {
    // Sixteen floats keep each group's first texel on a 64-byte line, so its plain loads never split lines.
    static constexpr int kPadLeft = 16;
    static constexpr int kPadRight = 36;
    int width = 0;
    int height = 0;
    int stride = 0;       // floats per padded row
    int planeFloats = 0;  // floats per padded plane (height + 2 rows)
    int align = 0;        // leading floats skipped so the planes start on a 64-byte boundary
    std::vector<float> storage;

    // Texel (0, 0) of channel c; rows -1 and height exist, columns -kPadLeft .. width - 1 + kPadRight.
    const float* origin(int c) const {
        return storage.data() + align + static_cast<size_t>(c) * planeFloats + stride + kPadLeft;
    }
};

// Everything one fast launch reads; textures are CPU back-end handles.
struct FastPassArgs {
    SystemParameters system;
    SourceConnections sources;
    AnimatedParameters params;
    BundledResources bundled;
    TovxTexture input;  // the working image (post blur) or unused (lens blur)
    TovxSurface output;
    const PlanarImage* planar;  // the Source (lens blur); unused (post blur)
};

// True when the texture is a linear, clamp-addressed, normalised CPU texture that the fast path can copy.
bool fastPathTextureSupported(TovxTexture texture);
// Copies rows [y0, y1) of the padded planes (call for all rows, -1 .. height, before sampling).
void preparePlanarImage(TovxTexture texture, PlanarImage& image);
void fillPlanarRows(TovxTexture texture, PlanarImage& image, int y0, int y1);

// Sixteen columns from x0 by `rows` rows from y0 (at most kMaxBlockRows); pixels beyond the width are not
// written.
void lensBlurBlock(const FastPassArgs& args, int x0, int y0, int rows);

constexpr int kGroupWidth = 16;
constexpr int kMaxBlockRows = 16;

// The post blur reads the working image in place: each execution interpolates across its direction once per
// texel line, then along it once per tap. Without a falloff every pixel has the same taps, and the plan holds
// what every line shares (entry 0 the centre fetch, entries 2i - 1 and 2i tap i's fetches before and after);
// with one, each pixel's taps are set up as the body does and the lanes run their own weights.
bool postBlurFrameUniform(const AnimatedParameters& params);
constexpr int kPostBlurTileRows = 32;  // rows of one vertical work item
struct PostBlurPlan {
    bool uniform = true;
    bool horizontal = true;
    bool finish = false;      // the last execution also applies the vignette and the Rec.709 encoding
    int lanes = kGroupWidth;  // columns per group of this processor's lane code
    int groups = 0;
    float falloffCos = 1.0f, falloffSin = 0.0f;  // a linear falloff's direction, once per launch
    // Uniform frames only: taps before the first weight under 1e-4, their weights and sum, and the tables.
    int taps = 0;
    float weights[101] = {};
    float weightSum = 1.0f;
    int entries = 1;
    // Horizontal: per group and entry, the lanes' fractions and texels, lane 0's texel and the fetch mode.
    std::vector<float> fraction;
    std::vector<int> index, base, mode;
    // Vertical: per row and entry, the fraction and the two texel rows it blends.
    std::vector<float> rowFraction;
    std::vector<int> row0, row1;
};
void preparePostBlur(const FastPassArgs& args, PostBlurPlan& plan);
// Horizontal: `rows` whole rows from y0. Vertical: plan.lanes columns from x0 by up to kPostBlurTileRows rows.
void postBlurRows(const FastPassArgs& args, const PostBlurPlan& plan, int y0, int rows);
void postBlurTile(const FastPassArgs& args, const PostBlurPlan& plan, int x0, int y0, int rows);

// The lanes' power function on sixteen values at the given level (None uses powf), for accuracy checks.
void powLanes(const float* x, float y, float* out, SimdLevel level);

}  // namespace cpu
}  // namespace kernels
}  // namespace tovx
