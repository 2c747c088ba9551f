// The instance's textures: input textures (copied or zero-copy), default 1 x 1 textures and bundled resources.
#include "render/TextureStore.h"

#include "log/Logger.h"
#include "render/framework_passes.h"

namespace tovx {

namespace {

Logger& logger() { return Logger::getInstance(); }

// Device memory when the runtime says so; a failed query counts as host memory.
bool isDeviceMemory(const void* pixels) {
    // Starting from Unregistered means anything other than Device counts as host. The device error
    // is cleared on both paths, so the query does not affect later status checks.
    gpu::MemoryType type = gpu::MemoryType::Unregistered;
    const gpu::Status s = gpu::pointerMemoryType(pixels, &type);
    if (s != gpu::Status::Success) {
        logger().logMessage(LOG_DEBUG, "cudaPointerGetAttributes failed (assuming host memory): %s",
                            gpu::errorString(s));
        gpu::getLastError();
        return false;
    }
    gpu::getLastError();
    return type == gpu::MemoryType::Device;
}

// Only "cuda" records are touched. Linear records view memory they do not own, so only their
// texture is destroyed. The reset prevents a second release from freeing anything again.
void releaseRecord(TextureCache& record) {
    if (record.platform != "cuda") return;
    if (record.texture) gpu::destroyTextureObject(record.texture);
    if (!record.linear && record.array) gpu::freeArray(record.array);
    record = TextureCache{};
}

}  // namespace

// Any entry of this name is dropped first, even when the new input is then rejected, so a failure
// leaves no entry. rowBytes must cover 16 bytes per texel: width 1920 needs at least 30720.
bool TextureStore::createTexture(const std::string& name, int width, int height, const void* pixels, int rowBytes,
                                 gpu::StreamHandle copyStream) {
    std::lock_guard<std::mutex> lock(mutex_);
    logger().logMessage(LOG_DEBUG, "createTexture: %s (%dx%d, pitch=%d bytes)", name.c_str(), width, height, rowBytes);
    auto existing = inputs_.find(name);
    if (existing != inputs_.end()) {
        releaseRecord(existing->second);
        inputs_.erase(existing);
    }
    if (!pixels || width <= 0 || height <= 0 || rowBytes < width * 16) return false;

    const bool device = isDeviceMemory(pixels);
    // Here type is only ever reported as 2 or 0.
    logger().logMessage(LOG_DEBUG, "Memory detection for '%s': type=%d (0=unregistered, 1=host, 2=device, 3=managed)",
                        name.c_str(), device ? 2 : 0);
    TextureCache record;
    record.sourcePixels = pixels;
    record.width = width;
    record.height = height;
    record.platform = "cuda";

    // The zero-copy texture reads the caller's memory directly, so it is valid only while that
    // memory lives at that pitch.
    if (device) {
        logger().logMessage(LOG_DEBUG, "Creating ZERO-COPY pitch2D texture for '%s' (device memory, pitch=%d)",
                            name.c_str(), rowBytes);
        gpu::ResourceDesc res;
        res.type = gpu::ResourceType::Pitch2D;
        res.devPtr = pixels;
        res.width = width;
        res.height = height;
        res.pitchBytes = static_cast<std::size_t>(rowBytes);
        const gpu::Status s = gpu::createTextureObject(&record.texture, res, tovxStandardTextureDesc());
        if (s == gpu::Status::Success) {
            record.linear = true;
            inputs_[name] = record;
            logger().logMessage(LOG_DEBUG, "Texture cached for '%s' (linear=%d)", name.c_str(), 1);
            return true;
        }
        logger().logMessage(LOG_DEBUG, "Zero-copy pitch2D failed (%s), falling back to cudaArray copy",
                            gpu::errorString(s));
        gpu::getLastError();
        // Clears the failed handle so the copy path starts clean. The memory was detected as
        // device, so that path copies device to device.
        record.texture = 0;
    }

    logger().logMessage(LOG_DEBUG, "Creating cudaArray texture for '%s' (%s memory)", name.c_str(),
                        device ? "device" : "host");
    // A failure here leaves no entry, because the old one was already dropped.
    gpu::Status s = gpu::mallocArray(&record.array, width, height);
    if (s != gpu::Status::Success) {
        logger().logMessage(LOG_ERROR, "cudaMallocArray failed: %s", gpu::errorString(s));
        gpu::getLastError();
        return false;
    }
    // An error left by earlier device calls is cleared, so it cannot be reported as a failure of
    // this copy.
    const gpu::Status stale = gpu::getLastError();
    if (stale != gpu::Status::Success)
        logger().logMessage(LOG_DEBUG, "Cleared stale CUDA error before texture copy (%s): %s", name.c_str(),
                            gpu::errorString(stale));
    const gpu::MemcpyKind kind = device ? gpu::MemcpyKind::DeviceToDevice : gpu::MemcpyKind::HostToDevice;
    const char* kindName = device ? "DeviceToDevice" : "HostToDevice";
    // Ordered before the passes on the same stream; the frame's final synchronisation covers it.
    const std::size_t widthBytes = static_cast<std::size_t>(width) * gpu::kTexelBytes;
    // Each row copies width * kTexelBytes bytes from rows rowBytes apart, so padding in the source
    // rows is skipped.
    s = gpu::copy2DToArrayAsync(record.array, 0, 0, pixels, static_cast<std::size_t>(rowBytes), widthBytes,
                                static_cast<std::size_t>(height), kind, copyStream);
    if (s != gpu::Status::Success) {
        logger().logMessage(LOG_ERROR, "cudaMemcpy2DToArrayAsync failed (%s): %s", kindName, gpu::errorString(s));
        gpu::getLastError();
        // The array is freed and the record discarded; nothing is cached.
        gpu::freeArray(record.array);
        return false;
    }
    // The logged byte count assumes 16 bytes per texel and uses int arithmetic.
    logger().logMessage(LOG_DEBUG, "✅ cudaArray texture created (copied %d bytes using %s)", width * height * 16,
                        kindName);
    gpu::ResourceDesc res;
    res.type = gpu::ResourceType::Array;
    res.array = record.array;
    s = gpu::createTextureObject(&record.texture, res, tovxStandardTextureDesc());
    if (s != gpu::Status::Success) {
        logger().logMessage(LOG_ERROR, "cudaCreateTextureObject failed: %s", gpu::errorString(s));
        gpu::getLastError();
        gpu::freeArray(record.array);
        return false;
    }
    // Stored only after the array, the copy and the texture have all succeeded.
    inputs_[name] = record;
    logger().logMessage(LOG_DEBUG, "Texture cached for '%s' (linear=%d)", name.c_str(), 0);
    return true;
}

// The size comes from the cached record, not the caller. "metal" records are refused without a log
// entry.
bool TextureStore::updateTextureData(const std::string& name, const void* pixels, int rowBytes,
                                     gpu::StreamHandle copyStream) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = inputs_.find(name);
    if (it == inputs_.end()) {
        logger().logMessage(LOG_ERROR, "No cached texture found for %s", name.c_str());
        return false;
    }
    TextureCache& record = it->second;
    logger().logMessage(LOG_DEBUG, "updateTextureData: %s (pitch=%d bytes)", name.c_str(), rowBytes);
    if (record.platform == "metal") return false;
    if (record.platform != "cuda") {
        logger().logMessage(LOG_ERROR, "Platform %s not implemented yet", record.platform.c_str());
        return false;
    }
    // The pitch is checked against the stored width, as createTexture checks it against the given
    // width.
    if (!pixels || rowBytes < record.width * 16) return false;
    if (record.linear) {
        logger().logMessage(LOG_DEBUG, "Updating zero-copy pitch2D texture for '%s' (recreating view)", name.c_str());
        // The old view is destroyed before the new one is made. On failure the entry is erased, so
        // the next refresh creates it again.
        gpu::destroyTextureObject(record.texture);
        record.texture = 0;
        gpu::ResourceDesc res;
        res.type = gpu::ResourceType::Pitch2D;
        res.devPtr = pixels;
        res.width = record.width;
        res.height = record.height;
        res.pitchBytes = static_cast<std::size_t>(rowBytes);
        const gpu::Status s = gpu::createTextureObject(&record.texture, res, tovxStandardTextureDesc());
        if (s != gpu::Status::Success) {
            logger().logMessage(LOG_ERROR, "cudaCreateTextureObject (pitch2D update) failed: %s", gpu::errorString(s));
            gpu::getLastError();
            inputs_.erase(it);
            return false;
        }
        record.sourcePixels = pixels;
        logger().logMessage(LOG_DEBUG, "✅ Zero-copy pitch2D texture view updated (no copy performed!)");
        return true;
    }
    // The memory type is checked on every call, because the source may switch between host and
    // device memory.
    const bool device = isDeviceMemory(pixels);
    const char* kindName = device ? "DeviceToDevice" : "HostToDevice";
    logger().logMessage(LOG_DEBUG, "Updating cudaArray texture for '%s' (copying from %s)", name.c_str(),
                        device ? "device" : "host");
    const gpu::Status stale = gpu::getLastError();
    if (stale != gpu::Status::Success)
        logger().logMessage(LOG_DEBUG, "Cleared stale CUDA error before texture update (%s): %s", name.c_str(),
                            gpu::errorString(stale));
    gpu::Status s = gpu::copy2DToArrayAsync(
        record.array, 0, 0, pixels, static_cast<std::size_t>(rowBytes),
        static_cast<std::size_t>(record.width) * gpu::kTexelBytes, static_cast<std::size_t>(record.height),
        device ? gpu::MemcpyKind::DeviceToDevice : gpu::MemcpyKind::HostToDevice, copyStream);
    if (s != gpu::Status::Success) {
        logger().logMessage(LOG_ERROR, "cudaMemcpy2DToArrayAsync failed (%s): %s", kindName, gpu::errorString(s));
        gpu::getLastError();
        return false;
    }
    // The source pointer is recorded only after the copy was enqueued.
    record.sourcePixels = pixels;
    logger().logMessage(LOG_DEBUG, "✅ cudaArray texture updated (copied %d bytes using %s)",
                        record.width * record.height * 16, kindName);
    return true;
}

// The action is chosen under the lock, and the lock is released before createTexture or
// updateTextureData runs. Both take mutex_ themselves, and std::mutex is not recursive.
TovxTexture TextureStore::refreshTexture(const std::string& name, int width, int height, const void* pixels,
                                         int rowBytes, gpu::StreamHandle copyStream) {
    gpu::MemoryType type = gpu::MemoryType::Unregistered;
    // The query runs outside the lock; a failed query counts as host memory.
    const bool device =
        gpu::pointerMemoryType(pixels, &type) == gpu::Status::Success && type == gpu::MemoryType::Device;
    gpu::getLastError();

    enum { Create, Update, Recreate } action = Create;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = inputs_.find(name);
        // A copied-array entry fed device memory falls through to Create, so createTexture can try
        // zero-copy. Other entries give Update when pointer and size match, else Recreate. A
        // linear 1920x1080 entry with the same pointer and size updates; a new pointer recreates.
        if (it != inputs_.end() && !(device && !it->second.linear)) {
            const TextureCache& cached = it->second;
            if (cached.sourcePixels != pixels)
                logger().logMessage(LOG_DEBUG,
                                    "⚠️  Source pointer changed for '%s' (Resolve buffer reuse detected!)",
                                    name.c_str());
            action =
                (cached.sourcePixels == pixels && cached.width == width && cached.height == height) ? Update : Recreate;
        }
    }
    bool ok = false;
    if (action == Update) {
        ok = updateTextureData(name, pixels, rowBytes, copyStream);
    } else {
        // Create and Recreate both end here, and createTexture drops the old entry itself.
        ok = createTexture(name, width, height, pixels, rowBytes, copyStream);
        if (ok && action == Recreate)
            logger().logMessage(LOG_DEBUG, "Recreated texture for dimension change: %s", name.c_str());
    }
    if (!ok) {
        logger().logMessage(LOG_ERROR, "Failed to create texture for: %s", name.c_str());
        return 0;
    }
    if (action == Create) logger().logMessage(LOG_DEBUG, "Created texture for: %s", name.c_str());
    // Looked up again under a separate lock; 0 when the entry is missing.
    return textureOf(name);
}

TovxTexture TextureStore::textureOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = inputs_.find(name);
    return it == inputs_.end() ? 0 : it->second.texture;
}

// Input textures are freed inline, with each failure logged, and then the defaults. Bundled
// resources are left for freeBundledResources.
void TextureStore::cleanupTextures() {
    std::lock_guard<std::mutex> lock(mutex_);
    logger().logMessage(LOG_DEBUG, "cleanupTextures: %d cached", static_cast<int>(inputs_.size()));
    for (auto& [name, record] : inputs_) {
        if (record.platform != "cuda") continue;
        if (record.texture) {
            const gpu::Status s = gpu::destroyTextureObject(record.texture);
            if (s != gpu::Status::Success)
                logger().logMessage(LOG_ERROR, "cudaDestroyTextureObject failed: %s", gpu::errorString(s));
        }
        if (!record.linear) {
            if (record.array) {
                const gpu::Status s = gpu::freeArray(record.array);
                if (s != gpu::Status::Success)
                    logger().logMessage(LOG_ERROR, "cudaFreeArray failed: %s", gpu::errorString(s));
            }
            logger().logMessage(LOG_DEBUG, "Freed cudaArray for '%s'", name.c_str());
        } else {
            logger().logMessage(LOG_DEBUG, "No cudaArray to free for '%s' (zero-copy linear texture)", name.c_str());
        }
    }
    inputs_.clear();
    if (defaultsCreated_) {
        // releaseRecord frees the 1x1 arrays too, because default records are not linear.
        for (TextureCache& record : defaults_) releaseRecord(record);
        defaultsCreated_ = false;
    }
    // Clears any device error raised by the destroy and free calls.
    gpu::getLastError();
}

bool TextureStore::defaultTexturesCreated() {
    std::lock_guard<std::mutex> lock(mutex_);
    return defaultsCreated_;
}

// width and height are only logged; every default is 1x1. The three textures are made without the
// lock and installed under it together.
bool TextureStore::createDefaultTextures(int width, int height, gpu::StreamHandle stream) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (defaultsCreated_) return true;
    }
    logger().logMessage(LOG_DEBUG, "Creating default textures (%dx%d)", width, height);
    // Index 0 is black, 1 white and 2 transparent; getDefaultTexture maps mode 1, 2 and 3 to them.
    const float colours[3][4] = {{0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}};
    TextureCache made[3];
    for (int i = 0; i < 3; ++i) {
        made[i].texture =
            tovxCreate1x1Texture(colours[i][0], colours[i][1], colours[i][2], colours[i][3], &made[i].array, stream);
        made[i].width = made[i].height = 1;
        made[i].platform = "cuda";
        if (!made[i].texture) {
            // Only the defaults made before this one are released.
            for (int j = 0; j < i; ++j) releaseRecord(made[j]);
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < 3; ++i) defaults_[i] = made[i];
    defaultsCreated_ = true;
    logger().logMessage(LOG_DEBUG, "Created default textures (black, white, transparent)");
    return true;
}

TovxTexture TextureStore::getDefaultTexture(int mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!defaultsCreated_) {
        logger().logMessage(LOG_ERROR, "Default textures not created yet");
        return 0;
    }
    // Any mode outside 1 to 3 gives 0.
    if (mode >= 1 && mode <= 3) return defaults_[mode - 1].texture;
    return 0;
}

// There is no lock, and the result is true whatever the helper loaded.
bool TextureStore::loadBundledResources(const XMLEffectDefinition& definition, gpu::StreamHandle stream) {
    logger().logMessage(LOG_DEBUG, "[loadBundledResources] ENTRY");
    if (bundledResourcesLoaded_) {
        logger().logMessage(LOG_DEBUG, "[loadBundledResources] Already loaded, returning true");
        return true;
    }
    tovxLoadBundledResources(definition, stream, bundled_);
    // Failed resources are not tried again by later renders of this instance.
    bundledResourcesLoaded_ = true;
    return true;
}

void TextureStore::freeBundledResources() {
    // With nothing held, this returns and the loaded flag stays set, so loading is not retried.
    if (bundled_.empty()) return;
    logger().logMessage(LOG_DEBUG, "Freeing %zu bundled resources", bundled_.size());
    tovxFreeBundledResources(bundled_);
    bundledResourcesLoaded_ = false;
}

// Fills the caller's block from bundled_ through the helper.
void TextureStore::populateBundledResources(BundledResources& block) const {
    tovxPopulateBundledResources(bundled_, block);
}

}  // namespace tovx
