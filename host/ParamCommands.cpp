// The params sub-command.
#include "host/ParamCommands.h"

#include "host/Bundle.h"
#include "host/Describe.h"
#include "host/ParamStore.h"

namespace ofxhost {

using json = nlohmann::ordered_json;

// Steps run in request order against one effect instance. A Render placed after a SetUser
// therefore sees the new value, and WaitJobs lets background work settle before later steps or the
// printed output read values.
json runParamCommand(Host& host, const ParamCommandRequest& request) {
    const RenderRequest& render = request.render;
    HostedEffect effect(host, render);
    for (const ParamStep& step : request.steps) {
        switch (step.kind) {
        case ParamStep::Kind::SetUser: effect.setParam(step.name, step.value); break;
        case ParamStep::Kind::Press: effect.pressButton(step.name); break;
        case ParamStep::Kind::Render: effect.render(); break;
        case ParamStep::Kind::WaitJobs: effect.waitForBackgroundWork(); break;
        }
    }
    json out;
    out["steps"] = request.steps.size();
    out["keyframes"] = keyframesJson(effect.instance().params());
    // Without print the result holds only the step count and the keyframes.
    if (!request.print) return out;
    json values = json::object();
    json choices = json::object();
    for (const auto& param : effect.instance().params().params()) {
        // Values are sampled at the request's render time. hasValue skips push buttons, groups,
        // pages and parametric curves, which have no numeric or text value.
        if (hasValue(param->kind())) values[param->name()] = paramValueJson(*param, render.time);
        if (param->kind() == ParamKind::Choice) {
            // Choice parameters also report their option labels and whether the plug-in marked
            // them secret.
            choices[param->name()] = {{"options", param->props().strings(kOfxParamPropChoiceOption)},
                                      {"secret", param->props().integer(kOfxParamPropSecret) != 0}};
        }
    }
    out["values"] = values;
    out["choices"] = choices;
    return out;
}

}  // namespace ofxhost
