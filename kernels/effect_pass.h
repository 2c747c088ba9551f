// What every effect kernel shares: its eight arguments, its kernel wrapper, and its pass launch function
// (working-image rule, grid rule, handle checks and log lines).
//
// An effect kernel <base> (for example post_blur) consists of:
//   <base>.h    TOVX_DEVICE_INLINE void <base>Pixel(int x, int y, TOVX_EFFECT_BODY_PARAMS) { ... }
//               (in a one-dimensional dispatch, x is the element index and y is 0)
//   <base>.cu   #include "<base>.h"  then  TOVX_EFFECT_KERNEL(<base>)       -> __global__ <base>Kernel
//   <base>.cpp  #include "<base>.h"  then  TOVX_EFFECT_KERNEL(<base>)
//                                     and  TOVX_EFFECT_PASS(<base>, 3)     -> call_<base>_kernel_Pass
// A CPU fast path may replace TOVX_EFFECT_KERNEL in <base>.cpp with a hand-written
// tovx::kernels::launch_<base>Kernel (see TOVX_DISPATCH_TO_CUDA in kernel_launch.h).
// The registry lists the kernel once its sources exist (kernels/CMakeLists.txt, TOVX_EFFECT_KERNELS).
#pragma once

#include "kernel_launch.h"

#define TOVX_EFFECT_PARAMS                                                                             \
    SystemParameters system, PipelineParameters pipeline, TovxTexture inputTexture, SourceConnections sources, \
        TovxSurface outputSurface, AnimatedParameters animated, BundledResources bundled, DeviceBuffers deviceBuffers
#define TOVX_EFFECT_ARGS system, pipeline, inputTexture, sources, outputSurface, animated, bundled, deviceBuffers
// The body's parameters (the blocks by reference, so a CPU launch copies nothing per pixel).
#define TOVX_EFFECT_BODY_PARAMS                                                                        \
    const SystemParameters &system, const PipelineParameters &pipeline, TovxTexture inputTexture,            \
        const SourceConnections &sources, TovxSurface outputSurface, const AnimatedParameters &animated,    \
        const BundledResources &bundled, const DeviceBuffers &deviceBuffers
// A one-dimensional dispatch covers dispatchCount elements; otherwise the image.
#define TOVX_EFFECT_INSIDE                                                                             \
    (system.dispatchCount >= 1 ? (x < system.dispatchCount && y == 0) : (x < system.width && y < system.height))

#define TOVX_EFFECT_KERNEL(base) \
    TOVX_KERNEL(base##Kernel, base##Pixel, TOVX_EFFECT_INSIDE, (TOVX_EFFECT_PARAMS), (TOVX_EFFECT_ARGS))
#define TOVX_DECLARE_EFFECT_KERNEL(base) TOVX_DECLARE_KERNEL(base##Kernel, (TOVX_EFFECT_PARAMS))

#if !defined(__CUDACC__)

// The launch function of one effect kernel, as the registry holds it; kernelFile is not used.
using KernelPassSignature = tovx::gpu::Status(tovx::gpu::StreamHandle stream, const SystemParameters& system,
                                              const PipelineParameters& pipeline, const SourceConnections& sources,
                                              const AnimatedParameters& animated, const BundledResources& bundled,
                                              const DeviceBuffers& deviceBuffers, const char* kernelFile,
                                              TovxTexture inputTexture, TovxSurface outputSurface);
using KernelPassFunction = KernelPassSignature*;

using EffectKernelLauncher = tovx::gpu::Status (*)(const tovx::gpu::LaunchConfig&, TOVX_EFFECT_PARAMS);

// The texture a pass reads as its working image: the given input texture, else a source chosen by the
// pipeline position (numInputs is the definition's input count).
TovxTexture tovxSelectWorkingImage(int numInputs, const SystemParameters& system, const SourceConnections& sources,
                                   TovxTexture inputTexture);

// 16 x 16 blocks over the image, or 256-thread blocks over dispatchCount elements.
tovx::gpu::LaunchConfig tovxPassLaunchConfig(const SystemParameters& system, tovx::gpu::StreamHandle stream);

// Everything a launch function does besides naming its kernel.
tovx::gpu::Status tovxLaunchEffectPass(const char* kernelName, EffectKernelLauncher launcher, int numInputs,
                                       tovx::gpu::StreamHandle stream, const SystemParameters& system,
                                       const PipelineParameters& pipeline, const SourceConnections& sources,
                                       const AnimatedParameters& animated, const BundledResources& bundled,
                                       const DeviceBuffers& deviceBuffers, TovxTexture inputTexture,
                                       TovxSurface outputSurface);

#define TOVX_EFFECT_PASS(base, numInputs)                                                                    \
    TOVX_DECLARE_EFFECT_KERNEL(base)                                                                         \
    tovx::gpu::Status call_##base##_kernel_Pass(                                                             \
        tovx::gpu::StreamHandle stream, const SystemParameters& system, const PipelineParameters& pipeline,   \
        const SourceConnections& sources, const AnimatedParameters& animated, const BundledResources& bundled, \
        const DeviceBuffers& deviceBuffers, const char* /*kernelFile*/, TovxTexture inputTexture,             \
        TovxSurface outputSurface) {                                                                         \
        return tovxLaunchEffectPass(#base "Kernel", &::tovx::kernels::launch_##base##Kernel, (numInputs), stream, \
                                    system, pipeline, sources, animated, bundled, deviceBuffers, inputTexture,  \
                                    outputSurface);                                                          \
    }

#endif
