// The params sub-command: user edits and button presses on one instance, in order, then its values.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cli/Render.h"

namespace ofxhost {

struct ParamStep {
    enum class Kind { SetUser, Press, Render, WaitJobs };
    Kind kind = Kind::SetUser;
    std::string name;
    std::string value;  // SetUser only
};

struct ParamCommandRequest {
    RenderRequest render;  // bundle, plug-in, context and inputs, as for a render
    std::vector<ParamStep> steps;
    bool print = false;
};

// Runs the steps as an artist would (each a user edit followed by the plug-in's own changes) and
// reports the values and choice options when asked. Throws HostError naming the step that failed.
nlohmann::ordered_json runParamCommand(Host& host, const ParamCommandRequest& request);

}  // namespace ofxhost
