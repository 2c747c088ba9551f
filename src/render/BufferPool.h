// The render buffer managers of one instance, one per destination buffer the host renders into, evicted least
// recently used first once the pool holds as many as the memory budget allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "render/RenderBufferManager.h"

namespace tovx {

class BufferPool {
public:
    BufferPool() = default;
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // How many managers fit the budget for a frame size, with the instance's pipeline buffers and, when the
    // matte is injected, its matte array counted per manager: 2 to 4.
    static std::size_t calculateMaxPoolSize(int width, int height, std::size_t pipelineBuffers, bool matteInjected);

    // The manager of this destination buffer, made (evicting the least recently used at capacity) when new.
    RenderBufferManager* getOrCreateBufferMgr(const void* dstImageBuffer, std::size_t capacity);
    // Cleans up and drops every manager but `keep`.
    void flushBufferPoolExcept(RenderBufferManager* keep);
    std::size_t size();
    void clear();

private:
    struct PoolEntry {
        std::unique_ptr<RenderBufferManager> manager;
        std::uint32_t lastUsed = 0;
    };

    std::map<const void*, PoolEntry> entries_;
    std::mutex mutex_;
    std::uint32_t frameCounter_ = 0;
};

}  // namespace tovx
