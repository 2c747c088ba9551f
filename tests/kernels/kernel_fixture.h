// Runs the lens blur and post blur passes through the device facade on small host images.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu_runtime.h"
#include "render/kernel_registry.h"
#include "tests/kernels/lens_reference.h"

namespace kerneltest {

using lensref::Image;
using lensref::Params;
namespace gpu = tovx::gpu;

// A texture over a copy of a host image (clamp and linear, as inputs get; mirror for silhouettes).
class DeviceTexture {
public:
    // Each texel is four floats (16 bytes), so both the host pitch and the row width are width ×
    // 16 bytes; a failed call is only recorded, and construction continues.
    explicit DeviceTexture(const Image& image, gpu::AddressMode mode = gpu::AddressMode::Clamp) {
        EXPECT_EQ(gpu::mallocArray(&array_, image.width, image.height), gpu::Status::Success);
        EXPECT_EQ(gpu::copy2DToArrayAsync(array_, 0, 0, image.texels.data(), image.width * 16u, image.width * 16u,
                                          image.height, gpu::MemcpyKind::HostToDevice),
                  gpu::Status::Success);
        gpu::ResourceDesc resource;
        resource.array = array_;
        gpu::TextureDesc desc;
        // Both axes share one address mode: Clamp by default, Mirror for the silhouette texture in
        // render().
        desc.addressMode[0] = desc.addressMode[1] = mode;
        EXPECT_EQ(gpu::createTextureObject(&texture_, resource, desc), gpu::Status::Success);
    }
    ~DeviceTexture() {
        // The texture object is destroyed before the array it reads from is freed.
        gpu::destroyTextureObject(texture_);
        gpu::freeArray(array_);
    }
    // Copying is deleted so that each array and texture handle is released exactly once.
    DeviceTexture(const DeviceTexture&) = delete;
    DeviceTexture& operator=(const DeviceTexture&) = delete;
    TovxTexture texture() const { return texture_; }

private:
    gpu::ArrayHandle array_ = nullptr;
    TovxTexture texture_ = 0;
};

// An array written through a surface, read back as an image.
class DeviceTarget {
public:
    // One array serves as a surface for the kernel to write and as a texture for the next pass to
    // read, which is how render() chains passes.
    DeviceTarget(int width, int height) : width_(width), height_(height) {
        EXPECT_EQ(gpu::mallocArray(&array_, width, height), gpu::Status::Success);
        EXPECT_EQ(gpu::createSurfaceObject(&surface_, array_), gpu::Status::Success);
        gpu::ResourceDesc resource;
        resource.array = array_;
        EXPECT_EQ(gpu::createTextureObject(&texture_, resource, gpu::TextureDesc{}), gpu::Status::Success);
    }
    ~DeviceTarget() {
        gpu::destroyTextureObject(texture_);
        gpu::destroySurfaceObject(surface_);
        gpu::freeArray(array_);
    }
    DeviceTarget(const DeviceTarget&) = delete;
    DeviceTarget& operator=(const DeviceTarget&) = delete;
    TovxSurface surface() const { return surface_; }
    TovxTexture texture() const { return texture_; }
    Image read() const {
        Image image;
        image.width = width_;
        image.height = height_;
        // The size is computed in size_t before multiplying by 4, to hold width × height × 4
        // floats in row-major RGBA order.
        image.texels.resize(static_cast<size_t>(width_) * height_ * 4);
        EXPECT_EQ(gpu::copy2DFromArrayAsync(image.texels.data(), width_ * 16u, array_, 0, 0, width_ * 16u, height_,
                                            gpu::MemcpyKind::DeviceToHost),
                  gpu::Status::Success);
        // Synchronising after the asynchronous copy ensures the host buffer is filled before the
        // image is returned.
        EXPECT_EQ(gpu::streamSynchronize(gpu::kDefaultStream), gpu::Status::Success);
        return image;
    }

private:
    int width_, height_;
    gpu::ArrayHandle array_ = nullptr;
    TovxSurface surface_ = 0;
    TovxTexture texture_ = 0;
};

// The parameter block by the shipped definition's slots, written out here independently of the kernels.
inline AnimatedParameters toBlock(const Params& p) {
    AnimatedParameters a{};
    // The position in this list is the float slot index, so post_blur_scale is slot 38 and
    // kernel_rotation slot 39; reordering the list would feed the kernels the wrong values.
    const double floats[] = {
        p.blur_radius,      p.bokeh_contrast,    p.bokeh_power,       p.bokeh_smooth,    p.radial_skew,
        p.dimple_depth,     p.dimple_exponent,   p.edge_width,        p.edge_falloff,    p.optical_scale,
        p.falloff_strength, p.rack_focus,        p.falloff_exponent,  p.falloff_angle,   p.swirl_factor,
        p.swirl_exponent,   p.catseye_strength,  p.catseye_exponent,  p.catseye_radius,  p.catseye_softness,
        p.blade_rotation,   p.blade_curvature,   p.blade_softness,    p.superq_falloff,  p.superq_scale,
        p.superq_amount,    p.vignette_strength, p.vignette_exponent, p.fg_opacity,      p.fg_speed,
        p.fg_range,         p.fg_turbulence,     p.fg_lacunarity,     p.fg_time_offset,  p.fg_orientation,
        p.fg_parallax,      p.oversample,        p.sample_divisor,    p.post_blur_scale, p.kernel_rotation};
    // The double parameters are narrowed to float, which is one source of the small differences
    // from the double reference.
    for (size_t i = 0; i < sizeof floats / sizeof floats[0]; ++i) a.floatParams[i] = static_cast<float>(floats[i]);
    a.floatCount = 40;
    // Colorspace is int slot 7; in the bools list vignette_enable is slot 5 and edge_mode slot 6.
    const int ints[] = {p.bokeh_weighting, p.falloff_type, p.blade_count, p.fg_texture,
                        p.quality_preset,  p.min_samples,  p.max_samples, p.colorspace};
    for (int i = 0; i < 8; ++i) a.intParams[i] = ints[i];
    a.intCount = 8;
    const bool bools[] = {p.falloff_enable, p.swirl_enable,    p.catseye_enable, p.aperture_enable,
                          p.superq_enable,  p.vignette_enable, p.edge_mode,      p.kernel_enable};
    for (int i = 0; i < 8; ++i) a.boolParams[i] = bools[i] ? 1 : 0;
    a.boolCount = 8;
    // The six two-component parameters are copied component by component into vec2 slots 0 to 5,
    // again narrowed to float.
    const double* vec2[] = {p.optical_center, p.anamorphic, p.superq_exponent, p.fg_scale, p.fg_offset, p.fg_pivot};
    for (int i = 0; i < 6; ++i) {
        a.vec2Params[i][0] = static_cast<float>(vec2[i][0]);
        a.vec2Params[i][1] = static_cast<float>(vec2[i][1]);
    }
    a.vec2Count = 6;
    return a;
}

inline Image solid(int width, int height, float r, float g, float b, float a) {
    Image image;
    image.width = width;
    image.height = height;
    // Texels are interleaved RGBA floats in row-major order, four values per pixel.
    image.texels.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < image.texels.size(); i += 4) {
        image.texels[i] = r;
        image.texels[i + 1] = g;
        image.texels[i + 2] = b;
        image.texels[i + 3] = a;
    }
    return image;
}

inline void setTexel(Image& image, int x, int y, float r, float g, float b, float a) {
    // The offset is (y × width + x) × 4, computed in size_t so large images do not overflow int.
    float* t = &image.texels[(static_cast<size_t>(y) * image.width + x) * 4];
    t[0] = r;
    t[1] = g;
    t[2] = b;
    t[3] = a;
}

inline const float* texel(const Image& image, int x, int y) {
    return &image.texels[(static_cast<size_t>(y) * image.width + x) * 4];
}

// A dark scene with sparse HDR highlights, a few colours and varying alpha; deterministic.
inline Image nightLights(int width, int height, unsigned seed = 7) {
    Image image = solid(width, height, 0, 0, 0, 1);
    unsigned s = seed;
    // A linear congruential generator; the top 24 bits divided by 2^24 give a float in [0, 1), so
    // the same seed always gives the same image.
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) / 16777216.0f;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The base level falls between 0.02 and 0.06, slightly blue-tinted, and alpha falls
            // between 0.6 and 1.0.
            const float base = 0.02f + 0.04f * next();
            setTexel(image, x, y, base * 0.9f, base, base * 1.2f, 0.6f + 0.4f * next());
        }
    // width × height / 40 highlights (129 for 48×108), at levels from 1 to 31 with alpha 1; a
    // later highlight may land on an earlier one.
    for (int i = 0; i < width * height / 40; ++i) {
        const int x = static_cast<int>(next() * width), y = static_cast<int>(next() * height);
        const float level = 1.0f + 30.0f * next();
        setTexel(image, x, y, level, level * (0.4f + 0.6f * next()), level * (0.2f + 0.8f * next()), 1.0f);
    }
    return image;
}

// The misalignment at the ends of its controls' ranges: exponents 0.001 and 4, full strength from the nearest
// scale, twice the amount.
inline void misalignmentAtItsExtremes(Params& p) {
    p.superq_enable = true;
    p.superq_exponent[0] = 0.001;
    p.superq_exponent[1] = 4;
    p.superq_scale = 0.01;
    p.superq_amount = 2;
}

// Everything one render reads besides the parameters.
struct Scene {
    // A null image pointer means that input is not connected.
    const Image* source = nullptr;
    const Image* blurMap = nullptr;
    const Image* kernel = nullptr;
    bool kernelConnected = true;
    const Image* silhouette = nullptr;
    int resourceCount = 0;  // bundled entries, all pointing at the silhouette
    float time = 0;
};

inline lensref::Inputs referenceInputs(const Scene& scene) {
    lensref::Inputs in;
    in.source = scene.source;
    in.blurMap = scene.blurMap;
    // The reference sees the kernel image only when it is marked connected, which matches the
    // connected flag render() passes to the kernel.
    in.kernel = scene.kernelConnected ? scene.kernel : nullptr;
    in.silhouette = scene.silhouette;
    in.resourceCount = scene.resourceCount;
    in.time = scene.time;
    return in;
}

// Runs the lens blur pass, then `postExecutions` post blur passes (0, 1 or 2), through the registry.
inline Image render(const Scene& scene, const Params& params, int postExecutions = 0) {
    const int W = scene.source->width, H = scene.source->height;
    const Image white = solid(1, 1, 1, 1, 1, 1);
    DeviceTexture source(*scene.source);
    // Unconnected inputs are bound to a 1×1 white texture so every slot has a valid handle, and
    // their connected flag is false.
    DeviceTexture blurMap(scene.blurMap ? *scene.blurMap : white);
    DeviceTexture kernel(scene.kernel ? *scene.kernel : white);
    DeviceTexture silhouette(scene.silhouette ? *scene.silhouette : white, gpu::AddressMode::Mirror);

    SystemParameters system{};
    system.width = W;
    system.height = H;
    system.time = scene.time;
    system.totalKernels = 2;
    system.totalPasses = 3;
    system.totalPipelineExecutions = 1;
    system.totalPipelines = 1;
    system.totalProcessExecutions = 1;
    PipelineParameters pipeline{};
    SourceConnections sources{};
    sources.addExternalInput(source.texture(), true, "Source", 0, 0, 0, 0, 4);
    sources.addExternalInput(blurMap.texture(), scene.blurMap != nullptr, "Blur_Map", 0, 2, 0, 0, 4);
    sources.addExternalInput(kernel.texture(), scene.kernel != nullptr && scene.kernelConnected, "Kernel", 0, 2, 0, 0,
                             4);
    BundledResources bundled{};
    // Every bundled entry points at the same silhouette texture, with a 1×1 size when no
    // silhouette is given.
    for (int i = 0; i < scene.resourceCount; ++i) {
        bundled.resources[i].texture = silhouette.texture();
        bundled.resources[i].width = scene.silhouette ? scene.silhouette->width : 1;
        bundled.resources[i].height = scene.silhouette ? scene.silhouette->height : 1;
        bundled.resources[i].channels = 3;
        bundled.resources[i].wrapMode = 2;
    }
    bundled.count = scene.resourceCount;
    DeviceBuffers buffers{};
    const AnimatedParameters animated = toBlock(params);

    // The passes ping-pong between two targets: the lens pass writes a, post execution 0 reads a
    // and writes b, and execution 1 reads b and writes a.
    DeviceTarget a(W, H), b(W, H);
    const char* files[] = {"velmoran_lens_blur_v01.cu", "post_blur.cu", "post_blur.cu"};
    TovxTexture input = 0;
    const DeviceTarget* targets[] = {&a, &b, &a};
    for (int pass = 0; pass <= postExecutions; ++pass) {
        system.currentPass = pass;
        system.currentKernel = pass == 0 ? 0 : 1;
        // Post blur executions are numbered from 0, one pass behind the pass index, and there are
        // always two of them.
        system.currentExecution = pass == 0 ? 0 : pass - 1;
        system.totalExecutions = pass == 0 ? 1 : 2;
        const KernelPassFunction launch = getKernelPassFunction(files[pass]);
        EXPECT_NE(launch, nullptr);
        if (!launch) return Image{};
        EXPECT_EQ(launch(gpu::kDefaultStream, system, pipeline, sources, animated, bundled, buffers, files[pass], input,
                         targets[pass]->surface()),
                  gpu::Status::Success);
        // Each pass is synchronised before its target is used as the next pass's input texture.
        EXPECT_EQ(gpu::streamSynchronize(gpu::kDefaultStream), gpu::Status::Success);
        input = targets[pass]->texture();
    }
    // The result comes from the target of the last pass that ran: a for 0 or 2 post executions, b
    // for 1.
    return targets[postExecutions]->read();
}

// |got - want| <= rel * |want| + abs for every channel; reports the first failing channel.
inline ::testing::AssertionResult near(const float* got, const lensref::Rgba& want, double rel, double abs) {
    for (int c = 0; c < 4; ++c) {
        const double diff = std::fabs(got[c] - want[c]);
        // Writing the test as a negated comparison also fails the check when the difference is
        // NaN.
        if (!(diff <= rel * std::fabs(want[c]) + abs))
            return ::testing::AssertionFailure() << "channel " << c << ": got " << got[c] << ", want " << want[c];
    }
    return ::testing::AssertionSuccess();
}

// Every pixel within `rel`, except where the float kernel and the double reference fall on different sides
// of a step of the formula (a sample count or tap count rounding, the one-pixel focus threshold): at most 1%
// of the pixels, and those still within 5%.
inline void expectMostlyNear(const Image& out, const std::function<lensref::Rgba(int, int)>& reference, double rel) {
    int outside = 0, reported = 0;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const lensref::Rgba want = reference(x, y);
            // The strict check uses the given relative tolerance plus 2e-6 absolute, and pixels
            // that fail it are counted.
            if (near(texel(out, x, y), want, rel, 2e-6)) continue;
            ++outside;
            const auto loose = near(texel(out, x, y), want, 5e-2, 2e-6);
            // Only pixels beyond 5% are failures on their own, and only the first three are
            // reported.
            if (!loose && reported++ < 3) ADD_FAILURE() << "pixel " << x << "," << y << ": " << loose.message();
        }
    EXPECT_LE(outside, out.width * out.height / 100) << outside << " pixels beyond " << rel;
}

}  // namespace kerneltest
