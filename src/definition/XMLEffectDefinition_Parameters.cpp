// The <parameters> section: one ParameterDef per <parameter>, with components and resolved slider steps.
#include "definition/XMLEffectDefinition.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "definition/ParameterIncrement.h"
#include "log/Logger.h"

namespace {

// Numbers reach hosts and kernels as-is; NaN or infinity in a definition is always an authoring error.
double readFiniteNumber(const pugi::xml_node& node, const char* attribute, double fallback, const std::string& owner) {
    // An absent attribute returns fallback. Text that parses to NaN or infinity, such as "inf",
    // throws with the parameter name, which aborts the whole definition parse.
    const pugi::xml_attribute attr = node.attribute(attribute);
    if (!attr) {
        return fallback;
    }
    const double value = attr.as_double(fallback);
    if (!std::isfinite(value)) {
        throw std::runtime_error("Parameter '" + owner + "': " + attribute + "=\"" + attr.as_string() +
                                 "\" is not a finite number");
    }
    return value;
}

// Int parameters are truncated to int by the host description; anything outside that range cannot be represented.
void requireIntRange(double value, const char* attribute, const std::string& owner) {
    // Both bounds sit one beyond the int range, so any value that truncates toward zero into int
    // passes. For example, 2147483647.9 truncates to 2147483647, while 2147483648.0 throws.
    // Writing the test as a negated conjunction makes NaN throw as well.
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        throw std::runtime_error("Parameter '" + owner + "': " + attribute + " is outside the integer range");
    }
}

// Splits at every comma, with no trimming, and keeps empty pieces. "1,,2," gives "1", "", "2", "",
// and an empty string gives a single empty piece.
std::vector<std::string> splitOnCommas(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// strtod skips leading whitespace and stops at the first character it cannot use, so " 0.5" and
// "0.5x" both read as 0.5. A piece with no number at its start, including an empty piece, throws.
double pieceToNumber(const std::string& piece, const char* attribute, const std::string& owner) {
    const char* begin = piece.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin) {
        throw std::runtime_error("Parameter '" + owner + "': " + attribute + " list entry '" + piece +
                                 "' is not a number");
    }
    if (!std::isfinite(value)) {
        throw std::runtime_error("Parameter '" + owner + "': " + attribute + " list entry '" + piece +
                                 "' is not a finite number");
    }
    return value;
}

// A missing attribute gives an empty list, which parseComponents treats as "use 0 and 1". A
// present attribute must parse entry by entry, so "0,,1" throws on its empty middle entry.
std::vector<double> numberList(const pugi::xml_node& node, const char* attribute, const std::string& owner) {
    std::vector<double> numbers;
    const pugi::xml_attribute attr = node.attribute(attribute);
    if (!attr) {
        return numbers;
    }
    for (const std::string& piece : splitOnCommas(attr.as_string())) {
        numbers.push_back(pieceToNumber(piece, attribute, owner));
    }
    return numbers;
}

// vec2 gets x,y. vec4 and color_rgba get r,g,b,a. Every other type, including color and vec3,
// falls through to r,g,b.
std::vector<std::string> componentNamesFor(const std::string& type) {
    if (type == "vec2") return {"x", "y"};
    if (type == "vec4" || type == "color_rgba") return {"r", "g", "b", "a"};
    return {"r", "g", "b"};
}

}  // namespace

void XMLEffectDefinition::parseParameters(const pugi::xml_node& node) {
    for (const pugi::xml_node param : node.children("parameter")) {
        ParameterDef def;
        def.name = param.attribute("name").as_string();
        def.type = param.attribute("type").as_string();
        def.label = param.attribute("label").as_string();
        def.hint = param.attribute("hint").as_string();
        if (def.name.empty()) {
            throw std::runtime_error("Parameter must have a name attribute");
        }
        if (def.type.empty()) {
            throw std::runtime_error("Parameter must have a type attribute");
        }
        if (def.label.empty()) {
            def.label = def.name;
        }
        // Two parameters of one name would collide in the host and in stored presets.
        if (hasParameter(def.name)) {
            throw std::runtime_error("Duplicate parameter name: " + def.name);
        }

        // res_dependent is kept as raw text, with "none" when absent. Only resolution_scaled is
        // checked against the type.
        def.res_dependent = param.attribute("res_dependent").as_string("none");
        def.resolution_scaled = param.attribute("resolution_scaled").as_bool(false);
        if (def.resolution_scaled && def.type != "float" && def.type != "double" && def.type != "vec2") {
            throw std::runtime_error(
                "resolution_scaled=\"true\" is only supported on float/double/vec2 parameters (parameter '" + def.name +
                "' has type '" + def.type + "')");
        }

        const std::string& type = def.type;
        // min defaults to 0 and max to 1. The display range defaults to the actual range, so
        // omitting displayMin and displayMax makes the slider span min..max.
        if (type == "double" || type == "int" || type == "float") {
            def.defaultValue = readFiniteNumber(param, "default", 0.0, def.name);
            def.min = readFiniteNumber(param, "min", 0.0, def.name);
            def.max = readFiniteNumber(param, "max", 1.0, def.name);
            def.displayMin = readFiniteNumber(param, "displayMin", def.min, def.name);
            def.displayMax = readFiniteNumber(param, "displayMax", def.max, def.name);
            if (type == "int") {
                requireIntRange(def.defaultValue, "default", def.name);
                requireIntRange(def.min, "min", def.name);
                requireIntRange(def.max, "max", def.name);
                requireIntRange(def.displayMin, "displayMin", def.name);
                requireIntRange(def.displayMax, "displayMax", def.name);
                // For int, every bound is range-checked. inc is read raw, defaulting to 0.1, and
                // does not go through resolveIncrement.
                def.inc = param.attribute("inc").as_double(0.1);
            } else {
                const pugi::xml_attribute inc = param.attribute("inc");
                // resolveIncrement gets the raw inc text, or nullptr when absent, together with
                // the display span. For example, displayMin 0 and displayMax 10 pass a span of 10,
                // with 0.1 as the default step.
                def.inc = resolveIncrement(inc ? inc.value() : nullptr, def.displayMax - def.displayMin, 0.1, def.name);
            }
        } else if (type == "bool") {
            def.defaultBool = param.attribute("default").as_bool(false);
        } else if (type == "string") {
            def.defaultString = param.attribute("default").as_string();
        } else if (type == "filepath") {
            def.defaultString = param.attribute("default").as_string();
            def.mustexist = param.attribute("mustexist").as_bool(false);
        } else if (type == "pushbutton") {
            // Nothing beyond the common attributes.
        } else if (type == "curve") {
            def.default_shape = param.attribute("default_shape").as_string("linear");
        } else if (type == "choice") {
            // A choice default is an option index held as a double, so it must be finite and fit
            // in int. Options keep document order, and an option without a label reuses its value.
            def.defaultValue = readFiniteNumber(param, "default", 0.0, def.name);
            requireIntRange(def.defaultValue, "default", def.name);
            for (const pugi::xml_node option : param.children("option")) {
                ParameterOptionDef opt;
                opt.value = option.attribute("value").as_string();
                opt.label = option.attribute("label").as_string();
                if (opt.value.empty()) {
                    throw std::runtime_error("Option must have a value attribute");
                }
                if (opt.label.empty()) {
                    opt.label = opt.value;
                }
                def.options.push_back(std::move(opt));
            }
        } else if (type == "color" || type == "vec2" || type == "vec3" || type == "vec4") {
            parseComponents(param, def);
        } else if (type == "color_rgba") {
            // Read like vec4 so an authored default reaches the host instead of opaque black.
            def.defaultString = param.attribute("default").as_string();
            parseComponents(param, def);
        }

        // The index is recorded before push_back, so it equals the new element's position in
        // parameters_. A type string matched by no branch still arrives here, carrying only the
        // common attributes.
        parameterIndex_[def.name] = parameters_.size();
        parameters_.push_back(std::move(def));
    }
}

// Explicit <component> children are read first. Only when none exist are components derived from
// comma lists in the parameter's own default, min and max attributes.
void XMLEffectDefinition::parseComponents(const pugi::xml_node& param, ParameterDef& def) {
    for (const pugi::xml_node child : param.children("component")) {
        ParameterComponentDef component;
        component.name = child.attribute("name").as_string();
        if (component.name.empty()) {
            throw std::runtime_error("Component must have a name attribute");
        }
        component.defaultValue = readFiniteNumber(child, "default", 0.0, def.name);
        component.min = readFiniteNumber(child, "min", 0.0, def.name);
        component.max = readFiniteNumber(child, "max", 1.0, def.name);
        // Reads this component's inc raw, defaulting to 0.01. For vec2 the value is overwritten by
        // the shared step below.
        component.inc = child.attribute("inc").as_double(0.01);
        def.components.push_back(std::move(component));
    }

    // A parameter with neither <component> children nor a default attribute ends up with no
    // components.
    if (def.components.empty() && param.attribute("default")) {
        const std::vector<std::string> defaults = splitOnCommas(param.attribute("default").as_string());
        const std::vector<double> mins = numberList(param, "min", def.name);
        const std::vector<double> maxs = numberList(param, "max", def.name);
        const std::vector<std::string> names = componentNamesFor(def.type);
        const double sharedInc = param.attribute("inc").as_double(0.01);
        // The count is the smaller of the name count and the default count. A vec3 with default
        // "0.5,0.5" gets only r and g, and a fourth value on a vec3 is ignored. Shorter min and
        // max lists fall back to 0 and 1 per missing entry.
        const size_t count = std::min(names.size(), defaults.size());
        for (size_t i = 0; i < count; ++i) {
            ParameterComponentDef component;
            component.name = names[i];
            component.defaultValue = pieceToNumber(defaults[i], "default", def.name);
            component.min = i < mins.size() ? mins[i] : 0.0;
            component.max = i < maxs.size() ? maxs[i] : 1.0;
            component.inc = sharedInc;
            def.components.push_back(std::move(component));
        }
    }

    // Both vec2 axes share one step, resolved against the narrower range: x 0..4 with y 0..2 gives
    // a range of 2. This is skipped unless there are exactly two components.
    if (def.type == "vec2" && def.components.size() == 2) {
        const double rangeX = def.components[0].max - def.components[0].min;
        const double rangeY = def.components[1].max - def.components[1].min;
        // A range becomes non-finite only when the subtraction overflows, as with max 1e308 and
        // min -1e308. In that case NAN is passed on as the range.
        const double range = std::isfinite(rangeX) && std::isfinite(rangeY) ? std::min(rangeX, rangeY) : NAN;

        const char* incText = nullptr;
        // inc text on the first <component> element takes precedence over the parameter's own inc.
        // When components were derived from lists, no <component> element exists, so the
        // parameter's inc is used.
        const pugi::xml_node firstComponent = param.child("component");
        if (firstComponent && firstComponent.attribute("inc")) {
            incText = firstComponent.attribute("inc").value();
        } else if (param.attribute("inc")) {
            incText = param.attribute("inc").value();
        }
        const double inc = resolveIncrement(incText, range, 0.01, def.name);
        def.components[0].inc = inc;
        def.components[1].inc = inc;
    }
}
