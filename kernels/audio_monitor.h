// Paints the audio monitor and the analysis-tool progress box into one pixel of the final processing pass.
#pragma once

#include "kernels/audio_monitor_layout.h"
#include "kernels/tovx_device.h"

// 37 glyphs (A-Z, 0-9, space), 12 rows each, top row first, bit 7 the leftmost pixel.
static TOVX_CONSTANT const unsigned char FONT_8x12[37][12] = {
    {0x18, 0x3C, 0x24, 0x66, 0x42, 0x42, 0x7E, 0xFF, 0xC3, 0xC3, 0xC3, 0x00},
    {0xFC, 0xC6, 0xC3, 0xC6, 0xFC, 0xC6, 0xC3, 0xC3, 0xC6, 0xFC, 0x00, 0x00},
    {0x3C, 0x66, 0xC3, 0xC0, 0xC0, 0xC0, 0xC0, 0xC3, 0x66, 0x3C, 0x00, 0x00},
    {0xF8, 0xCC, 0xC6, 0xC3, 0xC3, 0xC3, 0xC3, 0xC6, 0xCC, 0xF8, 0x00, 0x00},
    {0xFF, 0xC0, 0xC0, 0xC0, 0xFE, 0xC0, 0xC0, 0xC0, 0xC0, 0xFF, 0x00, 0x00},
    {0xFF, 0xC0, 0xC0, 0xC0, 0xFE, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0x00, 0x00},
    {0x3C, 0x66, 0xC3, 0xC0, 0xC0, 0xCF, 0xC3, 0xC3, 0x67, 0x3D, 0x00, 0x00},
    {0xC3, 0xC3, 0xC3, 0xC3, 0xFF, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0x00, 0x00},
    {0x3C, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x3C, 0x00, 0x00},
    {0x0F, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0xC6, 0x66, 0x3C, 0x00, 0x00},
    {0xC3, 0xC6, 0xCC, 0xD8, 0xF0, 0xD8, 0xCC, 0xC6, 0xC3, 0xC3, 0x00, 0x00},
    {0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xFF, 0x00, 0x00},
    {0xC3, 0xE7, 0xFF, 0xDB, 0xDB, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0x00, 0x00},
    {0xC3, 0xE3, 0xF3, 0xDB, 0xCB, 0xCF, 0xC7, 0xC3, 0xC3, 0xC3, 0x00, 0x00},
    {0x3C, 0x66, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0x66, 0x3C, 0x00, 0x00},
    {0xFC, 0xC6, 0xC3, 0xC3, 0xC6, 0xFC, 0xC0, 0xC0, 0xC0, 0xC0, 0x00, 0x00},
    {0x3C, 0x66, 0xC3, 0xC3, 0xC3, 0xC3, 0xCB, 0xC6, 0x66, 0x3D, 0x00, 0x00},
    {0xFC, 0xC6, 0xC3, 0xC3, 0xC6, 0xFC, 0xCC, 0xC6, 0xC3, 0xC3, 0x00, 0x00},
    {0x3C, 0x66, 0xC3, 0xC0, 0x60, 0x1C, 0x06, 0xC3, 0x66, 0x3C, 0x00, 0x00},
    {0xFF, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x00},
    {0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0x66, 0x3C, 0x00, 0x00},
    {0xC3, 0xC3, 0xC3, 0xC3, 0x66, 0x66, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x00},
    {0xC3, 0xC3, 0xC3, 0xC3, 0xDB, 0xDB, 0xFF, 0xE7, 0xC3, 0xC3, 0x00, 0x00},
    {0xC3, 0xC3, 0x66, 0x3C, 0x18, 0x18, 0x3C, 0x66, 0xC3, 0xC3, 0x00, 0x00},
    {0xC3, 0xC3, 0x66, 0x3C, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x00},
    {0xFF, 0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC0, 0xC0, 0xFF, 0x00, 0x00},
    {0x3C, 0x66, 0xC3, 0xC3, 0xDB, 0xDB, 0xC3, 0xC3, 0x66, 0x3C, 0x00, 0x00},
    {0x18, 0x38, 0x78, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x7E, 0x00, 0x00},
    {0x3C, 0x66, 0xC3, 0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xFF, 0x00, 0x00},
    {0x3C, 0x66, 0xC3, 0x03, 0x1C, 0x06, 0x03, 0xC3, 0x66, 0x3C, 0x00, 0x00},
    {0x06, 0x0E, 0x1E, 0x36, 0x66, 0xC6, 0xFF, 0x06, 0x06, 0x06, 0x00, 0x00},
    {0xFF, 0xC0, 0xC0, 0xFC, 0x06, 0x03, 0x03, 0xC3, 0x66, 0x3C, 0x00, 0x00},
    {0x1C, 0x30, 0x60, 0xC0, 0xFC, 0xC6, 0xC3, 0xC3, 0x66, 0x3C, 0x00, 0x00},
    {0xFF, 0x03, 0x06, 0x0C, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x00},
    {0x3C, 0x66, 0xC3, 0x66, 0x3C, 0x66, 0xC3, 0xC3, 0x66, 0x3C, 0x00, 0x00},
    {0x3C, 0x66, 0xC3, 0xC3, 0x67, 0x3F, 0x03, 0x06, 0x0C, 0x38, 0x00, 0x00},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// What the monitor shows of each channel, by channel number.
struct MonitorChannels {
    char label[kAudioChannelCount][6];
    int analysis[kAudioChannelCount];  // read from an analysis column: a route shows its stem
};

constexpr MonitorChannels monitorChannels() {
    MonitorChannels m{};
    for (int c = 0; c < kAudioChannelCount; ++c) {
        for (int i = 0; i < 6; ++i) m.label[c][i] = kAudioChannels[c].monitorLabel[i];
        m.analysis[c] = kAudioChannels[c].kind == kAnalysisChannel ? 1 : 0;
    }
    return m;
}

static TOVX_CONSTANT const MonitorChannels kMonitorChannels = monitorChannels();

// The channel panels' titles, left to right.
static TOVX_CONSTANT const char kMonitorPanelTitles[kAudioMonitorPanelCount][10] = {"ANALYSIS", "FREQUENCY", "BEATS",
                                                                                    "TAPS"};

TOVX_DEVICE_INLINE int fontIndex(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return 26 + (c - '0');
    if (c == ' ') return 36;
    return -1;
}

// Plain comparisons rather than fminf/fmaxf/floorf: on the CPU back end those are library calls, paid per pixel.
TOVX_DEVICE_INLINE float monitorMin(float a, float b) { return a < b ? a : b; }

TOVX_DEVICE_INLINE float monitorClamp01(float v) { return v < 0.0f ? 0.0f : monitorMin(v, 1.0f); }

TOVX_DEVICE_INLINE float3 monitorScale(float3 c, float k) { return make_float3(c.x * k, c.y * k, c.z * k); }

TOVX_DEVICE_INLINE float3 monitorBright(float3 c) {
    return make_float3(monitorMin(c.x * 1.3f, 1.0f), monitorMin(c.y * 1.3f, 1.0f), monitorMin(c.z * 1.3f, 1.0f));
}

TOVX_DEVICE_INLINE float3 channelColor(int channel) {
    switch (channel) {
    case 0: return make_float3(0.9f, 0.35f, 0.8f);
    case 1: return make_float3(0.85f, 0.15f, 0.15f);
    case 2: return make_float3(1.0f, 0.85f, 0.2f);
    case 10: return make_float3(0.3f, 0.9f, 0.9f);
    case 11: return make_float3(1.0f, 0.55f, 0.1f);
    case 12: return make_float3(1.0f, 0.25f, 0.0f);
    case 13: return make_float3(1.0f, 0.75f, 0.35f);
    case 14: return make_float3(1.0f, 0.6f, 0.2f);
    case 15: return make_float3(0.95f, 0.45f, 0.1f);
    case 16: return make_float3(0.85f, 0.35f, 0.08f);
    case 17: return make_float3(0.7f, 0.28f, 0.05f);
    case 18: return make_float3(0.55f, 0.22f, 0.04f);
    case 19: return make_float3(0.4f, 0.18f, 0.03f);
    case 20: return make_float3(0.35f, 0.85f, 0.45f);
    case 21: return make_float3(0.3f, 0.7f, 1.0f);
    case 22: return make_float3(0.95f, 0.55f, 0.95f);
    case 23: return make_float3(1.0f, 0.95f, 0.35f);
    default: break;
    }
    if (channel >= 3 && channel <= 9) {
        const float h = (channel - 3) / 7.0f * 0.75f;
        return make_float3((monitorClamp01(fabsf(6.0f * h - 3.0f) - 1.0f) * 0.55f + 0.45f) * 0.95f,
                           (monitorClamp01(2.0f - fabsf(6.0f * h - 2.0f)) * 0.55f + 0.45f) * 0.95f,
                           (monitorClamp01(2.0f - fabsf(6.0f * h - 4.0f)) * 0.55f + 0.45f) * 0.95f);
    }
    return make_float3(0.5f, 0.5f, 0.5f);
}

TOVX_DEVICE_INLINE float3 stemColor(int index) {
    switch (index) {
    case 1: return make_float3(0.88f, 0.31f, 0.13f);
    case 2: return make_float3(0.13f, 0.38f, 0.88f);
    case 3: return make_float3(0.25f, 0.75f, 0.25f);
    case 4: return make_float3(0.81f, 0.75f, 0.13f);
    case 5: return make_float3(0.13f, 0.75f, 0.75f);
    case 6: return make_float3(0.63f, 0.25f, 0.81f);
    case 7: return make_float3(0.81f, 0.25f, 0.63f);
    case 8: return make_float3(0.81f, 0.56f, 0.13f);
    case 9: return make_float3(0.13f, 0.63f, 0.63f);
    case 10: return make_float3(0.75f, 0.38f, 0.13f);
    case 11: return make_float3(0.5f, 0.81f, 0.5f);
    case 12: return make_float3(0.81f, 0.5f, 0.63f);
    case 13: return make_float3(0.7f, 0.7f, 0.3f);
    case 14: return make_float3(0.3f, 0.7f, 0.7f);
    case 15: return make_float3(0.7f, 0.3f, 0.7f);
    case 16: return make_float3(0.6f, 0.6f, 0.6f);
    default: return make_float3(0.5f, 0.5f, 0.5f);
    }
}

// The colour of stem `stem` through its colour index; stems outside 0 to 15 take stem 0's.
TOVX_DEVICE_INLINE float3 stemColorOf(const AudioVisualizerData& vis, int stem) {
    return stemColor(vis.stemColorIndex[(stem >= 0 && stem < 16) ? stem : 0]);
}

// A text size in pixels: glyph height, glyph width and the gap between characters.
struct MonitorFont {
    int size;
    int glyphWidth;
    int gap;
};

TOVX_DEVICE_INLINE MonitorFont monitorFont(int size, int gap) {
    MonitorFont f;
    f.size = size;
    f.glyphWidth = 8 * size / 12;
    f.gap = gap;
    return f;
}

// The font row of character c at row ry of its cell, bit 7 the leftmost pixel; zero for characters the font lacks
// and rows outside the cell.
TOVX_DEVICE_INLINE unsigned glyphRowBits(char c, int ry, int size) {
    const int glyph = fontIndex(c);
    if (glyph < 0 || ry < 0 || ry >= size) return 0;
    return FONT_8x12[glyph][12 * ry / size];
}

// Whether column cx of a glyph row glyphWidth pixels wide is set.
TOVX_DEVICE_INLINE bool glyphColumn(unsigned bits, int cx, int glyphWidth) {
    return bits != 0 && cx >= 0 && cx < glyphWidth && ((bits >> (7 - 8 * cx / glyphWidth)) & 1u) != 0;
}

// The cell of a horizontal string of n characters centred on centreX that column px falls in, or -1; cx is the
// column within it.
TOVX_DEVICE_INLINE int textCell(int n, int px, int centreX, const MonitorFont& font, int& cx) {
    if (n == 0) return -1;
    const int pitch = font.glyphWidth + font.gap;
    const int left = centreX - (n * pitch - font.gap) / 2;
    cx = px - left;
    if (cx < 0 || pitch <= 0) return -1;
    const int index = cx / pitch;
    if (index >= n) return -1;
    cx -= index * pitch;
    return index;
}

// Whether column px lies on a set pixel of a horizontal string centred on centreX, on row ry of its cells (the
// caller has checked 0 <= ry < font.size). Reads at most maxLength characters, stopping at a zero.
TOVX_DEVICE_INLINE bool textPixel(const char* text, int maxLength, int px, int centreX, int ry,
                                  const MonitorFont& font) {
    // Columns no string of maxLength characters centred there reaches need not measure this one.
    const int pitch = font.glyphWidth + font.gap;
    if (px < centreX - maxLength * pitch / 2 || px >= centreX + maxLength * pitch) return false;
    int n = 0;
    while (n < maxLength && text[n] != 0) ++n;
    int cx = 0;
    const int index = textCell(n, px, centreX, font, cx);
    return index >= 0 && glyphColumn(glyphRowBits(text[index], ry, font.size), cx, font.glyphWidth);
}

// Row py (from the top) against text whose cells start at row top: the row within the cells, or -1 outside them.
TOVX_DEVICE_INLINE int textRow(int py, int top, int size) { return py >= top && py < top + size ? py - top : -1; }

// Whether pixel px / py lies on a horizontal string centred on centreX with its top edge at row top.
TOVX_DEVICE_INLINE bool sampleText(const char* text, int maxLength, int px, int py, int centreX, int top,
                                   const MonitorFont& font) {
    const int ry = textRow(py, top, font.size);
    return ry >= 0 && textPixel(text, maxLength, px, centreX, ry, font);
}

// The font row that row py crosses of a title read top to bottom, centred on row centreY; zero off the title.
TOVX_DEVICE_INLINE unsigned verticalTitleBits(const char* text, int maxLength, int py, int centreY, int size) {
    int n = 0;
    while (n < maxLength && text[n] != 0) ++n;
    if (n == 0) return 0;
    const int pitch = size + (size / 4 > 2 ? size / 4 : 2);
    const int top = centreY - ((n - 1) * pitch + size) / 2;
    const int dy = py - top;
    if (dy < 0) return 0;
    const int index = dy / pitch;
    if (index >= n) return 0;
    return glyphRowBits(text[index], dy - index * pitch, size);
}

TOVX_DEVICE_INLINE float4 paintRgb(float3 c) { return make_float4(c.x, c.y, c.z, 1.0f); }

// Text sizes of the monitor, from the frame height.
struct MonitorText {
    MonitorFont label, route;
    int title;
};

TOVX_DEVICE_INLINE MonitorText monitorText(int height) {
    const int s1 = static_cast<int>(0.018f * height) > 10 ? static_cast<int>(0.018f * height) : 10;
    const int s2 = static_cast<int>(0.022f * height) > 12 ? static_cast<int>(0.022f * height) : 12;
    const int s3 = 3 * s1 / 4 > 8 ? 3 * s1 / 4 : 8;
    MonitorText t;
    t.label = monitorFont(s1, 8 * s1 / 60 > 1 ? 8 * s1 / 60 : 1);
    t.route = monitorFont(s3, 8 * s3 / 60);
    t.title = s2;
    return t;
}

TOVX_DEVICE_INLINE int monitorPixelX(float u, int width) { return static_cast<int>(u * width); }

TOVX_DEVICE_INLINE int monitorPixelY(float v, int height) { return static_cast<int>(v * height); }

// The columns start + k * pitch (k from 0 to count - 1) that can hold u, or a label centred on them that reaches
// `reach` either side; one column more each way absorbs rounding. Empty when last < first.
TOVX_DEVICE_INLINE void columnsNear(float u, float start, float pitch, int count, float reach, int& first, int& last) {
    first = monitorFloor((u - start - reach) / pitch) - 1;
    last = monitorFloor((u - start + reach) / pitch) + 1;
    if (first < 0) first = 0;
    if (last > count - 1) last = count - 1;
}

// Half the width, in u, of the widest label a column carries (five characters).
TOVX_DEVICE_INLINE float labelReach(const MonitorFont& font, int width) {
    return 5.0f * (font.glyphWidth + font.gap) / (2.0f * width);
}

// The first row, counted from the top, whose v (1 - y / height) lies in [v0, v1], or height when none does (a band
// thinner than a row at small sizes).
TOVX_DEVICE_INLINE int monitorBandRow(float v0, float v1, int height) {
    int py = static_cast<int>(v0 * height) - 1;
    if (py < 0) py = 0;
    while (py > 0 && 1.0f - static_cast<float>(height - py) / height >= v0) --py;
    while (py < height && 1.0f - static_cast<float>(height - 1 - py) / height < v0) ++py;
    return py < height && 1.0f - static_cast<float>(height - 1 - py) / height <= v1 ? py : height;
}

// The top row of text of size s meant to start at row top whose body (glyph rows 0 to 9) must end above row below.
// At the smallest size (small frames) a blank row must part them.
TOVX_DEVICE_INLINE int textTopAbove(int top, int below, int s, int smallest) {
    const int limit = below - (10 * s + 11) / 12 - (s > smallest ? 0 : 1);
    return limit < top ? limit : top;
}

// What the monitor's layout makes of one frame size and analysis state; worked out once a frame where the back
// end allows.
struct MonitorFrame {
    int width, height;
    MonitorText text;
    int titleLeft, titleGlyphWidth;  // the vertical titles' column
    int stemLabelTop, panelTitleTop, channelLabelTop, routeNumberTop, routeSourceTop;
    int stemsCentre, stemNameCentre, routesCentre;
    int stems;  // columns of the stem panel
    float stemPitch;
    int routes;  // routes laid out; none drawn below 1
    int routeColumns;
    float routePitch;
    float labelReach, routeReach;
    float3 stemNameColour;
};

TOVX_DEVICE_INLINE MonitorFrame monitorFrame(int width, int height, const AudioVisualizerData& vis) {
    MonitorFrame f;
    f.width = width;
    f.height = height;
    f.text = monitorText(height);
    f.titleLeft = static_cast<int>(0.05f * width) - f.text.title / 3;
    f.titleGlyphWidth = monitorFont(f.text.title, 0).glyphWidth;
    f.stemLabelTop = monitorPixelY(0.2f, height);
    // Panel titles sit just above the frame's top edge, channel labels just above its bottom edge and route
    // numbers above the sources. Where the smallest text size outgrows the room those fractions leave (small
    // frames), such a text rises until its body clears what is drawn below it.
    const int s1 = f.text.label.size;
    f.panelTitleTop =
        textTopAbove(monitorPixelY(0.26f, height),
                     monitorBandRow(kMonitorChannelFrames.top, kMonitorChannelFrames.top + 0.002f, height), s1, 10);
    f.channelLabelTop = textTopAbove(
        monitorPixelY(0.61f, height),
        monitorBandRow(kMonitorChannelFrames.bottom - 0.002f, kMonitorChannelFrames.bottom, height), s1, 10);
    f.routeSourceTop = monitorPixelY(0.935f, height);
    f.routeNumberTop = textTopAbove(monitorPixelY(0.91f, height), f.routeSourceTop, s1, 10);
    f.stemsCentre = monitorPixelY(0.12f, height);
    f.stemNameCentre = monitorPixelY(0.44f, height);
    f.routesCentre = monitorPixelY(0.795f, height);
    f.stems = monitorStemColumns(vis.numStems);
    f.stemPitch = monitorStemPitch(f.stems);
    f.routes = monitorRoutes(vis.numRoutes, vis.numRoutesFilled);
    f.routeColumns = f.routes < kMonitorMaxRoutes ? f.routes : kMonitorMaxRoutes;
    f.routePitch = monitorRoutePitch(f.routes);
    f.labelReach = labelReach(f.text.label, width);
    f.routeReach = labelReach(f.text.route, width);
    const int stem = vis.selectedStem >= 0 && vis.selectedStem < 16 ? vis.selectedStem : 0;
    const float3 colour = stemColor(vis.stemColorIndex[stem]);
    f.stemNameColour = make_float3(monitorMin(colour.x * 1.2f, 1.0f), monitorMin(colour.y * 1.2f, 1.0f),
                                   monitorMin(colour.z * 1.2f, 1.0f));
    return f;
}

TOVX_DEVICE_INLINE int stemLabelCentre(const MonitorFrame& f, int i) {
    const float u0 = kMonitorLeft + i * f.stemPitch;
    return monitorPixelX(u0 + 0.44f * f.stemPitch, f.width);
}

TOVX_DEVICE_INLINE int channelLabelCentre(const MonitorFrame& f, int panel, int k) {
    const float pitch = kMonitorColumnPitch;
    const float u0 = kMonitorPanels.start[panel] + k * pitch;
    return monitorPixelX(u0 + 0.45f * pitch, f.width);
}

TOVX_DEVICE_INLINE int routeCentre(const MonitorFrame& f, int r) {
    const float u0 = kMonitorLeft + r * f.routePitch;
    return monitorPixelX(u0 + 0.425f * f.routePitch, f.width);
}

// "R1" to "R9", then "10" to "16".
TOVX_DEVICE_INLINE void routeNumber(int r, char number[3]) {
    number[0] = r < 9 ? 'R' : '1';
    number[1] = static_cast<char>('0' + (r < 9 ? r + 1 : r + 1 - 10));
    number[2] = 0;
}

TOVX_DEVICE_INLINE bool routeActive(const AudioVisualizerData& vis, int r) {
    return vis.routeSources[r] >= 0 && r < vis.numRoutesFilled;
}

// Labels of one row, left to right, are drawn unless one would overlap the last drawn to its left. Above the
// smallest text size, neighbours may share their edge column, as they do where the layout's fractions were drawn
// (1920 x 1080); at that size, where the text has outgrown its column (small frames), a blank column must part them.
TOVX_DEVICE_INLINE bool keepLabel(const char* text, int maxLength, int centreX, const MonitorFont& font, int smallest,
                                  int& keptRight) {
    int n = 0;
    while (n < maxLength && text[n] != 0) ++n;
    if (n == 0) return false;
    const int pitch = font.glyphWidth + font.gap;
    const int left = centreX - (n * pitch - font.gap) / 2;
    if (left < keptRight + (font.size > smallest ? 0 : 2)) return false;
    keptRight = left + n * pitch - font.gap - 1;
    return true;
}

TOVX_DEVICE_INLINE unsigned stemLabelsKept(const MonitorFrame& f, const AudioVisualizerData& vis) {
    unsigned kept = 0;
    int right = -2147483647;
    for (int i = 0; i < f.stems; ++i)
        if (keepLabel(vis.stemLabels[i], 6, stemLabelCentre(f, i), f.text.label, 10, right)) kept |= 1u << i;
    return kept;
}

// By column, left to right across the panels.
TOVX_DEVICE_INLINE unsigned channelLabelsKept(const MonitorFrame& f) {
    unsigned kept = 0;
    int right = -2147483647;
    for (int panel = 0; panel < 4; ++panel) {
        for (int column = kMonitorPanels.firstColumn[panel]; column < kMonitorPanels.firstColumn[panel + 1]; ++column) {
            const int centre = channelLabelCentre(f, panel, column - kMonitorPanels.firstColumn[panel]);
            if (keepLabel(kMonitorChannels.label[kMonitorPanels.columnChannel[column]], 6, centre, f.text.label, 10,
                          right))
                kept |= 1u << column;
        }
    }
    return kept;
}

TOVX_DEVICE_INLINE unsigned routeNumbersKept(const MonitorFrame& f) {
    unsigned kept = 0;
    int right = -2147483647;
    for (int r = 0; r < f.routeColumns; ++r) {
        char number[3];
        routeNumber(r, number);
        if (keepLabel(number, 2, routeCentre(f, r), f.text.label, 10, right)) kept |= 1u << r;
    }
    return kept;
}

// The source label of an active route: its stem's for an analysis channel (none outside stems 0 to 15), else the
// channel's. Each is read where it lies: choosing between them through a pointer would make the device copy the
// whole argument block to local memory.
TOVX_DEVICE_INLINE bool keepRouteSource(const AudioVisualizerData& vis, int r, int centreX, const MonitorFont& font,
                                        int& keptRight) {
    const int channel = vis.routeSources[r];
    const int stem = vis.routeStems[r];
    if (channel < kAudioChannelCount && kMonitorChannels.analysis[channel] != 0)
        return stem >= 0 && stem < 16 && keepLabel(vis.stemLabels[stem], 6, centreX, font, 8, keptRight);
    return channel < kAudioChannelCount && keepLabel(kMonitorChannels.label[channel], 6, centreX, font, 8, keptRight);
}

TOVX_DEVICE_INLINE bool routeSourcePixel(const AudioVisualizerData& vis, int r, int px, int centreX, int ry,
                                         const MonitorFont& font) {
    const int channel = vis.routeSources[r];
    if (kMonitorChannels.analysis[channel] != 0)
        return textPixel(vis.stemLabels[vis.routeStems[r]], 6, px, centreX, ry, font);
    return textPixel(kMonitorChannels.label[channel], 6, px, centreX, ry, font);
}

TOVX_DEVICE_INLINE unsigned routeSourcesKept(const MonitorFrame& f, const AudioVisualizerData& vis) {
    unsigned kept = 0;
    int right = -2147483647;
    for (int r = 0; r < f.routeColumns; ++r)
        if (routeActive(vis, r) && keepRouteSource(vis, r, routeCentre(f, r), f.text.route, right)) kept |= 1u << r;
    return kept;
}

// What the layout makes of one row: which bands it crosses and, for text, the row within the cells (-1: none).
struct MonitorRow {
    float v;
    int py;
    bool divider, stemBars, channelFrame, frameEdge, channelBars, routeBars;
    int stemLabel, panelTitle, channelLabel, routeNumber, routeSource;
    unsigned stemsTitle, stemName, routesTitle;  // font rows of the vertical titles
    // On text rows, by column: the stem labels, channel labels, route numbers and route sources drawn.
    unsigned stemLabels, channelLabels, routeNumbers, routeSources;
    bool stemSection, channelSection, routeSection, any;  // whether the row crosses anything of each part
};

// y is the buffer row (row 0 at the bottom); v runs from the top.
TOVX_DEVICE_INLINE MonitorRow monitorRow(const MonitorFrame& f, int y, const AudioVisualizerData& vis) {
    MonitorRow r;
    const float v = 1.0f - static_cast<float>(y) / f.height;
    r.v = v;
    r.py = f.height - 1 - y;
    r.divider = inBand(v, kMonitorDividers[0]) || inBand(v, kMonitorDividers[1]);
    r.stemBars = inBand(v, kMonitorStemBars);
    r.channelFrame = inBand(v, kMonitorChannelFrames);
    r.frameEdge = v <= kMonitorChannelFrames.top + 0.002f || v >= kMonitorChannelFrames.bottom - 0.002f;
    r.channelBars = inBand(v, kMonitorChannelBars);
    r.routeBars = inBand(v, kMonitorRouteBars);
    r.stemLabel = textRow(r.py, f.stemLabelTop, f.text.label.size);
    r.panelTitle = textRow(r.py, f.panelTitleTop, f.text.label.size);
    r.channelLabel = textRow(r.py, f.channelLabelTop, f.text.label.size);
    r.routeNumber = textRow(r.py, f.routeNumberTop, f.text.label.size);
    r.routeSource = textRow(r.py, f.routeSourceTop, f.text.route.size);
    r.stemsTitle = verticalTitleBits("STEMS", 5, r.py, f.stemsCentre, f.text.title);
    r.stemName = verticalTitleBits(vis.selectedStemName, 8, r.py, f.stemNameCentre, f.text.title);
    r.routesTitle = f.routes >= 1 ? verticalTitleBits("ROUTES", 6, r.py, f.routesCentre, f.text.title) : 0u;
    r.stemLabels = r.stemLabel >= 0 ? stemLabelsKept(f, vis) : 0u;
    r.channelLabels = r.channelLabel >= 0 ? channelLabelsKept(f) : 0u;
    r.routeNumbers = r.routeNumber >= 0 && f.routes >= 1 ? routeNumbersKept(f) : 0u;
    r.routeSources = r.routeSource >= 0 && f.routes >= 1 ? routeSourcesKept(f, vis) : 0u;
    r.stemSection = r.stemBars || r.stemLabel >= 0 || r.stemsTitle != 0;
    r.channelSection = r.channelFrame || r.channelBars || r.channelLabel >= 0 || r.panelTitle >= 0 || r.stemName != 0;
    r.routeSection = f.routes >= 1 && (r.routeBars || r.routeNumber >= 0 || r.routeSource >= 0 || r.routesTitle != 0);
    r.any = r.divider || r.stemSection || r.channelSection || r.routeSection;
    return r;
}

// The bar under u in the row's band of bars (stems, channels or routes), or -1.
TOVX_DEVICE_INLINE int monitorBarAt(float u, const MonitorFrame& f, const MonitorRow& row) {
    if (row.stemBars) return stemBarAt(u, f.stems);
    if (row.channelBars) return channelBarAt(u);
    if (row.routeBars) return routeBarAt(u, f.routes);
    return -1;
}

// The first and last pixel column of every bar of a band, left to right, numbered as monitorBarAt numbers them:
// a row can then be walked without a search per pixel.
struct MonitorBarSpans {
    int count;
    int first[kAudioChannelCount];
    int last[kAudioChannelCount];
};

// The smallest column x with x / width >= u0.
TOVX_DEVICE_INLINE int monitorColumnFrom(float u0, int width) {
    int x = static_cast<int>(u0 * width) - 1;
    if (x < 0) x = 0;
    while (x > 0 && static_cast<float>(x - 1) / width >= u0) --x;
    while (static_cast<float>(x) / width < u0) ++x;
    return x;
}

// The largest column x with x / width <= u1 (-1 for none).
TOVX_DEVICE_INLINE int monitorColumnTo(float u1, int width) {
    int x = static_cast<int>(u1 * width) + 1;
    while (x >= 0 && static_cast<float>(x) / width > u1) --x;
    while (static_cast<float>(x + 1) / width <= u1) ++x;
    return x;
}

// band: 0 stems, 1 channels, 2 routes.
TOVX_DEVICE_INLINE MonitorBarSpans monitorBarSpans(const MonitorFrame& f, int band) {
    MonitorBarSpans s;
    s.count = 0;
    if (band == 0 || band == 2) {
        const float pitch = band == 0 ? f.stemPitch : f.routePitch;
        const float fill = band == 0 ? kMonitorStemBarFill : kMonitorRouteBarFill;
        s.count = band == 0 ? f.stems : (f.routes >= 1 ? f.routeColumns : 0);
        for (int i = 0; i < s.count; ++i) {
            const float u0 = kMonitorLeft + i * pitch;
            s.first[i] = monitorColumnFrom(u0, f.width);
            s.last[i] = monitorColumnTo(u0 + fill * pitch, f.width);
        }
        return s;
    }
    const float pitch = kMonitorColumnPitch;
    for (int panel = 0; panel < kAudioMonitorPanelCount; ++panel) {
        const float start = kMonitorPanels.start[panel];
        for (int k = 0; k < monitorPanelColumns(panel); ++k) {
            s.first[s.count] = monitorColumnFrom(start + k * pitch, f.width);
            s.last[s.count] = monitorColumnTo(start + (k + 1) * pitch - kMonitorChannelGap * pitch, f.width);
            ++s.count;
        }
    }
    return s;
}

// Whether u lies on the frame round the channel panels, on a row that crosses it: the whole box on its top and
// bottom rows, else its sides.
TOVX_DEVICE_INLINE bool channelFrameAt(float u, const MonitorRow& row) {
    if (!row.channelFrame) return false;
    for (int b = 0; b < 4; ++b) {
        if (u < kMonitorPanels.frameLeft[b] || u > kMonitorPanels.frameRight[b]) continue;
        if (row.frameEdge || u <= kMonitorPanels.frameLeft[b] + 0.001f || u >= kMonitorPanels.frameRight[b] - 0.001f)
            return true;
    }
    return false;
}

// channelFrameAt as pixel spans, for the frame's top and bottom rows (edgeRow) or the rows between.
TOVX_DEVICE_INLINE MonitorBarSpans monitorFrameSpans(const MonitorFrame& f, bool edgeRow) {
    MonitorBarSpans s;
    s.count = 0;
    for (int b = 0; b < 4; ++b) {
        const int first = monitorColumnFrom(kMonitorPanels.frameLeft[b], f.width);
        const int last = monitorColumnTo(kMonitorPanels.frameRight[b], f.width);
        if (edgeRow) {
            s.first[s.count] = first;
            s.last[s.count++] = last;
            continue;
        }
        const int leftSide = monitorColumnTo(kMonitorPanels.frameLeft[b] + 0.001f, f.width);
        const int rightSide = monitorColumnFrom(kMonitorPanels.frameRight[b] - 0.001f, f.width);
        s.first[s.count] = first;
        s.last[s.count++] = leftSide < last ? leftSide : last;
        s.first[s.count] = rightSide > first ? rightSide : first;
        s.last[s.count++] = last;
    }
    return s;
}

// What one bar paints on one row: nothing, its backdrop or its colour. A route bar fed by an analysis channel shows
// its stem's colour on columns left of split and the channel's from split on.
struct MonitorBarPaint {
    bool paints;
    int split;
    float4 left, right;
};

TOVX_DEVICE_INLINE float4 monitorBarColour(float3 colour, bool selected) {
    return paintRgb(selected ? monitorBright(colour) : monitorScale(colour, 0.7f));
}

// bar as monitorBarAt numbers it, in the row's band.
TOVX_DEVICE_INLINE MonitorBarPaint monitorBarPaint(int bar, const MonitorFrame& f, const MonitorRow& row,
                                                   const AudioVisualizerData& vis) {
    MonitorBarPaint p;
    p.paints = false;
    p.split = 0;
    bool selected = false;
    if (row.stemBars) {
        selected = bar == vis.selectedStem;
        if (row.v >= kMonitorStemBars.bottom - 0.14f * vis.stemLevels[bar]) {
            p.paints = true;
            p.left = p.right = monitorBarColour(stemColorOf(vis, bar), selected);
        }
    } else if (row.channelBars) {
        const int channel = kMonitorPanels.columnChannel[bar];
        selected = channel == vis.selectedSource;
        if (row.v >= kMonitorChannelBars.bottom - 0.32f * vis.channelValues[channel]) {
            p.paints = true;
            p.left = p.right = monitorBarColour(channelColor(channel), selected);
        }
    } else if (row.routeBars) {
        const float u0 = kMonitorLeft + bar * f.routePitch;
        const float u1 = u0 + kMonitorRouteBarFill * f.routePitch;
        const int channel = vis.routeSources[bar];
        const bool active = channel >= 0 && bar < vis.numRoutesFilled;
        const bool analysisSource =
            channel >= 0 && channel < kAudioChannelCount && kMonitorChannels.analysis[channel] != 0;
        selected = bar == vis.selectedRoute;
        if (active && row.v >= kMonitorRouteBars.bottom - 0.21f * vis.routeLevels[bar]) {
            const float muted = selected ? 0.5f : 0.25f;
            const float3 right = channelColor(channel);
            const float3 left = analysisSource ? stemColorOf(vis, vis.routeStems[bar]) : right;
            p.paints = true;
            p.left = vis.routeMuted[bar] != 0 ? paintRgb(monitorScale(left, muted)) : monitorBarColour(left, selected);
            p.right =
                vis.routeMuted[bar] != 0 ? paintRgb(monitorScale(right, muted)) : monitorBarColour(right, selected);
            p.split = analysisSource ? monitorColumnFrom(u0 + 0.8f * (u1 - u0), f.width) : 0;
        }
    }
    if (!p.paints && selected) {
        p.paints = true;
        p.left = p.right = paintRgb(make_float3(0.18f, 0.18f, 0.18f));
    }
    return p;
}

TOVX_DEVICE_INLINE float4 paintStemLabels(float4 c, float u, int px, const MonitorRow& row, const MonitorFrame& f,
                                          const AudioVisualizerData& vis) {
    int first = 0, last = -1;
    columnsNear(u, kMonitorLeft, f.stemPitch, f.stems, f.labelReach, first, last);
    for (int i = first; i <= last; ++i) {
        if (((row.stemLabels >> i) & 1u) != 0 &&
            textPixel(vis.stemLabels[i], 6, px, stemLabelCentre(f, i), row.stemLabel, f.text.label))
            c = paintRgb(i == vis.selectedStem ? make_float3(1.0f, 1.0f, 1.0f) : stemColorOf(vis, i));
    }
    return c;
}

TOVX_DEVICE_INLINE float4 paintChannelLabels(float4 c, float u, int px, const MonitorRow& row, const MonitorFrame& f,
                                             const AudioVisualizerData& vis) {
    const float pitch = kMonitorColumnPitch;
    const float reach = f.labelReach;
    for (int panel = 0; panel < kAudioMonitorPanelCount; ++panel) {
        const float start = kMonitorPanels.start[panel];
        const int firstColumn = kMonitorPanels.firstColumn[panel];
        const int count = monitorPanelColumns(panel);
        if (u < start - reach - pitch || u > start + (count + 1) * pitch + reach) continue;
        int first = 0, last = -1;
        columnsNear(u, start, pitch, count, reach, first, last);
        for (int k = first; k <= last; ++k) {
            const int channel = kMonitorPanels.columnChannel[firstColumn + k];
            if (((row.channelLabels >> (firstColumn + k)) & 1u) != 0 &&
                textPixel(kMonitorChannels.label[channel], 6, px, channelLabelCentre(f, panel, k), row.channelLabel,
                          f.text.label))
                c = paintRgb(channel == vis.selectedSource ? make_float3(1.0f, 1.0f, 1.0f) : channelColor(channel));
        }
    }
    return c;
}

// Route numbers and sources; at small sizes their rows can meet, so each route paints both before the next.
TOVX_DEVICE_INLINE float4 paintRouteText(float4 c, float u, int px, const MonitorRow& row, const MonitorFrame& f,
                                         const AudioVisualizerData& vis) {
    const float numberReach = row.routeNumber >= 0 ? f.labelReach : 0.0f;
    const float sourceReach = row.routeSource >= 0 ? f.routeReach : 0.0f;
    int first = 0, last = -1;
    columnsNear(u, kMonitorLeft, f.routePitch, f.routeColumns, numberReach > sourceReach ? numberReach : sourceReach,
                first, last);
    for (int r = first; r <= last; ++r) {
        const int centreX = routeCentre(f, r);
        const int channel = vis.routeSources[r];
        const bool selected = r == vis.selectedRoute;
        if (((row.routeNumbers >> r) & 1u) != 0) {
            char number[3];
            routeNumber(r, number);
            if (textPixel(number, 2, px, centreX, row.routeNumber, f.text.label)) {
                c = paintRgb(selected               ? make_float3(1.0f, 1.0f, 1.0f)
                             : !routeActive(vis, r) ? make_float3(0.2f, 0.2f, 0.2f)
                                                    : channelColor(channel));
            }
        }
        // Kept sources are those of active routes that have a label, so the label's index is in range.
        if (((row.routeSources >> r) & 1u) != 0 &&
            routeSourcePixel(vis, r, px, centreX, row.routeSource, f.text.route)) {
            c = paintRgb(selected                                  ? make_float3(1.0f, 1.0f, 1.0f)
                         : kMonitorChannels.analysis[channel] != 0 ? stemColorOf(vis, vis.routeStems[r])
                                                                   : channelColor(channel));
        }
    }
    return c;
}

TOVX_DEVICE_INLINE float monitorU(int x, const MonitorFrame& f) { return static_cast<float>(x) / f.width; }

// Column x of a row the layout has been worked out for, with what the bar under it paints (nothing off the bars) and
// whether it lies on the panels' frame (channelFrameAt); everything is painted in the order the layout states.
// What lies under the monitor: the frame dimmed, or black opaque without the dimmed effect (the pipeline did not
// run, so the output holds no frame).
TOVX_DEVICE_INLINE float4 monitorBackdrop(float4 pixel, const AudioVisualizerData& vis) {
    return vis.showDimmedEffect != 0 ? make_float4(0.18f * pixel.x, 0.18f * pixel.y, 0.18f * pixel.z, pixel.w)
                                     : make_float4(0.0f, 0.0f, 0.0f, 1.0f);
}

// A row without divider or text: its pixels show the backdrop, a bar or the panels' frame, nothing else.
TOVX_DEVICE_INLINE bool monitorRowPlain(const MonitorRow& row) {
    return !row.divider && row.stemLabel < 0 && row.panelTitle < 0 && row.channelLabel < 0 && row.routeNumber < 0 &&
           row.routeSource < 0 && row.stemsTitle == 0 && row.stemName == 0 && row.routesTitle == 0;
}

TOVX_DEVICE_INLINE float4 paintAudioMonitorAt(float4 pixel, int x, const MonitorBarPaint& bar, bool onFrame,
                                              const MonitorFrame& f, const MonitorRow& row,
                                              const AudioVisualizerData& vis) {
    float4 c = monitorBackdrop(pixel, vis);
    if (!row.any) return c;
    // u only where it is needed: a division costs more than all the rest of most pixels.
    const int px = x;
    const bool barPaints = bar.paints;
    const float4 barColour = barPaints ? (x < bar.split ? bar.left : bar.right) : c;
    if (row.divider && monitorU(x, f) >= kMonitorLeft && monitorU(x, f) <= kMonitorRight)
        c = paintRgb(make_float3(0.18f, 0.18f, 0.18f));

    const float4 titleGrey = paintRgb(make_float3(0.85f, 0.85f, 0.85f));
    if (row.stemSection) {
        if (row.stemBars && barPaints) c = barColour;
        if (row.stemLabel >= 0) c = paintStemLabels(c, monitorU(x, f), px, row, f, vis);
        if (glyphColumn(row.stemsTitle, px - f.titleLeft, f.titleGlyphWidth)) c = titleGrey;
    }

    if (row.channelSection) {
        if (row.channelFrame && onFrame) c = paintRgb(make_float3(0.25f, 0.25f, 0.25f));
        if (row.channelBars && barPaints) c = barColour;
        if (row.channelLabel >= 0) c = paintChannelLabels(c, monitorU(x, f), px, row, f, vis);
        if (row.panelTitle >= 0) {
            const int ry = row.panelTitle;
            for (int panel = 0; panel < kAudioMonitorPanelCount; ++panel)
                if (textPixel(kMonitorPanelTitles[panel], 9, px,
                              monitorPixelX(kMonitorPanels.titleCentre[panel], f.width), ry, f.text.label))
                    c = paintRgb(make_float3(0.5f, 0.5f, 0.5f));
        }
        if (glyphColumn(row.stemName, px - f.titleLeft, f.titleGlyphWidth)) c = paintRgb(f.stemNameColour);
    }

    if (row.routeSection) {
        if (row.routeBars && barPaints) c = barColour;
        if (row.routeNumber >= 0 || row.routeSource >= 0) c = paintRouteText(c, monitorU(x, f), px, row, f, vis);
        if (glyphColumn(row.routesTitle, px - f.titleLeft, f.titleGlyphWidth)) c = titleGrey;
    }
    return c;
}

// x is the buffer column, y the buffer row (row 0 at the bottom).
TOVX_DEVICE_INLINE float4 paintAudioMonitor(float4 pixel, int x, int y, int width, int height,
                                            const AudioVisualizerData& vis) {
    const MonitorFrame f = monitorFrame(width, height, vis);
    const MonitorRow row = monitorRow(f, y, vis);
    const int bar = monitorBarAt(static_cast<float>(x) / width, f, row);
    const MonitorBarPaint paint = bar >= 0 ? monitorBarPaint(bar, f, row, vis) : MonitorBarPaint{};
    return paintAudioMonitorAt(pixel, x, paint, channelFrameAt(static_cast<float>(x) / width, row), f, row, vis);
}

// The analysis tool's title, bar and step counter over the upper middle of the frame, worked out once a frame.
struct ProgressFrame {
    int width, height;
    MonitorFont titleFont, counterFont;
    const char* title;
    int centreX, titleTop, counterTop;
    bool counterShown, fillable;
    float fillEnd;  // the bar is filled up to this u
    // The counter's characters, the first in the lowest byte: held in a number rather than an array, which the
    // device would keep in local memory together with the whole frame.
    unsigned long long counter;
    int counterLength;
};

TOVX_DEVICE_INLINE ProgressFrame progressFrame(int width, int height, const AudioVisualizerData& vis) {
    ProgressFrame f;
    f.width = width;
    f.height = height;
    const int s4 = static_cast<int>(0.03f * height) > 14 ? static_cast<int>(0.03f * height) : 14;
    const int s5 = 3 * s4 / 4 > 10 ? 3 * s4 / 4 : 10;
    f.titleFont = monitorFont(s4, s4 < 6 ? 1 : s4 / 6);
    f.counterFont = monitorFont(s5, 8 * s5 / 60 > 1 ? 8 * s5 / 60 : 1);
    f.title = vis.extractingStems == 1 ? "EXTRACTING STEMS" : "ANALYZING AUDIO";
    f.centreX = monitorPixelX(0.5f, width);
    f.titleTop = monitorPixelY(0.835f, height);
    f.counterTop = monitorPixelY(0.905f, height);
    f.fillable = vis.progressTotal >= 1;
    f.fillEnd = f.fillable ? 0.27f + 0.46f * static_cast<float>(vis.progressCurrent) / vis.progressTotal : 0.0f;
    f.counterShown = vis.progressTotal >= 1;
    f.counter = 0;
    f.counterLength = 0;
    if (f.counterShown) {
        // Two digits per number at most.
        const int current = vis.progressCurrent < 0 ? 0 : (vis.progressCurrent > 99 ? 99 : vis.progressCurrent);
        const int total = vis.progressTotal > 99 ? 99 : vis.progressTotal;
        int n = 0;
        const auto put = [&](int c) { f.counter |= static_cast<unsigned long long>(c) << (8 * n++); };
        if (current >= 10) put('0' + current / 10);
        put('0' + current % 10);
        put(' ');
        if (total >= 10) put('0' + total / 10);
        put('0' + total % 10);
        f.counterLength = n;
    }
    return f;
}

struct ProgressRow {
    float v;
    bool inside;  // everything lies below v = 0.82; the counter may reach past the box's bottom edge
    bool box, bar, barInside;
    int title, counter;  // rows within the text cells, or -1
};

TOVX_DEVICE_INLINE ProgressRow progressRow(const ProgressFrame& f, int y) {
    ProgressRow r;
    r.v = 1.0f - static_cast<float>(y) / f.height;
    const int py = f.height - 1 - y;
    r.inside = !(r.v < 0.82f);
    r.box = r.v >= 0.82f && r.v <= 0.92f;
    r.bar = r.v >= 0.875f && r.v <= 0.895f;
    r.barInside = r.v > 0.877f && r.v < 0.893f;
    r.title = textRow(py, f.titleTop, f.titleFont.size);
    r.counter = f.counterShown ? textRow(py, f.counterTop, f.counterFont.size) : -1;
    return r;
}

TOVX_DEVICE_INLINE float4 paintToolProgressAt(float4 pixel, int x, const ProgressFrame& f, const ProgressRow& row) {
    if (!row.inside) return pixel;
    const float u = static_cast<float>(x) / f.width;
    float4 c = pixel;
    if (row.box && u >= 0.25f && u <= 0.75f) c = make_float4(pixel.x * 0.3f, pixel.y * 0.3f, pixel.z * 0.3f, pixel.w);
    if (row.title >= 0 && textPixel(f.title, 16, x, f.centreX, row.title, f.titleFont))
        c = paintRgb(make_float3(1.0f, 1.0f, 1.0f));
    if (row.bar && u >= 0.27f && u <= 0.73f) {
        c = paintRgb(make_float3(0.4f, 0.4f, 0.4f));
        if (row.barInside && u > 0.271f && u < 0.729f) {
            const bool filled = f.fillable && u <= f.fillEnd;
            c = paintRgb(filled ? make_float3(0.3f, 0.8f, 0.4f) : make_float3(0.12f, 0.12f, 0.12f));
        }
    }
    int cx = 0;
    const int index = row.counter >= 0 ? textCell(f.counterLength, x, f.centreX, f.counterFont, cx) : -1;
    if (index >= 0 && glyphColumn(glyphRowBits(static_cast<char>((f.counter >> (8 * index)) & 0xffu), row.counter,
                                               f.counterFont.size),
                                  cx, f.counterFont.glyphWidth))
        c = paintRgb(make_float3(0.6f, 0.6f, 0.6f));
    return c;
}

TOVX_DEVICE_INLINE float4 paintToolProgress(float4 pixel, int x, int y, int width, int height,
                                            const AudioVisualizerData& vis) {
    const ProgressFrame f = progressFrame(width, height, vis);
    return paintToolProgressAt(pixel, x, f, progressRow(f, y));
}
