// Device memory for the buffers an instance keeps across frames (accumulation and device buffers), taken through
// one replaceable function so that tests can make a named buffer's allocation fail as a full GPU would.
#pragma once

#include <cstddef>

#include "gpu/gpu_runtime.h"

namespace tovx {

using PersistentBufferAllocator = gpu::Status (*)(void** devPtr, std::size_t bytes, const char* bufferName);

// Null restores plain device allocation.
void setPersistentBufferAllocator(PersistentBufferAllocator allocator);

gpu::Status allocatePersistentBuffer(void** devPtr, std::size_t bytes, const char* bufferName);

}  // namespace tovx
