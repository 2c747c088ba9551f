// Paints the audio monitor and the analysis-tool progress box into one pixel of the final processing pass.
#pragma once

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

// Short label of each analysis channel, by channel number.
static TOVX_CONSTANT const char kMonitorChannelLabels[24][6] = {
    "ONSET", "RMS", "BEAT", "SUB", "BASS", "LMID", "MID", "HMID", "HIGH", "BRIL", "CENT", "PULSE",
    "DOWN",  "B2",  "B3",   "B4",  "B5",   "B6",   "B7",  "B8",   "TAP1", "TAP2", "TAP3", "TAP4"};

// The 24 channel columns left to right, in the ANALYSIS, FREQUENCY, BEATS and TAPS panels.
static TOVX_CONSTANT const int kMonitorColumnChannels[24] = {1,  2,  10, 0,  3,  4,  5,  6,  7,  8,  9,  11,
                                                             12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
static TOVX_CONSTANT const float kMonitorPanelStarts[4] = {0.1f, 0.2408333f, 0.4760417f, 0.7741667f};
static TOVX_CONSTANT const int kMonitorPanelFirstColumn[5] = {0, 4, 11, 20, 24};

TOVX_DEVICE_INLINE int fontIndex(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return 26 + (c - '0');
    if (c == ' ') return 36;
    return -1;
}

// Plain comparisons rather than fminf/fmaxf/floorf: on the CPU back end those are library calls, paid per pixel.
TOVX_DEVICE_INLINE float monitorMin(float a, float b) { return a < b ? a : b; }

TOVX_DEVICE_INLINE float monitorClamp01(float v) { return v < 0.0f ? 0.0f : monitorMin(v, 1.0f); }

TOVX_DEVICE_INLINE int monitorFloor(float x) {
    const int i = static_cast<int>(x);
    return static_cast<float>(i) > x ? i - 1 : i;
}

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

// Whether pixel (cx, ry) of a character cell, counted from its left and top, is set.
TOVX_DEVICE_INLINE bool glyphPixel(char c, int cx, int ry, const MonitorFont& font) {
    const int glyph = fontIndex(c);
    if (glyph < 0 || cx < 0 || cx >= font.glyphWidth || ry < 0 || ry >= font.size) return false;
    const int row = 12 * ry / font.size;
    const int bit = 7 - 8 * cx / font.glyphWidth;
    return ((FONT_8x12[glyph][row] >> bit) & 1) != 0;
}

// Whether pixel px (column) / py (row from the top) lies on a horizontal string centred on centreX with its top
// edge at row top. Reads at most maxLength characters, stopping at a zero.
TOVX_DEVICE_INLINE bool sampleText(const char* text, int maxLength, int px, int py, int centreX, int top,
                                   const MonitorFont& font) {
    const int ry = py - top;
    if (ry < 0 || ry >= font.size) return false;
    int n = 0;
    while (n < maxLength && text[n] != 0) ++n;
    if (n == 0) return false;
    const int pitch = font.glyphWidth + font.gap;
    const int left = centreX - (n * pitch - font.gap) / 2;
    const int cx = px - left;
    if (cx < 0 || pitch <= 0) return false;
    const int index = cx / pitch;
    if (index >= n) return false;
    return glyphPixel(text[index], cx - index * pitch, ry, font);
}

// A title read top to bottom beside the panels, horizontally centred on u = 0.05.
TOVX_DEVICE_INLINE bool sampleTextVertical(const char* text, int maxLength, int px, int py, int centreY, int width,
                                           int size) {
    const MonitorFont font = monitorFont(size, 0);
    const int cx = px - (static_cast<int>(0.05f * width) - size / 3);
    if (cx < 0 || cx >= font.glyphWidth) return false;
    int n = 0;
    while (n < maxLength && text[n] != 0) ++n;
    if (n == 0) return false;
    const int pitch = size + (size / 4 > 2 ? size / 4 : 2);
    const int top = centreY - ((n - 1) * pitch + size) / 2;
    const int dy = py - top;
    if (dy < 0) return false;
    const int index = dy / pitch;
    if (index >= n) return false;
    return glyphPixel(text[index], cx, dy - index * pitch, font);
}

TOVX_DEVICE_INLINE float4 paintRgb(float3 c) { return make_float4(c.x, c.y, c.z, 1.0f); }

TOVX_DEVICE_INLINE bool inBox(float u, float v, float u0, float u1, float v0, float v1) {
    return u >= u0 && u <= u1 && v >= v0 && v <= v1;
}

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

TOVX_DEVICE_INLINE bool textRows(int py, int top, const MonitorFont& font) { return py >= top && py < top + font.size; }

TOVX_DEVICE_INLINE float4 paintStemPanel(float4 c, float u, float v, int px, int py, int width, int height,
                                         const MonitorText& text, const AudioVisualizerData& vis) {
    const int labelTop = monitorPixelY(0.2f, height);
    const bool barRows = v >= 0.05f && v <= 0.19f;
    const bool labelRows = textRows(py, labelTop, text.label);
    if (!barRows && !labelRows) return c;
    const int n = vis.numStems < 1 ? 1 : (vis.numStems > 16 ? 16 : vis.numStems);
    const float w = 0.8f / (n > 6 ? n : 6);
    int first = 0, last = -1;
    columnsNear(u, 0.1f, w, n, labelRows ? labelReach(text.label, width) : 0.0f, first, last);
    for (int i = first; i <= last; ++i) {
        const float u0 = 0.1f + i * w;
        const float u1 = u0 + 0.88f * w;
        const bool selected = i == vis.selectedStem;
        if (barRows && u >= u0 && u <= u1) {
            if (selected) c = paintRgb(make_float3(0.18f, 0.18f, 0.18f));
            if (v >= 0.19f - 0.14f * vis.stemLevels[i]) {
                const float3 colour = stemColorOf(vis, i);
                c = paintRgb(selected ? monitorBright(colour) : monitorScale(colour, 0.7f));
            }
        }
        if (labelRows &&
            sampleText(vis.stemLabels[i], 6, px, py, monitorPixelX(u0 + 0.44f * w, width), labelTop, text.label))
            c = paintRgb(selected ? make_float3(1.0f, 1.0f, 1.0f) : stemColorOf(vis, i));
    }
    return c;
}

TOVX_DEVICE_INLINE float4 paintChannelPanels(float4 c, float u, float v, int px, int py, int width, int height,
                                             const MonitorText& text, const AudioVisualizerData& vis) {
    const int labelTop = monitorPixelY(0.61f, height);
    const bool barRows = v >= 0.28f && v <= 0.6f;
    const bool labelRows = textRows(py, labelTop, text.label);
    if (!barRows && !labelRows) return c;
    const float pitch = 0.755f / 24.0f;
    const float reach = labelRows ? labelReach(text.label, width) : 0.0f;
    for (int panel = 0; panel < 4; ++panel) {
        const float start = kMonitorPanelStarts[panel];
        const int firstColumn = kMonitorPanelFirstColumn[panel];
        const int count = kMonitorPanelFirstColumn[panel + 1] - firstColumn;
        if (u < start - reach - pitch || u > start + (count + 1) * pitch + reach) continue;
        int first = 0, last = -1;
        columnsNear(u, start, pitch, count, reach, first, last);
        for (int k = first; k <= last; ++k) {
            const float u0 = start + k * pitch;
            const float u1 = start + (k + 1) * pitch - 0.1f * pitch;
            const int channel = kMonitorColumnChannels[firstColumn + k];
            const bool selected = channel == vis.selectedSource;
            if (barRows && u >= u0 && u <= u1) {
                if (selected) c = paintRgb(make_float3(0.18f, 0.18f, 0.18f));
                if (v >= 0.6f - 0.32f * vis.channelValues[channel]) {
                    const float3 colour = channelColor(channel);
                    c = paintRgb(selected ? monitorBright(colour) : monitorScale(colour, 0.7f));
                }
            }
            if (labelRows && sampleText(kMonitorChannelLabels[channel], 6, px, py,
                                        monitorPixelX(u0 + 0.45f * pitch, width), labelTop, text.label))
                c = paintRgb(selected ? make_float3(1.0f, 1.0f, 1.0f) : channelColor(channel));
        }
    }
    return c;
}

TOVX_DEVICE_INLINE float4 paintRoutePanel(float4 c, float u, float v, int px, int py, int width, int height,
                                          const MonitorText& text, const AudioVisualizerData& vis) {
    const int numberTop = monitorPixelY(0.91f, height);
    const int sourceTop = monitorPixelY(0.935f, height);
    const bool barRows = v >= 0.69f && v <= 0.9f;
    const bool numberRows = textRows(py, numberTop, text.label);
    const bool sourceRows = textRows(py, sourceTop, text.route);
    if (!barRows && !numberRows && !sourceRows) return c;
    const int n = vis.numRoutes > 0 ? vis.numRoutes : vis.numRoutesFilled;
    if (n < 1) return c;
    const float w = 0.8f / n;
    const float numberReach = numberRows ? labelReach(text.label, width) : 0.0f;
    const float sourceReach = sourceRows ? labelReach(text.route, width) : 0.0f;
    const float reach = numberReach > sourceReach ? numberReach : sourceReach;
    int first = 0, last = -1;
    columnsNear(u, 0.1f, w, n < 16 ? n : 16, reach, first, last);
    for (int r = first; r <= last; ++r) {
        const float u0 = 0.1f + r * w;
        const float u1 = u0 + 0.85f * w;
        const int centreX = monitorPixelX(u0 + 0.425f * w, width);
        const int channel = vis.routeSources[r];
        const bool active = channel >= 0 && r < vis.numRoutesFilled;
        const bool selected = r == vis.selectedRoute;
        const bool analysisSource = channel >= 0 && channel <= 10;
        if (barRows && u >= u0 && u <= u1) {
            if (selected) c = paintRgb(make_float3(0.18f, 0.18f, 0.18f));
            if (active && v >= 0.9f - 0.21f * vis.routeLevels[r]) {
                float3 colour = analysisSource && u < u0 + 0.8f * (u1 - u0) ? stemColorOf(vis, vis.routeStems[r])
                                                                            : channelColor(channel);
                if (vis.routeMuted[r] != 0)
                    colour = monitorScale(colour, selected ? 0.5f : 0.25f);
                else
                    colour = selected ? monitorBright(colour) : monitorScale(colour, 0.7f);
                c = paintRgb(colour);
            }
        }
        if (numberRows) {
            char number[3];
            number[0] = r < 9 ? 'R' : '1';
            number[1] = static_cast<char>('0' + (r < 9 ? r + 1 : r + 1 - 10));
            number[2] = 0;
            if (sampleText(number, 2, px, py, centreX, numberTop, text.label)) {
                c = paintRgb(selected  ? make_float3(1.0f, 1.0f, 1.0f)
                             : !active ? make_float3(0.2f, 0.2f, 0.2f)
                                       : channelColor(channel));
            }
        }
        if (!active || !sourceRows) continue;
        const int stem = vis.routeStems[r];
        const bool stemShown = stem >= 0 && stem < 16;
        if (analysisSource) {
            if (stemShown && sampleText(vis.stemLabels[stem], 6, px, py, centreX, sourceTop, text.route))
                c = paintRgb(selected ? make_float3(1.0f, 1.0f, 1.0f) : stemColorOf(vis, stem));
        } else if (channel < 24 &&
                   sampleText(kMonitorChannelLabels[channel], 6, px, py, centreX, sourceTop, text.route)) {
            c = paintRgb(selected ? make_float3(1.0f, 1.0f, 1.0f) : channelColor(channel));
        }
    }
    return c;
}

// x is the buffer column, y the buffer row (row 0 at the bottom); u runs from the left, v from the top.
TOVX_DEVICE_INLINE float4 paintAudioMonitor(float4 pixel, int x, int y, int width, int height,
                                            const AudioVisualizerData& vis) {
    const float u = static_cast<float>(x) / width;
    const float v = 1.0f - static_cast<float>(y) / height;
    const int px = x;
    const int py = height - 1 - y;
    const MonitorText text = monitorText(height);
    float4 c = pixel;

    // Black opaque without the dimmed effect: the pipeline did not run, so the output holds no frame.
    if (vis.showDimmedEffect != 0)
        c = make_float4(0.18f * c.x, 0.18f * c.y, 0.18f * c.z, c.w);
    else
        c = make_float4(0.0f, 0.0f, 0.0f, 1.0f);

    const float4 divider = paintRgb(make_float3(0.18f, 0.18f, 0.18f));
    if (u >= 0.1f && u <= 0.9f && ((v >= 0.232f && v <= 0.238f) || (v >= 0.652f && v <= 0.658f))) c = divider;

    c = paintStemPanel(c, u, v, px, py, width, height, text, vis);

    const float4 titleGrey = paintRgb(make_float3(0.85f, 0.85f, 0.85f));
    if (sampleTextVertical("STEMS", 5, px, py, monitorPixelY(0.12f, height), width, text.title)) c = titleGrey;
    if (v >= 0.275f && v <= 0.63f) {
        const float frameLeft[4] = {0.095f, 0.2358333f, 0.4710417f, 0.7691667f};
        const float frameRight[4] = {0.2308333f, 0.4660417f, 0.7641667f, 0.905f};
        const bool edgeRow = v <= 0.277f || v >= 0.628f;
        for (int b = 0; b < 4; ++b) {
            if (u < frameLeft[b] || u > frameRight[b]) continue;
            if (edgeRow || u <= frameLeft[b] + 0.001f || u >= frameRight[b] - 0.001f)
                c = paintRgb(make_float3(0.25f, 0.25f, 0.25f));
        }
    }

    c = paintChannelPanels(c, u, v, px, py, width, height, text, vis);

    const int titleTop = monitorPixelY(0.26f, height);
    if (py >= titleTop && py < titleTop + text.label.size) {
        const float4 panelTitle = paintRgb(make_float3(0.5f, 0.5f, 0.5f));
        if (sampleText("ANALYSIS", 8, px, py, monitorPixelX(0.1629167f, width), titleTop, text.label) ||
            sampleText("FREQUENCY", 9, px, py, monitorPixelX(0.3509375f, width), titleTop, text.label) ||
            sampleText("BEATS", 5, px, py, monitorPixelX(0.6176042f, width), titleTop, text.label) ||
            sampleText("TAPS", 4, px, py, monitorPixelX(0.8370832f, width), titleTop, text.label))
            c = panelTitle;
    }

    if (sampleTextVertical(vis.selectedStemName, 8, px, py, monitorPixelY(0.44f, height), width, text.title)) {
        const int stem = vis.selectedStem >= 0 && vis.selectedStem < 16 ? vis.selectedStem : 0;
        const float3 colour = stemColor(vis.stemColorIndex[stem]);
        c = paintRgb(make_float3(monitorMin(colour.x * 1.2f, 1.0f), monitorMin(colour.y * 1.2f, 1.0f),
                                 monitorMin(colour.z * 1.2f, 1.0f)));
    }

    const int routes = vis.numRoutes > 0 ? vis.numRoutes : vis.numRoutesFilled;
    if (routes >= 1) {
        c = paintRoutePanel(c, u, v, px, py, width, height, text, vis);
        if (sampleTextVertical("ROUTES", 6, px, py, monitorPixelY(0.795f, height), width, text.title)) c = titleGrey;
    }
    return c;
}

// The analysis tool's title, bar and step counter over the upper middle of the frame.
TOVX_DEVICE_INLINE float4 paintToolProgress(float4 pixel, int x, int y, int width, int height,
                                            const AudioVisualizerData& vis) {
    const float u = static_cast<float>(x) / width;
    const float v = 1.0f - static_cast<float>(y) / height;
    // Everything lies below v = 0.82; the counter may reach past the box's bottom edge.
    if (v < 0.82f) return pixel;
    const int px = x;
    const int py = height - 1 - y;
    float4 c = pixel;
    if (inBox(u, v, 0.25f, 0.75f, 0.82f, 0.92f))
        c = make_float4(pixel.x * 0.3f, pixel.y * 0.3f, pixel.z * 0.3f, pixel.w);

    const int s4 = static_cast<int>(0.03f * height) > 14 ? static_cast<int>(0.03f * height) : 14;
    const int s5 = 3 * s4 / 4 > 10 ? 3 * s4 / 4 : 10;
    const MonitorFont titleFont = monitorFont(s4, s4 < 6 ? 1 : s4 / 6);
    const MonitorFont counterFont = monitorFont(s5, 8 * s5 / 60 > 1 ? 8 * s5 / 60 : 1);
    const char* title = vis.extractingStems == 1 ? "EXTRACTING STEMS" : "ANALYZING AUDIO";
    if (sampleText(title, 16, px, py, monitorPixelX(0.5f, width), monitorPixelY(0.835f, height), titleFont))
        c = paintRgb(make_float3(1.0f, 1.0f, 1.0f));

    if (inBox(u, v, 0.27f, 0.73f, 0.875f, 0.895f)) {
        c = paintRgb(make_float3(0.4f, 0.4f, 0.4f));
        if (u > 0.271f && u < 0.729f && v > 0.877f && v < 0.893f) {
            const bool filled = vis.progressTotal >= 1 &&
                                u <= 0.27f + 0.46f * static_cast<float>(vis.progressCurrent) / vis.progressTotal;
            c = paintRgb(filled ? make_float3(0.3f, 0.8f, 0.4f) : make_float3(0.12f, 0.12f, 0.12f));
        }
    }

    if (vis.progressTotal >= 1) {
        // Two digits per number at most.
        const int current = vis.progressCurrent < 0 ? 0 : (vis.progressCurrent > 99 ? 99 : vis.progressCurrent);
        const int total = vis.progressTotal > 99 ? 99 : vis.progressTotal;
        char counter[6];
        int n = 0;
        if (current >= 10) counter[n++] = static_cast<char>('0' + current / 10);
        counter[n++] = static_cast<char>('0' + current % 10);
        counter[n++] = ' ';
        if (total >= 10) counter[n++] = static_cast<char>('0' + total / 10);
        counter[n++] = static_cast<char>('0' + total % 10);
        counter[n] = 0;
        if (sampleText(counter, 6, px, py, monitorPixelX(0.5f, width), monitorPixelY(0.905f, height), counterFont))
            c = paintRgb(make_float3(0.6f, 0.6f, 0.6f));
    }
    return c;
}
