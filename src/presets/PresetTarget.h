// What the preset flows need from an effect instance: its definition, host profile and bundle name, the values of
// its parameters by name, its preset dropdowns, edit blocks, the three preset flags and the host's messages. The
// instance implements it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "definition/XMLEffectDefinition.h"
#include "ofx/support/HostCapabilities.h"
#include "render/ParameterValue.h"

namespace tovx {

struct PresetFlags {
    bool namesRead = false;                  // the user and factory preset names have been listed
    bool factoryDropdownHidden = false;      // no factory presets: the dropdown is hidden and not healed
    bool dropdownRebuildInProgress = false;  // the dropdowns' own option rewrites are not preset actions
};

class PresetTarget {
public:
    virtual const XMLEffectDefinition& presetDefinition() const = 0;
    virtual const HostCapabilities& presetHostCapabilities() const = 0;
    // The plug-in bundle's name, which names the factory preset folder.
    virtual const std::string& presetBundleName() const = 0;
    virtual PresetFlags& presetFlags() = 0;

    // Fetches the parameter handles when none have been fetched yet.
    virtual void ensureParametersFetched() = 0;
    // The parameter-map lock: held around the three calls below.
    virtual std::mutex& parameterMapMutex() = 0;
    // The fetched parameters, in name order.
    virtual std::vector<std::string> fetchedParameterNames() = 0;
    // A fetched parameter's value, read as its declared type when the definition declares it, else by its host
    // kind. False when it is not fetched or carries no preset value; throws when the host parameter is of
    // another kind than declared.
    virtual bool readPresetValue(const std::string& name, ParameterValue& value) = 0;
    // Sets a fetched parameter, else one the host has by that name. False when there is none; throws when the
    // value cannot go into it.
    virtual bool writePresetValue(const std::string& name, const ParameterValue& value) = 0;

    // A fetched text parameter's value; false when there is none.
    virtual bool readText(const std::string& name, std::string& text) = 0;

    // Fetched choices by name; the calls do nothing (or give 0) for a choice that is not fetched.
    virtual bool hasChoice(const std::string& name) = 0;
    virtual int choiceValue(const std::string& name) = 0;
    virtual int choiceOptionCount(const std::string& name) = 0;
    virtual void setChoiceValue(const std::string& name, int index) = 0;
    // Replaces the options; throws when the host refuses to change them after description.
    virtual void setChoiceOptions(const std::string& name, const std::vector<std::string>& options) = 0;
    virtual void setChoiceSecret(const std::string& name, bool secret) = 0;

    // One undo step around applying a preset; begin throws where the host has no edit blocks.
    virtual void beginPresetEdit(const std::string& label) = 0;
    virtual void endPresetEdit() = 0;

    // Tells the artist, through the host, that a preset action they asked for failed; false when the host
    // could not show it.
    virtual bool showPresetFailure(const std::string& title, const std::string& text) = 0;

protected:
    ~PresetTarget() = default;
};

}  // namespace tovx
