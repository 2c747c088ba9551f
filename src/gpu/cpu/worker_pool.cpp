// Worker pool of the CPU back end.
#include "gpu/cpu/worker_pool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "log/Logger.h"

namespace tovx {
namespace gpu {
namespace cpu {

namespace {

// Each thread's pointer to the launch whose items it is running. LaunchScope sets it for the
// length of a drain, currentLaunch reads it, and it is null on a thread outside any drain.
thread_local LaunchState* tlLaunch = nullptr;

// TOVX_CPU_THREADS must be a whole decimal number from 1 to 1024 with nothing after it. For
// example, "8" gives 8, while "8x", "0" or "" log an error and fall back to one thread per core.
// hardware_concurrency may report 0, which becomes 1.
int defaultThreadCount() {
    if (const char* env = std::getenv("TOVX_CPU_THREADS")) {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(env, &end, 10);
        if (errno == 0 && end != env && *end == '\0' && n >= 1 && n <= 1024) return static_cast<int>(n);
        Logger::getInstance().logMessage(
            LOG_ERROR, "❌ TOVX_CPU_THREADS=%s is not a thread count (1 to 1024); using one per core", env);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

// A null state never stops. A relaxed load is enough because the flag only ends the hand-out loop
// early and guards no data.
bool stopped(const LaunchState* state) { return state && state->stopped.load(std::memory_order_relaxed); }

// Sets the thread's current launch for one drain and puts back the value it found on exit,
// including exit by an exception from an item.
struct LaunchScope {
    explicit LaunchScope(LaunchState* state) : previous(tlLaunch) { tlLaunch = state; }
    ~LaunchScope() { tlLaunch = previous; }
    LaunchState* previous;
};

}  // namespace

LaunchState* currentLaunch() { return tlLaunch; }

// A function-local static, built on the first call; its destructor joins the workers at process
// exit.
WorkerPool& WorkerPool::instance() {
    static WorkerPool pool;
    return pool;
}

// Taking jobMutex_ first makes destruction wait for a running job to return before the workers are
// told to stop.
WorkerPool::~WorkerPool() {
    std::lock_guard<std::mutex> job(jobMutex_);
    stopLocked();
}

// A negative count is treated as 0, meaning the default. If the value is unchanged, the running
// threads are kept. Otherwise the workers are stopped now, and the next startLocked starts the new
// count.
void WorkerPool::setThreadCount(int threads) {
    std::lock_guard<std::mutex> job(jobMutex_);
    const int wanted = threads > 0 ? threads : 0;
    if (wanted == requested_) return;
    stopLocked();
    requested_ = wanted;
}

// Reports without starting anything: an explicit request first, then the count actually started,
// then the default that a start would use.
int WorkerPool::threadCount() {
    std::lock_guard<std::mutex> job(jobMutex_);
    return requested_ > 0 ? requested_ : (threads_ > 0 ? threads_ : defaultThreadCount());
}

void WorkerPool::start() {
    std::lock_guard<std::mutex> job(jobMutex_);
    startLocked();
}

// Does nothing once started. The caller counts as one thread, so a wanted count of 4 starts 3
// workers. If creating a thread throws, the ones already started are kept: with 2 of 3 workers
// running, threads_ becomes 3.
void WorkerPool::startLocked() {
    if (threads_ > 0) return;
    const int wanted = requested_ > 0 ? requested_ : defaultThreadCount();
    stopping_ = false;
    try {
        for (int i = 1; i < wanted; ++i) workers_.emplace_back([this] { workerLoop(); });
    } catch (...) {
        Logger::getInstance().logMessage(LOG_ERROR, "❌ CPU back end: could start only %zu of %d worker threads",
                                         workers_.size() + 1, wanted);
    }
    threads_ = static_cast<int>(workers_.size()) + 1;
}

// stopping_ is set under mutex_ so a worker between its predicate check and its wait cannot miss
// the wake-up. It is cleared after the joins so a later startLocked can run again. Callers hold
// jobMutex_, so no job is running at this point.
void WorkerPool::stopLocked() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    threads_ = 0;
    stopping_ = false;
}

void WorkerPool::drain(int items, ItemFn fn, void* context, LaunchState* state) {
    LaunchScope scope(state);
    // Indices are claimed one by one from the shared counter, so each index runs once across the
    // caller and the workers. Overshooting items only ends the loop. An index claimed after a stop
    // is left unrun.
    for (int i = next_.fetch_add(1); i < items && !stopped(state); i = next_.fetch_add(1)) {
        fn(context, i);
        if (state) state->itemsDone.fetch_add(1, std::memory_order_relaxed);
    }
}

// The launching thread's share of the items, telling the watch about progress now and then: after every 1/32 of
// the items and whenever 25 ms have passed, so that a host's abort is heard soon in heavy launches while the
// watch's calls cost nothing next to the items in light ones.
void WorkerPool::drainWatched(int items, ItemFn fn, void* context, LaunchState* state, const BatchWatch& watch) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kReportInterval = std::chrono::milliseconds(25);
    LaunchScope scope(state);
    // For example, 1000 items give a step of 31, and 20 items give a step of 1, which means a
    // report after every item.
    const int step = std::max(1, items / 32);
    int nextReport = step;
    Clock::time_point lastReport = Clock::now();
    for (int i = next_.fetch_add(1); i < items && !stopped(state); i = next_.fetch_add(1)) {
        fn(context, i);
        // state is non-null here because run only uses a watch when it has a state. done counts
        // the items finished by every thread, not just this one.
        const int done = state->itemsDone.fetch_add(1, std::memory_order_relaxed) + 1;
        const Clock::time_point now = Clock::now();
        if (done < nextReport && now - lastReport < kReportInterval) continue;
        nextReport = done + step;
        lastReport = now;
        // A stop answer ends the hand-out in every thread, because they all check the same flag.
        if (!watch.batchesDone(watch.context, done, items)) state->stopped.store(true, std::memory_order_relaxed);
    }
}

// seen holds the last job generation joined, so a worker never joins the same job twice. The
// jobActive_ test lets a worker that wakes after the caller closed the job skip it. The job fields
// are copied under mutex_ before the lock is released. The last busy worker to finish signals
// done_.
void WorkerPool::workerLoop() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || (jobActive_ && generation_ != seen); });
        if (stopping_) return;
        seen = generation_;
        ++busyWorkers_;
        const int items = items_;
        const ItemFn fn = fn_;
        void* const context = context_;
        LaunchState* const state = state_;
        lock.unlock();
        drain(items, fn, context, state);
        lock.lock();
        if (--busyWorkers_ == 0) done_.notify_all();
    }
}

void WorkerPool::run(int items, ItemFn fn, void* context, LaunchState* state) {
    // An empty launch returns before the watch is asked anything.
    if (items <= 0) return;
    const BatchWatch* watch = state ? batchWatch() : nullptr;
    if (watch && !watch->batchesDone) watch = nullptr;
    // A watch that has already answered stop skips the whole launch.
    if (watch && !watch->batchesDone(watch->context, 0, items)) {
        state->stopped.store(true);
        return;
    }
    std::lock_guard<std::mutex> job(jobMutex_);
    startLocked();
    // With no workers or a single item, the caller runs everything. The job is never published, so
    // no worker wakes and there is nothing to wait for.
    const bool alone = workers_.empty() || items == 1;
    if (alone) {
        next_.store(0);
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        items_ = items;
        fn_ = fn;
        context_ = context;
        state_ = state;
        // The counter is reset before generation_ and jobActive_ change, so a worker that sees the
        // new job starts claiming from 0.
        next_.store(0);
        ++generation_;
        jobActive_ = true;
    }
    if (!alone) wake_.notify_all();
    if (watch)
        drainWatched(items, fn, context, state, *watch);
    else
        drain(items, fn, context, state);
    if (alone) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // Workers that joined this job must leave it before its context goes away; later ones skip it.
    jobActive_ = false;
    // Only workers that raised busyWorkers_ are waited for. Since the caller's drain is over, the
    // counter is already past items, so each of them finishes at most its current item.
    done_.wait(lock, [&] { return busyWorkers_ == 0; });
}

}  // namespace cpu
}  // namespace gpu
}  // namespace tovx
