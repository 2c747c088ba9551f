// Paints recorded draw-suite calls of an overlay into an image, so a person can look at what the plug-in drew.
#pragma once

#include <vector>

#include "host/Host.h"
#include "host/images/Image.h"

namespace ofxhost {

// `image` is in OFX orientation (row 0 at the bottom); a canonical coordinate times `canonicalToPixel` is a pixel
// coordinate. `pixelScale` is the viewer's canonical units per screen pixel: line widths and text, given in screen
// pixels, grow with it. Calls with points outside the image are clipped; malformed calls are skipped.
void paintDrawCalls(FloatImage& image, const std::vector<DrawCall>& calls, double canonicalToPixel, double pixelScale);

}  // namespace ofxhost
