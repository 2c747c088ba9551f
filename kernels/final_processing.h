// Per-pixel body of the final processing pass: the audio monitor, output premultiplication, the global blend and
// the analysis-tool progress box, in place.
#pragma once

#include "kernels/audio_monitor.h"
#include "kernels/tovx_device.h"

// What the monitor and the progress box make of the frame; only the parts that show are worked out.
struct FinalPassFrame {
    MonitorFrame monitor;
    ProgressFrame progress;
};

struct FinalPassRow {
    MonitorRow monitor;
    ProgressRow progress;
};

TOVX_DEVICE_INLINE FinalPassFrame finalPassFrame(const SystemParameters& system,
                                                 const AudioVisualizerData& visualizer) {
    FinalPassFrame f;
    if (visualizer.showMonitor != 0) f.monitor = monitorFrame(system.width, system.height, visualizer);
    if (visualizer.toolRunning != 0) f.progress = progressFrame(system.width, system.height, visualizer);
    return f;
}

TOVX_DEVICE_INLINE FinalPassRow finalPassRow(const FinalPassFrame& frame, int y,
                                             const AudioVisualizerData& visualizer) {
    FinalPassRow r;
    if (visualizer.showMonitor != 0) r.monitor = monitorRow(frame.monitor, y, visualizer);
    if (visualizer.toolRunning != 0) r.progress = progressRow(frame.progress, y);
    return r;
}

// What follows the monitor's painting at pixel (x, y): output premultiplication, the global blend, alpha 1 where
// the monitor shows and the progress box; then the write.
TOVX_DEVICE_INLINE void finishFinalPixel(float4 c, int x, int y, TovxSurface outputSurface, TovxSurface sourceSurface,
                                         const SystemParameters& system, const AudioVisualizerData& visualizer,
                                         const FinalPassFrame& frame, const FinalPassRow& row) {
    if (system.premultiplyOutput != 0) {
        c.x *= c.w;
        c.y *= c.w;
        c.z *= c.w;
    }
    const float blend = system.globalBlend;
    if (sourceSurface != 0 && blend < 1.0f) {
        const float4 s = tovxSurf2Dread(sourceSurface, x * 16, y);
        c = make_float4(c.x * blend + s.x * (1.0f - blend), c.y * blend + s.y * (1.0f - blend),
                        c.z * blend + s.z * (1.0f - blend), c.w * blend + s.w * (1.0f - blend));
    }
    if (visualizer.showMonitor != 0) c.w = 1.0f;
    if (visualizer.toolRunning != 0) c = paintToolProgressAt(c, x, frame.progress, row.progress);
    tovxSurf2Dwrite(c, outputSurface, x * 16, y);
}

// Pixel (x, y) of a row whose frame and row values are worked out, with what the monitor's bar under it paints and
// whether it lies on the frame round the channel panels.
TOVX_DEVICE_INLINE void applyFinalProcessingAt(int x, int y, const MonitorBarPaint& bar, bool onFrame,
                                               TovxSurface outputSurface, TovxSurface sourceSurface,
                                               const SystemParameters& system, const AudioVisualizerData& visualizer,
                                               const FinalPassFrame& frame, const FinalPassRow& row) {
    float4 c = tovxSurf2Dread(outputSurface, x * 16, y);
    if (visualizer.showMonitor != 0)
        c = paintAudioMonitorAt(c, x, bar, onFrame, frame.monitor, row.monitor, visualizer);
    finishFinalPixel(c, x, y, outputSurface, sourceSurface, system, visualizer, frame, row);
}

TOVX_DEVICE_INLINE void applyFinalProcessingPixel(int x, int y, TovxSurface outputSurface, TovxSurface sourceSurface,
                                                  const SystemParameters& system,
                                                  const AudioVisualizerData& visualizer) {
    const FinalPassFrame frame = finalPassFrame(system, visualizer);
    const FinalPassRow row = finalPassRow(frame, y, visualizer);
    const bool shown = visualizer.showMonitor != 0;
    const float u = static_cast<float>(x) / system.width;
    const int bar = shown ? monitorBarAt(u, frame.monitor, row.monitor) : -1;
    const MonitorBarPaint paint =
        bar >= 0 ? monitorBarPaint(bar, frame.monitor, row.monitor, visualizer) : MonitorBarPaint{};
    applyFinalProcessingAt(x, y, paint, shown && channelFrameAt(u, row.monitor), outputSurface, sourceSurface, system,
                           visualizer, frame, row);
}

// The monitor's bars (stems, channels, routes) and the frame round its channel panels (sides, top and bottom) as
// pixel spans; worked out once a frame.
struct FinalPassSpans {
    MonitorBarSpans bars[3];
    MonitorBarSpans frame[2];
};

TOVX_DEVICE_INLINE FinalPassSpans finalPassSpans(const FinalPassFrame& frame, const AudioVisualizerData& visualizer) {
    FinalPassSpans s;
    const bool shown = visualizer.showMonitor != 0;
    for (int band = 0; band < 3; ++band) {
        s.bars[band].count = 0;
        if (shown) s.bars[band] = monitorBarSpans(frame.monitor, band);
    }
    for (int edge = 0; edge < 2; ++edge) {
        s.frame[edge].count = 0;
        if (shown) s.frame[edge] = monitorFrameSpans(frame.monitor, edge == 1);
    }
    return s;
}

// The span holding column x, or -1, and in end the first column past x where that answer may change (at most
// limit); b is where the walk stands, columns coming in increasing order. Spans are in order and apart.
TOVX_DEVICE_INLINE int spanRun(const MonitorBarSpans& spans, int& b, int x, int limit, int& end) {
    while (b < spans.count && x > spans.last[b]) ++b;
    end = limit;
    if (b >= spans.count) return -1;
    if (x >= spans.first[b]) {
        if (spans.last[b] + 1 < end) end = spans.last[b] + 1;
        return b;
    }
    if (spans.first[b] < end) end = spans.first[b];
    return -1;
}

// Pixels x0 to x1 - 1 of row y, the frame's values worked out once and the row's once; bars and the panels' frame
// are found by walking their spans left to right instead of a search per pixel. How a back end that runs rows uses
// the body.
TOVX_DEVICE_INLINE void applyFinalProcessingRow(int y, int x0, int x1, TovxSurface outputSurface,
                                                TovxSurface sourceSurface, const SystemParameters& system,
                                                const AudioVisualizerData& visualizer, const FinalPassFrame& frame,
                                                const FinalPassSpans& spans) {
    const FinalPassRow row = finalPassRow(frame, y, visualizer);
    const bool shown = visualizer.showMonitor != 0;
    const MonitorBarSpans* bars = nullptr;
    if (shown)
        bars = row.monitor.stemBars      ? &spans.bars[0]
               : row.monitor.channelBars ? &spans.bars[1]
               : row.monitor.routeBars   ? &spans.bars[2]
                                         : nullptr;
    const MonitorBarSpans* frameSpans =
        shown && row.monitor.channelFrame ? &spans.frame[row.monitor.frameEdge ? 1 : 0] : nullptr;
    // Rows without text or divider take a shorter way; the progress box's rows are left to the full body.
    const bool plain = shown && visualizer.toolRunning == 0 && monitorRowPlain(row.monitor);
    MonitorBarPaint paints[24];
    const MonitorBarPaint none{};
    const int count = bars ? bars->count : 0;
    for (int b = 0; b < count; ++b) paints[b] = monitorBarPaint(b, frame.monitor, row.monitor, visualizer);
    // Runs of columns with the same bar and frame answer, so the per-pixel loop carries no walk.
    int barWalk = 0, frameWalk = 0;
    for (int x = x0; x < x1;) {
        int end = x1, frameEnd = x1;
        const int bar = count > 0 ? spanRun(*bars, barWalk, x, x1, end) : -1;
        const bool onFrame = frameSpans && spanRun(*frameSpans, frameWalk, x, x1, frameEnd) >= 0;
        if (frameEnd < end) end = frameEnd;
        const MonitorBarPaint& paint = bar >= 0 ? paints[bar] : none;
        if (plain) {
            // The run shows one bar colour (left or right of its split), the panels' frame, or the backdrop.
            const MonitorRow& m = row.monitor;
            const bool barHere = paint.paints && (m.stemBars || m.channelBars || (m.routeBars && m.routeSection));
            const bool frameHere = !barHere && m.channelFrame && onFrame;
            const float4 frameGrey = paintRgb(make_float3(0.25f, 0.25f, 0.25f));
            for (; x < end; ++x) {
                const float4 c = barHere     ? (x < paint.split ? paint.left : paint.right)
                                 : frameHere ? frameGrey
                                             : monitorBackdrop(tovxSurf2Dread(outputSurface, x * 16, y), visualizer);
                finishFinalPixel(c, x, y, outputSurface, sourceSurface, system, visualizer, frame, row);
            }
            continue;
        }
        for (; x < end; ++x)
            applyFinalProcessingAt(x, y, paint, onFrame, outputSurface, sourceSurface, system, visualizer, frame, row);
    }
}
