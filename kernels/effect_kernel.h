// What every effect kernel shares on the device side: its eight arguments and its kernel wrapper.
//
// An effect kernel <base> (for example post_blur) consists of:
//   <base>.h    TOVX_DEVICE_INLINE void <base>Pixel(int x, int y, TOVX_EFFECT_BODY_PARAMS) { ... }
//               (in a one-dimensional dispatch, x is the element index and y is 0)
//   <base>.cu   #include "kernels/<base>.h"  then  TOVX_EFFECT_KERNEL(<base>)   -> __global__ <base>Kernel
//   <base>.cpp  #include "kernels/<base>.h"  then  TOVX_EFFECT_KERNEL(<base>)   -> tovx::kernels::launch_<base>Kernel
// A CPU fast path may replace TOVX_EFFECT_KERNEL in <base>.cpp with a hand-written
// tovx::kernels::launch_<base>Kernel (see TOVX_DISPATCH_TO_CUDA in kernel_launch.h).
// The render side turns each kernel listed in kernels/CMakeLists.txt (TOVX_EFFECT_KERNELS) into a registry row
// and a pass launch function once its sources exist.
#pragma once

#include "kernels/kernel_launch.h"

#define TOVX_EFFECT_PARAMS                                                                                             \
    SystemParameters system, PipelineParameters pipeline, TovxTexture inputTexture, SourceConnections sources,         \
        TovxSurface outputSurface, AnimatedParameters animated, BundledResources bundled, DeviceBuffers deviceBuffers
#define TOVX_EFFECT_ARGS system, pipeline, inputTexture, sources, outputSurface, animated, bundled, deviceBuffers
// The body's parameters (the blocks by reference, so a CPU launch copies nothing per pixel).
#define TOVX_EFFECT_BODY_PARAMS                                                                                        \
    const SystemParameters &system, const PipelineParameters &pipeline, TovxTexture inputTexture,                      \
        const SourceConnections &sources, TovxSurface outputSurface, const AnimatedParameters &animated,               \
        const BundledResources &bundled, const DeviceBuffers &deviceBuffers
// A one-dimensional dispatch covers dispatchCount elements; otherwise the image.
#define TOVX_EFFECT_INSIDE                                                                                             \
    (system.dispatchCount >= 1 ? (x < system.dispatchCount && y == 0) : (x < system.width && y < system.height))

#define TOVX_EFFECT_KERNEL(base)                                                                                       \
    TOVX_KERNEL(base##Kernel, base##Pixel, TOVX_EFFECT_INSIDE, (TOVX_EFFECT_PARAMS), (TOVX_EFFECT_ARGS))
#define TOVX_DECLARE_EFFECT_KERNEL(base) TOVX_DECLARE_KERNEL(base##Kernel, (TOVX_EFFECT_PARAMS))

#if !defined(__CUDACC__)
using EffectKernelLauncher = tovx::gpu::Status (*)(const tovx::gpu::LaunchConfig&, TOVX_EFFECT_PARAMS);
#endif
