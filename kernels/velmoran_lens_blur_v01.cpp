// CPU build of the lens blur kernel: sixteen pixels per group on processors with wide vectors, else the body
// per pixel.
#include "kernels/velmoran_lens_blur_v01.h"

#include "kernels/cpu/lensblur_launch.h"

namespace tovx {
namespace kernels {

TOVX_DECLARE_CUDA_LAUNCHER(velmoran_lens_blur_v01Kernel, (TOVX_EFFECT_PARAMS))

gpu::Status launch_velmoran_lens_blur_v01Kernel(const gpu::LaunchConfig& config, TOVX_EFFECT_PARAMS) {
    TOVX_DISPATCH_TO_CUDA(velmoran_lens_blur_v01Kernel, (TOVX_EFFECT_ARGS))
    (void)pipeline;
    (void)deviceBuffers;
    const TovxTexture source = sources.count > LENS_SOURCE_IMAGE ? sources.sources[LENS_SOURCE_IMAGE].texture : 0;
    if (cpu::fastLaunchApplies(config, system, source, outputSurface))
        return cpu::launchFastGroups(config, "velmoran_lens_blur_v01Kernel", &cpu::lensBlurBlock, system, sources,
                                     animated, bundled, inputTexture, source, outputSurface);
    return gpu::cpu::launchGrid(config, "velmoran_lens_blur_v01Kernel", [&](int x, int y) {
        if (!(TOVX_EFFECT_INSIDE)) return;
        velmoran_lens_blur_v01Pixel(x, y, TOVX_EFFECT_ARGS);
    });
}

}  // namespace kernels
}  // namespace tovx
