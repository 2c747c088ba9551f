// Lane code of the post blur; included after lensblur_simd_impl.h inside the same target region and namespace.
// Same taps, weights and order of accumulation as postBlurPixel; a bilinear fetch is split into its two
// one-dimensional interpolations, which moves results by a few ulps at most.

namespace TOVX_SIMD_NS {

// Vignette and Rec.709 restore of the last execution, as postBlurFinish.
TOVX_LANE_INLINE void postBlurFinishLanes(const FastPassArgs& args, vf u, vf v, Rgba& c) {
    const AnimatedParameters& params = args.params;
    const float* fp = params.floatParams;
    const float strength = fp[lensslot::VIGNETTE_STRENGTH];
    if (params.boolParams[lensslot::VIGNETTE_ENABLE] && strength > 0.0f) {
        const float w = (float)args.system.width, h = (float)args.system.height;
        const float aspect = w / h;
        const float halfAspect = aspect / 2.0f;
        const float corner = sqrtf(halfAspect * halfAspect + 0.25f);
        const vf dx = (u - 0.5f) * aspect - params.vec2Params[lensslot::OPTICAL_CENTER][0];
        const vf dy = (v - 0.5f) - params.vec2Params[lensslot::OPTICAL_CENTER][1];
        const vf d = vsqrt(dx * dx + dy * dy) / (fp[lensslot::OPTICAL_SCALE] * corner);
        const vf factor = 1.0f - strength * vpow(d, powPlan(fp[lensslot::VIGNETTE_EXPONENT]));
        c.r *= factor;
        c.g *= factor;
        c.b *= factor;
    }
    if (params.intParams[lensslot::COLORSPACE] == 1) {
        const PowPlan encode = powPlan(0.45f);
        c.r = vlinearToRec709(vmax0(c.r), encode);
        c.g = vlinearToRec709(vmax0(c.g), encode);
        c.b = vlinearToRec709(vmax0(c.b), encode);
    }
}

// The texture coordinates of L pixel centres from x0 (lanes past the width repeat the last column).
TOVX_LANE_INLINE vf columnCoordinates(int x0, int width) {
    const vf column = (float)x0 + __builtin_convertvector(laneIndex(), vf);
    const vf xs = column < (float)(width - 1) ? column : splat((float)(width - 1));
    return (xs + 0.5f) / (float)width;
}

// ---- pixels with their own taps (a falloff): from the planes, per pixel where a group's taps differ ----

void postBlurRow(const FastPassArgs& args, int x0, int y) {
    const SystemParameters& sys = args.system;
    const AnimatedParameters& params = args.params;
    const int width = sys.width;

    PostBlurTaps taps{0, 0.001f};
    bool uniform = true;
    for (int k = 0; k < L; ++k) {
        const int x = x0 + k < width ? x0 + k : width - 1;
        const PostBlurTaps t =
            postBlurTaps(lensPixelFrame(x, y, sys.width, sys.height, params), sys.height, params, args.sources);
        if (k == 0) taps = t;
        uniform &= t.taps == taps.taps && t.sigma == taps.sigma;
    }
    if (!uniform) {
        for (int k = 0; k < L && x0 + k < width; ++k)
            postBlurPixel(x0 + k, y, sys, args.input, args.sources, args.output, params);
        return;
    }

    const PlanarImage& img = *args.planar;
    const vf u = columnCoordinates(x0, width);
    const vf v = splat(((float)y + 0.5f) / (float)sys.height);
    const AxisX centreX = axisX(img, u);
    const AxisY centreY = axisY(img, v);
    Rgba c = fetchAxes(img, centreX, centreY);
    if (taps.taps > 0) {
        const bool reflect = params.boolParams[lensslot::EDGE_MODE] != 0;
        const bool horizontal = sys.currentExecution == 0;
        const float step = horizontal ? 1.0f / (float)sys.width : 1.0f / (float)sys.height;
        float weightSum = 1.0f;
        for (int i = 1; i <= taps.taps; ++i) {
            const float g = postBlurWeight((float)i, taps.sigma);
            if (g < 0.0001f) break;
            const float fi = (float)i;
            Rgba a, b;
            if (horizontal) {
                a = fetchAxes(img, axisX(img, vedge(u - fi * step, reflect)), centreY);
                b = fetchAxes(img, axisX(img, vedge(u + fi * step, reflect)), centreY);
            } else {
                a = fetchAxes(img, centreX, axisY(img, vedge(v - fi * step, reflect)));
                b = fetchAxes(img, centreX, axisY(img, vedge(v + fi * step, reflect)));
            }
            c.r += g * (a.r + b.r);
            c.g += g * (a.g + b.g);
            c.b += g * (a.b + b.b);
            c.a += g * (a.a + b.a);
            weightSum += 2.0f * g;
        }
        if (weightSum > 0.0f) {
            c.r /= weightSum;
            c.g /= weightSum;
            c.b /= weightSum;
            c.a /= weightSum;
        }
    }
    if (sys.currentExecution == sys.totalExecutions - 1) postBlurFinishLanes(args, u, v, c);
    store(args, x0, y, c);
}

void postBlurBlock(const FastPassArgs& args, int x0, int y0, int rows) {
    for (int s = 0; s < kGroupWidth && x0 + s < args.system.width; s += L)
        for (int r = 0; r < rows; ++r) postBlurRow(args, x0 + s, y0 + r);
}

// ---- frames whose pixels share one set of taps ----

// Linear interpolation along a line padded as a PlanarImage row, at the lanes' texels and fractions.
TOVX_LANE_INLINE vf lerpLine(const float* line, int width, const AxisX& ax) {
    const vf keep = 1.0f - ax.a;
    if (ax.mode == AXIS_CONSECUTIVE) return keep * loadLanes(line + ax.base) + ax.a * loadLanes(line + ax.base + 1);
    if (ax.mode == AXIS_WINDOWED) {
        const vi left = ax.d == -1, mid = ax.d == 0;
        const float* p = line + ax.base;
        const vf a = loadLanes(p - 1), b = loadLanes(p), c = loadLanes(p + 1), d = loadLanes(p + 2);
        return keep * (left ? a : (mid ? b : c)) + ax.a * (left ? b : (mid ? c : d));
    }
    vf t0, t1;
    for (int k = 0; k < L; ++k) {
        const int i = ax.i[k];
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
    const float y = v * (float)height - 0.5f;
    float fy = __builtin_floorf(y);
    RowAxis r;
    r.b = y - fy;
    fy = fy > -1.0e9f ? fy : -1.0e9f;
    fy = fy < 1.0e9f ? fy : 1.0e9f;
    const int j = (int)fy;
    r.row0 = j < 0 ? 0 : (j > height - 1 ? height - 1 : j);
    r.row1 = j + 1 < 0 ? 0 : (j + 1 > height - 1 ? height - 1 : j + 1);
    return r;
}

// As lensEdgeCoordinate with the lane code's handling of NaN and -0.
inline float edgeCoordinate(float c, bool reflect) {
    if (reflect) {
        const float m = c < 0.0f ? -c : c;
        return m > 1.0f ? 2.0f - m : m;
    }
    c = c > 0.0f ? c : 0.0f;
    return c < 1.0f ? c : 1.0f;
}

void prepareUniformPostBlur(const FastPassArgs& args, UniformPostBlurPlan& plan) {
    const SystemParameters& sys = args.system;
    const AnimatedParameters& params = args.params;
    const PostBlurTaps t = postBlurTaps(lensPixelFrame(0, 0, sys.width, sys.height, params), sys.height, params,
                                        args.sources);
    plan.taps = 0;
    plan.weightSum = 1.0f;
    for (int i = 1; i <= t.taps && i <= 100; ++i) {
        const float g = postBlurWeight((float)i, t.sigma);
        if (g < 0.0001f) break;
        plan.weights[i] = g;
        plan.weightSum += 2.0f * g;
        plan.taps = i;
    }
    plan.horizontal = sys.currentExecution == 0;
    plan.finish = sys.currentExecution == sys.totalExecutions - 1;
    plan.entries = 1 + 2 * plan.taps;
    plan.lanes = L;
    plan.groups = (sys.width + L - 1) / L;
    const bool reflect = params.boolParams[lensslot::EDGE_MODE] != 0;

    if (plan.horizontal) {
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
                const vf at = e == 0 ? u : vedge(e % 2 ? u - fi * step : u + fi * step, reflect);
                const AxisX ax = axisX(sys.width, at);
                const size_t k = static_cast<size_t>(g) * plan.entries + e;
                __builtin_memcpy(&plan.fraction[k * L], &ax.a, sizeof ax.a);
                __builtin_memcpy(&plan.index[k * L], &ax.i, sizeof ax.i);
                plan.base[k] = ax.base;
                plan.mode[k] = ax.mode;
            }
        }
        return;
    }
    const size_t n = static_cast<size_t>(sys.height) * plan.entries;
    plan.rowFraction.resize(n);
    plan.row0.resize(n);
    plan.row1.resize(n);
    const float step = 1.0f / (float)sys.height;
    for (int y = 0; y < sys.height; ++y) {
        const float v = ((float)y + 0.5f) / (float)sys.height;
        for (int e = 0; e < plan.entries; ++e) {
            const float fi = (float)((e + 1) / 2);
            const float at = e == 0 ? v : edgeCoordinate(e % 2 ? v - fi * step : v + fi * step, reflect);
            const RowAxis r = rowAxis(at, sys.height);
            const size_t k = static_cast<size_t>(y) * plan.entries + e;
            plan.rowFraction[k] = r.b;
            plan.row0[k] = r.row0;
            plan.row1[k] = r.row1;
        }
    }
}

// 64-byte aligned per-thread scratch of at least `floats` floats.
inline float* scratchFloats(size_t floats) {
    thread_local std::vector<float> storage;
    if (storage.size() < floats + 16) storage.resize(floats + 16);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage.data());
    return storage.data() + (64 - address % 64) % 64 / sizeof(float);
}

TOVX_LANE_INLINE const float* textureRow(const TovxCpuTexture* t, int y) {
    return reinterpret_cast<const float*>(t->base + static_cast<size_t>(y) * t->pitch);
}

TOVX_LANE_INLINE void accumulate(Rgba& c, float g, const Rgba& a, const Rgba& b) {
    c.r += g * (a.r + b.r);
    c.g += g * (a.g + b.g);
    c.b += g * (a.b + b.b);
    c.a += g * (a.a + b.a);
}

TOVX_LANE_INLINE void normalise(Rgba& c, const UniformPostBlurPlan& plan) {
    if (plan.taps == 0 || !(plan.weightSum > 0.0f)) return;
    c.r /= plan.weightSum;
    c.g /= plan.weightSum;
    c.b /= plan.weightSum;
    c.a /= plan.weightSum;
}

// Horizontal execution: each row's two texel rows are blended into one padded line per channel, then every
// group's taps interpolate along it.
void uniformPostBlurRows(const FastPassArgs& args, const UniformPostBlurPlan& plan, int y0, int rows) {
    const TovxCpuTexture* t = reinterpret_cast<const TovxCpuTexture*>(args.input);
    const int W = args.system.width, H = args.system.height;
    const int stride = (PlanarImage::kPadLeft + W + PlanarImage::kPadRight + 15) / 16 * 16;
    float* lines = scratchFloats(static_cast<size_t>(rows) * 4 * stride);
    auto line = [&](int r, int c) { return lines + (static_cast<size_t>(r) * 4 + c) * stride + PlanarImage::kPadLeft; };

    for (int r = 0; r < rows; ++r) {
        const RowAxis ay = rowAxis(((float)(y0 + r) + 0.5f) / (float)H, H);
        const float* row0 = textureRow(t, ay.row0);
        const float* row1 = textureRow(t, ay.row1);
        const float keep = 1.0f - ay.b;
        float* out[4] = {line(r, 0), line(r, 1), line(r, 2), line(r, 3)};
        int x = 0;
        for (; x + L <= W; x += L) {
            const Rgba a = deinterleave(row0 + 4 * x), b = deinterleave(row1 + 4 * x);
            const vf blended[4] = {keep * a.r + ay.b * b.r, keep * a.g + ay.b * b.g, keep * a.b + ay.b * b.b,
                                   keep * a.a + ay.b * b.a};
            for (int c = 0; c < 4; ++c) __builtin_memcpy(out[c] + x, &blended[c], sizeof(vf));
        }
        for (; x < W; ++x)
            for (int c = 0; c < 4; ++c) out[c][x] = keep * row0[4 * x + c] + ay.b * row1[4 * x + c];
        for (int c = 0; c < 4; ++c) {
            for (int p = -PlanarImage::kPadLeft; p < 0; ++p) out[c][p] = out[c][0];
            for (int p = W; p < stride - PlanarImage::kPadLeft; ++p) out[c][p] = out[c][W - 1];
        }
    }

    for (int g = 0; g < plan.groups; ++g) {
        const size_t first = static_cast<size_t>(g) * plan.entries;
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
        auto fetchLine = [&](int r, const AxisX& ax) __attribute__((always_inline)) {
            return Rgba{lerpLine(line(r, 0), W, ax), lerpLine(line(r, 1), W, ax), lerpLine(line(r, 2), W, ax),
                        lerpLine(line(r, 3), W, ax)};
        };
        const AxisX centre = axis(0);
        for (int r = 0; r < rows; ++r) {
            Rgba c = fetchLine(r, centre);
            for (int i = 1; i <= plan.taps; ++i)
                accumulate(c, plan.weights[i], fetchLine(r, axis(2 * i - 1)), fetchLine(r, axis(2 * i)));
            normalise(c, plan);
            if (plan.finish)
                postBlurFinishLanes(args, columnCoordinates(g * L, W), splat(((float)(y0 + r) + 0.5f) / (float)H), c);
            store(args, g * L, y0 + r, c);
        }
    }
}

// Vertical execution: the tile's texel rows are interpolated across at the group's columns once, then every
// row's taps blend two of those lines each.
void uniformPostBlurTile(const FastPassArgs& args, const UniformPostBlurPlan& plan, int x0, int y0, int rows) {
    const TovxCpuTexture* t = reinterpret_cast<const TovxCpuTexture*>(args.input);
    const int W = args.system.width, H = args.system.height;
    const vf u = columnCoordinates(x0, W);
    const AxisX ax = axisX(W, u);

    int lo = H - 1, hi = 0;
    for (size_t k = static_cast<size_t>(y0) * plan.entries; k < static_cast<size_t>(y0 + rows) * plan.entries; ++k) {
        lo = plan.row0[k] < lo ? plan.row0[k] : lo;
        hi = plan.row1[k] > hi ? plan.row1[k] : hi;
    }
    if (hi < lo) return;
    float* lines = scratchFloats(static_cast<size_t>(hi - lo + 1) * 4 * L);

    // Lanes on their own texel or the one before it, away from the borders: one deinterleave per row and
    // the neighbours shifted in. Anything else gathers lane by lane with the border clamp.
    const vi offset = ax.i - (laneIndex() + x0);
    const bool shifted = x0 >= 1 && x0 + L <= W - 1 && allTrue(offset == 0 || offset == -1);
    const vi before = offset == -1;
    const vf keep = 1.0f - ax.a;
    int i0[L], i1[L];
    for (int k = 0; k < L; ++k) {
        i0[k] = ax.i[k] < 0 ? 0 : (ax.i[k] > W - 1 ? W - 1 : ax.i[k]);
        i1[k] = ax.i[k] + 1 < 0 ? 0 : (ax.i[k] + 1 > W - 1 ? W - 1 : ax.i[k] + 1);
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
                const vf up = __builtin_shufflevector(mid, splat(next[c]), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                      14, 15, 16);
                const vf down = __builtin_shufflevector(splat(prev[c]), mid, 0, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                                                        25, 26, 27, 28, 29, 30);
#else
                const vf up = __builtin_shufflevector(mid, splat(next[c]), 1, 2, 3, 4, 5, 6, 7, 8);
                const vf down = __builtin_shufflevector(splat(prev[c]), mid, 0, 8, 9, 10, 11, 12, 13, 14);
#endif
                const vf blended = keep * (before ? down : mid) + ax.a * (before ? mid : up);
                __builtin_memcpy(out + c * L, &blended, sizeof blended);
            }
            continue;
        }
        for (int c = 0; c < 4; ++c) {
            vf t0, t1;
            for (int k = 0; k < L; ++k) {
                t0[k] = row[4 * i0[k] + c];
                t1[k] = row[4 * i1[k] + c];
            }
            const vf blended = keep * t0 + ax.a * t1;
            __builtin_memcpy(out + c * L, &blended, sizeof blended);
        }
    }

    auto fetchRows = [&](size_t k) __attribute__((always_inline)) {
        const float b = plan.rowFraction[k], keepRow = 1.0f - b;
        const float* p0 = lines + static_cast<size_t>(plan.row0[k] - lo) * 4 * L;
        const float* p1 = lines + static_cast<size_t>(plan.row1[k] - lo) * 4 * L;
        return Rgba{keepRow * loadLanes(p0) + b * loadLanes(p1), keepRow * loadLanes(p0 + L) + b * loadLanes(p1 + L),
                    keepRow * loadLanes(p0 + 2 * L) + b * loadLanes(p1 + 2 * L),
                    keepRow * loadLanes(p0 + 3 * L) + b * loadLanes(p1 + 3 * L)};
    };
    for (int r = 0; r < rows; ++r) {
        const int y = y0 + r;
        const size_t first = static_cast<size_t>(y) * plan.entries;
        Rgba c = fetchRows(first);
        for (int i = 1; i <= plan.taps; ++i)
            accumulate(c, plan.weights[i], fetchRows(first + 2 * i - 1), fetchRows(first + 2 * i));
        normalise(c, plan);
        if (plan.finish) postBlurFinishLanes(args, u, splat(((float)y + 0.5f) / (float)H), c);
        store(args, x0, y, c);
    }
}

}  // namespace TOVX_SIMD_NS
