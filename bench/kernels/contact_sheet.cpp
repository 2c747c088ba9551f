// Renders a contact sheet PNG: one synthetic night-lights frame, then each look feature switched on alone,
// through the lens blur and both post blur executions on the CPU back end.
// Usage: kernel_contact_sheet OUTPUT.png
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu_runtime.h"
#include "kernels/velmoran_lens_blur_v01_common.h"
#include "render/kernel_registry.h"

namespace {

namespace gpu = tovx::gpu;
using namespace lensslot;

// Tile size and grid width: the 20 features below make 4 rows, a 3200 by 1440 sheet.
constexpr int kTileW = 640, kTileH = 360, kColumns = 5;

// Interleaved RGBA floats with rows stored in order from y = 0; at returns the four channels of
// texel (x, y), and callers keep x and y inside the image.
struct Image {
    int width = 0, height = 0;
    std::vector<float> texels;
    float* at(int x, int y) { return &texels[(static_cast<size_t>(y) * width + x) * 4]; }
};

Image blank(int w, int h, float r, float g, float b, float a) {
    Image im{w, h, std::vector<float>(static_cast<size_t>(w) * h * 4)};
    for (size_t i = 0; i < im.texels.size(); i += 4) {
        im.texels[i] = r;
        im.texels[i + 1] = g;
        im.texels[i + 2] = b;
        im.texels[i + 3] = a;
    }
    return im;
}

// A dark street at night: a gradient sky, a faint ground, and small HDR lamps and windows in a few colours.
Image nightLights() {
    Image im = blank(kTileW, kTileH, 0, 0, 0, 1);
    // Fixed seed, so every run places the same lamps; rnd keeps the top 24 bits of the state and
    // scales them into [0, 1).
    unsigned s = 2024;
    auto rnd = [&s] {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) / 16777216.0f;
    };
    for (int y = 0; y < kTileH; ++y)
        for (int x = 0; x < kTileW; ++x) {
            const float sky = 0.01f + 0.03f * y / kTileH;  // row 0 is the bottom in OFX order
            float* t = im.at(x, y);
            t[0] = sky * 0.6f;
            t[1] = sky * 0.7f;
            t[2] = sky * 1.3f;
            // The bottom third (rows below 120) becomes ground: a grey between 0.015 and 0.025
            // that replaces the sky.
            if (y < kTileH / 3) t[0] = t[1] = t[2] = 0.015f + 0.01f * rnd();
        }
    const float colours[4][3] = {{1.0f, 0.65f, 0.3f}, {0.4f, 0.7f, 1.0f}, {1.0f, 0.3f, 0.35f}, {0.9f, 0.95f, 1.0f}};
    for (int i = 0; i < 45; ++i) {
        // Lamps sit between 20% and 80% of the height, rows 72 to 287, at any column.
        const int x = static_cast<int>(rnd() * kTileW), y = static_cast<int>(kTileH * (0.2f + 0.6f * rnd()));
        const float* c = colours[i % 4];
        // Brightness runs from 2 to 42; the product of two draws keeps most lamps dim and a few
        // very bright.
        const float level = 2.0f + 40.0f * rnd() * rnd();
        // About one lamp in five is a 2 by 2 block.
        const int size = rnd() < 0.2f ? 2 : 1;
        for (int dy = 0; dy < size; ++dy)
            for (int dx = 0; dx < size; ++dx) {
                // A 2 by 2 lamp on the last column or row would step outside the tile, so those
                // texels are skipped.
                if (x + dx >= kTileW || y + dy >= kTileH) continue;
                float* t = im.at(x + dx, y + dy);
                t[0] = level * c[0];
                t[1] = level * c[1];
                t[2] = level * c[2];
            }
    }
    return im;
}

// A custom bokeh shape: a bright ring with a dark centre, tinted warm on one side.
Image ringKernel() {
    Image im = blank(kTileW, kTileH, 0, 0, 0, 1);
    for (int y = 0; y < kTileH; ++y)
        for (int x = 0; x < kTileW; ++x) {
            // Coordinates are scaled by half the height, so radius 1 is 180 pixels and the ring
            // peaks at r = 0.8, 144 pixels from the centre, with a Gaussian width of 0.12 (about
            // 22 pixels).
            const float cx = (x + 0.5f - kTileW / 2.0f) / (kTileH / 2.0f),
                        cy = (y + 0.5f - kTileH / 2.0f) / (kTileH / 2.0f);
            const float r = std::sqrt(cx * cx + cy * cy);
            const float ring = std::exp(-std::pow((r - 0.8f) / 0.12f, 2.0f));
            float* t = im.at(x, y);
            t[0] = ring;
            // Tint by horizontal position: at cx = -1 green is 0.6 and blue 0.3 of red; at cx = 1
            // all three match.
            t[1] = ring * (0.6f + 0.4f * (cx + 1) / 2);
            t[2] = ring * (0.3f + 0.7f * (cx + 1) / 2);
        }
    return im;
}

// A foreground occluder: a few diagonal stems, dark on white.
Image stems() {
    Image im = blank(256, 256, 1, 1, 1, 1);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            for (int k = 0; k < 5; ++k) {
                // Stem k is a band that slants 0.35 pixels per row and crosses x = 40k + 20 at the
                // middle row, with half-width 4 + k: 4 pixels for the first stem and 8 for the
                // last.
                const float d = std::fabs((x - 40.0f * k - 20) - 0.35f * (y - 128));
                if (d < 4 + k) {
                    float* t = im.at(x, y);
                    t[0] = t[1] = t[2] = 0;
                }
            }
    return im;
}

// Uploads an image into a device array with rows of width * 16 bytes (four 4-byte floats per
// texel) and wraps it in a texture object with the given addressing; the destructor releases the
// texture before the array it reads.
struct Texture {
    gpu::ArrayHandle array = nullptr;
    TovxTexture texture = 0;
    Texture(const Image& im, gpu::AddressMode mode) {
        gpu::mallocArray(&array, im.width, im.height);
        gpu::copy2DToArrayAsync(array, 0, 0, im.texels.data(), im.width * 16u, im.width * 16u, im.height,
                                gpu::MemcpyKind::HostToDevice);
        gpu::ResourceDesc r;
        r.array = array;
        gpu::TextureDesc d;
        d.addressMode[0] = d.addressMode[1] = mode;
        gpu::createTextureObject(&texture, r, d);
    }
    ~Texture() {
        gpu::destroyTextureObject(texture);
        gpu::freeArray(array);
    }
};

// A tile-sized array that a pass writes through the surface and the next pass reads through the
// texture.
struct Target {
    gpu::ArrayHandle array = nullptr;
    TovxTexture texture = 0;
    TovxSurface surface = 0;
    Target() {
        gpu::mallocArray(&array, kTileW, kTileH);
        gpu::ResourceDesc r;
        r.array = array;
        gpu::createTextureObject(&texture, r, gpu::TextureDesc{});
        gpu::createSurfaceObject(&surface, array);
    }
    ~Target() {
        gpu::destroyTextureObject(texture);
        gpu::destroySurfaceObject(surface);
        gpu::freeArray(array);
    }
};

// Fills the first 40 float, 8 int and 6 vec2 slots from the tables; the bool slots stay zero from
// value initialisation, so every switchable feature starts off.
AnimatedParameters shippedDefaults() {
    AnimatedParameters a{};
    const float floats[] = {35,    38,   9,      2,     0,    0, 2, 0, 2,    1,      1,      0, 2,    0,
                            0.25f, 0.7f, -1.25f, 0.25f, 1.5f, 0, 0, 0, 0.1f, 0.708f, 0.165f, 1, 0.5f, 2,
                            0.5f,  0.5f, 15,     0.3f,  2,    0, 0, 1, 1,    3.5f,   0.15f,  0};
    std::copy(std::begin(floats), std::end(floats), a.floatParams);
    const int ints[] = {0, 0, 5, 0, 3, 128, 512, 0};
    std::copy(std::begin(ints), std::end(ints), a.intParams);
    const float vec2[6][2] = {{0, 0}, {1, 1}, {0.381f, 0.75f}, {6, 6}, {0, 0}, {0, -5}};
    for (int i = 0; i < 6; ++i) {
        a.vec2Params[i][0] = vec2[i][0];
        a.vec2Params[i][1] = vec2[i][1];
    }
    return a;
}

// A null apply marks the tile that shows the source unprocessed; kernelConnected reports the ring
// texture as a connected Kernel input, and occluder passes the stems as bundled resource 0.
struct Feature {
    const char* label;
    std::function<void(AnimatedParameters&)> apply;
    bool kernelConnected = false;
    bool occluder = false;
};

// Lens blur, then both post blur executions; returns the final image (OFX row order).
Image render(const AnimatedParameters& params, const Texture& source, const Texture& kernel, bool kernelConnected,
             const Texture& silhouette, bool occluder) {
    SystemParameters system{};
    system.width = kTileW;
    system.height = kTileH;
    system.time = 24;
    system.totalKernels = 2;
    system.totalPasses = 3;
    SourceConnections sources{};
    sources.addExternalInput(source.texture, true, "Source", 0, 0, 0, 0, 4);
    // Blur_Map is bound to the source but marked unconnected; the Kernel input uses the ring and
    // is connected only when the feature asks for it.
    sources.addExternalInput(source.texture, false, "Blur_Map", 0, 2, 0, 0, 4);
    sources.addExternalInput(kernel.texture, kernelConnected, "Kernel", 0, 2, 0, 0, 4);
    BundledResources bundled{};
    if (occluder) {
        bundled.resources[0].texture = silhouette.texture;
        bundled.count = 1;
    }
    Target a, b;
    // Ping-pong: the lens blur writes a; post blur execution 0 reads a and writes b; execution 1
    // reads b and writes a. The result ends in a, and no pass reads the target it writes.
    const char* files[] = {"velmoran_lens_blur_v01.cu", "post_blur.cu", "post_blur.cu"};
    const Target* outputs[] = {&a, &b, &a};
    TovxTexture input = 0;
    for (int pass = 0; pass < 3; ++pass) {
        system.currentPass = pass;
        // Gives executions 0, 0, 1 out of totals 1, 2, 2 for passes 0, 1, 2.
        system.currentExecution = pass == 0 ? 0 : pass - 1;
        system.totalExecutions = pass == 0 ? 1 : 2;
        const KernelPassFunction launch = getKernelPassFunction(files[pass]);
        // A failed pass is only reported; the chain continues, and the tile shows whatever a then
        // holds.
        if (!launch || launch(gpu::kDefaultStream, system, PipelineParameters{}, sources, params, bundled,
                              DeviceBuffers{}, files[pass], input, outputs[pass]->surface) != gpu::Status::Success)
            std::fprintf(stderr, "kernel_contact_sheet: pass %d failed\n", pass);
        // Each pass finishes before its output is bound as the next pass's input.
        gpu::streamSynchronize(gpu::kDefaultStream);
        input = outputs[pass]->texture;
    }
    Image out = blank(kTileW, kTileH, 0, 0, 0, 0);
    gpu::copy2DFromArrayAsync(out.texels.data(), kTileW * 16u, a.array, 0, 0, kTileW * 16u, kTileH,
                              gpu::MemcpyKind::DeviceToHost);
    gpu::streamSynchronize(gpu::kDefaultStream);
    return out;
}

// Display transform: x / (1 + x), then a 1/2.2 gamma.
float display(float v) { return std::pow(std::max(v, 0.0f) / (1.0f + std::max(v, 0.0f)), 1.0f / 2.2f); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kernel_contact_sheet OUTPUT.png\n");
        return 2;
    }
    const Image night = nightLights();
    const Texture source(night, gpu::AddressMode::Clamp);
    const Texture kernel(ringKernel(), gpu::AddressMode::Clamp);
    // Mirror addressing reflects reads outside the 256 by 256 stems image instead of repeating its
    // edge texels.
    const Texture silhouette(stems(), gpu::AddressMode::Mirror);

    // Blur radius 75 at 360 lines: R = 25 pixels, so shapes are easy to judge; oversample 2 fills the discs.
    const std::vector<Feature> features = {
        {"source", nullptr},
        {"defaults (radius 75, oversample 2)", [](AnimatedParameters&) {}},
        {"bokeh pop off", [](AnimatedParameters& p) { p.floatParams[BOKEH_CONTRAST] = 0; }},
        {"physical weighting", [](AnimatedParameters& p) { p.intParams[BOKEH_WEIGHTING] = 1; }},
        {"iris blades 6, 15 deg",
         [](AnimatedParameters& p) {
             p.boolParams[APERTURE_ENABLE] = 1;
             p.intParams[BLADE_COUNT] = 6;
             p.floatParams[BLADE_ROTATION] = 15;
         }},
        {"cat's eye +1.2",
         [](AnimatedParameters& p) {
             p.boolParams[CATSEYE_ENABLE] = 1;
             p.floatParams[CATSEYE_STRENGTH] = 1.2f;
             p.floatParams[CATSEYE_RADIUS] = 0.9f;
             p.floatParams[CATSEYE_EXPONENT] = 1;
         }},
        {"swirl 2.0",
         [](AnimatedParameters& p) {
             p.boolParams[SWIRL_ENABLE] = 1;
             p.floatParams[SWIRL_FACTOR] = 2.0f;
         }},
        {"astigmatism 2", [](AnimatedParameters& p) { p.floatParams[RADIAL_SKEW] = 2.0f; }},
        {"misalignment", [](AnimatedParameters& p) { p.boolParams[SUPERQ_ENABLE] = 1; }},
        {"anamorphic 2,1", [](AnimatedParameters& p) { p.vec2Params[ANAMORPHIC][0] = 2.0f; }},
        {"dimple 0.8", [](AnimatedParameters& p) { p.floatParams[DIMPLE_DEPTH] = 0.8f; }},
        {"soft edge 0.4", [](AnimatedParameters& p) { p.floatParams[EDGE_WIDTH] = 0.4f; }},
        {"radial falloff", [](AnimatedParameters& p) { p.boolParams[FALLOFF_ENABLE] = 1; }},
        {"linear falloff 20 deg",
         [](AnimatedParameters& p) {
             p.boolParams[FALLOFF_ENABLE] = 1;
             p.intParams[FALLOFF_TYPE] = 1;
             p.floatParams[FALLOFF_ANGLE] = 20;
         }},
        {"reflect edges", [](AnimatedParameters& p) { p.boolParams[EDGE_MODE] = 1; }},
        {"rec709 input", [](AnimatedParameters& p) { p.intParams[COLORSPACE] = 1; }},
        {"vignette 0.8",
         [](AnimatedParameters& p) {
             p.boolParams[VIGNETTE_ENABLE] = 1;
             p.floatParams[VIGNETTE_STRENGTH] = 0.8f;
         }},
        {"custom kernel (ring)", [](AnimatedParameters& p) { p.boolParams[KERNEL_ENABLE] = 1; }, true},
        {"occlusion (stems)",
         [](AnimatedParameters& p) {
             p.intParams[FG_TEXTURE] = 1;
             p.floatParams[FG_OPACITY] = 1;
             p.vec2Params[FG_SCALE][0] = p.vec2Params[FG_SCALE][1] = 1.5f;
         },
         false, true},
        {"quality quarter", [](AnimatedParameters& p) { p.intParams[QUALITY_PRESET] = 0; }},
    };

    // Ceiling division: 20 features in 5 columns gives (20 + 4) / 5 = 4 rows.
    const int rows = (static_cast<int>(features.size()) + kColumns - 1) / kColumns;
    OIIO::ImageBuf sheet(OIIO::ImageSpec(kColumns * kTileW, rows * kTileH, 3, OIIO::TypeDesc::UINT8));
    for (size_t f = 0; f < features.size(); ++f) {
        // Starts as the unblurred frame, which is what the source tile keeps.
        Image tile = night;
        if (features[f].apply) {
            // Fresh defaults for each tile keep features from accumulating; radius and oversample
            // are set before apply, so a feature may still override them.
            AnimatedParameters params = shippedDefaults();
            params.floatParams[BLUR_RADIUS] = 75;
            params.floatParams[OVERSAMPLE] = 2;
            features[f].apply(params);
            tile = render(params, source, kernel, features[f].kernelConnected, silhouette, features[f].occluder);
        }
        // Tile f goes to column f % 5 and row f / 5: tile 7 lands at column 2, row 1, with origin
        // (1280, 360).
        const int ox = static_cast<int>(f % kColumns) * kTileW, oy = static_cast<int>(f / kColumns) * kTileH;
        for (int y = 0; y < kTileH; ++y)
            for (int x = 0; x < kTileW; ++x) {
                // Sheet row y reads tile row kTileH - 1 - y, which turns the bottom-up tile
                // upright.
                const float* t = tile.at(x, kTileH - 1 - y);  // files store the top row first
                const float rgb[3] = {display(t[0]), display(t[1]), display(t[2])};
                sheet.setpixel(ox + x, oy + y, rgb, 3);
            }
        const float white[3] = {1, 1, 1};
        OIIO::ImageBufAlgo::render_text(sheet, ox + 10, oy + 28, features[f].label, 22, "DejaVuSans", white);
        std::printf("tile %zu (row %d, column %d): %s\n", f, static_cast<int>(f / kColumns),
                    static_cast<int>(f % kColumns), features[f].label);
    }
    // OIIO picks the file format from the name given.
    if (!sheet.write(argv[1])) {
        std::fprintf(stderr, "kernel_contact_sheet: cannot write %s: %s\n", argv[1], sheet.geterror().c_str());
        return 1;
    }
    std::printf("wrote %s\n", argv[1]);
    return 0;
}
