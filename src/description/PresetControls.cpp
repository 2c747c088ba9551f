// Preset dropdowns and buttons for the three layouts, pre-filled from the preset folders at describe time.
#include "description/PresetControls.h"

#include <exception>

#include "description/FrameworkControls.h"
#include "log/Logger.h"
#include "presets/PresetManager.h"

namespace {

Logger& logger() { return Logger::getInstance(); }

void setAllLabels(OFX::ParamDescriptor& param, const std::string& label) { param.setLabels(label, label, label); }

// The instance decodes dropdown indexes with the same listing, so both sides must agree entry for entry.
std::vector<std::string> presetNamesIn(const std::string& directory) {
    return PresetManager::listPresetNames(directory);
}

// The options are appended later by callers. Default 0 is whatever row they put first, which is
// always a header or placeholder.
OFX::ChoiceParamDescriptor* defineFactoryChoice(OFX::ImageEffectDescriptor& desc, const std::string& hint) {
    OFX::ChoiceParamDescriptor* choice = desc.defineChoiceParam("factory_preset_list");
    setAllLabels(*choice, "Factory Presets");
    choice->setHint(hint);
    choice->setDefault(0);
    return choice;
}

OFX::ChoiceParamDescriptor* defineUserChoice(OFX::ImageEffectDescriptor& desc) {
    OFX::ChoiceParamDescriptor* choice = desc.defineChoiceParam("preset_list");
    setAllLabels(*choice, "My Presets");
    choice->setHint("Select a user preset to apply it immediately");
    choice->setDefault(0);
    return choice;
}

OFX::PushButtonParamDescriptor* defineButton(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                             const std::string& label, const std::string& hint) {
    OFX::PushButtonParamDescriptor* button = desc.definePushButtonParam(name);
    setAllLabels(*button, label);
    button->setHint(hint);
    return button;
}

OFX::GroupParamDescriptor* defineGroup(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                       const std::string& label, bool open, const std::string& hint) {
    OFX::GroupParamDescriptor* group = desc.defineGroupParam(name);
    setAllLabels(*group, label);
    group->setOpen(open);
    group->setHint(hint);
    return group;
}

// delete_preset, preset_name, save_preset: the user-preset actions shared by both list layouts.
void defineUserPresetActions(OFX::ImageEffectDescriptor& desc, OFX::GroupParamDescriptor& group) {
    // The order is Delete, then the "Save As" name field, then Save. Both list layouts share it.
    defineButton(desc, "delete_preset", "Delete", "Delete the selected preset")->setParent(group);
    OFX::StringParamDescriptor* name = desc.defineStringParam("preset_name");
    setAllLabels(*name, "Save As");
    name->setHint("Enter name for new preset (e.g., frosted_glass)");
    name->setDefault("");
    name->setParent(group);
    defineButton(desc, "save_preset", "Save", "Save current parameters with the given name")->setParent(group);
}

}  // namespace

// A count of 1 gives "Select from 1 preset" and 3 gives "Select from 3 presets". Callers show
// their own placeholder instead when the count is 0.
std::string presetCountHeader(size_t count) {
    return "Select from " + std::to_string(count) + " preset" + (count == 1 ? "" : "s");
}

std::vector<std::string> listFactoryPresetNames(const std::string& definitionPath) {
    // Both slash kinds are accepted, and only the last dot is removed. For example,
    // "/a/b/My.Glow.ofx" gives "My.Glow", and a name without a dot is kept whole.
    const size_t slash = definitionPath.find_last_of("/\\");
    std::string bundleName = slash == std::string::npos ? definitionPath : definitionPath.substr(slash + 1);
    const size_t dot = bundleName.find_last_of('.');
    if (dot != std::string::npos) {
        bundleName.erase(dot);
    }
    const std::string directory = PresetManager::getFactoryPresetDirectory(bundleName);
    logger().logMessage(LOG_DEBUG, "  listFactoryPresetNames: scanning factory dir '%s'", directory.c_str());
    std::vector<std::string> names = presetNamesIn(directory);
    logger().logMessage(LOG_DEBUG, "  listFactoryPresetNames: %zu preset(s)", names.size());
    return names;
}

// In the file-dialog layout, index 0 is the header, index 1 is "Defaults" and the names start at
// index 2. For example, 3 presets give indexes 2 to 4. An exception is logged and swallowed so the
// description goes on, and the dropdown keeps only what had already been appended.
void prePopulateFactoryChoicesWithDefaults(OFX::ChoiceParamDescriptor* factoryChoice,
                                           const std::string& definitionPath) {
    try {
        const std::vector<std::string> names = listFactoryPresetNames(definitionPath);
        factoryChoice->resetOptions();
        factoryChoice->appendOption(names.empty() ? "(no factory presets)" : presetCountHeader(names.size()));
        factoryChoice->appendOption("Defaults");
        for (const std::string& name : names) {
            factoryChoice->appendOption(name);
        }
        logger().logMessage(LOG_INFO, "  Pre-populated factory dropdown (file-dialog host): Defaults + %zu preset(s)",
                            names.size());
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "  prePopulateFactoryChoicesWithDefaults: EXCEPTION: %s", e.what());
    } catch (...) {
        logger().logMessage(LOG_ERROR, "  prePopulateFactoryChoicesWithDefaults: UNKNOWN EXCEPTION");
    }
}

// Factory names start at index 1, after the header. User names start at index 2, after the header
// and ">> Load Defaults <<". One try block covers both, so a failure while listing factory presets
// also leaves the user list unfilled.
void prePopulatePresetChoices(OFX::ChoiceParamDescriptor* factoryChoice, OFX::ChoiceParamDescriptor* userChoice,
                              const std::string& persistentName, const std::string& definitionPath) {
    try {
        const std::vector<std::string> factoryNames = listFactoryPresetNames(definitionPath);
        factoryChoice->resetOptions();
        if (factoryNames.empty()) {
            factoryChoice->appendOption("(no factory presets)");
            // With no factory presets, the dropdown is hidden and holds only the placeholder.
            factoryChoice->setIsSecret(true);
        } else {
            factoryChoice->appendOption(presetCountHeader(factoryNames.size()));
            for (const std::string& name : factoryNames) {
                factoryChoice->appendOption(name);
            }
        }
        logger().logMessage(LOG_INFO, "  Pre-populated %zu factory presets at describe time", factoryNames.size());

        // User presets are found by the definition's persistent name, while factory presets are
        // found by the bundle's file name.
        const std::vector<std::string> userNames = presetNamesIn(PresetManager::getUserPresetDirectory(persistentName));
        userChoice->resetOptions();
        userChoice->appendOption(userNames.empty() ? "(no presets found)" : presetCountHeader(userNames.size()));
        userChoice->appendOption(">> Load Defaults <<");
        for (const std::string& name : userNames) {
            userChoice->appendOption(name);
        }
        logger().logMessage(LOG_INFO, "  Pre-populated %zu user presets at describe time", userNames.size());
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "  prePopulatePresetChoices: EXCEPTION: %s", e.what());
    } catch (...) {
        logger().logMessage(LOG_ERROR, "  prePopulatePresetChoices: UNKNOWN EXCEPTION");
    }
}

bool definePresetFileDialogColumn(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page,
                                  const XMLEffectDefinition& definition, const std::string& definitionPath) {
    // The group is added to a page only when one is given; the single-page layout passes null.
    OFX::GroupParamDescriptor* group =
        defineGroup(desc, "presetsFileDialog", "Presets", true, "Factory presets, save and load your own");
    if (page != nullptr) {
        page->addChild(*group);
    }
    OFX::ChoiceParamDescriptor* factory = defineFactoryChoice(desc, "Apply a factory preset or Defaults");
    factory->setParent(*group);
    // Filling the list here happens at describe time, which sets up the Defaults-at-index-1 layout
    // that the file-dialog host decodes.
    prePopulateFactoryChoicesWithDefaults(factory, definitionPath);
    defineButton(desc, "save_preset_file", "Save User Preset...", "Save current settings to a user preset file")
        ->setParent(*group);
    defineButton(desc, "load_preset_file", "Load User Preset...", "Load settings from a user preset file")
        ->setParent(*group);

    const bool withAccumulation = !definition.getAccumulationBuffers().empty();
    if (withAccumulation) {
        // The reset controls go inside this group. This is why both layouts skip their own reset
        // controls on file-dialog hosts.
        createAccumulationCacheControls(desc, nullptr, group);
    }
    logger().logMessage(LOG_INFO,
                        "✓ Presets column (file-dialog host) defined on page 1 (%d rows: choice 2 + %d buttons)",
                        withAccumulation ? 5 : 4, withAccumulation ? 3 : 2);
    // This always returns true.
    return true;
}

void defineGlobalPagePresets(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page,
                             const XMLEffectDefinition& definition, const std::string& definitionPath) {
    // Both groups start closed. The lists are filled only after every control in them has been
    // defined.
    OFX::GroupParamDescriptor* factoryGroup =
        defineGroup(desc, "factoryPresets", "Factory Presets", false, "Select a factory preset to apply");
    OFX::ChoiceParamDescriptor* factory = defineFactoryChoice(desc, "Select a factory preset to apply it immediately");
    factory->setParent(*factoryGroup);

    OFX::GroupParamDescriptor* userGroup =
        defineGroup(desc, "myPresets", "My Presets", false, "Save, load, and manage your own presets");
    OFX::ChoiceParamDescriptor* user = defineUserChoice(desc);
    user->setParent(*userGroup);
    defineUserPresetActions(desc, *userGroup);

    prePopulatePresetChoices(factory, user, definition.getPersistentName(), definitionPath);
    // The groups are added to the page at the end, and only when a page is given.
    if (page != nullptr) {
        page->addChild(*factoryGroup);
        page->addChild(*userGroup);
    }
}

void defineLegacyPresets(OFX::ImageEffectDescriptor& desc, bool presetPrePop, const XMLEffectDefinition& definition,
                         const std::string& definitionPath) {
    OFX::GroupParamDescriptor* group =
        defineGroup(desc, "presetsHelp", "Presets & Help", false, "Save and load effect presets, access documentation");
    OFX::ChoiceParamDescriptor* factory = defineFactoryChoice(desc, "Select a factory preset to apply it immediately");
    // These placeholders are cleared by resetOptions when filling succeeds. If listing throws
    // before that point, each dropdown keeps its placeholder as its only option.
    factory->appendOption("(no factory presets)");
    factory->setParent(*group);
    OFX::ChoiceParamDescriptor* user = defineUserChoice(desc);
    user->appendOption("(no presets found)");
    user->setParent(*group);
    prePopulatePresetChoices(factory, user, definition.getPersistentName(), definitionPath);
    defineUserPresetActions(desc, *group);
    // The Refresh button is offered only when presetPrePop is false.
    if (!presetPrePop) {
        defineButton(desc, "refresh_presets", "Refresh", "Rebuild the preset and stem dropdowns if they appear empty")
            ->setParent(*group);
    }
    // Legacy layouts put help inside the presets group, under the name "tutorialsButton".
    defineButton(desc, "tutorialsButton", "Tutorials & Documentation",
                 "View tutorials, guides, and documentation for this effect")
        ->setParent(*group);
}
