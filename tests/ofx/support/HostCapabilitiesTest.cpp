// Host detection: each known host gets its profile, anything else the conservative default.
#include <gtest/gtest.h>

#include <string>

#include "ofx/support/HostCapabilities.h"
#include "ofx/support/OfxSupportCore.h"

namespace {

// One row per host profile, with fields in the order of the positional initializers below. A null
// label means the expected hostLabel is whatever default label expectProfile is given.
struct ExpectedProfile {
    const char* label;
    bool resetOptions, supportsPages, supportsDrawSuite, showOverlaysToggle, reportsCudaSupport, cudaFallback,
        metalFallback, synthesizeMatteClip, supportsAudioReactive, usesPresetFileDialogs, richTextHints;
    double accumulationTolerance;
    bool presetPrePop, mayCapAuxInputs;
};

// Booleans are written as 1 and 0. Resolve is the only profile with a nonzero
// accumulationTolerance (15.0).
const ExpectedProfile kResolve = {"Resolve", 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 15.0, 0, 1};
const ExpectedProfile kFlame = {"Flame", 0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0.0, 1, 0};
const ExpectedProfile kNuke = {"Nuke", 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0.0, 1, 0};
const ExpectedProfile kFusion = {"Fusion", 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0.0, 0, 0};
// In the default profile only supportsAudioReactive and presetPrePop are on.
const ExpectedProfile kDefault = {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0.0, 1, 0};

// For kDefault with the default label "fr.inria.Natron", the expected hostLabel is
// "fr.inria.Natron". For named profiles the label in the table wins.
void expectProfile(const HostCapabilities& caps, const ExpectedProfile& want, const std::string& defaultLabel) {
    EXPECT_EQ(caps.hostLabel, want.label ? std::string(want.label) : defaultLabel);
    EXPECT_EQ(caps.resetOptions, want.resetOptions);
    EXPECT_EQ(caps.supportsPages, want.supportsPages);
    EXPECT_EQ(caps.supportsDrawSuite, want.supportsDrawSuite);
    EXPECT_EQ(caps.showOverlaysToggle, want.showOverlaysToggle);
    EXPECT_EQ(caps.reportsCudaSupport, want.reportsCudaSupport);
    EXPECT_EQ(caps.cudaFallback, want.cudaFallback);
    EXPECT_EQ(caps.metalFallback, want.metalFallback);
    EXPECT_EQ(caps.synthesizeMatteClip, want.synthesizeMatteClip);
    EXPECT_EQ(caps.supportsAudioReactive, want.supportsAudioReactive);
    EXPECT_EQ(caps.usesPresetFileDialogs, want.usesPresetFileDialogs);
    EXPECT_EQ(caps.richTextHints, want.richTextHints);
    EXPECT_DOUBLE_EQ(caps.accumulationTolerance, want.accumulationTolerance);
    EXPECT_EQ(caps.presetPrePop, want.presetPrePop);
    EXPECT_EQ(caps.mayCapAuxInputs, want.mayCapAuxInputs);
}

// The fixed version fields let DetectionByName check that they are copied. hostLabel is name + "
// label", which no expected profile contains, so matches prove that detectFrom takes hostLabel
// from the profile or the host name, never from the description.
OFX::ImageEffectHostDescription hostNamed(const std::string& name, bool overlays = true) {
    OFX::ImageEffectHostDescription d;
    d.hostName = name;
    d.hostLabel = name + " label";
    d.versionMajor = 19;
    d.versionMinor = 1;
    d.versionMicro = 3;
    d.versionLabel = "19.1.3 build 7";
    d.apiVersionMajor = 1;
    d.apiVersionMinor = 4;
    d.supportsOverlays = overlays;
    return d;
}

TEST(HostCapabilities, DetectionByName) {
    // Each case pairs a host name with its expected profile. Resolve, Flame and Fusion match only
    // their exact names, while the Nuke rows show which variants map to Nuke: "NukeX" and
    // "nukestudio" do, "NUKE" does not. The empty name falls to the default.
    const struct {
        const char* hostName;
        const ExpectedProfile* profile;
        const char* expectedName;
    } cases[] = {
        {"DaVinciResolve", &kResolve, "DaVinciResolve"},
        {"com.autodesk.flame", &kFlame, "com.autodesk.flame"},
        {"uk.co.thefoundry.nuke", &kNuke, "uk.co.thefoundry.nuke"},
        {"uk.co.thefoundry.nukestudio", &kNuke, "uk.co.thefoundry.nukestudio"},  // merely contains "nuke"
        {"NukeX", &kNuke, "NukeX"},
        {"com.blackmagicdesign.Fusion", &kFusion, "com.blackmagicdesign.Fusion"},
        {"fr.inria.Natron", &kDefault, "fr.inria.Natron"},
        {"davinciresolve", &kDefault, "davinciresolve"},  // exact names only, case included
        {"com.blackmagicdesign.FusionStudio", &kDefault, "com.blackmagicdesign.FusionStudio"},
        {"NUKE", &kDefault, "NUKE"},
        {"", &kDefault, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostName);
        const OFX::ImageEffectHostDescription description = hostNamed(c.hostName);
        const HostCapabilities caps = HostCapabilities::detectFrom(&description);
        EXPECT_EQ(caps.hostName, c.expectedName);
        // The host name doubles as the default label, so unknown hosts must show their own name as
        // hostLabel.
        expectProfile(caps, *c.profile, c.hostName);
        // Copied from the host whatever the profile.
        EXPECT_TRUE(caps.supportsOverlays);
        EXPECT_EQ(caps.versionMajor, 19);
        EXPECT_EQ(caps.versionMinor, 1);
        EXPECT_EQ(caps.versionMicro, 3);
        EXPECT_EQ(caps.versionLabel, "19.1.3 build 7");
        EXPECT_EQ(caps.apiVersionMajor, 1);
        EXPECT_EQ(caps.apiVersionMinor, 4);
    }
}

// A host answering false for overlays wins over every profile, including the default one used for
// "Natron".
TEST(HostCapabilities, HostOverlayAnswerOverridesTheProfile) {
    for (const char* name : {"DaVinciResolve", "com.autodesk.flame", "uk.co.thefoundry.nuke", "Natron"}) {
        SCOPED_TRACE(name);
        const OFX::ImageEffectHostDescription description = hostNamed(name, false);
        EXPECT_FALSE(HostCapabilities::detectFrom(&description).supportsOverlays);
    }
    const OFX::ImageEffectHostDescription resolve = hostNamed("DaVinciResolve", false);
    const HostCapabilities caps = HostCapabilities::detectFrom(&resolve);
    EXPECT_EQ(caps.hostLabel, "Resolve");
    EXPECT_TRUE(caps.reportsCudaSupport);  // everything else of the profile stays
}

TEST(HostCapabilities, NoHostDescriptionGivesTheUnknownDefault) {
    // A null description yields the fixed names "unknown" and "Unknown Host" together with the
    // default flags.
    const HostCapabilities caps = HostCapabilities::detectFrom(nullptr);
    EXPECT_EQ(caps.hostName, "unknown");
    EXPECT_EQ(caps.hostLabel, "Unknown Host");
    EXPECT_FALSE(caps.supportsOverlays);
    expectProfile(caps, kDefault, "Unknown Host");
}

// An empty default label is passed for the named profiles, since their table rows carry their own
// label.
TEST(HostCapabilities, ProfileMakersMatchTheTable) {
    expectProfile(HostCapabilities::makeResolveProfile(), kResolve, "");
    expectProfile(HostCapabilities::makeFlameProfile(), kFlame, "");
    expectProfile(HostCapabilities::makeNukeProfile("uk.co.thefoundry.nuke"), kNuke, "");
    expectProfile(HostCapabilities::makeFusionProfile(), kFusion, "");
    expectProfile(HostCapabilities::makeDefaultProfile("Natron"), kDefault, "Natron");
    // Before a host answers, only the default profile says overlays are off.
    EXPECT_TRUE(HostCapabilities::makeResolveProfile().supportsOverlays);
    EXPECT_TRUE(HostCapabilities::makeFusionProfile().supportsOverlays);
    EXPECT_FALSE(HostCapabilities::makeDefaultProfile("x").supportsOverlays);
}

}  // namespace
