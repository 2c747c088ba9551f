// The host itself: who it poses as, its property set, its suites, threads, messages and time line.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/Progress.h"
#include "host/PropertySet.h"
#include "host/ThreadPool.h"
#include "ofx/api/ofx_api.h"

namespace ofxhost {

// Any failure the tool reports to the user; the message is one line.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the host tells plug-ins about itself. Known host names start from a matching profile.
struct HostOptions {
    std::string name = "org.tovx.ofxhost";
    std::string label = "ofxhost";
    std::vector<int> version{1, 0, 0};
    std::string versionLabel = "1.0.0";
    int maxPages = 0;
    int pageRows = 0;
    int pageColumns = 0;
    bool overlays = true;
    bool customInteract = true;
    bool cudaRender = false;
    bool cudaStream = false;
    bool openclRender = false;
    bool metalRender = false;
    unsigned threads = 0;          // 0: one per core
    bool progressSuite = true;     // false: pose as a host without the progress suite
    long progressCancelAfter = 0;  // > 0: the progress suite answers cancel from that update of a run on
};

HostOptions hostOptionsFor(const std::string& hostName);

struct HostMessage {
    std::string type;
    std::string id;
    std::string text;
    bool persistent = false;
};

// One recorded draw-suite call of an overlay.
struct DrawCall {
    std::string op;  // "setColour", "setLineWidth", "setLineStipple", "draw", "drawText"
    int primitive = 0;
    std::vector<double> values;  // colour, width, pattern, or point coordinates x0 y0 x1 y1 ...
    std::string text;
};

// Where draw-suite calls of one overlay draw action are recorded; its address is the draw context handle.
struct DrawContext {
    static constexpr unsigned kMagic = 0xd7a3c0e7u;
    unsigned magic = kMagic;
    std::vector<DrawCall> calls;
    OfxDrawContextHandle handle() { return reinterpret_cast<OfxDrawContextHandle>(this); }
};

class Host {
public:
    explicit Host(const HostOptions& options);
    virtual ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The single host of this process; the suites reach it through here.
    static Host* current();

    const HostOptions& options() const { return options_; }
    PropertySet& props() { return props_; }
    OfxHost* ofxHost() { return &ofxHost_; }
    // The suite table a plug-in gets for a name and version (defined beside the tables, in host/suites); a host
    // posing with other suites overrides it.
    virtual const void* fetchSuite(const char* name, int version);

    ThreadPool& threads() { return *threads_; }
    unsigned threadCount() const { return threads_->size(); }

    // Time line.
    double time() const { return time_; }
    void setTime(double t) { time_ = t; }
    double firstTime() const { return firstTime_; }
    double lastTime() const { return lastTime_; }
    void setTimeBounds(double first, double last) {
        firstTime_ = first;
        lastTime_ = last;
    }

    // Messages are printed to stderr as they come and kept for reports. While held (during a render, whose
    // failure reports them in its one error line) they are only kept; releasing returns those and prints them
    // when asked.
    void postMessage(HostMessage message);
    void holdMessages();
    std::vector<HostMessage> releaseMessages(bool print);
    void clearPersistentMessage();
    std::vector<HostMessage> messages() const;

    std::vector<DrawCall>& drawCalls() { return drawCalls_; }

    ProgressMonitor& progress() { return progress_; }

private:
    HostOptions options_;
    PropertySet props_;
    OfxHost ofxHost_{};
    std::unique_ptr<ThreadPool> threads_;
    double time_ = 0.0;
    double firstTime_ = 0.0;
    double lastTime_ = 0.0;
    mutable std::mutex messageMutex_;
    std::vector<HostMessage> messages_;
    bool holding_ = false;
    std::size_t heldFrom_ = 0;
    std::vector<DrawCall> drawCalls_;
    ProgressMonitor progress_;
};

// "kOfxStatErrValue" and friends; a number for codes the standard does not name.
std::string statusName(OfxStatus status);

}  // namespace ofxhost
