// Back-end selection, forwarding of facade calls, and the per-thread last error.
#include "gpu/gpu_runtime.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "gpu/device_backend.h"
#include "log/Logger.h"

namespace tovx {
namespace gpu {

namespace {

// Each thread keeps its own last error. Only a failed status passed to recordError overwrites it,
// and only getLastError or checkStatus resets it to Success.
thread_local Status tlLastError = Status::Success;
// A back end offered by a test. selectBackend reads it once, so an offer made after the first
// activeDeviceBackend call never takes effect.
std::atomic<DeviceBackend*> gOfferedBackend{nullptr};

// Compares against kMinComputeMajor.kMinComputeMinor, which is 7.5. For example, 7.5 and 8.0 pass,
// while 7.2 fails on the minor number and 6.1 fails on the major number.
bool capabilityRunsKernels(int major, int minor) {
    return major > kMinComputeMajor || (major == kMinComputeMajor && minor >= kMinComputeMinor);
}

// Devices whose compute capability the kernels were built for; the others are logged.
int usableDevices(DeviceBackend& cuda, int devices) {
    Logger& log = Logger::getInstance();
    int usable = 0;
    // Every device is probed, even after a usable one is found. Each unusable device gets its own
    // log line, and the probing never stops early.
    for (int device = 0; device < devices; ++device) {
        int major = 0, minor = 0;
        const Status s = cuda.computeCapability(device, &major, &minor);
        if (s == Status::Success && capabilityRunsKernels(major, minor)) {
            ++usable;
            continue;
        }
        // Tells a device whose capability could not be read apart from one that was read but is
        // too old. Only the second message reports the numbers it found.
        if (s != Status::Success)
            log.logMessage(LOG_ERROR, "❌ CUDA device %d: compute capability unreadable: %s (%d)", device,
                           errorString(s), static_cast<int>(s));
        else
            log.logMessage(LOG_ERROR, "❌ CUDA device %d has compute capability %d.%d; the kernels need %d.%d or newer",
                           device, major, minor, kMinComputeMajor, kMinComputeMinor);
    }
    // Counts usable devices only. Device indices are not kept, so the caller learns how many
    // devices can run the kernels but not which ones.
    return usable;
}

// Runs once per process through the static in activeDeviceBackend. Its log lines therefore appear
// once, at the first facade call that needs a back end.
DeviceBackend* selectBackend() {
    const char* forced = std::getenv("TOVX_DEVICE");
    // The match is exact and case-sensitive, so "CPU" is not recognised. An empty TOVX_DEVICE logs
    // nothing and falls through to automatic choice, because the check below also needs a first
    // character.
    const bool wantCpu = forced && std::strcmp(forced, "cpu") == 0;
    const bool wantCuda = forced && std::strcmp(forced, "cuda") == 0;
    Logger& log = Logger::getInstance();
    if (forced && *forced && !wantCpu && !wantCuda)
        log.logMessage(LOG_ERROR, "❌ TOVX_DEVICE=%s is not recognised (use cpu or cuda); choosing automatically",
                       forced);
    // An offered back end takes the CUDA candidate's place. When the build has CUDA, cudaBackend
    // is used only if no back end was offered, and a CPU build without an offer has no candidate
    // at all.
    DeviceBackend* cuda = gOfferedBackend.load();
#ifdef TOVX_HAVE_CUDA
    if (!cuda) cuda = &cudaBackend();
#endif
    // Forcing cpu skips the device probe entirely, so no CUDA call is made and no device is
    // logged.
    if (cuda && !wantCpu) {
        const int devices = cuda->deviceCount();
        // A zero or negative device count skips the probe and counts as no usable devices.
        const int usable = devices > 0 ? usableDevices(*cuda, devices) : 0;
        // For example, two devices at 6.1 and 8.6 give devices 2 and usable 1. CUDA is then
        // chosen, and the log line reads "2 devices, 1 usable".
        if (usable > 0) {
            log.logMessage(LOG_INFO, "✓ Device back end: CUDA (%d device%s, %d usable)", devices,
                           devices == 1 ? "" : "s", usable);
            return cuda;
        }
        // No return happens here, so control continues to the CPU fallback below.
        if (wantCuda)
            log.logMessage(LOG_ERROR,
                           "❌ TOVX_DEVICE=cuda but no usable CUDA device or driver is available; using the CPU");
    } else if (wantCuda) {
        log.logMessage(LOG_ERROR, "❌ TOVX_DEVICE=cuda but this build has no CUDA back end; using the CPU");
    }
    // Every path that does not return the CUDA candidate ends here, including a forced cuda with
    // no usable device.
    DeviceBackend& cpu = cpuBackend();
    log.logMessage(LOG_INFO, "✓ Device back end: CPU (%d worker threads)", cpuThreadCount());
    return &cpu;
}

}  // namespace

// Has effect only if called before the first activeDeviceBackend call, because the selection is
// cached in a function-local static.
void offerBackendForTesting(DeviceBackend& backend) { gOfferedBackend.store(&backend); }

DeviceBackend& activeDeviceBackend() {
    // A function-local static is initialised once, and the language makes that initialisation
    // thread-safe. Concurrent first calls therefore run selectBackend a single time.
    static DeviceBackend* backend = selectBackend();
    return *backend;
}

// A Success status never clears an earlier failure. The status is returned unchanged so launchers
// can write `return recordError(s);`.
Status recordError(Status status) {
    if (status != Status::Success) tlLastError = status;
    return status;
}

Backend activeBackend() { return activeDeviceBackend().kind(); }

// Any value other than Cuda is named "CPU".
const char* backendName(Backend backend) { return backend == Backend::Cuda ? "CUDA" : "CPU"; }

double warmUp() { return activeDeviceBackend().warmUp(); }

bool launchesRunOnDevice() { return activeDeviceBackend().launchesRunOnDevice(); }

bool acceptsCudaImages() { return activeDeviceBackend().kind() == Backend::Cuda; }

int deviceCount() { return activeDeviceBackend().deviceCount(); }

// Checks the range against deviceCount before anything else, so the capability query never
// receives an out-of-range index. For a non-CUDA back end, every in-range device counts as able to
// run the kernels.
bool deviceRunsKernels(int device) {
    int major = 0, minor = 0;
    if (device < 0 || device >= deviceCount()) return false;
    if (activeDeviceBackend().kind() != Backend::Cuda) return true;
    return activeDeviceBackend().computeCapability(device, &major, &minor) == Status::Success &&
           capabilityRunsKernels(major, minor);
}

std::size_t texturePitchAlignment() { return activeDeviceBackend().texturePitchAlignment(); }

// A failed call is logged with its name and becomes the thread's last error.
static Status failed(const char* call, Status status) {
    // Logs the failing call's name and then stores the status as this thread's last error. The
    // caller gets the same status back.
    Logger::getInstance().logMessage(LOG_ERROR, "❌ gpu::%s failed: %s (%d)", call, errorString(status),
                                     static_cast<int>(status));
    return recordError(status);
}

// __func__ expands inside the facade function that uses the macro, so the log names the public
// call, for example "deviceMalloc", rather than "failed".
#define TOVX_FAIL(status) return failed(__func__, status)

// Back ends may run out of host memory for their bookkeeping; no exception leaves the facade.
#define TOVX_FORWARD(call)                                                                                             \
    try {                                                                                                              \
        const Status forwarded = activeDeviceBackend().call;                                                           \
        return forwarded == Status::Success ? forwarded : failed(__func__, forwarded);                                 \
    } catch (const std::bad_alloc&) {                                                                                  \
        TOVX_FAIL(Status::OutOfMemory);                                                                                \
    } catch (...) {                                                                                                    \
        TOVX_FAIL(Status::Unknown);                                                                                    \
    }

Status deviceMalloc(void** devPtr, std::size_t bytes) {
    // The output pointer is cleared before forwarding, so it is null after any rejection made
    // here.
    if (!devPtr) TOVX_FAIL(Status::InvalidValue);
    *devPtr = nullptr;
    TOVX_FORWARD(deviceMalloc(devPtr, bytes));
}
Status deviceFree(void* devPtr) {
    // Freeing null succeeds without reaching the back end and without touching the last error, as
    // free() does.
    if (!devPtr) return Status::Success;
    TOVX_FORWARD(deviceFree(devPtr));
}
Status hostMallocPinned(void** ptr, std::size_t bytes) {
    if (!ptr) TOVX_FAIL(Status::InvalidValue);
    *ptr = nullptr;
    TOVX_FORWARD(hostMallocPinned(ptr, bytes));
}
Status hostFreePinned(void* ptr) {
    if (!ptr) return Status::Success;
    TOVX_FORWARD(hostFreePinned(ptr));
}
Status memsetAsync(void* devPtr, int value, std::size_t bytes, StreamHandle stream) {
    // The zero-size check comes before the pointer check, so memsetAsync(nullptr, 0, 0) returns
    // Success.
    if (bytes == 0) return Status::Success;
    if (!devPtr) TOVX_FAIL(Status::InvalidValue);
    TOVX_FORWARD(memsetAsync(devPtr, value, bytes, stream));
}
Status pointerMemoryType(const void* ptr, MemoryType* type, int* device) {
    if (!type) TOVX_FAIL(Status::InvalidValue);
    *type = MemoryType::Unregistered;
    // A local stands in for an omitted device pointer. This lets the back end always write through
    // a valid pointer, and -1 is the default it sees.
    int ignored = -1;
    if (!device) device = &ignored;
    *device = -1;
    TOVX_FORWARD(pointerMemoryType(ptr, type, device));
}

Status getDevice(int* device) {
    if (!device) TOVX_FAIL(Status::InvalidValue);
    TOVX_FORWARD(getDevice(device));
}
Status setDevice(int device) {
    // Only negative ordinals are rejected here. The upper bound is left to the back end.
    if (device < 0) TOVX_FAIL(Status::InvalidDevice);
    TOVX_FORWARD(setDevice(device));
}

Status mallocArray(ArrayHandle* array, int width, int height) {
    if (!array) TOVX_FAIL(Status::InvalidValue);
    *array = nullptr;
    if (width <= 0 || height <= 0) TOVX_FAIL(Status::InvalidValue);
    TOVX_FORWARD(mallocArray(array, width, height));
}
Status freeArray(ArrayHandle array) {
    if (!array) return Status::Success;
    TOVX_FORWARD(freeArray(array));
}
Status arrayGetExtent(ArrayHandle array, int* width, int* height) {
    if (!array || !width || !height) TOVX_FAIL(Status::InvalidValue);
    TOVX_FORWARD(arrayGetExtent(array, width, height));
}

Status copyAsync(void* dst, const void* src, std::size_t bytes, MemcpyKind kind, StreamHandle stream) {
    // A zero-byte copy succeeds even with null pointers, because the size test runs first.
    if (bytes == 0) return Status::Success;
    if (!dst || !src) TOVX_FAIL(Status::InvalidValue);
    TOVX_FORWARD(copyAsync(dst, src, bytes, kind, stream));
}
Status copy2DAsync(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch, std::size_t widthBytes,
                   std::size_t height, MemcpyKind kind, StreamHandle stream) {
    if (widthBytes == 0 || height == 0) return Status::Success;
    if (!dst || !src) TOVX_FAIL(Status::InvalidValue);
    // A row cannot be wider than either pitch. For example, 256 float4 texels make 4096 bytes, so
    // a dstPitch of 4000 yields InvalidPitchValue.
    if (widthBytes > dstPitch || widthBytes > srcPitch) TOVX_FAIL(Status::InvalidPitchValue);
    TOVX_FORWARD(copy2DAsync(dst, dstPitch, src, srcPitch, widthBytes, height, kind, stream));
}
Status copy2DToArrayAsync(ArrayHandle dst, std::size_t dstXBytes, std::size_t dstY, const void* src,
                          std::size_t srcPitch, std::size_t widthBytes, std::size_t height, MemcpyKind kind,
                          StreamHandle stream) {
    if (widthBytes == 0 || height == 0) return Status::Success;
    if (!dst || !src) TOVX_FAIL(Status::InvalidValue);
    // Only the source has a pitch here. The array's offsets and bounds are left to the back end.
    if (widthBytes > srcPitch) TOVX_FAIL(Status::InvalidPitchValue);
    TOVX_FORWARD(copy2DToArrayAsync(dst, dstXBytes, dstY, src, srcPitch, widthBytes, height, kind, stream));
}
Status copy2DFromArrayAsync(void* dst, std::size_t dstPitch, ArrayHandle src, std::size_t srcXBytes, std::size_t srcY,
                            std::size_t widthBytes, std::size_t height, MemcpyKind kind, StreamHandle stream) {
    if (widthBytes == 0 || height == 0) return Status::Success;
    if (!dst || !src) TOVX_FAIL(Status::InvalidValue);
    if (widthBytes > dstPitch) TOVX_FAIL(Status::InvalidPitchValue);
    TOVX_FORWARD(copy2DFromArrayAsync(dst, dstPitch, src, srcXBytes, srcY, widthBytes, height, kind, stream));
}

Status createTextureObject(TextureObject* texture, const ResourceDesc& resource, const TextureDesc& desc) {
    if (!texture) TOVX_FAIL(Status::InvalidValue);
    *texture = 0;
    // Accepts only raw values 0 to 3, which are Wrap through Border. A value cast from another
    // integer, such as 7, is rejected before it reaches the back end.
    for (AddressMode mode : desc.addressMode)
        if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > 3) TOVX_FAIL(Status::InvalidValue);
    if (desc.filterMode != FilterMode::Point && desc.filterMode != FilterMode::Linear) TOVX_FAIL(Status::InvalidValue);
    TOVX_FORWARD(createTextureObject(texture, resource, desc));
}
Status destroyTextureObject(TextureObject texture) {
    if (!texture) return Status::Success;
    TOVX_FORWARD(destroyTextureObject(texture));
}
Status getTextureObjectResourceDesc(ResourceDesc* resource, TextureObject texture) {
    // The pointer and handle are checked before the reset, so on that rejection *resource keeps
    // its old contents.
    if (!resource || !texture) TOVX_FAIL(Status::InvalidValue);
    *resource = ResourceDesc{};
    TOVX_FORWARD(getTextureObjectResourceDesc(resource, texture));
}
Status createSurfaceObject(SurfaceObject* surface, ArrayHandle array) {
    if (!surface) TOVX_FAIL(Status::InvalidValue);
    *surface = 0;
    if (!array) TOVX_FAIL(Status::InvalidValue);
    TOVX_FORWARD(createSurfaceObject(surface, array));
}
Status destroySurfaceObject(SurfaceObject surface) {
    if (!surface) return Status::Success;
    TOVX_FORWARD(destroySurfaceObject(surface));
}

Status streamCreate(StreamHandle* stream, unsigned flags) {
    // Only the kStreamNonBlocking bit is allowed. For example, flags 3 leaves bit 2 after masking
    // and is rejected. On that rejection *stream is not written.
    if (!stream || (flags & ~kStreamNonBlocking) != 0) TOVX_FAIL(Status::InvalidValue);
    *stream = kDefaultStream;
    TOVX_FORWARD(streamCreate(stream, flags));
}
Status streamDestroy(StreamHandle stream) {
    // The default stream is never destroyed. Passing it succeeds without reaching the back end.
    if (stream == kDefaultStream) return Status::Success;
    TOVX_FORWARD(streamDestroy(stream));
}
// No checks are made here, so the default stream is forwarded like any other handle.
Status streamSynchronize(StreamHandle stream) { TOVX_FORWARD(streamSynchronize(stream)); }
Status eventCreate(EventHandle* event) {
    if (!event) TOVX_FAIL(Status::InvalidValue);
    *event = 0;
    TOVX_FORWARD(eventCreate(event));
}
Status eventDestroy(EventHandle event) {
    if (!event) return Status::Success;
    TOVX_FORWARD(eventDestroy(event));
}
Status eventRecord(EventHandle event, StreamHandle stream) {
    if (!event) TOVX_FAIL(Status::InvalidResourceHandle);
    TOVX_FORWARD(eventRecord(event, stream));
}
Status eventSynchronize(EventHandle event) {
    if (!event) TOVX_FAIL(Status::InvalidResourceHandle);
    TOVX_FORWARD(eventSynchronize(event));
}
Status eventElapsedTime(float* milliseconds, EventHandle start, EventHandle end) {
    if (!milliseconds) TOVX_FAIL(Status::InvalidValue);
    // The output pointer is tested before the events, so a call that fails both checks reports
    // InvalidValue.
    if (!start || !end) TOVX_FAIL(Status::InvalidResourceHandle);
    TOVX_FORWARD(eventElapsedTime(milliseconds, start, end));
}

#undef TOVX_FORWARD
#undef TOVX_FAIL

// Reads and clears only the calling thread's value. Other threads keep their own last errors.
Status getLastError() {
    const Status status = tlLastError;
    tlLastError = Status::Success;
    return status;
}

Status peekAtLastError() { return tlLastError; }

// Covers every enumerator. A value outside them can only come from a cast, for example a CUDA code
// the enum does not name.
const char* errorString(Status status) {
    switch (status) {
    case Status::Success: return "no error";
    case Status::InvalidValue: return "invalid argument";
    case Status::OutOfMemory: return "out of memory";
    case Status::NotInitialized: return "initialization error";
    case Status::InvalidConfiguration: return "invalid launch configuration";
    case Status::InvalidPitchValue: return "invalid pitch argument";
    case Status::InvalidMemcpyDirection: return "copy direction does not match the memory";
    case Status::InsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
    case Status::NoKernelImageForDevice: return "no kernel image is available for execution on the device";
    case Status::NoDevice: return "no CUDA-capable device is detected";
    case Status::InvalidDevice: return "invalid device ordinal";
    case Status::InvalidResourceHandle: return "invalid resource handle";
    case Status::NotReady: return "device not ready";
    case Status::IllegalAddress: return "an illegal memory access was encountered";
    case Status::LaunchFailure: return "unspecified launch failure (kernel fault)";
    case Status::NotSupported: return "operation not supported";
    case Status::Unknown: return "unknown error";
    }
#ifdef TOVX_HAVE_CUDA
    // In a CUDA build, codes without a case get their text from the CUDA back end.
    return cudaBackend().errorString(status);
#else
    return "unrecognised error code";
#endif
}

bool checkStatus(Status status, const char* call, const char* file, int line) {
    if (status == Status::Success) return true;
    getLastError();  // logged here, so it must not surface again in a later check
    // Logs only the file name. For example, "src/gpu/x.cpp" becomes "x.cpp", and a path without
    // '/' is printed whole.
    const char* base = std::strrchr(file, '/');
    Logger::getInstance().logMessage(LOG_ERROR, "❌ %s failed at %s:%d: %s (%d)", call, base ? base + 1 : file, line,
                                     errorString(status), static_cast<int>(status));
    return false;
}

}  // namespace gpu
}  // namespace tovx
