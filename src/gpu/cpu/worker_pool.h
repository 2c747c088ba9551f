// The CPU back end's worker threads: one job at a time, items handed out dynamically, the caller helps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/gpu_runtime.h"

namespace tovx {
namespace gpu {
namespace cpu {

// Fault record of one running launch, the first out-of-range surface access winning; its items done, and whether
// its watch stopped it.
struct LaunchState {
    std::atomic<int> itemsDone{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> faulted{false};
    std::uint64_t surface = 0;
    int xBytes = 0;
    int y = 0;
};

class WorkerPool {
public:
    using ItemFn = void (*)(void* context, int item);

    static WorkerPool& instance();

    // Threads including the caller; 0 means TOVX_CPU_THREADS, else one per core.
    void setThreadCount(int threads);
    int threadCount();
    void start();

    // Runs fn(context, i) for every i in [0, items); returns when all are done, or, once the calling thread's
    // batch watch (gpu_runtime.h) answered stop, when the items already started are.
    void run(int items, ItemFn fn, void* context, LaunchState* state);

    ~WorkerPool();

private:
    WorkerPool() = default;
    void startLocked();
    void stopLocked();
    void workerLoop();
    void drain(int items, ItemFn fn, void* context, LaunchState* state);
    void drainWatched(int items, ItemFn fn, void* context, LaunchState* state, const BatchWatch& watch);

    std::mutex jobMutex_;  // one job at a time; also guards start and stop
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> workers_;
    int requested_ = 0;
    int threads_ = 0;
    bool stopping_ = false;
    std::uint64_t generation_ = 0;
    int busyWorkers_ = 0;
    bool jobActive_ = false;

    int items_ = 0;
    ItemFn fn_ = nullptr;
    void* context_ = nullptr;
    LaunchState* state_ = nullptr;
    std::atomic<int> next_{0};
};

// The launch whose items the calling thread is running, or null.
LaunchState* currentLaunch();

}  // namespace cpu
}  // namespace gpu
}  // namespace tovx
