// The replaceable allocation of the buffers kept across frames.
#include "render/PersistentBufferAllocator.h"

#include <atomic>

namespace tovx {

namespace {
std::atomic<PersistentBufferAllocator> g_allocator{nullptr};
}  // namespace

void setPersistentBufferAllocator(PersistentBufferAllocator allocator) { g_allocator = allocator; }

gpu::Status allocatePersistentBuffer(void** devPtr, std::size_t bytes, const char* bufferName) {
    if (PersistentBufferAllocator allocator = g_allocator.load()) return allocator(devPtr, bytes, bufferName);
    return gpu::deviceMalloc(devPtr, bytes);
}

}  // namespace tovx
