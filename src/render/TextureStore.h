// The instance's textures, kept across frames: one per input (a copy in an array, or a zero-copy view of
// device pixels), the three 1 x 1 default textures and the bundled resources.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/gpu_runtime.h"
#include "kernels/kernel_args.h"
#include "render/BundledResources.h"

class XMLEffectDefinition;

namespace tovx {

class TextureStore {
public:
    TextureStore() = default;
    TextureStore(const TextureStore&) = delete;
    TextureStore& operator=(const TextureStore&) = delete;

    // Device pixels are read in place through a pitch-2-D view when the device accepts their pitch; other pixels
    // are copied into an array on copyStream, the render's stream.
    bool createTexture(const std::string& name, int width, int height, const void* pixels, int rowBytes,
                       gpu::StreamHandle copyStream);
    bool updateTextureData(const std::string& name, const void* pixels, int rowBytes, gpu::StreamHandle copyStream);
    // Creates, updates or recreates the input's texture for this frame's pixels; its texture, 0 on failure (logged).
    TovxTexture refreshTexture(const std::string& name, int width, int height, const void* pixels, int rowBytes,
                               gpu::StreamHandle copyStream);
    // The cached texture of an input, 0 when there is none.
    TovxTexture textureOf(const std::string& name);
    void cleanupTextures();

    bool defaultTexturesCreated();
    bool createDefaultTextures(int width, int height, gpu::StreamHandle stream = gpu::kDefaultStream);
    // 1 black, 2 white, 3 transparent; 0 for other modes or before the defaults exist.
    TovxTexture getDefaultTexture(int mode);

    bool bundledResourcesLoaded() const { return bundledResourcesLoaded_; }
    bool loadBundledResources(const XMLEffectDefinition& definition, gpu::StreamHandle stream);
    void freeBundledResources();
    void populateBundledResources(BundledResources& block) const;

private:
    std::mutex mutex_;
    std::map<std::string, TextureCache> inputs_;
    TextureCache defaults_[3];
    bool defaultsCreated_ = false;
    std::vector<BundledResourceCache> bundled_;
    bool bundledResourcesLoaded_ = false;
};

}  // namespace tovx
