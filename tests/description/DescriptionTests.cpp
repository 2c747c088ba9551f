// The description against the ofxhost host: fixture definitions for the transition context, audio reactivity,
// accumulation, clip rules, descriptor building rules and the paged layout's arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "definition/XMLEffectDefinition.h"
#include "description/ContextDescription.h"
#include "description/XMLInputManager.h"
#include "description/XMLParameterManager.h"
#include "ofx/support/HostCapabilities.h"
#include "ofx/support/OfxSupport.h"
#include "presets/PresetManager.h"
#include "tests/common/TestHost.h"

namespace {

namespace fs = std::filesystem;

// Minimal pipeline appended to every fixture so a definition made only of inputs, parameters or
// layout still parses as a complete effect.
const std::string kPipeline = R"(<pipeline><process name="p"><cuda file="k.cu"/></process></pipeline>)";

// The body lands between the effect's opening tag and the shared pipeline, so callers supply only
// the context, inputs, parameters, ui, pages or audio elements they test; name and category are
// the same for every fixture.
std::string effectXml(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<effect name=\"Fixture\" category=\"Tests\">" + body + kPipeline + "</effect>";
}

// EXPECT_TRUE records a failed parse with the offending XML but does not stop the test, so the
// definition is returned either way and later assertions report what went missing.
XMLEffectDefinition parse(const std::string& xml) {
    XMLEffectDefinition definition;
    EXPECT_TRUE(definition.parseFromEmbeddedXML(xml.c_str())) << xml;
    return definition;
}

// A scratch folder used as HOME and as the running bundle, so no real preset or tool is ever seen.
class ScratchDir {
public:
    // mkdtemp rewrites the trailing X characters in place, which is why the pattern is a writable
    // char array rather than a string literal; a failed call leaves the path empty.
    ScratchDir() {
        char pattern[] = "/tmp/tovx_description_XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~ScratchDir() {
        // The error_code overload keeps remove_all from throwing inside the destructor when
        // removal fails.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    // Creates any missing parent folders, then writes a one-line file; the tests use it only to
    // make a file exist at a path the code under test looks for.
    void touch(const std::string& relative) const {
        const fs::path file = fs::path(path_) / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x\n";
    }

private:
    std::string path_;
};

// Each test gets its own TestHost and ScratchDir, so descriptors, written properties, HOME
// contents and bundle files never carry over between tests.
class DescriptionTest : public ::testing::Test {
protected:
    // The host must be installed before loadAction runs, and HOME plus the binary-path lookup are
    // redirected before any describe call, so preset and tool lookups resolve only inside the
    // scratch folder.
    void SetUp() override {
        OFX::Private::setHost(host.ofxHost());
        ASSERT_EQ(OFX::Private::loadAction(), kOfxStatOK);
        const char* oldHome = std::getenv("HOME");
        savedHome_ = oldHome != nullptr ? oldHome : "";
        setenv("HOME", home.path().c_str(), 1);
        // The fake binary sits inside a bundle layout under the scratch folder; files touched
        // under fixture.ofx.bundle/Contents/Resources therefore appear beside the running binary.
        const std::string binary = home.path() + "/fixture.ofx.bundle/Contents/Linux-x86-64/fixture.ofx";
        PresetManager::setBinaryPathLookup([binary] { return binary; });
    }
    void TearDown() override {
        // Undoes SetUp in reverse order: the lookup override is cleared first, then HOME is
        // restored, then the plug-in is unloaded.
        PresetManager::setBinaryPathLookup(nullptr);
        setenv("HOME", savedHome_.c_str(), 1);
        OFX::Private::unloadAction();
    }

    // Describes the definition in a fresh context descriptor and returns that descriptor.
    ofxhost::Effect& describe(XMLEffectDefinition& definition, const HostCapabilities& caps,
                              OFX::ContextEnum context = OFX::eContextFilter) {
        // A new descriptor is made on every call, so one definition can be described several
        // times, in different contexts or profiles, and the results compared side by side.
        ofxhost::Effect& effect = host.newContextDescriptor(OFX::mapContextEnumToString(context));
        OFX::ImageEffectDescriptor desc(effect.handle());
        // The definition's path is passed as a fixed string; nothing under /plugins is created by
        // these tests.
        describeEffectInContext(desc, context, definition, caps, "/plugins/fixture.xml");
        return effect;
    }

    static bool has(const ofxhost::Effect& effect, const std::string& name) {
        return effect.params().find(name) != nullptr;
    }
    static bool hasClip(const ofxhost::Effect& effect, const std::string& name) { return effect.clip(name) != nullptr; }
    // Reads back only the properties the plug-in wrote on the named parameter, as recorded by the
    // host; paramOf looks the parameter up by name.
    tovxtest::Written props(const ofxhost::Effect& effect, const std::string& name) {
        return host.written(tovxtest::paramOf(effect, name).props());
    }
    tovxtest::Written clipProps(const ofxhost::Effect& effect, const std::string& name) {
        return host.written(tovxtest::clipOf(effect, name).props());
    }
    static std::string typeOf(const ofxhost::Effect& effect, const std::string& name) {
        return tovxtest::paramOf(effect, name).props().str(kOfxParamPropType);
    }
    // Properties the plug-in never set read as the standard's defaults: no parent, not secret.
    std::string parentOf(const ofxhost::Effect& effect, const std::string& name) {
        const tovxtest::Written p = props(effect, name);
        return p.has(kOfxParamPropParent) ? p.str(kOfxParamPropParent) : "";
    }
    int secretOf(const ofxhost::Effect& effect, const std::string& name) {
        const tovxtest::Written p = props(effect, name);
        return p.has(kOfxParamPropSecret) ? p.integer(kOfxParamPropSecret) : 0;
    }
    // Sorted so comparisons don't depend on the order in which clips were defined.
    static std::vector<std::string> clipNames(const ofxhost::Effect& effect) {
        std::vector<std::string> out;
        for (const auto& clip : effect.clips()) out.push_back(clip->name());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The host is declared before the scratch folder, so it is built first and destroyed last.
    tovxtest::TestHost host;
    ScratchDir home;

private:
    std::string savedHome_;
};

// Flame's paged profile, but keeping audio reactivity: where the Audio page goes on a paged host.
HostCapabilities pagedAudioHost() {
    HostCapabilities caps = HostCapabilities::makeFlameProfile();
    // makeFlameProfile alone leaves audio reactivity off, which the host-without-audio case below
    // relies on.
    caps.supportsAudioReactive = true;
    return caps;
}

// ---------------------------------------------------------------- transition context

TEST_F(DescriptionTest, TransitionContextHasItsOwnClipsAndProgressAndNoAlphaMatte) {
    // The definition declares Source and Extra, but in the transition context those inputs are
    // replaced by the context's own three clips.
    XMLEffectDefinition definition = parse(effectXml(R"(<context>transition</context>
        <inputs><source name="Source"/><source name="Extra" optional="true"/></inputs>
        <parameters><parameter name="mix" type="float" label="Mix"/></parameters>)"));
    // The same expectations must hold across three different host profiles; SCOPED_TRACE tags each
    // failure with the profile's label.
    for (const HostCapabilities& caps : {HostCapabilities::makeResolveProfile(), HostCapabilities::makeFlameProfile(),
                                         HostCapabilities::makeDefaultProfile("Other")}) {
        SCOPED_TRACE(caps.hostLabel);
        const ofxhost::Effect& effect = describe(definition, caps, OFX::eContextTransition);
        // Sorted by clipNames, so Output comes first although it need not be defined first.
        EXPECT_EQ(clipNames(effect), (std::vector<std::string>{"Output", "SourceFrom", "SourceTo"}));
        // Every transition clip is RGBA-only and untiled, including Output.
        for (const auto& clip : effect.clips()) {
            EXPECT_EQ(clipProps(effect, clip->name()).strings(kOfxImageEffectPropSupportedComponents),
                      std::vector<std::string>{kOfxImageComponentRGBA});
            EXPECT_EQ(clipProps(effect, clip->name()).integer(kOfxImageEffectPropSupportsTiles), 0);
        }
        // The host drives this parameter: a double of scale type running from 0 to 1 with a
        // default of 0.
        ASSERT_TRUE(has(effect, "Transition"));
        const tovxtest::Written transition = props(effect, "Transition");
        EXPECT_EQ(typeOf(effect, "Transition"), kOfxParamTypeDouble);
        EXPECT_EQ(transition.str(kOfxPropLabel), "Transition");
        EXPECT_EQ(transition.str(kOfxParamPropHint), "Transition progress (controlled by host)");
        EXPECT_EQ(transition.dbl(kOfxParamPropDefault), 0.0);
        EXPECT_EQ(transition.dbl(kOfxParamPropMax), 1.0);
        EXPECT_EQ(transition.dbl(kOfxParamPropDisplayMax), 1.0);
        EXPECT_EQ(transition.str(kOfxParamPropDoubleType), kOfxParamDoubleTypeScale);
        // The definition's own parameter and the framework's Blend control survive, while the
        // alpha/matte group, premultiply control and second-input feed control are left out of
        // this context.
        EXPECT_TRUE(has(effect, "mix"));
        EXPECT_TRUE(has(effect, "Blend"));
        EXPECT_FALSE(has(effect, "_grp_alpha_matte"));
        EXPECT_FALSE(has(effect, "_premultiply_output"));
        EXPECT_FALSE(has(effect, "_aux_input2_feeds"));
    }
}

// ---------------------------------------------------------------- audio reactivity

const std::string kAudioBody = R"(
    <inputs><source name="Source"/></inputs>
    <parameters>
      <parameter name="gain" type="float" label="Gain"/>
      <parameter name="size" type="float" label="Size"/>
    </parameters>
    <ui><group name="Look"><parameter>gain</parameter><parameter>size</parameter></group></ui>
    <audio_reactive slots="3"><target name="gain"/><target name="missing"/></audio_reactive>)";

// No tool file exists under the scratch HOME here, so only the collapsed group, a status line and
// a download button are created.
TEST_F(DescriptionTest, AudioReactiveMinimalSetWithoutTheAnalysisTool) {
    XMLEffectDefinition definition = parse(effectXml(kAudioBody));
    const ofxhost::Effect& effect = describe(definition, HostCapabilities::makeResolveProfile());
    ASSERT_TRUE(has(effect, "_grp_audio_reactive"));
    EXPECT_EQ(props(effect, "_grp_audio_reactive").str(kOfxPropLabel), "Audio Reactivity");
    EXPECT_EQ(props(effect, "_grp_audio_reactive").integer(kOfxParamPropGroupOpen), 0);
    ASSERT_TRUE(has(effect, "audio_status"));
    // The status parameter's default text tells the user that the external tool is needed.
    EXPECT_EQ(props(effect, "audio_status").str(kOfxParamPropDefault),
              "Vantrel Audio required (free) — restart Resolve after installing");
    EXPECT_EQ(parentOf(effect, "audio_status"), "_grp_audio_reactive");
    ASSERT_TRUE(has(effect, "download_audio_tool"));
    EXPECT_EQ(props(effect, "download_audio_tool").str(kOfxPropLabel), "Download Vantrel Audio");
    EXPECT_EQ(props(effect, "download_audio_tool").str(kOfxParamPropHint), "Download Vantrel Audio tool.");
    // None of the monitor, file, slot or route controls appear until the tool is present.
    for (const char* absent : {"audio_show_monitor", "audio_file", "_grp_audio_slot_1", "audio_target_1"}) {
        EXPECT_FALSE(has(effect, absent)) << absent;
    }
}

TEST_F(DescriptionTest, AudioReactiveFullSetWithTheAnalysisTool) {
    // Creating this file under the scratch HOME is what switches the description to the full
    // control set.
    home.touch(".config/ruzadivizi/tools/vantrel_audio");
    XMLEffectDefinition definition = parse(effectXml(kAudioBody));
    const ofxhost::Effect& effect = describe(definition, HostCapabilities::makeResolveProfile());

    struct Expected {
        const char* name;
        const char* label;
        const char* parent;
    };
    // Spot checks of the tree: analysis, tap-track and per-route groups hang from the top group,
    // and each route N has its own assign, params and dynamics subgroups.
    const Expected controls[] = {
        {"audio_show_monitor", "Show Audio Monitor", "_grp_audio_reactive"},
        {"audio_timeline_offset", "Timeline Offset", "_grp_audio_reactive"},
        {"_grp_audio_analysis", "Analysis", "_grp_audio_reactive"},
        {"audio_file", "Audio File", "_grp_audio_analysis"},
        {"audio_pulses_per_measure", "Pulses per Measure", "_grp_audio_analysis"},
        {"stem_model", "Stem Model", "_grp_audio_analysis"},
        {"audio_status", "Status", "_grp_audio_analysis"},
        {"_grp_audio_events", "Tap Tracks", "_grp_audio_reactive"},
        {"audio_tap_track_4", "Tap F4", "_grp_audio_events"},
        {"audio_tap_latency", "Tap Latency", "_grp_audio_events"},
        {"_grp_audio_slot_3", "Route 3", "_grp_audio_reactive"},
        {"audio_target_2", "Target", "_grp_audio_assign_2"},
        {"audio_amplitude_1", "Range High", "_grp_audio_params_1"},
        {"audio_damping_3", "Spring Damping", "_grp_audio_dynamics_3"},
    };
    for (const Expected& c : controls) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(has(effect, c.name));
        EXPECT_EQ(props(effect, c.name).str(kOfxPropLabel), c.label);
        EXPECT_EQ(parentOf(effect, c.name), c.parent);
    }
    EXPECT_FALSE(has(effect, "download_audio_tool"));
    // slots="3" caps the routes at three, so no fourth route group exists.
    EXPECT_FALSE(has(effect, "_grp_audio_slot_4"));

    // The audio file control is a file-path string that must point at an existing file.
    EXPECT_EQ(props(effect, "audio_file").str(kOfxParamPropStringMode), kOfxParamStringIsFilePath);
    EXPECT_EQ(props(effect, "audio_file").integer(kOfxParamPropStringFilePathExists), 1);
    EXPECT_EQ(props(effect, "audio_pulses_per_measure").integer(kOfxParamPropDefault), 4);
    EXPECT_EQ(props(effect, "audio_pulses_per_measure").integer(kOfxParamPropAnimates), 1);
    // The hard minimum is wider than the displayed minimum: -11 against -3.
    EXPECT_EQ(props(effect, "audio_beat_offset").integer(kOfxParamPropMin), -11);
    EXPECT_EQ(props(effect, "audio_beat_offset").integer(kOfxParamPropDisplayMin), -3);
    EXPECT_EQ(props(effect, "audio_tap_latency").dbl(kOfxParamPropMin), -1.0);
    EXPECT_EQ(props(effect, "audio_tap_latency").dbl(kOfxParamPropDisplayMax), 0.5);
    EXPECT_EQ(props(effect, "audio_spring_2").dbl(kOfxParamPropDefault), 850.0);
    EXPECT_EQ(props(effect, "audio_autolevel_window_2").dbl(kOfxParamPropMin), 0.1);
    // Within a route, the params subgroup starts open and the dynamics subgroup starts closed.
    EXPECT_EQ(props(effect, "_grp_audio_params_1").integer(kOfxParamPropGroupOpen), 1);
    EXPECT_EQ(props(effect, "_grp_audio_dynamics_1").integer(kOfxParamPropGroupOpen), 0);

    // Sixteen stem options, the last one at index 15.
    EXPECT_EQ(props(effect, "audio_stem_1").strings(kOfxParamPropChoiceOption).size(), 16u);
    EXPECT_EQ(props(effect, "audio_stem_1").str(kOfxParamPropChoiceOption, 15), "Stem 15");
    const std::vector<std::string> sources = props(effect, "audio_source_1").strings(kOfxParamPropChoiceOption);
    // Twenty-five source options, from None through to the last tap track.
    ASSERT_EQ(sources.size(), 25u);
    EXPECT_EQ(sources.front(), "None");
    EXPECT_EQ(sources[1], "Onset Strength");
    EXPECT_EQ(sources[13], "Downbeat");
    EXPECT_EQ(sources.back(), "Tap F4");
    // Only the valid target survives; every route defaults to it.
    for (int slot = 1; slot <= 3; ++slot) {
        const std::string target = "audio_target_" + std::to_string(slot);
        EXPECT_EQ(props(effect, target).strings(kOfxParamPropChoiceOption), std::vector<std::string>{"gain"}) << target;
        EXPECT_EQ(props(effect, target).integer(kOfxParamPropDefault), 0) << target;
    }
    EXPECT_EQ(props(effect, "audio_operator_1").strings(kOfxParamPropChoiceOption),
              (std::vector<std::string>{"Add", "Multiply", "Replace"}));
}

// Two valid targets across three routes: the defaults come out as 0, 1, 1. Route 1 takes a, route
// 2 takes b, and route 3 stays on the last target, b, because there is no third.
TEST_F(DescriptionTest, AudioRoutesSpreadOverTargetsAndSitOnTheAudioPageOfPagedHosts) {
    home.touch(".config/ruzadivizi/tools/vantrel_audio");
    XMLEffectDefinition definition = parse(effectXml(R"(
        <parameters><parameter name="a" type="float"/><parameter name="b" type="float"/></parameters>
        <ui><group name="G"><parameter>a</parameter><parameter>b</parameter></group></ui>
        <audio_reactive slots="3"><target name="a"/><target name="b"/></audio_reactive>)"));
    // pagedAudioHost keeps the paged layout but turns audio on, so the audio controls have to be
    // placed on a page.
    const ofxhost::Effect& effect = describe(definition, pagedAudioHost());
    EXPECT_EQ(props(effect, "audio_target_1").integer(kOfxParamPropDefault), 0);
    EXPECT_EQ(props(effect, "audio_target_2").integer(kOfxParamPropDefault), 1);
    EXPECT_EQ(props(effect, "audio_target_3").integer(kOfxParamPropDefault), 1);

    // Pages in definition order: the effect's own, then Audio, then Global.
    std::vector<std::string> pages;
    // paramNames gives definition order, so keeping only page-typed parameters yields the page
    // order.
    for (const std::string& name : tovxtest::paramNames(effect)) {
        if (typeOf(effect, name) == kOfxParamTypePage) pages.push_back(name);
    }
    EXPECT_EQ(pages, (std::vector<std::string>{"Page 1", "Audio", "Global"}));
    const std::vector<std::string> audioChildren = props(effect, "Audio").strings(kOfxParamPropPageChild);
    // Top group, analysis controls, route groups and route dynamics all sit on the Audio page.
    for (const char* name : {"_grp_audio_reactive", "audio_file", "_grp_audio_slot_2", "audio_damping_3"}) {
        EXPECT_NE(std::find(audioChildren.begin(), audioChildren.end(), name), audioChildren.end()) << name;
    }
}

TEST_F(DescriptionTest, NoAudioControlsWithoutSlotsOrOnHostsWithoutAudio) {
    // The tool file is present in every case, so the audio controls are missing only because of
    // the slot count or the host.
    home.touch(".config/ruzadivizi/tools/vantrel_audio");
    struct Case {
        const char* label;
        std::string xml;
        HostCapabilities caps;
    };
    // Three ways to get no audio controls: an explicit zero slot count, no slots attribute at all,
    // and a host profile without audio support even though the body asks for three slots.
    const Case cases[] = {
        {"slots 0", effectXml(R"(<parameters><parameter name="a" type="float"/></parameters>
            <audio_reactive slots="0"><target name="a"/></audio_reactive>)"),
         pagedAudioHost()},
        {"no slots attribute", effectXml(R"(<parameters><parameter name="a" type="float"/></parameters>
            <audio_reactive><target name="a"/></audio_reactive>)"),
         HostCapabilities::makeResolveProfile()},
        {"host without audio", effectXml(kAudioBody), HostCapabilities::makeFlameProfile()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XMLEffectDefinition definition = parse(c.xml);
        const ofxhost::Effect& effect = describe(definition, c.caps);
        EXPECT_FALSE(has(effect, "_grp_audio_reactive"));
        EXPECT_FALSE(has(effect, "audio_status"));
        // No Audio page is created either, so a paged host shows no empty page.
        EXPECT_FALSE(has(effect, "Audio"));
    }
}

// ---------------------------------------------------------------- framework controls

TEST_F(DescriptionTest, AccumulationResetControlsPerLayout) {
    // Declaring one accumulation buffer is enough to add the reset button and its hidden counter.
    const std::string xml = effectXml(R"(<parameters><parameter name="a" type="float"/></parameters>
        <ui><group name="G"><parameter>a</parameter></group></ui>
        <accumulation_buffers><buffer name="trail"/></accumulation_buffers>)");
    struct Case {
        HostCapabilities caps;
        const char* parent;  // where flush_cache sits
        const char* page;    // a page listing it, or empty
    };
    // Same paged profile with preset dialogs off, so the reset lands on the Global page rather
    // than under the preset dialog group.
    HostCapabilities pagedWithoutDialogs = HostCapabilities::makeFlameProfile();
    pagedWithoutDialogs.usesPresetFileDialogs = false;
    // makeResolveProfile: reset at top level, no page check. makeFlameProfile: reset under
    // presetsFileDialog. Paged without dialogs: reset on the Global page.
    const Case cases[] = {
        {HostCapabilities::makeResolveProfile(), "", ""},
        {HostCapabilities::makeFlameProfile(), "presetsFileDialog", ""},
        {pagedWithoutDialogs, "", "Global"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps.hostLabel + (c.caps.usesPresetFileDialogs ? " dialogs" : ""));
        XMLEffectDefinition definition = parse(xml);
        const ofxhost::Effect& effect = describe(definition, c.caps);
        ASSERT_TRUE(has(effect, "flush_cache"));
        EXPECT_EQ(props(effect, "flush_cache").str(kOfxPropLabel), "Reset Accumulation");
        EXPECT_EQ(parentOf(effect, "flush_cache"), c.parent);
        // The counter is an invisible integer: secret, disabled, not animated, with a label of a
        // single space and a maximum of 999999.
        const tovxtest::Written counter = props(effect, "_flush_cache_counter");
        EXPECT_EQ(counter.str(kOfxPropLabel), " ");
        EXPECT_EQ(counter.integer(kOfxParamPropSecret), 1);
        EXPECT_EQ(counter.integer(kOfxParamPropEnabled), 0);
        EXPECT_EQ(counter.integer(kOfxParamPropAnimates), 0);
        EXPECT_EQ(counter.integer(kOfxParamPropMax), 999999);
        // An empty page string skips the page checks for the two cases that have no page.
        if (*c.page) {
            // The Global page in its fixed order: presets, accumulation reset, blend and help, alpha/matte.
            EXPECT_EQ(props(effect, c.page).strings(kOfxParamPropPageChild),
                      (std::vector<std::string>{"factoryPresets", "myPresets", "flush_cache", "_flush_cache_counter",
                                                "blendHelpGroup", "_grp_alpha_matte"}));
            // On that layout the preset controls are split into a factory group and a user group,
            // and the refresh button is left out.
            EXPECT_EQ(parentOf(effect, "factory_preset_list"), "factoryPresets");
            for (const char* name : {"preset_list", "delete_preset", "preset_name", "save_preset"}) {
                EXPECT_EQ(parentOf(effect, name), "myPresets") << name;
            }
            EXPECT_FALSE(has(effect, "refresh_presets"));
        }
    }
}

// The definition declares premultiply_output without the leading underscore, and that parameter
// takes the place of the framework's _premultiply_output.
TEST_F(DescriptionTest, DeclaredPremultiplyParameterReplacesTheFrameworkOne) {
    XMLEffectDefinition definition = parse(effectXml(R"(<inputs><source name="Source"/></inputs>
        <parameters><parameter name="premultiply_output" type="bool" label="Premultiply"/></parameters>)"));
    // Under makeNukeProfile the alpha/matte group is also absent.
    const ofxhost::Effect& legacy = describe(definition, HostCapabilities::makeNukeProfile("uk.co.thefoundry.nuke"));
    EXPECT_TRUE(has(legacy, "premultiply_output"));
    EXPECT_FALSE(has(legacy, "_premultiply_output"));
    EXPECT_FALSE(has(legacy, "_grp_alpha_matte"));
    // A synthesized Matte still needs its alpha-source choice.
    const ofxhost::Effect& resolve = describe(definition, HostCapabilities::makeResolveProfile(), OFX::eContextGeneral);
    // In the general context under makeResolveProfile, a Matte input is synthesized, so the
    // alpha-source choice is still created, with a hint that points at that input.
    EXPECT_TRUE(has(resolve, "_alpha_source"));
    EXPECT_EQ(props(resolve, "_alpha_source").str(kOfxParamPropHint),
              "Matte = the Matte input (Input 2 on the Color page).");
    EXPECT_FALSE(has(resolve, "_premultiply_output"));
    EXPECT_FALSE(has(resolve, "_aux_input2_feeds")) << "one input plus the Matte is a single extra input";
}

TEST_F(DescriptionTest, FactoryDropdownIsHiddenWhenTheBundleHasNoFactoryPresets) {
    XMLEffectDefinition definition = parse(effectXml(R"(<parameters><parameter name="a" type="float"/></parameters>)"));
    // With no preset files in the scratch bundle, makeFusionProfile gets a single placeholder
    // option, hides the dropdown and adds a refresh button.
    const ofxhost::Effect& empty = describe(definition, HostCapabilities::makeFusionProfile());
    EXPECT_EQ(props(empty, "factory_preset_list").strings(kOfxParamPropChoiceOption),
              std::vector<std::string>{"(no factory presets)"});
    EXPECT_EQ(secretOf(empty, "factory_preset_list"), 1);
    EXPECT_TRUE(has(empty, "refresh_presets"));
    const ofxhost::Effect& flame = describe(definition, HostCapabilities::makeFlameProfile());
    // makeFlameProfile adds a Defaults entry after the placeholder.
    EXPECT_EQ(props(flame, "factory_preset_list").strings(kOfxParamPropChoiceOption),
              (std::vector<std::string>{"(no factory presets)", "Defaults"}));

    // These files land in the bundle's Resources/presets folder, beside the binary path that SetUp
    // installed, so the next describe call finds them.
    home.touch("fixture.ofx.bundle/Contents/Resources/presets/warm.xml");
    home.touch("fixture.ofx.bundle/Contents/Resources/presets/cold.xml");
    const ofxhost::Effect& filled = describe(definition, HostCapabilities::makeFusionProfile());
    // A heading with the count comes first, then the preset names without their .xml extension, in
    // alphabetical order: cold comes before warm although warm was created first.
    EXPECT_EQ(props(filled, "factory_preset_list").strings(kOfxParamPropChoiceOption),
              (std::vector<std::string>{"Select from 2 presets", "cold", "warm"}));
    EXPECT_EQ(secretOf(filled, "factory_preset_list"), 0);
}

TEST_F(DescriptionTest, DefinitionParameterClashingWithAFrameworkControlFailsWithItsName) {
    // Blend is the name of a framework control, so declaring it in the definition is a clash.
    XMLEffectDefinition definition = parse(effectXml(R"(<inputs><source name="Source"/></inputs>
        <parameters><parameter name="Blend" type="int" label="Blend"/></parameters>)"));
    try {
        // Only a std::exception is caught; if describe returns normally, FAIL ends the test, and
        // the message must name the clashing parameter.
        describe(definition, HostCapabilities::makeNukeProfile("uk.co.thefoundry.nuke"));
        FAIL() << "a clash must not pass silently";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Blend"), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------- clips

TEST_F(DescriptionTest, ClipMaskRuleAndInputlessDefinitions) {
    // Mask rules in the general context: Matte and Hold_MASK count as masks by name alone,
    // is_mask="false" overrides a mask-like name, is_mask="true" marks an ordinary name, and
    // Source is never a mask.
    XMLEffectDefinition definition = parse(effectXml(R"(<inputs>
        <source name="Source"/>
        <source name="Matte" optional="true"/>
        <source name="Hold_MASK" optional="true"/>
        <source name="mask_plain" optional="true" is_mask="false"/>
        <source name="Shape" optional="true" is_mask="true"/>
      </inputs>
      <parameters><parameter name="a" type="float"/></parameters>)"));
    const ofxhost::Effect& effect = describe(definition, HostCapabilities::makeResolveProfile(), OFX::eContextGeneral);
    const std::map<std::string, int> masks = {
        {"Source", 0}, {"Matte", 1}, {"Hold_MASK", 1}, {"mask_plain", 0}, {"Shape", 1}};
    for (const auto& expected : masks) {
        SCOPED_TRACE(expected.first);
        ASSERT_TRUE(hasClip(effect, expected.first));
        const tovxtest::Written clip = clipProps(effect, expected.first);
        EXPECT_EQ(clip.integer(kOfxImageClipPropIsMask), expected.second);
        // Unlike the transition clips, every clip here supports tiles.
        EXPECT_EQ(clip.integer(kOfxImageEffectPropSupportsTiles), 1);
    }
    // The definition has its own Matte, so nothing is synthesized.
    EXPECT_EQ(effect.clips().size(), 6u);

    // With no inputs element, createInputs still succeeds and defines only Output.
    XMLEffectDefinition inputless = parse(effectXml(R"(<parameters><parameter name="a" type="float"/></parameters>)"));
    // The default context argument is used here, since the check concerns createInputs alone.
    ofxhost::Effect& bare = host.newContextDescriptor();
    OFX::ImageEffectDescriptor desc(bare.handle());
    EXPECT_TRUE(XMLInputManager().createInputs(inputless, desc));
    EXPECT_EQ(clipNames(bare), std::vector<std::string>{"Output"});
}

TEST_F(DescriptionTest, ClipFailureFallsBackToTheFixedClipSet) {
    XMLEffectDefinition definition = parse(effectXml(R"(<inputs><source name="Source"/><source name="Bad"/></inputs>
        <parameters><parameter name="a" type="float"/></parameters>)"));
    ofxhost::Effect& effect = host.newContextDescriptor(kOfxImageEffectContextGeneral);
    OFX::ImageEffectDescriptor desc(effect.handle());
    // The host refuses a setting of one clip, so that clip cannot be described.
    desc.defineClip("Bad");
    host.refuse(tovxtest::clipOf(effect, "Bad").props(), {kOfxImageEffectPropSupportedComponents});
    // After the failure the whole declared clip set is dropped and replaced by a fixed Source,
    // Output and mask trio.
    describeEffectInContext(desc, OFX::eContextGeneral, definition, HostCapabilities::makeResolveProfile(),
                            "/plugins/fixture.xml");
    for (const char* name : {"Source", "Output", "mask"}) {
        EXPECT_TRUE(hasClip(effect, name)) << name;
    }
    // The fallback mask clip is optional and flagged as a mask.
    EXPECT_EQ(clipProps(effect, "mask").integer(kOfxImageClipPropIsMask), 1);
    EXPECT_EQ(clipProps(effect, "mask").integer(kOfxImageClipPropOptional), 1);
    EXPECT_FALSE(hasClip(effect, "Matte")) << "no Matte after a clip failure";
}

// ---------------------------------------------------------------- descriptor rules

TEST_F(DescriptionTest, DescriptorBuildingRules) {
    // Each parameter exercises one rule: digits from an increment, a default increment, truncation
    // of int and choice values, vector defaults and bounds, resolution-dependent hints, string and
    // file-path modes, and an unsupported vec4.
    XMLEffectDefinition definition = parse(effectXml(R"(<parameters>
        <parameter name="fine" type="float" inc="0.001"/>
        <parameter name="coarse" type="float" min="0" max="100"/>
        <parameter name="count" type="int" min="8.9" max="20.7" default="9.9"/>
        <parameter name="pick" type="choice" default="2.7"><option value="0" label="A"/><option value="1" label="B"/><option value="2" label="C"/></parameter>
        <parameter name="spot" type="vec2" res_dependent="xy" hint="Where" default="0.25,0.75" min="0,0" max="1,2"/>
        <parameter name="tint" type="vec3" default="0.1,0.2,0.3"/>
        <parameter name="four" type="vec4" default="1,2,3,4"/>
        <parameter name="note" type="string" default="hello"/>
        <parameter name="file" type="filepath" mustexist="true"/>
        <parameter name="wide" type="float" res_dependent="width" hint="Size"/>
      </parameters>)"));
    const ofxhost::Effect& effect = describe(definition, HostCapabilities::makeNukeProfile("uk.co.thefoundry.nuke"));
    // An increment of 0.001 gives three digits.
    EXPECT_EQ(props(effect, "fine").integer(kOfxParamPropDigits), 3);
    // With no inc given, the increment is 0.5, and digitsForIncrement(0.5) is 1, matching the
    // table in the layout test.
    EXPECT_DOUBLE_EQ(props(effect, "coarse").dbl(kOfxParamPropIncrement), 0.5);
    EXPECT_EQ(props(effect, "coarse").integer(kOfxParamPropDigits), 1);
    // Fractional int bounds and defaults are truncated: 8.9 becomes 8, 20.7 becomes 20, and 9.9
    // becomes 9. The choice default 2.7 likewise becomes index 2.
    EXPECT_EQ(props(effect, "count").integer(kOfxParamPropMin), 8);
    EXPECT_EQ(props(effect, "count").integer(kOfxParamPropMax), 20);
    EXPECT_EQ(props(effect, "count").integer(kOfxParamPropDefault), 9);
    EXPECT_EQ(props(effect, "pick").integer(kOfxParamPropDefault), 2);
    // res_dependent="xy" appends a dimension note to the hint and res_dependent="width" appends a
    // width note, while the double type stays plain.
    EXPECT_EQ(props(effect, "spot").str(kOfxParamPropHint), "Where (dimension-dependent)");
    EXPECT_EQ(props(effect, "wide").str(kOfxParamPropHint), "Size (width-dependent)");
    EXPECT_EQ(props(effect, "spot").str(kOfxParamPropDoubleType), kOfxParamDoubleTypePlain);
    // Index 1 reads the second component: 0.75 from the default "0.25,0.75", and 2 from the max
    // "1,2", which also becomes the display max.
    EXPECT_EQ(props(effect, "spot").dbl(kOfxParamPropDefault, 1), 0.75);
    EXPECT_EQ(props(effect, "spot").dbl(kOfxParamPropDisplayMax, 1), 2.0);
    // A vec3 declared by a default list keeps its values.
    EXPECT_DOUBLE_EQ(props(effect, "tint").dbl(kOfxParamPropDefault, 2), 0.3);
    // A vec4 parameter is not created on this profile.
    EXPECT_FALSE(has(effect, "four"));
    EXPECT_EQ(props(effect, "note").str(kOfxParamPropDefault), "hello");
    EXPECT_EQ(props(effect, "file").str(kOfxParamPropStringMode), kOfxParamStringIsFilePath);
    // mustexist="true" becomes the file-must-exist flag on a file-path string.
    EXPECT_EQ(props(effect, "file").integer(kOfxParamPropStringFilePathExists), 1);
}

TEST(XMLParameterManagerHints, RichTextOnlyWhereTheHostAsks) {
    // formatRichTextHint escapes <, > and &, turns a newline into <br>, and wraps the result in
    // <qt> tags; an empty hint stays empty, with no wrapper.
    EXPECT_EQ(XMLParameterManager::formatRichTextHint("Radius < 5 &\nmore > less"),
              "<qt>Radius &lt; 5 &amp;<br>more &gt; less</qt>");
    EXPECT_EQ(XMLParameterManager::formatRichTextHint(""), "");
    // hostHint formats only when the manager is built with true; otherwise the text passes through
    // unchanged.
    EXPECT_EQ(XMLParameterManager(false).hostHint("a < b"), "a < b");
    EXPECT_EQ(XMLParameterManager(true).hostHint("a < b"), "<qt>a &lt; b</qt>");
}

TEST(XMLParameterManagerLayout, PadBeforeItemAndDigits) {
    struct PadCase {
        int position, width, tabColumns, pad;
    };
    // Worked cases: at 4 with width 3 in 6-column tabs, 4+3 passes the tab edge, so 2 pads move
    // the item to column 6. At 3+3 it fits exactly, so no pad. An item wider than a tab, a zero
    // width or zero tab columns never pads. Position 10 behaves like 4 inside the second tab.
    const PadCase pads[] = {
        {0, 3, 6, 0}, {4, 3, 6, 2}, {5, 2, 6, 1}, {3, 3, 6, 0},  {6, 6, 6, 0},
        {2, 7, 6, 0}, {4, 0, 6, 0}, {4, 3, 0, 0}, {10, 3, 6, 2},
    };
    for (const PadCase& c : pads) {
        EXPECT_EQ(XMLParameterManager::flamePadBeforeItem(c.position, c.width, c.tabColumns), c.pad)
            << c.position << " " << c.width << " " << c.tabColumns;
    }
    // The digit count follows the increment's decimal places, with at least one digit: 2.0 and 0.5
    // both give 1.
    const std::pair<double, int> digits[] = {{0.01, 2}, {0.001, 3}, {0.5, 1}, {0.1, 1}, {2.0, 1}};
    for (const auto& d : digits) {
        EXPECT_EQ(XMLParameterManager::digitsForIncrement(d.first), d.second) << d.first;
    }
}

// ---------------------------------------------------------------- paged layout

std::string floats(const std::string& prefix, int count) {
    // Declares count floats named prefix0 up to prefix(count-1).
    std::string out;
    for (int i = 0; i < count; ++i) out += "<parameter name=\"" + prefix + std::to_string(i) + "\" type=\"float\"/>";
    return out;
}

std::string refs(const std::string& prefix, int count) {
    std::string out;
    // Emits references to the same names, so a group lists every float that floats() declared.
    for (int i = 0; i < count; ++i) out += "<parameter>" + prefix + std::to_string(i) + "</parameter>";
    return out;
}

TEST_F(DescriptionTest, PagedLayoutPadsTabsAndDefinesOverflowPages) {
    // Page "Six": 6 one-column groups. Page "Seven": 7. Page "Wide": one 7-column group after a 4-column one...
    // Widths: 5 floats = 1 column, 35 floats = 7 columns, 20 floats = 4 columns, 15 floats = 3 columns.
    std::string parameters;
    std::string groups;
    // Each call declares the floats and adds a group that references all of them, keeping
    // declarations and group contents in step.
    auto group = [&](const std::string& name, int floatCount) {
        parameters += floats(name + "_", floatCount);
        groups += "<group name=\"" + name + "\">" + refs(name + "_", floatCount) + "</group>";
    };
    // Thirteen one-column groups, g0 to g12: six go on page Six and seven on page Seven.
    for (int i = 0; i < 13; ++i) group("g" + std::to_string(i), 5);
    group("seven", 35);
    group("four", 20);
    group("three", 15);
    // Declared but never referenced by any group or page.
    parameters += "<parameter name=\"orphan\" type=\"float\"/>";
    std::string pages = "<pages><page name=\"Six\">";
    for (int i = 0; i < 6; ++i) pages += "<group>g" + std::to_string(i) + "</group>";
    pages += "</page><page name=\"Seven\">";
    for (int i = 6; i < 13; ++i) pages += "<group>g" + std::to_string(i) + "</group>";
    pages += "</page><page name=\"Wide\"><group>seven</group></page>";
    pages += "<page name=\"Straddle\"><group>four</group><group>three</group></page></pages>";

    XMLEffectDefinition definition =
        parse(effectXml("<parameters>" + parameters + "</parameters><ui>" + groups + "</ui>" + pages));
    HostCapabilities caps = HostCapabilities::makeFlameProfile();
    caps.usesPresetFileDialogs = false;  // no preset column: the page arithmetic starts at column 0
    const ofxhost::Effect& effect = describe(definition, caps);

    // Reads a page's child list in the order the plug-in wrote it.
    auto children = [&](const std::string& page) { return props(effect, page).strings(kOfxParamPropPageChild); };
    std::vector<std::string> six;
    for (int i = 0; i < 6; ++i) six.push_back("_grp_g" + std::to_string(i));
    EXPECT_EQ(children("Six"), six);
    // Six one-column groups fill the page exactly, so no overflow page is defined.
    EXPECT_FALSE(has(effect, "Six (2)"));

    // Seven columns spill one column into a second tab; five pads, _pad_0 to _pad_4, fill it out
    // to 12, and a single overflow page Seven (2) is defined.
    std::vector<std::string> seven;
    for (int i = 6; i < 13; ++i) seven.push_back("_grp_g" + std::to_string(i));
    for (int pad = 0; pad < 5; ++pad) seven.push_back("_pad_" + std::to_string(pad));
    EXPECT_EQ(children("Seven"), seven);
    EXPECT_TRUE(has(effect, "Seven (2)"));
    EXPECT_FALSE(has(effect, "Seven (3)"));

    // Seven columns: no pad before it, two tabs, five pads after, numbering carried on from the last page.
    EXPECT_EQ(children("Wide"),
              (std::vector<std::string>{"_grp_seven", "_pad_5", "_pad_6", "_pad_7", "_pad_8", "_pad_9"}));
    EXPECT_TRUE(has(effect, "Wide (2)"));

    // Four columns, then three would straddle the tab: two pads first, then three after it to fill tab 2.
    EXPECT_EQ(children("Straddle"), (std::vector<std::string>{"_grp_four", "_pad_10", "_pad_11", "_grp_three",
                                                              "_pad_12", "_pad_13", "_pad_14"}));
    // An overflow page's label is the same as its name.
    EXPECT_EQ(props(effect, "Straddle (2)").str(kOfxPropLabel), "Straddle (2)");

    // Never referenced: not created on a paged host.
    EXPECT_FALSE(has(effect, "orphan"));
    // makeFusionProfile has no pages, so the orphan is created there at top level with no parent.
    const ofxhost::Effect& single = describe(definition, HostCapabilities::makeFusionProfile());
    ASSERT_TRUE(has(single, "orphan"));
    EXPECT_EQ(parentOf(single, "orphan"), "");
}

// Describing the same definition in a second context must reuse the pages synthesized the first
// time rather than add new ones.
TEST_F(DescriptionTest, PagesAreSynthesizedOnceAcrossContexts) {
    XMLEffectDefinition definition = parse(effectXml(R"(<inputs><source name="Source"/></inputs>
        <parameters><parameter name="a" type="float"/><parameter name="b" type="vec2"/></parameters>
        <ui><parameter>a</parameter><group name="G"><parameter>b</parameter></group></ui>)"));
    const HostCapabilities caps = HostCapabilities::makeFlameProfile();
    const ofxhost::Effect& filter = describe(definition, caps, OFX::eContextFilter);
    // Page 1 is synthesized into the definition itself during the first describe call.
    ASSERT_EQ(definition.getUIPages().size(), 1u);
    // The preset dialog column comes first, then the loose parameter a, then group G, then three
    // pads.
    EXPECT_EQ(props(filter, "Page 1").strings(kOfxParamPropPageChild),
              (std::vector<std::string>{"presetsFileDialog", "a", "_grp_G", "_pad_0", "_pad_1", "_pad_2"}));
    const ofxhost::Effect& general = describe(definition, caps, OFX::eContextGeneral);
    // Still one page after the second describe, and the general context's Page 1 lists exactly the
    // same children as the filter context's.
    EXPECT_EQ(definition.getUIPages().size(), 1u);
    EXPECT_EQ(props(general, "Page 1").strings(kOfxParamPropPageChild),
              props(filter, "Page 1").strings(kOfxParamPropPageChild));
}

}  // namespace
