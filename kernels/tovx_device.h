// The vocabulary kernel bodies are written in, so one source compiles for nvcc and for the CPU back end.
//
// Writing a kernel once:
//   1. The per-pixel body is an inline function in a header under kernels/:
//        TOVX_DEVICE_INLINE void fooPixel(int x, int y, TovxTexture src, TovxSurface dst, int width, int height);
//      It uses only this header: the qualifiers below, float2/float4 and make_float4, CUDA's single-precision
//      math names (powf, expf, sqrtf, sinf, cosf, floorf, fminf, fmaxf, fabsf, atan2f, ...),
//      tovxTex2D, tovxSurf2Dwrite and tovxSurf2Dread.
//   2. One line, compiled twice (in a .cu by nvcc and in a .cpp by the host compiler; see kernel_launch.h):
//        TOVX_KERNEL(fooKernel, fooPixel, (x < width && y < height),
//                    (TovxTexture src, TovxSurface dst, int width, int height), (src, dst, width, height))
//      nvcc makes `__global__ fooKernel`: thread index to pixel, bounds check, call the body, plus the host
//      launcher tovx::kernels::cuda::fooKernel. The host compiler makes tovx::kernels::launch_fooKernel,
//      which runs the CUDA launcher when the CUDA back end is active, and otherwise spreads the grid's rows
//      over the CPU worker pool and calls the same bounds check and body for every thread of the grid.
//   3. Callers include a header with TOVX_DECLARE_KERNEL(fooKernel, (params)) and call
//        tovx::kernels::launch_fooKernel(launchConfig, args...)
#pragma once

#include "kernels/kernel_args.h"

#if defined(__CUDACC__)
#include <cuda_runtime.h>
#define TOVX_DEVICE __device__
#define TOVX_HOST_DEVICE __host__ __device__
#define TOVX_DEVICE_INLINE __device__ __forceinline__
#define TOVX_GLOBAL __global__
#define TOVX_CONSTANT __constant__
#define TOVX_SHARED_MATH __host__ __device__ __forceinline__
#else
#include "gpu/cpu/cpu_texture.h"
#include <math.h>
#define TOVX_DEVICE
#define TOVX_HOST_DEVICE
#define TOVX_DEVICE_INLINE inline __attribute__((always_inline))
#define TOVX_GLOBAL
#define TOVX_CONSTANT
// Math shared by a body and the CPU lane code: always inlined, so the lane code's copy is built for the lane
// code's instruction set.
#define TOVX_SHARED_MATH inline __attribute__((always_inline))
#endif

#if defined(__CUDACC__)

TOVX_DEVICE_INLINE float4 tovxTex2D(TovxTexture tex, float u, float v) { return tex2D<float4>(tex, u, v); }

TOVX_DEVICE_INLINE void tovxSurf2Dwrite(float4 value, TovxSurface surf, int xBytes, int y) {
    surf2Dwrite(value, surf, xBytes, y);
}

TOVX_DEVICE_INLINE float4 tovxSurf2Dread(TovxSurface surf, int xBytes, int y) {
    return surf2Dread<float4>(surf, xBytes, y);
}

#else

// rsqrtf is a CUDA intrinsic with no host declaration.
inline float rsqrtf(float x) { return 1.0f / sqrtf(x); }

// Sampling follows CUDA's documented rules: normalised coordinates with texel centres at (i + 0.5) / W,
// bilinear between the four nearest centres, and the texture's address mode beyond the edges.
TOVX_DEVICE_INLINE float4 tovxTex2D(TovxTexture tex, float u, float v) { return tovxCpuTex2D(tex, u, v); }

TOVX_DEVICE_INLINE void tovxSurf2Dwrite(float4 value, TovxSurface surf, int xBytes, int y) {
    tovxCpuSurf2Dwrite(value, surf, xBytes, y);
}

TOVX_DEVICE_INLINE float4 tovxSurf2Dread(TovxSurface surf, int xBytes, int y) {
    return tovxCpuSurf2Dread(surf, xBytes, y);
}

#endif
