// The draw suite: an overlay's colours, line widths, primitives and text, recorded as draw calls.
#include "host/suites/SuiteSupport.h"

namespace ofxhost {

namespace {

DrawContext* drawContextOf(OfxDrawContextHandle h) {
    auto* d = reinterpret_cast<DrawContext*>(h);
    return d && d->magic == DrawContext::kMagic ? d : nullptr;
}

// Copies the colour for a standard colour slot into colour. The context is validated but not
// otherwise used.
OfxStatus drawGetColour(OfxDrawContextHandle context, OfxStandardColour stdColour, OfxRGBAColourF* colour) {
    if (!drawContextOf(context) || !colour) return kOfxStatErrBadHandle;
    // The table is indexed by the integer value of OfxStandardColour, so entry N is what enum
    // value N returns. Any value outside 0 to 6 returns kOfxStatErrValue before the table is
    // indexed.
    static const OfxRGBAColourF kColours[] = {
        {0.0f, 0.0f, 0.0f, 1.0f},  // background
        {1.0f, 1.0f, 0.0f, 1.0f},  // active
        {1.0f, 0.5f, 0.0f, 1.0f},  // selected
        {0.8f, 0.8f, 0.8f, 1.0f},  // deselected
        {1.0f, 1.0f, 1.0f, 1.0f},  // marquee foreground
        {0.0f, 0.0f, 0.0f, 0.5f},  // marquee background
        {1.0f, 1.0f, 1.0f, 1.0f},  // text
    };
    const int index = static_cast<int>(stdColour);
    if (index < 0 || index > 6) return kOfxStatErrValue;
    *colour = kColours[index];
    return kOfxStatOK;
}

// Each setter records a DrawCall on the context instead of drawing anything. The fields are a call
// name, an integer slot, a list of doubles and a string.
OfxStatus drawSetColour(OfxDrawContextHandle context, const OfxRGBAColourF* colour) {
    DrawContext* d = drawContextOf(context);
    if (!d || !colour) return kOfxStatErrBadHandle;
    // The colour is stored as four values in r, g, b, a order, with 0 in the integer slot.
    d->calls.push_back({"setColour", 0, {colour->r, colour->g, colour->b, colour->a}, ""});
    return kOfxStatOK;
}

OfxStatus drawSetLineWidth(OfxDrawContextHandle context, float width) {
    DrawContext* d = drawContextOf(context);
    if (!d) return kOfxStatErrBadHandle;
    d->calls.push_back({"setLineWidth", 0, {width}, ""});
    return kOfxStatOK;
}

OfxStatus drawSetLineStipple(OfxDrawContextHandle context, OfxDrawLineStipplePattern pattern) {
    DrawContext* d = drawContextOf(context);
    if (!d) return kOfxStatErrBadHandle;
    // The stipple pattern is kept as a double in the value list, not in the integer slot.
    d->calls.push_back({"setLineStipple", 0, {static_cast<double>(pattern)}, ""});
    return kOfxStatOK;
}

OfxStatus drawDraw(OfxDrawContextHandle context, OfxDrawPrimitive primitive, const OfxPointD* points, int pointCount) {
    DrawContext* d = drawContextOf(context);
    if (!d) return kOfxStatErrBadHandle;
    // A negative count is rejected, and a null points array only when points are expected. A count
    // of zero records a draw call with an empty value list.
    if (pointCount < 0 || (pointCount > 0 && !points)) return kOfxStatErrValue;
    DrawCall call{"draw", static_cast<int>(primitive), {}, ""};
    // Points are flattened into x,y pairs with the primitive in the integer slot. For example,
    // three points give the six values x0,y0,x1,y1,x2,y2.
    for (int i = 0; i < pointCount; ++i) {
        call.values.push_back(points[i].x);
        call.values.push_back(points[i].y);
    }
    d->calls.push_back(std::move(call));
    return kOfxStatOK;
}

OfxStatus drawText(OfxDrawContextHandle context, const char* text, const OfxPointD* pos, int alignment) {
    DrawContext* d = drawContextOf(context);
    // A null position is reported as a bad handle. Null text is recorded as an empty string.
    if (!d || !pos) return kOfxStatErrBadHandle;
    d->calls.push_back({"drawText", alignment, {pos->x, pos->y}, text ? text : ""});
    return kOfxStatOK;
}

}  // namespace

// The function pointers are positional, so their order must follow the field order of
// OfxDrawSuiteV1.
extern const OfxDrawSuiteV1 kDrawSuite = {drawGetColour,      drawSetColour, drawSetLineWidth,
                                          drawSetLineStipple, drawDraw,      drawText};

}  // namespace ofxhost
