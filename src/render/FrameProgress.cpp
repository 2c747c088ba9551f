// The frame's progress and the host's abort between passes and row batches.
#include "render/FrameProgress.h"

#include <algorithm>
#include <string>

#include "log/Logger.h"

namespace tovx {

// totalPasses is raised to at least 1, so the fraction divisions in ask's callers never divide by
// zero: a frame declared with 0 passes counts as 1.
FrameProgress::FrameProgress(HostCheck check, int totalPasses)
    : check_(std::move(check)), totalPasses_(std::max(1, totalPasses)) {
    // Installs this object as the thread's batch watch and keeps the one it replaces; the
    // destructor puts that one back.
    watch_.batchesDone = &FrameProgress::onBatches;
    watch_.context = this;
    previous_ = gpu::setBatchWatch(&watch_);
}

FrameProgress::~FrameProgress() { gpu::setBatchWatch(previous_); }

// The fraction is whole passes done plus the share of the running launch's batches. For example, 1
// of 4 passes done and 3 of 6 batches gives (1 + 0.5) / 4 = 0.375. Returning false asks the launch
// to stop, and the batch position is kept for the message.
bool FrameProgress::onBatches(void* self, int done, int total) {
    FrameProgress& progress = *static_cast<FrameProgress*>(self);
    if (progress.stopped_) return false;
    const double within = total > 0 ? static_cast<double>(done) / total : 0.0;
    if (progress.ask((progress.passesDone_ + within) / progress.totalPasses_)) return true;
    progress.stoppedAtBatch_ = done;
    progress.stoppedBatches_ = total;
    return false;
}

bool FrameProgress::ask(double fraction) {
    if (stopped_) return false;
    reported_ = std::min(1.0, std::max(reported_, fraction));
    stopped_ = !check_(reported_);
    return !stopped_;
}

void FrameProgress::beginPass() {
    ask(static_cast<double>(passesDone_) / totalPasses_);
    throwIfStopped();
}

void FrameProgress::endPass() {
    // Throws before counting, so passesDone_ still names the pass that was running when the
    // message is built.
    throwIfStopped();
    ++passesDone_;
}

void FrameProgress::throwIfStopped() const {
    if (!stopped_) return;
    const std::string pass = std::to_string(passesDone_ + 1) + " of " + std::to_string(totalPasses_);
    std::string where = passesDone_ >= totalPasses_ ? "in the final processing"
                        : stoppedAtBatch_ >= 0      ? "in pass " + pass
                                                    : "before pass " + pass;
    if (stoppedAtBatch_ >= 0)
        where +=
            ", after " + std::to_string(stoppedAtBatch_) + " of " + std::to_string(stoppedBatches_) + " row batches";
    Logger::getInstance().logMessage(LOG_INFO, "Render stopped at the host's request %s", where.c_str());
    throw FrameAborted("The render was stopped at the host's request " + where);
}

}  // namespace tovx
