// Host steps of matte injection and final processing, over the device facade.
#include "render/framework_passes.h"

#include "kernels/framework_kernels.h"
#include "log/Logger.h"

namespace gpu = tovx::gpu;

namespace {

// Uses 16 x 16 blocks with rounded-up counts; a 1920 x 1080 image gives a grid of 120 x 68.
gpu::LaunchConfig imageLaunch(int width, int height, gpu::StreamHandle stream) {
    gpu::LaunchConfig config;
    config.block = {16, 16, 1};
    config.grid = {static_cast<unsigned>((width + 15) / 16), static_cast<unsigned>((height + 15) / 16), 1};
    config.stream = stream;
    return config;
}

// Reads and clears the pending error so that it does not surface in a later check.
const char* takeError(gpu::Status status) {
    // Only the clearing side of getLastError is wanted here. The message comes from the status
    // passed in.
    gpu::getLastError();
    return gpu::errorString(status);
}

// Makes an array with a surface for the final pass, unless one of this size exists. False, logged, on failure.
bool ensureSurfaceArray(gpu::ArrayHandle* array, TovxSurface* surface, const char* what, int width, int height) {
    // Only presence is checked, not size. tovxApplyFinalProcessing releases its arrays whenever
    // the size changes, so an existing array is taken to match.
    if (*array) return true;
    gpu::Status status = gpu::mallocArray(array, width, height);
    if (status == gpu::Status::Success) status = gpu::createSurfaceObject(surface, *array);
    if (status == gpu::Status::Success) return true;
    // A non-null array with no surface means the allocation succeeded and the surface creation
    // failed, and this picks the log message.
    const bool allocated = *array != nullptr && *surface == 0;
    Logger::getInstance().logMessage(LOG_ERROR,
                                     allocated ? "Failed to create %s surface: %s"
                                               : "Failed to allocate %s array for final processing: %s",
                                     what, takeError(status));
    // Both handles are reset so that the next call allocates afresh instead of taking a half-made
    // pair as ready.
    gpu::freeArray(*array);
    *array = nullptr;
    *surface = 0;
    return false;
}

// Copies an image of the final pass into its array; `what` ("output", "source") names it in the log lines.
bool stageImage(gpu::ArrayHandle array, const char* what, int width, int height, const void* pixels, std::size_t pitch,
                gpu::MemcpyKind kind, gpu::StreamHandle stream) {
    // Negative sizes count as 0 so that the size_t conversion cannot wrap. A row's width in bytes
    // is texels times kTexelBytes, while pitch is the buffer's own stride.
    const std::size_t rowBytes = static_cast<std::size_t>(width > 0 ? width : 0) * gpu::kTexelBytes;
    const std::size_t rows = static_cast<std::size_t>(height > 0 ? height : 0);
    const gpu::Status status = gpu::copy2DToArrayAsync(array, 0, 0, pixels, pitch, rowBytes, rows, kind, stream);
    if (status == gpu::Status::Success) return true;
    Logger::getInstance().logMessage(LOG_ERROR, "Failed to copy %s buffer to array: %s (copyKind=%d)", what,
                                     takeError(status), static_cast<int>(kind));
    return false;
}

}  // namespace

gpu::TextureDesc tovxStandardTextureDesc() {
    gpu::TextureDesc desc;
    desc.addressMode[0] = desc.addressMode[1] = gpu::AddressMode::Clamp;
    desc.filterMode = gpu::FilterMode::Linear;
    desc.normalizedCoords = true;
    return desc;
}

gpu::MemcpyKind tovxGetMemcpyKindForBuffer(const void* buffer, bool isDestination) {
    Logger& log = Logger::getInstance();
    gpu::MemoryType type = gpu::MemoryType::Unregistered;
    // A failed query has its pending error cleared, and the pointer is then treated as device
    // memory.
    if (gpu::pointerMemoryType(buffer, &type) != gpu::Status::Success) {
        gpu::getLastError();
        log.logMessage(LOG_DEBUG, "cudaPointerGetAttributes failed for %p, assuming device memory", buffer);
        return gpu::MemcpyKind::DeviceToDevice;
    }
    // Managed memory is copied like device memory. Every other type, unregistered included, counts
    // as host memory.
    if (type == gpu::MemoryType::Device || type == gpu::MemoryType::Managed) {
        log.logMessage(LOG_DEBUG, "Buffer %p is device/managed memory (type=%d)", buffer, static_cast<int>(type));
        return gpu::MemcpyKind::DeviceToDevice;
    }
    if (isDestination) {
        log.logMessage(LOG_DEBUG, "Buffer %p is host memory (type=%d), using DeviceToHost", buffer,
                       static_cast<int>(type));
        return gpu::MemcpyKind::DeviceToHost;
    }
    log.logMessage(LOG_DEBUG, "Buffer %p is host memory (type=%d), using HostToDevice", buffer, static_cast<int>(type));
    return gpu::MemcpyKind::HostToDevice;
}

void tovxReleaseMatteInjection(gpu::ArrayHandle* array, TovxSurface* surface, TovxTexture* texture, int* width,
                               int* height) {
    // The texture and surface are destroyed before the array they view is freed. The zeroed fields
    // make the size check in tovxApplyMatteInjection see nothing held.
    gpu::destroyTextureObject(*texture);
    gpu::destroySurfaceObject(*surface);
    gpu::freeArray(*array);
    *array = nullptr;
    *surface = 0;
    *texture = 0;
    *width = 0;
    *height = 0;
}

TovxTexture tovxApplyMatteInjection(gpu::StreamHandle stream, TovxTexture srcTexture, TovxTexture matteTexture,
                                    int mode, gpu::ArrayHandle* array, TovxSurface* surface, TovxTexture* texture,
                                    int* width, int* height) {
    Logger& log = Logger::getInstance();
    if (!srcTexture) {
        log.logMessage(LOG_ERROR, "applyMatteInjection: srcTex is null");
        return 0;
    }
    // w and h stay 0 in every failed branch below, so the single check after them covers all of
    // those branches.
    int w = 0, h = 0;
    gpu::ResourceDesc resource;
    gpu::Status status = gpu::getTextureObjectResourceDesc(&resource, srcTexture);
    if (status != gpu::Status::Success) {
        log.logMessage(LOG_ERROR, "applyMatteInjection: cudaGetTextureObjectResourceDesc failed: %s",
                       takeError(status));
    } else if (resource.type == gpu::ResourceType::Array) {
        status = gpu::arrayGetExtent(resource.array, &w, &h);
        if (status != gpu::Status::Success)
            log.logMessage(LOG_ERROR, "applyMatteInjection: cudaArrayGetInfo failed: %s", takeError(status));
    } else if (resource.type == gpu::ResourceType::Pitch2D) {
        // A pitch-2-D view carries its size in the descriptor itself, so no extent query is
        // needed.
        w = resource.width;
        h = resource.height;
    } else {
        log.logMessage(LOG_ERROR, "applyMatteInjection: unsupported srcTex resource type %d",
                       static_cast<int>(resource.type));
    }
    if (w <= 0 || h <= 0) {
        log.logMessage(LOG_ERROR, "applyMatteInjection: failed to read srcTex dimensions");
        return 0;
    }

    // Mode 1 samples the matte: a missing or stale matte handle would read undefined memory.
    if (mode == 1) {
        gpu::ResourceDesc matteResource;
        // The matte's descriptor is queried only to prove the handle is live, and its contents are
        // discarded. A zero matte is refused without a query.
        status = matteTexture ? gpu::getTextureObjectResourceDesc(&matteResource, matteTexture)
                              : gpu::Status::InvalidResourceHandle;
        if (status != gpu::Status::Success) {
            log.logMessage(LOG_ERROR, "applyMatteInjection: matte texture is not usable: %s", takeError(status));
            return 0;
        }
    }

    // The matte array is remade when none exists or the source size changed. For example, a 1920 x
    // 1080 source after 1280 x 720 frames frees the old set first.
    if (!*texture || *width != w || *height != h) {
        tovxReleaseMatteInjection(array, surface, texture, width, height);
        // The new handles are built in locals and stored only once all three exist, and each
        // failure frees what this attempt made. Because the old set is already released, the
        // fields stay zeroed and the next call tries again.
        gpu::ArrayHandle newArray = nullptr;
        status = gpu::mallocArray(&newArray, w, h);
        if (status != gpu::Status::Success) {
            log.logMessage(LOG_ERROR, "applyMatteInjection: cudaMallocArray failed: %s", takeError(status));
            return 0;
        }
        TovxSurface newSurface = 0;
        status = gpu::createSurfaceObject(&newSurface, newArray);
        if (status != gpu::Status::Success) {
            log.logMessage(LOG_ERROR, "applyMatteInjection: cudaCreateSurfaceObject failed: %s", takeError(status));
            gpu::freeArray(newArray);
            return 0;
        }
        gpu::ResourceDesc matteResource;
        matteResource.type = gpu::ResourceType::Array;
        matteResource.array = newArray;
        TovxTexture newTexture = 0;
        // The texture reads the same array that the surface writes, so the returned texture shows
        // what the kernel wrote.
        status = gpu::createTextureObject(&newTexture, matteResource, tovxStandardTextureDesc());
        if (status != gpu::Status::Success) {
            log.logMessage(LOG_ERROR, "applyMatteInjection: cudaCreateTextureObject failed: %s", takeError(status));
            gpu::destroySurfaceObject(newSurface);
            gpu::freeArray(newArray);
            return 0;
        }
        *array = newArray;
        *surface = newSurface;
        *texture = newTexture;
        *width = w;
        *height = h;
    }

    status = tovx::kernels::launch_tovx_matteInjectKernel(imageLaunch(w, h, stream), srcTexture, matteTexture, *surface,
                                                          mode, w, h);
    // getLastError also catches a launch error that the launcher's own status did not report.
    if (status == gpu::Status::Success) status = gpu::getLastError();
    if (status != gpu::Status::Success && status != gpu::Status::LaunchFailure) {
        log.logMessage(LOG_ERROR, "applyMatteInjection: kernel launch failed: %s", takeError(status));
        return 0;
    }
    // Waits for the kernel, so an execution error is reported here and the returned texture holds
    // finished pixels.
    status = gpu::streamSynchronize(stream);
    if (status != gpu::Status::Success) {
        log.logMessage(LOG_ERROR, "applyMatteInjection: kernel execution failed: %s", takeError(status));
        return 0;
    }
    log.logMessage(LOG_DEBUG, "Matte injection applied (mode=%d, %dx%d)", mode, w, h);
    return *texture;
}

void tovxReleaseFinalPassArrays(FinalPassArrays& arrays) {
    gpu::destroySurfaceObject(arrays.outputSurface);
    gpu::destroySurfaceObject(arrays.sourceSurface);
    gpu::freeArray(arrays.output);
    gpu::freeArray(arrays.source);
    // Resetting to defaults also zeroes width and height, so the next final pass records its size
    // anew.
    arrays = FinalPassArrays{};
}

bool tovxApplyFinalProcessing(gpu::StreamHandle stream, const SystemParameters& system, const void* src, void* dst,
                              int width, int height, std::size_t srcPitch, std::size_t dstPitch,
                              const AudioVisualizerData* visualizer, FinalPassArrays* kept) {
    Logger& log = Logger::getInstance();
    // Negative sizes count as 0, as in stageImage, before the conversion to size_t.
    const std::size_t rowBytes = static_cast<std::size_t>(width > 0 ? width : 0) * gpu::kTexelBytes;
    const std::size_t rows = static_cast<std::size_t>(height > 0 ? height : 0);

    // Without kept arrays, the pass works in `temporary`, which ReleaseTemporary frees on every
    // return path. With kept arrays, `temporary` stays at its defaults.
    FinalPassArrays temporary;
    FinalPassArrays& arrays = kept ? *kept : temporary;
    struct ReleaseTemporary {
        FinalPassArrays& arrays;
        ~ReleaseTemporary() { tovxReleaseFinalPassArrays(arrays); }
    } releaseTemporary{temporary};
    // On a size change the old set is released and the new size recorded. ensureSurfaceArray then
    // allocates, because the handles are now null.
    if (arrays.width != width || arrays.height != height) {
        tovxReleaseFinalPassArrays(arrays);
        arrays.width = width;
        arrays.height = height;
    }

    // Host or device memory alike, every copy and the launch go to the caller's stream.
    const gpu::MemcpyKind uploadKind = tovxGetMemcpyKindForBuffer(dst, false);
    // dst is read first, uploaded into the output array, so its kind is queried as a source. The
    // download mirrors that kind. A host dst goes up HostToDevice and comes back DeviceToHost;
    // anything else goes DeviceToDevice both ways.
    const gpu::MemcpyKind downloadKind =
        uploadKind == gpu::MemcpyKind::HostToDevice ? gpu::MemcpyKind::DeviceToHost : gpu::MemcpyKind::DeviceToDevice;
    if (!ensureSurfaceArray(&arrays.output, &arrays.outputSurface, "output", width, height) ||
        !stageImage(arrays.output, "output", width, height, dst, dstPitch, uploadKind, stream))
        return false;
    TovxSurface sourceSurface = 0;
    // The source is staged only when there is one and globalBlend is below 1; otherwise the kernel
    // gets surface 0. src's kind is queried separately, since src and dst may live in different
    // memory.
    if (src && system.globalBlend < 1.0f) {
        const gpu::MemcpyKind sourceKind = tovxGetMemcpyKindForBuffer(src, false);
        if (!ensureSurfaceArray(&arrays.source, &arrays.sourceSurface, "source", width, height) ||
            !stageImage(arrays.source, "source", width, height, src, srcPitch, sourceKind, stream))
            return false;
        sourceSurface = arrays.sourceSurface;
    }

    // When visualizer is null the kernel gets a zeroed block; otherwise it gets a copy by value.
    AudioVisualizerData block{};
    if (visualizer) block = *visualizer;
    gpu::Status status = tovx::kernels::launch_applyFinalProcessingKernel(
        imageLaunch(width, height, stream), arrays.outputSurface, sourceSurface, system, block);
    if (status == gpu::Status::Success) status = gpu::getLastError();
    if (status != gpu::Status::Success && status != gpu::Status::LaunchFailure) {
        log.logMessage(LOG_ERROR, "Failed to launch final processing kernel: %s", takeError(status));
        return false;
    }
    // The copy is queued behind the kernel on the same stream, so one synchronize waits for both.
    status = gpu::copy2DFromArrayAsync(dst, dstPitch, arrays.output, 0, 0, rowBytes, rows, downloadKind, stream);
    const gpu::Status synced = gpu::streamSynchronize(stream);
    if (status == gpu::Status::Success && synced != gpu::Status::Success) {
        // The kernel's own failure surfaces here, before the copy behind it.
        log.logMessage(LOG_ERROR, "Final processing kernel failed: %s", takeError(synced));
        return false;
    }
    // A copy that failed to enqueue is reported whatever the synchronize returned.
    if (status != gpu::Status::Success) {
        log.logMessage(LOG_ERROR, "Failed to copy result back to output buffer: %s (copyKind=%d)", takeError(status),
                       static_cast<int>(downloadKind));
        return false;
    }
    log.logMessage(LOG_DEBUG, "Final processing completed successfully");
    return true;
}
