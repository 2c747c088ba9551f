// The OpenFX side of the overlay interfaces: parameters of an effect instance, and the host's draw suite.
#pragma once

#include <map>
#include <string>

#include "ofx/support/OfxSupport.h"
#include "overlays/OverlayInterfaces.h"

class GenericEffect;

namespace OFX {

class OfxOverlayParamHost : public OverlayParamHost {
public:
    explicit OfxOverlayParamHost(ImageEffect* effect) : effect_(effect) {}

    bool getVec2(const std::string& name, double time, double& x, double& y) override;
    bool setVec2(const std::string& name, double x, double y) override;
    bool getDouble(const std::string& name, double time, double& v) override;
    bool setDouble(const std::string& name, double v) override;
    bool getNumeric(const std::string& name, double time, double& v) override;
    bool getBool(const std::string& name, double time, bool& b) override;
    void beginEdit(const std::string& label) override;
    void endEdit() override;
    bool getImageSize(double time, double& w, double& h) override;

private:
    Double2DParam* double2D(const std::string& name);
    DoubleParam* doubleParam(const std::string& name);

    ImageEffect* effect_;
    // A failed fetch is remembered as null so a missing parameter is not asked for at every redraw.
    std::map<std::string, Double2DParam*> double2DCache_;
    std::map<std::string, DoubleParam*> doubleCache_;
};

// Over one draw action's context; every call does nothing without the context or the host's draw suite.
class OfxDrawSurface : public OverlayDrawSurface {
public:
    OfxDrawSurface(OfxDrawContextHandle context, const OfxDrawSuiteV1* suite) : context_(context), suite_(suite) {}

    void setColor(float r, float g, float b, float a) override;
    void setLineWidth(float w) override;
    void drawLines(const OverlayPoint* points, int count) override;
    void drawEllipse(OverlayPoint corner1, OverlayPoint corner2) override;
    void fillRect(OverlayPoint corner1, OverlayPoint corner2) override;
    void drawText(const std::string& text, OverlayPoint position) override;

private:
    bool usable() const { return context_ && suite_; }
    OfxDrawContextHandle context_;
    const OfxDrawSuiteV1* suite_;
};

// The audio monitor of an audio-reactive effect instance.
class OfxAudioMonitorHost : public AudioMonitorHost {
public:
    explicit OfxAudioMonitorHost(GenericEffect* effect) : effect_(effect) {}
    bool monitor(Monitor& state) override;
    bool sourceRegion(double time, double& x1, double& y1, double& x2, double& y2) override;
    int selectedRoute() override;
    void setSelectedRoute(int route) override;
    bool getChoice(const std::string& name, int& value) override;
    bool setChoice(const std::string& name, int value) override;
    bool hasParam(const std::string& name) override;
    void setKeyframe(const std::string& name, double time, double value) override;
    void recordTapLivePress(int tapIndex, double time) override;

private:
    GenericEffect* effect_;
};

}  // namespace OFX
