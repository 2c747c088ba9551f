// The host profile: a fixed set of flags chosen by the host's name; every host-dependent decision reads a flag.
#pragma once

#include <string>

namespace OFX {
struct ImageEffectHostDescription;
}

struct HostCapabilities {
    std::string hostName;
    std::string hostLabel;
    int versionMajor = 0;
    int versionMinor = 0;
    int versionMicro = 0;
    std::string versionLabel;
    int apiVersionMajor = 0;
    int apiVersionMinor = 0;
    bool resetOptions = false;
    bool supportsPages = false;
    bool supportsOverlays = false;
    bool supportsDrawSuite = false;
    bool showOverlaysToggle = false;
    bool reportsCudaSupport = false;
    bool cudaFallback = false;
    bool metalFallback = false;
    bool synthesizeMatteClip = false;
    bool supportsAudioReactive = true;
    bool usesPresetFileDialogs = false;
    bool richTextHints = false;
    double accumulationTolerance = 0.0;
    bool presetPrePop = false;
    bool mayCapAuxInputs = false;

    // Reads the OFX layer's cached host description.
    static HostCapabilities detect();
    // The same from a given description; null means no host description is available.
    static HostCapabilities detectFrom(const OFX::ImageEffectHostDescription* description);

    static HostCapabilities makeResolveProfile();
    static HostCapabilities makeFlameProfile();
    static HostCapabilities makeNukeProfile(const std::string& hostName);
    static HostCapabilities makeFusionProfile();
    static HostCapabilities makeDefaultProfile(const std::string& hostName);
};
