// The narrow interfaces that keep overlay controls independent of OpenFX: event arguments, parameters, drawing.
#pragma once

#include <string>

namespace OFX {

struct OverlayPoint {
    double x = 0.0;
    double y = 0.0;
};

struct OverlayDrawArgs {
    double time = 0.0;
    OverlayPoint pixelScale{1.0, 1.0};  // canonical units per screen pixel
};

struct OverlayPenArgs {
    double time = 0.0;
    OverlayPoint penPosition;  // canonical coordinates
    OverlayPoint pixelScale{1.0, 1.0};
};

struct OverlayKeyArgs {
    double time = 0.0;
    int keySymbol = 0;
};

struct OverlayColor {
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;
    bool isSet = false;

    OverlayColor() = default;
    OverlayColor(float red, float green, float blue) : r(red), g(green), b(blue), isSet(true) {}
};

// Parameter access for the controls. False means the parameter or clip could not be read or written.
class OverlayParamHost {
public:
    virtual ~OverlayParamHost() = default;
    virtual bool getVec2(const std::string& name, double time, double& x, double& y) = 0;
    virtual bool setVec2(const std::string& name, double x, double y) = 0;
    virtual bool getDouble(const std::string& name, double time, double& v) = 0;
    virtual bool setDouble(const std::string& name, double v) = 0;
    virtual bool getNumeric(const std::string& name, double time, double& v) = 0;
    virtual bool getBool(const std::string& name, double time, bool& b) = 0;
    virtual void beginEdit(const std::string& label) = 0;
    virtual void endEdit() = 0;
    virtual bool getImageSize(double time, double& w, double& h) = 0;
};

// The audio monitor as clicks and tap keys reach it. False means the effect, parameter or clip is not there.
class AudioMonitorHost {
public:
    struct Monitor {
        bool shown = false;
        int numStems = 0;
        int numRoutes = 0;
        int numRoutesFilled = 0;
    };
    virtual ~AudioMonitorHost() = default;
    // False when the effect is not audio reactive.
    virtual bool monitor(Monitor& state) = 0;
    virtual bool sourceRegion(double time, double& x1, double& y1, double& x2, double& y2) = 0;
    virtual int selectedRoute() = 0;
    virtual void setSelectedRoute(int route) = 0;
    virtual bool getChoice(const std::string& name, int& value) = 0;
    // A change through the host, as a user edit.
    virtual bool setChoice(const std::string& name, int value) = 0;
    virtual bool hasParam(const std::string& name) = 0;
    // Throws when the host refuses the key.
    virtual void setKeyframe(const std::string& name, double time, double value) = 0;
    virtual void recordTapLivePress(int tapIndex, double time) = 0;
};

// Drawing in canonical coordinates.
class OverlayDrawSurface {
public:
    virtual ~OverlayDrawSurface() = default;
    virtual void setColor(float r, float g, float b, float a) = 0;
    virtual void setLineWidth(float w) = 0;
    // Points in pairs, one segment per pair.
    virtual void drawLines(const OverlayPoint* points, int count) = 0;
    // Outline of the ellipse inscribed in the box.
    virtual void drawEllipse(OverlayPoint corner1, OverlayPoint corner2) = 0;
    virtual void fillRect(OverlayPoint corner1, OverlayPoint corner2) = 0;
    virtual void drawText(const std::string& text, OverlayPoint position) = 0;
};

}  // namespace OFX
