// Parses typed values for --set and applies them to a parameter.
#include "host/cli/ParamText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "host/Host.h"
#include "host/cli/Suggest.h"

namespace ofxhost {

namespace {

std::string trim(const std::string& s) {
    // Only spaces and tabs are trimmed; newlines stay and make a number fail to parse.
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool parseNumber(const std::string& text, double& out) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(t.c_str(), &end);
    // Rejects trailing characters, range errors such as "1e400", and the "inf" and "nan" that
    // strtod accepts.
    return end && *end == '\0' && errno == 0 && std::isfinite(out);
}

// Always returns at least one part. Empty pieces are kept: "1,,2" gives "1", "" and "2", and the
// empty piece later fails to parse.
std::vector<std::string> splitComma(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

[[noreturn]] void wrongKind(const Param& param, const std::string& expected, const std::string& text) {
    throw HostError("parameter '" + param.name() + "' (" + shortNameOf(param.kind()) + ") expects " + expected +
                    ", got '" + text + "'");
}

double parseComponent(const Param& param, const std::string& piece, const std::string& expected,
                      const std::string& text) {
    double v = 0.0;
    if (!parseNumber(piece, v)) wrongKind(param, expected, text);
    // Integer kinds reject fractions: "2.5" fails while "2.0" is taken as 2.
    if (isIntegerKind(param.kind()) && v != std::floor(v)) wrongKind(param, expected, text);
    return v;
}

std::string componentsText(const std::vector<double>& values) {
    std::ostringstream text;
    for (std::size_t i = 0; i < values.size(); ++i) text << (i ? "," : "") << values[i];
    return text.str();
}

// A value outside the parameter's range is clamped, as a host's slider would; the artist is told, since a typo
// (250 for 25) would otherwise render without a word.
void warnIfClamped(const Param& param, const std::vector<double>& values) {
    const std::vector<double> lo = param.props().doubles(kOfxParamPropMin);
    const std::vector<double> hi = param.props().doubles(kOfxParamPropMax);
    std::vector<double> clamped = values;
    bool changed = false;
    // Only warns and does not change the value it sets. A component is skipped when its minimum or
    // maximum is missing, or when the minimum is not at most the maximum (NaN included).
    // Comparison stops at the shortest of the value, minimum and maximum lists.
    for (std::size_t i = 0; i < values.size() && i < lo.size() && i < hi.size(); ++i) {
        if (!(lo[i] <= hi[i])) continue;
        clamped[i] = std::clamp(values[i], lo[i], hi[i]);
        changed = changed || clamped[i] != values[i];
    }
    if (!changed) return;
    std::cerr << "ofxhost: warning: parameter '" << param.name() << "' ranges from " << componentsText(lo) << " to "
              << componentsText(hi) << ": " << componentsText(values) << " is clamped to " << componentsText(clamped)
              << std::endl;
}

void setNumbers(Param& param, const std::vector<double>& values, double time, bool asKey) {
    // Boolean and choice values are never checked against a range.
    if (param.kind() != ParamKind::Boolean && param.kind() != ParamKind::Choice) warnIfClamped(param, values);
    if (asKey) {
        param.setKey(time, values);
    } else {
        param.setValue(values, time);
    }
}

void setString(Param& param, const std::string& value, double time, bool asKey) {
    if (asKey) {
        param.setTextKey(time, value);
    } else {
        param.setText(value, time);
    }
}

void applyText(Param& param, const std::string& text, double time, bool asKey) {
    const ParamKind kind = param.kind();
    switch (kind) {
    case ParamKind::Double: setNumbers(param, {parseComponent(param, text, "a number", text)}, time, asKey); return;
    case ParamKind::Int: setNumbers(param, {parseComponent(param, text, "an integer", text)}, time, asKey); return;
    case ParamKind::Boolean: {
        const std::string t = lower(trim(text));
        // Case-insensitive after trimming, so " TRUE" works.
        if (t == "true" || t == "1") {
            setNumbers(param, {1.0}, time, asKey);
        } else if (t == "false" || t == "0") {
            setNumbers(param, {0.0}, time, asKey);
        } else {
            wrongKind(param, "true, false, 1 or 0", text);
        }
        return;
    }
    case ParamKind::Choice: {
        const std::vector<std::string> options = param.props().strings(kOfxParamPropChoiceOption);
        // Labels are matched exactly and before indices, so a label written "2" wins over index 2.
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (options[i] == text) {
                setNumbers(param, {static_cast<double>(i)}, time, asKey);
                return;
            }
        }
        double index = 0.0;
        // The index must be a whole number from 0 up to one less than the option count.
        if (parseNumber(text, index) && index == std::floor(index) && index >= 0 &&
            index < static_cast<double>(options.size())) {
            setNumbers(param, {index}, time, asKey);
            return;
        }
        std::string list;
        for (std::size_t i = 0; i < options.size(); ++i) list += (i ? ", " : "") + std::to_string(i) + "=" + options[i];
        std::string hint = suggestName(text, options, "options");
        // 15 is the length of the " (did you mean " prefix compared here.
        if (hint.compare(0, 15, " (did you mean ") != 0) hint.clear();  // the list is in the message already
        throw HostError("parameter '" + param.name() + "' (" + shortNameOf(param.kind()) +
                        ") expects an option index or label (" + list + "), got '" + text + "'" + hint);
    }
    case ParamKind::StrChoice: {
        const std::vector<std::string> options = param.props().strings(kOfxParamPropChoiceOption);
        const std::vector<std::string> enums = param.props().strings(kOfxParamPropChoiceEnum);
        // Matches either an enum value or the label at the same index, and always stores the enum
        // value. Labels beyond the number of enums are never matched.
        for (std::size_t i = 0; i < enums.size(); ++i) {
            if (enums[i] == text || (i < options.size() && options[i] == text)) {
                setString(param, enums[i], time, asKey);
                return;
            }
        }
        throw HostError("parameter '" + param.name() + "' (" + shortNameOf(param.kind()) +
                        ") expects one of its options, got '" + text + "'" + suggestName(text, enums, "options"));
    }
    case ParamKind::RGB:
    case ParamKind::RGBA:
    case ParamKind::Double2D:
    case ParamKind::Double3D:
    case ParamKind::Int2D:
    case ParamKind::Int3D: {
        const int n = componentCount(kind);
        const std::string expected =
            std::to_string(n) + " comma-separated " + (isIntegerKind(kind) ? "integers" : "numbers");
        const std::vector<std::string> parts = splitComma(text);
        // The component count must be exact: "1,2" for a 3D parameter is rejected before any part
        // is parsed.
        if (static_cast<int>(parts.size()) != n) wrongKind(param, expected, text);
        std::vector<double> values;
        for (const std::string& piece : parts) values.push_back(parseComponent(param, piece, expected, text));
        setNumbers(param, values, time, asKey);
        return;
    }
    case ParamKind::String:
    // Text is stored as given, without trimming.
    case ParamKind::Custom: setString(param, text, time, asKey); return;
    case ParamKind::Bytes:
    case ParamKind::PushButton:
    case ParamKind::Group:
    case ParamKind::Page:
    case ParamKind::Parametric:
        // These kinds hold no value, so setting one is always an error.
        throw HostError("parameter '" + param.name() + "' is a " + shortNameOf(kind) + " and has no value to set");
    }
}

}  // namespace

// Sets the value at `time` rather than adding a key; the next function sets a key at `time`
// instead.
void setParamFromText(Param& param, const std::string& text, double time) { applyText(param, text, time, false); }

void setParamKeyFromText(Param& param, const std::string& text, double time) { applyText(param, text, time, true); }

}  // namespace ofxhost
