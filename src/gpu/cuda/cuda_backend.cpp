// The CUDA back end: the facade's calls over the CUDA runtime (linked statically, so a machine without
// the driver loads the plug-in and simply reports no device).
#include <cuda_runtime.h>

#include <chrono>

#include "gpu/device_backend.h"
#include "log/Logger.h"

namespace tovx {
namespace gpu {

namespace {

// The Status carries the same number as the CUDA error, with no table in between.
Status fromCuda(cudaError_t error) { return static_cast<Status>(static_cast<int>(error)); }

// A failed call leaves CUDA's own last error set; the facade keeps its copy, so clear this one.
Status check(cudaError_t error) {
    // cudaGetLastError returns the runtime's last error and resets it, so a later
    // cudaGetLastError, such as the one in endLaunch, does not report this failure again.
    if (error != cudaSuccess) cudaGetLastError();
    return fromCuda(error);
}

// Handles are the CUDA objects themselves, reinterpreted, so converting one does no lookup.
cudaStream_t toStream(StreamHandle stream) { return reinterpret_cast<cudaStream_t>(stream); }
cudaEvent_t toEvent(EventHandle event) { return reinterpret_cast<cudaEvent_t>(event); }
cudaArray_t toArray(ArrayHandle array) { return reinterpret_cast<cudaArray_t>(array); }

// Each override forwards to one or two runtime calls. Results pass through check, so the runtime's
// last error is reset after any failure.
class CudaBackend final : public DeviceBackend {
public:
    Backend kind() const override { return Backend::Cuda; }

    // Makes the primary context of the first usable device and waits for nothing: hosts that hand over their
    // streams must not see a device-wide synchronisation. The thread's current device is left as it was.
    double warmUp() override {
        // Returns the wall time spent, in milliseconds.
        const auto start = std::chrono::steady_clock::now();
        int previous = 0;
        // If cudaGetDevice fails, for example with no driver, no device is tried, and the time is
        // still returned.
        if (cudaGetDevice(&previous) == cudaSuccess) {
            const int devices = deviceCount();
            for (int device = 0; device < devices; ++device) {
                // Only the first device that deviceRunsKernels accepts is touched. The loop breaks
                // after it whether or not cudaSetDevice succeeded.
                if (!deviceRunsKernels(device)) continue;
                // cudaFree(nullptr) frees nothing but makes the runtime create the device's
                // primary context.
                if (cudaSetDevice(device) == cudaSuccess) cudaFree(nullptr);
                // The previous device is restored whether or not the switch worked, so the calling
                // thread sees no change.
                cudaSetDevice(previous);
                break;
            }
        }
        // Clears any error these calls left, so the next checked call does not inherit it.
        cudaGetLastError();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    bool launchesRunOnDevice() const override { return true; }
    // Device launches go through the CUDA launchers, never through the CPU launcher.
    Status willLaunch(const char*, const LaunchConfig&) override { return Status::NotSupported; }

    int deviceCount() override {
        int count = 0;
        const cudaError_t error = cudaGetDeviceCount(&count);
        if (error != cudaSuccess) {
            cudaGetLastError();
            // Error 35 is a driver older than this runtime, 100 no device at all: the CPU renders instead.
            Logger::getInstance().logMessage(LOG_INFO, "CUDA unavailable: cudaGetDeviceCount failed: %s (%d)",
                                             cudaGetErrorString(error), static_cast<int>(error));
            // No device is reported as a count of 0 at info level, not as a failure, so callers
            // can fall back to the CPU.
            return 0;
        }
        return count;
    }
    Status getDevice(int* device) override { return check(cudaGetDevice(device)); }
    Status setDevice(int device) override { return check(cudaSetDevice(device)); }
    Status computeCapability(int device, int* major, int* minor) override {
        // The minor number is queried only after the major one succeeds; the first failure is
        // returned.
        const Status s = check(cudaDeviceGetAttribute(major, cudaDevAttrComputeCapabilityMajor, device));
        return s == Status::Success ? check(cudaDeviceGetAttribute(minor, cudaDevAttrComputeCapabilityMinor, device))
                                    : s;
    }
    // Uses the thread's current device. Any failure, or a non-positive answer, gives 32.
    std::size_t texturePitchAlignment() override {
        int device = 0, alignment = 0;
        if (check(cudaGetDevice(&device)) != Status::Success ||
            check(cudaDeviceGetAttribute(&alignment, cudaDevAttrTexturePitchAlignment, device)) != Status::Success ||
            alignment <= 0)
            return 32;
        return static_cast<std::size_t>(alignment);
    }

    Status deviceMalloc(void** devPtr, std::size_t bytes) override { return check(cudaMalloc(devPtr, bytes)); }
    Status deviceFree(void* devPtr) override { return check(cudaFree(devPtr)); }
    Status hostMallocPinned(void** ptr, std::size_t bytes) override { return check(cudaMallocHost(ptr, bytes)); }
    Status hostFreePinned(void* ptr) override { return check(cudaFreeHost(ptr)); }
    Status memsetAsync(void* devPtr, int value, std::size_t bytes, StreamHandle stream) override {
        return check(cudaMemsetAsync(devPtr, value, bytes, toStream(stream)));
    }
    Status pointerMemoryType(const void* ptr, MemoryType* type, int* device) override {
        cudaPointerAttributes attributes{};
        const cudaError_t error = cudaPointerGetAttributes(&attributes, ptr);
        if (error != cudaSuccess) return check(error);
        *type = static_cast<MemoryType>(static_cast<int>(attributes.type));
        *device = attributes.type == cudaMemoryTypeDevice || attributes.type == cudaMemoryTypeManaged
                      ? attributes.device
                      : -1;
        return Status::Success;
    }

    Status mallocArray(ArrayHandle* array, int width, int height) override {
        // Arrays always hold float4 texels. cudaArraySurfaceLoadStore lets the same array back a
        // surface object from createSurfaceObject.
        const cudaChannelFormatDesc format = cudaCreateChannelDesc<float4>();
        cudaArray_t a = nullptr;
        const Status s = check(cudaMallocArray(&a, &format, static_cast<std::size_t>(width),
                                               static_cast<std::size_t>(height), cudaArraySurfaceLoadStore));
        *array = reinterpret_cast<ArrayHandle>(a);
        return s;
    }
    Status freeArray(ArrayHandle array) override { return check(cudaFreeArray(toArray(array))); }
    Status arrayGetExtent(ArrayHandle array, int* width, int* height) override {
        cudaChannelFormatDesc format{};
        cudaExtent extent{};
        unsigned flags = 0;
        const Status s = check(cudaArrayGetInfo(&format, &extent, &flags, toArray(array)));
        // On failure the outputs are left as they were. Extents are narrowed to int.
        if (s == Status::Success) {
            *width = static_cast<int>(extent.width);
            *height = static_cast<int>(extent.height);
        }
        return s;
    }

    Status copyAsync(void* dst, const void* src, std::size_t bytes, MemcpyKind kind, StreamHandle stream) override {
        // MemcpyKind is cast straight to cudaMemcpyKind, so the two must number their values
        // alike. This holds for every copy below too.
        return check(cudaMemcpyAsync(dst, src, bytes, static_cast<cudaMemcpyKind>(kind), toStream(stream)));
    }
    Status copy2DAsync(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch, std::size_t widthBytes,
                       std::size_t height, MemcpyKind kind, StreamHandle stream) override {
        return check(cudaMemcpy2DAsync(dst, dstPitch, src, srcPitch, widthBytes, height,
                                       static_cast<cudaMemcpyKind>(kind), toStream(stream)));
    }
    Status copy2DToArrayAsync(ArrayHandle dst, std::size_t dstXBytes, std::size_t dstY, const void* src,
                              std::size_t srcPitch, std::size_t widthBytes, std::size_t height, MemcpyKind kind,
                              StreamHandle stream) override {
        return check(cudaMemcpy2DToArrayAsync(toArray(dst), dstXBytes, dstY, src, srcPitch, widthBytes, height,
                                              static_cast<cudaMemcpyKind>(kind), toStream(stream)));
    }
    Status copy2DFromArrayAsync(void* dst, std::size_t dstPitch, ArrayHandle src, std::size_t srcXBytes,
                                std::size_t srcY, std::size_t widthBytes, std::size_t height, MemcpyKind kind,
                                StreamHandle stream) override {
        return check(cudaMemcpy2DFromArrayAsync(dst, dstPitch, toArray(src), srcXBytes, srcY, widthBytes, height,
                                                static_cast<cudaMemcpyKind>(kind), toStream(stream)));
    }

    Status createTextureObject(TextureObject* texture, const ResourceDesc& resource, const TextureDesc& desc) override {
        cudaResourceDesc res{};
        // Only array and pitch-2D resources are accepted. Any other type returns InvalidValue
        // without calling CUDA.
        if (resource.type == ResourceType::Array) {
            res.resType = cudaResourceTypeArray;
            res.res.array.array = toArray(resource.array);
        } else if (resource.type == ResourceType::Pitch2D) {
            res.resType = cudaResourceTypePitch2D;
            res.res.pitch2D.devPtr = const_cast<void*>(resource.devPtr);
            // Pitch-2D memory is always described as float4 texels.
            res.res.pitch2D.desc = cudaCreateChannelDesc<float4>();
            res.res.pitch2D.width = static_cast<std::size_t>(resource.width);
            res.res.pitch2D.height = static_cast<std::size_t>(resource.height);
            res.res.pitch2D.pitchInBytes = resource.pitchBytes;
        } else {
            return Status::InvalidValue;
        }
        cudaTextureDesc tex{};
        // Address and filter modes are cast directly, so the facade's values must equal CUDA's.
        tex.addressMode[0] = static_cast<cudaTextureAddressMode>(desc.addressMode[0]);
        tex.addressMode[1] = static_cast<cudaTextureAddressMode>(desc.addressMode[1]);
        tex.filterMode = static_cast<cudaTextureFilterMode>(desc.filterMode);
        // Element-type reads return the stored floats as they are, with no conversion to
        // normalised values.
        tex.readMode = cudaReadModeElementType;
        tex.normalizedCoords = desc.normalizedCoords ? 1 : 0;
        for (int i = 0; i < 4; ++i) tex.borderColor[i] = desc.borderColor[i];
        cudaTextureObject_t object = 0;
        const Status s = check(cudaCreateTextureObject(&object, &res, &tex, nullptr));
        *texture = object;
        return s;
    }
    Status destroyTextureObject(TextureObject texture) override { return check(cudaDestroyTextureObject(texture)); }
    Status getTextureObjectResourceDesc(ResourceDesc* resource, TextureObject texture) override {
        cudaResourceDesc res{};
        const Status s = check(cudaGetTextureObjectResourceDesc(&res, texture));
        if (s != Status::Success) return s;
        if (res.resType == cudaResourceTypeArray) {
            resource->type = ResourceType::Array;
            resource->array = reinterpret_cast<ArrayHandle>(res.res.array.array);
        } else if (res.resType == cudaResourceTypePitch2D) {
            resource->type = ResourceType::Pitch2D;
            resource->devPtr = res.res.pitch2D.devPtr;
            resource->width = static_cast<int>(res.res.pitch2D.width);
            resource->height = static_cast<int>(res.res.pitch2D.height);
            resource->pitchBytes = res.res.pitch2D.pitchInBytes;
        } else {
            // Other CUDA resource types are passed through by number.
            resource->type = static_cast<ResourceType>(static_cast<int>(res.resType));
        }
        return Status::Success;
    }
    Status createSurfaceObject(SurfaceObject* surface, ArrayHandle array) override {
        cudaResourceDesc res{};
        // Surfaces are always created over an array.
        res.resType = cudaResourceTypeArray;
        res.res.array.array = toArray(array);
        cudaSurfaceObject_t object = 0;
        const Status s = check(cudaCreateSurfaceObject(&object, &res));
        *surface = object;
        return s;
    }
    Status destroySurfaceObject(SurfaceObject surface) override { return check(cudaDestroySurfaceObject(surface)); }

    Status streamCreate(StreamHandle* stream, unsigned flags) override {
        cudaStream_t s = nullptr;
        const Status status = check(
            cudaStreamCreateWithFlags(&s, (flags & kStreamNonBlocking) ? cudaStreamNonBlocking : cudaStreamDefault));
        *stream = reinterpret_cast<StreamHandle>(s);
        return status;
    }
    Status streamDestroy(StreamHandle stream) override { return check(cudaStreamDestroy(toStream(stream))); }
    Status streamSynchronize(StreamHandle stream) override { return check(cudaStreamSynchronize(toStream(stream))); }
    Status eventCreate(EventHandle* event) override {
        cudaEvent_t e = nullptr;
        const Status status = check(cudaEventCreate(&e));
        *event = reinterpret_cast<EventHandle>(e);
        return status;
    }
    Status eventDestroy(EventHandle event) override { return check(cudaEventDestroy(toEvent(event))); }
    Status eventRecord(EventHandle event, StreamHandle stream) override {
        return check(cudaEventRecord(toEvent(event), toStream(stream)));
    }
    Status eventSynchronize(EventHandle event) override { return check(cudaEventSynchronize(toEvent(event))); }
    Status eventElapsedTime(float* milliseconds, EventHandle start, EventHandle end) override {
        return check(cudaEventElapsedTime(milliseconds, toEvent(start), toEvent(end)));
    }

    const char* errorString(Status status) override {
        // The reverse of fromCuda: the Status number is read as a cudaError_t.
        return cudaGetErrorString(static_cast<cudaError_t>(static_cast<int>(status)));
    }
};

}  // namespace

DeviceBackend& cudaBackend() {
    // A single function-local instance, built on first use.
    static CudaBackend instance;
    return instance;
}

namespace cuda {

// Clears the runtime's last error before a launch, so endLaunch reports only what this launch set.
void beginLaunch() { cudaGetLastError(); }

Status endLaunch(const char* kernelName) {
    // cudaGetLastError right after a launch reports errors from the launch call itself. Faults
    // during kernel execution surface later, at synchronisation.
    const cudaError_t error = cudaGetLastError();
    if (error != cudaSuccess)
        Logger::getInstance().logMessage(LOG_ERROR, "❌ Launch of %s failed: %s", kernelName, cudaGetErrorString(error));
    // Every result, success included, goes through recordError, and its answer is what the caller
    // gets.
    return recordError(fromCuda(error));
}

}  // namespace cuda

}  // namespace gpu
}  // namespace tovx
