// Per-pixel body of the matte-injection kernel: the source's colour with alpha taken from a matte.
#pragma once

#include "kernels/tovx_device.h"

// Mode 1: alpha is the matte's Rec.709 luminance clamped to [0, 1] (0 where it is not finite);
// any other mode: alpha 1.
TOVX_DEVICE_INLINE void matteInjectPixel(int x, int y, TovxTexture srcTexture, TovxTexture matteTexture,
                                         TovxSurface outputSurface, int mode, int width, int height) {
    const float u = (x + 0.5f) / static_cast<float>(width);
    const float v = (y + 0.5f) / static_cast<float>(height);
    const float4 source = tovxTex2D(srcTexture, u, v);
    float alpha = 1.0f;
    if (mode == 1) {
        const float4 matte = tovxTex2D(matteTexture, u, v);
        const float luminance = 0.2126f * matte.x + 0.7152f * matte.y + 0.0722f * matte.z;
        alpha = isfinite(luminance) ? fminf(fmaxf(luminance, 0.0f), 1.0f) : 0.0f;
    }
    tovxSurf2Dwrite(make_float4(source.x, source.y, source.z, alpha), outputSurface, x * 16, y);
}
