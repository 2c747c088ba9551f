// The base of the overlay control kinds: the drag lifecycle, coordinate conversions, visibility condition, state
// colour and drawing helpers.
#pragma once

#include <string>

#include "definition/XMLEffectDefinition.h"
#include "overlays/OverlayInterfaces.h"

namespace OFX {

class OverlayBase {
public:
    enum State : int { kIdle = 0, kDragging = 2 };

    explicit OverlayBase(OverlayParamHost& host) : host_(host) {}
    virtual ~OverlayBase() = default;
    OverlayBase(const OverlayBase&) = delete;
    OverlayBase& operator=(const OverlayBase&) = delete;

    virtual bool draw(OverlayDrawSurface& surface, const OverlayDrawArgs& args) = 0;

    // The drag lifecycle, the same for every kind. Pen-down captures a visible control whose grab takes the pen
    // and opens an edit block with grab's label; pen-motion drags it while it stays visible; pen-up ends the drag
    // and closes the block; abandonDrag cancels it. Each returns whether the event was taken.
    bool penDown(const OverlayPenArgs& args);
    bool penMotion(const OverlayPenArgs& args);
    bool penUp(const OverlayPenArgs& args);

    void setColor(const OverlayColor& color) { color_ = color; }
    void setLabel(const std::string& label) { label_ = label; }
    void setVisibleWhen(const std::string& condition) { visibleWhen_ = condition; }
    void setCoordSystem(XMLEffectDefinition::OverlayCoordSystem system) { coordSystem_ = system; }
    bool isDragging() const { return state_ == kDragging; }
    void requestRedraw() {}

    // Ends a drag that will not see its pen-up (overlays switched off, viewer closed): closes its edit block.
    void abandonDrag();

    bool isVisible(double time);
    void getStateColor(float& r, float& g, float& b) const;
    double imageWidth() const { return imageWidth_; }
    double imageHeight() const { return imageHeight_; }

    OverlayPoint normalizedToPixel(double u, double v) const;
    OverlayPoint pixelToNormalized(double x, double y) const;
    OverlayPoint paramToUV(double x, double y) const;
    OverlayPoint uvToParam(double u, double v) const;

protected:
    // What differs per kind: which handle the pen takes (the edit block's label, empty when none), how a drag
    // writes the parameters, and what happens at pen-up before the block closes.
    virtual std::string grab(const OverlayPenArgs& args) = 0;
    virtual void drag(const OverlayPenArgs& args) = 0;
    virtual void release(const OverlayPenArgs& args) { (void)args; }

    bool getParam2D(const std::string& name, double time, double& u, double& v);
    bool setParam2D(const std::string& name, double time, double u, double v);
    void updateImageDimensions(double time);

    void setDrawColor(OverlayDrawSurface& surface) const;
    void setDrawLineWidth(OverlayDrawSurface& surface, float width) const { surface.setLineWidth(width); }
    void drawLine(OverlayDrawSurface& surface, double x1, double y1, double x2, double y2) const;
    // `radius` in screen pixels.
    void drawCircle(OverlayDrawSurface& surface, double cx, double cy, double radius, OverlayPoint pixelScale) const;
    void drawLabel(OverlayDrawSurface& surface, double x, double y) const;
    static bool isNear(OverlayPoint a, OverlayPoint b, double tolerance);

    OverlayParamHost& host_;
    int state_ = kIdle;
    double imageWidth_ = 1920.0;
    double imageHeight_ = 1080.0;
    OverlayColor color_;
    std::string label_;
    std::string visibleWhen_;
    XMLEffectDefinition::OverlayCoordSystem coordSystem_ = XMLEffectDefinition::COORDS_UV;

private:
    void beginDrag(const std::string& editLabel);
    void endDrag();
};

}  // namespace OFX
