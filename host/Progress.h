// The host side of the progress suite: counts what plug-ins report, answers cancel when asked to, and shows
// progress on standard error as a bar (a terminal) or as plain lines.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "ofx/api/ofx_api.h"

namespace ofxhost {

// Lines: one line per frame written, for logs; Bar: the plug-in's progress redrawn in place on a terminal.
enum class ProgressDisplay { Silent, Lines, Bar };

struct ProgressStats {
    int starts = 0;
    int updates = 0;
    int ends = 0;
    bool increasing = true;  // every update at least the one before it in its progress run, within 0..1
    int cancelled = 0;       // updates answered kOfxStatReplyNo
    nlohmann::ordered_json json() const;
    void add(const ProgressStats& other);
};

class ProgressMonitor {
public:
    explicit ProgressMonitor(std::FILE* out = stderr) : out_(out) {}
    ~ProgressMonitor();
    ProgressMonitor(const ProgressMonitor&) = delete;
    ProgressMonitor& operator=(const ProgressMonitor&) = delete;

    // `cancelAfter` > 0: from that update of each progress run on, updates answer kOfxStatReplyNo.
    void configure(ProgressDisplay display, long cancelAfter);

    // The host's own position: frame `index` (from 1) of `count`, at time `frame`.
    void beginFrame(int index, int count, double frame);
    // Stats of the frame just rendered; counting starts afresh.
    ProgressStats endFrame();
    // Ends the bar's line so what follows starts on a line of its own.
    void finish();
    // A line of the host's own (a frame written) when progress is shown; the bar is drawn again below it.
    void note(const std::string& line);

    OfxStatus start(const char* label);
    OfxStatus update(double value);
    OfxStatus end();

    // The bar as drawn, without the carriage return: "frame 2/5 (12) [#####     ]  50% Probing".
    static std::string barText(int index, int count, double frame, double value, bool running,
                               const std::string& label);

private:
    void show(bool force);

    std::FILE* out_;
    std::mutex mutex_;
    ProgressDisplay display_ = ProgressDisplay::Silent;
    long cancelAfter_ = 0;
    ProgressStats frame_;
    bool running_ = false;
    long runUpdates_ = 0;
    double value_ = 0.0;
    std::string label_;
    int index_ = 1;
    int count_ = 1;
    double time_ = 0.0;
    int shownPercent_ = -1;
    bool barDrawn_ = false;
};

}  // namespace ofxhost
