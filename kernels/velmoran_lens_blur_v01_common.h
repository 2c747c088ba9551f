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

// Degrees to radians through a 64-bit product, rounded once to 32 bits.
TOVX_HOST_DEVICE inline float lensDegToRad64(float degrees) { return (float)((double)degrees * 0.017453292519943295); }

// The pixel's place in texture and centred-aspect coordinates, and its offset from the optical centre.
struct LensPixelFrame {
    float u, v;    // texture coordinates of the pixel centre
    float aspect;  // W / H
    float corner;  // centre-to-corner distance in centred-aspect units
    float dx, dy;  // offset from the optical centre in centred-aspect units
};

TOVX_HOST_DEVICE inline LensPixelFrame lensPixelFrame(int x, int y, int width, int height,
                                                      const AnimatedParameters& params) {
    LensPixelFrame f;
    const float w = (float)width;
    const float h = (float)height;
    f.u = ((float)x + 0.5f) / w;
    f.v = ((float)y + 0.5f) / h;
    f.aspect = w / h;
    const float halfAspect = f.aspect / 2.0f;
    f.corner = sqrtf(halfAspect * halfAspect + 0.25f);
    const float cx = (f.u - 0.5f) * f.aspect;
    const float cy = f.v - 0.5f;
    f.dx = cx - params.vec2Params[lensslot::OPTICAL_CENTER][0];
    f.dy = cy - params.vec2Params[lensslot::OPTICAL_CENTER][1];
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

// The largest finite float: a value or sum above it in magnitude (or NaN) has overflowed.
#define LENS_FLOAT_MAX 3.40282347e38f

TOVX_HOST_DEVICE inline bool lensFinite(float v) { return fabsf(v) <= LENS_FLOAT_MAX; }

// A rescaled mean is brought back by a power of two; rounding may lift a mean of values at the float maximum
// just past it, so the result saturates there (NaN stays NaN).
TOVX_HOST_DEVICE inline float lensSaturate(float v) {
    return fabsf(v) > LENS_FLOAT_MAX ? copysignf(LENS_FLOAT_MAX, v) : v;
}

// Rec.709 decoding of a non-negative value; the exponent is the 32-bit float nearest 1 / 0.45. Code values
// above about 2e17 would decode past the float range: they saturate instead.
TOVX_HOST_DEVICE inline float lensRec709ToLinear(float v) {
    return v < 0.081f ? v / 4.5f : fminf(powf((v + 0.099f) / 1.099f, 2.2222223f), LENS_FLOAT_MAX);
}

TOVX_HOST_DEVICE inline float lensLinearToRec709(float v) {
    return v < 0.018f ? 4.5f * v : 1.099f * powf(v, 0.45f) - 0.099f;
}

// One reflection at each border (reflect) or a clamp to [0, 1] (stretch).
TOVX_HOST_DEVICE inline float lensEdgeCoordinate(float c, bool reflect) {
    if (reflect) {
        c = fabsf(c);
        return c > 1.0f ? 2.0f - c : c;
    }
    return fminf(fmaxf(c, 0.0f), 1.0f);
}
