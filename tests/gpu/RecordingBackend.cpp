// The recording back end: every call checked for its device, recorded, then done by the CPU back end.
#include "tests/gpu/RecordingBackend.h"

namespace tovxtest {

namespace gpu = tovx::gpu;

namespace {

// CUDA keeps the current device per host thread.
thread_local int tlCurrentDevice = 0;

// Turns a pointer into the integer key used in handles_ and in RecordedCall::handle; a null
// pointer gives 0, which foreign() treats as no handle at all.
std::uint64_t handleOf(const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); }

// Builds a record that holds only the call name; every other field keeps its default, and device
// stays -1 until run() fills it in.
RecordedCall named(const char* call) {
    RecordedCall c;
    c.call = call;
    return c;
}

// Sets hasStream so that a record made on stream 0 can be told apart from a call that takes no
// stream.
RecordedCall onStream(const char* call, gpu::StreamHandle stream) {
    RecordedCall c = named(call);
    c.hasStream = true;
    c.stream = stream;
    return c;
}

}  // namespace

// Must be called with mutex_ held, which run() does. A sticky status wins before any fault is
// looked at, so no skip counts drop while it is set. Faults are scanned in injection order. A
// matching fault whose skip is still positive loses one and the scan goes on, so a later fault for
// the same call can fire on this call. Example: inject("copyAsync", X, 2) lets the first two
// copyAsync calls through, with skip going 2 to 1 to 0, and the third returns X.
gpu::Status RecordingBackend::injected(const std::string& call) {
    if (sticky_ != gpu::Status::Success) return sticky_;
    for (Fault& fault : faults_) {
        if (fault.call != call) continue;
        if (fault.skip > 0) {
            --fault.skip;
            continue;
        }
        const gpu::Status status = fault.status;
        if (fault.sticky) sticky_ = status;
        // A spent fault stays in faults_ until clearFaults(). It can never match again, because
        // every recorded call name is non-empty.
        if (!fault.everyCall) fault.call.clear();  // spent
        return status;
    }
    return gpu::Status::Success;
}

// Handle 0, such as the default stream or the empty array of a pitch view, is never foreign. A
// handle not in handles_, such as a freed or unknown one, is not flagged here either; the CPU back
// end decides what happens to it.
bool RecordingBackend::foreign(std::uint64_t handle, int device) const {
    if (handle == 0) return false;
    const auto it = handles_.find(handle);
    return it != handles_.end() && it->second != device;
}

// memory_ is keyed by start address. upper_bound finds the first allocation that starts after p,
// and stepping back gives the one starting at or before it. Example: 256 bytes at 0x1000 made on
// device 1. With device 0 current, p = 0x1080 has offset 0x80 < 256, so it is foreign. p = 0x1100
// has offset 256, so it is outside. Host pointers and null are in no allocation and always pass.
bool RecordingBackend::foreignPointer(const void* ptr, int device) const {
    const auto p = reinterpret_cast<std::uintptr_t>(ptr);
    auto it = memory_.upper_bound(p);
    if (it == memory_.begin()) return false;
    --it;
    return p - it->first < it->second.bytes && it->second.device != device;
}

// A handle value that is created again overwrites its earlier device.
void RecordingBackend::remember(std::uint64_t handle, int device) { handles_[handle] = device; }

void RecordingBackend::forget(std::uint64_t handle) { handles_.erase(handle); }

// Holds the lock for the whole call, work included. This keeps calls_, memory_ and handles_ in
// step with the CPU work, and calls_ keeps the order in which calls took the lock. Every call is
// recorded, failed ones too.
template <class Work>
gpu::Status RecordingBackend::run(RecordedCall call, std::initializer_list<std::uint64_t> handles,
                                  std::initializer_list<const void*> pointers, Work work) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The device is read from the calling thread at entry, so the handles and pointers are checked
    // against that thread's current device.
    call.device = tlCurrentDevice;
    gpu::Status status = injected(call.call);
    if (status == gpu::Status::Success) {
        // All listed handles and pointers are checked. Any foreign one fails the call with
        // InvalidResourceHandle.
        for (std::uint64_t h : handles)
            if (foreign(h, call.device)) status = gpu::Status::InvalidResourceHandle;
        for (const void* p : pointers)
            if (foreignPointer(p, call.device)) status = gpu::Status::InvalidResourceHandle;
    }
    // work runs only on success, so an injected or foreign failure leaves no side effect: no
    // allocation, no map change, no device switch. work gets the record by reference so it can
    // store the handle it creates.
    if (status == gpu::Status::Success) status = work(call);
    call.result = status;
    calls_.push_back(call);
    return status;
}

double RecordingBackend::warmUp() {
    // The status of run() is ignored, so an injected warmUp fault shows only in the record, and
    // the CPU warm-up still runs.
    run(named("warmUp"), {}, {}, [](RecordedCall&) { return gpu::Status::Success; });
    return gpu::cpuBackend().warmUp();
}

gpu::Status RecordingBackend::willLaunch(const char* kernelName, const gpu::LaunchConfig& config) {
    RecordedCall c = onStream("launch", config.stream);
    // A null kernel name is recorded as an empty string. The stream is checked against the current
    // device like any other handle.
    c.kernel = kernelName ? kernelName : "";
    return run(c, {config.stream}, {}, [](RecordedCall&) { return gpu::Status::Success; });
}

// Not recorded, not locked and not open to faults: it reads only this thread's own thread_local.
gpu::Status RecordingBackend::getDevice(int* device) {
    *device = tlCurrentDevice;
    return gpu::Status::Success;
}

gpu::Status RecordingBackend::setDevice(int device) {
    RecordedCall c = named("setDevice");
    // The requested device number is kept in the handle field of the record.
    c.handle = static_cast<std::uint64_t>(device);
    // The range check is inside work, so an out-of-range request is still recorded, with
    // InvalidDevice. Only the calling thread's current device changes.
    return run(c, {}, {}, [&](RecordedCall&) {
        if (device < 0 || device >= devices_) return gpu::Status::InvalidDevice;
        tlCurrentDevice = device;
        return gpu::Status::Success;
    });
}

// Not recorded and not open to faults. The lock guards major_ and minor_ against
// setComputeCapability. Every device in range reports the same pair.
gpu::Status RecordingBackend::computeCapability(int device, int* major, int* minor) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device < 0 || device >= devices_) return gpu::Status::InvalidDevice;
    *major = major_;
    *minor = minor_;
    return gpu::Status::Success;
}

gpu::Status RecordingBackend::deviceMalloc(void** devPtr, std::size_t bytes) {
    return run(named("deviceMalloc"), {}, {}, [&](RecordedCall& c) {
        const gpu::Status s = gpu::cpuBackend().deviceMalloc(devPtr, bytes);
        // The allocation is entered with the device that was current at the call, which later
        // pointer checks and pointerMemoryType rely on.
        if (s == gpu::Status::Success && *devPtr) {
            memory_[reinterpret_cast<std::uintptr_t>(*devPtr)] = Allocation{bytes, c.device};
            c.handle = handleOf(*devPtr);
        }
        return s;
    });
}

gpu::Status RecordingBackend::deviceFree(void* devPtr) {
    RecordedCall c = named("deviceFree");
    c.handle = handleOf(devPtr);
    // devPtr is checked as a pointer, so freeing from another device fails and the entry stays.
    // The map is erased by exact start address.
    return run(c, {}, {devPtr}, [&](RecordedCall&) {
        const gpu::Status s = gpu::cpuBackend().deviceFree(devPtr);
        if (s == gpu::Status::Success) memory_.erase(reinterpret_cast<std::uintptr_t>(devPtr));
        return s;
    });
}

gpu::Status RecordingBackend::hostMallocPinned(void** ptr, std::size_t bytes) {
    // Pinned host memory is not entered in memory_, so later calls never device-check it.
    return run(named("hostMallocPinned"), {}, {}, [&](RecordedCall& c) {
        const gpu::Status s = gpu::cpuBackend().hostMallocPinned(ptr, bytes);
        c.handle = handleOf(*ptr);
        return s;
    });
}

gpu::Status RecordingBackend::hostFreePinned(void* ptr) {
    RecordedCall c = named("hostFreePinned");
    c.handle = handleOf(ptr);
    return run(c, {}, {}, [&](RecordedCall&) { return gpu::cpuBackend().hostFreePinned(ptr); });
}

gpu::Status RecordingBackend::memsetAsync(void* devPtr, int value, std::size_t bytes, gpu::StreamHandle stream) {
    RecordedCall c = onStream("memsetAsync", stream);
    c.dst = devPtr;
    c.widthBytes = bytes;
    // The fill value is not recorded, only the destination and the byte count, which goes in
    // widthBytes.
    return run(c, {stream}, {devPtr},
               [&](RecordedCall&) { return gpu::cpuBackend().memsetAsync(devPtr, value, bytes, stream); });
}

gpu::Status RecordingBackend::pointerMemoryType(const void* ptr, gpu::MemoryType* type, int* device) {
    RecordedCall c = named("pointerMemoryType");
    c.src = ptr;
    // The pointer is not device-checked, so another device's memory can be queried. Example: 16
    // bytes into a 64-byte block made on device 1 gives Device and 1.
    return run(c, {}, {}, [&](RecordedCall&) {
        const auto p = reinterpret_cast<std::uintptr_t>(ptr);
        auto it = memory_.upper_bound(p);
        if (it != memory_.begin()) {
            --it;
            if (p - it->first < it->second.bytes) {
                *type = gpu::MemoryType::Device;
                *device = it->second.device;
                return gpu::Status::Success;
            }
        }
        // Memory this back end did not allocate is classed by the CPU back end, with the device
        // forced to -1.
        const gpu::Status s = gpu::cpuBackend().pointerMemoryType(ptr, type, device);
        *device = -1;
        return s;
    });
}

gpu::Status RecordingBackend::mallocArray(gpu::ArrayHandle* array, int width, int height) {
    return run(named("mallocArray"), {}, {}, [&](RecordedCall& c) {
        const gpu::Status s = gpu::cpuBackend().mallocArray(array, width, height);
        if (s == gpu::Status::Success) {
            c.handle = handleOf(*array);
            // The array is remembered so that later uses from another device fail.
            remember(c.handle, c.device);
        }
        return s;
    });
}

gpu::Status RecordingBackend::freeArray(gpu::ArrayHandle array) {
    RecordedCall c = named("freeArray");
    c.handle = handleOf(array);
    // The array is checked before work, so freeing it from another device fails and it stays
    // remembered.
    return run(c, {c.handle}, {}, [&](RecordedCall&) {
        const gpu::Status s = gpu::cpuBackend().freeArray(array);
        if (s == gpu::Status::Success) forget(handleOf(array));
        return s;
    });
}

gpu::Status RecordingBackend::arrayGetExtent(gpu::ArrayHandle array, int* width, int* height) {
    RecordedCall c = named("arrayGetExtent");
    c.handle = handleOf(array);
    return run(c, {c.handle}, {},
               [&](RecordedCall&) { return gpu::cpuBackend().arrayGetExtent(array, width, height); });
}

gpu::Status RecordingBackend::copyAsync(void* dst, const void* src, std::size_t bytes, gpu::MemcpyKind kind,
                                        gpu::StreamHandle stream) {
    RecordedCall c = onStream("copyAsync", stream);
    c.dst = dst;
    c.src = src;
    c.kind = kind;
    c.widthBytes = bytes;
    // Height 1 makes a flat copy look like a single row of widthBytes in the record, in the same
    // fields that 2-D copies fill.
    c.height = 1;
    // Both ends are checked; host pointers are never in memory_, so only device allocations can
    // make the call fail.
    return run(c, {stream}, {dst, src},
               [&](RecordedCall&) { return gpu::cpuBackend().copyAsync(dst, src, bytes, kind, stream); });
}

gpu::Status RecordingBackend::copy2DAsync(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch,
                                          std::size_t widthBytes, std::size_t height, gpu::MemcpyKind kind,
                                          gpu::StreamHandle stream) {
    RecordedCall c = onStream("copy2DAsync", stream);
    c.dst = dst;
    c.src = src;
    c.dstPitch = dstPitch;
    c.srcPitch = srcPitch;
    c.widthBytes = widthBytes;
    c.height = height;
    c.kind = kind;
    return run(c, {stream}, {dst, src}, [&](RecordedCall&) {
        return gpu::cpuBackend().copy2DAsync(dst, dstPitch, src, srcPitch, widthBytes, height, kind, stream);
    });
}

gpu::Status RecordingBackend::copy2DToArrayAsync(gpu::ArrayHandle dst, std::size_t dstXBytes, std::size_t dstY,
                                                 const void* src, std::size_t srcPitch, std::size_t widthBytes,
                                                 std::size_t height, gpu::MemcpyKind kind, gpu::StreamHandle stream) {
    RecordedCall c = onStream("copy2DToArrayAsync", stream);
    c.handle = handleOf(dst);
    c.src = src;
    c.srcPitch = srcPitch;
    c.widthBytes = widthBytes;
    c.height = height;
    c.kind = kind;
    // The array is checked along with the stream; dstXBytes and dstY are passed on but not
    // recorded.
    return run(c, {stream, c.handle}, {src}, [&](RecordedCall&) {
        return gpu::cpuBackend().copy2DToArrayAsync(dst, dstXBytes, dstY, src, srcPitch, widthBytes, height, kind,
                                                    stream);
    });
}

gpu::Status RecordingBackend::copy2DFromArrayAsync(void* dst, std::size_t dstPitch, gpu::ArrayHandle src,
                                                   std::size_t srcXBytes, std::size_t srcY, std::size_t widthBytes,
                                                   std::size_t height, gpu::MemcpyKind kind, gpu::StreamHandle stream) {
    RecordedCall c = onStream("copy2DFromArrayAsync", stream);
    c.handle = handleOf(src);
    c.dst = dst;
    c.dstPitch = dstPitch;
    c.widthBytes = widthBytes;
    c.height = height;
    c.kind = kind;
    return run(c, {stream, c.handle}, {dst}, [&](RecordedCall&) {
        return gpu::cpuBackend().copy2DFromArrayAsync(dst, dstPitch, src, srcXBytes, srcY, widthBytes, height, kind,
                                                      stream);
    });
}

gpu::Status RecordingBackend::createTextureObject(gpu::TextureObject* texture, const gpu::ResourceDesc& resource,
                                                  const gpu::TextureDesc& desc) {
    RecordedCall c = named("createTextureObject");
    c.src = resource.devPtr;
    c.srcPitch = resource.pitchBytes;
    // A pitch view carries no array, so this key is 0 and is skipped by foreign(). A view over an
    // array carries a null devPtr, which foreignPointer() passes.
    const std::uint64_t array = handleOf(resource.array);
    return run(c, {array}, {resource.devPtr}, [&](RecordedCall& call) {
        const gpu::Status s = gpu::cpuBackend().createTextureObject(texture, resource, desc);
        if (s == gpu::Status::Success) {
            call.handle = *texture;
            // Texture values share handles_ with arrays, surfaces, streams and events.
            remember(*texture, call.device);
        }
        return s;
    });
}

gpu::Status RecordingBackend::destroyTextureObject(gpu::TextureObject texture) {
    RecordedCall c = named("destroyTextureObject");
    c.handle = texture;
    return run(c, {texture}, {}, [&](RecordedCall&) {
        const gpu::Status s = gpu::cpuBackend().destroyTextureObject(texture);
        if (s == gpu::Status::Success) forget(texture);
        return s;
    });
}

gpu::Status RecordingBackend::getTextureObjectResourceDesc(gpu::ResourceDesc* resource, gpu::TextureObject texture) {
    RecordedCall c = named("getTextureObjectResourceDesc");
    c.handle = texture;
    return run(c, {texture}, {},
               [&](RecordedCall&) { return gpu::cpuBackend().getTextureObjectResourceDesc(resource, texture); });
}

gpu::Status RecordingBackend::createSurfaceObject(gpu::SurfaceObject* surface, gpu::ArrayHandle array) {
    return run(named("createSurfaceObject"), {handleOf(array)}, {}, [&](RecordedCall& c) {
        const gpu::Status s = gpu::cpuBackend().createSurfaceObject(surface, array);
        if (s == gpu::Status::Success) {
            c.handle = *surface;
            remember(*surface, c.device);
        }
        return s;
    });
}

gpu::Status RecordingBackend::destroySurfaceObject(gpu::SurfaceObject surface) {
    RecordedCall c = named("destroySurfaceObject");
    c.handle = surface;
    return run(c, {surface}, {}, [&](RecordedCall&) {
        const gpu::Status s = gpu::cpuBackend().destroySurfaceObject(surface);
        if (s == gpu::Status::Success) forget(surface);
        return s;
    });
}

gpu::Status RecordingBackend::streamCreate(gpu::StreamHandle* stream, unsigned flags) {
    RecordedCall c = named("streamCreate");
    // The stream flags are kept in widthBytes.
    c.widthBytes = flags;
    return run(c, {}, {}, [&](RecordedCall& call) {
        const gpu::Status s = gpu::cpuBackend().streamCreate(stream, flags);
        if (s == gpu::Status::Success) {
            call.handle = *stream;
            remember(*stream, call.device);
        }
        return s;
    });
}

gpu::Status RecordingBackend::streamDestroy(gpu::StreamHandle stream) {
    RecordedCall c = named("streamDestroy");
    c.handle = stream;
    return run(c, {stream}, {}, [&](RecordedCall&) {
        const gpu::Status s = gpu::cpuBackend().streamDestroy(stream);
        if (s == gpu::Status::Success) forget(stream);
        return s;
    });
}

gpu::Status RecordingBackend::streamSynchronize(gpu::StreamHandle stream) {
    return run(onStream("streamSynchronize", stream), {stream}, {},
               [&](RecordedCall&) { return gpu::cpuBackend().streamSynchronize(stream); });
}

gpu::Status RecordingBackend::eventCreate(gpu::EventHandle* event) {
    return run(named("eventCreate"), {}, {}, [&](RecordedCall& c) {
        const gpu::Status s = gpu::cpuBackend().eventCreate(event);
        if (s == gpu::Status::Success) {
            c.handle = *event;
            remember(*event, c.device);
        }
        return s;
    });
}

gpu::Status RecordingBackend::eventDestroy(gpu::EventHandle event) {
    RecordedCall c = named("eventDestroy");
    c.handle = event;
    return run(c, {event}, {}, [&](RecordedCall&) {
        const gpu::Status s = gpu::cpuBackend().eventDestroy(event);
        if (s == gpu::Status::Success) forget(event);
        return s;
    });
}

gpu::Status RecordingBackend::eventRecord(gpu::EventHandle event, gpu::StreamHandle stream) {
    RecordedCall c = onStream("eventRecord", stream);
    c.handle = event;
    // Both the event and the stream must belong to the current device.
    return run(c, {event, stream}, {}, [&](RecordedCall&) { return gpu::cpuBackend().eventRecord(event, stream); });
}

gpu::Status RecordingBackend::eventSynchronize(gpu::EventHandle event) {
    RecordedCall c = named("eventSynchronize");
    c.handle = event;
    return run(c, {event}, {}, [&](RecordedCall&) { return gpu::cpuBackend().eventSynchronize(event); });
}

gpu::Status RecordingBackend::eventElapsedTime(float* milliseconds, gpu::EventHandle start, gpu::EventHandle end) {
    // Both events are checked against the current device; neither is stored in the record.
    return run(named("eventElapsedTime"), {start, end}, {},
               [&](RecordedCall&) { return gpu::cpuBackend().eventElapsedTime(milliseconds, start, end); });
}

}  // namespace tovxtest
