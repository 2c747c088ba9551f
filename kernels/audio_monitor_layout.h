// Where the audio monitor puts its bars and bands, as fractions of the frame (u from the left edge, v from the top):
// the painter draws from here and the click handler hits from here.
#pragma once

#include "kernels/audio_channels.h"
#include "kernels/tovx_device.h"

// A band of rows, v from top to bottom inclusive. Bands live in constant memory on the device, which can then take
// them by reference.
struct MonitorBand {
    float top, bottom;
};

// Everything lies between these columns.
constexpr float kMonitorLeft = 0.1f;
constexpr float kMonitorRight = 0.9f;
constexpr float kMonitorWidth = 0.8f;  // written out: 0.9f - 0.1f rounds to a different float

// Stems: a bar per stem, its label below it; at least six columns wide.
constexpr int kMonitorMaxStems = 16;
constexpr int kMonitorMinStemColumns = 6;
static constexpr TOVX_CONSTANT MonitorBand kMonitorStemBars = {0.05f, 0.19f};
constexpr float kMonitorStemBarFill = 0.88f;  // of the column pitch
static constexpr TOVX_CONSTANT MonitorBand kMonitorStemClicks = {0.05f, 0.22f};

// Channels: the four panels of columns inside their frames, labels above the frames' bottom edge.
static constexpr TOVX_CONSTANT MonitorBand kMonitorChannelFrames = {0.275f, 0.63f};
static constexpr TOVX_CONSTANT MonitorBand kMonitorChannelBars = {0.28f, 0.6f};
constexpr float kMonitorChannelGap = 0.1f;  // of the column pitch, at the right of each bar
// Clicks hit the columns over their full pitch, from the bars' top down to the frames' bottom edge.
static constexpr TOVX_CONSTANT MonitorBand kMonitorChannelClicks = {kMonitorChannelBars.top,
                                                                    kMonitorChannelFrames.bottom};

static_assert(kAudioChannelCount >= kMonitorMaxStems && 2 * kAudioMonitorPanelCount <= kAudioChannelCount,
              "a row of channel columns is the longest row of bars or frame sides");

// Routes: a bar per route, number and source below it.
constexpr int kMonitorMaxRoutes = 16;
static constexpr TOVX_CONSTANT MonitorBand kMonitorRouteBars = {0.69f, 0.9f};
constexpr float kMonitorRouteBarFill = 0.85f;
static constexpr TOVX_CONSTANT MonitorBand kMonitorRouteClicks = {0.69f, 0.95f};

// The lines between stems and channels and between channels and routes.
static constexpr TOVX_CONSTANT MonitorBand kMonitorDividers[2] = {{0.232f, 0.238f}, {0.652f, 0.658f}};

TOVX_DEVICE_INLINE bool inBand(float v, const MonitorBand& band) { return v >= band.top && v <= band.bottom; }

// Every channel column has the same pitch; the panels are parted by a fixed gap and their frames stand out by a
// margin.
constexpr double kMonitorPanelGap = 0.015;
constexpr double kMonitorFrameMargin = 0.005;
constexpr double kMonitorColumnPitchExact =
    (0.8 - (kAudioMonitorPanelCount - 1) * kMonitorPanelGap) / kAudioChannelCount;
constexpr float kMonitorColumnPitch =
    (kMonitorWidth - (kAudioMonitorPanelCount - 1) * static_cast<float>(kMonitorPanelGap)) / kAudioChannelCount;

// Positions are kept to seven decimals, as the layout has always been drawn: pixels on a frame's edge stay where
// they were.
constexpr float monitorFraction(double u) {
    return static_cast<float>(static_cast<double>(static_cast<long long>(u * 1e7 + 0.5)) / 1e7);
}

struct MonitorPanels {
    float start[kAudioMonitorPanelCount];
    float end[kAudioMonitorPanelCount];  // of the last column's full pitch
    float frameLeft[kAudioMonitorPanelCount], frameRight[kAudioMonitorPanelCount];
    float titleCentre[kAudioMonitorPanelCount];
    int firstColumn[kAudioMonitorPanelCount + 1];
    int columnChannel[kAudioChannelCount];  // the channel of each column, left to right
};

constexpr MonitorPanels monitorPanels() {
    MonitorPanels p{};
    const AudioMonitorColumns columns = audioMonitorColumns();
    for (int c = 0; c < kAudioChannelCount; ++c) p.columnChannel[c] = columns.channel[c];
    for (int panel = 0; panel <= kAudioMonitorPanelCount; ++panel)
        p.firstColumn[panel] = columns.panelFirstColumn[panel];
    for (int panel = 0; panel < kAudioMonitorPanelCount; ++panel) {
        const double start =
            kMonitorLeft + columns.panelFirstColumn[panel] * kMonitorColumnPitchExact + panel * kMonitorPanelGap;
        const double end =
            start + (columns.panelFirstColumn[panel + 1] - columns.panelFirstColumn[panel]) * kMonitorColumnPitchExact;
        p.start[panel] = monitorFraction(start);
        p.end[panel] = monitorFraction(end);
        p.frameLeft[panel] = monitorFraction(start - kMonitorFrameMargin);
        p.frameRight[panel] = monitorFraction(end + kMonitorFrameMargin);
        p.titleCentre[panel] = monitorFraction((start + end) / 2.0);
    }
    return p;
}

static TOVX_CONSTANT const MonitorPanels kMonitorPanels = monitorPanels();

TOVX_DEVICE_INLINE int monitorPanelColumns(int panel) {
    return kMonitorPanels.firstColumn[panel + 1] - kMonitorPanels.firstColumn[panel];
}

TOVX_DEVICE_INLINE int monitorFloor(float x) {
    const int i = static_cast<int>(x);
    return static_cast<float>(i) > x ? i - 1 : i;
}

TOVX_DEVICE_INLINE int monitorStemColumns(int numStems) {
    return numStems < 1 ? 1 : (numStems > kMonitorMaxStems ? kMonitorMaxStems : numStems);
}

TOVX_DEVICE_INLINE float monitorStemPitch(int stemColumns) {
    return kMonitorWidth / (stemColumns > kMonitorMinStemColumns ? stemColumns : kMonitorMinStemColumns);
}

// Routes laid out: the definition's count, else as many as are filled; none below 1.
TOVX_DEVICE_INLINE int monitorRoutes(int numRoutes, int numRoutesFilled) {
    return numRoutes > 0 ? numRoutes : numRoutesFilled;
}

TOVX_DEVICE_INLINE float monitorRoutePitch(int routes) { return routes >= 1 ? kMonitorWidth / routes : 0.0f; }

// The column of a row of bars start + k * pitch (k from 0 to count - 1) whose painted bar holds u, or -1. A bar ends
// `fill` pitches after its start or, with cut, `fill` pitches before the next one starts. Bars never touch, so at
// most one holds u; the estimate is one off at worst, so its neighbours are tried too.
TOVX_DEVICE_INLINE int barAt(float u, float start, float pitch, float fill, bool cut, int count) {
    const int k = monitorFloor((u - start) / pitch);
    const int first = k - 1 > 0 ? k - 1 : 0;
    const int last = k + 1 < count - 1 ? k + 1 : count - 1;
    for (int i = first; i <= last; ++i) {
        const float u0 = start + i * pitch;
        const float u1 = cut ? start + (i + 1) * pitch - fill * pitch : u0 + fill * pitch;
        if (u >= u0 && u <= u1) return i;
    }
    return -1;
}

// Channel bars are numbered by column, left to right across the four panels. Bar columns do not cross from one
// panel into the next, so the last panel starting at or left of u is the one.
TOVX_DEVICE_INLINE int channelBarAt(float u) {
    int panel = kAudioMonitorPanelCount - 1;
    while (panel >= 0 && u < kMonitorPanels.start[panel]) --panel;
    if (panel < 0) return -1;
    const int k = barAt(u, kMonitorPanels.start[panel], kMonitorColumnPitch, kMonitorChannelGap, true,
                        monitorPanelColumns(panel));
    return k < 0 ? -1 : kMonitorPanels.firstColumn[panel] + k;
}

TOVX_DEVICE_INLINE int stemBarAt(float u, int stemColumns) {
    return barAt(u, kMonitorLeft, monitorStemPitch(stemColumns), kMonitorStemBarFill, false, stemColumns);
}

TOVX_DEVICE_INLINE int routeBarAt(float u, int routes) {
    if (routes < 1) return -1;
    return barAt(u, kMonitorLeft, monitorRoutePitch(routes), kMonitorRouteBarFill, false,
                 routes < kMonitorMaxRoutes ? routes : kMonitorMaxRoutes);
}

// Clicks take a column over its whole pitch, gaps between bars included; -1 off the columns.
TOVX_DEVICE_INLINE int stemColumnClicked(double u, int stemColumns) {
    const int i = static_cast<int>((u - kMonitorLeft) / monitorStemPitch(stemColumns));
    return u >= kMonitorLeft && i < stemColumns ? i : -1;
}

// Only when every route has a column of its own.
TOVX_DEVICE_INLINE int routeColumnClicked(double u, int routes) {
    if (routes < 1 || routes > kMonitorMaxRoutes) return -1;
    const int r = static_cast<int>((u - kMonitorLeft) / monitorRoutePitch(routes));
    return u >= kMonitorLeft && r < routes ? r : -1;
}

// The channel of the column clicked; -1 between panels.
TOVX_DEVICE_INLINE int channelColumnClicked(double u) {
    for (int panel = 0; panel < kAudioMonitorPanelCount; ++panel) {
        if (u < kMonitorPanels.start[panel] || u > kMonitorPanels.end[panel]) continue;
        const int count = monitorPanelColumns(panel);
        int k = static_cast<int>((u - kMonitorPanels.start[panel]) / kMonitorColumnPitch);
        if (k > count - 1) k = count - 1;
        return kMonitorPanels.columnChannel[kMonitorPanels.firstColumn[panel] + k];
    }
    return -1;
}
