// Host detection: each known host gets its profile, anything else the conservative default.
#include <gtest/gtest.h>

#include <string>

#include "ofx/support/HostCapabilities.h"
#include "ofx/support/OfxSupportCore.h"

namespace {

// The profile table as it is written down, a row per flag and a column per host, so each expectation reads by name.
enum Column { kResolve, kFlame, kNuke, kFusion, kDefault };

// Each row pairs a display name with a pointer to one bool member of HostCapabilities, so one loop
// can check any flag. The 1/0 entries convert to bool and are indexed by Column.
struct FlagRow {
    const char* name;
    bool HostCapabilities::*flag;
    bool value[5];
};

// Columns run Resolve, Flame, Nuke, Fusion, Default. For example, the cudaFallback row {0, 1, 0,
// 1, 0} expects only Flame and Fusion to set it. The supportsAudioReactive row expects every
// profile except Flame to set it.
const FlagRow kFlagRows[] = {
    {"resetOptions", &HostCapabilities::resetOptions, {1, 0, 1, 1, 0}},
    {"supportsPages", &HostCapabilities::supportsPages, {0, 1, 0, 0, 0}},
    {"supportsDrawSuite", &HostCapabilities::supportsDrawSuite, {1, 1, 0, 0, 0}},
    {"showOverlaysToggle", &HostCapabilities::showOverlaysToggle, {0, 1, 0, 0, 0}},
    {"reportsCudaSupport", &HostCapabilities::reportsCudaSupport, {1, 0, 1, 1, 0}},
    {"cudaFallback", &HostCapabilities::cudaFallback, {0, 1, 0, 1, 0}},
    {"metalFallback", &HostCapabilities::metalFallback, {0, 1, 1, 1, 0}},
    {"synthesizeMatteClip", &HostCapabilities::synthesizeMatteClip, {1, 0, 0, 0, 0}},
    {"supportsAudioReactive", &HostCapabilities::supportsAudioReactive, {1, 0, 1, 1, 1}},
    {"usesPresetFileDialogs", &HostCapabilities::usesPresetFileDialogs, {0, 1, 0, 0, 0}},
    {"richTextHints", &HostCapabilities::richTextHints, {1, 1, 0, 0, 0}},
    {"presetPrePop", &HostCapabilities::presetPrePop, {0, 1, 1, 0, 1}},
    {"mayCapAuxInputs", &HostCapabilities::mayCapAuxInputs, {1, 0, 0, 0, 0}},
};
// Only the Resolve profile is expected to carry a nonzero accumulation tolerance, 15.0.
const double kAccumulationTolerance[5] = {15.0, 0.0, 0.0, 0.0, 0.0};
// The default profile's label is the host's own name.
const char* const kLabels[5] = {"Resolve", "Flame", "Nuke", "Fusion", nullptr};

// For kDefault the label entry is nullptr, so the expected label is whatever the caller passes:
// the host name during detection, or "Unknown Host" when there is no description.
void expectProfile(const HostCapabilities& caps, Column column, const std::string& defaultLabel) {
    EXPECT_EQ(caps.hostLabel, kLabels[column] ? std::string(kLabels[column]) : defaultLabel);
    // `caps.*row.flag` reads the member the row points at. Streaming `row.name` makes a failure
    // report which flag differed.
    for (const FlagRow& row : kFlagRows) EXPECT_EQ(caps.*row.flag, row.value[column]) << row.name;
    EXPECT_DOUBLE_EQ(caps.accumulationTolerance, kAccumulationTolerance[column]);
}

// The label is made different from the name ("X label"), so the tests can tell whether a profile's
// hostLabel came from the host's name or from its label. The fixed version fields let detection be
// checked for copying them through.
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

// The table pins down the matching rules. Resolve, Flame and Fusion match only their exact names,
// case included. "nukestudio" and "NukeX" still reach the Nuke profile, but all-caps "NUKE" falls
// to the default. An empty name gives the default profile with an empty name and label.
TEST(HostCapabilities, DetectionByName) {
    const struct {
        const char* hostName;
        Column profile;
        const char* expectedName;
    } cases[] = {
        {"DaVinciResolve", kResolve, "DaVinciResolve"},
        {"com.autodesk.flame", kFlame, "com.autodesk.flame"},
        {"uk.co.thefoundry.nuke", kNuke, "uk.co.thefoundry.nuke"},
        {"uk.co.thefoundry.nukestudio", kNuke, "uk.co.thefoundry.nukestudio"},  // merely contains "nuke"
        {"NukeX", kNuke, "NukeX"},
        {"com.blackmagicdesign.Fusion", kFusion, "com.blackmagicdesign.Fusion"},
        {"fr.inria.Natron", kDefault, "fr.inria.Natron"},
        {"davinciresolve", kDefault, "davinciresolve"},  // exact names only, case included
        {"com.blackmagicdesign.FusionStudio", kDefault, "com.blackmagicdesign.FusionStudio"},
        {"NUKE", kDefault, "NUKE"},
        {"", kDefault, ""},
    };
    for (const auto& c : cases) {
        // Tags every failure inside this iteration with the host name being tried.
        SCOPED_TRACE(c.hostName);
        const OFX::ImageEffectHostDescription description = hostNamed(c.hostName);
        const HostCapabilities caps = HostCapabilities::detectFrom(&description);
        EXPECT_EQ(caps.hostName, c.expectedName);
        // The host name doubles as the expected label, since the default profile labels itself
        // with the host's own name.
        expectProfile(caps, c.profile, c.hostName);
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

// A host that answers false for overlays turns them off for three named profiles and for an
// unrecognised name. The Resolve profile otherwise has them on, as the maker test below shows.
TEST(HostCapabilities, HostOverlayAnswerOverridesTheProfile) {
    for (const char* name : {"DaVinciResolve", "com.autodesk.flame", "uk.co.thefoundry.nuke", "Natron"}) {
        SCOPED_TRACE(name);
        const OFX::ImageEffectHostDescription description = hostNamed(name, false);
        EXPECT_FALSE(HostCapabilities::detectFrom(&description).supportsOverlays);
    }
    // The override touches only supportsOverlays: the Resolve label and its CUDA flag survive.
    const OFX::ImageEffectHostDescription resolve = hostNamed("DaVinciResolve", false);
    const HostCapabilities caps = HostCapabilities::detectFrom(&resolve);
    EXPECT_EQ(caps.hostLabel, "Resolve");
    EXPECT_TRUE(caps.reportsCudaSupport);  // everything else of the profile stays
}

// With no description at all, name and label fall back to "unknown" and "Unknown Host", and
// overlays are off.
TEST(HostCapabilities, NoHostDescriptionGivesTheUnknownDefault) {
    const HostCapabilities caps = HostCapabilities::detectFrom(nullptr);
    EXPECT_EQ(caps.hostName, "unknown");
    EXPECT_EQ(caps.hostLabel, "Unknown Host");
    EXPECT_FALSE(caps.supportsOverlays);
    expectProfile(caps, kDefault, "Unknown Host");
}

// The empty default label is never consulted for the four named columns, because their kLabels
// entries are set. The default maker's label is its argument.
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
