// Parameter slots and per-pixel geometry shared by the lens blur and post blur kernels.
#pragma once

#include "kernels/kernel_args.h"
#include "kernels/tovx_device.h"

// Both kernels read fixed slots: the shipped definition's parameter order decides them.
namespace lensslot {
enum Float {
    BLUR_RADIUS = 0,
    BOKEH_CONTRAST,
    BOKEH_POWER,
    BOKEH_SMOOTH,
    RADIAL_SKEW,
    DIMPLE_DEPTH,
    DIMPLE_EXPONENT,
    EDGE_WIDTH,
    EDGE_FALLOFF,
    OPTICAL_SCALE,
    FALLOFF_STRENGTH,
    RACK_FOCUS,
    FALLOFF_EXPONENT,
    FALLOFF_ANGLE,
    SWIRL_FACTOR,
    SWIRL_EXPONENT,
    CATSEYE_STRENGTH,
    CATSEYE_EXPONENT,
    CATSEYE_RADIUS,
    CATSEYE_SOFTNESS,
    BLADE_ROTATION,
    BLADE_CURVATURE,
    BLADE_SOFTNESS,
    SUPERQ_FALLOFF,
    SUPERQ_SCALE,
    SUPERQ_AMOUNT,
    VIGNETTE_STRENGTH,
    VIGNETTE_EXPONENT,
    FG_OPACITY,
    FG_SPEED,
    FG_RANGE,
    FG_TURBULENCE,
    FG_LACUNARITY,
    FG_TIME_OFFSET,
    FG_ORIENTATION,
    FG_PARALLAX,
    OVERSAMPLE,
    SAMPLE_DIVISOR,
    POST_BLUR_SCALE,
    KERNEL_ROTATION
};
enum Int {
    BOKEH_WEIGHTING = 0,
    FALLOFF_TYPE,
    BLADE_COUNT,
    FG_TEXTURE,
    QUALITY_PRESET,
    MIN_SAMPLES,
    MAX_SAMPLES,
    COLORSPACE
};
enum Bool {
    FALLOFF_ENABLE = 0,
    SWIRL_ENABLE,
    CATSEYE_ENABLE,
    APERTURE_ENABLE,
    SUPERQ_ENABLE,
    VIGNETTE_ENABLE,
    EDGE_MODE,
    KERNEL_ENABLE
};
enum Vec2 { OPTICAL_CENTER = 0, ANAMORPHIC, SUPERQ_EXPONENT, FG_SCALE, FG_OFFSET, FG_PIVOT };
}  // namespace lensslot

// Source slots: the definition's inputs in order.
enum { LENS_SOURCE_IMAGE = 0, LENS_SOURCE_BLUR_MAP = 1, LENS_SOURCE_KERNEL = 2 };

enum { LENS_FALLOFF_RADIAL = 0, LENS_FALLOFF_LINEAR = 1, LENS_FALLOFF_CUSTOM = 2 };

// Bokeh Weighting entries: Perceptual and Physical weight all three channels by one brightness, Per Channel (the
// entry appended last) each channel by its own value.
enum { LENS_WEIGHTING_PERCEPTUAL = 0, LENS_WEIGHTING_PHYSICAL = 1, LENS_WEIGHTING_PER_CHANNEL = 2 };

// Degrees to radians through a 64-bit product, rounded once to 32 bits.
TOVX_HOST_DEVICE inline float lensDegToRad64(float degrees) { return (float)((double)degrees * 0.017453292519943295); }

// The pixel's place in texture and centred-aspect coordinates, and its offset from the optical centre.
struct LensPixelFrame {
    float u, v;    // texture coordinates of the pixel centre
    float aspect;  // W / H
    float corner;  // centre-to-corner distance in centred-aspect units
    float dx, dy;  // offset from the optical centre in centred-aspect units
};

// The image aspect W / H and the centre-to-corner distance, the same for every pixel.
TOVX_HOST_DEVICE inline void lensFrameShape(int width, int height, float& aspect, float& corner) {
    aspect = (float)width / (float)height;
    const float halfAspect = aspect / 2.0f;
    corner = sqrtf(halfAspect * halfAspect + 0.25f);
}

// The largest finite float: a value or sum above it in magnitude (or NaN) has overflowed.
#define LENS_FLOAT_MAX 3.40282347e38f

// Rec.709 exponents: the 32-bit float nearest 1 / 0.45 for decoding, 0.45 for encoding.
#define LENS_REC709_DECODE_EXPONENT 2.2222223f
#define LENS_REC709_ENCODE_EXPONENT 0.45f

// Arithmetic that the per-pixel bodies and the CPU lane code share is written once, over a math policy M:
//   M::Real   one value per pixel (float here, a vector of neighbouring pixels in the lane code)
//   M::Mask   the result of comparing two Reals; M::Power an exponent made ready for M::pow
//   M::splat(v) a Real of v in every pixel
//   M::select(mask, a, b), M::min/M::max (fminf/fmaxf: a NaN operand gives the other one), M::abs, M::sqrt,
//   M::pow(x, power) for x >= 0 with IEEE special cases (M::pow3 on three at once), M::finite(x)
//   M::kLanes and M::lane(x, k), for the few steps done pixel by pixel (per-pixel scale exponents).
struct LensScalarMath {
    typedef float Real;
    typedef bool Mask;
    typedef float Power;
    static constexpr int kLanes = 1;
    TOVX_SHARED_MATH static float splat(float v) { return v; }
    TOVX_SHARED_MATH static float select(bool m, float a, float b) { return m ? a : b; }
#if defined(__CUDACC__)
    TOVX_SHARED_MATH static float min(float a, float b) { return fminf(a, b); }
    TOVX_SHARED_MATH static float max(float a, float b) { return fmaxf(a, b); }
#else
    // fminf and fmaxf without a library call (the baseline instruction set has no instruction for them).
    TOVX_SHARED_MATH static float min(float a, float b) { return a < b || b != b ? a : b; }
    TOVX_SHARED_MATH static float max(float a, float b) { return a > b || b != b ? a : b; }
#endif
    TOVX_SHARED_MATH static float abs(float a) { return fabsf(a); }
    TOVX_SHARED_MATH static float sqrt(float a) { return sqrtf(a); }
    TOVX_SHARED_MATH static float pow(float x, float y) { return powf(x, y); }
    TOVX_SHARED_MATH static void pow3(float& a, float& b, float& c, float y) {
        a = powf(a, y);
        b = powf(b, y);
        c = powf(c, y);
    }
    TOVX_SHARED_MATH static bool finite(float v) { return fabsf(v) <= LENS_FLOAT_MAX; }
    TOVX_SHARED_MATH static float& lane(float& v, int) { return v; }
    TOVX_SHARED_MATH static float lane(const float& v, int) { return v; }
};

TOVX_HOST_DEVICE inline bool lensFinite(float v) { return LensScalarMath::finite(v); }

// A rescaled mean is brought back by a power of two; rounding may lift a mean of values at the float maximum
// just past it, so the result saturates there (NaN stays NaN).
TOVX_HOST_DEVICE inline float lensSaturate(float v) {
    return fabsf(v) > LENS_FLOAT_MAX ? copysignf(LENS_FLOAT_MAX, v) : v;
}

// The exponent e of 2^-e that brings `largest` below 1; never a scale up.
TOVX_HOST_DEVICE inline int lensScaleExponent(float largest) {
    int e = 0;
    frexpf(fminf(largest, LENS_FLOAT_MAX), &e);
    return e > 0 ? e : 0;
}

#include "kernels/lens_sample_math.h"

TOVX_HOST_DEVICE inline float lensRec709ToLinear(float v) {
    return lensRec709Decode<LensScalarMath>(v, LENS_REC709_DECODE_EXPONENT);
}

TOVX_HOST_DEVICE inline float lensLinearToRec709(float v) {
    return lensRec709Encode<LensScalarMath>(v, LENS_REC709_ENCODE_EXPONENT);
}

TOVX_HOST_DEVICE inline float lensEdgeCoordinate(float c, bool reflect) { return lensEdge<LensScalarMath>(c, reflect); }

TOVX_HOST_DEVICE inline LensPixelFrame lensPixelFrame(int x, int y, int width, int height,
                                                      const AnimatedParameters& params) {
    LensPixelFrame f;
    f.u = lensPixelCentre((float)x, width);
    f.v = lensPixelCentre((float)y, height);
    lensFrameShape(width, height, f.aspect, f.corner);
    f.dx = lensCentreOffsetX(f.u, f.aspect, params);
    f.dy = lensCentreOffsetY(f.v, params);
    return f;
}

// Local bokeh radius in pixels: the 1080-line radius scaled to this image, then the falloff.
TOVX_DEVICE inline float lensLocalRadius(const LensPixelFrame& f, int height, const AnimatedParameters& params,
                                         const SourceConnections& sources) {
    const float* fp = params.floatParams;
    float radius = fp[lensslot::BLUR_RADIUS] * (float)height / 1080.0f;
    if (!params.boolParams[lensslot::FALLOFF_ENABLE]) return radius;

    const int type = params.intParams[lensslot::FALLOFF_TYPE];
    const float rack = fp[lensslot::RACK_FOCUS];
    float g;
    if (type == LENS_FALLOFF_CUSTOM) {
        const float4 m = tovxTex2D(sources.sources[LENS_SOURCE_BLUR_MAP].texture, f.u, f.v);
        const float luma = 0.2126f * m.x + 0.7152f * m.y + 0.0722f * m.z;
        // A map pixel that is not a number reads as black (in focus) rather than spreading NaN radii.
        g = fabsf(rack + (isnan(luma) ? 0.0f : luma));
    } else {
        float d;
        if (type == LENS_FALLOFF_LINEAR) {
            const float theta = fp[lensslot::FALLOFF_ANGLE] * 3.14159274f / 180.0f;
            d = f.dy * cosf(theta) - f.dx * sinf(theta);
        } else {
            d = sqrtf(f.dx * f.dx + f.dy * f.dy);
        }
        g = fabsf(rack + d / (fp[lensslot::OPTICAL_SCALE] * f.corner));
    }
    // One clamp for every type: no map value, however large or infinite, blows a disc across the frame.
    g = fminf(g, 3.0f);
    const float strength = fp[lensslot::FALLOFF_STRENGTH];
    const float shaped = powf(g, fp[lensslot::FALLOFF_EXPONENT]);
    return radius * (strength * shaped + (1.0f - strength));
}
