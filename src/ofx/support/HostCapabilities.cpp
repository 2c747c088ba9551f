// Host profiles for Resolve, Flame, Nuke, Fusion and everything else, and the detection by host name.
#include "ofx/support/HostCapabilities.h"

#include "log/Logger.h"
#include "ofx/support/OfxSupportCore.h"

namespace {

// One column of the profile table: every flag a profile sets besides the host's name and label.
struct ProfileFlags {
    bool resetOptions, supportsPages, supportsOverlays, supportsDrawSuite, showOverlaysToggle, reportsCudaSupport,
        cudaFallback, metalFallback, synthesizeMatteClip, supportsAudioReactive, usesPresetFileDialogs, richTextHints;
    double accumulationTolerance;
    bool presetPrePop, mayCapAuxInputs;
};

HostCapabilities makeProfile(const std::string& name, const std::string& label, const ProfileFlags& f) {
    HostCapabilities p;
    p.hostName = name;
    p.hostLabel = label;
    p.resetOptions = f.resetOptions;
    p.supportsPages = f.supportsPages;
    p.supportsOverlays = f.supportsOverlays;
    p.supportsDrawSuite = f.supportsDrawSuite;
    p.showOverlaysToggle = f.showOverlaysToggle;
    p.reportsCudaSupport = f.reportsCudaSupport;
    p.cudaFallback = f.cudaFallback;
    p.metalFallback = f.metalFallback;
    p.synthesizeMatteClip = f.synthesizeMatteClip;
    p.supportsAudioReactive = f.supportsAudioReactive;
    p.usesPresetFileDialogs = f.usesPresetFileDialogs;
    p.richTextHints = f.richTextHints;
    p.accumulationTolerance = f.accumulationTolerance;
    p.presetPrePop = f.presetPrePop;
    p.mayCapAuxInputs = f.mayCapAuxInputs;
    return p;
}

}  // namespace

// Columns in field order: resetOptions, pages, overlays, drawSuite, showOverlaysToggle, cudaReported,
// cudaFallback, metalFallback, synthesizeMatte, audioReactive, presetFileDialogs, richTextHints,
// accumulationTolerance, presetPrePop, mayCapAuxInputs.
HostCapabilities HostCapabilities::makeResolveProfile() {
    return makeProfile(
        "DaVinciResolve", "Resolve",
        {true, false, true, true, false, true, false, false, true, true, false, true, 15.0, false, true});
}

HostCapabilities HostCapabilities::makeFlameProfile() {
    return makeProfile("com.autodesk.flame", "Flame",
                       {false, true, true, true, true, false, true, true, false, false, true, true, 0.0, true, false});
}

HostCapabilities HostCapabilities::makeNukeProfile(const std::string& hostName) {
    return makeProfile(
        hostName, "Nuke",
        {true, false, true, false, false, true, false, true, false, true, false, false, 0.0, true, false});
}

HostCapabilities HostCapabilities::makeFusionProfile() {
    return makeProfile(
        "com.blackmagicdesign.Fusion", "Fusion",
        {true, false, true, false, false, true, true, true, false, true, false, false, 0.0, false, false});
}

HostCapabilities HostCapabilities::makeDefaultProfile(const std::string& hostName) {
    return makeProfile(
        hostName, hostName,
        {false, false, false, false, false, false, false, false, false, true, false, false, 0.0, true, false});
}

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
    if (name == "DaVinciResolve") {
        p = makeResolveProfile();
    } else if (name == "com.autodesk.flame") {
        p = makeFlameProfile();
    } else if (name == "uk.co.thefoundry.nuke" || name.find("nuke") != std::string::npos ||
               name.find("Nuke") != std::string::npos) {
        p = makeNukeProfile(name);
    } else if (name == "com.blackmagicdesign.Fusion") {
        p = makeFusionProfile();
    } else {
        p = makeDefaultProfile(name);
        log.logMessage(LOG_INFO, "HostCapabilities: Unknown host '%s' — using conservative default profile",
                       name.c_str());
    }

    p.supportsOverlays = description->supportsOverlays;
    p.versionMajor = description->versionMajor;
    p.versionMinor = description->versionMinor;
    p.versionMicro = description->versionMicro;
    p.versionLabel = description->versionLabel;
    p.apiVersionMajor = description->apiVersionMajor;
    p.apiVersionMinor = description->apiVersionMinor;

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
    log.logMessage(LOG_INFO,
                   "HostCapabilities: Profile '%s' — pages=%d, resetOptions=%d, presetPrePop=%d, cudaReported=%d, "
                   "cudaFallback=%d, metalFallback=%d, drawSuite=%d, mayCapAuxInputs=%d, audioReactive=%d, "
                   "presetFileDialogs=%d, richTextHints=%d",
                   p.hostLabel.c_str(), p.supportsPages, p.resetOptions, p.presetPrePop, p.reportsCudaSupport,
                   p.cudaFallback, p.metalFallback, p.supportsDrawSuite, p.mayCapAuxInputs, p.supportsAudioReactive,
                   p.usesPresetFileDialogs, p.richTextHints);
    return p;
}
