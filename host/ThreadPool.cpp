// A fixed set of worker threads that pull indexed tasks of one batch at a time.
#include "host/ThreadPool.h"

#include <algorithm>
#include <cstdio>

namespace ofxhost {

namespace {
// Set once by each worker at the start of its loop and never cleared, so run can tell a call made
// from inside a task from one made on an outside thread.
thread_local bool tWorker = false;
thread_local unsigned tIndex = 0;
// An exception escaping a worker would terminate the process; plug-in code must not take the host down.
void runGuarded(const std::function<void(unsigned)>& task, unsigned index) {
    try {
        task(index);
    } catch (...) {
        std::fprintf(stderr, "ofxhost: warning: a thread function threw an exception\n");
    }
}

}  // namespace

ThreadPool::ThreadPool(unsigned workers) {
    // A request for zero workers still gets one thread, so a batch always has a thread to pull its
    // indices.
    workers = std::max(1u, workers);
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so that a worker checking the wake_ predicate cannot miss it between
        // its check and its wait.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

// Outside a worker this is 0 even while a batch runs, because tIndex is only written on worker
// threads or inside an inline nested run.
unsigned ThreadPool::currentIndex() { return tWorker ? tIndex : 0; }
bool ThreadPool::onWorkerThread() { return tWorker; }

void ThreadPool::run(unsigned count, const std::function<void(unsigned)>& task) {
    if (count == 0) return;
    // A nested run from a worker would block on runMutex_, which the outer run holds until this
    // very task ends, so it runs its tasks inline on this thread instead.
    if (tWorker) {
        // The outer task's index is saved and restored, so currentIndex gives it again once the
        // inner loop is done.
        const unsigned saved = tIndex;
        for (unsigned i = 0; i < count; ++i) {
            tIndex = i;
            runGuarded(task, i);
        }
        tIndex = saved;
        return;
    }
    // Held for the whole batch, so a second outside caller waits for the first batch to finish;
    // mutex_ alone is released while waiting on done_.
    std::lock_guard<std::mutex> batch(runMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    // Workers keep only a pointer to the caller's function; it stays valid because run does not
    // return until every index has finished.
    task_ = &task;
    next_ = 0;
    count_ = count;
    finished_ = 0;
    wake_.notify_all();
    // With count 3 and 8 workers, three workers take indices 0, 1 and 2; the rest find next_ ==
    // count_ and keep waiting, and the third finisher wakes this wait.
    done_.wait(lock, [this] { return finished_ == count_; });
    // Cleared under the lock so a worker woken later finds no task and goes back to waiting.
    task_ = nullptr;
    count_ = 0;
}

void ThreadPool::workerLoop() {
    tWorker = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || (task_ && next_ < count_); });
        if (stopping_) return;
        // The index is claimed under the lock, so each index in the batch runs exactly once.
        const unsigned index = next_++;
        const auto* task = task_;
        // The lock is dropped while the task runs, so other workers can claim indices at the same
        // time.
        lock.unlock();
        tIndex = index;
        runGuarded(*task, index);
        tIndex = 0;
        lock.lock();
        // Only the worker that finishes the last outstanding index wakes run.
        if (++finished_ == count_) done_.notify_all();
    }
}

}  // namespace ofxhost
