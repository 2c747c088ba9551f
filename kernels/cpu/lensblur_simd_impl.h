// Lane bodies of the lens blur and post blur; included once per instruction set by lensblur_cpu.cpp inside a
// target region and a namespace (TOVX_SIMD_NS). Per-pixel set-up reuses the scalar helpers of the bodies; only
// the per-sample work runs in lanes, in the same order of operations. Lanes are one register wide: sixteen
// with AVX-512, eight with AVX2 (GCC keeps wider generic vectors in memory there, several times slower), so
// the AVX2 build runs each group of kGroupWidth pixels as two halves.

namespace TOVX_SIMD_NS {

#ifndef TOVX_LANE_INLINE
#define TOVX_LANE_INLINE static inline __attribute__((always_inline))
#endif

#undef TOVX_LANE_LIST
#if TOVX_SIMD_AVX512
#define TOVX_LANE_BYTES 64
#define TOVX_LANE_LIST 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
#else
#define TOVX_LANE_BYTES 32
#define TOVX_LANE_LIST 0, 1, 2, 3, 4, 5, 6, 7
#endif

typedef float vf __attribute__((vector_size(TOVX_LANE_BYTES)));
typedef int vi __attribute__((vector_size(TOVX_LANE_BYTES)));
typedef double vd __attribute__((vector_size(TOVX_LANE_BYTES)));  // half the lanes, widened
typedef long long vl __attribute__((vector_size(TOVX_LANE_BYTES)));
#undef TOVX_LANE_BYTES

constexpr int L = sizeof(vf) / sizeof(float);
static_assert(kGroupWidth % L == 0, "a group is a whole number of lane sets");

TOVX_LANE_INLINE vi laneIndex() { return vi{TOVX_LANE_LIST}; }

TOVX_LANE_INLINE vf splat(float s) { return vf{} + s; }
TOVX_LANE_INLINE vi splati(int s) { return vi{} + s; }
TOVX_LANE_INLINE vf loadLanes(const float* p) {
    vf v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
// Mask reductions with one compare instruction instead of a loop over lanes.
#if TOVX_SIMD_AVX512
TOVX_LANE_INLINE bool anyTrue(vi m) { return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) != 0; }
TOVX_LANE_INLINE bool allTrue(vi m) { return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) == 0xFFFF; }
#else
TOVX_LANE_INLINE bool anyTrue(vi m) { return _mm256_movemask_ps(_mm256_castsi256_ps((__m256i)m)) != 0; }
TOVX_LANE_INLINE bool allTrue(vi m) { return _mm256_movemask_ps(_mm256_castsi256_ps((__m256i)m)) == 0xFF; }
#endif
TOVX_LANE_INLINE vf vmax0(vf a) { return a > 0.0f ? a : splat(0.0f); }  // NaN becomes 0, as fmaxf(a, 0)
// IEEE square roots of all lanes in one instruction (GCC 12 leaves a loop over lanes scalar); the masked
// AVX-512 form for the reason given at vfloor.
#if TOVX_SIMD_AVX512
TOVX_LANE_INLINE vf vsqrt(vf a) { return (vf)_mm512_maskz_sqrt_ps((__mmask16)0xFFFF, (__m512)a); }
#else
TOVX_LANE_INLINE vf vsqrt(vf a) { return (vf)_mm256_sqrt_ps((__m256)a); }
#endif
#if TOVX_SIMD_AVX512
TOVX_LANE_INLINE vf vfloor(vf a) {
    // The masked form: the plain one hands GCC 12 an undefined pass-through operand it warns about.
    return (vf)_mm512_mask_roundscale_ps((__m512)a, (__mmask16)0xFFFF, (__m512)a,
                                         _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
TOVX_LANE_INLINE vf vceil(vf a) {
    return (vf)_mm512_mask_roundscale_ps((__m512)a, (__mmask16)0xFFFF, (__m512)a,
                                         _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
}
#else
TOVX_LANE_INLINE vf vfloor(vf a) { return (vf)_mm256_floor_ps((__m256)a); }
TOVX_LANE_INLINE vf vceil(vf a) { return (vf)_mm256_ceil_ps((__m256)a); }
#endif
TOVX_LANE_INLINE vf vclamp(vf a, float lo, float hi) {
    a = a > lo ? a : splat(lo);
    return a < hi ? a : splat(hi);
}
// As lensEdgeCoordinate.
TOVX_LANE_INLINE vf vedge(vf c, bool reflect) {
    if (reflect) {
        const vf m = c < 0.0f ? -c : c;
        return m > 1.0f ? 2.0f - m : m;
    }
    return vclamp(c, 0.0f, 1.0f);  // NaN becomes 0, as fminf(fmaxf(c, 0), 1)
}

// ---- power: accurate to about half an ulp of float, evaluated in double lanes ----

TOVX_LANE_INLINE vd pow2i(vl n) {  // 2^n for n in the normal double range
    const vl bits = (n + 1023) << 52;
    vd r;
    __builtin_memcpy(&r, &bits, sizeof r);
    return r;
}

// x^n for a small integer n by repeated squaring in double, from the top bit of n down (no multiply by 1):
// a few roundings of 2^-53 each.
TOVX_LANE_INLINE vd powIntD(vd x, int n) {
    const bool invert = n < 0;
    const unsigned e = invert ? static_cast<unsigned>(-n) : static_cast<unsigned>(n);
    if (e == 0) return vd{} + 1.0;
    vd result = x;
    for (int bit = 30 - __builtin_clz(e); bit >= 0; --bit) {
        result *= result;
        if ((e >> bit) & 1u) result *= x;
    }
    return invert ? 1.0 / result : result;
}

// log2 of positive finite doubles: log m = 2 atanh((m - 1) / (m + 1)) with m in [sqrt(1/2), sqrt(2)).
TOVX_LANE_INLINE vd log2D(vd x) {
    vl bits;
    __builtin_memcpy(&bits, &x, sizeof bits);
    vl e = ((bits >> 52) & 0x7ff) - 1023;
    const vl mbits = (bits & 0x000fffffffffffffLL) | 0x3ff0000000000000LL;
    vd m;
    __builtin_memcpy(&m, &mbits, sizeof m);
    const vl big = m > 1.4142135623730951;
    m = big ? m * 0.5 : m;
    e = big ? e + 1 : e;
    const vd s = (m - 1.0) / (m + 1.0);
    const vd s2 = s * s;
    const vd series =
        2.0 + s2 * (2.0 / 3 + s2 * (2.0 / 5 + s2 * (2.0 / 7 + s2 * (2.0 / 9 + s2 * (2.0 / 11 + s2 * (2.0 / 13))))));
    return __builtin_convertvector(e, vd) + (s * series) * 1.4426950408889634;
}

// 2^z, z clamped to +-300 so the float conversion overflows or underflows exactly as the true value would.
TOVX_LANE_INLINE vd exp2D(vd z) {
    z = z > -300.0 ? z : vd{} - 300.0;
    z = z < 300.0 ? z : vd{} + 300.0;
    const vd shifted = z + 0.5;
    vl n = __builtin_convertvector(shifted, vl);
    n = __builtin_convertvector(n, vd) > shifted ? n - 1 : n;                // floor
    const vd f = (z - __builtin_convertvector(n, vd)) * 0.6931471805599453;  // in [-ln2/2, ln2/2]
    vd p = vd{} + 1.0 / 479001600;
    p = p * f + 1.0 / 39916800;
    p = p * f + 1.0 / 3628800;
    p = p * f + 1.0 / 362880;
    p = p * f + 1.0 / 40320;
    p = p * f + 1.0 / 5040;
    p = p * f + 1.0 / 720;
    p = p * f + 1.0 / 120;
    p = p * f + 1.0 / 24;
    p = p * f + 1.0 / 6;
    p = p * f + 0.5;
    p = p * f + 1.0;
    p = p * f + 1.0;
    return p * pow2i(n);
}

// How one exponent is raised, decided once per group instead of per sample.
struct PowPlan {
    float y;
    bool one;       // y == 0: every result is 1
    bool integral;  // small integer: repeated squaring
    int n;
    double atZero, atInf;  // results for bases 0 and +inf
};

static inline PowPlan powPlan(float y) {
    PowPlan p;
    p.y = y;
    p.one = y == 0.0f;
    p.integral = y == __builtin_floorf(y) && __builtin_fabsf(y) <= 64.0f;
    p.n = p.integral ? static_cast<int>(y) : 0;
    p.atZero = y > 0.0f ? 0.0 : __builtin_inf();
    p.atInf = y > 0.0f ? __builtin_inf() : 0.0;
    return p;
}

TOVX_LANE_INLINE vd powHalf(vd xd, const PowPlan& p) {
    if (p.integral) return powIntD(xd, p.n);
    const vl zero = xd == 0.0;
    const vl inf = xd == __builtin_inf();
    const vd safe = (zero | inf) ? vd{} + 1.0 : xd;
    vd r = exp2D(log2D(safe) * static_cast<double>(p.y));
    r = zero ? vd{} + p.atZero : r;
    return inf ? vd{} + p.atInf : r;
}

// powf for bases >= 0 (every base the kernels pass) and one exponent for all lanes; special cases as IEEE.
TOVX_LANE_INLINE vf vpow(vf x, const PowPlan& p) {
    if (p.one) return splat(1.0f);
        // Conversions through the intrinsics: GCC 12 splits a generic eight-lane conversion into four-lane pieces.
        // Masked forms, as in vfloor: the plain ones hand GCC 12 undefined pass-through operands it warns about.
#if TOVX_SIMD_AVX512
    const __m512 v = (__m512)x;
    const vd lo = (vd)_mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_extractf32x8_ps(0xFF, v, 0));
    const vd hi = (vd)_mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_extractf32x8_ps(0xFF, v, 1));
    const __m256 rlo = _mm512_maskz_cvtpd_ps(0xFF, (__m512d)powHalf(lo, p));
    const __m256 rhi = _mm512_maskz_cvtpd_ps(0xFF, (__m512d)powHalf(hi, p));
    return (vf)_mm512_maskz_insertf32x8(0xFFFF, _mm512_castps256_ps512(rlo), rhi, 1);
#else
    const __m256 v = (__m256)x;
    const vd lo = (vd)_mm256_cvtps_pd(_mm256_castps256_ps128(v));
    const vd hi = (vd)_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
    const __m128 rlo = _mm256_cvtpd_ps((__m256d)powHalf(lo, p));
    const __m128 rhi = _mm256_cvtpd_ps((__m256d)powHalf(hi, p));
    return (vf)_mm256_insertf128_ps(_mm256_castps128_ps256(rlo), rhi, 1);
#endif
}

// Vectors never cross into code built for another instruction set: callers outside pass pointers.
void powLanes(const float* x, float y, float* out) {
    for (int k = 0; k < kGroupWidth; k += L) {
        const vf r = vpow(loadLanes(x + k), powPlan(y));
        __builtin_memcpy(out + k, &r, sizeof r);
    }
}

// Plans for the Rec.709 curves' exponents, made by the group functions.
TOVX_LANE_INLINE vf vrec709ToLinear(vf v, const PowPlan& decode) {
    vf curve = vpow((v + 0.099f) / 1.099f, decode);
    curve = curve < LENS_FLOAT_MAX ? curve : splat(LENS_FLOAT_MAX);  // as lensRec709ToLinear
    return v < 0.081f ? v / 4.5f : curve;
}

// Lanes holding neither infinity nor NaN.
TOVX_LANE_INLINE vi vfinite(vf a) { return (a <= LENS_FLOAT_MAX) & (a >= -LENS_FLOAT_MAX); }

TOVX_LANE_INLINE vf vlinearToRec709(vf v, const PowPlan& encode) {
    const vf curve = 1.099f * vpow(v, encode) - 0.099f;
    return v < 0.018f ? 4.5f * v : curve;
}

// ---- bilinear fetch from padded planes, the arithmetic of tovxCpuTex2D ----

struct Rgba {
    vf r, g, b, a;
};

// The horizontal and vertical halves of a bilinear fetch; the post blur keeps one of them across its taps.
enum { AXIS_CONSECUTIVE = 0, AXIS_WINDOWED = 1, AXIS_SCATTERED = 2 };

struct AxisX {
    vf a;
    vi i, d;  // d: each lane's texel relative to lane 0's plus the lane number
    int base;
    int mode;  // consecutive texels, off by at most one (windowed), or anything else
};
struct AxisY {
    vf b;
    vi j;
    bool sameRow;
    int row0, row1;  // clamped rows when sameRow
};

// `width` texels of a line padded as a PlanarImage row.
TOVX_LANE_INLINE AxisX axisX(int width, vf u) {
    AxisX ax;
    const vf x = u * static_cast<float>(width) - 0.5f;
    const vf fx = vfloor(x);
    ax.a = x - fx;
    ax.i = __builtin_convertvector(vclamp(fx, -1.0e9f, 1.0e9f), vi);
    ax.base = ax.i[0];
    ax.d = ax.i - (laneIndex() + ax.base);
    const bool inside = ax.base - 1 >= -PlanarImage::kPadLeft && ax.base + 2 + L <= width - 1 + PlanarImage::kPadRight;
    ax.mode = !inside                                 ? AXIS_SCATTERED
              : allTrue(ax.d == 0)                    ? AXIS_CONSECUTIVE
              : allTrue((ax.d + 1) >= 0 && ax.d <= 1) ? AXIS_WINDOWED
                                                      : AXIS_SCATTERED;
    return ax;
}
TOVX_LANE_INLINE AxisX axisX(const PlanarImage& img, vf u) { return axisX(img.width, u); }

TOVX_LANE_INLINE AxisY axisY(const PlanarImage& img, vf v) {
    AxisY ay;
    const vf y = v * static_cast<float>(img.height) - 0.5f;
    const vf fy = vfloor(y);
    ay.b = y - fy;
    ay.j = __builtin_convertvector(vclamp(fy, -1.0e9f, 1.0e9f), vi);
    ay.sameRow = allTrue(ay.j == ay.j[0]);
    const int H = img.height, j = ay.j[0];
    ay.row0 = j < -1 ? -1 : (j > H ? H : j);
    ay.row1 = j + 1 < -1 ? -1 : (j + 1 > H ? H : j + 1);
    return ay;
}

TOVX_LANE_INLINE Rgba fetchAxes(const PlanarImage& img, const AxisX& ax, const AxisY& ay) {
    const vf a = ax.a, b = ay.b;
    const vi i = ax.i, j = ay.j, d = ax.d;
    const int base = ax.base;
    const vf w00 = (1.0f - a) * (1.0f - b), w10 = a * (1.0f - b), w01 = (1.0f - a) * b, w11 = a * b;
    const int W = img.width, H = img.height;
    if (ay.sameRow && ax.mode != AXIS_SCATTERED) {
        const ptrdiff_t off0 = static_cast<ptrdiff_t>(ay.row0) * img.stride + base;
        const ptrdiff_t off1 = static_cast<ptrdiff_t>(ay.row1) * img.stride + base;
        if (ax.mode == AXIS_CONSECUTIVE) {
            // The common case: L consecutive texel pairs from each of two rows.
            auto channel = [&](int c) __attribute__((always_inline)) {
                const float* o = img.origin(c);
                return w00 * loadLanes(o + off0) + w10 * loadLanes(o + off0 + 1) + w01 * loadLanes(o + off1) +
                       w11 * loadLanes(o + off1 + 1);
            };
            return Rgba{channel(0), channel(1), channel(2), channel(3)};
        }
        // Rounding moved some lanes by one texel: pick each lane's pair from three shifted windows.
        const vi left = d == -1, mid = d == 0;
        auto channel = [&](int c) __attribute__((always_inline)) {
            const float* row0 = img.origin(c) + off0;
            const float* row1 = img.origin(c) + off1;
            const vf a0 = loadLanes(row0 - 1), b0 = loadLanes(row0), c0 = loadLanes(row0 + 1), d0 = loadLanes(row0 + 2);
            const vf a1 = loadLanes(row1 - 1), b1 = loadLanes(row1), c1 = loadLanes(row1 + 1), d1 = loadLanes(row1 + 2);
            const vf t00 = left ? a0 : (mid ? b0 : c0);
            const vf t10 = left ? b0 : (mid ? c0 : d0);
            const vf t01 = left ? a1 : (mid ? b1 : c1);
            const vf t11 = left ? b1 : (mid ? c1 : d1);
            return w00 * t00 + w10 * t10 + w01 * t01 + w11 * t11;
        };
        return Rgba{channel(0), channel(1), channel(2), channel(3)};
    }
    int i0[L], i1[L], j0[L], j1[L];
    for (int k = 0; k < L; ++k) {
        i0[k] = i[k] < -1 ? -1 : (i[k] > W ? W : i[k]);
        i1[k] = i[k] + 1 < -1 ? -1 : (i[k] + 1 > W ? W : i[k] + 1);
        j0[k] = j[k] < -1 ? -1 : (j[k] > H ? H : j[k]);
        j1[k] = j[k] + 1 < -1 ? -1 : (j[k] + 1 > H ? H : j[k] + 1);
    }
    auto channel = [&](int c) __attribute__((always_inline)) {
        const float* o = img.origin(c);
        vf t00, t10, t01, t11;
        for (int k = 0; k < L; ++k) {
            const float* r0 = o + static_cast<ptrdiff_t>(j0[k]) * img.stride;
            const float* r1 = o + static_cast<ptrdiff_t>(j1[k]) * img.stride;
            t00[k] = r0[i0[k]];
            t10[k] = r0[i1[k]];
            t01[k] = r1[i0[k]];
            t11[k] = r1[i1[k]];
        }
        return w00 * t00 + w10 * t10 + w01 * t01 + w11 * t11;
    };
    return Rgba{channel(0), channel(1), channel(2), channel(3)};
}

TOVX_LANE_INLINE Rgba fetch(const PlanarImage& img, vf u, vf v) { return fetchAxes(img, axisX(img, u), axisY(img, v)); }

// L float4 texels from q, split into their channels.
TOVX_LANE_INLINE Rgba deinterleave(const float* q) {
    const vf t0 = loadLanes(q), t1 = loadLanes(q + L), t2 = loadLanes(q + 2 * L), t3 = loadLanes(q + 3 * L);
#if TOVX_SIMD_AVX512
    const vf rgLo = __builtin_shufflevector(t0, t1, 0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    const vf baLo = __builtin_shufflevector(t0, t1, 2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    const vf rgHi = __builtin_shufflevector(t2, t3, 0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    const vf baHi = __builtin_shufflevector(t2, t3, 2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    return Rgba{__builtin_shufflevector(rgLo, rgHi, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23),
                __builtin_shufflevector(rgLo, rgHi, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31),
                __builtin_shufflevector(baLo, baHi, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23),
                __builtin_shufflevector(baLo, baHi, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31)};
#else
    const vf rgLo = __builtin_shufflevector(t0, t1, 0, 4, 8, 12, 1, 5, 9, 13);
    const vf baLo = __builtin_shufflevector(t0, t1, 2, 6, 10, 14, 3, 7, 11, 15);
    const vf rgHi = __builtin_shufflevector(t2, t3, 0, 4, 8, 12, 1, 5, 9, 13);
    const vf baHi = __builtin_shufflevector(t2, t3, 2, 6, 10, 14, 3, 7, 11, 15);
    return Rgba{__builtin_shufflevector(rgLo, rgHi, 0, 1, 2, 3, 8, 9, 10, 11),
                __builtin_shufflevector(rgLo, rgHi, 4, 5, 6, 7, 12, 13, 14, 15),
                __builtin_shufflevector(baLo, baHi, 0, 1, 2, 3, 8, 9, 10, 11),
                __builtin_shufflevector(baLo, baHi, 4, 5, 6, 7, 12, 13, 14, 15)};
#endif
}

// Interleaves the four channel vectors into L float4 texels and writes the ones inside the image.
TOVX_LANE_INLINE void store(const FastPassArgs& args, int x0, int y, const Rgba& c) {
    const TovxCpuSurface* s = reinterpret_cast<const TovxCpuSurface*>(args.output);
    float* row = reinterpret_cast<float*>(s->base + static_cast<size_t>(y) * s->pitch) + 4 * static_cast<size_t>(x0);
#if TOVX_SIMD_AVX512
    const vf rg0 = __builtin_shufflevector(c.r, c.g, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const vf rg1 = __builtin_shufflevector(c.r, c.g, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const vf ba0 = __builtin_shufflevector(c.b, c.a, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const vf ba1 = __builtin_shufflevector(c.b, c.a, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const vf texels[4] = {
        __builtin_shufflevector(rg0, ba0, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23),
        __builtin_shufflevector(rg0, ba0, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31),
        __builtin_shufflevector(rg1, ba1, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23),
        __builtin_shufflevector(rg1, ba1, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31)};
#else
    const vf rg0 = __builtin_shufflevector(c.r, c.g, 0, 8, 1, 9, 2, 10, 3, 11);
    const vf rg1 = __builtin_shufflevector(c.r, c.g, 4, 12, 5, 13, 6, 14, 7, 15);
    const vf ba0 = __builtin_shufflevector(c.b, c.a, 0, 8, 1, 9, 2, 10, 3, 11);
    const vf ba1 = __builtin_shufflevector(c.b, c.a, 4, 12, 5, 13, 6, 14, 7, 15);
    const vf texels[4] = {__builtin_shufflevector(rg0, ba0, 0, 1, 8, 9, 2, 3, 10, 11),
                          __builtin_shufflevector(rg0, ba0, 4, 5, 12, 13, 6, 7, 14, 15),
                          __builtin_shufflevector(rg1, ba1, 0, 1, 8, 9, 2, 3, 10, 11),
                          __builtin_shufflevector(rg1, ba1, 4, 5, 12, 13, 6, 7, 14, 15)};
#endif
    const int n = args.system.width - x0 < L ? args.system.width - x0 : L;
    if (n == L) {
        __builtin_memcpy(row, texels, sizeof texels);
        return;
    }
    __builtin_memcpy(row, texels, static_cast<size_t>(n) * 4 * sizeof(float));
}

// ---- lens blur ----

// Per-lane state of one row of a block.
struct LensRow {
    vf u, v, stepU, stepV, nx, ny, astig, sxx, sxy, syy, catX, catY;
    bool anyAstig, anySwirl, anyMisaligned;
    vf sumR, sumG, sumB, sumA, weightR, weightG, weightB, weightA;
};

// L columns by up to kBlockRows rows sharing one sample count: every sample's scalar work (spiral step,
// blade and radial weights, kernel tint) is done once for the block, and its fetches for neighbouring rows
// touch neighbouring texel rows.
constexpr int kBlockRows = kMaxBlockRows;

void lensBlurLanes(const FastPassArgs& args, int x0, int y0, int rows) {
    if (rows <= 0) return;
    const SystemParameters& sys = args.system;
    const AnimatedParameters& params = args.params;
    const int width = sys.width;

    LensPixelSetup p[kBlockRows][L];
    bool prepared = true, sameCount = true;
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < L; ++k) {
            const int x = x0 + k < width ? x0 + k : width - 1;
            prepared &= lensPreparePixel(x, y0 + r, sys, args.sources, params, args.bundled, p[r][k]);
            sameCount &= p[r][k].sampleCount == p[0][0].sampleCount;
        }
    // A falloff gives neighbours different sample counts: single rows then run each lane's own count.
    if (!prepared || (!sameCount && rows > 1)) {
        if (rows > 1) {
            for (int r = 0; r < rows; ++r) lensBlurLanes(args, x0, y0 + r, 1);
            return;
        }
        for (int k = 0; k < L && x0 + k < width; ++k)
            lensBlurPixel(x0 + k, y0, sys, args.sources, args.output, params, args.bundled);
        return;
    }

    const LensShape shape = lensShape(params, args.sources);
    const float* fp = params.floatParams;
    const bool physical = params.intParams[lensslot::BOKEH_WEIGHTING] != 0;
    const bool rec709 = params.intParams[lensslot::COLORSPACE] == 1;
    const float contrast = fp[lensslot::BOKEH_CONTRAST];
    const PowPlan power = powPlan(fp[lensslot::BOKEH_POWER]);
    const PowPlan catseyePower = powPlan(shape.catseyeSoftness);
    const PowPlan decode = powPlan(2.2222223f);
    const float smooth = fp[lensslot::BOKEH_SMOOTH];
    const float amount = fp[lensslot::SUPERQ_AMOUNT];
    const bool reflect = params.boolParams[lensslot::EDGE_MODE] != 0;
    const float kernelScaleX = 2.0f * p[0][0].frame.aspect;
    const bool occluded = p[0][0].occluded;

    LensRow row[kBlockRows];
    bool anyAstigmatic = false;
    for (int r = 0; r < rows; ++r) {
        LensRow& w = row[r];
        w.anyAstig = w.anySwirl = w.anyMisaligned = false;
        for (int k = 0; k < L; ++k) {
            const LensPixelSetup& q = p[r][k];
            w.u[k] = q.frame.u;
            w.v[k] = q.frame.v;
            w.stepU[k] = q.stepU;
            w.stepV[k] = q.stepV;
            w.nx[k] = q.nx;
            w.ny[k] = q.ny;
            w.astig[k] = q.astigmatic ? q.astigmatism : 0.0f;
            w.sxx[k] = q.swirlXX;
            w.sxy[k] = q.swirlXY;
            w.syy[k] = q.swirlYY;
            w.catX[k] = q.catseyeX;
            w.catY[k] = q.catseyeY;
            w.anyAstig |= q.astigmatic;
            w.anySwirl |= q.swirled;
            w.anyMisaligned |= q.misaligned;
        }
        anyAstigmatic |= w.anyAstig;
        w.sumR = w.sumG = w.sumB = w.sumA = splat(0.0f);
        w.weightR = w.weightG = w.weightB = w.weightA = splat(0.0f);
    }

    const vf zero = splat(0.0f);
    int sampleLimit = p[0][0].sampleCount;
    vf laneScale = splat(0.0f);
    vi laneCount = splati(0);
    for (int k = 0; k < L; ++k) {
        laneCount[k] = p[0][k].sampleCount;
        laneScale[k] = sqrtf(0.5f / (float)p[0][k].sampleCount);  // as lensSpiralStart
        sampleLimit = p[0][k].sampleCount > sampleLimit ? p[0][k].sampleCount : sampleLimit;
    }
    LensSpiral spiral = lensSpiralStart(p[0][0].sampleCount);
    for (int i = 1; i <= sampleLimit; ++i) {
        float oxShared, oyShared;
        lensSpiralStep(spiral, oxShared, oyShared);

        // Offsets and the weights that depend only on them: once for the block when every pixel has the same
        // count, else per lane from the shared spiral state with each lane's own scale.
        vf ox, oy, bladeWeight, radialWeight, kr, kg, kb, fifth;
        vi laneUsed = splati(-1);
        auto offsetWeights = [&](float x, float y, float& blade, float& radial, float& tr, float& tg, float& tb,
                                 float& f5) __attribute__((always_inline)) {
            const float radius = sqrtf(x * x + y * y);
            blade = shape.blades ? lensBladeWeight(shape, x, y, radius) : 1.0f;
            if (blade <= 0.0f) return false;
            radial = lensRadialWeight(shape, radius);
            tr = tg = tb = 1.0f;
            if (shape.tinted) {
                const float kx = p[0][0].kernelCos * x - p[0][0].kernelSin * y;
                const float ky = p[0][0].kernelSin * x + p[0][0].kernelCos * y;
                const float4 k = tovxTex2D(shape.kernelTexture, 0.5f - kx / kernelScaleX, 0.5f - ky / 2.0f);
                tr = k.x;
                tg = k.y;
                tb = k.z;
            }
            f5 = anyAstigmatic ? powf(radius, 5.0f) : 0.0f;
            return true;
        };
        if (sameCount) {
            float b, rw, tr, tg, tb, f5;
            if (!offsetWeights(oxShared, oyShared, b, rw, tr, tg, tb, f5)) continue;
            ox = splat(oxShared);
            oy = splat(oyShared);
            bladeWeight = splat(b);
            radialWeight = splat(rw);
            kr = splat(tr);
            kg = splat(tg);
            kb = splat(tb);
            fifth = splat(f5);
        } else {
            const float ring = spiral.radiusIndex - 1.0f;
            bool any = false;
            for (int k = 0; k < L; ++k) {
                const float radial = laneScale[k] * ring;
                ox[k] = radial * spiral.dirX;
                oy[k] = radial * spiral.dirY;
                float b = 0.0f, rw = 0.0f, tr = 0.0f, tg = 0.0f, tb = 0.0f, f5 = 0.0f;
                const bool used = i <= laneCount[k] && offsetWeights(ox[k], oy[k], b, rw, tr, tg, tb, f5);
                laneUsed[k] = used ? -1 : 0;
                any |= used;
                bladeWeight[k] = b;
                radialWeight[k] = rw;
                kr[k] = tr;
                kg[k] = tg;
                kb[k] = tb;
                fifth[k] = f5;
            }
            if (!any) continue;
        }

        for (int r = 0; r < rows; ++r) {
            LensRow& w = row[r];
            vf sx = ox, sy = oy;
            if (w.anyAstig) {
                const vf k = w.astig * fifth;
                sx = ox + w.nx * k;
                sy = oy + w.ny * k;
            }
            vf shapeWeight = bladeWeight;
            vi accepted = laneUsed;
            if (shape.catseye) {
                const vf ex = ox - w.catX, ey = oy - w.catY;
                const vf dist = vsqrt(ex * ex + ey * ey);
                accepted &= !(dist > shape.catseyeRadius);
                if (!anyTrue(accepted)) continue;
                if (shape.catseyeSoftness > 0.0f)
                    shapeWeight *= vpow(vmax0((shape.catseyeRadius - dist) / shape.catseyeRadius), catseyePower);
            }
            if (w.anySwirl) {
                const vf tx = sx * w.sxx + sy * w.sxy;
                const vf ty = sx * w.sxy + sy * w.syy;
                sx = tx;
                sy = ty;
            }
            if (w.anyMisaligned) {
                for (int k = 0; k < L; ++k) {
                    if (!p[r][k].misaligned) continue;
                    const float m = lensMisalignScale(p[r][k], amount, sx[k], sy[k]);
                    sx[k] *= m;
                    sy[k] *= m;
                }
            }
            const vf us = vedge(w.u + w.stepU * sx, reflect);
            const vf vs = vedge(w.v + w.stepV * sy, reflect);

            const Rgba c = fetch(*args.planar, us, vs);
            vf red = vmax0(c.r), green = vmax0(c.g), blue = vmax0(c.b);
            if (rec709) {
                red = vrec709ToLinear(red, decode);
                green = vrec709ToLinear(green, decode);
                blue = vrec709ToLinear(blue, decode);
            }
            shapeWeight *= radialWeight;

            vf tintR = kr, tintG = kg, tintB = kb;
            if (occluded) {
                for (int k = 0; k < L; ++k) {
                    const float o = lensOcclusion(p[r][k], params, ox[k], oy[k]);
                    tintR[k] *= o;
                    tintG[k] *= o;
                    tintB[k] *= o;
                }
            }
            const vf tintMean = (tintR + tintG + tintB) / 3.0f;

            vf popR, popG, popB;
            if (physical) {
                const vf mean = (red + green + blue) / 3.0f;
                popR = popG = popB = contrast * vpow(mean, power) + smooth;
            } else {
                popR = contrast * vpow(red, power) + smooth;
                popG = contrast * vpow(green, power) + smooth;
                popB = contrast * vpow(blue, power) + smooth;
            }
            const vf wr = shapeWeight * tintR * popR;
            const vf wg = shapeWeight * tintG * popG;
            const vf wb = shapeWeight * tintB * popB;
            const vf wa = shapeWeight * tintMean;
            w.sumR += accepted ? red * wr : zero;
            w.sumG += accepted ? green * wg : zero;
            w.sumB += accepted ? blue * wb : zero;
            w.sumA += accepted ? c.a * wa : zero;
            w.weightR += accepted ? wr : zero;
            w.weightG += accepted ? wg : zero;
            w.weightB += accepted ? wb : zero;
            w.weightA += accepted ? wa : zero;
        }
    }

    for (int r = 0; r < rows; ++r) {
        const LensRow& w = row[r];
        Rgba out;
        out.r = w.weightR > 0.0f ? w.sumR / w.weightR : zero;
        out.g = w.weightG > 0.0f ? w.sumG / w.weightG : zero;
        out.b = w.weightB > 0.0f ? w.sumB / w.weightB : zero;
        out.a = w.weightA > 0.0f ? w.sumA / w.weightA : zero;
        store(args, x0, y0 + r, out);
        // Sums that overflowed (HDR highlights raised to the bokeh power): the body gathers those pixels again,
        // rescaled.
        const vi plain = vfinite(w.sumR) & vfinite(w.sumG) & vfinite(w.sumB) & vfinite(w.sumA) & vfinite(w.weightR) &
                         vfinite(w.weightG) & vfinite(w.weightB) & vfinite(w.weightA);
        if (allTrue(plain)) continue;
        for (int k = 0; k < L && x0 + k < width; ++k)
            if (!plain[k]) lensBlurPixel(x0 + k, y0 + r, sys, args.sources, args.output, params, args.bundled);
    }
}

void lensBlurBlock(const FastPassArgs& args, int x0, int y0, int rows) {
    for (int s = 0; s < kGroupWidth && x0 + s < args.system.width; s += L) lensBlurLanes(args, x0 + s, y0, rows);
}

// Splits rows of float4 texels into the four planes, L texels per step, and repeats the border texels
// into the padding.
void fillPlanarRows(const TovxCpuTexture* t, PlanarImage& image, int y0, int y1) {
    const int w = image.width, h = image.height;
    for (int y = y0; y < y1; ++y) {
        const int sy = y < 0 ? 0 : (y >= h ? h - 1 : y);
        const float* src = reinterpret_cast<const float*>(t->base + static_cast<size_t>(sy) * t->pitch);
        float* planes[4];
        for (int c = 0; c < 4; ++c)
            planes[c] = const_cast<float*>(image.origin(c)) + static_cast<ptrdiff_t>(y) * image.stride;
        int x = 0;
        for (; x + L <= w; x += L) {
            const Rgba texels = deinterleave(src + 4 * x);
            __builtin_memcpy(planes[0] + x, &texels.r, sizeof texels.r);
            __builtin_memcpy(planes[1] + x, &texels.g, sizeof texels.g);
            __builtin_memcpy(planes[2] + x, &texels.b, sizeof texels.b);
            __builtin_memcpy(planes[3] + x, &texels.a, sizeof texels.a);
        }
        for (; x < w; ++x)
            for (int c = 0; c < 4; ++c) planes[c][x] = src[4 * x + c];
        for (int c = 0; c < 4; ++c) {
            float* row = planes[c];
            for (int p = -PlanarImage::kPadLeft; p < 0; ++p) row[p] = row[0];
            for (int p = w; p < image.stride - PlanarImage::kPadLeft; ++p) row[p] = row[w - 1];
        }
    }
}

}  // namespace TOVX_SIMD_NS
