// CPU build of the post blur kernel: lanes of pixels on processors with wide vectors, else the body
// per pixel.
#include "kernels/post_blur.h"

#include "kernels/cpu/lensblur_launch.h"

namespace tovx {
namespace kernels {

TOVX_DECLARE_CUDA_LAUNCHER(post_blurKernel, (TOVX_EFFECT_PARAMS))

gpu::Status launch_post_blurKernel(const gpu::LaunchConfig& config, TOVX_EFFECT_PARAMS) {
    TOVX_DISPATCH_TO_CUDA(post_blurKernel, (TOVX_EFFECT_ARGS))
    (void)pipeline;
    (void)deviceBuffers;
    if (cpu::fastLaunchApplies(config, system, inputTexture, outputSurface))
        return cpu::launchPostBlur(config, "post_blurKernel", system, sources, animated, inputTexture, outputSurface);
    return gpu::cpu::launchGrid(config, "post_blurKernel", [&](int x, int y) {
        if (!(TOVX_EFFECT_INSIDE)) return;
        post_blurPixel(x, y, TOVX_EFFECT_ARGS);
    });
}

}  // namespace kernels
}  // namespace tovx
