// Rendering one frame of a plug-in from image files into an image file.
#pragma once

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
    BitDepth outputDepth = BitDepth::Float;
    std::optional<std::pair<int, int>> size;  // frame size when no input gives one
};

// Loads, describes, instantiates, sets parameters, renders and writes; returns the report.
// Throws HostError with a one-line message on any failure.
nlohmann::ordered_json renderFrame(Host& host, const RenderRequest& request);

}  // namespace ofxhost
