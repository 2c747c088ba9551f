// An effect instance's overlay interact: described, instantiated, drawn into recorded calls, fed pen events.
#pragma once

#include <vector>

#include "host/Bundle.h"

namespace ofxhost {

struct OverlayView {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxPointD pixelScale{1.0, 1.0};  // canonical units per screen pixel
    OfxPointD viewportSize{0.0, 0.0};
};

class OverlaySession {
public:
    // Throws HostError when the plug-in set no overlay or its describe/createInstance actions fail.
    OverlaySession(PluginSession& session, Effect& instance, const OverlayView& view);
    ~OverlaySession();
    OverlaySession(const OverlaySession&) = delete;
    OverlaySession& operator=(const OverlaySession&) = delete;

    // Runs the draw action and returns the draw-suite calls it made.
    std::vector<DrawCall> draw();
    // kOfxInteractActionPenDown/PenMotion/PenUp at a canonical position; true when the overlay took it.
    // Parameter changes it makes reach the effect as plug-in edits.
    bool pen(const char* action, OfxPointD position, double pressure = 1.0);

    Interact& interact() { return instance_; }

private:
    OfxStatus callEntry(const char* action, Interact& handle, PropertySet* in);
    void defineCommonArgs(PropertySet& args);

    PluginSession& session_;
    Effect& effect_;
    OverlayView view_;
    OfxPluginEntryPoint* entry_ = nullptr;
    Interact descriptor_;
    Interact instance_;
    bool created_ = false;
};

}  // namespace ofxhost
