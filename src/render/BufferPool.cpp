// The buffer pool: look-up by destination buffer, least-recently-used eviction and the capacity rule.
#include "render/BufferPool.h"

#include <algorithm>
#include <atomic>

#include "gpu/gpu_runtime.h"
#include "log/Logger.h"

namespace tovx {

namespace {
Logger& logger() { return Logger::getInstance(); }
}  // namespace

std::size_t BufferPool::calculateMaxPoolSize(int width, int height, std::size_t pipelineBuffers, bool matteInjected) {
    // This flag is static across all pools and calls, so the capacity line is logged once per
    // process, for whichever size is computed first.
    static std::atomic<bool> capLogFlag{false};
    // The shift rounds the size down to whole MiB, so any image under 1 MiB counts as 0.
    const std::size_t imageMB =
        (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * gpu::kTexelBytes) >> 20;
    const std::size_t pipelineMB = imageMB * pipelineBuffers;
    const std::size_t matteMB = matteInjected ? imageMB : 0;
    const std::size_t entryMB = imageMB + pipelineMB + matteMB;
    const std::size_t budget = 256;
    // Example: imageMB 32, 2 pipeline buffers, matte injected gives entry 32+64+32 = 128, and
    // 256/128 = 2. An entry of 0 (image under 1 MiB) takes 4 before the clamp.
    std::size_t capacity = entryMB > 0 ? budget / entryMB : 4;
    // The result is clamped to 2..4 whatever the budget says, so a huge frame still gets two
    // managers and a tiny one at most four.
    capacity = std::min<std::size_t>(4, std::max<std::size_t>(2, capacity));
    if (!capLogFlag.exchange(true)) {
        logger().logMessage(LOG_INFO,
                            "💾 Pool capacity: %zu entries (entry=%zuMB: ping-pong=%zuMB + %zu×pipeline=%zuMB + "
                            "matte-inject=%zuMB, budget=%zuMB, resolution=%dx%d)",
                            capacity, entryMB, imageMB, pipelineBuffers, pipelineMB, matteMB, budget, width, height);
    }
    return capacity;
}

RenderBufferManager* BufferPool::getOrCreateBufferMgr(const void* dstImageBuffer, std::size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every lookup counts, hits included. lastUsed stores this count, so the smallest lastUsed
    // marks the least recently requested entry.
    ++frameCounter_;
    auto hit = entries_.find(dstImageBuffer);
    if (hit != entries_.end()) {
        hit->second.lastUsed = frameCounter_;
        logger().logMessage(LOG_DEBUG, "Buffer pool HIT for dstImgBuffer=%p (pool size=%zu)", dstImageBuffer,
                            entries_.size());
        return hit->second.manager.get();
    }
    // On a miss at capacity, a linear scan finds the smallest lastUsed. That manager is cleaned up
    // and erased before the new one is inserted, so each miss removes at most one entry.
    if (entries_.size() >= capacity) {
        auto victim = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.lastUsed < victim->second.lastUsed) victim = it;
        logger().logMessage(LOG_INFO, "Pool at cap (%zu) - LRU evicting entry last used frame %d (age=%d frames)",
                            capacity, static_cast<int>(victim->second.lastUsed),
                            static_cast<int>(frameCounter_ - victim->second.lastUsed));
        victim->second.manager->cleanup();
        entries_.erase(victim);
    }
    PoolEntry entry;
    entry.manager = std::make_unique<RenderBufferManager>();
    entry.lastUsed = frameCounter_;
    RenderBufferManager* manager = entry.manager.get();
    // The returned raw pointer stays owned by the pool. It remains valid until its entry is
    // evicted, flushed or cleared.
    entries_[dstImageBuffer] = std::move(entry);
    logger().logMessage(
        LOG_INFO, "Buffer pool MISS - created RenderBufferManager for dstImgBuffer=%p (pool size now=%zu, cap=%zu)",
        dstImageBuffer, entries_.size(), capacity);
    return manager;
}

void BufferPool::flushBufferPoolExcept(RenderBufferManager* keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    int evicted = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // A null keep, or one not in the pool, matches no entry, so every manager is cleaned up
        // and dropped.
        if (it->second.manager.get() != keep) {
            it->second.manager->cleanup();
            it = entries_.erase(it);
            ++evicted;
        } else {
            ++it;
        }
    }
    logger().logMessage(LOG_INFO, "Pool flush: evicted %d entries (pool size now=%zu, kept active manager=%p)", evicted,
                        entries_.size(), static_cast<void*>(keep));
}

std::size_t BufferPool::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void BufferPool::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Destroys the managers without calling cleanup() on them, unlike eviction and flush.
    entries_.clear();
}

}  // namespace tovx
