// Turns one per-pixel body into a CUDA __global__ kernel (under nvcc) and a CPU launch (under the host
// compiler); see tovx_device.h for the pattern. Kernel parameters must not be named x or y.
#pragma once

#include "gpu/gpu_runtime.h"
#include "kernels/tovx_device.h"

// Removes one pair of parentheses, so a list with commas can travel through the macros as a single
// argument: TOVX_UNPAREN (int a, float b) expands to int a, float b. This is why callers pass
// params and args in parentheses.
#define TOVX_UNPAREN(...) __VA_ARGS__

// Declares the back-end-independent launcher tovx::kernels::launch_<name>(config, params...).
#define TOVX_DECLARE_KERNEL(name, params)                                                                              \
    namespace tovx {                                                                                                   \
    namespace kernels {                                                                                                \
    ::tovx::gpu::Status launch_##name(const ::tovx::gpu::LaunchConfig& config, TOVX_UNPAREN params);                   \
    }                                                                                                                  \
    }

#if defined(__CUDACC__)

namespace tovx {
namespace gpu {
namespace cuda {
// Clears an earlier error so that endLaunch reports this launch's own configuration error.
void beginLaunch();
// Called straight after the kernel launch, with the kernel's name as a string. Its Status is what
// the generated launcher returns. beginLaunch must come before the launch so that this Status
// reflects only this launch.
Status endLaunch(const char* kernelName);
}  // namespace cuda
}  // namespace gpu
}  // namespace tovx

// Defines a __global__ kernel at global scope, where each thread computes its own pixel from its
// block and thread indices. Example: with 16x16 blocks, block (2,1) and thread (3,4) give pixel
// (35,20). Threads that fail the inside test return, which lets the grid run past the image edge.
// The launcher tovx::kernels::cuda::name has the same name as the kernel, so it calls ::name to
// reach the global kernel. It launches with config's grid and block, zero dynamic shared memory
// and config.stream cast to cudaStream_t. Only this cuda launcher is defined here, not
// launch_<name>.
#define TOVX_KERNEL(name, body, inside, params, args)                                                                  \
    __global__ void name(TOVX_UNPAREN params) {                                                                        \
        const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);                                         \
        const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);                                         \
        if (!(inside)) return;                                                                                         \
        body(x, y, TOVX_UNPAREN args);                                                                                 \
    }                                                                                                                  \
    namespace tovx {                                                                                                   \
    namespace kernels {                                                                                                \
    namespace cuda {                                                                                                   \
    ::tovx::gpu::Status name(const ::tovx::gpu::LaunchConfig& config, TOVX_UNPAREN params) {                           \
        ::tovx::gpu::cuda::beginLaunch();                                                                              \
        ::name<<<dim3(config.grid.x, config.grid.y, config.grid.z),                                                    \
                 dim3(config.block.x, config.block.y, config.block.z), 0,                                              \
                 reinterpret_cast<cudaStream_t>(config.stream)>>>(TOVX_UNPAREN args);                                  \
        return ::tovx::gpu::cuda::endLaunch(#name);                                                                    \
    }                                                                                                                  \
    }                                                                                                                  \
    }                                                                                                                  \
    }

#else

#include "gpu/cpu/cpu_launch.h"

#ifdef TOVX_HAVE_CUDA
// Inside a hand-written CPU launcher whose configuration parameter is named config: hands the launch to
// the CUDA build of the kernel when launches run as device code (declare the CUDA launcher first).
#define TOVX_DISPATCH_TO_CUDA(name, args)                                                                              \
    if (::tovx::gpu::launchesRunOnDevice()) return ::tovx::kernels::cuda::name(config, TOVX_UNPAREN args);
// Declares tovx::kernels::cuda::<name> (use inside namespace tovx::kernels).
#define TOVX_DECLARE_CUDA_LAUNCHER(name, params)                                                                       \
    namespace cuda {                                                                                                   \
    ::tovx::gpu::Status name(const ::tovx::gpu::LaunchConfig& config, TOVX_UNPAREN params);                            \
    }
#else
// Without CUDA this expands to nothing, so the host launcher always takes its CPU path.
#define TOVX_DISPATCH_TO_CUDA(name, args)
// Expands to nothing for the same reason, so no cuda launcher is declared.
#define TOVX_DECLARE_CUDA_LAUNCHER(name, params)
#endif

// Defines the launch_<name> that TOVX_DECLARE_KERNEL declares. When CUDA is available, it first
// declares cuda::name and may return that launcher's result. Otherwise, launchGrid calls a lambda
// for each (x, y), with the same inside test and body as the device kernel, so both back ends
// share one per-pixel body. The lambda captures the launcher's parameters by reference.
#define TOVX_KERNEL(name, body, inside, params, args)                                                                  \
    namespace tovx {                                                                                                   \
    namespace kernels {                                                                                                \
    TOVX_DECLARE_CUDA_LAUNCHER(name, params)                                                                           \
    ::tovx::gpu::Status launch_##name(const ::tovx::gpu::LaunchConfig& config, TOVX_UNPAREN params) {                  \
        TOVX_DISPATCH_TO_CUDA(name, args)                                                                              \
        return ::tovx::gpu::cpu::launchGrid(config, #name, [&](int x, int y) {                                         \
            if (!(inside)) return;                                                                                     \
            body(x, y, TOVX_UNPAREN args);                                                                             \
        });                                                                                                            \
    }                                                                                                                  \
    }                                                                                                                  \
    }

#endif
