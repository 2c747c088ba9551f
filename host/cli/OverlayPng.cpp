// A small anti-aliased rasteriser for the draw suite's primitives, with a built-in 3 x 5 pixel font for labels.
#include "host/cli/OverlayPng.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ofxhost {

namespace {

// The state before any setColour or setLineWidth call is opaque white at one screen pixel.
struct Pen {
    float rgba[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    double width = 1.0;  // screen pixels
};

struct Canvas {
    FloatImage& image;

    void blend(int x, int y, const Pen& pen, double coverage) {
        if (x < 0 || y < 0 || x >= image.width || y >= image.height || coverage <= 0.0) return;
        // Coverage above 1 counts as full. Pen alpha 0.5 at coverage 0.5 gives a = 0.25, and the
        // pixel moves a quarter of the way toward the pen colour, with its alpha pushed toward 1
        // the same way.
        const float a = pen.rgba[3] * static_cast<float>(std::min(1.0, coverage));
        float* p = image.pixel(x, y);
        for (int c = 0; c < 3; ++c) p[c] = p[c] * (1.0f - a) + pen.rgba[c] * a;
        p[3] = p[3] * (1.0f - a) + a;
    }

    // A segment of the given thickness, in pixels.
    void segment(double x0, double y0, double x1, double y1, double thickness, const Pen& pen) {
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
        // Half-widths below 0.5 are raised to 0.5, so hairlines still touch pixels.
        const double half = std::max(0.5, thickness / 2.0);
        // Clamped while still doubles: a coordinate far outside the image must not overflow the conversion.
        const auto pixel = [](double v, int last) { return static_cast<int>(std::clamp(v, -1.0, last + 1.0)); };
        // The box is widened by half the thickness plus one pixel to hold the soft edge. With an
        // empty image, max becomes -1 and the loops do nothing.
        const int minX = std::max(0, pixel(std::floor(std::min(x0, x1) - half - 1), image.width - 1));
        const int maxX = std::min(image.width - 1, pixel(std::ceil(std::max(x0, x1) + half + 1), image.width - 1));
        const int minY = std::max(0, pixel(std::floor(std::min(y0, y1) - half - 1), image.height - 1));
        const int maxY = std::min(image.height - 1, pixel(std::ceil(std::max(y0, y1) + half + 1), image.height - 1));
        const double dx = x1 - x0;
        const double dy = y1 - y0;
        const double len2 = dx * dx + dy * dy;
        for (int y = minY; y <= maxY; ++y) {
            for (int x = minX; x <= maxX; ++x) {
                const double px = x + 0.5;
                const double py = y + 0.5;
                // The pixel centre is projected onto the segment and the projection clamped to its
                // ends. A zero-length segment measures from its single point and draws a round
                // dot.
                double k = len2 > 0.0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0.0;
                k = std::clamp(k, 0.0, 1.0);
                const double d = std::hypot(px - (x0 + k * dx), py - (y0 + k * dy));
                // Coverage falls off linearly across one pixel: with thickness 1 (half 0.5), a
                // centre on the line gets 1, one 0.5 away gets 0.5, and one a full pixel away gets
                // 0.
                blend(x, y, pen, half + 0.5 - d);
            }
        }
    }

    void fill(double x0, double y0, double x1, double y1, const Pen& pen) {
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
        // Covers the pixels whose squares lie between the corners, in either order: x from 1.2 to
        // 3.0 fills columns 1 and 2. Every covered pixel gets full coverage, with no soft edge.
        const int minX = std::max(0, static_cast<int>(std::floor(std::min(x0, x1))));
        const int maxX = std::min(image.width - 1, static_cast<int>(std::ceil(std::max(x0, x1))) - 1);
        const int minY = std::max(0, static_cast<int>(std::floor(std::min(y0, y1))));
        const int maxY = std::min(image.height - 1, static_cast<int>(std::ceil(std::max(y0, y1))) - 1);
        for (int y = minY; y <= maxY; ++y)
            for (int x = minX; x <= maxX; ++x) blend(x, y, pen, 1.0);
    }
};

// Rows of three cells, top row first; characters without a glyph are drawn as a box.
const char* glyph(char c) {
    // Each glyph is 15 cells of 5 rows by 3; lower-case letters share the upper-case glyphs.
    switch (std::toupper(static_cast<unsigned char>(c))) {
    case 'A': return "010101111101101";
    case 'B': return "110101110101110";
    case 'C': return "011100100100011";
    case 'D': return "110101101101110";
    case 'E': return "111100110100111";
    case 'F': return "111100110100100";
    case 'G': return "011100101101011";
    case 'H': return "101101111101101";
    case 'I': return "111010010010111";
    case 'J': return "001001001101010";
    case 'K': return "101101110101101";
    case 'L': return "100100100100111";
    case 'M': return "101111111101101";
    case 'N': return "110101101101101";
    case 'O': return "010101101101010";
    case 'P': return "110101110100100";
    case 'Q': return "010101101110011";
    case 'R': return "110101110101101";
    case 'S': return "011100010001110";
    case 'T': return "111010010010010";
    case 'U': return "101101101101111";
    case 'V': return "101101101101010";
    case 'W': return "101101111111101";
    case 'X': return "101101010101101";
    case 'Y': return "101101010010010";
    case 'Z': return "111001010100111";
    case '0': return "111101101101111";
    case '1': return "010110010010111";
    case '2': return "110001010100111";
    case '3': return "110001010001110";
    case '4': return "101101111001001";
    case '5': return "111100110001110";
    case '6': return "011100111101111";
    case '7': return "111001010010010";
    case '8': return "111101111101111";
    case '9': return "111101111001110";
    case '-': return "000000111000000";
    case '.': return "000000000000010";
    case '_': return "000000000000111";
    case ' ': return "000000000000000";
    default: return "111101101101111";
    }
}

// Text centred on x with its top at y (the alignment overlays use); one font cell is two screen pixels.
void text(Canvas& canvas, const std::string& s, double x, double y, double cell, const Pen& pen) {
    // Each character advances four cells, three wide plus a one-cell gap, and the total drops the
    // last gap. "AB" at cell 2 is 14 wide and starts at x - 7.
    const double advance = 4.0 * cell;
    const double width = s.size() * advance - cell;
    const double left = x - width / 2.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char* rows = glyph(s[i]);
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                if (rows[row * 3 + col] != '1') continue;
                const double cx = left + i * advance + col * cell;
                const double top = y - row * cell;  // y grows upward
                canvas.fill(cx, top - cell, cx + cell, top, pen);
            }
        }
    }
}

}  // namespace

void paintDrawCalls(FloatImage& image, const std::vector<DrawCall>& calls, double canonicalToPixel, double pixelScale) {
    Canvas canvas{image};
    // Screen pixels are measured in image pixels. The floor of 1e-6 keeps sizes positive when
    // either scale is zero.
    const double screenPixel = std::max(1e-6, pixelScale * canonicalToPixel);
    Pen pen;
    // Colour and width carry over from call to call in order, so each draw uses the last setting
    // before it.
    for (const DrawCall& call : calls) {
        const std::vector<double>& v = call.values;
        // A setColour with fewer than four values is ignored. Components are clamped to 0..1.
        if (call.op == "setColour" && v.size() >= 4) {
            // A colour with a NaN in it would poison every pixel it touches: keep the previous one.
            if (!std::all_of(v.begin(), v.begin() + 4, [](double c) { return std::isfinite(c); })) continue;
            for (int c = 0; c < 4; ++c) pen.rgba[c] = static_cast<float>(std::clamp(v[c], 0.0, 1.0));
        } else if (call.op == "setLineWidth" && !v.empty() && std::isfinite(v[0])) {
            // Widths are clamped to 0..64 screen pixels. Width 2 at pixel scale 1 and render scale
            // 0.5 gives a thickness of 1 image pixel.
            pen.width = std::clamp(v[0], 0.0, 64.0);
        } else if (call.op == "drawText" && v.size() >= 2) {
            // Each font cell is two screen pixels. The position is scaled by the render scale
            // only.
            text(canvas, call.text, v[0] * canonicalToPixel, v[1] * canonicalToPixel, 2.0 * screenPixel, pen);
        } else if (call.op == "draw") {
            const std::size_t n = v.size() / 2;
            auto px = [&](std::size_t i) { return v[2 * i] * canonicalToPixel; };
            auto py = [&](std::size_t i) { return v[2 * i + 1] * canonicalToPixel; };
            const double thickness = pen.width * screenPixel;
            switch (call.primitive) {
            case 0:  // lines
                // Points are taken in pairs; an unpaired last point is not drawn.
                for (std::size_t i = 0; i + 1 < n; i += 2)
                    canvas.segment(px(i), py(i), px(i + 1), py(i + 1), thickness, pen);
                break;
            case 1:  // line strip
            case 2:  // line loop
            case 4:  // polygon, outlined
                for (std::size_t i = 0; i + 1 < n; ++i)
                    canvas.segment(px(i), py(i), px(i + 1), py(i + 1), thickness, pen);
                // Loops and polygons close back to the first point only when there are three or
                // more points.
                if (call.primitive != 1 && n > 2) canvas.segment(px(n - 1), py(n - 1), px(0), py(0), thickness, pen);
                break;
            case 3:  // rectangle
                // The first two points are opposite corners; the rectangle is filled, not
                // outlined.
                if (n >= 2) canvas.fill(px(0), py(0), px(1), py(1), pen);
                break;
            case 5:  // ellipse inscribed in the box
                if (n >= 2) {
                    const double cx = (px(0) + px(1)) / 2.0;
                    const double cy = (py(0) + py(1)) / 2.0;
                    const double rx = std::fabs(px(1) - px(0)) / 2.0;
                    const double ry = std::fabs(py(1) - py(0)) / 2.0;
                    // The ellipse is drawn as 96 straight chords around the centre of the box.
                    constexpr int kSteps = 96;
                    for (int k = 0; k < kSteps; ++k) {
                        const double a0 = 2.0 * M_PI * k / kSteps;
                        const double a1 = 2.0 * M_PI * (k + 1) / kSteps;
                        canvas.segment(cx + rx * std::cos(a0), cy + ry * std::sin(a0), cx + rx * std::cos(a1),
                                       cy + ry * std::sin(a1), thickness, pen);
                    }
                }
                break;
            default: break;
            }
        }
    }
}

}  // namespace ofxhost
