// CPU launch of the lens blur and post blur fast paths over the back end's worker pool: the lens blur from a
// planar copy of the source in groups of sixteen pixels, the post blur from its working image in place.
#pragma once

#include "gpu/gpu_runtime.h"
#include "kernels/cpu/lensblur_cpu.h"

namespace tovx {
namespace kernels {
namespace cpu {

using BlockFunction = void (*)(const FastPassArgs& args, int x0, int y0, int rows);

// True when the CPU back end is active with vector support, the grid is the plain image grid that covers
// the image, and the sampled texture and the output surface are live CPU handles of a usable shape.
bool fastLaunchApplies(const gpu::LaunchConfig& config, const SystemParameters& system, TovxTexture sampled,
                       TovxSurface output);

// Runs block() over the image; the status is that of a launch on config's stream.
gpu::Status launchFastGroups(const gpu::LaunchConfig& config, const char* kernelName, BlockFunction block,
                             const SystemParameters& system, const SourceConnections& sources,
                             const AnimatedParameters& animated, const BundledResources& bundled, TovxTexture input,
                             TovxTexture sampled, TovxSurface output);

// The post blur from the input texture in place (see PostBlurPlan); the status is that of a launch on
// config's stream.
gpu::Status launchPostBlur(const gpu::LaunchConfig& config, const char* kernelName, const SystemParameters& system,
                           const SourceConnections& sources, const AnimatedParameters& animated, TovxTexture input,
                           TovxSurface output);

}  // namespace cpu
}  // namespace kernels
}  // namespace tovx
