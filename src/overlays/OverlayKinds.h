// The seven overlay control kinds: point, radius, 2-D scale, vertical slider, vector, ellipse and line.
#pragma once

#include <string>

#include "overlays/OverlayBase.h"

namespace OFX {

class PointOverlay : public OverlayBase {
public:
    enum Style : int { kCrosshair = 0, kTarget = 1, kCross = 2, kDiamond = 3, kAxis = 4, kDot = 5, kSun = 6 };
    // Case-insensitive; anything unknown is a crosshair.
    static Style parseStyle(const std::string& text);

    // The style is fixed when the control is built; the manager gets it by passing the
    // definition's style text through parseStyle.
    PointOverlay(OverlayParamHost& host, const std::string& param, Style style)
        : OverlayBase(host), param_(param), style_(style) {}
    bool draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) override;

private:
    // Besides grab and drag, this control overrides release, so it gets its own handling when the
    // pen is lifted.
    std::string grab(const OverlayPenArgs& args) override;
    void drag(const OverlayPenArgs& args) override;
    void release(const OverlayPenArgs& args) override;
    std::string param_;
    Style style_;
    // Starts at (0.5, 0.5), the middle of a 0 to 1 range on both axes.
    OverlayPoint dragUV_{0.5, 0.5};
};

// Has no release override, so a pen-up goes to whatever OverlayBase does by default.
class RadiusOverlay : public OverlayBase {
public:
    RadiusOverlay(OverlayParamHost& host, const std::string& param, const std::string& center)
        : OverlayBase(host), param_(param), center_(center) {}
    bool draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) override;

private:
    std::string grab(const OverlayPenArgs& args) override;
    void drag(const OverlayPenArgs& args) override;
    // Takes a time, so the centre is read for the frame being drawn or edited.
    OverlayPoint centerPixels(double time);
    std::string param_;
    std::string center_;
};

// Keeps which handle is held in handle_ across grab, drag and release.
class Scale2DOverlay : public OverlayBase {
public:
    Scale2DOverlay(OverlayParamHost& host, const std::string& param, const std::string& center)
        : OverlayBase(host), param_(param), center_(center) {}
    bool draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) override;

private:
    std::string grab(const OverlayPenArgs& args) override;
    void drag(const OverlayPenArgs& args) override;
    void release(const OverlayPenArgs& args) override;
    OverlayPoint rawCenter(double time);
    std::string param_;
    std::string center_;
    int handle_ = 0;  // 0 none, 1 X, 2 Y, 3 corner
};

// Drawn at the fixed horizontal position fixedX_, which the manager logs as its x. It has no
// release override.
class VSliderOverlay : public OverlayBase {
public:
    VSliderOverlay(OverlayParamHost& host, const std::string& param, float fixedX)
        : OverlayBase(host), param_(param), fixedX_(fixedX) {}
    bool draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) override;

private:
    std::string grab(const OverlayPenArgs& args) override;
    void drag(const OverlayPenArgs& args) override;
    std::string param_;
    // Set once from the definition and never a parameter name, unlike param_.
    float fixedX_;
};

// direction_, center_ and magnitude_ are names passed from the definition, while fixedMagnitude_
// is a plain number. It has no release override.
class VectorOverlay : public OverlayBase {
public:
    VectorOverlay(OverlayParamHost& host, const std::string& direction, const std::string& center,
                  const std::string& magnitude, float fixedMagnitude)
        : OverlayBase(host), direction_(direction), center_(center), magnitude_(magnitude),
          fixedMagnitude_(fixedMagnitude) {}
    bool draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) override;

private:
    std::string grab(const OverlayPenArgs& args) override;
    void drag(const OverlayPenArgs& args) override;
    // Bundles what geometry(time) works out for one time into a single return value.
    struct Geometry {
        OverlayPoint c, t;
        double length, theta;
    };
    Geometry geometry(double time);
    std::string direction_;
    std::string center_;
    std::string magnitude_;
    float fixedMagnitude_;
};

// axis_ keeps which axis is held across grab, drag and release.
class EllipseOverlay : public OverlayBase {
public:
    EllipseOverlay(OverlayParamHost& host, const std::string& param, const std::string& center)
        : OverlayBase(host), param_(param), center_(center) {}
    bool draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) override;

private:
    std::string grab(const OverlayPenArgs& args) override;
    void drag(const OverlayPenArgs& args) override;
    void release(const OverlayPenArgs& args) override;
    std::string param_;
    std::string center_;
    int axis_ = 0;  // 0 none, 1 X, 2 Y
};

// Unlike the other kinds it takes no param; it edits center_ and angle_, and mode_ keeps the
// chosen action across grab, drag and release.
class LineOverlay : public OverlayBase {
public:
    LineOverlay(OverlayParamHost& host, const std::string& center, const std::string& angle)
        : OverlayBase(host), center_(center), angle_(angle) {}
    bool draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) override;

private:
    std::string grab(const OverlayPenArgs& args) override;
    void drag(const OverlayPenArgs& args) override;
    void release(const OverlayPenArgs& args) override;
    int mode_ = 0;  // 0 none, 1 rotate, 2 move centre
    std::string center_;
    std::string angle_;
};

}  // namespace OFX
