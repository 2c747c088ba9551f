// The framework kernels, one line each; compiled by nvcc (framework_kernels.cu) and the host compiler
// (framework_kernels.cpp, which runs the final pass a row at a time instead).
#include "kernels/final_processing.h"
#include "kernels/kernel_launch.h"
#include "kernels/matte_inject.h"

TOVX_KERNEL(tovx_matteInjectKernel, matteInjectPixel, (x < width && y < height),
            (TovxTexture srcTexture, TovxTexture matteTexture, TovxSurface outputSurface, int mode, int width,
             int height),
            (srcTexture, matteTexture, outputSurface, mode, width, height))

#if defined(__CUDACC__)
TOVX_KERNEL(applyFinalProcessingKernel, applyFinalProcessingPixel, (x < system.width && y < system.height),
            (TovxSurface outputSurface, TovxSurface sourceSurface, SystemParameters system,
             AudioVisualizerData visualizer),
            (outputSurface, sourceSurface, system, visualizer))
#endif
