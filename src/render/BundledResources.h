// Texture records of the instance and the bundled silhouette textures decoded from the embedded EXR files.
#pragma once

#include <string>
#include <vector>

#include "gpu/gpu_runtime.h"
#include "kernels/kernel_args.h"

class XMLEffectDefinition;

// One input's texture: a copy in an array, or a zero-copy view of device pixels (linear).
struct TextureCache {
    tovx::gpu::ArrayHandle array = nullptr;
    TovxTexture texture = 0;
    const void* sourcePixels = nullptr;
    int width = 0;
    int height = 0;
    std::string platform;
    bool linear = false;
};

struct BundledResourceCache {
    TovxTexture texture = 0;
    tovx::gpu::ArrayHandle array = nullptr;
    int width = 0;
    int height = 0;
    int channels = 0;
    std::string name;
    int samplerMode = 0;  // 0 linear, 1 nearest
    int wrapMode = 0;     // 0 clamp, 1 repeat, 2 mirror
};

// A 1 x 1 texture of one colour, uploaded on `stream`; the array goes to the caller. Null on failure (logged).
TovxTexture tovxCreate1x1Texture(float r, float g, float b, float a, tovx::gpu::ArrayHandle* array,
                                 tovx::gpu::StreamHandle stream = tovx::gpu::kDefaultStream);

// The lookup key of a resource file: the text before its last '.'.
std::string tovxResourceKey(const std::string& file);

// Decodes and uploads, on `stream`, every resource of the definition that is embedded; failures are logged and
// skipped.
void tovxLoadBundledResources(const XMLEffectDefinition& definition, tovx::gpu::StreamHandle stream,
                              std::vector<BundledResourceCache>& resources);
void tovxPopulateBundledResources(const std::vector<BundledResourceCache>& resources, BundledResources& block);
void tovxFreeBundledResources(std::vector<BundledResourceCache>& resources);
