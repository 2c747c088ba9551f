// Host profiles for Resolve, Flame, Nuke, Fusion and everything else, and the detection by host name.
#include "ofx/support/HostCapabilities.h"

#include "log/Logger.h"
#include "ofx/support/OfxSupportCore.h"

// A profile sets every flag by name, starting from the struct's defaults, so a row reads as the table does.
HostCapabilities HostCapabilities::makeResolveProfile() {
    HostCapabilities p;
    // This is the exact literal detectFrom compares against, so the two must change together.
    p.hostName = "DaVinciResolve";
    p.hostLabel = "Resolve";
    p.resetOptions = true;
    p.supportsPages = false;
    p.supportsOverlays = true;
    p.supportsDrawSuite = true;
    p.showOverlaysToggle = false;
    p.reportsCudaSupport = true;
    p.cudaFallback = false;
    p.metalFallback = false;
    p.synthesizeMatteClip = true;
    p.supportsAudioReactive = true;
    p.usesPresetFileDialogs = false;
    p.richTextHints = true;
    // Resolve is the only profile with a non-zero accumulationTolerance; every other profile sets
    // 0.0.
    p.accumulationTolerance = 15.0;
    p.presetPrePop = false;
    // Resolve is also the only profile that sets mayCapAuxInputs or synthesizeMatteClip.
    p.mayCapAuxInputs = true;
    return p;
}

HostCapabilities HostCapabilities::makeFlameProfile() {
    HostCapabilities p;
    p.hostName = "com.autodesk.flame";
    p.hostLabel = "Flame";
    p.resetOptions = false;
    p.supportsPages = true;
    p.supportsOverlays = true;
    p.supportsDrawSuite = true;
    p.showOverlaysToggle = true;
    // Flame does not report CUDA support, yet it turns on both the CUDA and Metal fallbacks.
    p.reportsCudaSupport = false;
    p.cudaFallback = true;
    p.metalFallback = true;
    p.synthesizeMatteClip = false;
    // Flame is the only profile that turns supportsAudioReactive off; even the unknown-host
    // default leaves it on.
    p.supportsAudioReactive = false;
    p.usesPresetFileDialogs = true;
    p.richTextHints = true;
    p.accumulationTolerance = 0.0;
    // presetPrePop is on for Flame, Nuke and unknown hosts, and off for Resolve and Fusion.
    p.presetPrePop = true;
    p.mayCapAuxInputs = false;
    return p;
}

// Nuke comes under several names; the profile keeps the host's own.
HostCapabilities HostCapabilities::makeNukeProfile(const std::string& hostName) {
    HostCapabilities p;
    // The name is whatever matched the substring test in detectFrom, so logs show the host's own
    // spelling.
    p.hostName = hostName;
    p.hostLabel = "Nuke";
    p.resetOptions = true;
    p.supportsPages = false;
    p.supportsOverlays = true;
    // The profile's drawSuite flag is fixed here. detectFrom never copies the description's
    // supportsDrawSuite into it.
    p.supportsDrawSuite = false;
    p.showOverlaysToggle = false;
    p.reportsCudaSupport = true;
    p.cudaFallback = false;
    p.metalFallback = true;
    p.synthesizeMatteClip = false;
    p.supportsAudioReactive = true;
    p.usesPresetFileDialogs = false;
    p.richTextHints = false;
    p.accumulationTolerance = 0.0;
    p.presetPrePop = true;
    p.mayCapAuxInputs = false;
    return p;
}

HostCapabilities HostCapabilities::makeFusionProfile() {
    HostCapabilities p;
    p.hostName = "com.blackmagicdesign.Fusion";
    p.hostLabel = "Fusion";
    p.resetOptions = true;
    p.supportsPages = false;
    p.supportsOverlays = true;
    p.supportsDrawSuite = false;
    p.showOverlaysToggle = false;
    p.reportsCudaSupport = true;
    p.cudaFallback = true;
    p.metalFallback = true;
    p.synthesizeMatteClip = false;
    p.supportsAudioReactive = true;
    p.usesPresetFileDialogs = false;
    p.richTextHints = false;
    p.accumulationTolerance = 0.0;
    p.presetPrePop = false;
    p.mayCapAuxInputs = false;
    return p;
}

// The conservative profile of any host not known by name.
HostCapabilities HostCapabilities::makeDefaultProfile(const std::string& hostName) {
    HostCapabilities p;
    p.hostName = hostName;
    // The label is the raw host name, so the profile log names the unknown host.
    p.hostLabel = hostName;
    p.resetOptions = false;
    p.supportsPages = false;
    // detectFrom overwrites supportsOverlays from the description anyway, so this value does not
    // survive detection.
    p.supportsOverlays = false;
    p.supportsDrawSuite = false;
    p.showOverlaysToggle = false;
    p.reportsCudaSupport = false;
    p.cudaFallback = false;
    p.metalFallback = false;
    p.synthesizeMatteClip = false;
    p.supportsAudioReactive = true;
    p.usesPresetFileDialogs = false;
    p.richTextHints = false;
    p.accumulationTolerance = 0.0;
    p.presetPrePop = true;
    p.mayCapAuxInputs = false;
    return p;
}

// Before a successful load action, or after the last unload, the cached description is null, so
// this yields the "Unknown Host" default profile.
HostCapabilities HostCapabilities::detect() { return detectFrom(OFX::getImageEffectHostDescription()); }

HostCapabilities HostCapabilities::detectFrom(const OFX::ImageEffectHostDescription* description) {
    Logger& log = Logger::getInstance();
    if (description == nullptr) {
        log.logMessage(LOG_ERROR, "HostCapabilities::detect() - no host description available, using default profile");
        HostCapabilities p = makeDefaultProfile("unknown");
        p.hostLabel = "Unknown Host";
        return p;
    }

    const std::string& name = description->hostName;
    HostCapabilities p;
    // Checks run in order and the first match wins. Flame's exact name is tried before the Nuke
    // substring test, and Fusion's after it.
    if (name == "DaVinciResolve") {
        p = makeResolveProfile();
    } else if (name == "com.autodesk.flame") {
        p = makeFlameProfile();
    } else if (name == "uk.co.thefoundry.nuke" || name.find("nuke") != std::string::npos ||
               name.find("Nuke") != std::string::npos) {
        // Any name containing "nuke" or "Nuke" anywhere lands here; for example, "xnukex" gets the
        // Nuke profile with hostName "xnukex". An all-caps "NUKE" does not match.
        p = makeNukeProfile(name);
    } else if (name == "com.blackmagicdesign.Fusion") {
        p = makeFusionProfile();
    } else {
        // Unknown hosts are logged at info level, while a missing description is logged as an
        // error.
        p = makeDefaultProfile(name);
        log.logMessage(LOG_INFO, "HostCapabilities: Unknown host '%s' — using conservative default profile",
                       name.c_str());
    }

    // The host's own overlay report replaces the profile's value whichever profile was chosen.
    p.supportsOverlays = description->supportsOverlays;
    // The make*Profile functions leave version fields at their zero defaults, so they are filled
    // from the description only after the profile is chosen.
    p.versionMajor = description->versionMajor;
    p.versionMinor = description->versionMinor;
    p.versionMicro = description->versionMicro;
    p.versionLabel = description->versionLabel;
    p.apiVersionMajor = description->apiVersionMajor;
    p.apiVersionMinor = description->apiVersionMinor;

    // This line logs the description's raw identity; the profile's label, which may differ,
    // appears in the last log line.
    log.logMessage(LOG_INFO,
                   "HostCapabilities: Host identity — name='%s', label='%s', version=%d.%d.%d ('%s'), API=%d.%d",
                   description->hostName.c_str(), description->hostLabel.c_str(), description->versionMajor,
                   description->versionMinor, description->versionMicro, description->versionLabel.c_str(),
                   description->apiVersionMajor, description->apiVersionMinor);
    log.logMessage(LOG_INFO,
                   "HostCapabilities: RAW OFX host desc — supportsCudaRender=%d, supportsCudaStream=%d, "
                   "supportsOpenCLRender=%d, supportsMetalRender=%d",
                   description->supportsCudaRender ? 1 : 0, description->supportsCudaStream ? 1 : 0,
                   description->supportsOpenCLRender ? 1 : 0, description->supportsMetalRender ? 1 : 0);
    // The bool fields are promoted to int when passed through the variadic call, so %d prints 0 or
    // 1.
    log.logMessage(LOG_INFO,
                   "HostCapabilities: Profile '%s' — pages=%d, resetOptions=%d, presetPrePop=%d, cudaReported=%d, "
                   "cudaFallback=%d, metalFallback=%d, drawSuite=%d, mayCapAuxInputs=%d, audioReactive=%d, "
                   "presetFileDialogs=%d, richTextHints=%d",
                   p.hostLabel.c_str(), p.supportsPages, p.resetOptions, p.presetPrePop, p.reportsCudaSupport,
                   p.cudaFallback, p.metalFallback, p.supportsDrawSuite, p.mayCapAuxInputs, p.supportsAudioReactive,
                   p.usesPresetFileDialogs, p.richTextHints);
    return p;
}
