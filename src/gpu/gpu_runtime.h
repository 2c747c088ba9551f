// The device runtime facade: the only way render code reaches GPU memory, textures, streams and launches.
//
// Every call returns a Status and never throws. Failures also become the calling thread's last error,
// which stays set until getLastError() reads it (CUDA's semantics). The back end (CUDA or CPU) is chosen
// once per process on first use; see activeBackend().
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/gpu_handles.h"

namespace tovx {
namespace gpu {

// Values equal CUDA's error codes, so a CUDA failure keeps its identity through the facade.
enum class Status : int {
    Success = 0,
    InvalidValue = 1,
    OutOfMemory = 2,
    NotInitialized = 3,
    InvalidConfiguration = 9,
    InvalidPitchValue = 12,
    InvalidMemcpyDirection = 21,
    InsufficientDriver = 35,
    NoDevice = 100,
    InvalidDevice = 101,
    NoKernelImageForDevice = 209,
    InvalidResourceHandle = 400,
    NotReady = 600,
    IllegalAddress = 700,
    LaunchFailure = 719,
    NotSupported = 801,
    Unknown = 999,
};

enum class Backend { Cpu, Cuda };

// Values equal cudaMemoryType.
enum class MemoryType : int { Unregistered = 0, Host = 1, Device = 2, Managed = 3 };

// Values equal cudaMemcpyKind; Default infers the direction from the pointers.
enum class MemcpyKind : int { HostToHost = 0, HostToDevice = 1, DeviceToHost = 2, DeviceToDevice = 3, Default = 4 };

enum class AddressMode : int { Wrap = 0, Clamp = 1, Mirror = 2, Border = 3 };
enum class FilterMode : int { Point = 0, Linear = 1 };
enum class ResourceType : int { Array = 0, Pitch2D = 3 };

using StreamHandle = std::uint64_t;  // 0 is the default stream
using EventHandle = std::uint64_t;
using TextureObject = TovxTexture;
using SurfaceObject = TovxSurface;
struct ArrayOpaque;
using ArrayHandle = ArrayOpaque*;  // a 2-D array of float4 texels

constexpr StreamHandle kDefaultStream = 0;
constexpr std::size_t kTexelBytes = 16;

struct Dim3 {
    unsigned x = 1, y = 1, z = 1;
};

struct LaunchConfig {
    Dim3 grid;
    Dim3 block;
    StreamHandle stream = kDefaultStream;
};

// What a texture reads: a float4 array, or float4 rows in device memory (pitch-2-D).
struct ResourceDesc {
    ResourceType type = ResourceType::Array;
    ArrayHandle array = nullptr;
    const void* devPtr = nullptr;
    int width = 0;
    int height = 0;
    std::size_t pitchBytes = 0;
};

// Texture settings; reads are always element-type float4.
struct TextureDesc {
    AddressMode addressMode[2] = {AddressMode::Clamp, AddressMode::Clamp};
    FilterMode filterMode = FilterMode::Linear;
    bool normalizedCoords = true;
    float borderColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Oldest CUDA device the kernels are built for (sm_75 code and compute_75 PTX).
constexpr int kMinComputeMajor = 7;
constexpr int kMinComputeMinor = 5;

// ---- back end ----
Backend activeBackend();
const char* backendName(Backend backend);
// Prepares the back end (a CUDA context on the first usable device, or the CPU worker pool) without waiting
// for any device work; returns elapsed milliseconds.
double warmUp();
// True when kernels run as device code; false when the CPU runs them (the CPU back end, and test back ends
// built on it).
bool launchesRunOnDevice();
// True when the CUDA back end is active: only then can the plug-in take the device pointers a host hands over.
bool acceptsCudaImages();
// CPU back end worker threads, counting the launching thread. 0 restores the default
// (TOVX_CPU_THREADS, else one per core).
void setCpuThreadCount(int threads);
int cpuThreadCount();

// ---- devices ----
// Devices of the active back end (the CPU back end is one device, 0).
int deviceCount();
// The calling thread's current device (CUDA keeps one per thread).
Status getDevice(int* device);
Status setDevice(int device);
// True when the device's compute capability is at least kMinComputeMajor.kMinComputeMinor.
bool deviceRunsKernels(int device);
// Row alignment pitch-2-D textures need on the current device.
std::size_t texturePitchAlignment();

// ---- memory ----
Status deviceMalloc(void** devPtr, std::size_t bytes);
Status deviceFree(void* devPtr);
Status hostMallocPinned(void** ptr, std::size_t bytes);
Status hostFreePinned(void* ptr);
Status memsetAsync(void* devPtr, int value, std::size_t bytes, StreamHandle stream = kDefaultStream);
// The kind of memory a pointer refers to; host memory the runtime does not know is Unregistered. `device`, when
// given, receives the device the memory belongs to, -1 for host memory.
Status pointerMemoryType(const void* ptr, MemoryType* type, int* device = nullptr);

// Float4 arrays, always usable for surface load/store.
Status mallocArray(ArrayHandle* array, int width, int height);
Status freeArray(ArrayHandle array);
Status arrayGetExtent(ArrayHandle array, int* width, int* height);

// Copies are ordered on the stream; synchronise it before relying on the result.
Status copyAsync(void* dst, const void* src, std::size_t bytes, MemcpyKind kind, StreamHandle stream = kDefaultStream);
Status copy2DAsync(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch, std::size_t widthBytes,
                   std::size_t height, MemcpyKind kind, StreamHandle stream = kDefaultStream);
Status copy2DToArrayAsync(ArrayHandle dst, std::size_t dstXBytes, std::size_t dstY, const void* src,
                          std::size_t srcPitch, std::size_t widthBytes, std::size_t height, MemcpyKind kind,
                          StreamHandle stream = kDefaultStream);
Status copy2DFromArrayAsync(void* dst, std::size_t dstPitch, ArrayHandle src, std::size_t srcXBytes, std::size_t srcY,
                            std::size_t widthBytes, std::size_t height, MemcpyKind kind,
                            StreamHandle stream = kDefaultStream);

// ---- textures and surfaces ----
Status createTextureObject(TextureObject* texture, const ResourceDesc& resource, const TextureDesc& desc);
Status destroyTextureObject(TextureObject texture);
Status getTextureObjectResourceDesc(ResourceDesc* resource, TextureObject texture);
Status createSurfaceObject(SurfaceObject* surface, ArrayHandle array);
Status destroySurfaceObject(SurfaceObject surface);

// ---- streams and events ----
// kStreamNonBlocking: the stream does not synchronise with the default stream (CUDA's cudaStreamNonBlocking).
constexpr unsigned kStreamNonBlocking = 1;
Status streamCreate(StreamHandle* stream, unsigned flags = 0);
Status streamDestroy(StreamHandle stream);
Status streamSynchronize(StreamHandle stream);
Status eventCreate(EventHandle* event);
Status eventDestroy(EventHandle event);
Status eventRecord(EventHandle event, StreamHandle stream = kDefaultStream);
Status eventSynchronize(EventHandle event);
Status eventElapsedTime(float* milliseconds, EventHandle start, EventHandle end);

// ---- errors ----
// Returns the calling thread's last error and resets it to Success.
Status getLastError();
// Returns the last error without resetting it.
Status peekAtLastError();
const char* errorString(Status status);
// Makes a failure the calling thread's last error (for launchers that refuse a launch); returns it.
Status recordError(Status status);
// Logs a failed call with its text and location and clears the last error; true when it succeeded.
bool checkStatus(Status status, const char* call, const char* file, int line);

}  // namespace gpu
}  // namespace tovx

// Checks one device call: `if (!TOVX_GPU_CHECK(tovx::gpu::streamSynchronize(s))) return false;`
#define TOVX_GPU_CHECK(call) ::tovx::gpu::checkStatus((call), #call, __FILE__, __LINE__)
