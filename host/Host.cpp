// Host identity profiles, the host property set and the process-wide host.
#include "host/Host.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

namespace ofxhost {

namespace {

// The host that `current()` returns and that suites reach. Each constructor overwrites it, so the
// most recently built host wins. The destructor clears it only while it still points at that host.
Host* gCurrent = nullptr;

// This is the `fetchSuite` pointer handed to plug-ins. It ignores the property-set handle and goes
// through the current host, so a subclass override of the virtual `fetchSuite` takes effect. With
// no live host it returns null.
const void* fetchSuiteEntry(OfxPropertySetHandle, const char* name, int version) {
    Host* host = Host::current();
    return host ? host->fetchSuite(name, version) : nullptr;
}

}  // namespace

// Starts from the defaults and overrides the label, version and GPU flags for four recognised
// names. Any other name keeps the default version and capabilities but is shown as its own label.
HostOptions hostOptionsFor(const std::string& hostName) {
    HostOptions o;
    o.name = hostName;
    if (hostName == "DaVinciResolve") {
        o.label = "DaVinci Resolve";
        o.version = {19, 1, 0};
        o.cudaRender = true;
        o.cudaStream = true;
        o.openclRender = true;
        o.metalRender = false;
    } else if (hostName == "com.autodesk.flame") {
        o.label = "Flame";
        o.version = {2025, 0, 0};
        o.maxPages = 10;
        o.pageRows = 5;
        o.pageColumns = 6;
    } else if (hostName == "uk.co.thefoundry.nuke") {
        o.label = "Nuke";
        o.version = {15, 1, 0};
    } else if (hostName == "com.blackmagicdesign.Fusion") {
        o.label = "Fusion";
        o.version = {19, 1, 0};
        o.cudaRender = true;
        o.cudaStream = true;
    } else if (hostName != HostOptions{}.name) {
        o.label = hostName;
    }
    // The label is always rebuilt from the version vector. For example, {2025, 0, 0} gives
    // "2025.0.0" and the defaults give "1.0.0", so any caller-set `versionLabel` is overwritten
    // here.
    o.versionLabel =
        std::to_string(o.version[0]) + "." + std::to_string(o.version[1]) + "." + std::to_string(o.version[2]);
    return o;
}

Host::Host(const HostOptions& options) : options_(options), props_(false) {
    unsigned threads = options.threads;
    // `hardware_concurrency` may report 0 when the count is unknown, so the pool gets at least one
    // thread.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads_ = std::make_unique<ThreadPool>(threads);

    // Plug-ins read these capabilities through the handle set below, so a value changed here
    // changes what every plug-in is told about the host.
    PropertySet& p = props_;
    p.defineString(kOfxPropType, kOfxTypeImageEffectHost);
    p.defineString(kOfxPropName, options.name);
    p.defineString(kOfxPropLabel, options.label);
    p.defineInt(kOfxPropVersion, options.version);
    p.defineString(kOfxPropVersionLabel, options.versionLabel);
    // The API version is published as two ints: major 1, minor 4.
    p.defineInt(kOfxPropAPIVersion, std::vector<int>{1, 4});
    p.definePointer(kOfxPropHostOSHandle, nullptr);
    p.defineInt(kOfxImageEffectHostPropIsBackground, 0);
    p.defineInt(kOfxImageEffectPropSupportsOverlays, options.overlays ? 1 : 0);
    p.defineInt(kOfxImageEffectPropSupportsMultiResolution, 1);
    p.defineInt(kOfxImageEffectPropSupportsTiles, 1);
    p.defineInt(kOfxImageEffectPropTemporalClipAccess, 1);
    p.defineString(kOfxImageEffectPropSupportedComponents,
                   std::vector<std::string>{kOfxImageComponentRGBA, kOfxImageComponentAlpha});
    p.defineString(kOfxImageEffectPropSupportedContexts,
                   std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral,
                                            kOfxImageEffectContextTransition, kOfxImageEffectContextGenerator});
    p.defineString(kOfxImageEffectPropSupportedPixelDepths,
                   std::vector<std::string>{kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthHalf, kOfxBitDepthFloat});
    p.defineInt(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
    p.defineInt(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
    p.defineInt(kOfxImageEffectPropSetableFrameRate, 0);
    p.defineInt(kOfxImageEffectPropSetableFielding, 0);
    p.defineInt(kOfxImageEffectInstancePropSequentialRender, 2);
    p.defineString(kOfxImageEffectHostPropNativeOrigin, kOfxHostNativeOriginBottomLeft);
    p.defineInt(kOfxImageEffectPropRenderQualityDraft, 0);
    p.defineInt(kOfxParamHostPropSupportsCustomInteract, options.customInteract ? 1 : 0);
    p.defineInt(kOfxParamHostPropSupportsStringAnimation, 1);
    p.defineInt(kOfxParamHostPropSupportsChoiceAnimation, 1);
    p.defineInt(kOfxParamHostPropSupportsBooleanAnimation, 1);
    p.defineInt(kOfxParamHostPropSupportsCustomAnimation, 0);
    p.defineInt(kOfxParamHostPropSupportsParametricAnimation, 0);
    p.defineInt(kOfxParamHostPropSupportsStrChoice, 0);
    p.defineInt(kOfxParamHostPropSupportsStrChoiceAnimation, 0);
    p.defineInt(kOfxParamHostPropMaxParameters, -1);
    p.defineInt(kOfxParamHostPropMaxPages, options.maxPages);
    p.defineInt(kOfxParamHostPropPageRowColumnCount, std::vector<int>{options.pageRows, options.pageColumns});
    // The GPU render support properties are strings "true"/"false", not ints, so they are defined
    // as strings.
    p.defineString(kOfxImageEffectPropOpenGLRenderSupported, "false");
    p.defineString(kOfxImageEffectPropCudaRenderSupported, options.cudaRender ? "true" : "false");
    p.defineString(kOfxImageEffectPropCudaStreamSupported, options.cudaStream ? "true" : "false");
    p.defineString(kOfxImageEffectPropOpenCLRenderSupported, options.openclRender ? "true" : "false");
    p.defineString(kOfxImageEffectPropMetalRenderSupported, options.metalRender ? "true" : "false");
    p.defineString(kOfxImageEffectPropColourManagementStyle, kOfxImageEffectColourManagementNone);

    // The monitor stays silent, and a nonzero `progressCancelAfter` makes the progress suite start
    // answering cancel from that update on.
    progress_.configure(ProgressDisplay::Silent, options.progressCancelAfter);

    // The host handle plug-ins receive is the address of `props_` itself, so property-suite calls
    // on it act directly on this set for the host's lifetime.
    ofxHost_.host = reinterpret_cast<OfxPropertySetHandle>(&props_);
    ofxHost_.fetchSuite = &fetchSuiteEntry;
    // The host is registered only after the property set and `OfxHost` table are filled, so
    // `fetchSuiteEntry` reaches a host that is already complete.
    gCurrent = this;
}

Host::~Host() {
    // A host destroyed after a newer one was built leaves the newer registration in place.
    if (gCurrent == this) gCurrent = nullptr;
}

Host* Host::current() { return gCurrent; }

namespace {

void printMessage(const HostMessage& message) {
    // For example, a persistent message of type T with text X prints "ofxhost: plug-in persistent
    // T: X".
    std::fprintf(stderr, "ofxhost: plug-in %s%s: %s\n", message.persistent ? "persistent " : "", message.type.c_str(),
                 message.text.c_str());
}

}  // namespace

void Host::postMessage(HostMessage message) {
    // Every message is stored whether or not it is printed. Holding only suppresses the immediate
    // print.
    std::lock_guard<std::mutex> lock(messageMutex_);
    if (!holding_) {
        // Finishing the progress display first keeps the message from being written into the
        // middle of a bar line.
        progress_.finish();  // a message starts a line of its own, below the progress bar
        printMessage(message);
    }
    messages_.push_back(std::move(message));
}

void Host::holdMessages() {
    std::lock_guard<std::mutex> lock(messageMutex_);
    holding_ = true;
    // This records where the held run begins, so release returns only messages posted after this
    // call.
    heldFrom_ = messages_.size();
}

std::vector<HostMessage> Host::releaseMessages(bool print) {
    std::lock_guard<std::mutex> lock(messageMutex_);
    holding_ = false;
    // `min` keeps the start within range if messages were erased meanwhile. For example, with
    // `heldFrom_` 5 and 3 messages left, the range is empty.
    std::vector<HostMessage> held(messages_.begin() + static_cast<long>(std::min(heldFrom_, messages_.size())),
                                  messages_.end());
    // An empty release prints nothing and leaves the progress display alone.
    if (print && !held.empty()) {
        progress_.finish();
        for (const HostMessage& m : held) printMessage(m);
    }
    return held;
}

void Host::clearPersistentMessage() {
    std::lock_guard<std::mutex> lock(messageMutex_);
    for (auto it = messages_.begin(); it != messages_.end();) {
        // `erase` returns the iterator after the removed element, so the loop visits every entry
        // once and removes all persistent ones, not just the first.
        it = it->persistent ? messages_.erase(it) : it + 1;
    }
}

std::vector<HostMessage> Host::messages() const {
    std::lock_guard<std::mutex> lock(messageMutex_);
    // A copy is returned under the lock, so callers can iterate it while other threads keep
    // posting.
    return messages_;
}

std::string statusName(OfxStatus status) {
    switch (status) {
    case kOfxStatOK: return "kOfxStatOK";
    case kOfxStatFailed: return "kOfxStatFailed";
    case kOfxStatErrFatal: return "kOfxStatErrFatal";
    case kOfxStatErrUnknown: return "kOfxStatErrUnknown";
    case kOfxStatErrMissingHostFeature: return "kOfxStatErrMissingHostFeature";
    case kOfxStatErrUnsupported: return "kOfxStatErrUnsupported";
    case kOfxStatErrExists: return "kOfxStatErrExists";
    case kOfxStatErrFormat: return "kOfxStatErrFormat";
    case kOfxStatErrMemory: return "kOfxStatErrMemory";
    case kOfxStatErrBadHandle: return "kOfxStatErrBadHandle";
    case kOfxStatErrBadIndex: return "kOfxStatErrBadIndex";
    case kOfxStatErrValue: return "kOfxStatErrValue";
    case kOfxStatReplyYes: return "kOfxStatReplyYes";
    case kOfxStatReplyNo: return "kOfxStatReplyNo";
    case kOfxStatReplyDefault: return "kOfxStatReplyDefault";
    case kOfxStatUnlicensed: return "kOfxStatUnlicensed";
    case kOfxStatErrImageFormat: return "kOfxStatErrImageFormat";
    case kOfxStatGPUOutOfMemory: return "kOfxStatGPUOutOfMemory";
    case kOfxStatGPURenderFailed: return "kOfxStatGPURenderFailed";
    // Codes without a case print as a number. For example, 42 gives "status 42".
    default: return "status " + std::to_string(status);
    }
}

}  // namespace ofxhost
