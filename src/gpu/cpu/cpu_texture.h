// CPU-side texture and surface records and their inline sampling, following CUDA's documented fetch rules.
#pragma once

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "gpu/gpu_handles.h"

// Host vector types with CUDA's layout, unless CUDA's own header is already in this translation unit.
#if !defined(__VECTOR_TYPES_H__)
struct alignas(8) float2 {
    float x, y;
};
struct float3 {
    float x, y, z;
};
struct alignas(16) float4 {
    float x, y, z, w;
};
struct alignas(8) int2 {
    int x, y;
};
struct alignas(16) int4 {
    int x, y, z, w;
};
inline float2 make_float2(float x, float y) { return float2{x, y}; }
inline float3 make_float3(float x, float y, float z) { return float3{x, y, z}; }
inline float4 make_float4(float x, float y, float z, float w) { return float4{x, y, z, w}; }
inline int2 make_int2(int x, int y) { return int2{x, y}; }
inline int4 make_int4(int x, int y, int z, int w) { return int4{x, y, z, w}; }
#endif
static_assert(sizeof(float4) == 16 && alignof(float4) == 16, "float4 layout as in CUDA");
static_assert(sizeof(float2) == 8 && alignof(float2) == 8, "float2 layout as in CUDA");

// Values equal CUDA's cudaTextureAddressMode and cudaTextureFilterMode.
enum TovxAddressMode {
    TOVX_ADDRESS_WRAP = 0,
    TOVX_ADDRESS_CLAMP = 1,
    TOVX_ADDRESS_MIRROR = 2,
    TOVX_ADDRESS_BORDER = 3
};
enum TovxFilterMode { TOVX_FILTER_POINT = 0, TOVX_FILTER_LINEAR = 1 };

// What a CPU texture handle points at. Kernels read it through a direct cast: no lookup per sample.
struct TovxCpuTexture {
    const unsigned char* base;  // row 0, float4 texels
    size_t pitch;               // bytes between rows
    int width;
    int height;
    float widthF;
    float heightF;
    int addressX;  // TovxAddressMode; wrap and mirror already reduced to clamp for unnormalised coordinates
    int addressY;
    int filter;  // TovxFilterMode
    int normalized;
    float4 border;
};

struct TovxCpuSurface {
    unsigned char* base;
    size_t pitch;
    int width;
    int height;
};

// Records an out-of-range surface access of the running launch (the access itself is dropped).
void tovxCpuSurfaceFault(TovxSurface surface, int xBytes, int y);

namespace tovx_cpu_detail {

// The coordinate limited to +-1e9 (NaN becomes -1e9), so that converting it to int is always defined.
inline __attribute__((always_inline)) float limitCoordinate(float v) {
    v = v > -1.0e9f ? v : -1.0e9f;
    return v < 1.0e9f ? v : 1.0e9f;
}

// floorf of a limited coordinate, without a library call.
inline __attribute__((always_inline)) int floorToInt(float v) {
    const int k = static_cast<int>(v);
    return k - (v < static_cast<float>(k) ? 1 : 0);
}

// Maps a texel index by the address mode; false means "outside, use the border colour".
inline __attribute__((always_inline)) bool addressIndex(int mode, int i, int n, int& out) {
    if (i >= 0 && i < n) {
        out = i;
        return true;
    }
    switch (mode) {
    case TOVX_ADDRESS_WRAP: {
        int m = i % n;
        out = m < 0 ? m + n : m;
        return true;
    }
    case TOVX_ADDRESS_MIRROR: {
        const int period = 2 * n;
        int m = i % period;
        if (m < 0) m += period;
        out = m < n ? m : period - 1 - m;
        return true;
    }
    case TOVX_ADDRESS_BORDER: return false;
    default: out = i < 0 ? 0 : n - 1; return true;
    }
}

inline __attribute__((always_inline)) float4 texel(const TovxCpuTexture* t, int i, int j) {
    int ai, aj;
    if (!addressIndex(t->addressX, i, t->width, ai) || !addressIndex(t->addressY, j, t->height, aj)) return t->border;
    return *reinterpret_cast<const float4*>(t->base + static_cast<size_t>(aj) * t->pitch +
                                            static_cast<size_t>(ai) * sizeof(float4));
}

}  // namespace tovx_cpu_detail

// tex2D<float4>: texel centres at (i + 0.5) / W in normalised coordinates; a null handle reads zero.
inline __attribute__((always_inline)) float4 tovxCpuTex2D(TovxTexture handle, float u, float v) {
    using namespace tovx_cpu_detail;
    const TovxCpuTexture* t = reinterpret_cast<const TovxCpuTexture*>(handle);
    if (!t) return make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    const float x = t->normalized ? u * t->widthF : u;
    const float y = t->normalized ? v * t->heightF : v;
    if (t->filter == TOVX_FILTER_POINT) return texel(t, floorToInt(limitCoordinate(x)), floorToInt(limitCoordinate(y)));

    const float xb = limitCoordinate(x - 0.5f);
    const float yb = limitCoordinate(y - 0.5f);
    const int i = floorToInt(xb);
    const int j = floorToInt(yb);
    // CPU and GPU drift here: CUDA quantises these weights to 9-bit fixed point (8 fraction bits);
    // we keep full float weights, so linear fetches differ by up to about 1/512 of a texel step.
    const float a = xb - static_cast<float>(i);
    const float b = yb - static_cast<float>(j);
    float4 t00, t10, t01, t11;
    if (static_cast<unsigned>(i) < static_cast<unsigned>(t->width - 1) &&
        static_cast<unsigned>(j) < static_cast<unsigned>(t->height - 1)) {
        // All four texels inside: no address mode to apply.
        const float4* row0 = reinterpret_cast<const float4*>(t->base + static_cast<size_t>(j) * t->pitch) + i;
        const float4* row1 = reinterpret_cast<const float4*>(reinterpret_cast<const unsigned char*>(row0) + t->pitch);
        t00 = row0[0];
        t10 = row0[1];
        t01 = row1[0];
        t11 = row1[1];
    } else {
        t00 = texel(t, i, j);
        t10 = texel(t, i + 1, j);
        t01 = texel(t, i, j + 1);
        t11 = texel(t, i + 1, j + 1);
    }
    const float w00 = (1.0f - a) * (1.0f - b), w10 = a * (1.0f - b), w01 = (1.0f - a) * b, w11 = a * b;
    return make_float4(
        w00 * t00.x + w10 * t10.x + w01 * t01.x + w11 * t11.x, w00 * t00.y + w10 * t10.y + w01 * t01.y + w11 * t11.y,
        w00 * t00.z + w10 * t10.z + w01 * t01.z + w11 * t11.z, w00 * t00.w + w10 * t10.w + w01 * t01.w + w11 * t11.w);
}

// surf2Dwrite with x in bytes; CUDA traps out of range, we drop the write and fail the launch.
inline __attribute__((always_inline)) void tovxCpuSurf2Dwrite(float4 value, TovxSurface handle, int xBytes, int y) {
    TovxCpuSurface* s = reinterpret_cast<TovxCpuSurface*>(handle);
    if (!s || xBytes < 0 || (xBytes & 15) != 0 || xBytes / 16 >= s->width || y < 0 || y >= s->height) {
        tovxCpuSurfaceFault(handle, xBytes, y);
        return;
    }
    *reinterpret_cast<float4*>(s->base + static_cast<size_t>(y) * s->pitch + static_cast<size_t>(xBytes)) = value;
}

// surf2Dread with x in bytes; an out-of-range read returns zero and fails the launch.
inline __attribute__((always_inline)) float4 tovxCpuSurf2Dread(TovxSurface handle, int xBytes, int y) {
    const TovxCpuSurface* s = reinterpret_cast<const TovxCpuSurface*>(handle);
    if (!s || xBytes < 0 || (xBytes & 15) != 0 || xBytes / 16 >= s->width || y < 0 || y >= s->height) {
        tovxCpuSurfaceFault(handle, xBytes, y);
        return make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    }
    return *reinterpret_cast<const float4*>(s->base + static_cast<size_t>(y) * s->pitch + static_cast<size_t>(xBytes));
}
