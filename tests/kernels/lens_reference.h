// An independent, straight-line computation of the lens blur and post blur for single pixels, in double
// precision where the kernels have no fixed 32-bit constant, used as the tests' expected values.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace lensref {

using Rgba = std::array<double, 4>;

// Texels are RGBA floats at index (y * width + x) * 4. Both lookups clamp to the edge, so width
// and height must be at least 1, because std::clamp with a high bound below the low bound is
// undefined.
struct Image {
    int width = 0, height = 0;
    std::vector<float> texels;  // RGBA rows, row 0 first
    Rgba at(int x, int y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        const float* t = &texels[(static_cast<size_t>(y) * width + x) * 4];
        return {t[0], t[1], t[2], t[3]};
    }
    // Normalised coordinates, texel centres at (i + 0.5) / W, bilinear, clamped or mirrored addressing.
    Rgba sample(double u, double v, bool mirror = false) const {
        // Shifting by half a texel puts texel centres on whole numbers. With width 4 and u =
        // 0.125, x = 0 exactly, a = 0, and the result is texel 0 alone.
        const double x = u * width - 0.5, y = v * height - 0.5;
        const double fx = std::floor(x), fy = std::floor(y);
        const double a = x - fx, b = y - fy;
        const int i = static_cast<int>(fx), j = static_cast<int>(fy);
        // Mirroring runs before the clamp in at(), so mirrored indices are already in range and
        // the clamp does nothing to them.
        auto fetch = [&](int xi, int yi) {
            if (mirror) {
                xi = mirrorIndex(xi, width);
                yi = mirrorIndex(yi, height);
            }
            return at(xi, yi);
        };
        const Rgba t00 = fetch(i, j), t10 = fetch(i + 1, j), t01 = fetch(i, j + 1), t11 = fetch(i + 1, j + 1);
        Rgba r;
        for (int c = 0; c < 4; ++c)
            r[c] = (1 - a) * (1 - b) * t00[c] + a * (1 - b) * t10[c] + (1 - a) * b * t01[c] + a * b * t11[c];
        return r;
    }
    // Reflects with period 2n and repeats the edge texel. With n = 4: i = -1 gives m = 7 and
    // returns 0; i = 4 returns 3; i = 8 returns 0.
    static int mirrorIndex(int i, int n) {
        const int period = 2 * n;
        int m = ((i % period) + period) % period;
        return m < n ? m : period - 1 - m;
    }
};

// The shipped definition's parameters by name, defaults as shipped.
struct Params {
    double blur_radius = 35, bokeh_contrast = 38, bokeh_power = 9, bokeh_smooth = 2;
    int bokeh_weighting = 0;
    double anamorphic[2] = {1, 1};
    double radial_skew = 0, dimple_depth = 0, dimple_exponent = 2, edge_width = 0, edge_falloff = 2;
    double optical_center[2] = {0, 0};
    double optical_scale = 1;
    bool falloff_enable = false;
    int falloff_type = 0;
    double falloff_strength = 1, rack_focus = 0, falloff_exponent = 2, falloff_angle = 0;
    bool swirl_enable = false;
    double swirl_factor = 0.25, swirl_exponent = 0.7;
    bool catseye_enable = false;
    double catseye_strength = -1.25, catseye_exponent = 0.25, catseye_radius = 1.5, catseye_softness = 0;
    bool aperture_enable = false;
    int blade_count = 5;
    double blade_rotation = 0, blade_curvature = 0, blade_softness = 0.1;
    bool superq_enable = false;
    double superq_exponent[2] = {0.381, 0.75};
    double superq_falloff = 0.708, superq_scale = 0.165, superq_amount = 1;
    bool vignette_enable = false;
    double vignette_strength = 0.5, vignette_exponent = 2;
    int fg_texture = 0;
    double fg_opacity = 0.5, fg_speed = 0.5, fg_range = 15, fg_turbulence = 0.3, fg_lacunarity = 2, fg_time_offset = 0;
    double fg_scale[2] = {6, 6};
    double fg_orientation = 0;
    double fg_offset[2] = {0, 0};
    double fg_pivot[2] = {0, -5};
    double fg_parallax = 1;
    // Presets 0 to 2 pick a sample multiplier in sampleCount; this default of 3, or any other
    // value, uses 1.
    int quality_preset = 3, min_samples = 128, max_samples = 512;
    double oversample = 1, sample_divisor = 3.5, post_blur_scale = 0.15;
    bool edge_mode = false;
    int colorspace = 0;
    bool kernel_enable = false;
    double kernel_rotation = 0;
};

// lensBlur dereferences source without a check. silhouette is dereferenced on every tap whenever
// occlusion is active.
struct Inputs {
    const Image* source = nullptr;
    const Image* blurMap = nullptr;     // null reads white
    const Image* kernel = nullptr;      // null: not connected
    const Image* silhouette = nullptr;  // resource fg_texture - 1, mirrored addressing
    int resourceCount = 0;
    double time = 0;
};

constexpr double kPi = 3.14159265358979323846;

// The threshold 0.081 is 4.5 × 0.018, so this branch point matches linearToRec709's and the two
// curves invert each other.
inline double rec709ToLinear(double v) { return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45); }
inline double linearToRec709(double v) { return v < 0.018 ? 4.5 * v : 1.099 * std::pow(v, 0.45) - 0.099; }

// u and v are the normalised pixel centre and A is the aspect ratio. D is half the frame diagonal
// in height units. dx and dy are the offset from the optical centre, with x scaled by A so both
// axes use height units.
struct Geometry {
    double u, v, A, D, dx, dy;
};

inline Geometry geometry(int x, int y, int W, int H, const Params& p) {
    Geometry g;
    g.u = (x + 0.5) / W;
    g.v = (y + 0.5) / H;
    g.A = double(W) / H;
    // For 1920×1080, A ≈ 1.778 and D = sqrt(0.790 + 0.25) ≈ 1.020, the distance from the frame
    // centre to a corner.
    g.D = std::sqrt(g.A * g.A / 4 + 0.25);
    g.dx = (g.u - 0.5) * g.A - p.optical_center[0];
    g.dy = g.v - 0.5 - p.optical_center[1];
    return g;
}

// The base radius scales with height: 35 at H = 2160 gives 70. A shape value from 0 to 3 then
// blends the radius. Strength 1 gives R·shape^exponent and strength 0 leaves R unchanged.
inline double localRadius(const Geometry& g, int H, const Params& p, const Inputs& in) {
    double R = p.blur_radius * H / 1080.0;
    if (!p.falloff_enable) return R;
    double shape;
    if (p.falloff_type == 2) {
        const Rgba m = in.blurMap ? in.blurMap->sample(g.u, g.v) : Rgba{1, 1, 1, 1};
        const double luma = 0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2];
        // A NaN luma counts as 0, so a bad map texel cannot turn the radius into NaN.
        shape = std::min(std::fabs(p.rack_focus + (std::isnan(luma) ? 0.0 : luma)), 3.0);
    } else {
        const double theta = p.falloff_angle * kPi / 180;
        // Type 1 is a linear gradient. At angle 0 it is just dy, a vertical ramp. Any other type
        // uses the radial distance.
        const double d = p.falloff_type == 1 ? g.dy * std::cos(theta) - g.dx * std::sin(theta) : std::hypot(g.dx, g.dy);
        shape = std::min(std::fabs(p.rack_focus + d / (p.optical_scale * g.D)), 3.0);
    }
    return R * (p.falloff_strength * std::pow(shape, p.falloff_exponent) + 1 - p.falloff_strength);
}

// The area-based count is clamped between the scaled minimum and maximum. With the defaults, H =
// 1080 and R = 35 give area 350, inside [128, 512], so 350. Preset 0 gives area 87.5 in [32, 128],
// which becomes 88.
inline int sampleCount(double R, int H, const Params& p) {
    const double q[] = {0.25, 0.333, 0.5, 1.0};
    const double m = p.quality_preset >= 0 && p.quality_preset <= 2 ? q[p.quality_preset] : 1.0;
    const double s = H / 1080.0;
    const double lo = p.oversample * p.min_samples * m * s, hi = p.oversample * p.max_samples * m * s;
    const double area = m * p.oversample * R * R / p.sample_divisor;
    return static_cast<int>(std::max(lo, std::min(hi, area)) + 0.5);
}

// The hash is chaotic in its argument (x 43758): in double precision, as the kernel evaluates it, on the float k.
inline double hashNoise(double k) {
    // Rounding k to float first feeds the sine the same argument the kernel sees. Multiplying the
    // sine by 43758 would magnify any difference in that argument. fmod keeps the sign of the
    // sine, so the result lies in (-1, 1).
    const double kf = static_cast<float>(k);
    return std::fmod(std::sin(127.1 * kf + 311.7) * 43758.5453, 1.0);
}
inline double valueNoise(double p) {
    // Interpolates between hashes at neighbouring integers with the smoothstep curve f²(3 − 2f).
    const double i = std::floor(p), f = p - i;
    return hashNoise(i) + (hashNoise(i + 1) - hashNoise(i)) * f * f * (3 - 2 * f);
}
// Four fixed sines give a base sway. Above turbulence 0.001 it is blended with octaves of value
// noise. The octave count is truncated: turbulence 0.3 gives 2.6, so 2 octaves. Each octave
// multiplies amplitude by 0.4 + 0.1·turb and frequency by the lacunarity. From turbulence 1.5 the
// noise gets weight 0.8 and the sines keep 0.3.
inline double sway(double tau, double turb, double lac) {
    double S = 0.5 * std::sin(tau) + 0.25 * std::sin(2.3 * tau + 1.7) + 0.15 * std::sin(4.1 * tau + 3.2) +
               0.3 * std::sin(0.37 * tau + 2.1);
    if (turb > 0.001) {
        const int K = static_cast<int>(std::min(2 * turb + 2, 6.0));
        double f = 1, a = 1, sum = 0, norm = 0;
        for (int k = 0; k < K; ++k) {
            sum += a * (2 * valueNoise(tau * f) - 1);
            norm += a;
            a *= 0.4 + 0.1 * turb;
            f *= lac;
        }
        const double b = std::min(turb, 1.5) / 1.5;
        S = sum / norm * 0.8 * b + S * (1 - 0.7 * b);
    }
    // Above turbulence 0.7 a signed-square gust is added. G·G·sign(G) keeps the direction but
    // shrinks small values.
    if (turb > 0.7) {
        const double z = 2.5 * tau + 100;
        const double G = ((2 * valueNoise(z) - 1) + 0.5 * (2 * valueNoise(z * lac) - 1)) / 1.5;
        S += (turb - 0.7) * 0.25 * G * G * (G > 0 ? 1 : -1);
    }
    return S;
}

// One output pixel of the lens blur.
inline Rgba lensBlur(int x, int y, const Params& p, const Inputs& in) {
    const Image& src = *in.source;
    const int W = src.width, H = src.height;
    const Geometry g = geometry(x, y, W, H, p);
    const double R = localRadius(g, H, p, in);
    if (R < 1.0) {
        Rgba c = src.sample(g.u, g.v);
        if (p.colorspace == 1)
            for (int k = 0; k < 3; ++k) c[k] = rec709ToLinear(std::max(c[k], 0.0));
        return c;
    }
    const int N = sampleCount(R, H, p);
    const double rho = std::hypot(g.dx, g.dy);
    // n points from the pixel toward the optical centre. It is zero within 0.0001 of the centre to
    // avoid dividing by zero.
    const double nx = rho > 0.0001 ? -g.dx / rho : 0, ny = rho > 0.0001 ? -g.dy / rho : 0;
    // t reaches 1 at a frame corner when optical_scale is 1 and the optical centre is at the frame
    // centre.
    const double t = rho / (p.optical_scale * g.D);
    // ms is the stretch along n. It is 1 at the centre and swirl_factor at t = 1.
    const double ms = p.swirl_enable ? 1 + (p.swirl_factor - 1) * std::pow(t, p.swirl_exponent) : 1;
    double ex = 1, ey = 1, phi0 = 0;
    if (p.superq_enable) {
        // w rises from 0 at the centre to 1 at rho ≥ D·superq_scale, blending both exponents from
        // 1 toward their set values. The scale is floored at 0.001 to avoid dividing by zero.
        const double w = std::min(std::pow(rho / (g.D * std::max(p.superq_scale, 0.001)), p.superq_falloff), 1.0);
        ex = 1 + (p.superq_exponent[0] - 1) * w;
        ey = 1 + (p.superq_exponent[1] - 1) * w;
        phi0 = std::atan2(ny, nx);
    }
    double cx = 0, cy = 0;
    // The clipping disc is shifted along n by strength·t^exponent, which points away from the
    // centre when strength is negative. The shift is capped at 0.9·(radius + 1), which is 2.25 for
    // radius 1.5.
    if (p.catseye_enable && p.catseye_strength != 0) {
        const double s = p.catseye_strength * std::pow(t, p.catseye_exponent);
        cx = s * nx;
        cy = s * ny;
        const double len = std::hypot(cx, cy), limit = 0.9 * (p.catseye_radius + 1);
        if (len > limit) {
            cx *= limit / len;
            cy *= limit / len;
        }
    }
    const double kappa = p.kernel_rotation * kPi / 180;
    double omega = 0;
    // omega is the sway angle in radians, with fg_range in degrees as its amplitude. Occluding
    // also needs a positive opacity and a texture index within the resource count.
    const bool occlusionOn = p.fg_texture > 0 && in.resourceCount > 0;
    if (occlusionOn) {
        const double tau = p.fg_speed * 0.1 * (p.fg_time_offset + in.time);
        omega = p.fg_range * sway(tau, p.fg_turbulence, p.fg_lacunarity) * kPi / 180;
    }
    const bool occluding = p.fg_opacity > 0 && occlusionOn && p.fg_texture <= in.resourceCount;

    // Weights are kept per channel because the tint and the brightness weighting can differ
    // between channels.
    Rgba sum{0, 0, 0, 0}, weight{0, 0, 0, 0};
    // The spiral is specified with 32-bit constants and recurrence; keep it in float to sample the same points.
    float r = 1.0f, pdir = 0.0f, qdir = 1.0f;
    // r += 1/r makes r² grow by about 2 per tap, so r_N ≈ sqrt(2N + 1). Multiplying by sqrt(0.5/N)
    // puts the last tap near radius 1.
    const float scale = std::sqrt(0.5f / static_cast<float>(N));
    for (int i = 1; i <= N; ++i) {
        r = r + 1.0f / r;
        // Applies the same fixed 2×2 rotation to the direction on every tap.
        const float np = pdir * -0.73736882f - qdir * 0.67549038f;
        const float nq = pdir * 0.67549038f + qdir * -0.73736882f;
        pdir = np;
        qdir = nq;
        const double ox = double(scale * (r - 1.0f) * pdir), oy = double(scale * (r - 1.0f) * qdir);
        const double rr = std::hypot(ox, oy);
        double wb = 1;
        // Taps outside the unit disc are dropped. P is the distance from the centre to the polygon
        // edge at the tap's angle. e blends the margin inside a circle (curvature 1) with the
        // margin inside the polygon (curvature 0), and a negative e means the tap is outside.
        // Softness ramps the weight up from the edge. With 5 blades, P at mid-sector is cos 36° ≈
        // 0.809.
        if (p.aperture_enable && p.blade_count > 2) {
            if (rr > 1) continue;
            // Taps within 0.001 of the centre skip the polygon test and keep full weight.
            if (rr >= 0.001) {
                const double sector = 2 * kPi / p.blade_count;
                double alpha = std::fmod(std::atan2(oy, ox) - p.blade_rotation * kPi / 180, sector);
                if (alpha < 0) alpha += sector;
                const double P =
                    std::cos(kPi / p.blade_count) / std::max(std::cos(std::fabs(alpha - sector / 2)), 0.001);
                const double e = p.blade_curvature * (1 - rr) + (1 - p.blade_curvature) * (P - rr);
                if (e < 0) continue;
                if (p.blade_softness > 0)
                    wb = std::min(e / (p.blade_softness *
                                       ((1 - p.blade_curvature) * std::cos(kPi / p.blade_count) + p.blade_curvature)),
                                  1.0);
                if (wb <= 0) continue;
            }
        }
        double sx = ox, sy = oy;
        // The rr^5 factor pushes the outer taps outward along n far more than the inner ones.
        if (p.radial_skew != 0 && rho > 0.0001) {
            const double k = std::pow(t, p.falloff_exponent) * p.radial_skew * std::pow(rr, 5);
            sx += nx * k;
            sy += ny * k;
        }
        double wc = 1;
        // Taps farther than catseye_radius from the shifted centre are dropped. Softness weights
        // each remaining tap by (1 − k/radius)^softness.
        if (p.catseye_enable) {
            const double k = std::hypot(ox - cx, oy - cy);
            if (k > p.catseye_radius) continue;
            if (p.catseye_softness > 0) wc = std::pow((p.catseye_radius - k) / p.catseye_radius, p.catseye_softness);
        }
        // I + k·n·nᵀ scales the component along n by ms and leaves the perpendicular component
        // unchanged. This relies on n having unit length.
        if (rho > 0.0001 && p.swirl_enable && ms != 1) {
            const double k = ms - 1, hx = nx, hy = ny;
            const double tx = sx * (1 + k * hx * hx) + sy * k * hx * hy;
            const double ty = sx * k * hx * hy + sy * (1 + k * hy * hy);
            sx = tx;
            sy = ty;
        }
        // beta is the tap angle measured from the radial direction. The blended superquadric
        // factor gg rescales the tap's length.
        if (p.superq_enable && (ex != 1 || ey != 1)) {
            const double beta = std::atan2(sy, sx) - phi0;
            const double gg =
                std::hypot(std::pow(std::fabs(std::sin(beta)), ex), std::pow(std::fabs(std::cos(beta)), ey));
            const double m = p.superq_amount * (gg - 1) + 1;
            sx *= m;
            sy *= m;
        }
        // Converts the tap offset, in units of R pixels, to normalised coordinates, with a
        // separate anamorphic factor per axis.
        double us = g.u + R * p.anamorphic[0] * sx / W, vs = g.v + R * p.anamorphic[1] * sy / H;
        for (double* c : {&us, &vs}) {
            // Edge mode reflects about 0 and 1, so 1.2 becomes 0.8 and -0.1 becomes 0.1. Otherwise
            // coordinates are clamped.
            if (p.edge_mode) {
                *c = std::fabs(*c);
                if (*c > 1) *c = 2 - *c;
            } else {
                *c = std::clamp(*c, 0.0, 1.0);
            }
        }
        Rgba c = src.sample(us, vs);
        // Negative values are clamped before linearising, so the pow calls on brightness get a
        // non-negative base.
        for (int k = 0; k < 3; ++k) {
            c[k] = std::max(c[k], 0.0);
            if (p.colorspace == 1) c[k] = rec709ToLinear(c[k]);
        }
        // The dimple weight goes from 1 − depth at the centre to 1 at rr = 1.
        const double wd =
            p.dimple_depth > 0 ? p.dimple_depth * std::pow(rr, p.dimple_exponent) + 1 - p.dimple_depth : 1;
        double we = 1;
        // Near the rim the weight falls to 0 at rr = 1. With width 0.2, rr = 0.9 and falloff 2,
        // the weight is (1 − 0.5)² = 0.25.
        if (p.edge_width > 0 && rr > 1 - p.edge_width)
            we = std::pow(1 - std::min((rr - (1 - p.edge_width)) / p.edge_width, 1.0), p.edge_falloff);
        double tint[3] = {1, 1, 1};
        // Tap 0 reads the centre of the kernel image. The rotated offset is negated and its x is
        // divided by 2A, so the kernel image spans the aspect-scaled tap plane.
        if (p.kernel_enable && in.kernel) {
            const double kx = std::cos(kappa) * ox - std::sin(kappa) * oy;
            const double ky = std::sin(kappa) * ox + std::cos(kappa) * oy;
            const Rgba k = in.kernel->sample(0.5 - kx / (2 * g.A), 0.5 - ky / 2);
            for (int j = 0; j < 3; ++j) tint[j] = k[j];
        }
        // The offset is moved by fg_offset, rotated by −omega about the pivot, optionally rotated
        // by the orientation, and then scaled into silhouette coordinates. The silhouette's luma
        // scales the tint from 1 − opacity on black to 1 on white.
        if (occluding) {
            const double px = p.fg_offset[0] + ox - p.fg_pivot[0], py = p.fg_offset[1] + oy + p.fg_pivot[1];
            double X = px * std::cos(-omega) - py * std::sin(-omega) + p.fg_pivot[0];
            double Y = px * std::sin(-omega) + py * std::cos(-omega) - p.fg_pivot[1];
            const double o = -p.fg_orientation * kPi / 180;
            if (p.fg_orientation != 0) {
                const double rx = X * std::cos(o) - Y * std::sin(o), ry = X * std::sin(o) + Y * std::cos(o);
                X = rx;
                Y = ry;
            }
            double Ty = Y / p.fg_scale[1], Tx = X / p.fg_scale[0] / g.A;
            if (p.fg_parallax != 0) {
                const double sigma = p.fg_scale[0] * g.A;
                const double lr = std::sin(std::min(std::fabs(p.fg_range * kPi / 180), kPi / 2));
                const double lo = std::sin(std::min(std::fabs(p.fg_orientation * kPi / 180), kPi / 2));
                const double P = std::hypot(p.fg_pivot[0], p.fg_pivot[1]);
                // hx is the headroom the scaled silhouette has beyond the frame, reduced by the
                // offset, the pivot's sway reach and the orientation. With scale 6, A = 1 and the
                // other terms zero, hx = 5/6.
                const double hx = std::max(0.0, std::max(0.0, (sigma - 1) / sigma) - std::fabs(p.fg_offset[0]) / sigma -
                                                    P * lr / sigma - lo / sigma);
                const double sy2 = p.fg_scale[1];
                const double hy = std::max(0.0, std::max(0.0, (sy2 - 1) / sy2) - std::fabs(p.fg_offset[1]) / sy2 -
                                                    P * lr / sy2 - lo / sy2);
                Tx -= p.fg_parallax * (2 * g.u - 1) * hx;
                Ty -= p.fg_parallax * (2 * g.v - 1) * hy;
            }
            const Rgba m = in.silhouette->sample(0.5 - Tx / 2, 0.5 + Ty / 2, true);
            const double f = p.fg_opacity * (0.299 * m[0] + 0.587 * m[1] + 0.114 * m[2]) + 1 - p.fg_opacity;
            for (double& k : tint) k *= f;
        }
        // Ws is the shape weight shared by all channels. Alpha is weighted by the mean tint only,
        // without the brightness boost.
        const double Ws = wb * wc * wd * we, kbar = (tint[0] + tint[1] + tint[2]) / 3;
        // Bokeh weighting 0: Rec.709 luminance for all three channels, 2: each channel by itself, else the mean.
        const double luminance = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2], mean = (c[0] + c[1] + c[2]) / 3;
        for (int k = 0; k < 3; ++k) {
            const double brightness = p.bokeh_weighting == 0 ? luminance : p.bokeh_weighting == 2 ? c[k] : mean;
            // Bright taps count far more. With the defaults, brightness 1 gives 40 and brightness
            // 0.5 gives 38/512 + 2 ≈ 2.07.
            const double pop = p.bokeh_contrast * std::pow(brightness, p.bokeh_power) + p.bokeh_smooth;
            const double w = Ws * tint[k] * pop;
            sum[k] += c[k] * w;
            weight[k] += w;
        }
        sum[3] += c[3] * Ws * kbar;
        weight[3] += Ws * kbar;
    }
    Rgba out;
    // A channel whose taps were all dropped outputs 0.
    for (int k = 0; k < 4; ++k) out[k] = weight[k] > 0 ? sum[k] / weight[k] : 0;
    return out;
}

// exp(-x^2) as the kernels tabulate it: 256 entries rounded to 8 decimals, linear in between, zero from 6.
inline double tableGaussian(double x) {
    auto entry = [](int i) { return std::round(std::exp(-36.0 * (i / 255.0) * (i / 255.0)) * 1e8) / 1e8; };
    if (x >= 6) return 0;
    const double j = 42.5 * x;
    const int i = static_cast<int>(j);
    if (i > 254) return 0;
    return entry(i) + (entry(i + 1) - entry(i)) * (j - i);
}

// One output pixel of one post blur execution reading `working`.
inline Rgba postBlur(int x, int y, const Image& working, const Params& p, const Inputs& in, int execution,
                     int executions) {
    const int W = working.width, H = working.height;
    const Geometry g = geometry(x, y, W, H, p);
    Rgba c = working.sample(g.u, g.v);
    const double Rp = p.post_blur_scale > 0 ? p.post_blur_scale * localRadius(g, H, p, in) : 0;
    // Radii under half a pixel pass the sample through unchanged.
    if (p.post_blur_scale > 0 && Rp >= 0.5) {
        const double sigma = std::max(Rp / 3, 0.001);
        const int T = static_cast<int>(std::min(std::ceil(Rp), 100.0));
        double total = 1;
        for (int i = 1; i <= T; ++i) {
            const double w = tableGaussian(i / sigma);
            if (w < 0.0001) break;
            for (int s : {-1, 1}) {
                double us = g.u + (execution == 0 ? s * i / double(W) : 0);
                double vs = g.v + (execution == 0 ? 0 : s * i / double(H));
                for (double* q : {&us, &vs}) {
                    if (p.edge_mode) {
                        *q = std::fabs(*q);
                        if (*q > 1) *q = 2 - *q;
                    } else {
                        *q = std::clamp(*q, 0.0, 1.0);
                    }
                }
                const Rgba t = working.sample(us, vs);
                for (int k = 0; k < 4; ++k) c[k] += w * t[k];
            }
            total += 2 * w;
        }
        for (double& k : c) k /= total;
    }
    // Only the last execution applies the vignette and the conversion back to Rec.709, so neither
    // is applied twice. The vignette factor is 1 at the centre and 1 − strength at d = 1.
    if (execution == executions - 1) {
        if (p.vignette_enable && p.vignette_strength > 0) {
            const double d = std::hypot(g.dx, g.dy) / (p.optical_scale * g.D);
            const double f = 1 - p.vignette_strength * std::pow(d, p.vignette_exponent);
            for (int k = 0; k < 3; ++k) c[k] *= f;
        }
        if (p.colorspace == 1)
            for (int k = 0; k < 3; ++k) c[k] = linearToRec709(std::max(c[k], 0.0));
    }
    return c;
}

}  // namespace lensref
