// Per-pixel body of the final processing pass: the audio monitor, output premultiplication, the global blend and
// the analysis-tool progress box, in place.
#pragma once

#include "kernels/audio_monitor.h"
#include "kernels/tovx_device.h"

TOVX_DEVICE_INLINE void applyFinalProcessingPixel(int x, int y, TovxSurface outputSurface, TovxSurface sourceSurface,
                                                  const SystemParameters& system,
                                                  const AudioVisualizerData& visualizer) {
    float4 c = tovxSurf2Dread(outputSurface, x * 16, y);
    if (visualizer.showMonitor != 0) c = paintAudioMonitor(c, x, y, system.width, system.height, visualizer);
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
    if (visualizer.toolRunning != 0) c = paintToolProgress(c, x, y, system.width, system.height, visualizer);
    tovxSurf2Dwrite(c, outputSurface, x * 16, y);
}
