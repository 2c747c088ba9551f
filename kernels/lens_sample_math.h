// Per-sample arithmetic shared by the per-pixel bodies and the CPU lane code, over a math policy (see
// LensScalarMath). Included once at global scope by velmoran_lens_blur_v01_common.h and once more inside each
// instruction set's namespace of the lane code, so that every copy is built for the code that inlines it: no
// include guard on purpose, and nothing included from here.

// Texture coordinates of a pixel centre along one axis of `size` pixels.
template <class R>
TOVX_SHARED_MATH R lensPixelCentre(R index, int size) {
    return (index + 0.5f) / (float)size;
}

// Offset of texture coordinates (u, v) from the optical centre, in centred-aspect units.
template <class R>
TOVX_SHARED_MATH R lensCentreOffsetX(R u, float aspect, const AnimatedParameters& params) {
    return (u - 0.5f) * aspect - params.vec2Params[lensslot::OPTICAL_CENTER][0];
}
template <class R>
TOVX_SHARED_MATH R lensCentreOffsetY(R v, const AnimatedParameters& params) {
    return (v - 0.5f) - params.vec2Params[lensslot::OPTICAL_CENTER][1];
}

// Every sample is accepted: the lane code's masks are then skipped (the bodies reject by skipping a sample).
struct LensAllAccepted {};
template <class M, class R>
TOVX_SHARED_MATH R lensKeep(LensAllAccepted, const R& a, const R&) {
    return a;
}
template <class M, class Mask, class R>
TOVX_SHARED_MATH R lensKeep(const Mask& m, const R& a, const R& b) {
    return M::select(m, a, b);
}

// Rec.709 decoding of a non-negative value. Code values above about 2e17 would decode past the float range:
// they saturate instead.
template <class M>
TOVX_SHARED_MATH typename M::Real lensRec709Decode(typename M::Real v, const typename M::Power& decode) {
    return M::select(v < 0.081f, v / 4.5f, M::min(M::pow((v + 0.099f) / 1.099f, decode), LENS_FLOAT_MAX));
}

template <class M>
TOVX_SHARED_MATH typename M::Real lensRec709Encode(typename M::Real v, const typename M::Power& encode) {
    return M::select(v < 0.018f, 4.5f * v, 1.099f * M::pow(v, encode) - 0.099f);
}

// One reflection at each border (reflect) or a clamp to [0, 1] (stretch, where NaN clamps to 0).
template <class M>
TOVX_SHARED_MATH typename M::Real lensEdge(typename M::Real c, bool reflect) {
    if (reflect) {
        const typename M::Real m = M::abs(c);
        return M::select(m > 1.0f, 2.0f - m, m);
    }
    return M::min(M::max(c, 0.0f), 1.0f);
}

// A fetched sample's colour: red, green and blue clamped to at least 0, then linearised when the input is
// Rec.709.
template <class M>
TOVX_SHARED_MATH void lensSampleColour(typename M::Real& red, typename M::Real& green, typename M::Real& blue,
                                       bool rec709, const typename M::Power& decode) {
    red = M::max(red, 0.0f);
    green = M::max(green, 0.0f);
    blue = M::max(blue, 0.0f);
    if (rec709) {
        red = lensRec709Decode<M>(red, decode);
        green = lensRec709Decode<M>(green, decode);
        blue = lensRec709Decode<M>(blue, decode);
    }
}

// The vignette of the last post blur execution and its Rec.709 encoding; alpha is never touched. dx, dy are
// the pixel's offset from the optical centre in centred-aspect units.
template <class M>
TOVX_SHARED_MATH void lensFinishColour(typename M::Real& red, typename M::Real& green, typename M::Real& blue,
                                       typename M::Real dx, typename M::Real dy, float corner,
                                       const AnimatedParameters& params, const typename M::Power& vignettePower,
                                       const typename M::Power& encode) {
    const float* fp = params.floatParams;
    const float strength = fp[lensslot::VIGNETTE_STRENGTH];
    if (params.boolParams[lensslot::VIGNETTE_ENABLE] && strength > 0.0f) {
        const typename M::Real d = M::sqrt(dx * dx + dy * dy) / (fp[lensslot::OPTICAL_SCALE] * corner);
        const typename M::Real factor = 1.0f - strength * M::pow(d, vignettePower);
        red *= factor;
        green *= factor;
        blue *= factor;
    }
    if (params.intParams[lensslot::COLORSPACE] == 1) {
        red = lensRec709Encode<M>(M::max(red, 0.0f), encode);
        green = lensRec709Encode<M>(M::max(green, 0.0f), encode);
        blue = lensRec709Encode<M>(M::max(blue, 0.0f), encode);
    }
}
// Cat's-eye weight of an accepted sample at distance k (at most the radius) from the blocking circle's centre.
template <class M>
TOVX_SHARED_MATH typename M::Real lensCatseyeWeight(float radius, typename M::Real k,
                                                    const typename M::Power& softness) {
    return M::pow(M::max((radius - k) / radius, 0.0f), softness);
}

// Bokeh pop: how a sample's brightness weights its colour.
template <class M>
struct LensPop {
    int weighting;  // LENS_WEIGHTING_*: one brightness for all three channels, or each channel by itself
    float contrast, smooth, exponent;
    typename M::Power power;  // exponent, made ready for M::pow
};

// The brightness that weights all three channels of a sample alike, so that a light keeps its hue: Rec.709
// luminance (Perceptual) or the channel mean (Physical).
template <class M>
TOVX_SHARED_MATH typename M::Real lensPopBrightness(int weighting, typename M::Real red, typename M::Real green,
                                                    typename M::Real blue) {
    if (weighting == LENS_WEIGHTING_PERCEPTUAL) return 0.2126f * red + 0.7152f * green + 0.0722f * blue;
    return (red + green + blue) / 3.0f;
}

// Weighted sums and weights of red, green, blue and alpha.
template <class M>
struct LensSums {
    typename M::Real sum[4], weight[4];
};

// Alpha's weight of a sample: shape x the tint's mean (alpha is not weighted by the pop).
template <class Shape, class Tint>
TOVX_SHARED_MATH auto lensAlphaWeight(Shape shapeWeight, Tint tintR, Tint tintG, Tint tintB) {
    return shapeWeight * ((tintR + tintG + tintB) / 3.0f);
}

// One sample of the plain gather: colour weights are shape x tint x pop, alpha's shape x tint mean (alpha is not
// weighted by the pop). Shape and tint may be one value for every pixel of the lane code (a float).
template <class M, class Shape, class Tint, class Accept>
TOVX_SHARED_MATH void lensAccumulate(LensSums<M>& s, const LensPop<M>& pop, typename M::Real red,
                                     typename M::Real green, typename M::Real blue, typename M::Real alpha,
                                     Shape shapeWeight, Tint tintR, Tint tintG, Tint tintB, Accept accepted) {
    typedef typename M::Real Real;
    Real popR, popG, popB;
    if (pop.weighting != LENS_WEIGHTING_PER_CHANNEL) {
        const Real brightness = lensPopBrightness<M>(pop.weighting, red, green, blue);
        popR = popG = popB = pop.contrast * M::pow(brightness, pop.power) + pop.smooth;
    } else {
        popR = red;
        popG = green;
        popB = blue;
        M::pow3(popR, popG, popB, pop.power);
        popR = pop.contrast * popR + pop.smooth;
        popG = pop.contrast * popG + pop.smooth;
        popB = pop.contrast * popB + pop.smooth;
    }
    const Real wr = shapeWeight * tintR * popR;
    const Real wg = shapeWeight * tintG * popG;
    const Real wb = shapeWeight * tintB * popB;
    const auto wa = lensAlphaWeight(shapeWeight, tintR, tintG, tintB);
    s.sum[0] = lensKeep<M>(accepted, s.sum[0] + red * wr, s.sum[0]);
    s.sum[1] = lensKeep<M>(accepted, s.sum[1] + green * wg, s.sum[1]);
    s.sum[2] = lensKeep<M>(accepted, s.sum[2] + blue * wb, s.sum[2]);
    s.sum[3] = lensKeep<M>(accepted, s.sum[3] + alpha * wa, s.sum[3]);
    s.weight[0] = lensKeep<M>(accepted, s.weight[0] + wr, s.weight[0]);
    s.weight[1] = lensKeep<M>(accepted, s.weight[1] + wg, s.weight[1]);
    s.weight[2] = lensKeep<M>(accepted, s.weight[2] + wb, s.weight[2]);
    s.weight[3] = lensKeep<M>(accepted, s.weight[3] + wa, s.weight[3]);
}

// A weighted mean is unchanged by a common factor of its weights. A sample's colour weight is shape x tint x
// (contrast x v^power + smooth): an HDR highlight raised to the bokeh power, or that weight times the colour,
// can pass the float range (a value of 5000 at the defaults, 60 at power 20 and strength 500). A pixel whose
// sums overflowed is gathered twice more: once to measure its largest values and weight factors, once with
// each value, weight factor and bokeh pop divided by a power of two that keeps it at most 1. Samples without
// weight in a channel are left out of it, so they cannot set its scale.
enum { LENS_GATHER_PLAIN = 0, LENS_GATHER_MEASURE = 1, LENS_GATHER_RESCALED = 2 };

template <class M>
struct LensRescale {
    typedef typename M::Real Real;
    Real valueMax[4];  // red, green, blue, alpha
    Real driverMax;    // the brightness shared by the three channels (Perceptual, Physical)
    Real factorMax;    // shape x tint, every channel
    Real valueExp[4];  // whole numbers
    Real valueScale[4], driverScale, factorScale;
    // smooth / (contrast x largest driver^power): pop over its largest value is (d^power + lambda) / (1 + lambda)
    // with d the driver scaled below 1
    Real lambda[3];
};

template <class M>
TOVX_SHARED_MATH void lensRescaleStart(LensRescale<M>& s) {
    for (int k = 0; k < 4; ++k) s.valueMax[k] = M::splat(0.0f);
    s.driverMax = s.factorMax = M::splat(0.0f);
}

// Scales from the measured maxima, pixel by pixel.
template <class M>
TOVX_SHARED_MATH void lensRescalePrepare(LensRescale<M>& s, const LensPop<M>& pop) {
    for (int lane = 0; lane < M::kLanes; ++lane) {
        int valueExp[4];
        for (int k = 0; k < 4; ++k) {
            valueExp[k] = lensScaleExponent(M::lane(s.valueMax[k], lane));
            M::lane(s.valueExp[k], lane) = (float)valueExp[k];
            M::lane(s.valueScale[k], lane) = ldexpf(1.0f, -valueExp[k]);
        }
        M::lane(s.factorScale, lane) = ldexpf(1.0f, -lensScaleExponent(M::lane(s.factorMax, lane)));
        const int driverExp = lensScaleExponent(M::lane(s.driverMax, lane));
        M::lane(s.driverScale, lane) = ldexpf(1.0f, -driverExp);
        for (int k = 0; k < 3; ++k) {
            const int e = pop.weighting != LENS_WEIGHTING_PER_CHANNEL ? driverExp : valueExp[k];
            // Bounded, so no contrast (a plain average) gives (d^p + 1e30) / (1 + 1e30) = 1.
            M::lane(s.lambda[k], lane) = fminf(pop.smooth * exp2f(-(float)e * pop.exponent) / pop.contrast, 1e30f);
        }
    }
}

// One sample in the measuring or the rescaled gathering.
template <class M, class Accept>
TOVX_SHARED_MATH void lensRescaleSample(LensRescale<M>& s, bool measure, const LensPop<M>& pop, typename M::Real red,
                                        typename M::Real green, typename M::Real blue, typename M::Real alpha,
                                        typename M::Real shapeWeight, typename M::Real tintR, typename M::Real tintG,
                                        typename M::Real tintB, LensSums<M>& sums, Accept accepted) {
    typedef typename M::Real Real;
    const Real v[4] = {M::min(red, LENS_FLOAT_MAX), M::min(green, LENS_FLOAT_MAX), M::min(blue, LENS_FLOAT_MAX), alpha};
    const Real a[4] = {shapeWeight * tintR, shapeWeight * tintG, shapeWeight * tintB,
                       shapeWeight * (tintR / 3.0f + tintG / 3.0f + tintB / 3.0f)};
    const bool shared = pop.weighting != LENS_WEIGHTING_PER_CHANNEL;
    // The shared brightness of values at most the float maximum: summed in thirds, or clamped, so that it stays
    // finite itself.
    const Real driver = pop.weighting == LENS_WEIGHTING_PERCEPTUAL
                            ? M::min(0.2126f * v[0] + 0.7152f * v[1] + 0.0722f * v[2], LENS_FLOAT_MAX)
                            : v[0] / 3.0f + v[1] / 3.0f + v[2] / 3.0f;
    for (int k = 0; k < 4; ++k) {
        const typename M::Mask weighted = a[k] != 0.0f;
        if (measure) {
            const Real valueMax = M::select(weighted, M::max(s.valueMax[k], M::abs(v[k])), s.valueMax[k]);
            const Real factorMax = M::select(weighted, M::max(s.factorMax, M::abs(a[k])), s.factorMax);
            s.valueMax[k] = lensKeep<M>(accepted, valueMax, s.valueMax[k]);
            s.factorMax = lensKeep<M>(accepted, factorMax, s.factorMax);
            if (k < 3 && shared) {
                const Real driverMax = M::select(weighted, M::max(s.driverMax, driver), s.driverMax);
                s.driverMax = lensKeep<M>(accepted, driverMax, s.driverMax);
            }
            continue;
        }
        Real w = a[k] * s.factorScale;
        if (k < 3) {
            const Real d = shared ? driver * s.driverScale : v[k] * s.valueScale[k];
            w *= (M::pow(d, pop.power) + s.lambda[k]) / (1.0f + s.lambda[k]);
        }
        const Real sum = M::select(weighted, sums.sum[k] + v[k] * s.valueScale[k] * w, sums.sum[k]);
        const Real weight = M::select(weighted, sums.weight[k] + w, sums.weight[k]);
        sums.sum[k] = lensKeep<M>(accepted, sum, sums.sum[k]);
        sums.weight[k] = lensKeep<M>(accepted, weight, sums.weight[k]);
    }
}

// Whether any sum or weight left the float range.
template <class M>
TOVX_SHARED_MATH typename M::Mask lensOverflowed(const LensSums<M>& s) {
    typename M::Mask plain = M::finite(s.sum[0]) & M::finite(s.weight[0]);
    for (int k = 1; k < 4; ++k) plain = plain & M::finite(s.sum[k]) & M::finite(s.weight[k]);
    return !plain;
}

// The weighted means, each 0 where its weights are not positive, brought back by the scales of a rescaled
// gathering.
template <class M>
TOVX_SHARED_MATH void lensResolve(const LensSums<M>& s, const LensRescale<M>* rescaled, typename M::Real out[4]) {
    for (int k = 0; k < 4; ++k) {
        out[k] = M::select(s.weight[k] > 0.0f, s.sum[k] / s.weight[k], M::splat(0.0f));
        if (!rescaled) continue;
        for (int lane = 0; lane < M::kLanes; ++lane)
            M::lane(out[k], lane) =
                lensSaturate(ldexpf(M::lane(out[k], lane), (int)M::lane(rescaled->valueExp[k], lane)));
    }
}
