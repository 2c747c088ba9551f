// Lane bodies of the lens blur and post blur; included once per instruction set by lensblur_cpu.cpp inside a
// target region and a namespace (TOVX_SIMD_NS). Per-pixel set-up reuses the scalar helpers of the bodies; only
// the per-sample work runs in lanes, in the same order of operations. Lanes are one register wide: sixteen
// with AVX-512, eight with AVX2 (GCC keeps wider generic vectors in memory there, several times slower), so
// the AVX2 build runs each group of kGroupWidth pixels as two halves.

namespace TOVX_SIMD_NS {

// The shared per-sample arithmetic again, built for this instruction set.
#include "kernels/lens_sample_math.h"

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
// The floats at base[index] of every lane; masked forms, as in vfloor.
TOVX_LANE_INLINE vf gatherLanes(const float* base, vi index) {
#if TOVX_SIMD_AVX512
    return (vf)_mm512_mask_i32gather_ps(_mm512_setzero_ps(), (__mmask16)0xFFFF, (__m512i)index, base, 4);
#else
    return (vf)_mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, (__m256i)index,
                                        _mm256_castsi256_ps(_mm256_set1_epi32(-1)), 4);
#endif
}
// Mask reductions with one compare instruction instead of a loop over lanes.
#if TOVX_SIMD_AVX512
TOVX_LANE_INLINE bool anyTrue(vi m) { return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) != 0; }
TOVX_LANE_INLINE bool allTrue(vi m) { return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) == 0xFFFF; }
#else
TOVX_LANE_INLINE bool anyTrue(vi m) { return _mm256_movemask_ps(_mm256_castsi256_ps((__m256i)m)) != 0; }
TOVX_LANE_INLINE bool allTrue(vi m) { return _mm256_movemask_ps(_mm256_castsi256_ps((__m256i)m)) == 0xFF; }
#endif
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
// ---- power: accurate to about half an ulp of float, evaluated in double lanes ----

TOVX_LANE_INLINE vd pow2i(vl n) {  // 2^n for n in the normal double range
    const vl bits = (n + 1023) << 52;
    vd r;
    __builtin_memcpy(&r, &bits, sizeof r);
    return r;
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
    bool one;              // y == 0: every result is 1
    bool integral;         // small integer: repeated squaring in double, a few roundings of 2^-53 each
    bool invert;           // a negative integer: the reciprocal of the positive power
    unsigned bits;         // |y| when integral
    int top;               // its highest set bit
    double atZero, atInf;  // results for bases 0 and +inf
};

static inline PowPlan powPlan(float y) {
    PowPlan p;
    p.y = y;
    p.one = y == 0.0f;
    p.integral = y == __builtin_floorf(y) && __builtin_fabsf(y) <= 64.0f;
    p.invert = p.integral && y < 0.0f;
    p.bits = p.integral ? static_cast<unsigned>(__builtin_fabsf(y)) : 0u;
    p.top = p.bits ? 31 - __builtin_clz(p.bits) : 0;
    p.atZero = y > 0.0f ? 0.0 : __builtin_inf();
    p.atInf = y > 0.0f ? __builtin_inf() : 0.0;
    return p;
}

TOVX_LANE_INLINE vd powHalf(vd xd, const PowPlan& p) {
    const vl zero = xd == 0.0;
    const vl inf = xd == __builtin_inf();
    const vd safe = (zero | inf) ? vd{} + 1.0 : xd;
    vd r = exp2D(log2D(safe) * static_cast<double>(p.y));
    r = zero ? vd{} + p.atZero : r;
    return inf ? vd{} + p.atInf : r;
}

// powf for bases >= 0 (every base the kernels pass) of N lane sets and one exponent; special cases as IEEE.
// Integral exponents square all the sets' double halves in one pass over the exponent's bits, from the top bit
// down (no multiply by 1).
template <int N>
TOVX_LANE_INLINE void vpowN(vf (&x)[N], const PowPlan& p) {
    if (p.one) {
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) x[i] = splat(1.0f);
        return;
    }
    // Conversions through the intrinsics: GCC 12 splits a generic eight-lane conversion into four-lane pieces.
    // Masked forms, as in vfloor: the plain ones hand GCC 12 undefined pass-through operands it warns about.
    vd h[2 * N];
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
#if TOVX_SIMD_AVX512
        const __m512 v = (__m512)x[i];
        h[2 * i] = (vd)_mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_extractf32x8_ps(0xFF, v, 0));
        h[2 * i + 1] = (vd)_mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_extractf32x8_ps(0xFF, v, 1));
#else
        const __m256 v = (__m256)x[i];
        h[2 * i] = (vd)_mm256_cvtps_pd(_mm256_castps256_ps128(v));
        h[2 * i + 1] = (vd)_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
#endif
    }
    if (p.integral) {
        vd base[2 * N];
#pragma GCC unroll 8
        for (int j = 0; j < 2 * N; ++j) base[j] = h[j];
        for (int bit = p.top - 1; bit >= 0; --bit) {
#pragma GCC unroll 8
            for (int j = 0; j < 2 * N; ++j) h[j] *= h[j];
            if ((p.bits >> bit) & 1u) {
#pragma GCC unroll 8
                for (int j = 0; j < 2 * N; ++j) h[j] *= base[j];
            }
        }
        if (p.invert) {
#pragma GCC unroll 8
            for (int j = 0; j < 2 * N; ++j) h[j] = 1.0 / h[j];
        }
    } else {
#pragma GCC unroll 8
        for (int j = 0; j < 2 * N; ++j) h[j] = powHalf(h[j], p);
    }
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
#if TOVX_SIMD_AVX512
        const __m256 rlo = _mm512_maskz_cvtpd_ps(0xFF, (__m512d)h[2 * i]);
        const __m256 rhi = _mm512_maskz_cvtpd_ps(0xFF, (__m512d)h[2 * i + 1]);
        x[i] = (vf)_mm512_maskz_insertf32x8(0xFFFF, _mm512_castps256_ps512(rlo), rhi, 1);
#else
        const __m128 rlo = _mm256_cvtpd_ps((__m256d)h[2 * i]);
        const __m128 rhi = _mm256_cvtpd_ps((__m256d)h[2 * i + 1]);
        x[i] = (vf)_mm256_insertf128_ps(_mm256_castps128_ps256(rlo), rhi, 1);
#endif
    }
}

TOVX_LANE_INLINE vf vpow(vf x, const PowPlan& p) {
    vf sets[1] = {x};
    vpowN(sets, p);
    return sets[0];
}

// Positive whole exponents by repeated squaring in float: the sample weighting's power at the bokeh power's
// usual values. Within about y float roundings (a few 1e-7 relative at 20), far inside the lanes' agreement
// with the bodies, and a fraction of the double path's work.
TOVX_LANE_INLINE bool squaresInFloat(const PowPlan& p) { return p.integral && !p.invert && p.bits > 0; }
TOVX_LANE_INLINE vf vpowSquaring(vf x, const PowPlan& p) {
    vf r = x;
    for (int bit = p.top - 1; bit >= 0; --bit) {
        r *= r;
        if ((p.bits >> bit) & 1u) r *= x;
    }
    return r;
}

// Vectors never cross into code built for another instruction set: callers outside pass pointers.
void powLanes(const float* x, float y, float* out) {
    for (int k = 0; k < kGroupWidth; k += L) {
        const vf r = vpow(loadLanes(x + k), powPlan(y));
        __builtin_memcpy(out + k, &r, sizeof r);
    }
}

// Lanes holding neither infinity nor NaN.
TOVX_LANE_INLINE vi vfinite(vf a) { return (a <= LENS_FLOAT_MAX) & (a >= -LENS_FLOAT_MAX); }

// The lanes as the number type of the shared per-sample arithmetic (see LensScalarMath).
struct LaneMath {
    typedef vf Real;
    typedef vi Mask;
    typedef PowPlan Power;
    static constexpr int kLanes = L;
    TOVX_LANE_INLINE vf splat(float v) { return TOVX_SIMD_NS::splat(v); }
    TOVX_LANE_INLINE vf select(vi m, vf a, vf b) { return m ? a : b; }
    // Against a number: a NaN lane gives the number, as fminf and fmaxf do. That is also what the min and max
    // instructions return for a NaN (and for equal operands) in their first operand: one instruction, where
    // GCC 12 builds the select as a compare and a masked move.
#if TOVX_SIMD_AVX512
    // The masked forms, for the reason given at vfloor.
    TOVX_LANE_INLINE vf min(vf a, float b) {
        return (vf)_mm512_maskz_min_ps((__mmask16)0xFFFF, (__m512)a, _mm512_set1_ps(b));
    }
    TOVX_LANE_INLINE vf max(vf a, float b) {
        return (vf)_mm512_maskz_max_ps((__mmask16)0xFFFF, (__m512)a, _mm512_set1_ps(b));
    }
#else
    TOVX_LANE_INLINE vf min(vf a, float b) { return (vf)_mm256_min_ps((__m256)a, _mm256_set1_ps(b)); }
    TOVX_LANE_INLINE vf max(vf a, float b) { return (vf)_mm256_max_ps((__m256)a, _mm256_set1_ps(b)); }
#endif
    // Against lanes: a NaN in either gives the other.
    TOVX_LANE_INLINE vf max(vf a, vf b) { return (a > b) | (b != b) ? a : b; }
    TOVX_LANE_INLINE vf abs(vf a) { return (vf)((vi)a & 0x7fffffff); }
    TOVX_LANE_INLINE vf sqrt(vf a) { return vsqrt(a); }
    TOVX_LANE_INLINE vf pow(vf x, const PowPlan& p) { return squaresInFloat(p) ? vpowSquaring(x, p) : vpow(x, p); }
    TOVX_LANE_INLINE void pow3(vf& a, vf& b, vf& c, const PowPlan& p) {
        if (squaresInFloat(p)) {
            vf ra = a, rb = b, rc = c;
            for (int bit = p.top - 1; bit >= 0; --bit) {
                ra *= ra;
                rb *= rb;
                rc *= rc;
                if ((p.bits >> bit) & 1u) {
                    ra *= a;
                    rb *= b;
                    rc *= c;
                }
            }
            a = ra;
            b = rb;
            c = rc;
            return;
        }
        vf sets[3] = {a, b, c};
        vpowN(sets, p);
        a = sets[0];
        b = sets[1];
        c = sets[2];
    }
    TOVX_LANE_INLINE vi finite(vf a) { return vfinite(a); }
    TOVX_LANE_INLINE float& lane(vf& v, int k) { return reinterpret_cast<float*>(&v)[k]; }
    TOVX_LANE_INLINE float lane(const vf& v, int k) { return v[k]; }
};

// A whole positive power known when compiling: vpowSquaring's multiplications in its order, unrolled.
template <unsigned P, int Bit>
TOVX_LANE_INLINE vf powSteps(vf r, vf x) {
    if constexpr (Bit < 0) {
        return r;
    } else {
        r *= r;
        if constexpr (((P >> Bit) & 1u) != 0) r *= x;
        return powSteps<P, Bit - 1>(r, x);
    }
}
template <unsigned P>
TOVX_LANE_INLINE vf powFixed(vf x) {
    return powSteps<P, 30 - __builtin_clz(P)>(x, x);
}

// The lanes with the bokeh power fixed at P (P = 0: as LaneMath, the power read at run time).
template <unsigned P>
struct LaneMathPow : LaneMath {
    TOVX_LANE_INLINE vf pow(vf x, const PowPlan& p) {
        if constexpr (P == 0)
            return LaneMath::pow(x, p);
        else
            return powFixed<P>(x);
    }
    TOVX_LANE_INLINE void pow3(vf& a, vf& b, vf& c, const PowPlan& p) {
        if constexpr (P == 0) {
            LaneMath::pow3(a, b, c, p);
        } else {
            a = powFixed<P>(a);
            b = powFixed<P>(b);
            c = powFixed<P>(c);
        }
    }
};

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
    // Each lane's texels, clamped into the padded planes, gathered by their offsets from texel (0, 0).
    auto clampIndex = [](vi v, int hi) __attribute__((always_inline)) {
        v = v < -1 ? splati(-1) : v;
        return v > hi ? splati(hi) : v;
    };
    const vi i0 = clampIndex(i, W), i1 = clampIndex(i + 1, W);
    const vi r0 = clampIndex(j, H) * img.stride, r1 = clampIndex(j + 1, H) * img.stride;
    const vi o00 = r0 + i0, o10 = r0 + i1, o01 = r1 + i0, o11 = r1 + i1;
    auto channel = [&](int c) __attribute__((always_inline)) {
        const float* o = img.origin(c);
        return w00 * gatherLanes(o, o00) + w10 * gatherLanes(o, o10) + w01 * gatherLanes(o, o01) +
               w11 * gatherLanes(o, o11);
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

// Every lane of a row samples at the same offset: one pair of texel rows, and columns that are consecutive
// unless a rounding step or the clamp at the frame's edges says otherwise. Each channel is then two unaligned
// loads from each of the two rows; other lanes take the general fetch. The arithmetic is that of fetchAxes.
TOVX_LANE_INLINE Rgba fetchSharedRow(const PlanarImage& img, vf u, float v) {
    const float y = v * static_cast<float>(img.height) - 0.5f;
    const float fy = __builtin_floorf(y);
    const vf x = u * static_cast<float>(img.width) - 0.5f;
    const float first = __builtin_floorf(x[0]);
    const vf a = x - (first + __builtin_convertvector(laneIndex(), vf));
    const bool inside = first - 1.0f >= static_cast<float>(-PlanarImage::kPadLeft) &&
                        first + static_cast<float>(2 + L) <= static_cast<float>(img.width - 1 + PlanarImage::kPadRight);
    if (!inside || !(fy >= -1.0f && fy <= static_cast<float>(img.height)) || !allTrue((a >= 0.0f) & (a < 1.0f)))
        return fetchAxes(img, axisX(img, u), axisY(img, splat(v)));
    const int base = static_cast<int>(first), row0 = static_cast<int>(fy);
    const int row1 = row0 + 1 > img.height ? img.height : row0 + 1;
    const float b = y - fy;
    const vf w00 = (1.0f - a) * (1.0f - b), w10 = a * (1.0f - b), w01 = (1.0f - a) * b, w11 = a * b;
    const ptrdiff_t off0 = static_cast<ptrdiff_t>(row0) * img.stride + base;
    const ptrdiff_t off1 = static_cast<ptrdiff_t>(row1) * img.stride + base;
    auto channel = [&](int c) __attribute__((always_inline)) {
        const float* o = img.origin(c);
        return w00 * loadLanes(o + off0) + w10 * loadLanes(o + off0 + 1) + w01 * loadLanes(o + off1) +
               w11 * loadLanes(o + off1 + 1);
    };
    return Rgba{channel(0), channel(1), channel(2), channel(3)};
}

TOVX_LANE_INLINE vf toLanes(float v) { return splat(v); }
TOVX_LANE_INLINE vf toLanes(vf v) { return v; }

// What every row of a launch shares.
struct LensLaneFrame {
    const FastPassArgs* args;
    LensShape shape;
    LensPop<LaneMath> pop;
    PowPlan catseyePower, decode;
    bool rec709, reflect, occluded;
    float amount, kernelScaleX;
};

// One sample of a block whose pixels all take the same count: its offset and the weights that depend on the
// offset alone. Samples the blades reject are left out.
struct LensTableSample {
    float ox, oy, blade, radial, tintR, tintG, tintB, fifth;
};

// Per-lane state of one row.
struct LensRow {
    const LensPixelSetup* setup;  // L of them
    vf u, stepU, stepV, nx, ny, astig, sxx, sxy, syy, catX, catY, scale;
    vi count, used;           // sample counts; lanes with samples (in-focus lanes are copied)
    float v, stepU0, stepV0;  // v and the steps of lane 0, the steps of every lane when shared
    bool anyAstig, anySwirl, anyMisaligned, anyOccluded;
    bool shared;  // every lane has the same offsets and steps: one texel row pair per sample
};

// The fetch at offsets that the pixel's astigmatism, swirl or misalignment move, lane by lane.
TOVX_LANE_INLINE Rgba lensDistortedFetch(const LensLaneFrame& f, const LensRow& w, vf ox, vf oy, vf fifth) {
    vf sx = ox, sy = oy;
    if (w.anyAstig) {
        const vf k = w.astig * fifth;
        sx = ox + w.nx * k;
        sy = oy + w.ny * k;
    }
    if (w.anySwirl) {
        const vf tx = sx * w.sxx + sy * w.sxy;
        const vf ty = sx * w.sxy + sy * w.syy;
        sx = tx;
        sy = ty;
    }
    if (w.anyMisaligned) {
        for (int k = 0; k < L; ++k) {
            if (!w.setup[k].misaligned) continue;
            const float m = lensMisalignScale(w.setup[k], f.amount, sx[k], sy[k]);
            sx[k] *= m;
            sy[k] *= m;
        }
    }
    const vf us = lensEdge<LaneMath>(w.u + w.stepU * sx, f.reflect);
    const vf vs = lensEdge<LaneMath>(w.v + w.stepV * sy, f.reflect);
    return fetch(*f.args->planar, us, vs);
}

// One sample of one row in the given gathering. O is float when every lane has this offset and these weights
// (a block of one sample count), else the lanes' own.
template <class O>
TOVX_LANE_INLINE void lensLaneSample(const LensLaneFrame& f, const LensRow& w, int gather, O ox, O oy, O blade,
                                     O radial, O tintR, O tintG, O tintB, O fifth, vi accept, bool everyLane,
                                     LensSums<LaneMath>& sums, LensRescale<LaneMath>& rescale) {
    const LensShape& shape = f.shape;
    const PlanarImage& planar = *f.args->planar;
    vf catseyeWeight = splat(1.0f);
    if (shape.catseye) {
        const vf ex = ox - w.catX, ey = oy - w.catY;
        const vf dist = vsqrt(ex * ex + ey * ey);
        accept &= !(dist > shape.catseyeRadius);
        if (!anyTrue(accept)) return;
        if (shape.catseyeSoftness > 0.0f)
            catseyeWeight = lensCatseyeWeight<LaneMath>(shape.catseyeRadius, dist, f.catseyePower);
    }
    Rgba c;
    if constexpr (std::is_same<O, float>::value) {
        if (w.shared) {
            // The scalar rule itself, inlined (the body's wrapper is a call here).
            const float vs = lensEdge<::LensScalarMath>(w.v + w.stepV0 * oy, f.reflect);
            c = fetchSharedRow(planar, lensEdge<LaneMath>(w.u + w.stepU0 * ox, f.reflect), vs);
        } else {
            c = lensDistortedFetch(f, w, splat(ox), splat(oy), splat(fifth));
        }
    } else {
        c = lensDistortedFetch(f, w, ox, oy, fifth);
    }
    lensSampleColour<LaneMath>(c.r, c.g, c.b, f.rec709, f.decode);

    const bool laneTint = w.anyOccluded;
    vf tr = toLanes(tintR), tg = toLanes(tintG), tb = toLanes(tintB);
    if (laneTint) {
        const vf oxs = toLanes(ox), oys = toLanes(oy);
        vf o;
        for (int k = 0; k < L; ++k)
            o[k] = w.setup[k].occluded ? lensOcclusion(w.setup[k], f.args->params, oxs[k], oys[k]) : 1.0f;
        tr *= o;
        tg *= o;
        tb *= o;
    }
    if (gather == LENS_GATHER_PLAIN) {
        // Without the cat's eye, a row's lanes are all accepted or not for every sample.
        const bool all = shape.catseye ? allTrue(accept) : everyLane;
        if constexpr (std::is_same<O, float>::value) {
            if (!shape.catseye && !laneTint) {
                // The common case: one shape weight and one tint for every lane.
                const float shapeWeight = blade * radial;
                if (all)
                    lensAccumulate(sums, f.pop, c.r, c.g, c.b, c.a, shapeWeight, tintR, tintG, tintB,
                                   LensAllAccepted());
                else
                    lensAccumulate(sums, f.pop, c.r, c.g, c.b, c.a, shapeWeight, tintR, tintG, tintB, accept);
                return;
            }
        }
        const vf shapeWeight = blade * catseyeWeight * radial;
        if (all)
            lensAccumulate(sums, f.pop, c.r, c.g, c.b, c.a, shapeWeight, tr, tg, tb, LensAllAccepted());
        else
            lensAccumulate(sums, f.pop, c.r, c.g, c.b, c.a, shapeWeight, tr, tg, tb, accept);
        return;
    }
    lensRescaleSample(rescale, gather == LENS_GATHER_MEASURE, f.pop, c.r, c.g, c.b, c.a, blade * catseyeWeight * radial,
                      tr, tg, tb, sums, accept);
}

// The blade, radial and tint weights of an offset, and its fifth power when astigmatism needs it; false when the
// blades reject it.
inline bool lensOffsetWeights(const LensLaneFrame& f, const LensPixelSetup& p, bool astigmatic, float ox, float oy,
                              LensTableSample& e) {
    const float radius = sqrtf(ox * ox + oy * oy);
    e.ox = ox;
    e.oy = oy;
    e.blade = f.shape.blades ? lensBladeWeight(f.shape, ox, oy, radius) : 1.0f;
    if (e.blade <= 0.0f) return false;
    e.radial = lensRadialWeight(f.shape, radius);
    e.tintR = e.tintG = e.tintB = 1.0f;
    if (f.shape.tinted) lensKernelTint(f.shape, p, ox, oy, f.kernelScaleX, e.tintR, e.tintG, e.tintB);
    e.fifth = astigmatic ? powf(radius, 5.0f) : 0.0f;
    return true;
}

// One gathering of a row, restricted to the `accept` lanes: from the block's table when there is one, else
// along each lane's own spiral.
void lensGatherRow(const LensLaneFrame& f, const LensRow& w, const LensTableSample* table, int tableSize, int gather,
                   vi accept, LensSums<LaneMath>& result, LensRescale<LaneMath>& rescale) {
    LensSums<LaneMath> sums = result;  // kept in registers across the samples
    const bool everyLane = allTrue(accept);
    if (table) {
        for (int e = 0; e < tableSize; ++e) {
            const LensTableSample& t = table[e];
            lensLaneSample(f, w, gather, t.ox, t.oy, t.blade, t.radial, t.tintR, t.tintG, t.tintB, t.fifth, accept,
                           everyLane, sums, rescale);
        }
        result = sums;
        return;
    }
    int most = 0;
    for (int k = 0; k < L; ++k) most = w.count[k] > most ? w.count[k] : most;
    LensSpiral spiral = lensSpiralStart(most > 0 ? most : 1);
    // No blades, tint, astigmatism, dimple or soft edge: every weight that depends on the offset is one.
    const bool plainOffsets = !f.shape.blades && !f.shape.tinted && !w.anyAstig && !(f.shape.dimpleDepth > 0.0f) &&
                              !(f.shape.edgeWidth > 0.0f);
    for (int i = 1; i <= most; ++i) {
        float sharedX, sharedY;
        lensSpiralStep(spiral, sharedX, sharedY);
        const float ring = spiral.radiusIndex - 1.0f;
        vf ox, oy, blade, radial, kr, kg, kb, fifth;
        vi used = splati(0);
        if (plainOffsets) {
            // Weights of one wherever the lane still has samples: the offsets in lanes, as lensSpiralStep makes
            // them with each lane's own scale.
            const vf radial0 = w.scale * ring;
            ox = radial0 * spiral.dirX;
            oy = radial0 * spiral.dirY;
            used = splati(i) <= w.count;
            blade = radial = kr = kg = kb = used ? splat(1.0f) : splat(0.0f);
            fifth = splat(0.0f);
            used &= accept;
            if (!anyTrue(used)) continue;
            lensLaneSample(f, w, gather, ox, oy, blade, radial, kr, kg, kb, fifth, used, false, sums, rescale);
            continue;
        }
        for (int k = 0; k < L; ++k) {
            // Neighbours mostly take the same count, and then the same offset and weights.
            if (k > 0 && w.count[k] == w.count[k - 1] && w.scale[k] == w.scale[k - 1] &&
                w.setup[k].kernelCos == w.setup[k - 1].kernelCos && w.setup[k].kernelSin == w.setup[k - 1].kernelSin) {
                used[k] = used[k - 1];
                ox[k] = ox[k - 1];
                oy[k] = oy[k - 1];
                blade[k] = blade[k - 1];
                radial[k] = radial[k - 1];
                kr[k] = kr[k - 1];
                kg[k] = kg[k - 1];
                kb[k] = kb[k - 1];
                fifth[k] = fifth[k - 1];
                continue;
            }
            const float radial0 = w.scale[k] * ring;  // as lensSpiralStep with the lane's own scale
            LensTableSample e = {radial0 * spiral.dirX, radial0 * spiral.dirY, 0, 0, 0, 0, 0, 0};
            const bool ok = i <= w.count[k] && lensOffsetWeights(f, w.setup[k], w.anyAstig, e.ox, e.oy, e);
            used[k] = ok ? -1 : 0;
            ox[k] = e.ox;
            oy[k] = e.oy;
            blade[k] = ok ? e.blade : 0.0f;
            radial[k] = ok ? e.radial : 0.0f;
            kr[k] = e.tintR;
            kg[k] = e.tintG;
            kb[k] = e.tintB;
            fifth[k] = e.fifth;
        }
        used &= accept;
        if (!anyTrue(used)) continue;
        lensLaneSample(f, w, gather, ox, oy, blade, radial, kr, kg, kb, fifth, used, false, sums, rescale);
    }
    result = sums;
}

// The general fetch, out of the loops that seldom need it.
__attribute__((noinline)) void lensGeneralFetch(const PlanarImage& img, vf u, float v, vf (&out)[4]) {
    const Rgba g = fetchAxes(img, axisX(img, u), axisY(img, splat(v)));
    out[0] = g.r;
    out[1] = g.g;
    out[2] = g.b;
    out[3] = g.a;
}

// Each table sample's horizontal part for columns u at step stepU: the fractions and lane 0's texel column, or
// kNoColumn where the columns are not consecutive texels inside the padding (the general fetch then).
constexpr int kNoColumn = -0x7fffffff - 1;
void lensColumnTable(const LensLaneFrame& f, vf u, float stepU, const LensTableSample* table, int tableSize,
                     float* columnA, int* columnBase) {
    const PlanarImage& img = *f.args->planar;
    const float widthF = static_cast<float>(img.width);
    const float lowest = static_cast<float>(-PlanarImage::kPadLeft);
    const float highest = static_cast<float>(img.width - 1 + PlanarImage::kPadRight);
    const vf lanes = __builtin_convertvector(laneIndex(), vf);
    for (int e = 0; e < tableSize; ++e) {
        const vf us = lensEdge<LaneMath>(u + stepU * table[e].ox, f.reflect);
        const vf x = us * widthF - 0.5f;
        const float first = __builtin_floorf(x[0]);
        const vf a = x - (first + lanes);
        const bool consecutive =
            first - 1.0f >= lowest && first + static_cast<float>(2 + L) <= highest && allTrue((a >= 0.0f) & (a < 1.0f));
        __builtin_memcpy(columnA + static_cast<ptrdiff_t>(e) * L, &a, sizeof a);
        columnBase[e] = consecutive ? static_cast<int>(first) : kNoColumn;
    }
}

// R rows gathered together from the block's table, for rows whose lanes share their offsets and are all
// accepted at every sample (no cat's eye, no occlusion) and that share their columns and horizontal step. Each
// sample's horizontal part (edge rule, texel column, fractions) is then made once for the R rows, and a texel row
// that is one row's lower and the next row's upper is loaded once. The arithmetic per row is fetchSharedRow's.
template <int R, unsigned P>
void lensGatherSharedRows(const LensLaneFrame& f, const LensRow* w, const LensTableSample* table, int tableSize,
                          const float* columnA, const int* columnBase, LensSums<LaneMath>* result) {
    typedef LaneMathPow<P> M;
    const LensPop<M> pop{f.pop.weighting, f.pop.contrast, f.pop.smooth, f.pop.exponent, f.pop.power};
    const PlanarImage& img = *f.args->planar;
    const float heightF = static_cast<float>(img.height);
    const vf u = w[0].u;
    const float stepU = w[0].stepU0;
    // Alpha's weight is the same in every lane and row: one sum, from the zero sums the rows start with.
    float alphaWeight = 0.0f;
    LensSums<M> sums[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            sums[r].sum[k] = result[r].sum[k];
            sums[r].weight[k] = result[r].weight[k];
        }
    for (int e = 0; e < tableSize; ++e) {
        const LensTableSample& t = table[e];
        const int column = columnBase[e];
        float vs[R], b[R];
        int row0[R], row1[R];
        bool rowsInside = true, chained = true;
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            vs[r] = lensEdge<::LensScalarMath>(w[r].v + w[r].stepV0 * t.oy, f.reflect);
            const float y = vs[r] * heightF - 0.5f;
            const float fy = __builtin_floorf(y);
            const bool inside = fy >= -1.0f && fy <= heightF;
            rowsInside &= inside;
            b[r] = y - fy;
            row0[r] = inside ? static_cast<int>(fy) : 0;
            row1[r] = row0[r] + 1 > img.height ? img.height : row0[r] + 1;
            if (r > 0) chained &= row0[r] == row1[r - 1];
        }
        vf c[R][4];
        if (rowsInside && column != kNoColumn) {
            const vf a = loadLanes(columnA + static_cast<ptrdiff_t>(e) * L), na = 1.0f - a;
            vf w00[R], w10[R], w01[R], w11[R];
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                const float nb = 1.0f - b[r];
                w00[r] = na * nb;
                w10[r] = a * nb;
                w01[r] = na * b[r];
                w11[r] = a * b[r];
            }
            const ptrdiff_t base = column;
            if (chained) {
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k) {
                    const float* o = img.origin(k) + base;
                    const float* top = o + static_cast<ptrdiff_t>(row0[0]) * img.stride;
                    vf t0 = loadLanes(top), t1 = loadLanes(top + 1);
#pragma GCC unroll 4
                    for (int r = 0; r < R; ++r) {
                        const float* bottom = o + static_cast<ptrdiff_t>(row1[r]) * img.stride;
                        const vf s0 = loadLanes(bottom), s1 = loadLanes(bottom + 1);
                        c[r][k] = w00[r] * t0 + w10[r] * t1 + w01[r] * s0 + w11[r] * s1;
                        t0 = s0;
                        t1 = s1;
                    }
                }
            } else {
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k) {
                    const float* o = img.origin(k) + base;
#pragma GCC unroll 4
                    for (int r = 0; r < R; ++r) {
                        const float* top = o + static_cast<ptrdiff_t>(row0[r]) * img.stride;
                        const float* bottom = o + static_cast<ptrdiff_t>(row1[r]) * img.stride;
                        c[r][k] = w00[r] * loadLanes(top) + w10[r] * loadLanes(top + 1) + w01[r] * loadLanes(bottom) +
                                  w11[r] * loadLanes(bottom + 1);
                    }
                }
            }
        } else {
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r)
                lensGeneralFetch(img, lensEdge<LaneMath>(u + stepU * t.ox, f.reflect), vs[r], c[r]);
        }
        const float shapeWeight = t.blade * t.radial;
        alphaWeight += lensAlphaWeight(shapeWeight, t.tintR, t.tintG, t.tintB);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            lensSampleColour<LaneMath>(c[r][0], c[r][1], c[r][2], P == 0 && f.rec709, f.decode);
            lensAccumulate(sums[r], pop, c[r][0], c[r][1], c[r][2], c[r][3], shapeWeight, t.tintR, t.tintG, t.tintB,
                           LensAllAccepted());
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            result[r].sum[k] = sums[r].sum[k];
            result[r].weight[k] = k == 3 ? splat(alphaWeight) : sums[r].weight[k];
        }
}

// lensGatherSharedRows with the bokeh power unrolled for whole powers up to the parameter's largest (not with
// Rec.709 input, whose decoding would be built into each of them), else the power at run time.
typedef void (*SharedGather)(const LensLaneFrame&, const LensRow*, const LensTableSample*, int, const float*,
                             const int*, LensSums<LaneMath>*);
constexpr unsigned kLargestUnrolledPower = 20;
template <int R, unsigned P = 1>
SharedGather sharedGatherFor(unsigned power) {
    if constexpr (P > kLargestUnrolledPower)
        return &lensGatherSharedRows<R, 0>;
    else
        return power == P ? &lensGatherSharedRows<R, P> : sharedGatherFor<R, P + 1>(power);
}

// A count's spiral offsets by texel row, then column (rowsPerOffset: texel rows per unit of offset), so that
// neighbours in a block's table read the same cache lines. Kept per thread: blocks mostly share the count.
struct LensSampleOrder {
    int count = -1;
    float rowsPerOffset = 0.0f;
    std::vector<float> ox, oy;
};
const LensSampleOrder& lensSampleOrder(int count, float rowsPerOffset) {
    thread_local LensSampleOrder order;
    if (order.count == count && order.rowsPerOffset == rowsPerOffset) return order;
    struct Offset {
        float row, ox, oy;
    };
    std::vector<Offset> offsets(static_cast<size_t>(count));
    LensSpiral spiral = lensSpiralStart(count);
    for (Offset& o : offsets) {
        lensSpiralStep(spiral, o.ox, o.oy);
        o.row = __builtin_floorf(o.oy * rowsPerOffset);
    }
    std::stable_sort(offsets.begin(), offsets.end(),
                     [](const Offset& l, const Offset& r) { return l.row < r.row || (l.row == r.row && l.ox < r.ox); });
    order.ox.resize(offsets.size());
    order.oy.resize(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
        order.ox[i] = offsets[i].ox;
        order.oy[i] = offsets[i].oy;
    }
    order.count = count;
    order.rowsPerOffset = rowsPerOffset;
    return order;
}

// L columns by up to kBlockRows rows. When every pixel takes the same sample count, the work that depends only
// on a sample's offset (spiral, blades, dimple and soft edge, kernel tint) is done once for the block.
constexpr int kBlockRows = kMaxBlockRows;
// Rows gathered together where their lanes share offsets: as many as the registers hold their sums.
constexpr int kSharedRows = 2;

// Rows of prepared pixels; sameCount: every pixel of them takes the same sample count.
void lensBlurPrepared(const FastPassArgs& args, int x0, int y0, int rows, const LensPixelSetup (*p)[L],
                      const bool (*prepared)[L], bool sameCount, bool anyAstigmatic) {
    const AnimatedParameters& params = args.params;
    const int width = args.system.width;

    LensLaneFrame f;
    f.args = &args;
    f.shape = lensShape(params, args.sources);
    const ::LensPop<LensScalarMath> pop = lensPop(params);
    f.pop = LensPop<LaneMath>{pop.weighting, pop.contrast, pop.smooth, pop.exponent, powPlan(pop.exponent)};
    f.catseyePower = powPlan(f.shape.catseyeSoftness);
    f.decode = powPlan(LENS_REC709_DECODE_EXPONENT);
    f.rec709 = params.intParams[lensslot::COLORSPACE] == 1;
    f.reflect = params.boolParams[lensslot::EDGE_MODE] != 0;
    f.amount = params.floatParams[lensslot::SUPERQ_AMOUNT];
    f.kernelScaleX = 2.0f * p[0][0].frame.aspect;

    // The block's samples, once.
    thread_local std::vector<LensTableSample> tableStorage;
    int tableSize = 0;
    // Ordered only where rows share their offsets; swirl, misalignment and astigmatism move them pixel by pixel.
    bool ordered = sameCount && rows > 1 && !anyAstigmatic;
    for (int r = 0; r < rows && ordered; ++r)
        for (int k = 0; k < L; ++k) ordered &= !(prepared[r][k] && (p[r][k].swirled || p[r][k].misaligned));
    if (ordered) {
        const LensSampleOrder& order = lensSampleOrder(p[0][0].sampleCount, p[0][0].stepV * (float)args.system.height);
        tableStorage.resize(order.ox.size());
        for (size_t i = 0; i < order.ox.size(); ++i)
            if (lensOffsetWeights(f, p[0][0], anyAstigmatic, order.ox[i], order.oy[i], tableStorage[tableSize]))
                ++tableSize;
    } else if (sameCount) {
        tableStorage.resize(static_cast<size_t>(p[0][0].sampleCount));
        LensSpiral spiral = lensSpiralStart(p[0][0].sampleCount);
        for (int i = 1; i <= p[0][0].sampleCount; ++i) {
            float ox, oy;
            lensSpiralStep(spiral, ox, oy);
            if (lensOffsetWeights(f, p[0][0], anyAstigmatic, ox, oy, tableStorage[tableSize])) ++tableSize;
        }
    }
    const LensTableSample* table = sameCount ? tableStorage.data() : nullptr;
    // The columns' part of every sample, made with the first row that can use it.
    thread_local std::vector<float> columnStorage;
    thread_local std::vector<int> columnBase;
    float* columnA = nullptr;
    bool columnsMade = false;
    vf columnsU = splat(0.0f);
    float columnsStepU = 0.0f;

    auto setUpRow = [&](int r, LensRow& w) {
        w.setup = p[r];
        w.v = p[r][0].frame.v;
        w.stepU0 = p[r][0].stepU;
        w.stepV0 = p[r][0].stepV;
        w.anyAstig = w.anySwirl = w.anyMisaligned = w.anyOccluded = false;
        bool sameSteps = true;
        for (int k = 0; k < L; ++k) {
            const LensPixelSetup& q = p[r][k];
            const bool ok = prepared[r][k];
            w.u[k] = q.frame.u;
            w.stepU[k] = ok ? q.stepU : 0.0f;
            w.stepV[k] = ok ? q.stepV : 0.0f;
            w.nx[k] = ok ? q.nx : 0.0f;
            w.ny[k] = ok ? q.ny : 0.0f;
            w.astig[k] = ok && q.astigmatic ? q.astigmatism : 0.0f;
            w.sxx[k] = ok ? q.swirlXX : 1.0f;
            w.sxy[k] = ok ? q.swirlXY : 0.0f;
            w.syy[k] = ok ? q.swirlYY : 1.0f;
            w.catX[k] = ok ? q.catseyeX : 0.0f;
            w.catY[k] = ok ? q.catseyeY : 0.0f;
            w.count[k] = ok ? q.sampleCount : 0;
            w.scale[k] = ok ? sqrtf(0.5f / (float)q.sampleCount) : 0.0f;  // as lensSpiralStart
            w.used[k] = ok ? -1 : 0;
            w.anyAstig |= ok && q.astigmatic;
            w.anySwirl |= ok && q.swirled;
            w.anyMisaligned |= ok && q.misaligned;
            w.anyOccluded |= ok && q.occluded;
            sameSteps &= ok && q.stepU == p[r][0].stepU && q.stepV == p[r][0].stepV;
        }
        w.shared = sameCount && sameSteps && !w.anyAstig && !w.anySwirl && !w.anyMisaligned;
    };
    const SharedGather gatherShared = squaresInFloat(f.pop.power) && !f.rec709
                                          ? sharedGatherFor<kSharedRows>(f.pop.power.bits)
                                          : &lensGatherSharedRows<kSharedRows, 0>;
    // Rows that lensGatherSharedRows can take, alone or with the group's first row.
    auto sharedRow = [&](const LensRow& w) {
        if (!table || !w.shared || f.shape.catseye || w.anyOccluded || !allTrue(w.used)) return false;
        if (!columnsMade) {
            // The fractions from a 64-byte boundary, so that AVX-512 reads each sample's from one line; up to
            // a line more than the samples need for the start.
            constexpr size_t kLineFloats = 64 / sizeof(float);
            columnStorage.resize(static_cast<size_t>(tableSize) * L + kLineFloats);
            const uintptr_t at = reinterpret_cast<uintptr_t>(columnStorage.data());
            columnA = columnStorage.data() + ((64 - at % 64) % 64) / sizeof(float);
            columnBase.resize(static_cast<size_t>(tableSize));
            lensColumnTable(f, w.u, w.stepU0, table, tableSize, columnA, columnBase.data());
            columnsU = w.u;
            columnsStepU = w.stepU0;
            columnsMade = true;
        }
        return w.stepU0 == columnsStepU && allTrue(w.u == columnsU);
    };
    auto finishRow = [&](int r, const LensRow& w, LensSums<LaneMath>& sums) {
        LensRescale<LaneMath> rescale;
        lensRescaleStart(rescale);
        vf out[4];
        lensResolve(sums, static_cast<const LensRescale<LaneMath>*>(nullptr), out);

        // Sums that overflowed (HDR highlights raised to the bokeh power): those lanes are gathered again,
        // measured and rescaled.
        const vi overflowed = lensOverflowed(sums) & w.used;
        if (anyTrue(overflowed)) {
            lensGatherRow(f, w, table, tableSize, LENS_GATHER_MEASURE, overflowed, sums, rescale);
            lensRescalePrepare(rescale, f.pop);
            for (int k = 0; k < 4; ++k) sums.sum[k] = sums.weight[k] = splat(0.0f);
            lensGatherRow(f, w, table, tableSize, LENS_GATHER_RESCALED, overflowed, sums, rescale);
            vf again[4];
            lensResolve(sums, &rescale, again);
            for (int k = 0; k < 4; ++k) out[k] = overflowed ? again[k] : out[k];
        }
        store(args, x0, y0 + r, Rgba{out[0], out[1], out[2], out[3]});
        if (allTrue(w.used)) return;
        const TovxTexture source = args.sources.sources[LENS_SOURCE_IMAGE].texture;
        for (int k = 0; k < L && x0 + k < width; ++k)
            if (!prepared[r][k])
                tovxSurf2Dwrite(lensInFocusColour(source, p[r][k].frame, f.rec709), args.output, (x0 + k) * 16, y0 + r);
    };

    for (int r = 0; r < rows;) {
        const int n = rows - r >= kSharedRows ? kSharedRows : 1;
        LensRow w[kSharedRows];
        LensSums<LaneMath> sums[kSharedRows];
        bool shared = true;
        for (int i = 0; i < n; ++i) {
            setUpRow(r + i, w[i]);
            shared &= sharedRow(w[i]);
            for (int k = 0; k < 4; ++k) sums[i].sum[k] = sums[i].weight[k] = splat(0.0f);
        }
        if (shared && n == kSharedRows) {
            gatherShared(f, w, table, tableSize, columnA, columnBase.data(), sums);
        } else {
            for (int i = 0; i < n; ++i) {
                if (sharedRow(w[i])) {
                    lensGatherSharedRows<1, 0>(f, &w[i], table, tableSize, columnA, columnBase.data(), &sums[i]);
                    continue;
                }
                LensRescale<LaneMath> rescale;
                lensRescaleStart(rescale);
                lensGatherRow(f, w[i], table, tableSize, LENS_GATHER_PLAIN, w[i].used, sums[i], rescale);
            }
        }
        for (int i = 0; i < n; ++i) finishRow(r + i, w[i], sums[i]);
        r += n;
    }
}

// A block without blur: its Source texels, linearised when the input is Rec.709, fetched and stored in lanes with
// the arithmetic of lensInFocusColour.
void lensInFocusRows(const FastPassArgs& args, int x0, int y0, int rows, const LensPixelSetup (*p)[L]) {
    const bool rec709 = args.params.intParams[lensslot::COLORSPACE] == 1;
    const PowPlan decode = powPlan(LENS_REC709_DECODE_EXPONENT);
    vf u;
    for (int k = 0; k < L; ++k) u[k] = p[0][k].frame.u;
    for (int r = 0; r < rows; ++r) {
        Rgba c = fetch(*args.planar, u, splat(p[r][0].frame.v));
        if (rec709) lensSampleColour<LaneMath>(c.r, c.g, c.b, true, decode);
        store(args, x0, y0 + r, c);
    }
}

void lensBlurLanes(const FastPassArgs& args, int x0, int y0, int rows) {
    if (rows <= 0) return;
    const SystemParameters& sys = args.system;
    LensPixelSetup p[kBlockRows][L];
    bool prepared[kBlockRows][L];
    bool sameCount = true, anyAstigmatic = false, anyBlurred = false;
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < L; ++k) {
            const int x = x0 + k < sys.width ? x0 + k : sys.width - 1;
            prepared[r][k] = lensPreparePixel(x, y0 + r, sys, args.sources, args.params, args.bundled, p[r][k]);
            sameCount &= prepared[r][k] && p[r][k].sampleCount == p[0][0].sampleCount;
            anyAstigmatic |= prepared[r][k] && p[r][k].astigmatic;
            anyBlurred |= prepared[r][k];
        }
    if (!anyBlurred) {
        lensInFocusRows(args, x0, y0, rows, p);
        return;
    }
    if (sameCount || rows == 1) {
        lensBlurPrepared(args, x0, y0, rows, p, prepared, sameCount, anyAstigmatic);
        return;
    }
    // A falloff gives neighbours different sample counts: each row then runs its lanes' own counts, with the
    // set-up already made.
    for (int r = 0; r < rows; ++r) {
        bool rowSame = true, rowAstigmatic = false;
        for (int k = 0; k < L; ++k) {
            rowSame &= prepared[r][k] && p[r][k].sampleCount == p[r][0].sampleCount;
            rowAstigmatic |= prepared[r][k] && p[r][k].astigmatic;
        }
        lensBlurPrepared(args, x0, y0 + r, 1, p + r, prepared + r, rowSame, rowAstigmatic);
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
