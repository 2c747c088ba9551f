// JSON reports of what a plug-in declared: the `list` summary and the `describe` details.
#pragma once

#include <nlohmann/json.hpp>

#include "host/Bundle.h"

namespace ofxhost {

// Identifier, version, labels, grouping, contexts, pixel depths and GPU flags of a described plug-in.
nlohmann::ordered_json pluginSummary(PluginSession& session, const Bundle& bundle);
// Clips, parameters in definition order, groups, pages and overlay of one context.
nlohmann::ordered_json describeContext(PluginSession& session, const Bundle& bundle, const Effect& contextDescriptor);
// One parameter's declared properties.
nlohmann::ordered_json describeParam(const Param& param);
// The current value of a parameter at `time`, in the same shape as its default.
nlohmann::ordered_json paramValueJson(const Param& param, double time);
// Every animated parameter's keys, whoever set them: {"name": [{"time": t, "value": v}, ...]}.
nlohmann::ordered_json keyframesJson(const ParamSet& params);

}  // namespace ofxhost
