// The multi-thread suite: indexed calls spread over the host's worker threads, and mutexes.
#include "host/suites/SuiteSupport.h"

namespace ofxhost {

namespace {

// The call is refused with kOfxStatErrExists from a worker thread, so nested spreads never start.
// A count of 0 means the host's thread count.
OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int nThreads, void* customArg) {
    Host* host = Host::current();
    if (!func || !host) return kOfxStatFailed;
    if (ThreadPool::onWorkerThread()) return kOfxStatErrExists;
    if (nThreads == 0) nThreads = host->threadCount();
    // The lambda captures func, nThreads and customArg by reference, so every call must have
    // finished before run returns. Each call receives its index and the total count.
    host->threads().run(nThreads, [&](unsigned index) { func(index, nThreads, customArg); });
    return kOfxStatOK;
}

OfxStatus multiThreadNumCPUs(unsigned int* nCPUs) {
    Host* host = Host::current();
    if (!nCPUs) return kOfxStatErrBadHandle;
    *nCPUs = host ? host->threadCount() : 1;
    return kOfxStatOK;
}

OfxStatus multiThreadIndex(unsigned int* threadIndex) {
    if (!threadIndex) return kOfxStatErrBadHandle;
    *threadIndex = ThreadPool::currentIndex();
    return kOfxStatOK;
}

int multiThreadIsSpawnedThread() { return ThreadPool::onWorkerThread() ? 1 : 0; }

// The mutex is recursive so one thread may lock it repeatedly. mutexCreate relies on this to take
// lockCount initial locks.
struct HostMutex {
    static constexpr unsigned kMagic = 0x3e7e3e7eu;
    unsigned magic = kMagic;
    std::recursive_mutex mutex;
};

HostMutex* mutexOf(OfxMutexHandle h) {
    auto* m = reinterpret_cast<HostMutex*>(h);
    return m && m->magic == HostMutex::kMagic ? m : nullptr;
}

OfxStatus mutexCreate(OfxMutexHandle* mutex, int lockCount) {
    if (!mutex) return kOfxStatErrBadHandle;
    auto* m = new HostMutex();
    // The initial locks are owned by the creating thread. A lockCount of zero or less leaves the
    // mutex unlocked.
    for (int i = 0; i < lockCount; ++i) m->mutex.lock();
    *mutex = reinterpret_cast<OfxMutexHandle>(m);
    return kOfxStatOK;
}

OfxStatus mutexDestroy(const OfxMutexHandle mutex) {
    HostMutex* m = mutexOf(mutex);
    if (!m) return kOfxStatErrBadHandle;
    m->magic = 0;
    delete m;
    return kOfxStatOK;
}

OfxStatus mutexLock(const OfxMutexHandle mutex) {
    HostMutex* m = mutexOf(mutex);
    if (!m) return kOfxStatErrBadHandle;
    m->mutex.lock();
    return kOfxStatOK;
}

OfxStatus mutexUnLock(const OfxMutexHandle mutex) {
    HostMutex* m = mutexOf(mutex);
    if (!m) return kOfxStatErrBadHandle;
    m->mutex.unlock();
    return kOfxStatOK;
}

OfxStatus mutexTryLock(const OfxMutexHandle mutex) {
    HostMutex* m = mutexOf(mutex);
    if (!m) return kOfxStatErrBadHandle;
    // On a recursive mutex, try_lock also succeeds for the thread that already owns it. A mutex
    // held by another thread gives kOfxStatFailed.
    return m->mutex.try_lock() ? kOfxStatOK : kOfxStatFailed;
}

}  // namespace

// The order must match the field order of OfxMultiThreadSuiteV1.
extern const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread, mutexCreate, mutexDestroy,
    mutexLock,   mutexUnLock,        mutexTryLock,
};

}  // namespace ofxhost
