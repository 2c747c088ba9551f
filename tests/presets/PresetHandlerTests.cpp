// The preset flows against a scripted instance behind the interface they declare: what reaches the parameters,
// what is collected, how the dropdowns are rebuilt and healed, and what the artist is told when a flow fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "presets/EffectPresetHandler.h"
#include "presets/PresetManager.h"
#include "tests/presets/PresetTestSupport.h"

namespace {

using namespace presettest;

// An instance as the preset flows see it: fetched values, host-only names, choices and recorded edit blocks.
class ScriptedTarget : public tovx::PresetTarget {
public:
    // A dropdown as the scripted host holds it: the selected index, the option labels and whether
    // the host hides it. The setters below only change a choice that already has an entry in the
    // choices map, so a test must create the entry first.
    struct Choice {
        int value = 0;
        std::vector<std::string> options;
        bool secret = false;
    };

    // A host whose choice options can change after description, with preset dropdowns rather than file dialogs.
    ScriptedTarget() : bundle_("test_bundle") {
        hostCaps_.presetPrePop = false;
        hostCaps_.usesPresetFileDialogs = false;
    }

    const XMLEffectDefinition& presetDefinition() const override { return fixtureDefinition(); }
    const HostCapabilities& presetHostCapabilities() const override { return hostCaps_; }
    const std::string& presetBundleName() const override { return bundle_; }
    tovx::PresetFlags& presetFlags() override { return flags_; }
    void ensureParametersFetched() override {}
    std::mutex& parameterMapMutex() override { return mutex_; }
    // Only the keys of values are reported. A name that is only in hostOnly can therefore be
    // written but is never collected.
    std::vector<std::string> fetchedParameterNames() override {
        std::vector<std::string> names;
        for (const auto& entry : values) names.push_back(entry.first);
        return names;
    }
    bool readPresetValue(const std::string& name, ParameterValue& value) override {
        auto it = values.find(name);
        if (it == values.end()) return false;
        value = it->second;
        return true;
    }
    // A write is accepted for a fetched name or a host-only name and is recorded in written, while
    // values stays unchanged. Any other name gets false, so every test can tell exactly what
    // reached the parameters by looking at written.
    bool writePresetValue(const std::string& name, const ParameterValue& value) override {
        if (!values.count(name) && !hostOnly.count(name)) return false;
        written[name] = value;
        return true;
    }
    bool readText(const std::string& name, std::string& text) override {
        auto it = values.find(name);
        if (it == values.end()) return false;
        text = it->second.asString();
        return true;
    }
    bool hasChoice(const std::string& name) override { return choices.count(name) != 0; }
    // An unknown choice reads as index 0, the same as the first option.
    int choiceValue(const std::string& name) override { return hasChoice(name) ? choices[name].value : 0; }
    int choiceOptionCount(const std::string& name) override {
        return hasChoice(name) ? static_cast<int>(choices[name].options.size()) : 0;
    }
    void setChoiceValue(const std::string& name, int index) override {
        if (hasChoice(name)) choices[name].value = index;
    }
    // optionRewrites counts every call, even for an unknown name. This lets the heal test see
    // whether the handler rewrote any options at all.
    void setChoiceOptions(const std::string& name, const std::vector<std::string>& options) override {
        if (hasChoice(name)) choices[name].options = options;
        ++optionRewrites;
    }
    void setChoiceSecret(const std::string& name, bool secret) override {
        if (hasChoice(name)) choices[name].secret = secret;
    }
    void beginPresetEdit(const std::string& label) override { edits.push_back(label); }
    void endPresetEdit() override { edits.push_back("end"); }
    // Each message is kept as "title: text". The return value says whether the host showed it, and
    // a false return is what makes the handler fall back to the log.
    bool showPresetFailure(const std::string& title, const std::string& text) override {
        failures.push_back(title + ": " + text);
        return hostShowsMessages;
    }

    // Fetched parameter values keyed by name. Because this is a std::map, fetchedParameterNames
    // lists them in name order.
    std::map<std::string, ParameterValue> values;
    std::set<std::string> hostOnly;
    std::map<std::string, ParameterValue> written;
    std::map<std::string, Choice> choices;
    std::vector<std::string> edits;
    int optionRewrites = 0;
    std::vector<std::string> failures;
    // When this is set to false, the host reports that it could not show a failure message.
    bool hostShowsMessages = true;

private:
    HostCapabilities hostCaps_;
    std::string bundle_;
    tovx::PresetFlags flags_;
    std::mutex mutex_;
};

// Of the four incoming values, radius is written because the instance has it, and
// _flush_cache_counter is written because the host knows it even though it was never fetched.
// preset_list exists but is a preset control and is skipped, and gone is unknown and skipped. That
// leaves exactly two writes.
TEST(PresetHandler, AppliesOnlyToParametersTheInstanceHasAndNeverToPresetControls) {
    LogCapture log;
    ScriptedTarget target;
    target.values = {{"radius", ParameterValue(35.0)}, {"preset_list", ParameterValue(0)}};
    target.hostOnly = {"_flush_cache_counter"};
    EffectPresetHandler handler(target);

    handler.applyParameterValues({{"radius", ParameterValue(12.5)},
                                  {"preset_list", ParameterValue(3)},
                                  {"_flush_cache_counter", ParameterValue(2)},
                                  {"gone", ParameterValue(1.0)}});
    EXPECT_EQ(target.written.size(), 2u);
    EXPECT_DOUBLE_EQ(target.written["radius"].asDouble(), 12.5);
    EXPECT_EQ(target.written["_flush_cache_counter"].asInt(), 2);
    EXPECT_TRUE(log.contains("Preset parameter 'preset_list' is a preset control - skipping"));
    EXPECT_TRUE(log.contains("Preset parameter 'gone' not found in effect - skipping"));
}

// Five values are fetched. save_preset and Blend are left out of the collection, and the other
// three come back with their kinds, as mode's int 2 shows.
TEST(PresetHandler, CollectsDeclaredAndOtherFetchedValuesButNoControls) {
    ScriptedTarget target;
    target.values = {{"radius", ParameterValue(35.0)},
                     {"mode", ParameterValue(2)},
                     {"save_preset", ParameterValue("x")},
                     {"Blend", ParameterValue(0.5)},
                     {"audio_gain_1", ParameterValue(0.25)}};
    EffectPresetHandler handler(target);
    const ParameterValueMap values = handler.collectAllParameterValues();
    std::set<std::string> names;
    for (const auto& entry : values) names.insert(entry.first);
    EXPECT_EQ(names, (std::set<std::string>{"audio_gain_1", "mode", "radius"}));
    EXPECT_EQ(values.at("mode").asInt(), 2);
}

TEST(PresetHandler, DropdownsListThePresetsAndAreRebuiltWhenTheHostLostTheirOptions) {
    LogCapture log;
    TempDir home;
    // HOME points at an empty temporary folder, so the user preset directory resolves inside it
    // and only the two files written here are listed.
    ScopedEnv env("HOME", home.path());
    const std::string dir = PresetManager::getUserPresetDirectory(fixtureDefinition().getPersistentName());
    ASSERT_TRUE(PresetManager::ensureDirectoryExists(dir));
    writeFile(dir + "/Soft.xml", "<preset/>");
    writeFile(dir + "/Hard.xml", "<preset/>");

    ScriptedTarget target;
    // The stale selection 3 must be reset to 0, the header entry, once the list is rebuilt.
    target.choices["preset_list"].value = 3;
    // operator[] creates an empty factory choice so that hasChoice finds it.
    target.choices["factory_preset_list"];
    EffectPresetHandler handler(target);

    handler.ensureDynamicDropdownsPopulated();
    const ScriptedTarget::Choice& user = target.choices["preset_list"];
    // The four options are a header that counts the two presets, the fixed defaults entry, and
    // then the preset names sorted, which puts Hard before Soft.
    EXPECT_EQ(user.options, (std::vector<std::string>{"Select from 2 presets", ">> Load Defaults <<", "Hard", "Soft"}));
    EXPECT_EQ(user.value, 0);
    // No factory presets on a host with dropdowns: the factory list is hidden and not healed again.
    const ScriptedTarget::Choice& factory = target.choices["factory_preset_list"];
    EXPECT_EQ(factory.options, std::vector<std::string>{"(no presets)"});
    EXPECT_TRUE(factory.secret);
    EXPECT_TRUE(target.presetFlags().factoryDropdownHidden);

    // The count is taken after the first population, so any later rewrite shows up as a
    // difference.
    const int rewrites = target.optionRewrites;
    handler.ensureDynamicDropdownsPopulated();
    EXPECT_EQ(target.optionRewrites, rewrites);  // the options are as expected: nothing to heal

    target.choices["preset_list"].options.clear();  // the host wiped them
    // With 0 options against the expected 4, the handler rebuilds the list and logs the mismatch.
    handler.ensureDynamicDropdownsPopulated();
    EXPECT_EQ(target.choices["preset_list"].options.size(), 4u);
    EXPECT_TRUE(log.contains("'preset_list' option count 0 != expected 4"));
}

// Flows started by a button or dropdown that fail tell the artist through the host, each with its reason.
TEST(PresetHandler, FailedFlowsTellTheArtistWhy) {
    LogCapture log;
    TempDir home;
    ScopedEnv env("HOME", home.path());
    const std::string dir = PresetManager::getUserPresetDirectory(fixtureDefinition().getPersistentName());
    ASSERT_TRUE(PresetManager::ensureDirectoryExists(dir));
    // The root element is never closed, so loading this file fails as not valid XML.
    writeFile(dir + "/Broken.xml", "<preset><parameters>");
    writeFile(dir + "/Vanishing.xml", "<preset/>");

    struct Case {
        const char* what;
        std::string typedName;
        int userIndex;  // preset_list; 2 is Broken, 3 Vanishing
        int factoryIndex;
        // Each case names the flow to run as a pointer to a member function of the handler.
        bool (EffectPresetHandler::*flow)();
        std::string told;
    };
    const std::vector<Case> cases = {
        {"load of a typed name with no file", "Gone", 0, 0, &EffectPresetHandler::handlePresetLoad,
         "Load Preset: The preset file could not be read.\n" + dir + "/Gone.xml"},
        {"load of a corrupt file", "", 2, 0, &EffectPresetHandler::handlePresetLoad,
         "Load Preset: The file is not valid preset XML.\n" + dir + "/Broken.xml"},
        {"load with nothing chosen", "", 0, 0, &EffectPresetHandler::handlePresetLoad,
         "Load Preset: No preset selected - choose from dropdown or enter name"},
        {"delete of a file removed behind the list's back", "", 3, 0, &EffectPresetHandler::handlePresetDelete,
         "Delete Preset: Could not delete the preset file:\n" + dir + "/Vanishing.xml"},
        {"factory entry that does not exist", "", 0, 1, &EffectPresetHandler::handleFactoryPresetLoad,
         "Load Preset: Invalid factory preset index: 1"},
    };
    // Each case gets a fresh target and handler, so its failures and written lists hold that
    // case's results alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTarget target;
        target.values["preset_name"] = ParameterValue(c.typedName);
        target.choices["preset_list"].value = c.userIndex;
        target.choices["factory_preset_list"].value = c.factoryIndex;
        EffectPresetHandler handler(target);
        handler.populatePresetNameVectors();
        target.presetFlags().namesRead = true;
        std::remove((dir + "/Vanishing.xml").c_str());
        // Every flow must report failure, give the artist exactly the one expected message and
        // write no parameter.
        EXPECT_FALSE((handler.*c.flow)());
        EXPECT_EQ(target.failures, std::vector<std::string>{c.told});
        EXPECT_TRUE(target.written.empty());
        // The file is put back so the next case reads the same four entries.
        writeFile(dir + "/Vanishing.xml", "<preset/>");
    }

    // A host that cannot show messages leaves the reason in the log.
    ScriptedTarget mute;
    mute.hostShowsMessages = false;
    // An empty preset name makes the save fail. Because the host cannot show the message, the
    // reason has to appear in the log.
    mute.values["preset_name"] = ParameterValue(std::string());
    EffectPresetHandler handler(mute);
    EXPECT_FALSE(handler.handlePresetSave());
    EXPECT_TRUE(log.contains("Save Preset: the host could not show the message"));
}

}  // namespace
