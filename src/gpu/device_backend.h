// The interface each back end implements; the facade validates nothing twice and forwards here.
#pragma once

#include "gpu/gpu_runtime.h"

namespace tovx {
namespace gpu {

class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;
    virtual Backend kind() const = 0;
    virtual double warmUp() = 0;
    // True when launches run as device code (CUDA); false when the CPU worker pool runs them.
    virtual bool launchesRunOnDevice() const = 0;
    // Called by the CPU launcher before it runs a grid; a failure refuses the launch.
    virtual Status willLaunch(const char* kernelName, const LaunchConfig& config) = 0;

    virtual int deviceCount() = 0;
    virtual Status getDevice(int* device) = 0;
    virtual Status setDevice(int device) = 0;
    virtual Status computeCapability(int device, int* major, int* minor) = 0;
    virtual std::size_t texturePitchAlignment() = 0;

    virtual Status deviceMalloc(void** devPtr, std::size_t bytes) = 0;
    virtual Status deviceFree(void* devPtr) = 0;
    virtual Status hostMallocPinned(void** ptr, std::size_t bytes) = 0;
    virtual Status hostFreePinned(void* ptr) = 0;
    virtual Status memsetAsync(void* devPtr, int value, std::size_t bytes, StreamHandle stream) = 0;
    // `device` is never null here; -1 for host memory.
    virtual Status pointerMemoryType(const void* ptr, MemoryType* type, int* device) = 0;

    virtual Status mallocArray(ArrayHandle* array, int width, int height) = 0;
    virtual Status freeArray(ArrayHandle array) = 0;
    virtual Status arrayGetExtent(ArrayHandle array, int* width, int* height) = 0;

    virtual Status copyAsync(void* dst, const void* src, std::size_t bytes, MemcpyKind kind, StreamHandle stream) = 0;
    virtual Status copy2DAsync(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch,
                               std::size_t widthBytes, std::size_t height, MemcpyKind kind, StreamHandle stream) = 0;
    virtual Status copy2DToArrayAsync(ArrayHandle dst, std::size_t dstXBytes, std::size_t dstY, const void* src,
                                      std::size_t srcPitch, std::size_t widthBytes, std::size_t height, MemcpyKind kind,
                                      StreamHandle stream) = 0;
    virtual Status copy2DFromArrayAsync(void* dst, std::size_t dstPitch, ArrayHandle src, std::size_t srcXBytes,
                                        std::size_t srcY, std::size_t widthBytes, std::size_t height, MemcpyKind kind,
                                        StreamHandle stream) = 0;

    virtual Status createTextureObject(TextureObject* texture, const ResourceDesc& resource,
                                       const TextureDesc& desc) = 0;
    virtual Status destroyTextureObject(TextureObject texture) = 0;
    virtual Status getTextureObjectResourceDesc(ResourceDesc* resource, TextureObject texture) = 0;
    virtual Status createSurfaceObject(SurfaceObject* surface, ArrayHandle array) = 0;
    virtual Status destroySurfaceObject(SurfaceObject surface) = 0;

    virtual Status streamCreate(StreamHandle* stream, unsigned flags) = 0;
    virtual Status streamDestroy(StreamHandle stream) = 0;
    virtual Status streamSynchronize(StreamHandle stream) = 0;
    virtual Status eventCreate(EventHandle* event) = 0;
    virtual Status eventDestroy(EventHandle event) = 0;
    virtual Status eventRecord(EventHandle event, StreamHandle stream) = 0;
    virtual Status eventSynchronize(EventHandle event) = 0;
    virtual Status eventElapsedTime(float* milliseconds, EventHandle start, EventHandle end) = 0;

    // Text for codes the facade does not name itself.
    virtual const char* errorString(Status status) = 0;
};

// Back ends; the CUDA one exists only when it was built.
DeviceBackend& cpuBackend();
#ifdef TOVX_HAVE_CUDA
DeviceBackend& cudaBackend();
#endif

// The back end chosen for this process.
DeviceBackend& activeDeviceBackend();

// Tests only: offers `backend` in place of the CUDA back end (it must report kind Cuda), chosen by the same rules
// (a device of compute capability 7.5 or more, TOVX_DEVICE). Call it before the first device call of the process,
// for example from a static initialiser of the test module; the plug-in itself never calls it.
void offerBackendForTesting(DeviceBackend& backend);

}  // namespace gpu
}  // namespace tovx
