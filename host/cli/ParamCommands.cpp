// The params sub-command.
#include "host/cli/ParamCommands.h"

#include "host/Bundle.h"
#include "host/cli/Describe.h"
#include "host/ParamStore.h"
#include "ofx/api/ofx_message.h"

namespace ofxhost {

using json = nlohmann::ordered_json;

namespace {

// Rebuilds the command-line form of a step for error messages; "a step" covers a kind outside the
// switch.
std::string stepText(const ParamStep& step) {
    switch (step.kind) {
    case ParamStep::Kind::SetUser: return "--set-user " + step.name + "=" + step.value;
    case ParamStep::Kind::Press: return "--press " + step.name;
    case ParamStep::Kind::Render: return "--render-step";
    case ParamStep::Kind::WaitJobs: return "--wait-jobs";
    }
    return "a step";
}

// The plug-in's error messages from `from` on, joined; empty when it posted none.
std::string pluginErrors(const std::vector<HostMessage>& messages, std::size_t from) {
    std::string errors;
    for (std::size_t i = from; i < messages.size(); ++i) {
        const HostMessage& m = messages[i];
        // Only error and fatal messages count; warnings and other types are ignored. Texts are
        // joined with "; ".
        if (m.type == kOfxMessageError || m.type == kOfxMessageFatal) errors += (errors.empty() ? "" : "; ") + m.text;
    }
    return errors;
}

}  // namespace

json runParamCommand(Host& host, const ParamCommandRequest& request) {
    const RenderRequest& render = request.render;
    HostedEffect effect(host, render);
    for (const ParamStep& step : request.steps) {
        // An error the plug-in posts during a step is that edit failing: the command fails with it, as a render
        // does, rather than printing values that silently lack the edit.
        const std::size_t before = host.messages().size();
        host.holdMessages();
        try {
            switch (step.kind) {
            case ParamStep::Kind::SetUser: effect.setParam(step.name, step.value); break;
            case ParamStep::Kind::Press: effect.pressButton(step.name); break;
            case ParamStep::Kind::Render: effect.render(); break;
            case ParamStep::Kind::WaitJobs: effect.waitForBackgroundWork(); break;
            }
        } catch (...) {
            // Held messages are released before a thrown error leaves the loop, so nothing stays
            // held. After a normal step, the argument is false only when the plug-in posted an
            // error.
            host.releaseMessages(true);
            throw;
        }
        const std::string errors = pluginErrors(host.messages(), before);
        host.releaseMessages(errors.empty());
        if (!errors.empty()) throw HostError(stepText(step) + " failed (the plug-in says: " + errors + ")");
    }
    json out;
    out["steps"] = request.steps.size();
    out["keyframes"] = keyframesJson(effect.instance().params());
    // Without print, the result holds only the step count and the keyframes.
    if (!request.print) return out;
    json values = json::object();
    json choices = json::object();
    for (const auto& param : effect.instance().params().params()) {
        if (hasValue(param->kind())) values[param->name()] = paramValueJson(*param, render.time);
        // For choice parameters, the option labels and the secret flag are reported alongside
        // their values.
        if (param->kind() == ParamKind::Choice) {
            choices[param->name()] = {{"options", param->props().strings(kOfxParamPropChoiceOption)},
                                      {"secret", param->props().integer(kOfxParamPropSecret) != 0}};
        }
    }
    out["values"] = values;
    out["choices"] = choices;
    return out;
}

}  // namespace ofxhost
