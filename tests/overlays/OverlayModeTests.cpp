// ofxhost's overlay mode pieces: pen and key event texts, and painting draw calls, including malformed ones.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "host/cli/OverlayMode.h"
#include "host/cli/OverlayPng.h"

namespace {

using ofxhost::DrawCall;
using ofxhost::FloatImage;

TEST(OverlayModeEvents, PenAndKeyTexts) {
    // Pen text is ACTION:X,Y, with down, move and up mapping to the OFX pen actions. Coordinates
    // accept signs and exponents, such as "1e2".
    const ofxhost::OverlayEvent down = ofxhost::parsePenEvent("down:12.5,-3");
    EXPECT_STREQ(down.action, kOfxInteractActionPenDown);
    EXPECT_EQ(down.position.x, 12.5);
    EXPECT_EQ(down.position.y, -3.0);
    EXPECT_STREQ(ofxhost::parsePenEvent("move:1e2,0").action, kOfxInteractActionPenMotion);
    EXPECT_STREQ(ofxhost::parsePenEvent("up:0,0").action, kOfxInteractActionPenUp);

    // Key text is ACTION:KEY. A single character is its own key symbol and also becomes the key
    // string.
    const ofxhost::OverlayEvent t = ofxhost::parseKeyEvent("down:t");
    EXPECT_STREQ(t.action, kOfxInteractActionKeyDown);
    EXPECT_EQ(t.keySymbol, 't');
    EXPECT_EQ(t.keyString, "t");
    // Longer keys are numbers, hexadecimal with "0x" or decimal.
    EXPECT_EQ(ofxhost::parseKeyEvent("repeat:0xff0d").keySymbol, 0xff0d);
    EXPECT_EQ(ofxhost::parseKeyEvent("up:65").keySymbol, 65);
    // An optional "@TIME" suffix sets the time and marks it present.
    const ofxhost::OverlayEvent timed = ofxhost::parseKeyEvent("down:0xffbe@12.5");
    EXPECT_EQ(timed.keySymbol, 0xffbe);
    EXPECT_TRUE(timed.hasTime);
    EXPECT_EQ(timed.time, 12.5);
    // '@' itself can be the key: alone it carries no time, while "@@3" is key '@' at time 3.
    EXPECT_EQ(ofxhost::parseKeyEvent("down:@").keySymbol, '@');
    EXPECT_FALSE(ofxhost::parseKeyEvent("down:@").hasTime);
    EXPECT_EQ(ofxhost::parseKeyEvent("down:@@3").time, 3.0);

    // Rejected pen texts: unknown action, one coordinate, no colon, non-numbers, trailing
    // characters, NaN, a value that overflows to infinity, and empty text.
    for (const char* bad : {"drag:1,2", "down:1", "down", "down:a,b", "down:1,2x", "down:nan,1", "down:1e999,0", ""}) {
        EXPECT_THROW(ofxhost::parsePenEvent(bad), std::invalid_argument) << bad;
    }
    // Rejected key texts: unknown action, empty or unreadable key, negative or too large symbol,
    // and a time that is missing, non-numeric or infinite.
    for (const char* bad :
         {"press:a", "down:", "down", "down:zz", "down:-1", "up:0x1000000", "down:1@", "down:1@x", "down:1@inf"}) {
        EXPECT_THROW(ofxhost::parseKeyEvent(bad), std::invalid_argument) << bad;
    }
}

FloatImage blank(int w, int h) {
    FloatImage image;
    image.width = w;
    image.height = h;
    // Zero-filled RGBA. The size_t cast comes before the multiply so the count is not computed in
    // int.
    image.rgba.assign(static_cast<size_t>(w) * h * 4, 0.0f);
    return image;
}

DrawCall call(const std::string& op, int primitive, std::vector<double> values, const std::string& text = "") {
    DrawCall c;
    c.op = op;
    c.primitive = primitive;
    c.values = std::move(values);
    c.text = text;
    return c;
}

TEST(OverlayPainting, RectanglesAndLinesLandWhereDrawn) {
    FloatImage image = blank(40, 20);
    // Primitive 3 with corners (5, 5) and (10, 8) fills x 5 to 9 and y 5 to 7: the far column and
    // row stay black.
    ofxhost::paintDrawCalls(image, {call("setColour", 0, {1, 0, 1, 1}), call("draw", 3, {5, 5, 10, 8})}, 1.0, 1.0);
    EXPECT_EQ(image.pixel(5, 5)[0], 1.0f);
    EXPECT_EQ(image.pixel(9, 7)[2], 1.0f);
    EXPECT_EQ(image.pixel(10, 7)[0], 0.0f);
    EXPECT_EQ(image.pixel(5, 8)[0], 0.0f);

    // Canonical units at half resolution: y = 2 is pixel row 1; width 2 screen pixels at pixel scale 2 is 2 pixels.
    FloatImage half = blank(40, 20);
    ofxhost::paintDrawCalls(
        half, {call("setColour", 0, {0, 1, 1, 1}), call("setLineWidth", 0, {2}), call("draw", 0, {0, 2, 80, 2})}, 0.5,
        2.0);
    // The line lands on pixel row 1, while row 5 is far enough away to stay untouched.
    EXPECT_GT(half.pixel(10, 1)[1], 0.9f);
    EXPECT_EQ(half.pixel(10, 5)[1], 0.0f);
}

TEST(OverlayPainting, MalformedCallsAreSkippedWithoutHarm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    FloatImage image = blank(16, 16);
    // Each call is either clamped into range or skipped. None may throw, write a non-finite value
    // or resize the image.
    ofxhost::paintDrawCalls(image,
                            {call("setColour", 0, {1, 1}),                   // too few values
                             call("setColour", 0, {nan, 5, -2, 1}),          // clamped
                             call("setLineWidth", 0, {1e9}),                 // clamped
                             call("draw", 0, {nan, 0, 4, 4}),                // not a number
                             call("draw", 0, {-1e300, 3, 1e300, 3}),         // far outside
                             call("draw", 5, {inf, 0, 1, 1}),                // infinite box
                             call("draw", 3, {0, 0}),                        // one corner only
                             call("draw", 0, {1, 1, 2}),                     // odd count
                             call("draw", 42, {1, 1, 2, 2}),                 // unknown primitive
                             call("drawText", 7, {8, 8}, "Label \x01\xff"),  // unknown glyphs
                             call("drawText", 7, {}, "no position"), call("mystery", 0, {1})},
                            1.0, 1.0);
    for (float v : image.rgba) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(image.rgba.size(), 16u * 16u * 4u);
}

}  // namespace
