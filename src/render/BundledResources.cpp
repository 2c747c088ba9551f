// Bundled silhouettes: EXR bytes compiled into the plug-in, decoded with tinyexr and uploaded as textures.
#include "render/BundledResources.h"

#include <cstdlib>

#include <tinyexr.h>

#include "definition/XMLEffectDefinition.h"
#include "log/Logger.h"
#include "render/EmbeddedResources.h"
#include "render/StagingImage.h"
#include "render/framework_passes.h"

namespace gpu = tovx::gpu;

namespace {
Logger& logger() { return Logger::getInstance(); }
}  // namespace

TovxTexture tovxCreate1x1Texture(float r, float g, float b, float a, gpu::ArrayHandle* array,
                                 gpu::StreamHandle stream) {
    // made holds the array until keep() hands it out at the very end. Every early return leaves
    // *array untouched and returns 0.
    tovx::StagingImage made;
    gpu::Status s = made.allocate(1, 1);
    if (s != gpu::Status::Success) {
        logger().logMessage(LOG_ERROR, "tovxCreate1x1Texture: cudaMallocArray failed: %s", gpu::errorString(s));
        // Each failure path logs, calls getLastError with its result discarded, and returns 0.
        gpu::getLastError();
        return 0;
    }
    const float texel[4] = {r, g, b, a};
    // The texel lives on this stack frame: the copy must be over before it returns.
    s = made.copyIn(texel, sizeof(texel), sizeof(texel), 1, gpu::MemcpyKind::HostToDevice, stream);
    if (s == gpu::Status::Success) s = gpu::streamSynchronize(stream);
    if (s != gpu::Status::Success) {
        logger().logMessage(LOG_ERROR, "tovxCreate1x1Texture: cudaMemcpy2DToArray failed: %s", gpu::errorString(s));
        gpu::getLastError();
        return 0;
    }
    // This texture samples the array through tovxStandardTextureDesc(), whereas bundled resources
    // build their own descriptor from sampler and wrap.
    gpu::ResourceDesc res;
    res.type = gpu::ResourceType::Array;
    res.array = made.array();
    TovxTexture texture = 0;
    s = gpu::createTextureObject(&texture, res, tovxStandardTextureDesc());
    if (s != gpu::Status::Success) {
        logger().logMessage(LOG_ERROR, "tovxCreate1x1Texture: cudaCreateTextureObject failed: %s", gpu::errorString(s));
        gpu::getLastError();
        return 0;
    }
    *array = made.keep();
    return texture;
}

std::string tovxResourceKey(const std::string& file) {
    const std::size_t dot = file.find_last_of('.');
    // Example: "silhouette.exr" gives "silhouette", and "a.b.exr" gives "a.b". A name with no dot
    // is its own key.
    return dot == std::string::npos ? file : file.substr(0, dot);
}

void tovxLoadBundledResources(const XMLEffectDefinition& definition, gpu::StreamHandle stream,
                              std::vector<BundledResourceCache>& resources) {
    logger().logMessage(LOG_DEBUG, "[loadBundledResources] Getting resource definitions from XML");
    const std::vector<ResourceDef>& defs = definition.getBundledResources();
    logger().logMessage(LOG_DEBUG, "[loadBundledResources] Got %zu resource definitions", defs.size());
    if (defs.empty()) {
        logger().logMessage(LOG_DEBUG, "No bundled resources to load");
        return;
    }
    logger().logMessage(LOG_INFO, "Loading %zu bundled resources...", defs.size());

    // resources is appended to, not cleared. A resource that fails at any step is logged and
    // skipped, so only fully uploaded records are pushed.
    for (const ResourceDef& def : defs) {
        logger().logMessage(LOG_DEBUG, "[loadBundledResources] Processing resource: name='%s', file='%s'",
                            def.name.c_str(), def.file.c_str());
        // Embedded data is looked up by the file name without its extension, not by the
        // definition's name.
        const std::string key = tovxResourceKey(def.file);
        logger().logMessage(LOG_DEBUG, "[loadBundledResources] Lookup key='%s'", key.c_str());
        logger().logMessage(LOG_DEBUG, "[loadBundledResources] Calling findEmbeddedResource");
        // A null result means no embedded data matches the key. It is logged as an error and the
        // resource is skipped.
        const EmbeddedResource* embedded = findEmbeddedResource(key.c_str());
        logger().logMessage(LOG_DEBUG, "[loadBundledResources] findEmbeddedResource returned %p",
                            static_cast<const void*>(embedded));
        if (!embedded) {
            logger().logMessage(LOG_ERROR, "Bundled resource '%s' (file: %s, lookup: %s) not found in embedded data",
                                def.name.c_str(), def.file.c_str(), key.c_str());
            continue;
        }

        logger().logMessage(LOG_INFO, "Loading resource '%s': %dx%d, %d channels, %zu bytes", def.name.c_str(),
                            embedded->width, embedded->height, embedded->channels, embedded->size);
        logger().logMessage(LOG_DEBUG, "[loadBundledResources] About to call LoadEXRFromMemory (size=%zu)",
                            embedded->size);
        float* pixels = nullptr;
        int width = 0, height = 0;
        const char* err = nullptr;
        // tinyexr decodes into a malloc-allocated RGBA float image in pixels. Every path below
        // therefore releases it with std::free, even when decoding failed and pixels may be null.
        const int rc = LoadEXRFromMemory(&pixels, &width, &height, embedded->data, embedded->size, &err);
        logger().logMessage(LOG_DEBUG, "[loadBundledResources] LoadEXRFromMemory returned %d, pixels=%p", rc,
                            static_cast<void*>(pixels));
        // A decode that reports success but yields no pixels or a non-positive size is still a
        // failure. The error message is freed only when tinyexr set one.
        if (rc != TINYEXR_SUCCESS || !pixels || width <= 0 || height <= 0) {
            logger().logMessage(LOG_ERROR, "Failed to decode EXR '%s': %s", def.name.c_str(),
                                err ? err : "unknown error");
            if (err) FreeEXRErrorMessage(err);
            std::free(pixels);
            continue;
        }
        logger().logMessage(LOG_DEBUG, "Decoded EXR '%s': %dx%d (expected %dx%d from metadata)", def.name.c_str(),
                            width, height, embedded->width, embedded->height);

        // Width and height come from the decoded image, while channels comes from the embedded
        // metadata. The debug line above compares the two sizes.
        BundledResourceCache record;
        record.name = def.name;
        record.width = width;
        record.height = height;
        record.channels = embedded->channels;
        // Any sampler other than "nearest" means linear (0). Any wrap other than "repeat" (1) or
        // "mirror" (2) means clamp (0).
        record.samplerMode = def.sampler == "nearest" ? 1 : 0;
        record.wrapMode = def.wrap == "repeat" ? 1 : (def.wrap == "mirror" ? 2 : 0);

        logger().logMessage(LOG_DEBUG, "[loadBundledResources] Creating CUDA texture %dx%d", width, height);
        logger().logMessage(LOG_DEBUG, "[loadBundledResources] Calling cudaMallocArray");
        tovx::StagingImage staged;
        gpu::Status s = staged.allocate(width, height);
        logger().logMessage(LOG_DEBUG, "[loadBundledResources] cudaMallocArray returned %d", static_cast<int>(s));
        if (s != gpu::Status::Success) {
            logger().logMessage(LOG_ERROR, "Failed to allocate CUDA array for '%s': %s", def.name.c_str(),
                                gpu::errorString(s));
            gpu::getLastError();
            std::free(pixels);
            continue;
        }
        logger().logMessage(LOG_DEBUG, "[loadBundledResources] Calling cudaMemcpy2DToArray");
        // Rows are packed: the source pitch equals the row width, which is width texels of
        // gpu::kTexelBytes each.
        const std::size_t rowBytes = static_cast<std::size_t>(width) * gpu::kTexelBytes;
        s = staged.copyIn(pixels, rowBytes, rowBytes, static_cast<std::size_t>(height), gpu::MemcpyKind::HostToDevice,
                          stream);
        // Synchronizing here, before any std::free(pixels), keeps the host buffer alive until the
        // upload on stream has read it.
        if (s == gpu::Status::Success) s = gpu::streamSynchronize(stream);
        logger().logMessage(LOG_DEBUG, "[loadBundledResources] cudaMemcpy2DToArray returned %d", static_cast<int>(s));
        if (s != gpu::Status::Success) {
            logger().logMessage(LOG_ERROR, "Failed to copy data to CUDA array for '%s': %s", def.name.c_str(),
                                gpu::errorString(s));
            gpu::getLastError();
            std::free(pixels);
            continue;
        }

        gpu::TextureDesc desc;
        // wrapMode and samplerMode are mapped back to address and filter modes for both axes.
        // Normalized coordinates mean kernels sample in 0..1 whatever the image size.
        const gpu::AddressMode mode = record.wrapMode == 1   ? gpu::AddressMode::Wrap
                                      : record.wrapMode == 2 ? gpu::AddressMode::Mirror
                                                             : gpu::AddressMode::Clamp;
        desc.addressMode[0] = desc.addressMode[1] = mode;
        desc.filterMode = record.samplerMode == 1 ? gpu::FilterMode::Point : gpu::FilterMode::Linear;
        desc.normalizedCoords = true;
        gpu::ResourceDesc res;
        res.type = gpu::ResourceType::Array;
        res.array = staged.array();
        logger().logMessage(LOG_DEBUG, "[loadBundledResources] Calling cudaCreateTextureObject");
        s = gpu::createTextureObject(&record.texture, res, desc);
        logger().logMessage(LOG_DEBUG, "[loadBundledResources] cudaCreateTextureObject returned %d, texObj=%llu",
                            static_cast<int>(s), record.texture);
        if (s != gpu::Status::Success) {
            logger().logMessage(LOG_ERROR, "Failed to create CUDA texture object for '%s': %s", def.name.c_str(),
                                gpu::errorString(s));
            gpu::getLastError();
            // The pixels are freed, but staged was never kept, so no record receives this array.
            std::free(pixels);
            continue;
        }
        logger().logMessage(LOG_INFO, "Created CUDA texture for resource '%s'", def.name.c_str());
        std::free(pixels);
        // Only now does the record own the array. Together with the texture, it is released by
        // tovxFreeBundledResources.
        record.array = staged.keep();
        resources.push_back(record);
    }
    // The count is the whole vector's size, so records present before the call are included.
    logger().logMessage(LOG_INFO, "Loaded %zu/%zu bundled resources successfully", resources.size(), defs.size());
}

void tovxPopulateBundledResources(const std::vector<BundledResourceCache>& resources, BundledResources& block) {
    // count restarts from zero. Slots past the new count keep whatever they held before.
    block.count = 0;
    for (std::size_t i = 0; i < resources.size() && i < static_cast<std::size_t>(MAX_BUNDLED_RESOURCES); ++i) {
        const BundledResourceCache& r = resources[i];
        BundledResourceEntry& e = block.resources[i];
        e.texture = r.texture;
        // name points into the cached std::string, so the block stays valid only while resources
        // is alive and its strings are unchanged.
        e.name = r.name.c_str();
        e.width = r.width;
        e.height = r.height;
        e.channels = r.channels;
        e.samplerMode = r.samplerMode;
        e.wrapMode = r.wrapMode;
        logger().logMessage(LOG_DEBUG, "Populating bundled resource '%s': samplerMode=%d, wrapMode=%d", r.name.c_str(),
                            r.samplerMode, r.wrapMode);
        ++block.count;
    }
    // The loop above already skipped records past MAX_BUNDLED_RESOURCES; this only reports it.
    if (resources.size() > static_cast<std::size_t>(MAX_BUNDLED_RESOURCES)) {
        logger().logMessage(LOG_ERROR, "WARNING: %zu bundled resources exceed MAX_BUNDLED_RESOURCES (%d), truncated",
                            resources.size(), static_cast<int>(MAX_BUNDLED_RESOURCES));
    }
}

void tovxFreeBundledResources(std::vector<BundledResourceCache>& resources) {
    for (BundledResourceCache& r : resources) {
        // Each texture object is destroyed before its array is freed, and zero handles are
        // skipped.
        if (r.texture) gpu::destroyTextureObject(r.texture);
        if (r.array) gpu::freeArray(r.array);
    }
    gpu::getLastError();
    // Clearing leaves no handles behind that a second call could free again.
    resources.clear();
}
