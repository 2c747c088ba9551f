// The instance side of presets: the dropdowns and buttons of one effect node, their flows and the file dialogs.
#pragma once

#include <string>
#include <vector>

#include "presets/PresetManager.h"
#include "presets/PresetTarget.h"
#include "render/ParameterValue.h"

class EffectPresetHandler {
public:
    explicit EffectPresetHandler(tovx::PresetTarget& target);

    // One preset control changed; the caller has already logged the press and filtered the reason.
    void handleAction(const std::string& paramName);

    ParameterValueMap collectAllParameterValues();
    void applyParameterValues(const ParameterValueMap& values);
    void loadDefaultValues();

    bool handlePresetSave();
    bool handlePresetLoad();
    bool handlePresetDelete();
    bool handleFactoryPresetLoad();
    bool handlePresetSaveToFile();
    bool handlePresetLoadFromFile();
    void handleRefresh();

    void populatePresetNameVectors();
    void refreshPresetList();
    void refreshFactoryPresetList();
    void ensureDynamicDropdownsPopulated();

    // Logs the message, then shows it in a box without quote characters (the dialog tools parse them); when no
    // box can be shown, the host shows it.
    void showPresetMessage(const std::string& title, const std::string& message, const std::string& iconName);
    static std::string withoutQuotes(const std::string& text);

    const std::vector<std::string>& userPresetNames() const { return userNames_; }
    const std::vector<std::string>& factoryPresetNames() const { return factoryNames_; }

private:
    void setChoice(const std::string& name, int index);
    int choiceIndex(const std::string& name, bool& found);
    void ensureNamesRead();
    // A preset action the artist asked for failed: the host shows why (the caller has logged it).
    void tellArtist(const std::string& title, const std::string& text);
    bool failLoad(const std::string& title, PresetManager::PresetLoadStatus status, const std::string& path);
    std::string userDirectory() const;
    std::string factoryDirectory() const;

    tovx::PresetTarget& target_;
    std::vector<std::string> userNames_;
    std::vector<std::string> factoryNames_;
};
