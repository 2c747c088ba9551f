// CPU build of the framework kernels; the final pass runs a row at a time, its frame and row values worked out
// once rather than per pixel.
#include "kernels/framework_kernels.h"
#include "kernels/framework_kernels.inl"

namespace tovx {
namespace kernels {

TOVX_DECLARE_CUDA_LAUNCHER(applyFinalProcessingKernel, (TovxSurface outputSurface, TovxSurface sourceSurface,
                                                        SystemParameters system, AudioVisualizerData visualizer))

gpu::Status launch_applyFinalProcessingKernel(const gpu::LaunchConfig& config, TovxSurface outputSurface,
                                              TovxSurface sourceSurface, SystemParameters system,
                                              AudioVisualizerData visualizer) {
    TOVX_DISPATCH_TO_CUDA(applyFinalProcessingKernel, (outputSurface, sourceSurface, system, visualizer))
    const FinalPassFrame frame = finalPassFrame(system, visualizer);
    const FinalPassSpans spans = finalPassSpans(frame, visualizer);
    return gpu::cpu::launchRows(config, "applyFinalProcessingKernel", [&](int y, int x0, int x1) {
        if (y >= system.height) return;
        applyFinalProcessingRow(y, x0, x1 < system.width ? x1 : system.width, outputSurface, sourceSurface, system,
                                visualizer, frame, spans);
    });
}

}  // namespace kernels
}  // namespace tovx
