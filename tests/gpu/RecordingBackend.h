// A device back end that poses as CUDA for in-process tests of the CUDA path: it does the CPU back end's work and
// records every call with its arguments, stream and current device, and it fails calls on request.
//
// What it reports: kind CUDA, `devices` devices of compute capability 7.5, device memory (with its device) for what
// it allocates, launches that run on the CPU. What it checks beyond the CPU back end: a stream, array, texture,
// surface, event or device allocation is used only while the device it was made on is current (CUDA refuses a
// foreign context's handles; here it is always an error, InvalidResourceHandle). The test controls below are
// inline and the class is not final (its calls stay virtual), so a test reaches the instance that lives inside a
// loaded plug-in through a pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/device_backend.h"

namespace tovxtest {

struct RecordedCall {
    std::string call;  // the back-end method ("copy2DAsync", "mallocArray", ...) or "launch"
    int device = -1;   // the calling thread's current device
    bool hasStream = false;
    tovx::gpu::StreamHandle stream = 0;
    tovx::gpu::MemcpyKind kind = tovx::gpu::MemcpyKind::Default;
    const void* dst = nullptr;
    const void* src = nullptr;
    std::size_t dstPitch = 0;
    std::size_t srcPitch = 0;
    std::size_t widthBytes = 0;
    std::size_t height = 0;
    std::uint64_t handle = 0;  // what a create made or a destroy released; the array of an array copy
    std::string kernel;        // launches
    tovx::gpu::Status result = tovx::gpu::Status::Success;
};

class RecordingBackend : public tovx::gpu::DeviceBackend {
public:
    explicit RecordingBackend(int devices = 2) : devices_(devices) {}

    // ---- test controls ----
    std::vector<RecordedCall> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }
    // Fails calls named `call` with `status` once `skip` of them have passed: the next one, or every one after.
    void inject(const std::string& call, tovx::gpu::Status status, int skip = 0, bool everyCall = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.push_back({call, status, skip, everyCall, false});
    }
    // As inject, and from that failure on every call fails with `status`, as after a sticky CUDA error.
    void injectSticky(const std::string& call, tovx::gpu::Status status, int skip = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.push_back({call, status, skip, false, true});
    }
    void clearFaults() {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.clear();
        sticky_ = tovx::gpu::Status::Success;
    }
    void setComputeCapability(int major, int minor) {
        std::lock_guard<std::mutex> lock(mutex_);
        major_ = major;
        minor_ = minor;
    }

    // ---- the back end ----
    tovx::gpu::Backend kind() const override { return tovx::gpu::Backend::Cuda; }
    double warmUp() override;
    bool launchesRunOnDevice() const override { return false; }
    tovx::gpu::Status willLaunch(const char* kernelName, const tovx::gpu::LaunchConfig& config) override;

    int deviceCount() override { return devices_; }
    tovx::gpu::Status getDevice(int* device) override;
    tovx::gpu::Status setDevice(int device) override;
    tovx::gpu::Status computeCapability(int device, int* major, int* minor) override;
    std::size_t texturePitchAlignment() override { return tovx::gpu::cpuBackend().texturePitchAlignment(); }

    tovx::gpu::Status deviceMalloc(void** devPtr, std::size_t bytes) override;
    tovx::gpu::Status deviceFree(void* devPtr) override;
    tovx::gpu::Status hostMallocPinned(void** ptr, std::size_t bytes) override;
    tovx::gpu::Status hostFreePinned(void* ptr) override;
    tovx::gpu::Status memsetAsync(void* devPtr, int value, std::size_t bytes, tovx::gpu::StreamHandle stream) override;
    tovx::gpu::Status pointerMemoryType(const void* ptr, tovx::gpu::MemoryType* type, int* device) override;

    tovx::gpu::Status mallocArray(tovx::gpu::ArrayHandle* array, int width, int height) override;
    tovx::gpu::Status freeArray(tovx::gpu::ArrayHandle array) override;
    tovx::gpu::Status arrayGetExtent(tovx::gpu::ArrayHandle array, int* width, int* height) override;

    tovx::gpu::Status copyAsync(void* dst, const void* src, std::size_t bytes, tovx::gpu::MemcpyKind kind,
                                tovx::gpu::StreamHandle stream) override;
    tovx::gpu::Status copy2DAsync(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch,
                                  std::size_t widthBytes, std::size_t height, tovx::gpu::MemcpyKind kind,
                                  tovx::gpu::StreamHandle stream) override;
    tovx::gpu::Status copy2DToArrayAsync(tovx::gpu::ArrayHandle dst, std::size_t dstXBytes, std::size_t dstY,
                                         const void* src, std::size_t srcPitch, std::size_t widthBytes,
                                         std::size_t height, tovx::gpu::MemcpyKind kind,
                                         tovx::gpu::StreamHandle stream) override;
    tovx::gpu::Status copy2DFromArrayAsync(void* dst, std::size_t dstPitch, tovx::gpu::ArrayHandle src,
                                           std::size_t srcXBytes, std::size_t srcY, std::size_t widthBytes,
                                           std::size_t height, tovx::gpu::MemcpyKind kind,
                                           tovx::gpu::StreamHandle stream) override;

    tovx::gpu::Status createTextureObject(tovx::gpu::TextureObject* texture, const tovx::gpu::ResourceDesc& resource,
                                          const tovx::gpu::TextureDesc& desc) override;
    tovx::gpu::Status destroyTextureObject(tovx::gpu::TextureObject texture) override;
    tovx::gpu::Status getTextureObjectResourceDesc(tovx::gpu::ResourceDesc* resource,
                                                   tovx::gpu::TextureObject texture) override;
    tovx::gpu::Status createSurfaceObject(tovx::gpu::SurfaceObject* surface, tovx::gpu::ArrayHandle array) override;
    tovx::gpu::Status destroySurfaceObject(tovx::gpu::SurfaceObject surface) override;

    tovx::gpu::Status streamCreate(tovx::gpu::StreamHandle* stream, unsigned flags) override;
    tovx::gpu::Status streamDestroy(tovx::gpu::StreamHandle stream) override;
    tovx::gpu::Status streamSynchronize(tovx::gpu::StreamHandle stream) override;
    tovx::gpu::Status eventCreate(tovx::gpu::EventHandle* event) override;
    tovx::gpu::Status eventDestroy(tovx::gpu::EventHandle event) override;
    tovx::gpu::Status eventRecord(tovx::gpu::EventHandle event, tovx::gpu::StreamHandle stream) override;
    tovx::gpu::Status eventSynchronize(tovx::gpu::EventHandle event) override;
    tovx::gpu::Status eventElapsedTime(float* milliseconds, tovx::gpu::EventHandle start,
                                       tovx::gpu::EventHandle end) override;

    const char* errorString(tovx::gpu::Status) override { return "unrecognised error code"; }

private:
    struct Fault {
        std::string call;
        tovx::gpu::Status status;
        int skip;
        bool everyCall;
        bool sticky;
    };
    struct Allocation {
        std::size_t bytes;
        int device;
    };

    // Records the call (with its result) and returns that result: an injected or sticky failure, a foreign
    // device's handle, or what `work` returns.
    template <class Work>
    tovx::gpu::Status run(RecordedCall call, std::initializer_list<std::uint64_t> handles,
                          std::initializer_list<const void*> pointers, Work work);
    tovx::gpu::Status injected(const std::string& call);
    bool foreign(std::uint64_t handle, int device) const;
    bool foreignPointer(const void* ptr, int device) const;
    void remember(std::uint64_t handle, int device);
    void forget(std::uint64_t handle);

    const int devices_;
    int major_ = 7;
    int minor_ = 5;
    std::mutex mutex_;
    std::vector<RecordedCall> calls_;
    std::vector<Fault> faults_;
    tovx::gpu::Status sticky_ = tovx::gpu::Status::Success;
    std::map<std::uintptr_t, Allocation> memory_;
    std::map<std::uint64_t, int> handles_;  // arrays, textures, surfaces, streams, events -> device
};

}  // namespace tovxtest
