// ImageProcessor: GPU dispatch or row bands on the host's threads, with exceptions carried back to the caller.
#include "ofx/support/OfxSupportProcessing.h"

#include <algorithm>
#include <exception>
#include <mutex>

namespace OFX {

namespace {

// Shared by every worker thread through the host's void pointer argument. The mutex guards error,
// which keeps the first exception raised on any thread.
struct ThreadJob {
    ImageProcessor* processor;
    std::mutex mutex;
    std::exception_ptr error;
};

// Runs on host threads: nothing may escape into the host's C code.
void threadEntry(unsigned int threadIndex, unsigned int threadMax, void* arg) {
    ThreadJob* job = static_cast<ThreadJob*>(arg);
    try {
        job->processor->multiThreadFunction(threadIndex, threadMax);
    } catch (...) {
        std::lock_guard<std::mutex> lock(job->mutex);
        // Only the first failure is kept; later exceptions from other bands are dropped.
        if (!job->error) job->error = std::current_exception();
    }
}

}  // namespace

ImageProcessor::ImageProcessor(ImageEffect& effect) : _effect(effect) {}

void ImageProcessor::setGPURenderArgs(const RenderArguments& args) {
    _isEnabledOpenCLRender = args.isEnabledOpenCLRender;
    _isEnabledCudaRender = args.isEnabledCudaRender;
    _isEnabledMetalRender = args.isEnabledMetalRender;
    _pOpenCLCmdQ = args.isEnabledOpenCLRender ? args.pOpenCLCmdQ : nullptr;
    _pCudaStream = args.isEnabledCudaRender ? args.pCudaStream : nullptr;
    _pMetalCmdQ = args.isEnabledMetalRender ? args.pMetalCmdQ : nullptr;
}

unsigned int ImageProcessor::hostThreadCount() {
    const OfxMultiThreadSuiteV1* s = suites().multiThread;
    unsigned int n = 1;
    // Falls back to 1 when the suite or its function is missing, the call fails, or it reports
    // zero CPUs.
    if (!s || !s->multiThreadNumCPUs || s->multiThreadNumCPUs(&n) != kOfxStatOK || n == 0) return 1;
    return n;
}

void ImageProcessor::multiThreadFunction(unsigned int threadId, unsigned int nThreads) {
    const int height = _renderWindow.y2 - _renderWindow.y1;
    if (height <= 0 || _renderWindow.x2 <= _renderWindow.x1 || nThreads == 0 || threadId >= nThreads) return;
    const int bands = static_cast<int>(nThreads);
    // Ceiling division, so the bands cover every row. For height 10 and 4 threads, rowsPerBand is
    // 3, giving bands of 3, 3, 3 and 1 rows.
    const int rowsPerBand = (height + bands - 1) / bands;
    OfxRectI band = _renderWindow;
    band.y1 = _renderWindow.y1 + static_cast<int>(threadId) * rowsPerBand;
    band.y2 = std::min(band.y1 + rowsPerBand, _renderWindow.y2);
    // A trailing band can be empty. For height 5 and 4 threads, rowsPerBand is 2, and thread 3
    // gets y1 at 6 past y2 at 5, so it does nothing.
    if (band.y1 < band.y2) multiThreadProcessImages(band);
}

void ImageProcessor::process() {
    // GPU paths are tried in the order OpenCL, CUDA, Metal, and the first enabled one wins.
    // preProcess and postProcess run only on the CPU path.
    if (_isEnabledOpenCLRender) {
        processImagesOpenCL();
        return;
    }
    if (_isEnabledCudaRender) {
        processImagesCUDA();
        return;
    }
    if (_isEnabledMetalRender) {
        processImagesMetal();
        return;
    }
    const int height = _renderWindow.y2 - _renderWindow.y1;
    if (height <= 0 || _renderWindow.x2 <= _renderWindow.x1) return;

    preProcess();
    const OfxMultiThreadSuiteV1* s = suites().multiThread;
    // No more threads than rows.
    unsigned int nThreads = std::min<unsigned int>(hostThreadCount(), static_cast<unsigned int>(height));
    // When already on a host-spawned thread, the work runs here instead of asking the host for
    // more threads.
    const bool nested = s && s->multiThreadIsSpawnedThread && s->multiThreadIsSpawnedThread() != 0;
    ThreadJob job{this, {}, nullptr};
    if (nThreads > 1 && !nested && s->multiThread && s->multiThread(&threadEntry, nThreads, &job) == kOfxStatOK) {
        // Rethrowing here skips postProcess for a failed render.
        if (job.error) std::rethrow_exception(job.error);
    } else {
        // No usable host threads: the whole window in one band on this thread.
        multiThreadFunction(0, 1);
    }
    postProcess();
}

}  // namespace OFX
