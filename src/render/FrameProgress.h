// A frame's progress through its passes and row batches, told to the host, and the host's wish to stop the frame.
#pragma once

#include <functional>
#include <stdexcept>

#include "gpu/gpu_runtime.h"

namespace tovx {

// The host asked the frame to stop: what was rendered so far is unfinished and must not pass for the frame.
class FrameAborted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Asks the host before every pass and, on the CPU back end, between a launch's row batches (through the
// rendering thread's batch watch, so that only that thread ever calls the host).
class FrameProgress {
public:
    // Tells the host the fraction of the frame done (0 to 1, never decreasing); false when it wants the frame
    // stopped.
    using HostCheck = std::function<bool(double fraction)>;

    // Watches the calling thread's launches until destroyed.
    FrameProgress(HostCheck check, int totalPasses);
    ~FrameProgress();
    FrameProgress(const FrameProgress&) = delete;
    FrameProgress& operator=(const FrameProgress&) = delete;

    // Around each pass; both throw FrameAborted once the host wants the frame stopped.
    void beginPass();
    void endPass();
    // After other launches of the frame (the final processing): throws FrameAborted when the host stopped one.
    void throwIfStopped() const;

private:
    static bool onBatches(void* self, int done, int total);
    bool ask(double fraction);

    HostCheck check_;
    int totalPasses_;
    int passesDone_ = 0;
    double reported_ = 0.0;
    bool stopped_ = false;
    int stoppedAtBatch_ = -1;
    int stoppedBatches_ = 0;
    gpu::BatchWatch watch_;
    const gpu::BatchWatch* previous_;
};

}  // namespace tovx
