// The overlay sub-command: replays pen and key events on the plug-in's overlay, reports the edits they made
// and what it draws, and paints the drawing over the rendered frame into a PNG.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cli/Render.h"

namespace ofxhost {

struct OverlayEvent {
    enum class Kind { Pen, Key };
    Kind kind = Kind::Pen;
    const char* action = nullptr;  // an interact action name
    OfxPointD position{0.0, 0.0};  // pens: canonical coordinates
    int keySymbol = 0;             // keys
    std::string keyString;
    bool hasTime = false;  // keys: sent at their own time instead of the frame's
    double time = 0.0;
};

struct OverlayModeRequest {
    RenderRequest render;
    OfxPointD pixelScale{1.0, 1.0};
    std::vector<OverlayEvent> events;
    std::string png;  // empty: no picture
};

// Parses "down|move|up:X,Y" or "down|up|repeat:KEY" (KEY a single character or a key symbol number).
// Throws std::invalid_argument with a one-line message.
OverlayEvent parsePenEvent(const std::string& text);
OverlayEvent parseKeyEvent(const std::string& text);

// Throws HostError when the plug-in has no overlay or an action fails.
nlohmann::ordered_json runOverlayMode(Host& host, const OverlayModeRequest& request);

}  // namespace ofxhost
