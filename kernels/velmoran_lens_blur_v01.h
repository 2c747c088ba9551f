// Per-pixel body of the lens blur: a gather over a golden-angle spiral inside the bokeh disc.
#pragma once

#include "kernels/effect_kernel.h"
#include "kernels/velmoran_lens_blur_v01_common.h"

// Everything that depends only on the pixel, computed once before the sample loop.
struct LensPixelSetup {
    // Filled by lensPixelFrame before anything else; when lensPreparePixel returns false it is the
    // only field the caller may read, besides radius and sampleCount.
    LensPixelFrame frame;
    float radius;        // R after the falloff
    int sampleCount;     // N
    float rho;           // distance to the optical centre
    float nx, ny;        // unit direction toward the optical centre, or zero at the centre
    float t;             // normalised radial distance
    // One unit of offset moves the sample R pixels, stretched per axis by the anamorphic factors.
    // For example, R = 20 and a factor of 1 on a 1920-wide image give stepU = 20 / 1920.
    float stepU, stepV;  // texture-space size of one unit of the distorted offset
    // astigmatism: s = o + n * astigmatism * |o|^5
    bool astigmatic;
    float astigmatism;
    // swirl: s = M s with M = I + k n n^T
    bool swirled;
    float swirlXX, swirlXY, swirlYY;
    // misalignment
    bool misaligned;
    float superqExpX, superqExpY, superqPhi0;
    // cat's eye
    float catseyeX, catseyeY;
    // custom kernel rotation
    float kernelCos, kernelSin;
    // occlusion
    bool occluded;
    // The bundled resource selected by the 1-based FG_TEXTURE index. It is 0 when the pixel is not
    // occluded.
    TovxTexture silhouette;
    // windCos and windSin depend only on time and parameters, so they are equal for every pixel of
    // a frame. The orientation pair stays the identity unless the pixel is occluded and the
    // orientation is non-zero.
    float windCos, windSin, orientCos, orientSin;
    float parallaxShiftX, parallaxShiftY;
};

// Frame-constant shape values that do not depend on the pixel.
struct LensShape {
    bool blades;
    float bladeSector, bladeRotation, bladeCosHalf, bladeCurvature, bladeSoftness, bladeSoftScale;
    bool catseye;
    float catseyeRadius, catseyeSoftness;
    float dimpleDepth, dimpleExponent, edgeWidth, edgeFalloff;
    bool tinted;
    // Copied whether or not the kernel input is tinted, but only sampled when tinted is true.
    TovxTexture kernelTexture;
};

// The sway of the occluding silhouette: a sum of sines, optionally blended with value-noise fBm and gusts.
// The hash multiplies a sine by 43758.5, so it turns a few units in the last place of a single-precision sinf
// (where CUDA's and the C library's differ) into visibly different sways; in double precision their sines agree
// to a few 1e-16, far below what the result's float can show.
TOVX_HOST_DEVICE inline float lensNoiseHash(float k) {
    // fmod keeps the sign of its first argument, so the hash lies in (-1, 1), not [0, 1).
    return static_cast<float>(fmod(sin(127.1 * static_cast<double>(k) + 311.7) * 43758.5453, 1.0));
}

TOVX_HOST_DEVICE inline float lensValueNoise(float p) {
    const float i = floorf(p);
    const float f = p - i;
    const float a = lensNoiseHash(i);
    const float b = lensNoiseHash(i + 1.0f);
    // The smoothstep f*f*(3 - 2f) blends the hashes at the two neighbouring integers, which keeps
    // the noise continuous with zero slope at each integer. For example, p = 2.5 gives the mean of
    // hash(2) and hash(3).
    return a + (b - a) * (f * f * (3.0f - 2.0f * f));
}

TOVX_HOST_DEVICE inline float lensWindSway(float tau, float turbulence, float lacunarity) {
    // The base sway is four fixed sines, so its magnitude is at most 0.5 + 0.25 + 0.15 + 0.3 =
    // 1.2.
    float sway = 0.5f * sinf(tau) + 0.25f * sinf(2.3f * tau + 1.7f) + 0.15f * sinf(4.1f * tau + 3.2f) +
                 0.3f * sinf(0.37f * tau + 2.1f);
    if (turbulence > 0.001f) {
        // The octave count grows with turbulence and is truncated: 0.5 gives 3, 1.0 gives 4, and
        // 2.0 or more hits the cap of 6. It is never below 2, so norm is positive.
        const int octaves = (int)fminf(2.0f * turbulence + 2.0f, 6.0f);
        const float gain = 0.4f + 0.1f * turbulence;
        float frequency = 1.0f, amplitude = 1.0f, sum = 0.0f, norm = 0.0f;
        for (int k = 0; k < octaves; ++k) {
            const float noise = 2.0f * lensValueNoise(tau * frequency) - 1.0f;
            sum += amplitude * noise;
            norm += amplitude;
            amplitude *= gain;
            frequency *= lacunarity;
        }
        // blend reaches 1 at turbulence 1.5. There the sway is 0.8 times the normalised fBm plus
        // 0.3 times the sines; at smaller turbulence the sines keep more weight.
        const float blend = fminf(turbulence, 1.5f) / 1.5f;
        sway = (sum / norm) * 0.8f * blend + sway * (1.0f - 0.7f * blend);
    }
    if (turbulence > 0.7f) {
        // Gust noise is read 100 units away from the fBm's stretch and 2.5 times faster.
        const float z = 2.5f * tau + 100.0f;
        const float gust =
            ((2.0f * lensValueNoise(z) - 1.0f) + 0.5f * (2.0f * lensValueNoise(z * lacunarity) - 1.0f)) / 1.5f;
        // Squaring with the sign kept makes strong gusts stand out over weak ones. The term only
        // grows once turbulence passes 0.7.
        sway += (turbulence - 0.7f) * 0.25f * gust * gust * (gust > 0.0f ? 1.0f : -1.0f);
    }
    return sway;
}

// Presets 0 to 2 cut the sample budget. Any other value, including a negative one, keeps the full
// count.
TOVX_HOST_DEVICE inline float lensQualityMultiplier(int preset) {
    switch (preset) {
    case 0: return 0.25f;
    case 1: return 0.333f;
    case 2: return 0.5f;
    default: return 1.0f;
    }
}

TOVX_HOST_DEVICE inline int lensSampleCount(float radius, int height, const AnimatedParameters& params) {
    const float* fp = params.floatParams;
    const float q = lensQualityMultiplier(params.intParams[lensslot::QUALITY_PRESET]);
    const float scale = (float)height / 1080.0f;
    const float oversample = fp[lensslot::OVERSAMPLE];
    const float lower = oversample * (float)params.intParams[lensslot::MIN_SAMPLES] * q * scale;
    const float upper = oversample * (float)params.intParams[lensslot::MAX_SAMPLES] * q * scale;
    const float area = q * oversample * (radius * radius) / fp[lensslot::SAMPLE_DIVISOR];
    // The disc-area count is clamped between the scaled minimum and maximum, then rounded. For
    // example, at 2160 lines (scale 2), preset 2 (q 0.5), oversample 1 and min/max 16/256, the
    // bounds are 16 and 256. Radius 20 with divisor 4 gives 0.5*400/4 = 50 samples.
    return (int)(fmaxf(lower, fminf(upper, area)) + 0.5f);
}

TOVX_HOST_DEVICE inline LensShape lensShape(const AnimatedParameters& params, const SourceConnections& sources) {
    const float* fp = params.floatParams;
    LensShape s;
    const int bladeCount = params.intParams[lensslot::BLADE_COUNT];
    // Fewer than three blades leaves the aperture round even when the aperture is enabled.
    s.blades = params.boolParams[lensslot::APERTURE_ENABLE] && bladeCount > 2;
    s.bladeSector = 0.0f;
    s.bladeRotation = 0.0f;
    s.bladeCosHalf = 1.0f;
    s.bladeCurvature = fp[lensslot::BLADE_CURVATURE];
    s.bladeSoftness = fp[lensslot::BLADE_SOFTNESS];
    s.bladeSoftScale = 1.0f;
    if (s.blades) {
        // The sector is 2π/n and the rotation is converted from degrees. bladeCosHalf = cos(π/n)
        // is the polygon's edge-midpoint distance for a unit corner distance, e.g. 0.866 for six
        // blades.
        s.bladeSector = 6.28318548f / (float)bladeCount;
        s.bladeRotation = fp[lensslot::BLADE_ROTATION] * 0.0174532924f;
        s.bladeCosHalf = cosf(3.14159274f / (float)bladeCount);
        // The softness ramp is scaled by the blended inside-margin at the disc centre, so a
        // softness of 1 fades over the whole polygon.
        s.bladeSoftScale = s.bladeSoftness * ((1.0f - s.bladeCurvature) * s.bladeCosHalf + s.bladeCurvature);
    }
    s.catseye = params.boolParams[lensslot::CATSEYE_ENABLE] != 0;
    s.catseyeRadius = fp[lensslot::CATSEYE_RADIUS];
    s.catseyeSoftness = fp[lensslot::CATSEYE_SOFTNESS];
    s.dimpleDepth = fp[lensslot::DIMPLE_DEPTH];
    s.dimpleExponent = fp[lensslot::DIMPLE_EXPONENT];
    s.edgeWidth = fp[lensslot::EDGE_WIDTH];
    s.edgeFalloff = fp[lensslot::EDGE_FALLOFF];
    const SourceEntry& kernel = sources.sources[LENS_SOURCE_KERNEL];
    // The kernel entry is read before the count is tested. The texture is only sampled when all
    // three conditions hold.
    s.tinted = params.boolParams[lensslot::KERNEL_ENABLE] && kernel.connected && sources.count > LENS_SOURCE_KERNEL;
    s.kernelTexture = kernel.texture;
    return s;
}

// Steps up to the sample count; returns false when the pixel is in focus (R < 1) and needs no samples.
TOVX_DEVICE inline bool lensPreparePixel(int x, int y, const SystemParameters& sys, const SourceConnections& sources,
                                         const AnimatedParameters& params, const BundledResources& bundled,
                                         LensPixelSetup& p) {
    const float* fp = params.floatParams;
    p.frame = lensPixelFrame(x, y, sys.width, sys.height, params);
    p.radius = lensLocalRadius(p.frame, sys.height, params, sources);
    p.sampleCount = 0;
    // In-focus pixels stop here with the remaining fields unset; lensBlurPixel then reads only
    // frame.
    if (p.radius < 1.0f) return false;

    p.sampleCount = lensSampleCount(p.radius, sys.height, params);
    const float dx = p.frame.dx, dy = p.frame.dy;
    p.rho = sqrtf(dx * dx + dy * dy);
    // At the optical centre the direction is zero, which later disables astigmatism and swirl for
    // that pixel.
    const bool offCentre = p.rho > 0.0001f;
    p.nx = offCentre ? -dx / p.rho : 0.0f;
    p.ny = offCentre ? -dy / p.rho : 0.0f;
    // t is 1 at the frame corner when OPTICAL_SCALE is 1, and 0.5 halfway there.
    p.t = p.rho / (fp[lensslot::OPTICAL_SCALE] * p.frame.corner);
    p.stepU = p.radius * params.vec2Params[lensslot::ANAMORPHIC][0] / (float)sys.width;
    p.stepV = p.radius * params.vec2Params[lensslot::ANAMORPHIC][1] / (float)sys.height;

    const float skew = fp[lensslot::RADIAL_SKEW];
    p.astigmatic = skew != 0.0f && offCentre;
    // The push grows as t^FALLOFF_EXPONENT times the skew; per sample it is further scaled by
    // |o|^5.
    p.astigmatism = p.astigmatic ? powf(p.t, fp[lensslot::FALLOFF_EXPONENT]) * skew : 0.0f;

    float swirl = 1.0f;
    if (params.boolParams[lensslot::SWIRL_ENABLE])
        swirl = 1.0f + (fp[lensslot::SWIRL_FACTOR] - 1.0f) * powf(p.t, fp[lensslot::SWIRL_EXPONENT]);
    const float nLength = sqrtf(p.nx * p.nx + p.ny * p.ny);
    p.swirled = offCentre && params.boolParams[lensslot::SWIRL_ENABLE] && swirl != 1.0f && nLength >= 0.0001f;
    p.swirlXX = 1.0f;
    p.swirlXY = 0.0f;
    p.swirlYY = 1.0f;
    if (p.swirled) {
        // I + k h h^T scales the component along h by swirl and leaves the perpendicular one
        // unchanged. For example, swirl = 1.5 stretches the radial part of an offset by 1.5.
        const float hx = p.nx / nLength, hy = p.ny / nLength, k = swirl - 1.0f;
        p.swirlXX = 1.0f + k * hx * hx;
        p.swirlXY = k * hx * hy;
        p.swirlYY = 1.0f + k * hy * hy;
    }

    p.superqExpX = 1.0f;
    p.superqExpY = 1.0f;
    p.superqPhi0 = 0.0f;
    if (params.boolParams[lensslot::SUPERQ_ENABLE]) {
        // Full strength at the scale's distance and beyond: past it the exponents would run beyond the target
        // shape, through zero, and the superellipse's radius without bound.
        const float w = fminf(
            powf(p.rho / (p.frame.corner * fmaxf(fp[lensslot::SUPERQ_SCALE], 0.001f)), fp[lensslot::SUPERQ_FALLOFF]),
            1.0f);
        p.superqExpX = 1.0f + (params.vec2Params[lensslot::SUPERQ_EXPONENT][0] - 1.0f) * w;
        p.superqExpY = 1.0f + (params.vec2Params[lensslot::SUPERQ_EXPONENT][1] - 1.0f) * w;
        // The superellipse angle is measured from the direction toward the optical centre.
        p.superqPhi0 = atan2f(p.ny, p.nx);
    }
    // With both exponents exactly 1 the scale is 1 for every sample, so that case skips the
    // per-sample work.
    p.misaligned = params.boolParams[lensslot::SUPERQ_ENABLE] && (p.superqExpX != 1.0f || p.superqExpY != 1.0f);

    p.catseyeX = 0.0f;
    p.catseyeY = 0.0f;
    const float catStrength = fp[lensslot::CATSEYE_STRENGTH];
    if (params.boolParams[lensslot::CATSEYE_ENABLE] && catStrength != 0.0f) {
        const float shift = catStrength * powf(p.t, fp[lensslot::CATSEYE_EXPONENT]);
        p.catseyeX = shift * p.nx;
        p.catseyeY = shift * p.ny;
        const float length = sqrtf(p.catseyeX * p.catseyeX + p.catseyeY * p.catseyeY);
        // The eye's shift is capped at 90% of radius + 1 in length, keeping its centre near the
        // sampled disc.
        const float limit = 0.9f * (fp[lensslot::CATSEYE_RADIUS] + 1.0f);
        if (length > limit) {
            const float scale = limit / length;
            p.catseyeX *= scale;
            p.catseyeY *= scale;
        }
    }

    p.kernelCos = 1.0f;
    p.kernelSin = 0.0f;
    // A zero rotation keeps the identity pair and skips the trigonometry.
    if (fp[lensslot::KERNEL_ROTATION] != 0.0f) {
        const float kappa = lensDegToRad64(fp[lensslot::KERNEL_ROTATION]);
        p.kernelCos = cosf(kappa);
        p.kernelSin = sinf(kappa);
    }

    const int fgTexture = params.intParams[lensslot::FG_TEXTURE];
    const int resourceCount = bundled.count;
    p.windCos = 1.0f;
    p.windSin = 0.0f;
    if (fgTexture > 0 && resourceCount > 0) {
        // The sway phase advances with time, offset by FG_TIME_OFFSET, at a tenth of FG_SPEED per
        // time unit.
        const float tau = fp[lensslot::FG_SPEED] * 0.1f * (fp[lensslot::FG_TIME_OFFSET] + sys.time);
        const float sway = lensWindSway(tau, fp[lensslot::FG_TURBULENCE], fp[lensslot::FG_LACUNARITY]);
        const float omega = lensDegToRad64(fp[lensslot::FG_RANGE] * sway);
        p.windCos = cosf(omega);
        p.windSin = sinf(omega);
    }
    // FG_TEXTURE is 1-based with 0 meaning none. It must lie within both the bundled count and
    // MAX_BUNDLED_RESOURCES before it indexes resources.
    p.occluded = fp[lensslot::FG_OPACITY] > 0.0f && fgTexture > 0 && resourceCount > 0 && fgTexture <= resourceCount &&
                 fgTexture <= MAX_BUNDLED_RESOURCES;
    p.silhouette = p.occluded ? bundled.resources[fgTexture - 1].texture : 0;
    p.orientCos = 1.0f;
    p.orientSin = 0.0f;
    p.parallaxShiftX = 0.0f;
    p.parallaxShiftY = 0.0f;
    if (p.occluded) {
        const float orientation = fp[lensslot::FG_ORIENTATION];
        if (orientation != 0.0f) {
            const float a = lensDegToRad64(orientation);
            p.orientCos = cosf(a);
            p.orientSin = sinf(a);
        }
        const float parallax = fp[lensslot::FG_PARALLAX];
        if (parallax != 0.0f) {
            const float* scale = params.vec2Params[lensslot::FG_SCALE];
            const float* offset = params.vec2Params[lensslot::FG_OFFSET];
            const float* pivot = params.vec2Params[lensslot::FG_PIVOT];
            // The silhouette's horizontal scale is measured in aspect units, matching the division
            // by aspect in lensOcclusion.
            const float sigma = scale[0] * p.frame.aspect;
            const float halfPi = 1.57079637f;
            const float rangeLean = sinf(fminf(fabsf(lensDegToRad64(fp[lensslot::FG_RANGE])), halfPi));
            const float orientLean = sinf(fminf(fabsf(lensDegToRad64(orientation)), halfPi));
            const float pivotLength = sqrtf(pivot[0] * pivot[0] + pivot[1] * pivot[1]);
            // Headroom is how far the scaled silhouette overhangs the frame, less what the offset,
            // the pivot swing and the orientation use up, floored at 0. With no overhang there is
            // no parallax.
            const float headroomX = fmaxf(0.0f, fmaxf(0.0f, (sigma - 1.0f) / sigma) - fabsf(offset[0]) / sigma -
                                                    pivotLength * rangeLean / sigma - orientLean / sigma);
            const float headroomY =
                fmaxf(0.0f, fmaxf(0.0f, (scale[1] - 1.0f) / scale[1]) - fabsf(offset[1]) / scale[1] -
                                pivotLength * rangeLean / scale[1] - orientLean / scale[1]);
            // 2u - 1 runs from -1 at the left edge to 1 at the right, so edge pixels shift the
            // silhouette the most and the centre not at all.
            p.parallaxShiftX = parallax * (2.0f * p.frame.u - 1.0f) * headroomX;
            p.parallaxShiftY = parallax * (2.0f * p.frame.v - 1.0f) * headroomY;
        }
    }
    return true;
}

// The unit-disc offset of sample i (1-based) after advancing the spiral state.
struct LensSpiral {
    float radiusIndex;  // r_i
    float dirX, dirY;   // unit direction, rotated by the golden angle per sample
    float scale;        // sqrt(0.5 / N)
};

TOVX_HOST_DEVICE inline LensSpiral lensSpiralStart(int sampleCount) {
    LensSpiral s;
    s.radiusIndex = 1.0f;
    s.dirX = 0.0f;
    s.dirY = 1.0f;
    // scale is chosen so the last sample's radial distance comes close to 1. The radiusIndex grows
    // roughly like sqrt(2i), and sqrt(0.5/N) * sqrt(2N) = 1.
    s.scale = sqrtf(0.5f / (float)sampleCount);
    return s;
}

TOVX_HOST_DEVICE inline void lensSpiralStep(LensSpiral& s, float& ox, float& oy) {
    // r^2 grows by 2 + 1/r^2 per step. Tracing from r = 1 gives 2, 2.5, 2.9, so the disc is filled
    // with roughly even area per sample.
    s.radiusIndex = s.radiusIndex + 1.0f / s.radiusIndex;
    // The cosine and sine of the fixed per-sample rotation; the first sample rotates from straight
    // up.
    const float c = -0.73736882f, sn = 0.67549038f;
    const float px = s.dirX * c - s.dirY * sn;
    const float py = s.dirX * sn + s.dirY * c;
    s.dirX = px;
    s.dirY = py;
    // Subtracting 1 makes the first sample's radial distance scale * 1, not scale * 2.
    const float radial = s.scale * (s.radiusIndex - 1.0f);
    ox = radial * px;
    oy = radial * py;
}

// Iris blade weight of an undistorted offset at distance r from the disc centre.
TOVX_HOST_DEVICE inline float lensBladeWeight(const LensShape& s, float ox, float oy, float r) {
    if (r > 1.0f) return 0.0f;
    // Samples beyond the disc get weight 0. Those at the centre get 1, where the angle is
    // undefined.
    if (r < 0.001f) return 1.0f;
    float alpha = fmodf(atan2f(oy, ox) - s.bladeRotation, s.bladeSector);
    if (alpha < 0.0f) alpha += s.bladeSector;
    // alpha lies in [0, sector). delta is 0 at an edge midpoint, where polygon = bladeCosHalf, and
    // π/n at a vertex, where polygon = 1.
    const float delta = fabsf(alpha - s.bladeSector / 2.0f);
    const float polygon = s.bladeCosHalf / fmaxf(cosf(delta), 0.001f);
    // Curvature 1 gives the circle margin, 0 the polygon margin, and values between blend the two.
    const float inside = s.bladeCurvature * (1.0f - r) + (1.0f - s.bladeCurvature) * (polygon - r);
    if (inside < 0.0f) return 0.0f;
    if (s.bladeSoftness > 0.0f) return fminf(inside / s.bladeSoftScale, 1.0f);
    return 1.0f;
}

// Dimple and soft-edge weight, a function of |o| alone.
TOVX_HOST_DEVICE inline float lensRadialWeight(const LensShape& s, float r) {
    float w = 1.0f;
    // The centre gets weight 1 - depth and the rim 1. For example, depth 0.5 and exponent 2 give
    // 0.625 at r = 0.5.
    if (s.dimpleDepth > 0.0f) w = s.dimpleDepth * powf(r, s.dimpleExponent) + (1.0f - s.dimpleDepth);
    if (s.edgeWidth > 0.0f && r > 1.0f - s.edgeWidth) {
        // Within edgeWidth of the rim the weight falls as (1 - into)^falloff, reaching 0 at r = 1
        // for a positive falloff.
        const float into = fminf((r - (1.0f - s.edgeWidth)) / s.edgeWidth, 1.0f);
        w *= powf(1.0f - into, s.edgeFalloff);
    }
    return w;
}

// The custom kernel's tint for an undistorted offset: the offset rotated by the kernel rotation, both axes
// flipped, the horizontal one divided by the aspect.
TOVX_DEVICE inline void lensKernelTint(const LensShape& s, const LensPixelSetup& p, float ox, float oy,
                                       float kernelScaleX, float& tintR, float& tintG, float& tintB) {
    const float kx = p.kernelCos * ox - p.kernelSin * oy;
    const float ky = p.kernelSin * ox + p.kernelCos * oy;
    // Maps offsets in [-1, 1] to texture [0, 1]. The horizontal span is 2 * aspect, so the kernel
    // image keeps its own proportions.
    const float4 k = tovxTex2D(s.kernelTexture, 0.5f - kx / kernelScaleX, 0.5f - ky / 2.0f);
    tintR = k.x;
    tintG = k.y;
    tintB = k.z;
}

// Misalignment scale of a distorted offset: the superellipse radius relative to the circle.
TOVX_HOST_DEVICE inline float lensMisalignScale(const LensPixelSetup& p, float amount, float sx, float sy) {
    const float beta = atan2f(sy, sx) - p.superqPhi0;
    const float a = powf(fabsf(sinf(beta)), p.superqExpX);
    const float b = powf(fabsf(cosf(beta)), p.superqExpY);
    // amount 0 or a circular superellipse gives a scale of 1. amount 1 gives the superellipse
    // radius itself.
    return amount * (sqrtf(a * a + b * b) - 1.0f) + 1.0f;
}

// Occlusion factor of the silhouette for an undistorted offset.
TOVX_DEVICE inline float lensOcclusion(const LensPixelSetup& p, const AnimatedParameters& params, float ox, float oy) {
    const float* scale = params.vec2Params[lensslot::FG_SCALE];
    const float* offset = params.vec2Params[lensslot::FG_OFFSET];
    const float* pivot = params.vec2Params[lensslot::FG_PIVOT];
    const float opacity = params.floatParams[lensslot::FG_OPACITY];
    const float px = offset[0] + ox - pivot[0];
    // The pivot's vertical component enters with the opposite sign to the horizontal, matching the
    // flipped vertical axis used in the lookup below.
    const float py = offset[1] + oy + pivot[1];
    // rotate by -omega about the pivot
    float X = px * p.windCos + py * p.windSin + pivot[0];
    float Y = -px * p.windSin + py * p.windCos - pivot[1];
    if (params.floatParams[lensslot::FG_ORIENTATION] != 0.0f) {
        const float rx = X * p.orientCos + Y * p.orientSin;
        const float ry = -X * p.orientSin + Y * p.orientCos;
        X = rx;
        Y = ry;
    }
    float ty = Y / scale[1];
    float tx = X / scale[0] / p.frame.aspect;
    tx -= p.parallaxShiftX;
    ty -= p.parallaxShiftY;
    // Horizontal texture coordinates run reversed and vertical ones forward. A point at tx = ty =
    // 0 reads the silhouette's centre.
    const float4 m = tovxTex2D(p.silhouette, 0.5f - tx / 2.0f, 0.5f + ty / 2.0f);
    // Rec.601 luma of the silhouette, faded toward 1 by opacity. Opacity 0 gives no occlusion;
    // opacity 1 gives the luma itself.
    return opacity * (0.299f * m.x + 0.587f * m.y + 0.114f * m.z) + (1.0f - opacity);
}

TOVX_HOST_DEVICE inline LensPop<LensScalarMath> lensPop(const AnimatedParameters& params) {
    LensPop<LensScalarMath> pop;
    pop.weighting = params.intParams[lensslot::BOKEH_WEIGHTING];
    pop.contrast = params.floatParams[lensslot::BOKEH_CONTRAST];
    pop.smooth = params.floatParams[lensslot::BOKEH_SMOOTH];
    // The exponent and the power receive the same BOKEH_POWER value.
    pop.exponent = pop.power = params.floatParams[lensslot::BOKEH_POWER];
    return pop;
}

// The colour of an in-focus pixel: its Source texel, linearised when the input is Rec.709.
TOVX_DEVICE inline float4 lensInFocusColour(TovxTexture source, const LensPixelFrame& frame, bool rec709) {
    float4 c = tovxTex2D(source, frame.u, frame.v);
    if (rec709) {
        // Negative channels are clamped to zero before decoding; alpha passes unchanged.
        c.x = lensRec709ToLinear(fmaxf(c.x, 0.0f));
        c.y = lensRec709ToLinear(fmaxf(c.y, 0.0f));
        c.z = lensRec709ToLinear(fmaxf(c.z, 0.0f));
    }
    return c;
}

TOVX_DEVICE inline void lensBlurPixel(int x, int y, const SystemParameters& sys, const SourceConnections& sources,
                                      TovxSurface output, const AnimatedParameters& params,
                                      const BundledResources& bundled) {
    typedef LensScalarMath M;
    const TovxTexture source = sources.sources[LENS_SOURCE_IMAGE].texture;
    // COLORSPACE value 1 selects Rec.709 input; every other value is treated as already linear.
    const bool rec709 = params.intParams[lensslot::COLORSPACE] == 1;

    LensPixelSetup p;
    if (!lensPreparePixel(x, y, sys, sources, params, bundled, p)) {
        // Surface x coordinates are in bytes, so a float4 pixel sits at x * 16.
        tovxSurf2Dwrite(lensInFocusColour(source, p.frame, rec709), output, x * 16, y);
        return;
    }

    const LensShape shape = lensShape(params, sources);
    const LensPop<M> pop = lensPop(params);
    const float amount = params.floatParams[lensslot::SUPERQ_AMOUNT];
    const bool reflect = params.boolParams[lensslot::EDGE_MODE] != 0;
    // The kernel texture's horizontal span is twice the aspect, for use in lensKernelTint.
    const float kernelScaleX = 2.0f * p.frame.aspect;

    LensSums<M> sums = {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
    LensRescale<M> rescale;
    lensRescaleStart(rescale);
    bool rescaled = false;
    // The passes run in enum order. The plain pass always runs. The measure pass only runs when
    // the plain sums overflowed, and then the rescaled pass repeats the gather from zeroed sums
    // with the measured scale.
    for (int gather = LENS_GATHER_PLAIN; gather <= LENS_GATHER_RESCALED; ++gather) {
        if (gather == LENS_GATHER_MEASURE) {
            if (!lensOverflowed(sums)) break;
        } else if (gather == LENS_GATHER_RESCALED) {
            lensRescalePrepare(rescale, pop);
            for (int k = 0; k < 4; ++k) sums.sum[k] = sums.weight[k] = 0.0f;
            rescaled = true;
        }
        // Each pass restarts the spiral, so the measure and rescaled passes see exactly the
        // samples the plain pass saw.
        LensSpiral spiral = lensSpiralStart(p.sampleCount);
        for (int i = 1; i <= p.sampleCount; ++i) {
            float ox, oy;
            lensSpiralStep(spiral, ox, oy);
            const float r = sqrtf(ox * ox + oy * oy);

            float shapeWeight = 1.0f;
            if (shape.blades) {
                shapeWeight = lensBladeWeight(shape, ox, oy, r);
                // A sample outside the blades is dropped before any distortion or texture fetch.
                if (shapeWeight <= 0.0f) continue;
            }
            float sx = ox, sy = oy;
            if (p.astigmatic) {
                const float k = p.astigmatism * powf(r, 5.0f);
                sx = ox + p.nx * k;
                sy = oy + p.ny * k;
            }
            if (shape.catseye) {
                // The cat's eye test uses the undistorted offset against the disc shifted by this
                // pixel's cat's eye offset.
                const float ex = ox - p.catseyeX, ey = oy - p.catseyeY;
                const float k = sqrtf(ex * ex + ey * ey);
                if (k > shape.catseyeRadius) continue;
                if (shape.catseyeSoftness > 0.0f)
                    shapeWeight *= lensCatseyeWeight<M>(shape.catseyeRadius, k, shape.catseyeSoftness);
            }
            if (p.swirled) {
                const float tx = sx * p.swirlXX + sy * p.swirlXY;
                const float ty = sx * p.swirlXY + sy * p.swirlYY;
                sx = tx;
                sy = ty;
            }
            if (p.misaligned) {
                const float m = lensMisalignScale(p, amount, sx, sy);
                sx *= m;
                sy *= m;
            }
            // The distortions run in order: astigmatism, then swirl, then misalignment. The edge
            // mode then folds or limits coordinates that leave [0, 1].
            const float us = lensEdgeCoordinate(p.frame.u + p.stepU * sx, reflect);
            const float vs = lensEdgeCoordinate(p.frame.v + p.stepV * sy, reflect);

            const float4 c = tovxTex2D(source, us, vs);
            float red = c.x, green = c.y, blue = c.z;
            lensSampleColour<M>(red, green, blue, rec709, LENS_REC709_DECODE_EXPONENT);
            // The dimple and edge weight depend on the undistorted |o|, not on where the distorted
            // sample landed.
            shapeWeight *= lensRadialWeight(shape, r);

            float tintR = 1.0f, tintG = 1.0f, tintB = 1.0f;
            // Tint and occlusion both use the undistorted offset, so they follow the disc shape
            // rather than the distortion.
            if (shape.tinted) lensKernelTint(shape, p, ox, oy, kernelScaleX, tintR, tintG, tintB);
            if (p.occluded) {
                const float o = lensOcclusion(p, params, ox, oy);
                tintR *= o;
                tintG *= o;
                tintB *= o;
            }
            // The plain pass accumulates directly. The measure pass only records magnitudes, and
            // the rescaled pass accumulates with them applied.
            if (gather == LENS_GATHER_PLAIN)
                lensAccumulate(sums, pop, red, green, blue, c.w, shapeWeight, tintR, tintG, tintB, LensAllAccepted());
            else
                lensRescaleSample(rescale, gather == LENS_GATHER_MEASURE, pop, red, green, blue, c.w, shapeWeight,
                                  tintR, tintG, tintB, sums, LensAllAccepted());
        }
    }

    float out[4];
    // The rescale state is passed only when the rescaled pass actually ran, so the resolve can
    // undo its power-of-two scale.
    lensResolve(sums, rescaled ? &rescale : nullptr, out);
    tovxSurf2Dwrite(make_float4(out[0], out[1], out[2], out[3]), output, x * 16, y);
}

// The kernel's entry body with the eight arguments every effect kernel takes.
TOVX_DEVICE_INLINE void velmoran_lens_blur_v01Pixel(int x, int y, TOVX_EFFECT_BODY_PARAMS) {
    (void)pipeline;
    (void)inputTexture;
    (void)deviceBuffers;
    // Passes the five arguments the lens body uses and discards the other three.
    lensBlurPixel(x, y, system, sources, outputSurface, animated, bundled);
}
