// Rendering one frame of a plug-in from image files into an image file.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Host.h"
#include "Image.h"

namespace ofxhost {

struct RenderRequest {
    std::string bundlePath;
    std::string pluginId;  // empty: the bundle's first plug-in
    std::string context;   // "filter", "general", ...; empty: the plug-in's first usual context
    std::vector<std::pair<std::string, std::string>> inputs;  // clip name, file
    std::string output;
    std::vector<std::pair<std::string, std::string>> sets;  // parameter name, value text
    double time = 0.0;
    double renderScale = 1.0;
    std::size_t rowPadding = 0;
    bool negativeRowBytes = false;  // hand every image over top-down, with negative row bytes
    long abortAfter = 0;            // the abort function answers yes from this call of a render on; 0: never
    BitDepth outputDepth = BitDepth::Float;
    std::optional<std::pair<int, int>> size;  // frame size when no input gives one
};

class Bundle;
class Effect;
class PixelBuffer;
class PluginSession;

// A plug-in instance set up as a host would before rendering: bundle loaded, described, inputs read
// and connected, --set edits sent as user edits. Sub-commands build on it. Every step throws
// HostError with a one-line message.
class HostedEffect {
public:
    HostedEffect(Host& host, const RenderRequest& request);
    ~HostedEffect();
    HostedEffect(const HostedEffect&) = delete;
    HostedEffect& operator=(const HostedEffect&) = delete;

    PluginSession& session() { return *session_; }
    Effect& instance() { return *instance_; }
    const std::string& context() const { return context_; }

    // Sets a parameter from text and tells the plug-in: begin, instanceChanged (user edit), end,
    // then whatever it changed itself.
    void setParam(const std::string& name, const std::string& value);
    // Clip preferences, identity, then begin-sequence, render and end-sequence; checks the row padding.
    void render();
    void writeOutput(const std::string& path);
    nlohmann::ordered_json report() const;

private:
    Host& host_;
    RenderRequest request_;
    std::unique_ptr<Bundle> bundle_;
    std::unique_ptr<PluginSession> session_;
    Effect* instance_ = nullptr;
    std::string context_;
    int width_ = 0;
    int height_ = 0;
    std::map<std::string, std::shared_ptr<PixelBuffer>> inputs_;
    std::shared_ptr<PixelBuffer> output_;
    std::string identity_;
    long abortChecks_ = 0;
};

// Loads, describes, instantiates, sets parameters, renders and writes; returns the report.
nlohmann::ordered_json renderFrame(Host& host, const RenderRequest& request);

}  // namespace ofxhost
