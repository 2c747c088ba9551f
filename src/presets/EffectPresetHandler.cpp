// Preset dropdowns, buttons and file dialogs of one effect node.
#include "presets/EffectPresetHandler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "log/Logger.h"
#include "platform/Dialogs.h"
#include "presets/PresetManager.h"

namespace {

// Every log line in this file goes through the one shared Logger instance.
Logger& logger() { return Logger::getInstance(); }

// Declared controls that never go into a preset.
const std::set<std::string> kDeclaredSkips = {"preset_name", "preset_list",   "refresh_presets",
                                              "load_preset", "delete_preset", "save_preset"};

// Framework controls that are not part of an effect's look, or drive the preset flows themselves.
const std::set<std::string> kFrameworkSkips = {
    "audio_file",       "audio_status", "preset_list",   "factory_preset_list", "preset_name",
    "save_preset",      "load_preset",  "delete_preset", "refresh_presets",     "save_preset_file",
    "load_preset_file", "Blend",        "show_overlays"};

// A preset never drives the preset controls: setting them would start another preset flow.
const std::set<std::string> kNeverApplied = {"preset_list",     "factory_preset_list", "preset_name",
                                             "save_preset",     "load_preset",         "delete_preset",
                                             "refresh_presets", "save_preset_file",    "load_preset_file"};

// Builds the placeholder text shown at index 0 of a dropdown, with the plural dropped for one: a
// count of 1 gives "Select from 1 preset" and a count of 3 gives "Select from 3 presets".
std::string selectFromText(std::size_t count) {
    char text[64];
    std::snprintf(text, sizeof text, "Select from %zu preset%s", count, count == 1 ? "" : "s");
    return text;
}

}  // namespace

// The target is held by reference, so it must outlive this handler; every dropdown, text field and
// value access goes through it.
EffectPresetHandler::EffectPresetHandler(tovx::PresetTarget& target) : target_(target) {}

// User presets are keyed by the definition's persistent name, while factory presets are keyed by
// the target's bundle name.
std::string EffectPresetHandler::userDirectory() const {
    return PresetManager::getUserPresetDirectory(target_.presetDefinition().getPersistentName());
}

std::string EffectPresetHandler::factoryDirectory() const {
    return PresetManager::getFactoryPresetDirectory(target_.presetBundleName());
}

// The index is passed to the target unchecked; callers pick indexes that match the option layouts
// built by the refresh methods.
void EffectPresetHandler::setChoice(const std::string& name, int index) { target_.setChoiceValue(name, index); }

// Returns 0 when the choice control is missing, so callers must test found to tell a missing
// control from the placeholder at index 0.
int EffectPresetHandler::choiceIndex(const std::string& name, bool& found) {
    found = target_.hasChoice(name);
    return found ? target_.choiceValue(name) : 0;
}

// The namesRead flag lives on the target, not in this handler, and the names are read from disk
// only once. Files added or removed on disk later are seen only after a refresh, a save or a
// delete rereads the folders.
void EffectPresetHandler::ensureNamesRead() {
    if (target_.presetFlags().namesRead) return;
    populatePresetNameVectors();
    target_.presetFlags().namesRead = true;
}

// The host gets the first chance to show the text; the log only records that the host could not
// show it, not the text itself.
void EffectPresetHandler::tellArtist(const std::string& title, const std::string& text) {
    if (!target_.showPresetFailure(title, text))
        logger().logMessage(LOG_ERROR, "%s: the host could not show the message", title.c_str());
}

// Always returns false, so a load path can fail and return in one statement; the status message
// comes first, then the path on its own line.
bool EffectPresetHandler::failLoad(const std::string& title, PresetManager::PresetLoadStatus status,
                                   const std::string& path) {
    tellArtist(title, std::string(PresetManager::presetLoadStatusMessage(status)) + "\n" + path);
    return false;
}

namespace {

// Ends with a colon and a line break because callers append the refused name after it.
const char* const kRefusedName = "A preset name must not be only points or contain / or \\:\n";

}  // namespace

// ---------------------------------------------------------------- dispatch

void EffectPresetHandler::handleAction(const std::string& paramName) {
    // Parameters are fetched before any control is read, because every branch below reads or sets
    // choices on the target.
    target_.ensureParametersFetched();
    // In the factory dropdown, index 0 is the placeholder, so only a real selection starts a load.
    if (paramName == "factory_preset_list") {
        ensureNamesRead();
        bool found = false;
        const int index = choiceIndex("factory_preset_list", found);
        if (found && index > 0) {
            logger().logMessage(LOG_INFO, "Factory preset dropdown changed to index %d - auto-loading", index);
            handleFactoryPresetLoad();
        }
    } else if (paramName == "preset_list") {
        ensureNamesRead();
        bool found = false;
        const int index = choiceIndex("preset_list", found);
        if (!found) return;
        // The user dropdown layout is 0 placeholder, 1 ">> Load Defaults <<", then one entry per
        // user preset from index 2. After defaults are applied, both dropdowns are set back to
        // their placeholders.
        if (index == 1) {
            logger().logMessage(LOG_INFO, "Load Defaults selected - resetting to XML defaults");
            loadDefaultValues();
            setChoice("preset_list", 0);
            setChoice("factory_preset_list", 0);
        } else if (index > 1) {
            logger().logMessage(LOG_INFO, "Preset dropdown changed to index %d - auto-loading", index);
            // handlePresetLoad reads the dropdown index again itself and maps it to a name.
            handlePresetLoad();
        }
    } else if (paramName == "save_preset") {
        // The buttons map one to one to their flows; any other parameter name is ignored.
        handlePresetSave();
    } else if (paramName == "load_preset") {
        handlePresetLoad();
    } else if (paramName == "delete_preset") {
        handlePresetDelete();
    } else if (paramName == "refresh_presets") {
        handleRefresh();
    } else if (paramName == "save_preset_file") {
        handlePresetSaveToFile();
    } else if (paramName == "load_preset_file") {
        handlePresetLoadFromFile();
    }
}

// ---------------------------------------------------------------- values

ParameterValueMap EffectPresetHandler::collectAllParameterValues() {
    // Only the definition's parameters and the target's fetched parameters are collected; anything
    // that readPresetValue declines is left out of the map.
    target_.ensureParametersFetched();
    ParameterValueMap values;
    const XMLEffectDefinition& definition = target_.presetDefinition();
    // The parameter-map mutex is held for the whole collection, so readPresetValue runs under it.
    // Being a std::mutex, it must not be locked again by anything called inside this scope.
    std::lock_guard<std::mutex> lock(target_.parameterMapMutex());
    for (const ParameterDef& def : definition.getParameters()) {
        // Pushbuttons and the declared preset controls carry no look, so they are never stored.
        // One parameter that throws is logged and skipped, and the rest are still collected.
        if (def.type == "pushbutton" || kDeclaredSkips.count(def.name)) continue;
        try {
            ParameterValue value;
            if (target_.readPresetValue(def.name, value)) values[def.name] = value;
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "Failed to collect parameter '%s': %s", def.name.c_str(), e.what());
        }
    }
    // The second pass covers fetched parameters that the definition does not declare. Names
    // already collected, declared names and framework controls are skipped, so no parameter is
    // read twice.
    for (const std::string& name : target_.fetchedParameterNames()) {
        if (values.count(name) || definition.hasParameter(name) || kFrameworkSkips.count(name)) continue;
        try {
            ParameterValue value;
            if (target_.readPresetValue(name, value)) values[name] = value;
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "Failed to collect auto-generated parameter '%s': %s", name.c_str(),
                                e.what());
        }
    }
    return values;
}

// Applies values under the same mutex as collection, one name at a time; a name that throws or is
// unknown to the target is logged and does not stop the rest.
void EffectPresetHandler::applyParameterValues(const ParameterValueMap& values) {
    target_.ensureParametersFetched();
    std::lock_guard<std::mutex> lock(target_.parameterMapMutex());
    for (const auto& [name, value] : values) {  // std::map: ascending name order
        try {
            // Writing a preset control here would start another preset flow from inside this one,
            // so such names in a file are skipped.
            if (kNeverApplied.count(name)) {
                logger().logMessage(LOG_INFO, "Preset parameter '%s' is a preset control - skipping", name.c_str());
                continue;
            }
            // writePresetValue returns false for a name the effect does not have, such as a
            // parameter from another effect's preset.
            if (!target_.writePresetValue(name, value))
                logger().logMessage(LOG_INFO, "Preset parameter '%s' not found in effect - skipping", name.c_str());
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "Failed to apply preset parameter '%s': %s", name.c_str(), e.what());
        }
    }
}

void EffectPresetHandler::loadDefaultValues() {
    logger().logMessage(LOG_INFO, "Loading default values from XML definition");
    ParameterValueMap defaults;
    for (const ParameterDef& def : target_.presetDefinition().getParameters()) {
        const std::string& t = def.type;
        // Supplies a fallback when the definition lists fewer components than the type needs. For
        // example, a vec4 declared with three components gets w = 1, while any missing x, y or z
        // gets 0.
        auto component = [&def](std::size_t i, double missing) {
            return i < def.components.size() ? def.components[i].defaultValue : missing;
        };
        if (t == "float" || t == "double") {
            defaults[def.name] = ParameterValue(def.defaultValue);
        } else if (t == "int" || t == "choice") {
            // Choice and int defaults are stored as doubles and truncated toward zero, so 2.0
            // becomes index 2.
            defaults[def.name] = ParameterValue(static_cast<int>(def.defaultValue));
        } else if (t == "bool") {
            defaults[def.name] = ParameterValue(def.defaultBool);
        } else if (t == "vec2") {
            defaults[def.name] = ParameterValue(component(0, 0), component(1, 0));
        } else if (t == "vec3" || t == "color") {
            defaults[def.name] = ParameterValue(component(0, 0), component(1, 0), component(2, 0));
        } else if (t == "vec4" || t == "color_rgba") {
            defaults[def.name] = ParameterValue(component(0, 0), component(1, 0), component(2, 0), component(3, 1));
        } else if (t == "string" || t == "filepath") {
            // Types not listed here, such as pushbutton, get no entry, so those parameters keep
            // their current values.
            defaults[def.name] = ParameterValue(def.defaultString);
        }
    }
    // Goes through the normal apply path, so the preset controls are skipped here as well.
    applyParameterValues(defaults);
    logger().logMessage(LOG_INFO, "Default values loaded: %zu parameters reset", defaults.size());
}

// ---------------------------------------------------------------- by name

bool EffectPresetHandler::handlePresetSave() {
    target_.ensureParametersFetched();
    std::string typed;
    // readText returns false only when the target has no preset_name control; an empty field is
    // handled below.
    if (!target_.readText("preset_name", typed)) {
        logger().logMessage(LOG_ERROR, "preset_name parameter not found");
        tellArtist("Save Preset", "preset_name parameter not found");
        return false;
    }
    if (typed.empty()) {
        const char* text = "No preset name specified - enter a name in 'Preset Name' field";
        logger().logMessage(LOG_ERROR, "%s", text);
        tellArtist("Save Preset", text);
        return false;
    }
    // The stripped name is used to find the new dropdown entry, while the path is built from the
    // typed text because presetPathForName strips the suffix itself. For example, "Warm.xml" gives
    // the name "Warm" and the path "<user dir>/Warm.xml".
    const std::string name = PresetManager::stripXmlSuffix(typed);
    const std::string path = PresetManager::presetPathForName(userDirectory(), typed);
    // An empty path is how presetPathForName refuses names that are empty, made only of points, or
    // contain a slash or backslash.
    if (path.empty()) {  // refused name, already logged
        tellArtist("Save Preset", kRefusedName + typed);
        return false;
    }
    logger().logMessage(LOG_INFO, "Saving preset to: %s", path.c_str());
    const XMLEffectDefinition& def = target_.presetDefinition();
    // Values are collected at the moment of saving, so the file matches what the artist sees now.
    if (!PresetManager::savePreset(path, def.getName(), def.getVersion(), collectAllParameterValues(), def)) {
        tellArtist("Save Preset", "Could not write the preset file:\n" + path);
        return false;
    }
    // The refresh rereads the user folder and resets preset_list to index 0, so the new file is
    // now in userNames_ and can be selected.
    refreshPresetList();
    auto pos = std::find(userNames_.begin(), userNames_.end(), name);
    if (pos != userNames_.end()) {
        // The +2 skips the placeholder and the Load Defaults entry. With names {"A", "Warm"},
        // saving "Warm" selects index 3.
        const int index = static_cast<int>(pos - userNames_.begin()) + 2;
        setChoice("preset_list", index);
        logger().logMessage(LOG_INFO, "Selected saved preset '%s' at index %d", name.c_str(), index);
    }
    setChoice("factory_preset_list", 0);
    // The user list was just rebuilt, so in practice this mostly checks the factory dropdown's
    // option count.
    ensureDynamicDropdownsPopulated();
    return true;
}

bool EffectPresetHandler::handlePresetLoad() {
    target_.ensureParametersFetched();
    ensureNamesRead();
    std::string name;
    bool found = false;
    const int index = choiceIndex("preset_list", found);
    // The range check guards against an index past the end of the list. When it fails, as it does
    // for index 0 or 1, the name typed in preset_name is used instead.
    if (found && index >= 2 && static_cast<std::size_t>(index - 2) < userNames_.size()) {
        name = userNames_[index - 2];
        logger().logMessage(LOG_INFO, "Loading preset from dropdown: %s (index %d)", name.c_str(), index);
    } else {
        target_.readText("preset_name", name);
    }
    if (name.empty()) {
        const char* text = "No preset selected - choose from dropdown or enter name";
        logger().logMessage(LOG_ERROR, "%s", text);
        tellArtist("Load Preset", text);
        return false;
    }
    const std::string path = PresetManager::presetPathForName(userDirectory(), name);
    if (path.empty()) {
        tellArtist("Load Preset", kRefusedName + name);
        return false;
    }
    logger().logMessage(LOG_INFO, "Loading preset from: %s", path.c_str());
    std::string fileEffect, fileVersion;
    PresetManager::PresetLoadStatus status = PresetManager::ReadFailed;
    const ParameterValueMap values = PresetManager::loadPreset(path, fileEffect, fileVersion, &status);
    // An empty map covers every failure status and also a readable preset with no usable values;
    // the status carries the reason for the message.
    if (values.empty()) {
        logger().logMessage(LOG_ERROR, "Failed to load preset or preset is empty: %s", path.c_str());
        return failLoad("Load Preset", status, path);
    }
    const std::string& display = target_.presetDefinition().getName();
    // A preset from another effect is still applied here, and its unknown names are skipped one by
    // one; load from file refuses such a preset instead.
    if (fileEffect != display) {
        logger().logMessage(LOG_INFO,
                            "Preset was created for '%s' but loading into '%s' - some parameters may not apply",
                            fileEffect.c_str(), display.c_str());
    }
    applyParameterValues(values);
    // Clears the factory dropdown, so it does not keep showing a factory preset whose values were
    // replaced.
    setChoice("factory_preset_list", 0);
    logger().logMessage(LOG_INFO, "Preset loaded: %s (%zu parameters applied)", name.c_str(), values.size());
    return true;
}

bool EffectPresetHandler::handleFactoryPresetLoad() {
    target_.ensureParametersFetched();
    ensureNamesRead();
    bool found = false;
    const int index = choiceIndex("factory_preset_list", found);
    if (!found) {
        logger().logMessage(LOG_ERROR, "factory_preset_list parameter not found via OFX API");
        tellArtist("Load Preset", "factory_preset_list parameter not found via OFX API");
        return false;
    }
    // The placeholder is a normal state, not an error, so it returns false without telling the
    // artist.
    if (index == 0) {
        logger().logMessage(LOG_DEBUG, "Factory preset placeholder selected - no action");
        return false;
    }
    const bool fileDialogs = target_.presetHostCapabilities().usesPresetFileDialogs;
    // Only the file-dialog layout has a "Defaults" entry at index 1; in the other layout, index 1
    // is the first factory preset.
    if (fileDialogs && index == 1) {
        logger().logMessage(LOG_INFO, "Defaults selected (factory dropdown) - resetting to XML defaults");
        loadDefaultValues();
        setChoice("factory_preset_list", 0);
        return true;
    }
    // Maps the dropdown index to a name position. In the file-dialog layout index 2 becomes 0; in
    // the other layout index 1 becomes 0.
    const int position = fileDialogs ? index - 2 : index - 1;
    // An index can outrun factoryNames_ when the host's options and the names read from disk
    // disagree; this is refused with a message.
    if (position < 0 || static_cast<std::size_t>(position) >= factoryNames_.size()) {
        logger().logMessage(LOG_ERROR, "Invalid factory preset index: %d", index);
        tellArtist("Load Preset", "Invalid factory preset index: " + std::to_string(index));
        return false;
    }
    const std::string& name = factoryNames_[position];
    // The factory names come from listPresetNames, so they have already passed isValidPresetName
    // and can be joined into a path directly.
    const std::string path = factoryDirectory() + "/" + name + ".xml";
    logger().logMessage(LOG_INFO, "Loading factory preset: %s", path.c_str());
    std::string fileEffect, fileVersion;
    PresetManager::PresetLoadStatus status = PresetManager::ReadFailed;
    const ParameterValueMap values = PresetManager::loadPreset(path, fileEffect, fileVersion, &status);
    if (values.empty()) {
        logger().logMessage(LOG_ERROR, "Failed to load factory preset or preset is empty");
        return failLoad("Load Preset", status, path);
    }
    applyParameterValues(values);
    // Which dropdown is reset depends on the layout: in the file-dialog layout the factory
    // dropdown goes back to its placeholder, otherwise it keeps showing the loaded preset and the
    // user list is cleared instead.
    if (fileDialogs)
        setChoice("factory_preset_list", 0);
    else
        setChoice("preset_list", 0);
    logger().logMessage(LOG_INFO, "Factory preset loaded: %s (%zu parameters applied)", name.c_str(), values.size());
    return true;
}

bool EffectPresetHandler::handlePresetDelete() {
    target_.ensureParametersFetched();
    ensureNamesRead();
    bool factoryFound = false;
    // choiceIndex returns 0 when the factory dropdown is missing, so only an actual factory
    // selection blocks a delete.
    if (choiceIndex("factory_preset_list", factoryFound) > 0) {
        const char* text = "Cannot delete factory presets - select a user preset to delete";
        logger().logMessage(LOG_INFO, "%s", text);
        tellArtist("Delete Preset", text);
        return false;
    }
    bool found = false;
    const int index = choiceIndex("preset_list", found);
    if (!found) {
        logger().logMessage(LOG_ERROR, "preset_list parameter not found");
        tellArtist("Delete Preset", "preset_list parameter not found");
        return false;
    }
    // Indexes 0 and 1 are the placeholder and Load Defaults, so only index 2 and up can name a
    // user file.
    if (index < 2 || static_cast<std::size_t>(index - 2) >= userNames_.size()) {
        const char* text = "No user preset selected - choose a preset from 'My Presets' dropdown first";
        logger().logMessage(LOG_ERROR, "%s", text);
        tellArtist("Delete Preset", text);
        return false;
    }
    const std::string name = userNames_[index - 2];
    const std::string path = userDirectory() + "/" + name + ".xml";
    // std::remove returns non-zero on failure; in that case the list and selection are left as
    // they were.
    if (std::remove(path.c_str()) != 0) {
        logger().logMessage(LOG_ERROR, "Failed to delete preset: %s", path.c_str());
        tellArtist("Delete Preset", "Could not delete the preset file:\n" + path);
        return false;
    }
    logger().logMessage(LOG_INFO, "Deleted preset: %s", name.c_str());
    // Rebuilding drops the deleted name and sets preset_list back to its placeholder.
    refreshPresetList();
    return true;
}

void EffectPresetHandler::handleRefresh() {
    // When the host pre-populates the options, the dropdowns are not rebuilt at all.
    if (target_.presetHostCapabilities().presetPrePop) return;
    target_.ensureParametersFetched();
    bool userFound = false, factoryFound = false;
    const int userIndex = choiceIndex("preset_list", userFound);
    const int factoryIndex = choiceIndex("factory_preset_list", factoryFound);
    // The flag marks a rebuild in progress while the options change. It is cleared on both the
    // normal and the exception path, and the exception is then rethrown to the caller.
    target_.presetFlags().dropdownRebuildInProgress = true;
    try {
        refreshPresetList();
        refreshFactoryPresetList();
        // Both name vectors were just read from disk, so the lazy read in ensureNamesRead is not
        // needed afterwards.
        target_.presetFlags().namesRead = true;
        // Restores the index selected before the rebuild if it is still within the new option
        // count, and uses 0 otherwise. Only the index is restored, not the name.
        auto restore = [this](const char* name, bool found, int index) {
            if (!found || !target_.hasChoice(name)) return;
            target_.setChoiceValue(name, index >= 0 && index < target_.choiceOptionCount(name) ? index : 0);
        };
        restore("preset_list", userFound, userIndex);
        restore("factory_preset_list", factoryFound, factoryIndex);
    } catch (...) {
        target_.presetFlags().dropdownRebuildInProgress = false;
        throw;
    }
    target_.presetFlags().dropdownRebuildInProgress = false;
}

// ---------------------------------------------------------------- dropdowns

void EffectPresetHandler::populatePresetNameVectors() {
    // Fills both name vectors without touching any dropdown options; this is the lazy path behind
    // ensureNamesRead.
    userNames_ = PresetManager::listPresetNames(userDirectory());
    factoryNames_ = PresetManager::listPresetNames(factoryDirectory());
    logger().logMessage(LOG_INFO, "Preset name vectors populated: %zu user, %zu factory", userNames_.size(),
                        factoryNames_.size());
}

// Rereads the user folder before changing any UI, so userNames_ is updated even when the host
// rejects the new options.
void EffectPresetHandler::refreshPresetList() {
    const std::string dir = userDirectory();
    userNames_ = PresetManager::listPresetNames(dir);
    logger().logMessage(LOG_INFO, "Found %zu presets in %s", userNames_.size(), dir.c_str());
    if (!target_.hasChoice("preset_list")) {
        logger().logMessage(LOG_ERROR, "preset_list parameter not found");
        return;
    }
    try {
        std::vector<std::string> options;
        // Even an empty folder yields two entries, the "(no presets found)" text and Load
        // Defaults, which keeps the option count at names + 2 that the heal check expects.
        options.push_back(userNames_.empty() ? std::string("(no presets found)") : selectFromText(userNames_.size()));
        options.push_back(">> Load Defaults <<");
        options.insert(options.end(), userNames_.begin(), userNames_.end());
        target_.setChoiceOptions("preset_list", options);
        // The selection goes back to the placeholder, because the old index may now point at a
        // different entry.
        target_.setChoiceValue("preset_list", 0);
        logger().logMessage(LOG_INFO, "Preset list UI updated with %zu presets", userNames_.size());
    } catch (const std::exception& e) {
        // Host failures while setting options are logged, not propagated, so a save or delete that
        // called this still reports success.
        logger().logMessage(
            LOG_ERROR, "Failed to update preset list UI (host may not support dynamic choice options): %s", e.what());
    } catch (...) {
        logger().logMessage(LOG_ERROR, "Failed to update preset list UI (host may not support dynamic choice options)");
    }
    logger().logMessage(LOG_INFO, "Preset list refreshed: %zu presets found", userNames_.size());
}

void EffectPresetHandler::refreshFactoryPresetList() {
    const std::string dir = factoryDirectory();
    factoryNames_ = PresetManager::listPresetNames(dir);
    logger().logMessage(LOG_INFO, "Found %zu factory presets in %s", factoryNames_.size(), dir.c_str());
    const char* list = "factory_preset_list";
    if (!target_.hasChoice(list)) {
        logger().logMessage(LOG_ERROR, "factory_preset_list parameter not found");
        return;
    }
    const bool fileDialogs = target_.presetHostCapabilities().usesPresetFileDialogs;
    try {
        // The dropdown is hidden only when there are no factory presets and the host uses no file
        // dialogs. It is then left with a single "(no presets)" option, and the flag tells the
        // heal check to skip it.
        if (factoryNames_.empty() && !fileDialogs) {
            target_.setChoiceOptions(list, {"(no presets)"});
            target_.setChoiceSecret(list, true);
            target_.presetFlags().factoryDropdownHidden = true;
            logger().logMessage(LOG_INFO, "No factory presets found - hiding dropdown");
            return;
        }
        target_.presetFlags().factoryDropdownHidden = false;
        // A dropdown hidden by an earlier refresh is shown again once factory presets exist, or
        // when the file-dialog layout is in use.
        target_.setChoiceSecret(list, false);
        std::vector<std::string> options;
        // The file-dialog layout keeps its "Defaults" entry, so its indexes decode the same after a rebuild.
        if (fileDialogs) {
            options.push_back(factoryNames_.empty() ? std::string("(no factory presets)")
                                                    : selectFromText(factoryNames_.size()));
            options.push_back("Defaults");
        } else {
            // Without file dialogs this branch runs only when names exist, so the placeholder
            // always shows a count.
            options.push_back(selectFromText(factoryNames_.size()));
        }
        options.insert(options.end(), factoryNames_.begin(), factoryNames_.end());
        target_.setChoiceOptions(list, options);
        // Set to the placeholder, matching the index decoding in handleFactoryPresetLoad.
        target_.setChoiceValue(list, 0);
        logger().logMessage(LOG_INFO, "Factory preset list UI updated with %zu presets", factoryNames_.size());
        logger().logMessage(LOG_INFO, "Factory preset list refreshed: %zu presets found", factoryNames_.size());
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR,
                            "Failed to update factory preset list UI (host may not support dynamic choice options): %s",
                            e.what());
    } catch (...) {
        logger().logMessage(LOG_ERROR,
                            "Failed to update factory preset list UI (host may not support dynamic choice options)");
    }
}

void EffectPresetHandler::ensureDynamicDropdownsPopulated() {
    // The names must be read first, because the expected option counts below are derived from
    // them.
    ensureNamesRead();
    if (target_.presetHostCapabilities().presetPrePop) return;  // the host keeps the options declared at describe time
    // Compares a dropdown's current option count with the count its layout implies and rebuilds it
    // through the member pointer on a mismatch. Exceptions are contained per dropdown, so one
    // failure does not stop the other check.
    auto heal = [this](const char* name, int expected, void (EffectPresetHandler::*rebuild)()) {
        try {
            if (!target_.hasChoice(name)) return;
            const int count = target_.choiceOptionCount(name);
            if (count != expected) {
                logger().logMessage(LOG_INFO, "'%s' option count %d != expected %d — rebuilding (host wipe/stale)",
                                    name, count, expected);
                (this->*rebuild)();
            }
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "heal '%s' threw: %s", name, e.what());
        } catch (...) {
            logger().logMessage(LOG_ERROR, "heal '%s' threw (unknown)", name);
        }
    };
    // With three user presets, the expected count is 5: placeholder, Load Defaults and three
    // names.
    heal("preset_list", static_cast<int>(userNames_.size()) + 2, &EffectPresetHandler::refreshPresetList);
    if (!target_.presetFlags().factoryDropdownHidden) {
        // One extra entry for the placeholder, plus one for "Defaults" in the file-dialog layout.
        const int extra = target_.presetHostCapabilities().usesPresetFileDialogs ? 2 : 1;
        heal("factory_preset_list", static_cast<int>(factoryNames_.size()) + extra,
             &EffectPresetHandler::refreshFactoryPresetList);
    }
}

// ---------------------------------------------------------------- file dialogs

std::string EffectPresetHandler::withoutQuotes(const std::string& text) {
    // Removes every single and double quote character and keeps everything else. For example,
    // "it's" becomes "its".
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\'' && c != '"') out += c;
    return out;
}

void EffectPresetHandler::showPresetMessage(const std::string& title, const std::string& message,
                                            const std::string& iconName) {
    // The message is always logged at error level first, whether or not a box is shown afterwards.
    logger().logMessage(LOG_ERROR, "%s: %s", title.c_str(), message.c_str());
    bool shown = false;
    try {
        // Both the title and the message are stripped of quotes before they reach the dialog
        // provider; the icon is looked up from its name.
        shown =
            getDialogProvider()->message(withoutQuotes(title), withoutQuotes(message), messageIconFromName(iconName));
    } catch (...) {
        // An exception from the dialog provider is treated the same as a box that could not be
        // shown.
        shown = false;
    }
    if (shown) return;
    logger().logMessage(LOG_ERROR, "%s: message box could not be shown", title.c_str());
    // The host fallback receives the original message, with its quotes kept.
    tellArtist(title, message);
}

namespace {

FileDialogRequest presetDialogRequest(const char* title, const std::string& directory) {
    FileDialogRequest request;
    request.title = title;
    // The trailing slash makes the default path name the folder itself rather than a file inside
    // its parent.
    request.defaultPath = EffectPresetHandler::withoutQuotes(directory + "/");
    request.patterns = {"*.xml"};
    request.filterDescription = "Preset files (*.xml)";
    return request;
}

// Compares the last four characters with case folded, so "Look.XML" counts; any path shorter than
// four characters never does.
bool endsWithXmlAnyCase(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".xml";
}

}  // namespace

bool EffectPresetHandler::handlePresetSaveToFile() {
    const std::string dir = userDirectory();
    // The folder is created before the dialog opens, so its default path points at a folder that
    // exists.
    if (!PresetManager::ensureDirectoryExists(dir)) {
        showPresetMessage("Save Preset", "Could not create the preset folder:\n" + dir, "error");
        return false;
    }
    std::optional<std::string> chosen = getDialogProvider()->saveFile(presetDialogRequest("Save Preset", dir));
    // A cancelled dialog and an empty path are both treated as a cancel: logged, with no message
    // shown.
    if (!chosen || chosen->empty()) {
        logger().logMessage(LOG_INFO, "Save Preset: cancelled");
        return false;
    }
    std::string path = *chosen;
    // The overwrite question is asked only when the suffix was appended, because only then does
    // the saved path differ from the one the dialog returned.
    if (!endsWithXmlAnyCase(path)) {
        path += ".xml";
        if (PresetManager::fileExists(path)) {
            // Only the file name after the last '/' is shown in the question; a path with no slash
            // is shown whole.
            const std::size_t slash = path.find_last_of('/');
            const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
            // The default answer is no, so dismissing the question keeps the existing file.
            if (!getDialogProvider()->askYesNo("Save Preset", withoutQuotes(fileName + " already exists.\nReplace it?"),
                                               MessageIcon::Question, false)) {
                logger().logMessage(LOG_INFO, "Save Preset: overwrite declined for %s", path.c_str());
                return false;
            }
        }
    }
    const ParameterValueMap values = collectAllParameterValues();
    const XMLEffectDefinition& def = target_.presetDefinition();
    // The store replaces the file atomically: a failed write keeps the previous preset intact.
    if (!PresetManager::savePreset(path, def.getName(), def.getVersion(), values, def)) {
        showPresetMessage("Save Preset", "Could not write the preset file:\n" + path, "error");
        return false;
    }
    logger().logMessage(LOG_INFO, "Preset saved to file: %s (%zu parameters)", path.c_str(), values.size());
    return true;
}

bool EffectPresetHandler::handlePresetLoadFromFile() {
    const std::string dir = userDirectory();
    // ensureDirectoryExists creates the folder when it is missing, which lets the dialog open
    // inside it.
    if (!PresetManager::ensureDirectoryExists(dir)) {
        showPresetMessage("Load Preset", "Could not open the preset folder:\n" + dir, "error");
        return false;
    }
    std::optional<std::string> chosen = getDialogProvider()->openFile(presetDialogRequest("Load Preset", dir));
    if (!chosen || chosen->empty()) {
        logger().logMessage(LOG_INFO, "Load Preset: cancelled");
        return false;
    }
    const std::string path = *chosen;
    std::string fileEffect, fileVersion;
    PresetManager::PresetLoadStatus status = PresetManager::ReadFailed;
    const ParameterValueMap values = PresetManager::loadPreset(path, fileEffect, fileVersion, &status);
    // Requires an exact Loaded status, so a readable file with no usable values is also refused
    // here.
    if (status != PresetManager::Loaded) {
        showPresetMessage("Load Preset", std::string(PresetManager::presetLoadStatusMessage(status)) + "\n" + path,
                          "error");
        return false;
    }
    const XMLEffectDefinition& def = target_.presetDefinition();
    // An empty effect name in the file never matches, so a preset of unknown origin is refused
    // before anything is applied.
    if (!PresetManager::effectNameMatches(fileEffect, def.getName(), def.getPersistentName())) {
        showPresetMessage("Load Preset",
                          "This preset was saved from " +
                              (fileEffect.empty() ? std::string("an unknown effect") : fileEffect) + ", not from " +
                              def.getName() + ".\nNothing was applied.",
                          "warning");
        return false;
    }
    // The edit block groups all writes from the preset; if the host throws when it is opened, the
    // values are applied without one.
    bool block = true;
    try {
        target_.beginPresetEdit("Load Preset");
    } catch (...) {
        block = false;
        logger().logMessage(LOG_INFO, "Load Preset: beginEditBlock unsupported here - applying without it");
    }
    applyParameterValues(values);
    // The block is closed only if it was opened; an exception from closing it is ignored, because
    // the values have already been applied.
    if (block) {
        try {
            target_.endPresetEdit();
        } catch (...) {}
    }
    // Clears the factory dropdown after a file load, the same as a load by name.
    setChoice("factory_preset_list", 0);
    logger().logMessage(LOG_INFO, "Preset loaded from file: %s (%zu parameters applied)", path.c_str(), values.size());
    return true;
}
