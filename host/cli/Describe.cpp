// Turns descriptor property sets into the JSON the tool prints.
#include "host/cli/Describe.h"

#include "host/images/Image.h"

namespace ofxhost {

namespace {

using json = nlohmann::ordered_json;

// Returns s without the prefix when s starts with it, otherwise s unchanged; a string shorter than
// the prefix simply fails the comparison and comes back whole.
std::string stripPrefix(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0 ? s.substr(prefix.size()) : s;
}

// The kinds whose components are doubles, the two colour kinds included.
bool isDoubleValued(ParamKind k) {
    return k == ParamKind::Double || k == ParamKind::Double2D || k == ParamKind::Double3D || k == ParamKind::RGB ||
           k == ParamKind::RGBA;
}

// The kinds for which describeParam reports min, max, displayMin and displayMax: every
// double-valued kind plus the three integer kinds.
bool hasRange(ParamKind k) {
    return isDoubleValued(k) || k == ParamKind::Int || k == ParamKind::Int2D || k == ParamKind::Int3D;
}

// One component prints as a scalar, several as an array; integers stay integers.
json numbers(const std::vector<double>& values, ParamKind kind) {
    // Booleans print as true or false, and integer kinds are truncated toward zero through long
    // long, so 2.9 prints as 2. All other kinds stay doubles.
    auto one = [&](double v) -> json {
        if (kind == ParamKind::Boolean) return v != 0.0;
        if (isIntegerKind(kind)) return static_cast<long long>(v);
        return v;
    };
    // A single component is returned bare, so a Double prints 0.5 while a Double2D prints [0.5,
    // 1]. An empty vector falls through to the array branch and prints [].
    if (values.size() == 1) return one(values[0]);
    json out = json::array();
    for (double v : values) out.push_back(one(v));
    return out;
}

// Copies a property's values whatever its type. Pointer values are never printed as addresses,
// only as "set" or "null" for each index up to dim.
json rawProperty(const PropertySet& props, const std::string& name) {
    json values = json::array();
    switch (props.typeOf(name)) {
    case PropType::String:
        for (const auto& s : props.strings(name)) values.push_back(s);
        break;
    case PropType::Int:
        for (int v : props.ints(name)) values.push_back(v);
        break;
    case PropType::Double:
        for (double v : props.doubles(name)) values.push_back(v);
        break;
    case PropType::Pointer:
        for (int i = 0; i < props.dim(name); ++i) values.push_back(props.ptr(name, i) ? "set" : "null");
        break;
    }
    // Unwraps the array the same way numbers does: one value prints bare, while zero or several
    // print as an array.
    return values.size() == 1 ? values[0] : values;
}

std::vector<std::string> shortContexts(const PropertySet& props) {
    std::vector<std::string> out;
    // Each supported context string is mapped through contextShortName, keeping the declared
    // order.
    for (const auto& c : props.strings(kOfxImageEffectPropSupportedContexts)) out.push_back(contextShortName(c));
    return out;
}

std::vector<std::string> shortDepths(const PropertySet& props) {
    std::vector<std::string> out;
    for (const auto& d : props.strings(kOfxImageEffectPropSupportedPixelDepths)) {
        const auto depth = bitDepthFromOfx(d);
        // A depth that bitDepthFromOfx does not recognise is kept as its full string rather than
        // dropped, so unknown depths still appear in the report.
        out.push_back(depth ? shortNameOf(*depth) : d);
    }
    return out;
}

std::string overlayOf(const PropertySet& props) {
    // The V2 overlay entry point is checked first, so a plug-in that declares both versions
    // reports "set (v2)".
    if (props.ptr(kOfxImageEffectPluginPropOverlayInteractV2)) return "set (v2)";
    return props.ptr(kOfxImageEffectPluginPropOverlayInteractV1) ? "set" : "none";
}

}  // namespace

json paramValueJson(const Param& param, double time) {
    // Text kinds return their string and kinds with no components return JSON null. Every other
    // kind goes through numbers, which gives the same shape as the "default" written by
    // describeParam.
    if (isTextKind(param.kind())) return param.textAt(time);
    if (componentCount(param.kind()) == 0) return nullptr;
    return numbers(param.valueAt(time), param.kind());
}

json keyframesJson(const ParamSet& params) {
    json all = json::object();
    for (const auto& param : params.params()) {
        // Parameters without keys are left out entirely, so a set with no animation yields {}.
        const std::vector<double> times = param->keyTimes();
        if (times.empty()) continue;
        json keys = json::array();
        // Each key's value is the parameter evaluated at that key's own time.
        for (double t : times) keys.push_back({{"time", t}, {"value", paramValueJson(*param, t)}});
        all[param->name()] = keys;
    }
    return all;
}

json describeParam(const Param& param) {
    const PropertySet& p = param.props();
    const ParamKind kind = param.kind();
    // ordered_json keeps insertion order, so the printed keys follow the order of these
    // assignments.
    json j;
    j["name"] = param.name();
    j["type"] = shortNameOf(kind);
    j["label"] = p.str(kOfxPropLabel);
    j["shortLabel"] = p.str(kOfxPropShortLabel);
    j["longLabel"] = p.str(kOfxPropLongLabel);
    j["hint"] = p.str(kOfxParamPropHint);
    j["parent"] = p.str(kOfxParamPropParent);
    j["secret"] = p.integer(kOfxParamPropSecret) != 0;
    j["enabled"] = p.integer(kOfxParamPropEnabled, 0, 1) != 0;
    // "animates" and "default" are written only for kinds that hasValue accepts. Text kinds take
    // their default from defaultText, and all others from numbers.
    if (hasValue(kind)) {
        j["animates"] = p.integer(kOfxParamPropAnimates) != 0;
        j["default"] = isTextKind(kind) ? json(param.defaultText()) : numbers(param.defaultValue(), kind);
    }
    // The range properties pass through numbers, so an Int range prints integers and a
    // one-component range prints a scalar.
    if (hasRange(kind)) {
        j["min"] = numbers(p.doubles(kOfxParamPropMin), kind);
        j["max"] = numbers(p.doubles(kOfxParamPropMax), kind);
        j["displayMin"] = numbers(p.doubles(kOfxParamPropDisplayMin), kind);
        j["displayMax"] = numbers(p.doubles(kOfxParamPropDisplayMax), kind);
    }
    if (kind == ParamKind::Double || kind == ParamKind::Double2D || kind == ParamKind::Double3D) {
        j["increment"] = p.dbl(kOfxParamPropIncrement);
        j["digits"] = p.integer(kOfxParamPropDigits);
        // Drops the common constant prefix, so a value starting with OfxParamDoubleType prints
        // only the rest of the string.
        j["doubleType"] = stripPrefix(p.str(kOfxParamPropDoubleType), "OfxParamDoubleType");
    }
    if (kind == ParamKind::Choice || kind == ParamKind::StrChoice) j["options"] = p.strings(kOfxParamPropChoiceOption);
    if (kind == ParamKind::String) j["stringMode"] = stripPrefix(p.str(kOfxParamPropStringMode), "OfxParamStringIs");
    if (kind == ParamKind::Group) j["open"] = p.integer(kOfxParamPropGroupOpen, 0, 1) != 0;
    if (kind == ParamKind::Page) j["children"] = p.strings(kOfxParamPropPageChild);
    // "dimension" is curveCount, and each curve becomes an array of [key, value] pairs taken from
    // controlPoints.
    if (kind == ParamKind::Parametric) {
        j["dimension"] = param.curveCount();
        j["range"] = p.doubles(kOfxParamPropParametricRange);
        json curves = json::array();
        for (int c = 0; c < param.curveCount(); ++c) {
            json points = json::array();
            for (const ControlPoint& cp : param.controlPoints(c)) points.push_back({cp.key, cp.value});
            curves.push_back(points);
        }
        j["curves"] = curves;
    }
    // The key is written only when the pointer is set; with no interact, "interact" is absent
    // rather than null.
    if (p.ptr(kOfxParamPropInteractV1)) j["interact"] = "set";
    json extra = json::object();
    // Properties the plug-in created itself are listed raw under "extra", and the key is left out
    // when there are none.
    for (const std::string& name : p.pluginCreatedNames()) extra[name] = rawProperty(p, name);
    if (!extra.empty()) j["extra"] = extra;
    return j;
}

json pluginSummary(PluginSession& session, const Bundle& bundle) {
    OfxPlugin* plugin = session.plugin();
    const PropertySet& p = session.descriptor().props();
    json j;
    j["bundle"] = bundle.bundlePath();
    // A null identifier pointer prints as an empty string instead of being converted to JSON.
    j["identifier"] = plugin->pluginIdentifier ? plugin->pluginIdentifier : "";
    // Major and minor are joined with a dot, so 1 and 4 give "1.4". Both numbers are also written
    // separately.
    j["version"] = std::to_string(plugin->pluginVersionMajor) + "." + std::to_string(plugin->pluginVersionMinor);
    j["versionMajor"] = plugin->pluginVersionMajor;
    j["versionMinor"] = plugin->pluginVersionMinor;
    j["label"] = p.str(kOfxPropLabel);
    j["shortLabel"] = p.str(kOfxPropShortLabel);
    j["longLabel"] = p.str(kOfxPropLongLabel);
    j["grouping"] = p.str(kOfxImageEffectPluginPropGrouping);
    j["description"] = p.str(kOfxPropPluginDescription);
    j["contexts"] = shortContexts(p);
    j["pixelDepths"] = shortDepths(p);
    j["renderThreadSafety"] = stripPrefix(p.str(kOfxImageEffectPluginRenderThreadSafety), "OfxImageEffectRender");
    j["supportsTiles"] = p.integer(kOfxImageEffectPropSupportsTiles) != 0;
    j["supportsMultiResolution"] = p.integer(kOfxImageEffectPropSupportsMultiResolution) != 0;
    j["temporalClipAccess"] = p.integer(kOfxImageEffectPropTemporalClipAccess) != 0;
    j["gpu"] = {
        {"cudaRender", p.str(kOfxImageEffectPropCudaRenderSupported, 0, "false")},
        {"cudaStream", p.str(kOfxImageEffectPropCudaStreamSupported, 0, "false")},
        {"openclRender", p.str(kOfxImageEffectPropOpenCLRenderSupported, 0, "false")},
        {"metalRender", p.str(kOfxImageEffectPropMetalRenderSupported, 0, "false")},
        {"openglRender", p.str(kOfxImageEffectPropOpenGLRenderSupported, 0, "false")},
    };
    j["overlay"] = overlayOf(p);
    return j;
}

// Starts from the plug-in summary and adds the context, host name, clips, parameters, groups,
// pages and page order of this one context descriptor.
json describeContext(PluginSession& session, const Bundle& bundle, const Effect& contextDescriptor) {
    json j = pluginSummary(session, bundle);
    j["context"] = contextShortName(contextDescriptor.context());
    j["host"] = session.host().options().name;

    json clips = json::array();
    for (const auto& clip : contextDescriptor.clips()) {
        const PropertySet& p = clip->props();
        json components = json::array();
        // Component names lose their OfxImageComponent prefix.
        for (const auto& c : p.strings(kOfxImageEffectPropSupportedComponents))
            components.push_back(stripPrefix(c, "OfxImageComponent"));
        clips.push_back({
            {"name", clip->name()},
            {"label", p.str(kOfxPropLabel)},
            {"optional", p.integer(kOfxImageClipPropOptional) != 0},
            {"mask", p.integer(kOfxImageClipPropIsMask) != 0},
            {"components", components},
            {"supportsTiles", p.integer(kOfxImageEffectPropSupportsTiles) != 0},
            {"temporalClipAccess", p.integer(kOfxImageEffectPropTemporalClipAccess) != 0},
        });
    }
    j["clips"] = clips;

    json params = json::array();
    json groups = json::array();
    json pages = json::array();
    const auto& all = contextDescriptor.params().params();
    for (const auto& param : all) {
        params.push_back(describeParam(*param));
        const PropertySet& p = param->props();
        if (param->kind() == ParamKind::Group) {
            json children = json::array();
            // Children of a group are found by scanning every parameter for one whose parent
            // equals the group's name. The cost is quadratic in the parameter count, and children
            // come out in definition order.
            for (const auto& other : all)
                if (other->props().str(kOfxParamPropParent) == param->name()) children.push_back(other->name());
            groups.push_back({{"name", param->name()},
                              {"label", p.str(kOfxPropLabel)},
                              {"open", p.integer(kOfxParamPropGroupOpen, 0, 1) != 0},
                              {"parent", p.str(kOfxParamPropParent)},
                              {"children", children}});
        } else if (param->kind() == ParamKind::Page) {
            // A page takes its children from its own child property rather than from a parent
            // scan.
            pages.push_back({{"name", param->name()},
                             {"label", p.str(kOfxPropLabel)},
                             {"children", p.strings(kOfxParamPropPageChild)}});
        }
    }
    j["parameters"] = params;
    j["groups"] = groups;
    j["pages"] = pages;
    // Page order is read from the context descriptor's properties, not from the individual page
    // parameters.
    j["pageOrder"] = contextDescriptor.props().strings(kOfxPluginPropParamPageOrder);
    return j;
}

}  // namespace ofxhost
