// The CPU back end: "device" memory is host memory the runtime tracks, so copies, textures and surfaces
// can be checked the way CUDA checks them, and a bad handle or size is an error instead of a crash.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "gpu/cpu/cpu_launch.h"
#include "gpu/cpu/cpu_texture.h"
#include "gpu/device_backend.h"
#include "log/Logger.h"

namespace tovx {
namespace gpu {
namespace cpu {

namespace {

using Clock = std::chrono::steady_clock;
// Emulates a CUDA device on the host: allocations, arrays, texture and surface objects, streams
// and events are kept in maps keyed by the handle or address returned to the caller, so each call
// can look its handle up and refuse one it does not know. Every copy, memset and record runs at
// once under the single mutex_, which keeps stream order without a queue. Kernel errors reach a
// stream only through setStreamError and are reported, then cleared, by streamSynchronize.
// Launches go through prepareLaunch, which checks the grid and splits it into work items, and then
// finishLaunch, which turns a surface fault recorded by tovxCpuSurfaceFault into LaunchFailure.
constexpr std::size_t kAllocationAlignment = 512;   // CUDA's texture alignment
constexpr std::size_t kTexturePitchAlignment = 32;  // CUDA's texture pitch alignment on current GPUs
// Upper bound on an array's or pitch-2-D texture's width and height; larger values are refused
// with InvalidValue.
constexpr int kMaxArrayDimension = 65536;

// One tracked block; bytes is the size the caller asked for, not the rounded size, so range checks
// stop at the requested end.
struct Allocation {
    std::size_t bytes = 0;
    std::shared_ptr<unsigned char> memory;
};

// A CUDA-style 2-D array held as packed rows; a shared_ptr owns it, so textures and surfaces made
// from it can hold it alive.
struct CpuArray {
    std::shared_ptr<unsigned char> memory;
    int width = 0;
    int height = 0;
    // Packed row length, width * kTexelBytes, with no padding, so the array's size is pitch *
    // height.
    std::size_t pitch = 0;
};

// The sampling record comes first so that the handle is a pointer to it.
struct CpuTextureObject {
    TovxCpuTexture sampler;
    ResourceDesc resource;
    // Holds the array or device block the sampler reads from, so base stays valid while the
    // texture exists, even after that array or block has been released.
    std::shared_ptr<const void> keepAlive;
};

struct CpuSurfaceObject {
    TovxCpuSurface target;
    // Holds the array behind target.base alive for as long as the surface object exists.
    std::shared_ptr<CpuArray> keepAlive;
};

struct CpuStream {
    // The first error reported for work on this stream, kept until streamSynchronize returns and
    // clears it.
    Status pendingError = Status::Success;
};

// The host clock time of the last eventRecord; recorded stays false until then, and
// eventElapsedTime refuses an event that was never recorded.
struct CpuEvent {
    Clock::time_point time;
    bool recorded = false;
};

// Bytes from the first byte of the first row to the end of the last row; the last row counts only
// widthBytes, not a full pitch. Example: pitch 1024, width 800 bytes, height 3 gives 2 * 1024 +
// 800 = 2848. Returns false if that sum overflows size_t.
bool spanBytes(std::size_t pitch, std::size_t widthBytes, std::size_t height, std::size_t* span) {
    std::size_t rows = 0;
    if (__builtin_mul_overflow(height - 1, pitch, &rows)) return false;
    return !__builtin_add_overflow(rows, widthBytes, span);
}

// 128 KiB; rounded sizes at or above this go to mmap, smaller ones to aligned_alloc.
constexpr std::size_t kSystemAllocationThreshold = std::size_t(128) << 10;

// Returns zero-filled memory aligned to 512 bytes, or null if the size overflows or the system
// refuses. The shared_ptr's deleter matches how the block was obtained, munmap or free, so owners
// never need to know which path was taken.
std::shared_ptr<unsigned char> alignedBytes(std::size_t bytes) {
    std::size_t rounded = 0;
    if (__builtin_add_overflow(bytes, kAllocationAlignment - 1, &rounded)) return nullptr;
    // Rounds up to a multiple of 512: 1000 + 511 = 1511, minus 1511 % 512 = 487, gives 1024.
    // aligned_alloc needs a size that is a multiple of the alignment.
    rounded -= rounded % kAllocationAlignment;
    // Image-sized blocks come straight from the system and go back to it when freed, as device memory
    // would: the C heap keeps freed large blocks, so renders that make and free frame copies would
    // otherwise hold on to tens of megabytes.
    if (rounded >= kSystemAllocationThreshold) {
        // Anonymous mappings come back zero-filled, so this path needs no memset.
        void* memory = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return nullptr;
        return std::shared_ptr<unsigned char>(static_cast<unsigned char*>(memory),
                                              [rounded](unsigned char* p) { ::munmap(p, rounded); });
    }
    void* memory = std::aligned_alloc(kAllocationAlignment, rounded);
    if (!memory) return nullptr;
    // Zeroed here so both paths hand out zeroed memory.
    std::memset(memory, 0, rounded);
    return std::shared_ptr<unsigned char>(static_cast<unsigned char*>(memory), [](unsigned char* p) { std::free(p); });
}

// The single CPU DeviceBackend. Every public method that reads or writes the maps takes mutex_,
// and the private helpers after it expect the caller to hold it already. reserve is the one
// exception and takes the lock itself, so it must not be called with the lock held.
class CpuBackend final : public DeviceBackend {
public:
    Backend kind() const override { return Backend::Cpu; }

    // Starts the worker pool ahead of the first launch and returns how long that took, in
    // milliseconds.
    double warmUp() override {
        const auto start = Clock::now();
        WorkerPool::instance().start();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    // Kernels run here on the processor, and this backend accepts any launch; its own launches
    // check their configuration in prepareLaunch.
    bool launchesRunOnDevice() const override { return false; }
    Status willLaunch(const char*, const LaunchConfig&) override { return Status::Success; }

    // One device, 0, of no compute capability: it runs every kernel on the processor.
    int deviceCount() override { return 1; }
    Status getDevice(int* device) override {
        *device = 0;
        return Status::Success;
    }
    Status setDevice(int device) override { return device == 0 ? Status::Success : Status::InvalidDevice; }
    // Writes 0.0 for any device, but returns NotSupported even for device 0, so callers cannot
    // treat the CPU as a real compute capability.
    Status computeCapability(int device, int* major, int* minor) override {
        *major = *minor = 0;
        return device == 0 ? Status::NotSupported : Status::InvalidDevice;
    }
    std::size_t texturePitchAlignment() override { return kTexturePitchAlignment; }

    // ---- memory ----
    Status deviceMalloc(void** devPtr, std::size_t bytes) override {
        // A zero-byte request succeeds without writing *devPtr and reserves nothing.
        if (bytes == 0) return Status::Success;
        // The byte count is charged to the budget before allocating and given back below if the
        // allocation fails, so deviceBytes_ only counts live blocks.
        if (!reserve(bytes)) return Status::OutOfMemory;
        auto memory = alignedBytes(bytes);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!memory) {
            deviceBytes_ -= bytes;
            return Status::OutOfMemory;
        }
        // Keyed by start address; find then locates the block that holds any interior pointer.
        device_[reinterpret_cast<std::uintptr_t>(memory.get())] = Allocation{bytes, memory};
        *devPtr = memory.get();
        return Status::Success;
    }

    // Only the exact start pointer frees a block: map::find matches the key, so an interior
    // pointer returns InvalidValue.
    Status deviceFree(void* devPtr) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = device_.find(reinterpret_cast<std::uintptr_t>(devPtr));
        if (it == device_.end()) return Status::InvalidValue;
        deviceBytes_ -= it->second.bytes;
        device_.erase(it);
        return Status::Success;
    }

    // Pinned host memory is not charged to the device budget and is tracked only so
    // pointerMemoryType can report it and hostFreePinned can release it.
    Status hostMallocPinned(void** ptr, std::size_t bytes) override {
        if (bytes == 0) return Status::Success;
        auto memory = alignedBytes(bytes);
        if (!memory) return Status::OutOfMemory;
        std::lock_guard<std::mutex> lock(mutex_);
        pinned_[reinterpret_cast<std::uintptr_t>(memory.get())] = Allocation{bytes, memory};
        *ptr = memory.get();
        return Status::Success;
    }

    Status hostFreePinned(void* ptr) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // erase returns the number removed, so an unknown or interior pointer gives InvalidValue.
        return pinned_.erase(reinterpret_cast<std::uintptr_t>(ptr)) ? Status::Success : Status::InvalidValue;
    }

    // The range must lie inside one device allocation; memset stores value converted to unsigned
    // char in every byte.
    Status memsetAsync(void* devPtr, int value, std::size_t bytes, StreamHandle stream) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!findStream(stream)) return Status::InvalidResourceHandle;
        const Status s = checkDeviceSpan(devPtr, bytes);
        if (s != Status::Success) return s;
        std::memset(devPtr, value, bytes);
        return Status::Success;
    }

    Status pointerMemoryType(const void* ptr, MemoryType* type, int* device) override {
        std::lock_guard<std::mutex> lock(mutex_);
        *device = -1;
        // Interior pointers are recognised, since find looks for the containing block; a device
        // pointer reports device 0, and anything else reports -1.
        if (find(device_, ptr)) {
            *type = MemoryType::Device;
            *device = 0;
        } else if (find(pinned_, ptr)) {
            *type = MemoryType::Host;
        } else {
            *type = MemoryType::Unregistered;
        }
        return Status::Success;
    }

    // ---- arrays ----
    Status mallocArray(ArrayHandle* array, int width, int height) override {
        // Only the upper bound is checked here.
        if (width > kMaxArrayDimension || height > kMaxArrayDimension) return Status::InvalidValue;
        auto a = std::make_shared<CpuArray>();
        a->width = width;
        a->height = height;
        a->pitch = static_cast<std::size_t>(width) * kTexelBytes;
        const std::size_t bytes = a->pitch * static_cast<std::size_t>(height);
        // The array's bytes count against the same budget as deviceMalloc; freeArray returns the
        // same pitch * height.
        if (!reserve(bytes)) return Status::OutOfMemory;
        a->memory = alignedBytes(bytes);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!a->memory) {
            deviceBytes_ -= bytes;
            return Status::OutOfMemory;
        }
        *array = reinterpret_cast<ArrayHandle>(a.get());
        // The handle is the CpuArray's address, so it is unique while the array lives in arrays_.
        arrays_[*array] = std::move(a);
        return Status::Success;
    }

    Status freeArray(ArrayHandle array) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = arrays_.find(array);
        if (it == arrays_.end()) return Status::InvalidResourceHandle;
        // Recomputed from pitch and height, the same product that was reserved in mallocArray.
        deviceBytes_ -= it->second->pitch * static_cast<std::size_t>(it->second->height);
        arrays_.erase(it);
        return Status::Success;
    }

    Status arrayGetExtent(ArrayHandle array, int* width, int* height) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = arrays_.find(array);
        if (it == arrays_.end()) return Status::InvalidResourceHandle;
        *width = it->second->width;
        *height = it->second->height;
        return Status::Success;
    }

    // ---- copies (run at once: the stream order is kept trivially) ----
    Status copyAsync(void* dst, const void* src, std::size_t bytes, MemcpyKind kind, StreamHandle stream) override {
        // A linear copy is a 2-D copy of one row whose pitch equals its length, so its span is
        // exactly bytes.
        return copy2DAsync(dst, bytes, src, bytes, bytes, 1, kind, stream);
    }

    Status copy2DAsync(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch, std::size_t widthBytes,
                       std::size_t height, MemcpyKind kind, StreamHandle stream) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!findStream(stream)) return Status::InvalidResourceHandle;
        // Which ends the caller declares to be device memory; Default declares neither, and
        // checkSide then decides from the address.
        const bool srcDevice = kind == MemcpyKind::DeviceToHost || kind == MemcpyKind::DeviceToDevice;
        const bool dstDevice = kind == MemcpyKind::HostToDevice || kind == MemcpyKind::DeviceToDevice;
        // The source is checked before the destination, so a fault on both ends reports the
        // source's status.
        Status s = checkSide(src, srcPitch, widthBytes, height, srcDevice, kind);
        if (s == Status::Success) s = checkSide(dst, dstPitch, widthBytes, height, dstDevice, kind);
        if (s != Status::Success) return s;
        // memmove, so overlapping ranges in one device block copy correctly.
        copyRows(static_cast<unsigned char*>(dst), dstPitch, static_cast<const unsigned char*>(src), srcPitch,
                 widthBytes, height);
        return Status::Success;
    }

    Status copy2DToArrayAsync(ArrayHandle dst, std::size_t dstXBytes, std::size_t dstY, const void* src,
                              std::size_t srcPitch, std::size_t widthBytes, std::size_t height, MemcpyKind kind,
                              StreamHandle stream) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!findStream(stream)) return Status::InvalidResourceHandle;
        CpuArray* a = findArray(dst);
        if (!a) return Status::InvalidResourceHandle;
        // The array is always the device end, so a direction that names the destination as host is
        // refused.
        if (kind == MemcpyKind::HostToHost || kind == MemcpyKind::DeviceToHost) return Status::InvalidMemcpyDirection;
        // The window is checked in bytes against the packed row. Example: pitch 4096, xBytes 4000,
        // widthBytes 200 fails because 200 > 4096 - 4000.
        Status s = checkArrayWindow(*a, dstXBytes, dstY, widthBytes, height);
        if (s == Status::Success)
            s = checkSide(src, srcPitch, widthBytes, height, kind == MemcpyKind::DeviceToDevice, kind);
        if (s != Status::Success) return s;
        copyRows(a->memory.get() + dstY * a->pitch + dstXBytes, a->pitch, static_cast<const unsigned char*>(src),
                 srcPitch, widthBytes, height);
        return Status::Success;
    }

    Status copy2DFromArrayAsync(void* dst, std::size_t dstPitch, ArrayHandle src, std::size_t srcXBytes,
                                std::size_t srcY, std::size_t widthBytes, std::size_t height, MemcpyKind kind,
                                StreamHandle stream) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!findStream(stream)) return Status::InvalidResourceHandle;
        CpuArray* a = findArray(src);
        if (!a) return Status::InvalidResourceHandle;
        // The array is the source and therefore device memory, so kinds whose source is host are
        // refused.
        if (kind == MemcpyKind::HostToHost || kind == MemcpyKind::HostToDevice) return Status::InvalidMemcpyDirection;
        Status s = checkArrayWindow(*a, srcXBytes, srcY, widthBytes, height);
        if (s == Status::Success)
            s = checkSide(dst, dstPitch, widthBytes, height, kind == MemcpyKind::DeviceToDevice, kind);
        if (s != Status::Success) return s;
        copyRows(static_cast<unsigned char*>(dst), dstPitch, a->memory.get() + srcY * a->pitch + srcXBytes, a->pitch,
                 widthBytes, height);
        return Status::Success;
    }

    // ---- textures and surfaces ----
    Status createTextureObject(TextureObject* texture, const ResourceDesc& resource, const TextureDesc& desc) override {
        auto object = std::make_unique<CpuTextureObject>();
        TovxCpuTexture& t = object->sampler;
        std::lock_guard<std::mutex> lock(mutex_);
        // Both resource types fill the same sampler fields: base, pitch and extent. Any other type
        // is refused.
        if (resource.type == ResourceType::Array) {
            const auto it = arrays_.find(resource.array);
            if (it == arrays_.end()) return Status::InvalidResourceHandle;
            t.base = it->second->memory.get();
            t.pitch = it->second->pitch;
            t.width = it->second->width;
            t.height = it->second->height;
            // Shares ownership of the CpuArray, so its memory outlives a later freeArray.
            object->keepAlive = it->second;
        } else if (resource.type == ResourceType::Pitch2D) {
            if (resource.width <= 0 || resource.height <= 0 || resource.width > kMaxArrayDimension ||
                resource.height > kMaxArrayDimension)
                return Status::InvalidValue;
            const std::size_t rowBytes = static_cast<std::size_t>(resource.width) * kTexelBytes;
            // Only the pitch is held to the 32-byte alignment; the row width itself may be any
            // size up to the pitch.
            if (resource.pitchBytes % kTexturePitchAlignment != 0) {
                // Packed rows of an odd width fail here exactly as they do on a GPU.
                Logger::getInstance().logMessage(
                    LOG_ERROR,
                    "❌ Pitch-2-D texture refused: pitch %zu is not a multiple of %zu bytes "
                    "(CUDA's texture pitch alignment)",
                    resource.pitchBytes, kTexturePitchAlignment);
                return Status::InvalidValue;
            }
            // Rows must fit inside the pitch, and the base must be aligned to a whole texel.
            if (resource.pitchBytes < rowBytes || reinterpret_cast<std::uintptr_t>(resource.devPtr) % kTexelBytes != 0)
                return Status::InvalidValue;
            std::size_t span = 0;
            if (!spanBytes(resource.pitchBytes, rowBytes, static_cast<std::size_t>(resource.height), &span))
                return Status::InvalidValue;
            const Allocation* owner = nullptr;
            // The whole span must lie inside one device allocation; owner receives it so the
            // texture can share its memory.
            const Status s = checkDeviceSpan(resource.devPtr, span, &owner);
            if (s != Status::Success) return s;
            t.base = static_cast<const unsigned char*>(resource.devPtr);
            t.pitch = resource.pitchBytes;
            t.width = resource.width;
            t.height = resource.height;
            object->keepAlive = owner->memory;
        } else {
            return Status::InvalidValue;
        }
        // Float copies of the extent, used by the sampler.
        t.widthF = static_cast<float>(t.width);
        t.heightF = static_cast<float>(t.height);
        t.normalized = desc.normalizedCoords ? 1 : 0;
        // Wrap and mirror exist only for normalised coordinates; otherwise CUDA clamps.
        auto address = [&](AddressMode m) -> int {
            // With unnormalised coordinates, Wrap and Mirror become clamp; every other mode, and
            // every mode with normalised coordinates, is passed through unchanged.
            if (!desc.normalizedCoords && (m == AddressMode::Wrap || m == AddressMode::Mirror))
                return TOVX_ADDRESS_CLAMP;
            return static_cast<int>(m);
        };
        t.addressX = address(desc.addressMode[0]);
        t.addressY = address(desc.addressMode[1]);
        t.filter = static_cast<int>(desc.filterMode);
        t.border = make_float4(desc.borderColor[0], desc.borderColor[1], desc.borderColor[2], desc.borderColor[3]);
        object->resource = resource;
        // For an array the caller leaves width and height unset, so the array's real extent is
        // stored, and getTextureObjectResourceDesc reports it.
        if (resource.type == ResourceType::Array) {
            object->resource.width = t.width;
            object->resource.height = t.height;
        }
        *texture = reinterpret_cast<TextureObject>(&object->sampler);
        textures_[*texture] = std::move(object);
        return Status::Success;
    }

    Status destroyTextureObject(TextureObject texture) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return textures_.erase(texture) ? Status::Success : Status::InvalidResourceHandle;
    }

    Status getTextureObjectResourceDesc(ResourceDesc* resource, TextureObject texture) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = textures_.find(texture);
        if (it == textures_.end()) return Status::InvalidResourceHandle;
        *resource = it->second->resource;
        return Status::Success;
    }

    Status createSurfaceObject(SurfaceObject* surface, ArrayHandle array) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = arrays_.find(array);
        if (it == arrays_.end()) return Status::InvalidResourceHandle;
        auto object = std::make_unique<CpuSurfaceObject>();
        object->target.base = it->second->memory.get();
        object->target.pitch = it->second->pitch;
        object->target.width = it->second->width;
        object->target.height = it->second->height;
        // The surface shares the array, so writes through target stay in live memory after
        // freeArray.
        object->keepAlive = it->second;
        *surface = reinterpret_cast<SurfaceObject>(&object->target);
        surfaces_[*surface] = std::move(object);
        return Status::Success;
    }

    Status destroySurfaceObject(SurfaceObject surface) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return surfaces_.erase(surface) ? Status::Success : Status::InvalidResourceHandle;
    }

    // ---- streams and events ----
    // Work runs at enqueue, so no stream ever waits on another: the flags change nothing here.
    Status streamCreate(StreamHandle* stream, unsigned) override {
        auto s = std::make_unique<CpuStream>();
        std::lock_guard<std::mutex> lock(mutex_);
        *stream = reinterpret_cast<StreamHandle>(s.get());
        streams_[*stream] = std::move(s);
        return Status::Success;
    }

    Status streamDestroy(StreamHandle stream) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return streams_.erase(stream) ? Status::Success : Status::InvalidResourceHandle;
    }

    // Work has already run, so synchronising only reports the stream's pending error. Like a CUDA
    // error it is reported once: the exchange resets it to Success.
    Status streamSynchronize(StreamHandle stream) override {
        std::lock_guard<std::mutex> lock(mutex_);
        CpuStream* s = findStream(stream);
        if (!s) return Status::InvalidResourceHandle;
        return std::exchange(s->pendingError, Status::Success);
    }

    Status eventCreate(EventHandle* event) override {
        auto e = std::make_unique<CpuEvent>();
        std::lock_guard<std::mutex> lock(mutex_);
        *event = reinterpret_cast<EventHandle>(e.get());
        events_[*event] = std::move(e);
        return Status::Success;
    }

    Status eventDestroy(EventHandle event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.erase(event) ? Status::Success : Status::InvalidResourceHandle;
    }

    // The time is taken at the call; since earlier work on the stream has already finished, it
    // marks the point after that work.
    Status eventRecord(EventHandle event, StreamHandle stream) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = events_.find(event);
        if (it == events_.end() || !findStream(stream)) return Status::InvalidResourceHandle;
        it->second->time = Clock::now();
        it->second->recorded = true;
        return Status::Success;
    }

    // Recorded events are already complete, so this only checks that the handle exists.
    Status eventSynchronize(EventHandle event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.count(event) ? Status::Success : Status::InvalidResourceHandle;
    }

    // end minus start in milliseconds, which can be negative if end was recorded first; both
    // events must exist and have been recorded.
    Status eventElapsedTime(float* milliseconds, EventHandle start, EventHandle end) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto a = events_.find(start);
        const auto b = events_.find(end);
        if (a == events_.end() || b == events_.end() || !a->second->recorded || !b->second->recorded)
            return Status::InvalidResourceHandle;
        *milliseconds = std::chrono::duration<float, std::milli>(b->second->time - a->second->time).count();
        return Status::Success;
    }

    // The same text is returned for every status.
    const char* errorString(Status) override { return "unrecognised error code"; }

    // ---- used by launches ----
    bool liveTexture(TextureObject texture) {
        std::lock_guard<std::mutex> lock(mutex_);
        return textures_.count(texture) != 0;
    }

    bool liveSurface(SurfaceObject surface) {
        std::lock_guard<std::mutex> lock(mutex_);
        return surfaces_.count(surface) != 0;
    }

    // True only if the whole range [ptr, ptr + bytes) lies in one device allocation.
    bool deviceRange(const void* ptr, std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        return checkDeviceSpan(ptr, bytes) == Status::Success;
    }

    bool liveStream(StreamHandle stream) {
        std::lock_guard<std::mutex> lock(mutex_);
        return findStream(stream) != nullptr;
    }

    // Keeps only the first error; later ones are dropped until streamSynchronize clears it. An
    // unknown stream is ignored.
    void setStreamError(StreamHandle stream, Status status) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (CpuStream* s = findStream(stream))
            if (s->pendingError == Status::Success) s->pendingError = status;
    }

private:
    // Device memory is finite on a GPU; here the budget is half the physical memory, so that an absurd
    // request fails like a GPU allocation instead of exhausting the host.
    bool reserve(std::size_t bytes) {
        // Computed once, on the first reservation. If the page count or page size is unavailable,
        // the budget is 4 GiB.
        static const std::size_t budget = [] {
            const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
            return pages > 0 && pageSize > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 2
                                             : std::size_t(4) << 30;
        }();
        std::lock_guard<std::mutex> lock(mutex_);
        // Written so it cannot overflow: with a budget of 8 GiB and 7 GiB in use, a 2 GiB request
        // fails because 7 > 8 - 2.
        if (bytes > budget || deviceBytes_ > budget - bytes) return false;
        deviceBytes_ += bytes;
        return true;
    }

    // The tracked allocation that contains ptr, or null.
    static const Allocation* find(const std::map<std::uintptr_t, Allocation>& map, const void* ptr) {
        // upper_bound gives the first block starting after p, and the one before it is the last
        // block starting at or before p. Example: a 100-byte block at 0x1000 contains 0x1040
        // (offset 64 < 100) but not 0x1064 (offset 100).
        const auto p = reinterpret_cast<std::uintptr_t>(ptr);
        auto it = map.upper_bound(p);
        if (it == map.begin()) return nullptr;
        --it;
        return p - it->first < it->second.bytes ? &it->second : nullptr;
    }

    // Offset and length are both checked against the requested size, with no overflow: bytes may
    // not exceed what remains after ptr.
    Status checkDeviceSpan(const void* ptr, std::size_t bytes, const Allocation** owner = nullptr) const {
        const Allocation* a = find(device_, ptr);
        if (!a) return Status::InvalidValue;
        const std::size_t offset =
            reinterpret_cast<std::uintptr_t>(ptr) - reinterpret_cast<std::uintptr_t>(a->memory.get());
        if (bytes > a->bytes - offset) return Status::InvalidValue;
        if (owner) *owner = a;
        return Status::Success;
    }

    // One end of a copy: device ends must lie inside one allocation; a mismatched direction is refused.
    Status checkSide(const void* ptr, std::size_t pitch, std::size_t widthBytes, std::size_t height, bool device,
                     MemcpyKind kind) const {
        // Host ends cannot be checked, so only the span's arithmetic is validated for them.
        std::size_t span = 0;
        if (!spanBytes(pitch, widthBytes, height, &span)) return Status::InvalidValue;
        const bool isDevice = find(device_, ptr) != nullptr;
        // With Default, an address inside a device block is held to that block's bounds, and any
        // other address is treated as host.
        if (kind == MemcpyKind::Default) return isDevice ? checkDeviceSpan(ptr, span) : Status::Success;
        if (device != isDevice) return Status::InvalidMemcpyDirection;
        return device ? checkDeviceSpan(ptr, span) : Status::Success;
    }

    // Both tests subtract instead of adding, so huge offsets cannot wrap round and pass.
    static Status checkArrayWindow(const CpuArray& a, std::size_t xBytes, std::size_t y, std::size_t widthBytes,
                                   std::size_t height) {
        if (xBytes > a.pitch || widthBytes > a.pitch - xBytes) return Status::InvalidValue;
        if (y > static_cast<std::size_t>(a.height) || height > static_cast<std::size_t>(a.height) - y)
            return Status::InvalidValue;
        return Status::Success;
    }

    static void copyRows(unsigned char* dst, std::size_t dstPitch, const unsigned char* src, std::size_t srcPitch,
                         std::size_t widthBytes, std::size_t height) {
        // Each row is moved on its own so that the two pitches may differ; only widthBytes of each
        // row is touched.
        for (std::size_t row = 0; row < height; ++row)
            std::memmove(dst + row * dstPitch, src + row * srcPitch, widthBytes);
    }

    CpuArray* findArray(ArrayHandle array) {
        const auto it = arrays_.find(array);
        return it == arrays_.end() ? nullptr : it->second.get();
    }

    CpuStream* findStream(StreamHandle stream) {
        // The default stream has no map entry and always exists, so it cannot be destroyed.
        if (stream == kDefaultStream) return &defaultStream_;
        const auto it = streams_.find(stream);
        return it == streams_.end() ? nullptr : it->second.get();
    }

    std::mutex mutex_;
    // Keyed by start address so that find can search by range; each Allocation's shared_ptr owns
    // the block unless a texture also holds it.
    std::map<std::uintptr_t, Allocation> device_;
    std::map<std::uintptr_t, Allocation> pinned_;
    // Shared ownership lets textures and surfaces keep an array's memory after freeArray erases it
    // here.
    std::map<ArrayHandle, std::shared_ptr<CpuArray>> arrays_;
    std::map<TextureObject, std::unique_ptr<CpuTextureObject>> textures_;
    std::map<SurfaceObject, std::unique_ptr<CpuSurfaceObject>> surfaces_;
    std::map<StreamHandle, std::unique_ptr<CpuStream>> streams_;
    std::map<EventHandle, std::unique_ptr<CpuEvent>> events_;
    // The stream behind kDefaultStream.
    CpuStream defaultStream_;
    // Bytes reserved for device blocks and arrays; reserve adds to it, and frees or failed
    // allocations subtract.
    std::size_t deviceBytes_ = 0;
};

// Created on first use; function-local static initialisation is thread-safe, so every caller gets
// the same backend.
CpuBackend& backend() {
    static CpuBackend instance;
    return instance;
}

}  // namespace

bool isLiveTexture(TextureObject texture) { return backend().liveTexture(texture); }
bool isLiveSurface(SurfaceObject surface) { return backend().liveSurface(surface); }
bool isDeviceRange(const void* ptr, std::size_t bytes) { return backend().deviceRange(ptr, bytes); }

Status prepareLaunch(const LaunchConfig& config, const char* kernelName, GridShape* shape) {
    const Dim3& g = config.grid;
    const Dim3& b = config.block;
    // Sizes are multiplied in 64 bits so that products of 32-bit dimensions cannot overflow before
    // the limits below are tested.
    const unsigned long long blockThreads = 1ull * b.x * b.y * b.z;
    const unsigned long long threadsX = 1ull * g.x * b.x;
    const unsigned long long threadsY = 1ull * g.y * b.y;
    // y and z are flattened into rows: every thread row of every z layer is one row, and x is the
    // only dimension inside a row.
    const unsigned long long rows = threadsY * g.z * b.z;
    // Zero dimensions and CUDA's limits (1024 threads per block, block z up to 64, grid y and z up
    // to 65535) are refused, as are totals that would not fit the int fields of GridShape.
    if (g.x == 0 || g.y == 0 || g.z == 0 || b.x == 0 || b.y == 0 || b.z == 0 || blockThreads > 1024 || b.z > 64 ||
        g.y > 65535 || g.z > 65535 || threadsX > INT_MAX || rows > INT_MAX) {
        Logger::getInstance().logMessage(LOG_ERROR, "❌ CPU launch refused: grid %ux%ux%u, block %ux%ux%u", g.x, g.y,
                                         g.z, b.x, b.y, b.z);
        return recordError(Status::InvalidConfiguration);
    }
    // A destroyed or unknown stream fails the launch before any work is planned.
    if (!backend().liveStream(config.stream)) return recordError(Status::InvalidResourceHandle);
    // The active back end may be one built on this one (tests): it sees the launch first.
    DeviceBackend& active = activeDeviceBackend();
    // The check runs only when another backend is active, so the CPU backend's own
    // accept-everything willLaunch is skipped.
    if (&active != &backend()) {
        const Status s = active.willLaunch(kernelName, config);
        if (s != Status::Success) return recordError(s);
    }
    shape->threadsX = static_cast<int>(threadsX);
    shape->threadsY = static_cast<int>(threadsY);
    shape->rows = static_cast<int>(rows);
    // Narrow grids (one-dimensional dispatches) are cut along x so that every worker gets work.
    const long long wanted = 8LL * WorkerPool::instance().threadCount();
    long long segments = 1;
    // Example: grid 4 x 1 x 1 with block 256 gives 1024 threads in x and one row. With 8 workers,
    // wanted is 64, so segments = min(64, (1024 + 63) / 64 = 16) = 16, each 64 wide, for 16 items.
    if (shape->rows < wanted)
        segments = std::min<long long>((wanted + shape->rows - 1) / shape->rows, (threadsX + 63) / 64);
    // Caps segments so that rows * segments, the item count, still fits an int, and never drops
    // below one. A grid already tall enough, such as 1088 rows, keeps one segment.
    segments = std::max<long long>(1, std::min<long long>(segments, INT_MAX / shape->rows));
    shape->segments = static_cast<int>(segments);
    // Rounded up so the segments cover every x thread; the last segment may be narrower.
    shape->segmentWidth = static_cast<int>((threadsX + segments - 1) / segments);
    shape->items = shape->rows * shape->segments;
    return Status::Success;
}

// Runs after the kernel's items have finished; a launch without a surface fault succeeds.
Status finishLaunch(const LaunchState& state, const LaunchConfig& config, const char* kernelName) {
    if (!state.faulted.load()) return Status::Success;
    Logger::getInstance().logMessage(LOG_ERROR,
                                     "❌ Kernel %s: out-of-range surface access (x=%d bytes, y=%d, surface=0x%llx); "
                                     "the access was dropped",
                                     kernelName ? kernelName : "?", state.xBytes, state.y,
                                     static_cast<unsigned long long>(state.surface));
    // Like a CUDA kernel fault, it surfaces when the stream is synchronised; the launch reports it too.
    backend().setStreamError(config.stream, Status::LaunchFailure);
    return Status::LaunchFailure;
}

}  // namespace cpu

// Exposes the single CPU backend through the common DeviceBackend interface.
DeviceBackend& cpuBackend() { return cpu::backend(); }

// Both go straight to the worker pool that prepareLaunch reads when it sizes segments.
void setCpuThreadCount(int threads) { cpu::WorkerPool::instance().setThreadCount(threads); }
int cpuThreadCount() { return cpu::WorkerPool::instance().threadCount(); }

}  // namespace gpu
}  // namespace tovx

// Called on an out-of-range surface access. Inside a launch it only marks the launch state, and
// finishLaunch reports the fault. Outside a launch there is no state to mark, so the fault is
// logged and recorded at once.
void tovxCpuSurfaceFault(TovxSurface surface, int xBytes, int y) {
    tovx::gpu::cpu::LaunchState* state = tovx::gpu::cpu::currentLaunch();
    if (!state) {
        Logger::getInstance().logMessage(LOG_ERROR, "❌ Out-of-range surface access outside a launch (x=%d bytes, y=%d)",
                                         xBytes, y);
        tovx::gpu::recordError(tovx::gpu::Status::LaunchFailure);
        return;
    }
    bool expected = false;
    // Only the first faulting access in a launch stores its coordinates. The compare-exchange lets
    // concurrent workers race without overwriting that first record.
    if (state->faulted.compare_exchange_strong(expected, true)) {
        state->surface = surface;
        state->xBytes = xBytes;
        state->y = y;
    }
}
