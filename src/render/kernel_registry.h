// The registry of effect kernels by file base name, and one pass of a kernel with its checks and log lines.
#pragma once

#include "render/effect_pass.h"

struct KernelRegistryEntry {
    const char* name;
    KernelPassFunction function;
};

// The rows in registry order; *count receives their number.
const KernelRegistryEntry* tovxKernelRegistry(int* count);

// "post_blur.cu" and "post_blur.metal" both find post_blur's launch function; no match gives null.
KernelPassFunction getKernelPassFunction(const char* kernelFile);

// One pass: lookup, launch and the launch check, all logged; never throws and never waits for the stream.
// True when the pass was launched.
bool RunGenericCudaKernelPass(tovx::gpu::StreamHandle stream, const SystemParameters& system,
                              const PipelineParameters& pipeline, const SourceConnections& sources,
                              const AnimatedParameters& animated, const BundledResources& bundled,
                              const DeviceBuffers& deviceBuffers, const char* effectName, const char* kernelFile,
                              TovxTexture inputTexture, TovxSurface outputSurface,
                              tovx::gpu::Status* failure = nullptr);
