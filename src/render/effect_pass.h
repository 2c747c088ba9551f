// The pass launch function every effect kernel shares: working-image rule, grid rule, handle checks and log
// lines around the kernel's launcher (kernels/effect_kernel.h).
#pragma once

#include "kernels/effect_kernel.h"

// The launch function of one effect kernel, as the registry holds it; kernelFile is not used.
using KernelPassSignature = tovx::gpu::Status(tovx::gpu::StreamHandle stream, const SystemParameters& system,
                                              const PipelineParameters& pipeline, const SourceConnections& sources,
                                              const AnimatedParameters& animated, const BundledResources& bundled,
                                              const DeviceBuffers& deviceBuffers, const char* kernelFile,
                                              TovxTexture inputTexture, TovxSurface outputSurface);
using KernelPassFunction = KernelPassSignature*;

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

// Defines call_<base>_kernel_Pass, the launch function of kernel <base>, with numInputs fixed into it.
#define TOVX_EFFECT_PASS(base, numInputs)                                                                              \
    TOVX_DECLARE_EFFECT_KERNEL(base)                                                                                   \
    tovx::gpu::Status call_##base##_kernel_Pass(tovx::gpu::StreamHandle stream, const SystemParameters& system,        \
                                                const PipelineParameters& pipeline, const SourceConnections& sources,  \
                                                const AnimatedParameters& animated, const BundledResources& bundled,   \
                                                const DeviceBuffers& deviceBuffers, const char* /*kernelFile*/,        \
                                                TovxTexture inputTexture, TovxSurface outputSurface) {                 \
        return tovxLaunchEffectPass(#base "Kernel", &::tovx::kernels::launch_##base##Kernel, (numInputs), stream,      \
                                    system, pipeline, sources, animated, bundled, deviceBuffers, inputTexture,         \
                                    outputSurface);                                                                    \
    }
