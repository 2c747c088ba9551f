// CPU fast paths of the lens blur and post blur: instruction-set dispatch and the padded source planes.
#include "kernels/cpu/lensblur_cpu.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

#include "kernels/post_blur.h"
#include "kernels/velmoran_lens_blur_v01.h"

namespace tovx {
namespace kernels {
namespace cpu {

// The scalar helpers above are compiled for the baseline; only the lane code below uses wider instructions,
// so no shared inline function is ever emitted with instructions an older processor lacks.
// Lane code keeps the bodies' rounding: no contraction into fused multiply-adds, no errno on sqrt.
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#pragma GCC optimize("no-math-errno", "fp-contract=off")
#define TOVX_SIMD_NS avx2
#define TOVX_SIMD_AVX512 0
#include "kernels/cpu/lensblur_simd_impl.h"
#include "kernels/cpu/postblur_simd_impl.h"
#undef TOVX_SIMD_NS
#undef TOVX_SIMD_AVX512
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,avx2,fma")
#pragma GCC optimize("no-math-errno", "fp-contract=off")
#define TOVX_SIMD_NS avx512
#define TOVX_SIMD_AVX512 1
#include "kernels/cpu/lensblur_simd_impl.h"
#include "kernels/cpu/postblur_simd_impl.h"
#undef TOVX_SIMD_NS
#undef TOVX_SIMD_AVX512
#pragma GCC pop_options

namespace {

// The lane code of one instruction set, or of none (the bodies per pixel).
struct LaneKernels {
    void (*fillPlanarRows)(const TovxCpuTexture* texture, PlanarImage& image, int y0, int y1);
    void (*lensBlurBlock)(const FastPassArgs& args, int x0, int y0, int rows);
    void (*preparePostBlur)(const FastPassArgs& args, PostBlurPlan& plan);
    void (*postBlurRows)(const FastPassArgs& args, const PostBlurPlan& plan, int y0, int rows);
    void (*postBlurTile)(const FastPassArgs& args, const PostBlurPlan& plan, int x0, int y0, int rows);
    void (*powLanes)(const float* x, float y, float* out);
};

void bodyBlock(const FastPassArgs& args, int x0, int y0, int rows) {
    for (int y = y0; y < y0 + rows; ++y)
        for (int x = x0; x < x0 + kGroupWidth && x < args.system.width; ++x)
            lensBlurPixel(x, y, args.system, args.sources, args.output, args.params, args.bundled);
}

void bodyPow(const float* x, float y, float* out) {
    for (int k = 0; k < kGroupWidth; ++k) out[k] = powf(x[k], y);
}

// By SimdLevel. Planes and post blur plans exist only for the lane code, so None has none of those.
const LaneKernels kLaneKernels[] = {
    {nullptr, &bodyBlock, nullptr, nullptr, nullptr, &bodyPow},
    {&avx2::fillPlanarRows, &avx2::lensBlurBlock, &avx2::preparePostBlur, &avx2::postBlurRows, &avx2::postBlurTile,
     &avx2::powLanes},
    {&avx512::fillPlanarRows, &avx512::lensBlurBlock, &avx512::preparePostBlur, &avx512::postBlurRows,
     &avx512::postBlurTile, &avx512::powLanes},
};

SimdLevel detect() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return SimdLevel::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return SimdLevel::Avx2;
    return SimdLevel::None;
}

SimdLevel initialLevel() {
    const SimdLevel best = detectedSimdLevel();
    const char* env = std::getenv("TOVX_CPU_SIMD");
    if (!env) return best;
    SimdLevel wanted = best;
    if (std::strcmp(env, "none") == 0) wanted = SimdLevel::None;
    if (std::strcmp(env, "avx2") == 0) wanted = SimdLevel::Avx2;
    return wanted < best ? wanted : best;
}

// The level and its table, chosen at start-up; tests and benchmarks may lower the level.
SimdLevel level = initialLevel();
const LaneKernels* active = &kLaneKernels[static_cast<int>(level)];

const TovxCpuTexture* cpuTexture(TovxTexture texture) { return reinterpret_cast<const TovxCpuTexture*>(texture); }

}  // namespace

SimdLevel detectedSimdLevel() {
    static const SimdLevel detected = detect();
    return detected;
}

SimdLevel simdLevel() { return level; }

void setSimdLevel(SimdLevel wanted) {
    const SimdLevel best = detectedSimdLevel();
    level = wanted < best ? wanted : best;
    active = &kLaneKernels[static_cast<int>(level)];
}

bool fastPathTextureSupported(TovxTexture texture) {
    const TovxCpuTexture* t = cpuTexture(texture);
    return t && t->base && t->width > 0 && t->height > 0 && t->filter == TOVX_FILTER_LINEAR && t->normalized &&
           t->addressX == TOVX_ADDRESS_CLAMP && t->addressY == TOVX_ADDRESS_CLAMP;
}

void preparePlanarImage(TovxTexture texture, PlanarImage& image) {
    const TovxCpuTexture* t = cpuTexture(texture);
    image.width = t->width;
    image.height = t->height;
    image.stride = (PlanarImage::kPadLeft + t->width + PlanarImage::kPadRight + 15) / 16 * 16;
    image.planeFloats = image.stride * (t->height + 2);
    image.storage.resize(static_cast<size_t>(image.planeFloats) * 4 + 15);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(image.storage.data());
    image.align = static_cast<int>((64 - address % 64) % 64 / sizeof(float));
}

void fillPlanarRows(TovxTexture texture, PlanarImage& image, int y0, int y1) {
    active->fillPlanarRows(cpuTexture(texture), image, y0, y1);
}

void lensBlurBlock(const FastPassArgs& args, int x0, int y0, int rows) { active->lensBlurBlock(args, x0, y0, rows); }

bool postBlurFrameUniform(const AnimatedParameters& params) { return !params.boolParams[lensslot::FALLOFF_ENABLE]; }

void preparePostBlur(const FastPassArgs& args, PostBlurPlan& plan) { active->preparePostBlur(args, plan); }

void postBlurRows(const FastPassArgs& args, const PostBlurPlan& plan, int y0, int rows) {
    active->postBlurRows(args, plan, y0, rows);
}

void postBlurTile(const FastPassArgs& args, const PostBlurPlan& plan, int x0, int y0, int rows) {
    active->postBlurTile(args, plan, x0, y0, rows);
}

void powLanes(const float* x, float y, float* out, SimdLevel wanted) {
    kLaneKernels[static_cast<int>(wanted < detectedSimdLevel() ? wanted : detectedSimdLevel())].powLanes(x, y, out);
}

}  // namespace cpu
}  // namespace kernels
}  // namespace tovx
