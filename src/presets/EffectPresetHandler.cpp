// Preset dropdowns, buttons and file dialogs of one effect node.
#include "EffectPresetHandler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "Dialogs.h"
#include "GenericEffect.h"
#include "Logger.h"
#include "PresetManager.h"

namespace {

Logger& logger() { return Logger::getInstance(); }

// Declared controls that never go into a preset.
const std::set<std::string> kDeclaredSkips = {"preset_name",   "preset_list",   "refresh_presets",
                                              "load_preset",   "delete_preset", "save_preset"};

// Framework controls that are not part of an effect's look, or drive the preset flows themselves.
const std::set<std::string> kFrameworkSkips = {
    "audio_file",    "audio_status",    "preset_list", "factory_preset_list", "preset_name",
    "save_preset",   "load_preset",     "delete_preset", "refresh_presets",   "save_preset_file",
    "load_preset_file", "Blend",        "show_overlays"};

// A preset never drives the preset controls: setting them would start another preset flow.
const std::set<std::string> kNeverApplied = {"preset_list",      "factory_preset_list", "preset_name",
                                             "save_preset",      "load_preset",         "delete_preset",
                                             "refresh_presets",  "save_preset_file",    "load_preset_file"};

std::string selectFromText(std::size_t count) {
    char text[64];
    std::snprintf(text, sizeof text, "Select from %zu preset%s", count, count == 1 ? "" : "s");
    return text;
}

// Reads a parameter by its host kind; false for kinds that carry no preset value.
bool readByKind(OFX::Param* param, ParameterValue& out) {
    switch (param->getType()) {
    case OFX::eStringParam: out = ParameterValue(static_cast<OFX::StringParam*>(param)->getValue()); return true;
    case OFX::eIntParam: out = ParameterValue(static_cast<OFX::IntParam*>(param)->getValue()); return true;
    case OFX::eDoubleParam: out = ParameterValue(static_cast<OFX::DoubleParam*>(param)->getValue()); return true;
    case OFX::eBooleanParam: out = ParameterValue(static_cast<OFX::BooleanParam*>(param)->getValue()); return true;
    case OFX::eChoiceParam: out = ParameterValue(static_cast<OFX::ChoiceParam*>(param)->getValue()); return true;
    default: return false;
    }
}

bool writeByKind(OFX::Param* param, const ParameterValue& value) {
    switch (param->getType()) {
    case OFX::eStringParam: static_cast<OFX::StringParam*>(param)->setValue(value.asString()); return true;
    case OFX::eIntParam: static_cast<OFX::IntParam*>(param)->setValue(value.asInt()); return true;
    case OFX::eDoubleParam: static_cast<OFX::DoubleParam*>(param)->setValue(value.asDouble()); return true;
    case OFX::eBooleanParam: static_cast<OFX::BooleanParam*>(param)->setValue(value.asBool()); return true;
    case OFX::eChoiceParam: static_cast<OFX::ChoiceParam*>(param)->setValue(value.asInt()); return true;
    default: return false;
    }
}

template <class T>
T* as(OFX::Param* param, const char* what) {
    T* typed = dynamic_cast<T*>(param);
    if (!typed) throw std::runtime_error(std::string("host parameter is not a ") + what);
    return typed;
}

bool readDeclared(const std::string& type, OFX::Param* p, ParameterValue& out) {
    if (type == "double" || type == "float") {
        out = ParameterValue(as<OFX::DoubleParam>(p, "double")->getValue());
    } else if (type == "int") {
        out = ParameterValue(as<OFX::IntParam>(p, "integer")->getValue());
    } else if (type == "choice") {
        out = ParameterValue(as<OFX::ChoiceParam>(p, "choice")->getValue());
    } else if (type == "bool") {
        out = ParameterValue(as<OFX::BooleanParam>(p, "boolean")->getValue());
    } else if (type == "string" || type == "filepath") {
        out = ParameterValue(as<OFX::StringParam>(p, "string")->getValue());
    } else if (type == "vec2") {
        double x = 0, y = 0;
        as<OFX::Double2DParam>(p, "2-D double")->getValue(x, y);
        out = ParameterValue(x, y);
    } else if (type == "vec3") {
        double x = 0, y = 0, z = 0;
        as<OFX::Double3DParam>(p, "3-D double")->getValue(x, y, z);
        out = ParameterValue(x, y, z);
    } else if (type == "color") {
        double r = 0, g = 0, b = 0;
        as<OFX::RGBParam>(p, "colour")->getValue(r, g, b);
        out = ParameterValue(r, g, b);
    } else if (type == "color_rgba") {
        double r = 0, g = 0, b = 0, a = 0;
        as<OFX::RGBAParam>(p, "colour with alpha")->getValue(r, g, b, a);
        out = ParameterValue(r, g, b, a);
    } else {
        return false;
    }
    return true;
}

// What a parameter holds, as far as a preset value must fit it.
enum class Holds { Number, Switch, Text, Vector, Nothing };

Holds holdsDeclared(const std::string& type) {
    if (type == "double" || type == "float" || type == "int" || type == "choice") return Holds::Number;
    if (type == "bool") return Holds::Switch;
    if (type == "string" || type == "filepath") return Holds::Text;
    if (type == "vec2" || type == "vec3" || type == "vec4" || type == "color" || type == "color_rgba")
        return Holds::Vector;
    return Holds::Nothing;
}

Holds holdsByKind(OFX::Param* param) {
    switch (param->getType()) {
    case OFX::eStringParam: return Holds::Text;
    case OFX::eIntParam:
    case OFX::eDoubleParam:
    case OFX::eChoiceParam: return Holds::Number;
    case OFX::eBooleanParam: return Holds::Switch;
    default: return Holds::Nothing;
    }
}

// Numbers take numbers, switches take switches or integers, text takes text, vectors take vectors (component
// by component). Anything else is refused: text never becomes a number, a scalar never fills a vector.
void requireFit(Holds holds, const ParameterValue& value) {
    const int kind = value.getKind();
    bool fits = false;
    switch (holds) {
    case Holds::Number: fits = kind == ParameterValue::DOUBLE || kind == ParameterValue::INT; break;
    case Holds::Switch: fits = kind == ParameterValue::BOOL || kind == ParameterValue::INT; break;
    case Holds::Text: fits = kind == ParameterValue::STRING; break;
    case Holds::Vector:
        fits = kind == ParameterValue::VEC2 || kind == ParameterValue::VEC3 || kind == ParameterValue::VEC4;
        break;
    case Holds::Nothing: fits = true; break;  // the writer refuses it with its own reason
    }
    if (fits) return;
    static const char* const names[] = {"number", "on/off", "text", "vector"};
    throw std::runtime_error(std::string(value.getType()) + " value does not fit a " + names[static_cast<int>(holds)] +
                             " parameter");
}

// Vector values are set component-wise; missing components are 0, a missing alpha 1.
void components(const ParameterValue& v, double c[4]) {
    c[0] = c[1] = c[2] = 0.0;
    c[3] = 1.0;
    switch (v.getKind()) {
    case ParameterValue::VEC2: c[0] = v.x; c[1] = v.y; break;
    case ParameterValue::VEC3: c[0] = v.x; c[1] = v.y; c[2] = v.z; break;
    case ParameterValue::VEC4: c[0] = v.x; c[1] = v.y; c[2] = v.z; c[3] = v.w; break;
    default: break;
    }
}

void writeDeclared(const std::string& type, OFX::Param* p, const ParameterValue& v) {
    double c[4];
    if (type == "double" || type == "float") {
        as<OFX::DoubleParam>(p, "double")->setValue(v.asDouble());
    } else if (type == "int") {
        as<OFX::IntParam>(p, "integer")->setValue(v.asInt());
    } else if (type == "choice") {
        as<OFX::ChoiceParam>(p, "choice")->setValue(v.asInt());
    } else if (type == "bool") {
        as<OFX::BooleanParam>(p, "boolean")->setValue(v.asBool());
    } else if (type == "string" || type == "filepath") {
        as<OFX::StringParam>(p, "string")->setValue(v.asString());
    } else if (type == "vec2") {
        components(v, c);
        as<OFX::Double2DParam>(p, "2-D double")->setValue(c[0], c[1]);
    } else if (type == "vec3") {
        components(v, c);
        as<OFX::Double3DParam>(p, "3-D double")->setValue(c[0], c[1], c[2]);
    } else if (type == "color") {
        components(v, c);
        as<OFX::RGBParam>(p, "colour")->setValue(c[0], c[1], c[2]);
    } else if (type == "color_rgba") {
        components(v, c);
        as<OFX::RGBAParam>(p, "colour with alpha")->setValue(c[0], c[1], c[2], c[3]);
    } else {
        throw std::runtime_error("unsupported declared type '" + type + "'");
    }
}

}  // namespace

EffectPresetHandler::EffectPresetHandler(GenericEffect& effect) : effect_(effect) {}

std::string EffectPresetHandler::userDirectory() const {
    return PresetManager::getUserPresetDirectory(effect_.definition_.getPersistentName());
}

std::string EffectPresetHandler::factoryDirectory() const {
    return PresetManager::getFactoryPresetDirectory(effect_.bundleName_);
}

OFX::ChoiceParam* EffectPresetHandler::choice(const std::string& name) {
    std::lock_guard<std::mutex> lock(effect_.paramMapMutex_);
    auto it = effect_.params_.find(name);
    return it == effect_.params_.end() ? nullptr : dynamic_cast<OFX::ChoiceParam*>(it->second);
}

void EffectPresetHandler::setChoice(const std::string& name, int index) {
    if (OFX::ChoiceParam* p = choice(name)) p->setValue(index);
}

int EffectPresetHandler::choiceIndex(const std::string& name, bool& found) {
    OFX::ChoiceParam* p = choice(name);
    found = p != nullptr;
    return p ? p->getValue() : 0;
}

void EffectPresetHandler::ensureNamesRead() {
    if (effect_.presetNamesRead_) return;
    populatePresetNameVectors();
    effect_.presetNamesRead_ = true;
}

// ---------------------------------------------------------------- dispatch

void EffectPresetHandler::handleAction(const std::string& paramName) {
    if (effect_.params_.empty()) effect_.fetchParametersLazily();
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
        if (index == 1) {
            logger().logMessage(LOG_INFO, "Load Defaults selected - resetting to XML defaults");
            loadDefaultValues();
            setChoice("preset_list", 0);
            setChoice("factory_preset_list", 0);
        } else if (index > 1) {
            logger().logMessage(LOG_INFO, "Preset dropdown changed to index %d - auto-loading", index);
            handlePresetLoad();
        }
    } else if (paramName == "save_preset") {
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
    if (effect_.params_.empty()) effect_.fetchParametersLazily();
    ParameterValueMap values;
    std::lock_guard<std::mutex> lock(effect_.paramMapMutex_);
    for (const ParameterDef& def : effect_.definition_.getParameters()) {
        if (def.type == "pushbutton" || kDeclaredSkips.count(def.name)) continue;
        auto it = effect_.params_.find(def.name);
        if (it == effect_.params_.end()) continue;
        try {
            ParameterValue value;
            if (readDeclared(def.type, it->second, value)) values[def.name] = value;
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "Failed to collect parameter '%s': %s", def.name.c_str(), e.what());
        }
    }
    for (const auto& [name, handle] : effect_.params_) {
        if (values.count(name) || effect_.definition_.hasParameter(name) || kFrameworkSkips.count(name)) continue;
        try {
            ParameterValue value;
            if (readByKind(handle, value)) values[name] = value;
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "Failed to collect auto-generated parameter '%s': %s", name.c_str(),
                                e.what());
        }
    }
    return values;
}

void EffectPresetHandler::applyParameterValues(const ParameterValueMap& values) {
    if (effect_.params_.empty()) effect_.fetchParametersLazily();
    std::lock_guard<std::mutex> lock(effect_.paramMapMutex_);
    for (const auto& [name, value] : values) {  // std::map: ascending name order
        try {
            if (kNeverApplied.count(name)) {
                logger().logMessage(LOG_INFO, "Preset parameter '%s' is a preset control - skipping", name.c_str());
                continue;
            }
            OFX::Param* handle = nullptr;
            auto it = effect_.params_.find(name);
            if (it != effect_.params_.end()) {
                handle = it->second;
            } else if (effect_.paramExists(name)) {
                handle = effect_.getParam(name);
            }
            if (!handle) {
                logger().logMessage(LOG_INFO, "Preset parameter '%s' not found in effect - skipping", name.c_str());
                continue;
            }
            if (effect_.definition_.hasParameter(name)) {
                const std::string& type = effect_.definition_.getParameter(name).type;
                requireFit(holdsDeclared(type), value);
                writeDeclared(type, handle, value);
            } else {
                requireFit(holdsByKind(handle), value);
                if (!writeByKind(handle, value)) throw std::runtime_error("parameter kind cannot take a preset value");
            }
        } catch (const std::exception& e) {
            logger().logMessage(LOG_ERROR, "Failed to apply preset parameter '%s': %s", name.c_str(), e.what());
        }
    }
}

void EffectPresetHandler::loadDefaultValues() {
    logger().logMessage(LOG_INFO, "Loading default values from XML definition");
    ParameterValueMap defaults;
    for (const ParameterDef& def : effect_.definition_.getParameters()) {
        const std::string& t = def.type;
        auto component = [&def](std::size_t i, double missing) {
            return i < def.components.size() ? def.components[i].defaultValue : missing;
        };
        if (t == "float" || t == "double") {
            defaults[def.name] = ParameterValue(def.defaultValue);
        } else if (t == "int" || t == "choice") {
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
            defaults[def.name] = ParameterValue(def.defaultString);
        }
    }
    applyParameterValues(defaults);
    logger().logMessage(LOG_INFO, "Default values loaded: %zu parameters reset", defaults.size());
}

// ---------------------------------------------------------------- by name

bool EffectPresetHandler::handlePresetSave() {
    if (effect_.params_.empty()) effect_.fetchParametersLazily();
    std::string typed;
    {
        std::lock_guard<std::mutex> lock(effect_.paramMapMutex_);
        auto it = effect_.params_.find("preset_name");
        auto* nameParam = it == effect_.params_.end() ? nullptr : dynamic_cast<OFX::StringParam*>(it->second);
        if (!nameParam) {
            logger().logMessage(LOG_ERROR, "preset_name parameter not found");
            return false;
        }
        typed = nameParam->getValue();
    }
    if (typed.empty()) {
        logger().logMessage(LOG_ERROR, "No preset name specified - enter a name in 'Preset Name' field");
        return false;
    }
    const std::string name = PresetManager::stripXmlSuffix(typed);
    const std::string path = PresetManager::presetPathForName(userDirectory(), typed);
    if (path.empty()) return false;  // refused name, already logged
    logger().logMessage(LOG_INFO, "Saving preset to: %s", path.c_str());
    const XMLEffectDefinition& def = effect_.definition_;
    if (!PresetManager::savePreset(path, def.getName(), def.getVersion(), collectAllParameterValues(), def))
        return false;
    refreshPresetList();
    auto pos = std::find(userNames_.begin(), userNames_.end(), name);
    if (pos != userNames_.end()) {
        const int index = static_cast<int>(pos - userNames_.begin()) + 2;
        setChoice("preset_list", index);
        logger().logMessage(LOG_INFO, "Selected saved preset '%s' at index %d", name.c_str(), index);
    }
    setChoice("factory_preset_list", 0);
    ensureDynamicDropdownsPopulated();
    return true;
}

bool EffectPresetHandler::handlePresetLoad() {
    if (effect_.params_.empty()) effect_.fetchParametersLazily();
    ensureNamesRead();
    std::string name;
    bool found = false;
    const int index = choiceIndex("preset_list", found);
    if (found && index >= 2 && static_cast<std::size_t>(index - 2) < userNames_.size()) {
        name = userNames_[index - 2];
        logger().logMessage(LOG_INFO, "Loading preset from dropdown: %s (index %d)", name.c_str(), index);
    } else {
        std::lock_guard<std::mutex> lock(effect_.paramMapMutex_);
        auto it = effect_.params_.find("preset_name");
        if (auto* p = it == effect_.params_.end() ? nullptr : dynamic_cast<OFX::StringParam*>(it->second))
            name = p->getValue();
    }
    if (name.empty()) {
        logger().logMessage(LOG_ERROR, "No preset selected - choose from dropdown or enter name");
        return false;
    }
    const std::string path = PresetManager::presetPathForName(userDirectory(), name);
    if (path.empty()) return false;
    logger().logMessage(LOG_INFO, "Loading preset from: %s", path.c_str());
    std::string fileEffect, fileVersion;
    const ParameterValueMap values = PresetManager::loadPreset(path, fileEffect, fileVersion);
    if (values.empty()) {
        logger().logMessage(LOG_ERROR, "Failed to load preset or preset is empty: %s", path.c_str());
        return false;
    }
    const std::string& display = effect_.definition_.getName();
    if (fileEffect != display) {
        logger().logMessage(LOG_INFO, "Preset was created for '%s' but loading into '%s' - some parameters may not apply",
                            fileEffect.c_str(), display.c_str());
    }
    applyParameterValues(values);
    setChoice("factory_preset_list", 0);
    logger().logMessage(LOG_INFO, "Preset loaded: %s (%zu parameters applied)", name.c_str(), values.size());
    return true;
}

bool EffectPresetHandler::handleFactoryPresetLoad() {
    if (effect_.params_.empty()) effect_.fetchParametersLazily();
    ensureNamesRead();
    bool found = false;
    const int index = choiceIndex("factory_preset_list", found);
    if (!found) {
        logger().logMessage(LOG_ERROR, "factory_preset_list parameter not found via OFX API");
        return false;
    }
    if (index == 0) {
        logger().logMessage(LOG_DEBUG, "Factory preset placeholder selected - no action");
        return false;
    }
    const bool fileDialogs = effect_.hostCaps_.usesPresetFileDialogs;
    if (fileDialogs && index == 1) {
        logger().logMessage(LOG_INFO, "Defaults selected (factory dropdown) - resetting to XML defaults");
        loadDefaultValues();
        setChoice("factory_preset_list", 0);
        return true;
    }
    const int position = fileDialogs ? index - 2 : index - 1;
    if (position < 0 || static_cast<std::size_t>(position) >= factoryNames_.size()) {
        logger().logMessage(LOG_ERROR, "Invalid factory preset index: %d", index);
        return false;
    }
    const std::string& name = factoryNames_[position];
    const std::string path = factoryDirectory() + "/" + name + ".xml";
    logger().logMessage(LOG_INFO, "Loading factory preset: %s", path.c_str());
    std::string fileEffect, fileVersion;
    const ParameterValueMap values = PresetManager::loadPreset(path, fileEffect, fileVersion);
    if (values.empty()) {
        logger().logMessage(LOG_ERROR, "Failed to load factory preset or preset is empty");
        return false;
    }
    applyParameterValues(values);
    if (fileDialogs)
        setChoice("factory_preset_list", 0);
    else
        setChoice("preset_list", 0);
    logger().logMessage(LOG_INFO, "Factory preset loaded: %s (%zu parameters applied)", name.c_str(), values.size());
    return true;
}

bool EffectPresetHandler::handlePresetDelete() {
    if (effect_.params_.empty()) effect_.fetchParametersLazily();
    ensureNamesRead();
    bool factoryFound = false;
    if (choiceIndex("factory_preset_list", factoryFound) > 0) {
        logger().logMessage(LOG_INFO, "Cannot delete factory presets - select a user preset to delete");
        return false;
    }
    bool found = false;
    const int index = choiceIndex("preset_list", found);
    if (!found) {
        logger().logMessage(LOG_ERROR, "preset_list parameter not found");
        return false;
    }
    if (index < 2 || static_cast<std::size_t>(index - 2) >= userNames_.size()) {
        logger().logMessage(LOG_ERROR, "No user preset selected - choose a preset from 'My Presets' dropdown first");
        return false;
    }
    const std::string name = userNames_[index - 2];
    const std::string path = userDirectory() + "/" + name + ".xml";
    if (std::remove(path.c_str()) != 0) {
        logger().logMessage(LOG_ERROR, "Failed to delete preset: %s", path.c_str());
        return false;
    }
    logger().logMessage(LOG_INFO, "Deleted preset: %s", name.c_str());
    refreshPresetList();
    return true;
}

void EffectPresetHandler::handleRefresh() {
    if (effect_.hostCaps_.presetPrePop) return;
    if (effect_.params_.empty()) effect_.fetchParametersLazily();
    bool userFound = false, factoryFound = false;
    const int userIndex = choiceIndex("preset_list", userFound);
    const int factoryIndex = choiceIndex("factory_preset_list", factoryFound);
    effect_.dropdownRebuildInProgress_ = true;
    try {
        refreshPresetList();
        refreshFactoryPresetList();
        effect_.presetNamesRead_ = true;
        auto restore = [this](const char* name, bool found, int index) {
            OFX::ChoiceParam* p = found ? choice(name) : nullptr;
            if (!p) return;
            p->setValue(index >= 0 && index < p->getNOptions() ? index : 0);
        };
        restore("preset_list", userFound, userIndex);
        restore("factory_preset_list", factoryFound, factoryIndex);
    } catch (...) {
        effect_.dropdownRebuildInProgress_ = false;
        throw;
    }
    effect_.dropdownRebuildInProgress_ = false;
}

// ---------------------------------------------------------------- dropdowns

void EffectPresetHandler::populatePresetNameVectors() {
    userNames_ = PresetManager::listPresetNames(userDirectory());
    factoryNames_ = PresetManager::listPresetNames(factoryDirectory());
    logger().logMessage(LOG_INFO, "Preset name vectors populated: %zu user, %zu factory", userNames_.size(),
                        factoryNames_.size());
}

void EffectPresetHandler::refreshPresetList() {
    const std::string dir = userDirectory();
    userNames_ = PresetManager::listPresetNames(dir);
    logger().logMessage(LOG_INFO, "Found %zu presets in %s", userNames_.size(), dir.c_str());
    OFX::ChoiceParam* list = choice("preset_list");
    if (!list) {
        logger().logMessage(LOG_ERROR, "preset_list parameter not found");
        return;
    }
    try {
        list->resetOptions();
        list->appendOption(userNames_.empty() ? std::string("(no presets found)") : selectFromText(userNames_.size()));
        list->appendOption(">> Load Defaults <<");
        for (const std::string& name : userNames_) list->appendOption(name);
        list->setValue(0);
        logger().logMessage(LOG_INFO, "Preset list UI updated with %zu presets", userNames_.size());
    } catch (const std::exception& e) {
        logger().logMessage(LOG_ERROR, "Failed to update preset list UI (host may not support dynamic choice options): %s",
                            e.what());
    } catch (...) {
        logger().logMessage(LOG_ERROR, "Failed to update preset list UI (host may not support dynamic choice options)");
    }
    logger().logMessage(LOG_INFO, "Preset list refreshed: %zu presets found", userNames_.size());
}

void EffectPresetHandler::refreshFactoryPresetList() {
    const std::string dir = factoryDirectory();
    factoryNames_ = PresetManager::listPresetNames(dir);
    logger().logMessage(LOG_INFO, "Found %zu factory presets in %s", factoryNames_.size(), dir.c_str());
    OFX::ChoiceParam* list = choice("factory_preset_list");
    if (!list) {
        logger().logMessage(LOG_ERROR, "factory_preset_list parameter not found");
        return;
    }
    const bool fileDialogs = effect_.hostCaps_.usesPresetFileDialogs;
    try {
        if (factoryNames_.empty() && !fileDialogs) {
            list->resetOptions();
            list->appendOption("(no presets)");
            list->setIsSecret(true);
            effect_.factoryDropdownHidden_ = true;
            logger().logMessage(LOG_INFO, "No factory presets found - hiding dropdown");
            return;
        }
        effect_.factoryDropdownHidden_ = false;
        list->setIsSecret(false);
        list->resetOptions();
        // The file-dialog layout keeps its "Defaults" entry, so its indexes decode the same after a rebuild.
        if (fileDialogs) {
            list->appendOption(factoryNames_.empty() ? std::string("(no factory presets)")
                                                     : selectFromText(factoryNames_.size()));
            list->appendOption("Defaults");
        } else {
            list->appendOption(selectFromText(factoryNames_.size()));
        }
        for (const std::string& name : factoryNames_) list->appendOption(name);
        list->setValue(0);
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
    ensureNamesRead();
    if (effect_.hostCaps_.presetPrePop) return;  // the host keeps the options declared at describe time
    auto heal = [this](const char* name, int expected, void (EffectPresetHandler::*rebuild)()) {
        try {
            OFX::ChoiceParam* p = choice(name);
            if (!p) return;
            const int count = p->getNOptions();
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
    heal("preset_list", static_cast<int>(userNames_.size()) + 2, &EffectPresetHandler::refreshPresetList);
    if (!effect_.factoryDropdownHidden_) {
        const int extra = effect_.hostCaps_.usesPresetFileDialogs ? 2 : 1;
        heal("factory_preset_list", static_cast<int>(factoryNames_.size()) + extra,
             &EffectPresetHandler::refreshFactoryPresetList);
    }
}

// ---------------------------------------------------------------- file dialogs

std::string EffectPresetHandler::withoutQuotes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\'' && c != '"') out += c;
    return out;
}

void EffectPresetHandler::showPresetMessage(const std::string& title, const std::string& message,
                                            const std::string& iconName) {
    logger().logMessage(LOG_ERROR, "%s: %s", title.c_str(), message.c_str());
    bool shown = false;
    try {
        shown = getDialogProvider()->message(withoutQuotes(title), withoutQuotes(message),
                                             messageIconFromName(iconName));
    } catch (...) {
        shown = false;
    }
    if (!shown) logger().logMessage(LOG_ERROR, "%s: message box could not be shown", title.c_str());
}

namespace {

FileDialogRequest presetDialogRequest(const char* title, const std::string& directory) {
    FileDialogRequest request;
    request.title = title;
    request.defaultPath = EffectPresetHandler::withoutQuotes(directory + "/");
    request.patterns = {"*.xml"};
    request.filterDescription = "Preset files (*.xml)";
    return request;
}

bool endsWithXmlAnyCase(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".xml";
}

}  // namespace

bool EffectPresetHandler::handlePresetSaveToFile() {
    const std::string dir = userDirectory();
    if (!PresetManager::ensureDirectoryExists(dir)) {
        showPresetMessage("Save Preset", "Could not create the preset folder:\n" + dir, "error");
        return false;
    }
    std::optional<std::string> chosen = getDialogProvider()->saveFile(presetDialogRequest("Save Preset", dir));
    if (!chosen || chosen->empty()) {
        logger().logMessage(LOG_INFO, "Save Preset: cancelled");
        return false;
    }
    std::string path = *chosen;
    if (!endsWithXmlAnyCase(path)) {
        path += ".xml";
        if (PresetManager::fileExists(path)) {
            const std::size_t slash = path.find_last_of('/');
            const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
            if (!getDialogProvider()->askYesNo("Save Preset", withoutQuotes(fileName + " already exists.\nReplace it?"),
                                               MessageIcon::Question, false)) {
                logger().logMessage(LOG_INFO, "Save Preset: overwrite declined for %s", path.c_str());
                return false;
            }
        }
    }
    const ParameterValueMap values = collectAllParameterValues();
    const XMLEffectDefinition& def = effect_.definition_;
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
    if (status != PresetManager::Loaded) {
        showPresetMessage("Load Preset", std::string(PresetManager::presetLoadStatusMessage(status)) + "\n" + path,
                          "error");
        return false;
    }
    const XMLEffectDefinition& def = effect_.definition_;
    if (!PresetManager::effectNameMatches(fileEffect, def.getName(), def.getPersistentName())) {
        showPresetMessage("Load Preset",
                          "This preset was saved from " + (fileEffect.empty() ? std::string("an unknown effect") : fileEffect) +
                              ", not from " + def.getName() + ".\nNothing was applied.",
                          "warning");
        return false;
    }
    bool block = true;
    try {
        effect_.beginEditBlock("Load Preset");
    } catch (...) {
        block = false;
        logger().logMessage(LOG_INFO, "Load Preset: beginEditBlock unsupported here - applying without it");
    }
    applyParameterValues(values);
    if (block) {
        try {
            effect_.endEditBlock();
        } catch (...) {
        }
    }
    setChoice("factory_preset_list", 0);
    logger().logMessage(LOG_INFO, "Preset loaded from file: %s (%zu parameters applied)", path.c_str(), values.size());
    return true;
}
