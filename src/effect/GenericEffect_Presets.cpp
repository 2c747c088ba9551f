// The instance as the preset flows see it: values by name, the preset dropdowns, edit blocks, preset flags, messages.
#include <stdexcept>

#include "effect/GenericEffect.h"

namespace {

// Reads a parameter by its host kind; false for kinds that carry no preset value.
bool readByKind(OFX::Param* param, ParameterValue& out) {
    // The caller must pass a non-null parameter. The host's kind decides the kind of
    // ParameterValue produced, and a choice yields its option index as an integer.
    switch (param->getType()) {
    case OFX::eStringParam: out = ParameterValue(static_cast<OFX::StringParam*>(param)->getValue()); return true;
    case OFX::eIntParam: out = ParameterValue(static_cast<OFX::IntParam*>(param)->getValue()); return true;
    case OFX::eDoubleParam: out = ParameterValue(static_cast<OFX::DoubleParam*>(param)->getValue()); return true;
    case OFX::eBooleanParam: out = ParameterValue(static_cast<OFX::BooleanParam*>(param)->getValue()); return true;
    case OFX::eChoiceParam: out = ParameterValue(static_cast<OFX::ChoiceParam*>(param)->getValue()); return true;
    default: return false;
    }
}

// Mirror of readByKind that converts the value with the as* accessors. writePresetValue calls it
// only after requireFit has accepted the value's kind.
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

// Throws with the expected kind in the message, so a declared type that disagrees with the host
// parameter ends in a readable error instead of a null dereference.
template <class T>
T* as(OFX::Param* param, const char* what) {
    T* typed = dynamic_cast<T*>(param);
    if (!typed) throw std::runtime_error(std::string("host parameter is not a ") + what);
    return typed;
}

// The declared type from the definition decides the cast, not the host's kind. "double" and
// "float" share DoubleParam, and "filepath" is read as a string. Any declared type not listed
// returns false with out untouched.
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
        // Zeroed first, so out is always built from defined numbers.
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

// Maps a declared type to what it can take. "int" and "choice" count as numbers here, so they
// accept doubles as well as integers.
Holds holdsDeclared(const std::string& type) {
    if (type == "double" || type == "float" || type == "int" || type == "choice") return Holds::Number;
    if (type == "bool") return Holds::Switch;
    if (type == "string" || type == "filepath") return Holds::Text;
    if (type == "vec2" || type == "vec3" || type == "vec4" || type == "color" || type == "color_rgba")
        return Holds::Vector;
    return Holds::Nothing;
}

// Maps the host kind to the same categories for parameters the definition does not declare; vector
// kinds fall to Nothing.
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
    // A switch also takes an integer, so a preset may store an on/off value as 0 or 1.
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
    // Indexed by the enum's order (Number, Switch, Text, Vector). Nothing never reaches this line,
    // because it always fits.
    static const char* const names[] = {"number", "on/off", "text", "vector"};
    // A text value given to a declared "int" parameter, for example, throws with the text "does
    // not fit a number parameter".
    throw std::runtime_error(std::string(value.getType()) + " value does not fit a " + names[static_cast<int>(holds)] +
                             " parameter");
}

// Vector values are set component-wise; missing components are 0, a missing alpha 1.
void components(const ParameterValue& v, double c[4]) {
    c[0] = c[1] = c[2] = 0.0;
    // The alpha defaults to 1, so a three-component value written to an RGBA parameter comes out
    // opaque.
    c[3] = 1.0;
    switch (v.getKind()) {
    case ParameterValue::VEC2:
        c[0] = v.x;
        c[1] = v.y;
        break;
    case ParameterValue::VEC3:
        c[0] = v.x;
        c[1] = v.y;
        c[2] = v.z;
        break;
    case ParameterValue::VEC4:
        c[0] = v.x;
        c[1] = v.y;
        c[2] = v.z;
        c[3] = v.w;
        break;
    default: break;
    }
}

// Unlike readDeclared, an unknown type throws here, so writePresetValue reports it as an error
// instead of a false.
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
        // A VEC3 written to a vec2 drops z; a VEC2 written to a vec3 gets z = 0.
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
        // Only this branch uses c[3], which is either the value's w or the default 1.
        as<OFX::RGBAParam>(p, "colour with alpha")->setValue(c[0], c[1], c[2], c[3]);
    } else {
        throw std::runtime_error("unsupported declared type '" + type + "'");
    }
}

}  // namespace

// Read-only views of the instance's definition, host capabilities and bundle name for the preset
// code; the flags are handed out writable.
const XMLEffectDefinition& GenericEffect::presetDefinition() const { return definition_; }

const HostCapabilities& GenericEffect::presetHostCapabilities() const { return hostCaps_; }

const std::string& GenericEffect::presetBundleName() const { return bundleName_; }

tovx::PresetFlags& GenericEffect::presetFlags() { return presetFlags_; }

// Checks for an empty map under the lock but fetches after releasing it, so a fetch happens only
// while nothing has been fetched yet.
void GenericEffect::ensureParametersFetched() {
    bool empty;
    {
        std::lock_guard<std::mutex> lock(paramMapMutex_);
        empty = params_.empty();
    }
    if (empty) fetchParametersLazily();
}

// Hands out the same mutex that guards params_ in this file and in the render, for callers that
// need it around the fetched map.
std::mutex& GenericEffect::parameterMapMutex() { return paramMapMutex_; }

// Walks params_ without taking parameterMapMutex_ itself and copies only the names, in the map's
// own order.
std::vector<std::string> GenericEffect::fetchedParameterNames() {
    std::vector<std::string> names;
    names.reserve(params_.size());
    for (const auto& entry : params_) names.push_back(entry.first);
    return names;
}

// Reads only parameters already fetched. A declared type wins over the host's kind, and a declared
// type that does not match the host parameter throws from as.
bool GenericEffect::readPresetValue(const std::string& name, ParameterValue& value) {
    auto it = params_.find(name);
    if (it == params_.end()) return false;
    if (definition_.hasParameter(name)) return readDeclared(definition_.getParameter(name).type, it->second, value);
    return readByKind(it->second, value);
}

bool GenericEffect::writePresetValue(const std::string& name, const ParameterValue& value) {
    // Unlike readPresetValue, a name that has not been fetched is looked up on the host, the same
    // fallback audioParam uses.
    OFX::Param* handle = nullptr;
    auto it = params_.find(name);
    if (it != params_.end()) {
        handle = it->second;
    } else if (paramExists(name)) {
        handle = getParam(name);
    }
    // False means only that no parameter has this name; every other failure below throws.
    if (!handle) return false;
    if (definition_.hasParameter(name)) {
        const std::string& type = definition_.getParameter(name).type;
        // The fit check runs before any setValue, so a refused value leaves the parameter as it
        // was.
        requireFit(holdsDeclared(type), value);
        writeDeclared(type, handle, value);
    } else {
        requireFit(holdsByKind(handle), value);
        // Reached for kinds such as RGB or 2-D parameters that the definition does not declare:
        // holdsByKind gives Nothing, which always passes requireFit, so the refusal comes from
        // here.
        if (!writeByKind(handle, value)) throw std::runtime_error("parameter kind cannot take a preset value");
    }
    return true;
}

bool GenericEffect::readText(const std::string& name, std::string& text) {
    // Unlike readAudioText, only fetched parameters count here, and the lookup happens under the
    // lock.
    std::lock_guard<std::mutex> lock(paramMapMutex_);
    auto it = params_.find(name);
    auto* param = it == params_.end() ? nullptr : dynamic_cast<OFX::StringParam*>(it->second);
    if (!param) return false;
    text = param->getValue();
    return true;
}

// The lock is released before the pointer is returned, so callers use the pointer outside it.
OFX::ChoiceParam* GenericEffect::fetchedChoice(const std::string& name) {
    std::lock_guard<std::mutex> lock(paramMapMutex_);
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : dynamic_cast<OFX::ChoiceParam*>(it->second);
}

bool GenericEffect::hasChoice(const std::string& name) { return fetchedChoice(name) != nullptr; }

int GenericEffect::choiceValue(const std::string& name) {
    OFX::ChoiceParam* choice = fetchedChoice(name);
    return choice ? choice->getValue() : 0;
}

int GenericEffect::choiceOptionCount(const std::string& name) {
    OFX::ChoiceParam* choice = fetchedChoice(name);
    // A missing choice gives 0 here, where audioChoiceOptionCount gives -1.
    return choice ? choice->getNOptions() : 0;
}

void GenericEffect::setChoiceValue(const std::string& name, int index) {
    if (OFX::ChoiceParam* choice = fetchedChoice(name)) choice->setValue(index);
}

void GenericEffect::setChoiceOptions(const std::string& name, const std::vector<std::string>& options) {
    OFX::ChoiceParam* choice = fetchedChoice(name);
    if (!choice) return;
    choice->resetOptions();
    for (const std::string& option : options) choice->appendOption(option);
}

void GenericEffect::setChoiceSecret(const std::string& name, bool secret) {
    // Hides the dropdown from the host's interface, or shows it again, without changing its value.
    if (OFX::ChoiceParam* choice = fetchedChoice(name)) choice->setIsSecret(secret);
}

// Pairs with endPresetEdit; under OFX the host groups the value changes between the two into one
// undo step.
void GenericEffect::beginPresetEdit(const std::string& label) { beginEditBlock(label); }

void GenericEffect::endPresetEdit() { endEditBlock(); }

bool GenericEffect::showPresetFailure(const std::string& title, const std::string& text) {
    // The title and text are joined with ": ". Any reply other than failed, including no reply at
    // all, counts as shown.
    return sendMessage(OFX::eMessageError, "", title + ": " + text) != OFX::eMessageReplyFailed;
}
