// Lane code of the post blur; included after lensblur_simd_impl.h inside the same target region and namespace.
// Same taps, weights and order of accumulation as postBlurPixel; a bilinear fetch is split into its two
// one-dimensional interpolations, which moves results by a few ulps at most.

namespace TOVX_SIMD_NS {

// Vignette and Rec.709 restore of the last execution, as postBlurFinish.
TOVX_LANE_INLINE void postBlurFinishLanes(const FastPassArgs& args, vf u, float v, Rgba& c) {
    const AnimatedParameters& params = args.params;
    float aspect, corner;
    lensFrameShape(args.system.width, args.system.height, aspect, corner);
    // The horizontal centre offset differs per lane through u, while the vertical offset is shared
    // by the whole group and splatted. Both power plans are rebuilt on every call, once for the
    // vignette exponent and once for the Rec.709 encode exponent.
    TOVX_SIMD_NS::lensFinishColour<LaneMath>(c.r, c.g, c.b, TOVX_SIMD_NS::lensCentreOffsetX(u, aspect, params),
                                             splat(TOVX_SIMD_NS::lensCentreOffsetY(v, params)), corner, params,
                                             powPlan(params.floatParams[lensslot::VIGNETTE_EXPONENT]),
                                             powPlan(LENS_REC709_ENCODE_EXPONENT));
}

// The texture coordinates of L pixel centres from x0 (lanes past the width repeat the last column).
TOVX_LANE_INLINE vf columnCoordinates(int x0, int width) {
    // Column indices are x0 plus each lane's index. For example, with x0 = 1912, width 1920 and L
    // = 16, lanes 8 to 15 would reach 1920 to 1927, and all of them become 1919 before conversion
    // to a centre.
    const vf column = (float)x0 + __builtin_convertvector(laneIndex(), vf);
    return TOVX_SIMD_NS::lensPixelCentre(column < (float)(width - 1) ? column : splat((float)(width - 1)), width);
}

// ---- lines: a bilinear fetch split into its two one-dimensional interpolations ----

// Linear interpolation along a line padded as a PlanarImage row, at the lanes' texels and fractions.
TOVX_LANE_INLINE vf lerpLine(const float* line, int width, const AxisX& ax) {
    // The AxisX mode chooses how the two neighbouring texels are read. Consecutive lanes read two
    // contiguous loads. Windowed lanes pick from four shifted loads by their offset d in {-1, 0,
    // 1}. Any other mode gathers lane by lane.
    const vf keep = 1.0f - ax.a;
    if (ax.mode == AXIS_CONSECUTIVE) return keep * loadLanes(line + ax.base) + ax.a * loadLanes(line + ax.base + 1);
    if (ax.mode == AXIS_WINDOWED) {
        // d is a lane's texel index minus (its lane index plus base). With d == -1, lane k blends
        // line[base+k-1] and line[base+k]; with d == 0, it blends the next pair; otherwise the
        // pair after that.
        const vi left = ax.d == -1, mid = ax.d == 0;
        const float* p = line + ax.base;
        const vf a = loadLanes(p - 1), b = loadLanes(p), c = loadLanes(p + 1), d = loadLanes(p + 2);
        return keep * (left ? a : (mid ? b : c)) + ax.a * (left ? b : (mid ? c : d));
    }
    vf t0, t1;
    for (int k = 0; k < L; ++k) {
        const int i = ax.i[k];
        // Indices are clamped to [-1, width], so a gather reads at most one element into each pad.
        // postBlurRows fills those pads with the edge value, which gives clamp-to-edge sampling.
        t0[k] = line[i < -1 ? -1 : (i > width ? width : i)];
        t1[k] = line[i + 1 < -1 ? -1 : (i + 1 > width ? width : i + 1)];
    }
    return keep * t0 + ax.a * t1;
}

// The vertical half of a fetch at v, which every lane shares: the fraction and the two (clamped) rows.
struct RowAxis {
    float b;
    int row0, row1;
};

inline RowAxis rowAxis(float v, int height) {
    // Texel centres sit at half-integers. For example, v = 0 gives y = -0.5, fy = -1 and b = 0.5,
    // and both rows clamp to 0, so the top edge repeats row 0.
    const float y = v * (float)height - 0.5f;
    float fy = __builtin_floorf(y);
    RowAxis r;
    r.b = y - fy;
    // fy is bounded to ±1e9 before the int conversion, so a far out-of-range coordinate still
    // converts to an int that the following clamps bring into [0, height-1].
    fy = fy > -1.0e9f ? fy : -1.0e9f;
    fy = fy < 1.0e9f ? fy : 1.0e9f;
    const int j = (int)fy;
    // row0 <= row1 always holds, because both clamp j and j+1 with the same monotone bounds.
    // postBlurTile depends on this when it finds its lo and hi rows.
    r.row0 = j < 0 ? 0 : (j > height - 1 ? height - 1 : j);
    r.row1 = j + 1 < 0 ? 0 : (j + 1 > height - 1 ? height - 1 : j + 1);
    return r;
}

// Each lane's postBlurWeight(distance, sigma).
TOVX_LANE_INLINE vf laneWeight(float distance, vf sigma) {
    // The table holds 42.5 entries per sigma. For example, distance 3 with sigma 2 gives x = 1.5
    // and j = 63.75, so the weight lies 75% of the way from GAUSSIAN_LUT[63] to GAUSSIAN_LUT[64].
    const vf x = distance / sigma;
    const vf j = 42.5f * x;
    const vi i = __builtin_convertvector(vclamp(j, 0.0f, 254.0f), vi);
    vf low, high;
    for (int k = 0; k < L; ++k) {
        low[k] = GAUSSIAN_LUT[i[k]];
        high[k] = GAUSSIAN_LUT[i[k] + 1];
    }
    const vf g = low + (high - low) * (j - __builtin_convertvector(i, vf));
    return (x >= 6.0f) | (j >= 255.0f) ? splat(0.0f) : g;
}

// Each lane's tap count and sigma, from the per-pixel set-up of the body.
struct LaneTaps {
    // Each lane's own tap count; 0 means the lane keeps its centre fetch unchanged.
    vi taps;
    vf sigma;
    // The largest tap count among the lanes. It bounds blurLanes' loop and the per-row table size
    // in postBlurTile.
    int most;
};

// The body's set-up of one lane's pixel.
TOVX_LANE_INLINE void bodyTaps(const FastPassArgs& args, int x0, int y, int k, LaneTaps& t) {
    const SystemParameters& sys = args.system;
    // Lanes past the width are set up as the last column, matching columnCoordinates. bodyTaps
    // fills only lane k and leaves most to its caller.
    const int x = x0 + k < sys.width ? x0 + k : sys.width - 1;
    const PostBlurTaps p =
        postBlurTaps(lensPixelFrame(x, y, sys.width, sys.height, args.params), sys.height, args.params, args.sources);
    t.taps[k] = p.taps;
    t.sigma[k] = p.sigma;
}

// lensLocalRadius and postBlurTaps in lanes; a Blur_Map falloff reads its texture pixel by pixel.
inline LaneTaps laneTaps(const FastPassArgs& args, const PostBlurPlan& plan, int x0, int y) {
    const SystemParameters& sys = args.system;
    const AnimatedParameters& params = args.params;
    const float* fp = params.floatParams;
    LaneTaps t;
    t.most = 0;
    const int type = params.intParams[lensslot::FALLOFF_TYPE];
    // The custom falloff and the disabled falloff both take the scalar set-up for every lane.
    if (type == LENS_FALLOFF_CUSTOM || !params.boolParams[lensslot::FALLOFF_ENABLE]) {
        for (int k = 0; k < L; ++k) {
            bodyTaps(args, x0, y, k, t);
            t.most = t.taps[k] > t.most ? t.taps[k] : t.most;
        }
        return t;
    }
    float aspect, corner;
    lensFrameShape(sys.width, sys.height, aspect, corner);
    const vf dx = TOVX_SIMD_NS::lensCentreOffsetX(columnCoordinates(x0, sys.width), aspect, params);
    const float dy = TOVX_SIMD_NS::lensCentreOffsetY(TOVX_SIMD_NS::lensPixelCentre((float)y, sys.height), params);
    vf d;
    // Linear falloff measures the offset along the direction given by plan.falloffCos and
    // falloffSin. These are only set by preparePostBlur for non-uniform frames, the only frames
    // that reach this point. Radial falloff uses the Euclidean distance.
    if (type == LENS_FALLOFF_LINEAR) {
        d = dy * plan.falloffCos - dx * plan.falloffSin;
    } else {
        d = vsqrt(dx * dx + dy * dy);
    }
    vf g = fp[lensslot::RACK_FOCUS] + d / (fp[lensslot::OPTICAL_SCALE] * corner);
    // Clearing the sign bit takes the absolute value lane-wise.
    g = (vf)((vi)g & 0x7fffffff);
    g = g < 3.0f ? g : splat(3.0f);  // NaN becomes 3, as fminf
    const float strength = fp[lensslot::FALLOFF_STRENGTH];
    // The base radius scales with frame height against 1080 lines; for example, BLUR_RADIUS 10 at
    // height 2160 gives 20. strength then blends between the falloff curve g^exponent and a flat
    // 1.
    const vf radius = (fp[lensslot::BLUR_RADIUS] * (float)sys.height / 1080.0f) *
                      (strength * vpow(g, powPlan(fp[lensslot::FALLOFF_EXPONENT])) + (1.0f - strength));
    const float scale = fp[lensslot::POST_BLUR_SCALE];
    const vf postRadius = scale * radius;
    const vi valid = (postRadius >= 0.5f) & (splat(scale) > 0.0f);
    const vf third = postRadius / 3.0f;
    // The blur only applies when the post radius reaches half a pixel and the scale is positive.
    // For example, postRadius 7.2 gives sigma 2.4 and ceil(7.2) = 8 taps. Sigma is floored at
    // 0.001 and taps are capped at 100.
    t.sigma = valid ? (third > 0.001f ? third : splat(0.001f)) : splat(0.001f);
    const vf ceiling = vceil(postRadius);
    t.taps = valid ? __builtin_convertvector(ceiling < 100.0f ? ceiling : splat(100.0f), vi) : splati(0);
    // The lanes' power may differ from powf in the last bit: a radius that close to a whole number of taps
    // or to the copy threshold is set up as the body does, so tap counts always match it.
    const vf fraction = postRadius - vfloor(postRadius), close = postRadius * 1.0e-5f;
    const vf fromHalf = postRadius - 0.5f;
    // Closeness is relative: postRadius 5.00003 has fraction 0.00003, which is under the limit
    // 5.00003e-5, so that lane is redone by bodyTaps. The third term catches radii within the same
    // margin of 0.5.
    const vi edge = (fraction < close) | (1.0f - fraction < close) | ((fromHalf < close) & (-fromHalf < close));
    for (int k = 0; k < L; ++k) {
        if (edge[k]) bodyTaps(args, x0, y, k, t);
        t.most = t.taps[k] > t.most ? t.taps[k] : t.most;
    }
    return t;
}

// The body's tap loop with each lane's own weights: a lane stops at its tap count or its first weight under
// 1e-4, and lanes without taps keep the centre fetch undivided. pair(i, a, b) fetches tap i's two texels.
template <class Pair>
TOVX_LANE_INLINE void blurLanes(Rgba& c, const LaneTaps& t, const Pair& pair) {
    // A lane leaves active permanently once i passes its tap count or its weight drops under 1e-4.
    // The loop stops early when no lane is left.
    vi active = t.taps > 0;
    vf weightSum = splat(1.0f);
    for (int i = 1; i <= t.most; ++i) {
        const vf g = laneWeight((float)i, t.sigma);
        active &= (splati(i) <= t.taps) & ~(g < 0.0001f);
        if (!anyTrue(active)) break;
        Rgba a, b;
        // The pair is fetched for every lane, and inactive lanes discard the result through the
        // selects below.
        pair(i, a, b);
        c.r = active ? c.r + g * (a.r + b.r) : c.r;
        c.g = active ? c.g + g * (a.g + b.g) : c.g;
        c.b = active ? c.b + g * (a.b + b.b) : c.b;
        c.a = active ? c.a + g * (a.a + b.a) : c.a;
        weightSum = active ? weightSum + 2.0f * g : weightSum;
    }
    // weightSum starts at 1 for the centre fetch, and each accepted tap adds twice its weight, one
    // for each side.
    const vi divide = (t.taps > 0) & (weightSum > 0.0f);
    c.r = divide ? c.r / weightSum : c.r;
    c.g = divide ? c.g / weightSum : c.g;
    c.b = divide ? c.b / weightSum : c.b;
    c.a = divide ? c.a / weightSum : c.a;
}

void preparePostBlur(const FastPassArgs& args, PostBlurPlan& plan) {
    const SystemParameters& sys = args.system;
    const AnimatedParameters& params = args.params;
    // In a uniform frame, every pixel shares the taps computed at pixel (0, 0). Otherwise taps are
    // computed per pixel in laneTaps.
    plan.uniform = postBlurFrameUniform(params);
    plan.horizontal = sys.currentExecution == 0;
    plan.finish = sys.currentExecution == sys.totalExecutions - 1;
    plan.lanes = L;
    // The number of L-wide column groups, rounded up; for example, width 1920 with L = 8 gives
    // 240.
    plan.groups = (sys.width + L - 1) / L;
    plan.taps = 0;
    plan.weightSum = 1.0f;
    plan.entries = 1;
    if (!plan.uniform) {  // taps per pixel, fetch positions as they are needed
        const float theta = params.floatParams[lensslot::FALLOFF_ANGLE] * 3.14159274f / 180.0f;
        plan.falloffCos = cosf(theta);
        plan.falloffSin = sinf(theta);
        return;
    }

    const PostBlurTaps t =
        postBlurTaps(lensPixelFrame(0, 0, sys.width, sys.height, params), sys.height, params, args.sources);
    // Only weights[1..taps] are filled. The centre weight of 1 is carried by the initial
    // weightSum. Taps stop at the first weight under 1e-4 or at 100.
    for (int i = 1; i <= t.taps && i <= 100; ++i) {
        const float g = postBlurWeight((float)i, t.sigma);
        if (g < 0.0001f) break;
        plan.weights[i] = g;
        plan.weightSum += 2.0f * g;
        plan.taps = i;
    }
    // Entry 0 is the centre. Odd entry 2i-1 lies i steps before it and even entry 2i lies i steps
    // after it. (e + 1) / 2 uses integer division, so e = 1 and 2 both give 1, and e = 3 gives 2.
    plan.entries = 1 + 2 * plan.taps;
    const bool reflect = params.boolParams[lensslot::EDGE_MODE] != 0;
    // Pixel positions come from the frame, texel positions from the texture's own size, as in tovxTex2D.
    const TovxCpuTexture* texture = reinterpret_cast<const TovxCpuTexture*>(args.input);

    if (plan.horizontal) {
        // The horizontal table has plan.entries items per group. Each item stores L fractions and
        // L texel indices, plus one base and one mode.
        const size_t n = static_cast<size_t>(plan.groups) * plan.entries;
        plan.fraction.resize(n * L);
        plan.index.resize(n * L);
        plan.base.resize(n);
        plan.mode.resize(n);
        const float step = 1.0f / (float)sys.width;
        for (int g = 0; g < plan.groups; ++g) {
            const vf u = columnCoordinates(g * L, sys.width);
            for (int e = 0; e < plan.entries; ++e) {
                const float fi = (float)((e + 1) / 2);
                // Side positions pass through lensEdge, which reflects or clamps them by
                // EDGE_MODE. The centre is used as it is.
                const vf at = e == 0 ? u : lensEdge<LaneMath>(e % 2 ? u - fi * step : u + fi * step, reflect);
                const AxisX ax = axisX(texture->width, at);
                const size_t k = static_cast<size_t>(g) * plan.entries + e;
                __builtin_memcpy(&plan.fraction[k * L], &ax.a, sizeof ax.a);
                __builtin_memcpy(&plan.index[k * L], &ax.i, sizeof ax.i);
                plan.base[k] = ax.base;
                plan.mode[k] = ax.mode;
            }
        }
        return;
    }
    // The vertical table has plan.entries items per frame row, each holding a fraction and two
    // texel rows. It is shared by all column tiles.
    const size_t n = static_cast<size_t>(sys.height) * plan.entries;
    plan.rowFraction.resize(n);
    plan.row0.resize(n);
    plan.row1.resize(n);
    const float step = 1.0f / (float)sys.height;
    for (int y = 0; y < sys.height; ++y) {
        const float v = ((float)y + 0.5f) / (float)sys.height;
        for (int e = 0; e < plan.entries; ++e) {
            const float fi = (float)((e + 1) / 2);
            const float at = e == 0 ? v : lensEdgeCoordinate(e % 2 ? v - fi * step : v + fi * step, reflect);
            const RowAxis r = rowAxis(at, texture->height);
            const size_t k = static_cast<size_t>(y) * plan.entries + e;
            plan.rowFraction[k] = r.b;
            plan.row0[k] = r.row0;
            plan.row1[k] = r.row1;
        }
    }
}

// 64-byte aligned per-thread scratch of at least `bytes` bytes; `slot` keeps simultaneous buffers apart.
inline void* scratch(size_t bytes, int slot) {
    thread_local std::vector<float> storage[2];
    std::vector<float>& s = storage[slot];
    // The 16 extra floats cover the up to 60 bytes that alignment may skip, so `bytes` still fits
    // after the aligned start.
    const size_t floats = (bytes + sizeof(float) - 1) / sizeof(float);
    // The buffer only grows. Growing can move it, so a pointer from an earlier call with the same
    // slot is stale after a larger request; postBlurTile therefore keeps its table in slot 1 and
    // its lines in slot 0.
    if (s.size() < floats + 16) s.resize(floats + 16);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(s.data());
    // The offset is computed in bytes and divided into floats. This relies on the vector's data
    // being at least float-aligned.
    return s.data() + (64 - address % 64) % 64 / sizeof(float);
}

TOVX_LANE_INLINE const float* textureRow(const TovxCpuTexture* t, int y) {
    // pitch is a byte distance between rows. Each texel holds four interleaved floats, as the 4 *
    // x + c indexing elsewhere shows.
    return reinterpret_cast<const float*>(t->base + static_cast<size_t>(y) * t->pitch);
}

// Both texels of a symmetric tap pair share one weight.
TOVX_LANE_INLINE void accumulate(Rgba& c, float g, const Rgba& a, const Rgba& b) {
    c.r += g * (a.r + b.r);
    c.g += g * (a.g + b.g);
    c.b += g * (a.b + b.b);
    c.a += g * (a.a + b.a);
}

// Lanes whose weighted sum overflowed (values near the float maximum): the body redoes those pixels, rescaled.
TOVX_LANE_INLINE void redoOverflowed(const FastPassArgs& args, int x0, int y, const Rgba& c) {
    const vi plain = vfinite(c.r) & vfinite(c.g) & vfinite(c.b) & vfinite(c.a);
    if (allTrue(plain)) return;
    // postBlurPixel writes its own result for the lane, replacing the value that store just wrote.
    // Lanes past the width are skipped.
    for (int k = 0; k < L && x0 + k < args.system.width; ++k)
        if (!plain[k]) postBlurPixel(x0 + k, y, args.system, args.input, args.sources, args.output, args.params);
}

TOVX_LANE_INLINE void normalise(Rgba& c, const PostBlurPlan& plan) {
    // No taps leaves the centre fetch undivided. A weight sum that is not positive, NaN included,
    // also leaves the colour unchanged.
    if (plan.taps == 0 || !(plan.weightSum > 0.0f)) return;
    c.r /= plan.weightSum;
    c.g /= plan.weightSum;
    c.b /= plan.weightSum;
    c.a /= plan.weightSum;
}

// Horizontal execution: each row's two texel rows are blended into one padded line per channel, then every
// group's taps interpolate along it.
void postBlurRows(const FastPassArgs& args, const PostBlurPlan& plan, int y0, int rows) {
    const TovxCpuTexture* t = reinterpret_cast<const TovxCpuTexture*>(args.input);
    const int W = args.system.width, H = args.system.height;  // pixels
    const int TW = t->width, TH = t->height;                  // texels
    // Each channel line covers the texels plus both pads, rounded up to a multiple of 16 floats.
    const int stride = (PlanarImage::kPadLeft + TW + PlanarImage::kPadRight + 15) / 16 * 16;
    float* lines = static_cast<float*>(scratch(static_cast<size_t>(rows) * 4 * stride * sizeof(float), 0));
    // line(r, c) points past the left pad, so indices from -kPadLeft to stride - kPadLeft - 1 are
    // valid.
    auto line = [&](int r, int c) { return lines + (static_cast<size_t>(r) * 4 + c) * stride + PlanarImage::kPadLeft; };

    for (int r = 0; r < rows; ++r) {
        // The vertical blend happens once per frame row at that row's centre, so the taps below
        // only interpolate horizontally.
        const RowAxis ay = rowAxis(((float)(y0 + r) + 0.5f) / (float)H, TH);
        const float* row0 = textureRow(t, ay.row0);
        const float* row1 = textureRow(t, ay.row1);
        const float keep = 1.0f - ay.b;
        float* out[4] = {line(r, 0), line(r, 1), line(r, 2), line(r, 3)};
        int x = 0;
        // Full L-texel blocks are deinterleaved into channel planes, and the remaining texels are
        // blended one at a time.
        for (; x + L <= TW; x += L) {
            const Rgba a = deinterleave(row0 + 4 * x), b = deinterleave(row1 + 4 * x);
            const vf blended[4] = {keep * a.r + ay.b * b.r, keep * a.g + ay.b * b.g, keep * a.b + ay.b * b.b,
                                   keep * a.a + ay.b * b.a};
            for (int c = 0; c < 4; ++c) __builtin_memcpy(out[c] + x, &blended[c], sizeof(vf));
        }
        for (; x < TW; ++x)
            for (int c = 0; c < 4; ++c) out[c][x] = keep * row0[4 * x + c] + ay.b * row1[4 * x + c];
        for (int c = 0; c < 4; ++c) {
            // The pads repeat the edge texels, which turns lerpLine's index clamp into
            // clamp-to-edge reads.
            for (int p = -PlanarImage::kPadLeft; p < 0; ++p) out[c][p] = out[c][0];
            for (int p = TW; p < stride - PlanarImage::kPadLeft; ++p) out[c][p] = out[c][TW - 1];
        }
    }

    auto fetchLine = [&](int r, const AxisX& ax) __attribute__((always_inline)) {
        return Rgba{lerpLine(line(r, 0), TW, ax), lerpLine(line(r, 1), TW, ax), lerpLine(line(r, 2), TW, ax),
                    lerpLine(line(r, 3), TW, ax)};
    };
    const bool reflect = args.params.boolParams[lensslot::EDGE_MODE] != 0;
    const float step = 1.0f / (float)W;
    for (int g = 0; g < plan.groups; ++g) {
        const vf u = columnCoordinates(g * L, W);
        const size_t first = static_cast<size_t>(g) * plan.entries;
        // The stored AxisX is rebuilt from the plan. The lane offset d is only needed, and only
        // computed, for modes other than consecutive.
        auto axis = [&](int e) __attribute__((always_inline)) {
            const size_t k = first + e;
            AxisX ax;
            ax.a = loadLanes(&plan.fraction[k * L]);
            ax.base = plan.base[k];
            ax.mode = plan.mode[k];
            if (ax.mode != AXIS_CONSECUTIVE) {
                __builtin_memcpy(&ax.i, &plan.index[k * L], sizeof ax.i);
                ax.d = ax.i - (laneIndex() + ax.base);
            }
            return ax;
        };
        // Uniform frames reuse the table's centre entry, while non-uniform frames compute the
        // centre and every tap position on demand.
        const AxisX centre = plan.uniform ? axis(0) : axisX(TW, u);
        for (int r = 0; r < rows; ++r) {
            const int y = y0 + r;
            Rgba c = fetchLine(r, centre);
            if (plan.uniform) {
                for (int i = 1; i <= plan.taps; ++i)
                    accumulate(c, plan.weights[i], fetchLine(r, axis(2 * i - 1)), fetchLine(r, axis(2 * i)));
                normalise(c, plan);
            } else {
                blurLanes(
                    c, laneTaps(args, plan, g * L, y), [&](int i, Rgba& a, Rgba& b) __attribute__((always_inline)) {
                        const float fi = (float)i;
                        a = fetchLine(r, axisX(TW, lensEdge<LaneMath>(u - fi * step, reflect)));
                        b = fetchLine(r, axisX(TW, lensEdge<LaneMath>(u + fi * step, reflect)));
                    });
            }
            if (plan.finish) postBlurFinishLanes(args, u, TOVX_SIMD_NS::lensPixelCentre((float)y, H), c);
            // The store comes before redoOverflowed, so the scalar redo overwrites the lanes that
            // overflowed.
            store(args, g * L, y, c);
            redoOverflowed(args, g * L, y, c);
        }
    }
}

// Vertical execution: the tile's texel rows are interpolated across at the group's columns once, then every
// row's taps blend two of those lines each.
void postBlurTile(const FastPassArgs& args, const PostBlurPlan& plan, int x0, int y0, int rows) {
    const TovxCpuTexture* t = reinterpret_cast<const TovxCpuTexture*>(args.input);
    const int W = args.system.width, H = args.system.height;  // pixels
    const int TW = t->width, TH = t->height;                  // texels
    const vf u = columnCoordinates(x0, W);
    // All rows of the tile share these L columns. Only the row fraction and the texel rows change
    // per row and tap.
    const AxisX ax = axisX(TW, u);

    // Where every row's fetches land: the frame's table, or this tile's own with each row's taps.
    LaneTaps laneTapsOf[kPostBlurTileRows];
    int entries = plan.entries;
    // In a uniform frame the plan's frame table starts at row y0. Otherwise a table for this tile
    // is built below.
    const float* fraction = plan.uniform ? plan.rowFraction.data() + static_cast<size_t>(y0) * entries : nullptr;
    const int* row0 = plan.uniform ? plan.row0.data() + static_cast<size_t>(y0) * entries : nullptr;
    const int* row1 = plan.uniform ? plan.row1.data() + static_cast<size_t>(y0) * entries : nullptr;
    if (!plan.uniform) {
        int most = 0;
        for (int r = 0; r < rows; ++r) {
            laneTapsOf[r] = laneTaps(args, plan, x0, y0 + r);
            most = laneTapsOf[r].most > most ? laneTapsOf[r].most : most;
        }
        // The tile's table is wide enough for the lane with the most taps in any row, and each
        // row's blurLanes reads only the entries it needs.
        entries = 1 + 2 * most;
        const size_t n = static_cast<size_t>(rows) * entries;
        float* f = static_cast<float*>(scratch(n * 3 * sizeof(float), 1));
        // The n fractions are followed by 2n row indices in the same float buffer, so one scratch
        // request holds all three arrays.
        int* i0 = reinterpret_cast<int*>(f + n);
        int* i1 = i0 + n;
        const bool reflect = args.params.boolParams[lensslot::EDGE_MODE] != 0;
        const float step = 1.0f / (float)H;
        for (int r = 0; r < rows; ++r) {
            const float v = ((float)(y0 + r) + 0.5f) / (float)H;
            for (int e = 0; e < entries; ++e) {
                const float fi = (float)((e + 1) / 2);
                const RowAxis a =
                    rowAxis(e == 0 ? v : lensEdgeCoordinate(e % 2 ? v - fi * step : v + fi * step, reflect), TH);
                const size_t k = static_cast<size_t>(r) * entries + e;
                f[k] = a.b;
                i0[k] = a.row0;
                i1[k] = a.row1;
            }
        }
        fraction = f;
        row0 = i0;
        row1 = i1;
    }

    // Only texel rows between lo and hi are interpolated. hi < lo happens only when there are no
    // entries, that is when rows is 0.
    int lo = TH - 1, hi = 0;
    for (size_t k = 0; k < static_cast<size_t>(rows) * entries; ++k) {
        lo = row0[k] < lo ? row0[k] : lo;
        hi = row1[k] > hi ? row1[k] : hi;
    }
    if (hi < lo) return;
    float* lines = static_cast<float*>(scratch(static_cast<size_t>(hi - lo + 1) * 4 * L * sizeof(float), 0));

    // Lanes on their own texel or the one before it, away from the borders: one deinterleave per row and
    // the neighbours shifted in. Anything else gathers lane by lane with the border clamp.
    const vi offset = ax.i - (laneIndex() + x0);
    // The shifted path needs texel x0 - 1 and texel x0 + L to exist. Every lane must sit on its
    // own column or the one before it.
    const bool shifted = x0 >= 1 && x0 + L <= TW - 1 && allTrue(offset == 0 || offset == -1);
    const vi before = offset == -1;
    const vf keep = 1.0f - ax.a;
    int c0[L], c1[L];
    for (int k = 0; k < L; ++k) {
        // Gathered columns are clamped to [0, TW - 1], the same clamp-to-edge result the padded
        // lines give in postBlurRows.
        c0[k] = ax.i[k] < 0 ? 0 : (ax.i[k] > TW - 1 ? TW - 1 : ax.i[k]);
        c1[k] = ax.i[k] + 1 < 0 ? 0 : (ax.i[k] + 1 > TW - 1 ? TW - 1 : ax.i[k] + 1);
    }
    for (int y = lo; y <= hi; ++y) {
        const float* row = textureRow(t, y);
        float* out = lines + static_cast<size_t>(y - lo) * 4 * L;
        if (shifted) {
            const Rgba m = deinterleave(row + 4 * x0);
            const float* prev = row + 4 * (x0 - 1);
            const float* next = row + 4 * (x0 + L);
            const vf* channels[4] = {&m.r, &m.g, &m.b, &m.a};
            for (int c = 0; c < 4; ++c) {
                const vf mid = *channels[c];
#if TOVX_SIMD_AVX512
                const vf up =
                    __builtin_shufflevector(mid, splat(next[c]), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
                const vf down = __builtin_shufflevector(splat(prev[c]), mid, 0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                                        26, 27, 28, 29, 30);
#else
                const vf up = __builtin_shufflevector(mid, splat(next[c]), 1, 2, 3, 4, 5, 6, 7, 8);
                const vf down = __builtin_shufflevector(splat(prev[c]), mid, 0, 8, 9, 10, 11, 12, 13, 14);
#endif
                // A lane on the texel before its own blends (column k - 1, column k); a lane on
                // its own texel blends (column k, column k + 1).
                const vf blended = keep * (before ? down : mid) + ax.a * (before ? mid : up);
                __builtin_memcpy(out + c * L, &blended, sizeof blended);
            }
            continue;
        }
        for (int c = 0; c < 4; ++c) {
            vf t0, t1;
            for (int k = 0; k < L; ++k) {
                t0[k] = row[4 * c0[k] + c];
                t1[k] = row[4 * c1[k] + c];
            }
            const vf blended = keep * t0 + ax.a * t1;
            __builtin_memcpy(out + c * L, &blended, sizeof blended);
        }
    }

    auto fetchRows = [&](size_t k) __attribute__((always_inline)) {
        const float b = fraction[k], keepRow = 1.0f - b;
        // Lines are indexed relative to lo, and each one holds four L-float channel vectors one
        // after another.
        const float* p0 = lines + static_cast<size_t>(row0[k] - lo) * 4 * L;
        const float* p1 = lines + static_cast<size_t>(row1[k] - lo) * 4 * L;
        return Rgba{keepRow * loadLanes(p0) + b * loadLanes(p1), keepRow * loadLanes(p0 + L) + b * loadLanes(p1 + L),
                    keepRow * loadLanes(p0 + 2 * L) + b * loadLanes(p1 + 2 * L),
                    keepRow * loadLanes(p0 + 3 * L) + b * loadLanes(p1 + 3 * L)};
    };
    for (int r = 0; r < rows; ++r) {
        const int y = y0 + r;
        const size_t first = static_cast<size_t>(r) * entries;
        // Entry first is this row's centre fetch. Entries first + 2i - 1 and first + 2i are tap
        // i's pair, the same layout the frame table uses.
        Rgba c = fetchRows(first);
        if (plan.uniform) {
            for (int i = 1; i <= plan.taps; ++i)
                accumulate(c, plan.weights[i], fetchRows(first + 2 * i - 1), fetchRows(first + 2 * i));
            normalise(c, plan);
        } else {
            blurLanes(
                c, laneTapsOf[r], [&](int i, Rgba& a, Rgba& b) __attribute__((always_inline)) {
                    a = fetchRows(first + 2 * i - 1);
                    b = fetchRows(first + 2 * i);
                });
        }
        if (plan.finish) postBlurFinishLanes(args, u, TOVX_SIMD_NS::lensPixelCentre((float)y, H), c);
        store(args, x0, y, c);
        redoOverflowed(args, x0, y, c);
    }
}

}  // namespace TOVX_SIMD_NS
