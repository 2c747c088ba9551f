// Progress runs of the plug-in, per frame, with the display a person at the terminal expects.
#include "host/Progress.h"

#include <cmath>

namespace ofxhost {

nlohmann::ordered_json ProgressStats::json() const {
    return {
        {"starts", starts}, {"updates", updates}, {"ends", ends}, {"increasing", increasing}, {"cancelled", cancelled}};
}

// Counts are summed, while increasing stays true only if both sides were increasing, so one
// non-monotonic frame marks the total false.
void ProgressStats::add(const ProgressStats& other) {
    starts += other.starts;
    updates += other.updates;
    ends += other.ends;
    increasing = increasing && other.increasing;
    cancelled += other.cancelled;
}

// Ends a bar line left on the terminal so later output starts on a fresh line.
ProgressMonitor::~ProgressMonitor() { finish(); }

void ProgressMonitor::configure(ProgressDisplay display, long cancelAfter) {
    std::lock_guard<std::mutex> lock(mutex_);
    display_ = display;
    cancelAfter_ = cancelAfter;
}

// Per-frame stats restart here; shownPercent_ of -1 makes the forced draw and the next update both
// redraw.
void ProgressMonitor::beginFrame(int index, int count, double frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    index_ = index;
    count_ = count;
    time_ = frame;
    frame_ = ProgressStats{};
    shownPercent_ = -1;
    show(true);
}

// Hands back the frame's counts and zeroes them, so a second call returns empty stats.
ProgressStats ProgressMonitor::endFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    ProgressStats stats = frame_;
    frame_ = ProgressStats{};
    return stats;
}

void ProgressMonitor::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (barDrawn_) std::fputc('\n', out_);
    barDrawn_ = false;
    std::fflush(out_);
}

// Silent mode drops notes; the other modes print them as their own lines.
void ProgressMonitor::note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (display_ == ProgressDisplay::Silent) return;
    // Over a drawn bar the padding wipes it.
    if (barDrawn_) {
        std::fprintf(out_, "\rofxhost: %-72s\n", line.c_str());
    } else {
        std::fprintf(out_, "ofxhost: %s\n", line.c_str());
    }
    barDrawn_ = false;
    std::fflush(out_);
}

// Each run restarts its own update count and value, so the increasing check and the cancel
// threshold apply per run. A null label shows as no label.
OfxStatus ProgressMonitor::start(const char* label) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++frame_.starts;
    running_ = true;
    runUpdates_ = 0;
    value_ = 0.0;
    label_ = label ? label : "";
    shownPercent_ = -1;
    show(true);
    return kOfxStatOK;
}

OfxStatus ProgressMonitor::update(double value) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++frame_.updates;
    ++runUpdates_;
    // The negated range test also catches NaN. Any value outside [0, 1], or a drop after the run's
    // first update (0.5 then 0.3), marks the frame not increasing. With cancelAfter_ 3, the third
    // and every later update reply kOfxStatReplyNo; zero or negative never cancels.
    if (!(value >= 0.0 && value <= 1.0) || (runUpdates_ > 1 && value < value_)) frame_.increasing = false;
    value_ = value;
    show(false);
    // A cancel button stays pressed for the rest of the run.
    if (cancelAfter_ > 0 && runUpdates_ >= cancelAfter_) {
        ++frame_.cancelled;
        return kOfxStatReplyNo;
    }
    return kOfxStatOK;
}

// In bar mode this redraws the line as the frame header alone, since the run is no longer active.
OfxStatus ProgressMonitor::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++frame_.ends;
    running_ = false;
    if (display_ == ProgressDisplay::Bar) show(true);
    return kOfxStatOK;
}

std::string ProgressMonitor::barText(int index, int count, double frame, double value, bool running,
                                     const std::string& label) {
    constexpr int kWidth = 30;
    const double clamped = std::isfinite(value) ? std::fmin(std::fmax(value, 0.0), 1.0) : 0.0;
    char head[64];
    std::snprintf(head, sizeof head, "frame %d/%d (%g)", index, count, frame);
    std::string text = head;
    if (!running) return text;
    const int filled = static_cast<int>(std::lround(clamped * kWidth));
    char percent[16];
    std::snprintf(percent, sizeof percent, "%4d%%", static_cast<int>(std::lround(clamped * 100)));
    text += " [" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kWidth - filled), ' ') + "]" + percent;
    if (!label.empty()) text += " " + label;
    return text;
}

void ProgressMonitor::show(bool force) {
    // Logs get the frames written, not every step of the plug-in's own progress.
    if (display_ != ProgressDisplay::Bar) return;
    // Percent is -1 when no run is active or the value is not finite. Unforced calls redraw only
    // when the rounded percent changes, so many small updates do not flood the terminal.
    const int percent = running_ && std::isfinite(value_) ? static_cast<int>(std::lround(value_ * 100)) : -1;
    if (!force && percent == shownPercent_) return;
    shownPercent_ = percent;
    const std::string text = barText(index_, count_, time_, value_, running_, label_);
    // Redraw in place; the trailing spaces wipe a longer line drawn before.
    std::fprintf(out_, "\rofxhost: %-72s", text.c_str());
    barDrawn_ = true;
    std::fflush(out_);
}

}  // namespace ofxhost
