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

// Pixel (x, y) of a row whose frame and row values are worked out, with what the monitor's bar under it paints.
TOVX_DEVICE_INLINE void applyFinalProcessingAt(int x, int y, const MonitorBarPaint* bar, TovxSurface outputSurface,
                                               TovxSurface sourceSurface, const SystemParameters& system,
                                               const AudioVisualizerData& visualizer, const FinalPassFrame& frame,
                                               const FinalPassRow& row) {
    float4 c = tovxSurf2Dread(outputSurface, x * 16, y);
    if (visualizer.showMonitor != 0) c = paintAudioMonitorAt(c, x, bar, frame.monitor, row.monitor, visualizer);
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

TOVX_DEVICE_INLINE void applyFinalProcessingPixel(int x, int y, TovxSurface outputSurface, TovxSurface sourceSurface,
                                                  const SystemParameters& system,
                                                  const AudioVisualizerData& visualizer) {
    const FinalPassFrame frame = finalPassFrame(system, visualizer);
    const FinalPassRow row = finalPassRow(frame, y, visualizer);
    const int bar = visualizer.showMonitor != 0
                        ? monitorBarAt(static_cast<float>(x) / system.width, frame.monitor, row.monitor)
                        : -1;
    const MonitorBarPaint paint =
        bar >= 0 ? monitorBarPaint(bar, frame.monitor, row.monitor, visualizer) : MonitorBarPaint{};
    applyFinalProcessingAt(x, y, bar >= 0 ? &paint : nullptr, outputSurface, sourceSurface, system, visualizer, frame,
                           row);
}

// The monitor's bars as pixel spans, stems, channels and routes; worked out once a frame.
struct FinalPassBars {
    MonitorBarSpans band[3];
};

TOVX_DEVICE_INLINE FinalPassBars finalPassBars(const FinalPassFrame& frame, const AudioVisualizerData& visualizer) {
    FinalPassBars bars;
    for (int band = 0; band < 3; ++band) {
        if (visualizer.showMonitor != 0)
            bars.band[band] = monitorBarSpans(frame.monitor, band);
        else
            bars.band[band].count = 0;
    }
    return bars;
}

// Pixels x0 to x1 - 1 of row y, the frame's values worked out once and the row's once; the bars are found by
// walking their spans left to right instead of a search per pixel. How a back end that runs rows uses the body.
TOVX_DEVICE_INLINE void applyFinalProcessingRow(int y, int x0, int x1, TovxSurface outputSurface,
                                                TovxSurface sourceSurface, const SystemParameters& system,
                                                const AudioVisualizerData& visualizer, const FinalPassFrame& frame,
                                                const FinalPassBars& bars) {
    const FinalPassRow row = finalPassRow(frame, y, visualizer);
    const MonitorBarSpans* spans = nullptr;
    if (visualizer.showMonitor != 0)
        spans = row.monitor.stemBars      ? &bars.band[0]
                : row.monitor.channelBars ? &bars.band[1]
                : row.monitor.routeBars   ? &bars.band[2]
                                          : nullptr;
    MonitorBarPaint paints[24];
    const int count = spans ? spans->count : 0;
    for (int b = 0; b < count; ++b) paints[b] = monitorBarPaint(b, frame.monitor, row.monitor, visualizer);
    int b = 0;
    for (int x = x0; x < x1; ++x) {
        const MonitorBarPaint* bar = nullptr;
        if (count > 0) {
            while (b < count && x > spans->last[b]) ++b;
            if (b < count && x >= spans->first[b]) bar = &paints[b];
        }
        applyFinalProcessingAt(x, y, bar, outputSurface, sourceSurface, system, visualizer, frame, row);
    }
}
