// Worker threads for the multi-thread suite: runs N indexed calls of one function and waits for them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ofxhost {

class ThreadPool {
public:
    explicit ThreadPool(unsigned workers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned size() const { return static_cast<unsigned>(workers_.size()); }
    // Calls task(i) for i in [0, count) on the workers and returns when all are done.
    // Calls from a worker thread run inline, one after another.
    void run(unsigned count, const std::function<void(unsigned)>& task);

    // The index of the task the calling worker runs; 0 outside a worker.
    static unsigned currentIndex();
    static bool onWorkerThread();

private:
    void workerLoop();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::mutex runMutex_;  // one batch at a time
    const std::function<void(unsigned)>* task_ = nullptr;
    unsigned next_ = 0;
    unsigned count_ = 0;
    unsigned finished_ = 0;
    bool stopping_ = false;
};

}  // namespace ofxhost
