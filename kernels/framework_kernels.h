// Launchers of the framework's own kernels, for either back end.
#pragma once

#include "kernels/kernel_launch.h"

TOVX_DECLARE_KERNEL(tovx_matteInjectKernel, (TovxTexture srcTexture, TovxTexture matteTexture,
                                             TovxSurface outputSurface, int mode, int width, int height))
TOVX_DECLARE_KERNEL(applyFinalProcessingKernel, (TovxSurface outputSurface, TovxSurface sourceSurface,
                                                 SystemParameters system, AudioVisualizerData visualizer))
