// Per-pixel body of the post blur: a one-dimensional Gaussian sized by the local bokeh radius, plus finishing.
#pragma once

#include "kernels/effect_kernel.h"
#include "kernels/post_blur_gaussian_lut.h"
#include "kernels/velmoran_lens_blur_v01_common.h"

// Internal to each module, so the lens blur and post blur modules each carry their own copy.
static TOVX_CONSTANT const float GAUSSIAN_LUT[256] = TOVX_GAUSSIAN_LUT_VALUES;

// Linear interpolation in the table; zero from six widths on.
TOVX_DEVICE inline float postBlurWeight(float distance, float sigma) {
    const float x = distance / sigma;
    if (x >= 6.0f) return 0.0f;
    const float j = 42.5f * x;
    const int i = (int)j;
    if (i > 254) return 0.0f;
    return GAUSSIAN_LUT[i] + (GAUSSIAN_LUT[i + 1] - GAUSSIAN_LUT[i]) * (j - (float)i);
}

// Blur set-up of one pixel: tap count 0 means the pixel is copied.
struct PostBlurTaps {
    int taps;
    float sigma;
};

TOVX_DEVICE inline PostBlurTaps postBlurTaps(const LensPixelFrame& frame, int height, const AnimatedParameters& params,
                                             const SourceConnections& sources) {
    PostBlurTaps t;
    t.taps = 0;
    t.sigma = 0.001f;
    const float scale = params.floatParams[lensslot::POST_BLUR_SCALE];
    if (!(scale > 0.0f)) return t;
    const float postRadius = scale * lensLocalRadius(frame, height, params, sources);
    if (!(postRadius >= 0.5f)) return t;
    t.sigma = fmaxf(postRadius / 3.0f, 0.001f);
    t.taps = (int)fminf(ceilf(postRadius), 100.0f);
    return t;
}

// Vignette and Rec.709 restore of the last execution; alpha is never touched.
TOVX_HOST_DEVICE inline float4 postBlurFinish(float4 c, const LensPixelFrame& frame, const AnimatedParameters& params) {
    lensFinishColour<LensScalarMath>(c.x, c.y, c.z, frame.dx, frame.dy, frame.corner, params,
                                     params.floatParams[lensslot::VIGNETTE_EXPONENT], LENS_REC709_ENCODE_EXPONENT);
    return c;
}

// The weighted sum over the pixel's taps, of values multiplied by `scale`.
TOVX_DEVICE inline float4 postBlurGather(const LensPixelFrame& frame, const PostBlurTaps& t,
                                         const SystemParameters& sys, TovxTexture input,
                                         const AnimatedParameters& params, float scale) {
    float4 c = tovxTex2D(input, frame.u, frame.v);
    c.x *= scale;
    c.y *= scale;
    c.z *= scale;
    c.w *= scale;
    const bool reflect = params.boolParams[lensslot::EDGE_MODE] != 0;
    const bool horizontal = sys.currentExecution == 0;
    const float stepU = horizontal ? 1.0f / (float)sys.width : 0.0f;
    const float stepV = horizontal ? 0.0f : 1.0f / (float)sys.height;
    float weightSum = 1.0f;
    for (int i = 1; i <= t.taps; ++i) {
        const float w = postBlurWeight((float)i, t.sigma);
        if (w < 0.0001f) break;
        const float fi = (float)i;
        const float4 a = tovxTex2D(input, lensEdgeCoordinate(frame.u - fi * stepU, reflect),
                                   lensEdgeCoordinate(frame.v - fi * stepV, reflect));
        const float4 b = tovxTex2D(input, lensEdgeCoordinate(frame.u + fi * stepU, reflect),
                                   lensEdgeCoordinate(frame.v + fi * stepV, reflect));
        c.x += w * (a.x * scale + b.x * scale);
        c.y += w * (a.y * scale + b.y * scale);
        c.z += w * (a.z * scale + b.z * scale);
        c.w += w * (a.w * scale + b.w * scale);
        weightSum += 2.0f * w;
    }
    if (weightSum > 0.0f) {
        c.x /= weightSum;
        c.y /= weightSum;
        c.z /= weightSum;
        c.w /= weightSum;
    }
    return c;
}

TOVX_DEVICE inline void postBlurPixel(int x, int y, const SystemParameters& sys, TovxTexture input,
                                      const SourceConnections& sources, TovxSurface output,
                                      const AnimatedParameters& params) {
    const LensPixelFrame frame = lensPixelFrame(x, y, sys.width, sys.height, params);
    const PostBlurTaps t = postBlurTaps(frame, sys.height, params, sources);

    float4 c = tovxTex2D(input, frame.u, frame.v);
    if (t.taps > 0) {
        c = postBlurGather(frame, t, sys, input, params, 1.0f);
        // Values near the float maximum overflow the sum; the weights add up to less than 256, so the same sum
        // of values scaled by 2^-8 cannot.
        if (!(lensFinite(c.x) && lensFinite(c.y) && lensFinite(c.z) && lensFinite(c.w))) {
            c = postBlurGather(frame, t, sys, input, params, 0.00390625f);
            c.x = lensSaturate(c.x * 256.0f);
            c.y = lensSaturate(c.y * 256.0f);
            c.z = lensSaturate(c.z * 256.0f);
            c.w = lensSaturate(c.w * 256.0f);
        }
    }
    if (sys.currentExecution == sys.totalExecutions - 1) c = postBlurFinish(c, frame, params);
    tovxSurf2Dwrite(c, output, x * 16, y);
}

// The kernel's entry body with the eight arguments every effect kernel takes.
TOVX_DEVICE_INLINE void post_blurPixel(int x, int y, TOVX_EFFECT_BODY_PARAMS) {
    (void)pipeline;
    (void)bundled;
    (void)deviceBuffers;
    postBlurPixel(x, y, system, inputTexture, sources, outputSurface, animated);
}
