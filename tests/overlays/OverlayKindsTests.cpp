// The seven control kinds against a scripted host: hit-testing, drags, state colours, pixel scale, visibility,
// coordinate systems.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "overlays/OverlayKinds.h"
#include "tests/overlays/OverlayFakes.h"

using namespace OFX;
using overlaytest::DrawCall;
using overlaytest::FakeParamHost;
using overlaytest::RecordingSurface;

namespace {

// 1920 x 1080 (no Source clip), uv coordinates: the centre (0.5, 0.5) is canonical (960, 540).
void fillHost(FakeParamHost& h) {
    // The point sits at the frame centre. RadiusOverlay, VectorOverlay, EllipseOverlay and
    // LineOverlay use "pos" as their centre too, while Scale2DOverlay uses "rawc".
    h.vec2["pos"] = {0.5, 0.5};
    h.doubles["radius"] = 0.1;     // r = 108
    h.vec2["scale"] = {0.2, 0.1};  // half extents 384 x 108
    h.vec2["rawc"] = {0.5, 0.5};
    h.doubles["slider"] = 0.5;  // track x = 480 from y 108 to 972
    h.doubles["dir"] = 0.0;
    h.doubles["mag"] = 0.2;        // tip at (1176, 540)
    h.vec2["radii"] = {0.1, 0.2};  // handles at (1068, 540) and (960, 756)
    // With angle 0 the line is horizontal through (960, 540).
    h.doubles["angle"] = 0.0;
}

using Maker = std::function<std::unique_ptr<OverlayBase>(FakeParamHost&)>;

// Each Maker builds one control kind against the given host, so a parameterised case can make a
// fresh control for a fresh host.
const Maker kPoint = [](FakeParamHost& h) { return std::make_unique<PointOverlay>(h, "pos", PointOverlay::kTarget); };
// "nothing" is in none of the host maps, so this point has no parameter to read.
const Maker kMissingPoint = [](FakeParamHost& h) {
    return std::make_unique<PointOverlay>(h, "nothing", PointOverlay::kCrosshair);
};
const Maker kRadius = [](FakeParamHost& h) { return std::make_unique<RadiusOverlay>(h, "radius", "pos"); };
const Maker kScale = [](FakeParamHost& h) { return std::make_unique<Scale2DOverlay>(h, "scale", "rawc"); };
const Maker kSlider = [](FakeParamHost& h) { return std::make_unique<VSliderOverlay>(h, "slider", 0.25f); };
const Maker kVector = [](FakeParamHost& h) { return std::make_unique<VectorOverlay>(h, "dir", "pos", "mag", 0.1f); };
const Maker kEllipse = [](FakeParamHost& h) { return std::make_unique<EllipseOverlay>(h, "radii", "pos"); };
const Maker kLine = [](FakeParamHost& h) { return std::make_unique<LineOverlay>(h, "pos", "angle"); };

// The pixel scale is the same on both axes and defaults to 1.
OverlayPenArgs pen(double x, double y, double ps = 1.0) {
    OverlayPenArgs a;
    a.penPosition = {x, y};
    a.pixelScale = {ps, ps};
    return a;
}

// A non-empty editLabel means the pen is taken, and the edit block must open with "begin "
// followed by that label.
struct HitCase {
    const char* name;
    Maker make;
    OverlayPoint at;
    const char* editLabel;  // empty: the pen is refused
};

class OverlayHitTest : public ::testing::TestWithParam<HitCase> {};

// The colour is set to magenta (1, 0, 1) so the first colour call tells idle from dragging. The
// host must then log exactly one begin when the pen is taken and nothing when it is refused.
TEST_P(OverlayHitTest, PenDownTakesOnlyInsideTheGrabZoneAndDrawsInTheDragColour) {
    const HitCase& c = GetParam();
    FakeParamHost host;
    fillHost(host);
    auto overlay = c.make(host);
    overlay->setColor(OverlayColor(1.0f, 0.0f, 1.0f));
    const bool taken = overlay->penDown(pen(c.at.x, c.at.y));
    const std::string expected = c.editLabel;
    EXPECT_EQ(taken, !expected.empty());
    EXPECT_EQ(overlay->isDragging(), taken);
    RecordingSurface surface;
    overlay->draw(surface, OverlayDrawArgs{});
    ASSERT_FALSE(surface.of("color").empty());
    // 0.4f is written as a float so it compares exactly with the widened float the surface
    // records.
    const std::vector<double> dragging{1.0, 0.4f, 1.0, 1.0};
    const std::vector<double> idle{1.0, 0.0, 1.0, 1.0};
    EXPECT_EQ(surface.of("color")[0].values, taken ? dragging : idle);
    if (taken) {
        ASSERT_EQ(host.events.size(), 1u);
        EXPECT_EQ(host.events[0], "begin " + expected);
    } else {
        EXPECT_TRUE(host.events.empty());
    }
}

// Worked grab distances: the point is taken at 24 off on both axes and refused at 26. The radius
// ring lies at 960 + 108 = 1068, taken at 1092 and 25 inside the ring, refused at 1094 and at the
// centre. The scale corner is (960 + 384, 540 + 108). The slider is taken 25 below its track end
// at 108, refused 26 above 972 and 26 beside x = 480. The line is taken 20 off its horizontal axis
// and refused at 26.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OverlayHitTest,
    ::testing::Values(
        HitCase{"PointCorner", kPoint, {984, 564}, "Drag pos"}, HitCase{"PointJustOutside", kPoint, {986, 540}, ""},
        HitCase{"PointWithoutParameter", kMissingPoint, {960, 540}, ""},
        HitCase{"RadiusOnRing", kRadius, {1092, 540}, "Drag radius"},
        HitCase{"RadiusInsideRingBand", kRadius, {960, 540 - 108 + 25}, "Drag radius"},
        HitCase{"RadiusOutsideBand", kRadius, {1094, 540}, ""}, HitCase{"RadiusAtCentre", kRadius, {960, 540}, ""},
        HitCase{"ScaleCorner", kScale, {1344, 648}, "Drag scale corner"},
        HitCase{"ScaleX", kScale, {1344 + 20, 540}, "Drag scale X"},
        HitCase{"ScaleY", kScale, {960, 648 - 20}, "Drag scale Y"}, HitCase{"ScaleCentre", kScale, {960, 540}, ""},
        HitCase{"SliderBelowTrackEnd", kSlider, {505, 83}, "Drag slider"},
        HitCase{"SliderAboveTrackEnd", kSlider, {480, 998}, ""}, HitCase{"SliderBeside", kSlider, {506, 500}, ""},
        HitCase{"VectorNearTip", kVector, {1196, 560}, "Drag vector"},
        HitCase{"VectorOuterShaft", kVector, {1100, 560}, "Drag vector"},
        HitCase{"VectorInnerShaftIsFree", kVector, {1000, 540}, ""},
        HitCase{"EllipseX", kEllipse, {1068, 540}, "Drag ellipse X"},
        HitCase{"EllipseY", kEllipse, {960, 756}, "Drag ellipse Y"}, HitCase{"EllipseCentre", kEllipse, {960, 540}, ""},
        HitCase{"LineCentre", kLine, {970, 550}, "Drag line center"},
        HitCase{"LineFarAlong", kLine, {1700, 560}, "Rotate line"}, HitCase{"LineBeside", kLine, {1700, 566}, ""}),
    [](const ::testing::TestParamInfo<HitCase>& info) { return info.param.name; });

// For a double parameter only x is compared, with the looser tolerance of 1e-3.
struct DragCase {
    const char* name;
    Maker make;
    OverlayPoint down;
    OverlayPoint to;
    const char* param;
    double x, y;  // expected value; y unused for doubles
};

class OverlayDragTest : public ::testing::TestWithParam<DragCase> {};

// Pen-down, one motion and pen-up must leave no block open. The first event must be a begin, the
// last an "end", and every write in between must be tagged " in block".
TEST_P(OverlayDragTest, MotionWritesInsideOneEditBlock) {
    const DragCase& c = GetParam();
    FakeParamHost host;
    fillHost(host);
    auto overlay = c.make(host);
    ASSERT_TRUE(overlay->penDown(pen(c.down.x, c.down.y)));
    EXPECT_TRUE(overlay->penMotion(pen(c.to.x, c.to.y)));
    EXPECT_TRUE(overlay->penUp(pen(c.to.x, c.to.y)));
    EXPECT_FALSE(overlay->isDragging());
    // The param is treated as a vec2 or a double according to which map holds it.
    if (host.vec2.count(c.param)) {
        EXPECT_NEAR(host.vec2[c.param].first, c.x, 1e-6);
        EXPECT_NEAR(host.vec2[c.param].second, c.y, 1e-6);
    } else {
        EXPECT_NEAR(host.doubles[c.param], c.x, 1e-3);
    }
    EXPECT_EQ(host.openBlocks, 0);
    ASSERT_GE(host.events.size(), 3u);
    EXPECT_EQ(host.events.front().rfind("begin ", 0), 0u);
    EXPECT_EQ(host.events.back(), "end");
    for (size_t i = 1; i + 1 < host.events.size(); ++i) {
        EXPECT_NE(host.events[i].find(" in block"), std::string::npos) << host.events[i];
    }
    // A pen-up after the drag ended is not taken.
    EXPECT_FALSE(overlay->penUp(pen(c.to.x, c.to.y)));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OverlayDragTest,
    ::testing::Values(DragCase{"Point", kPoint, {960, 540}, {480, 270}, "pos", 0.25, 0.25},
                      DragCase{"RadiusToCentreKeepsMinimum", kRadius, {1068, 540}, {960, 540}, "radius", 0.001, 0},
                      DragCase{"RadiusFarOutsideClamps", kRadius, {1068, 540}, {9000, 540}, "radius", 1.0, 0},
                      DragCase{"ScaleCorner", kScale, {1344, 648}, {960 + 192, 540 - 54}, "scale", 0.1, 0.05},
                      DragCase{"ScaleXKeepsY", kScale, {1344, 540}, {960 + 96, 900}, "scale", 0.05, 0.1},
                      DragCase{"SliderBottom", kSlider, {480, 540}, {480, 0}, "slider", 0.0, 0},
                      DragCase{"SliderQuarter", kSlider, {480, 540}, {480, 108 + 216}, "slider", 0.25, 0},
                      DragCase{"VectorLeftAbove", kVector, {1176, 540}, {860, 541}, "dir", 180.0 - 0.5729, 0},
                      DragCase{
                          "VectorLeftBelowStaysBelow360", kVector, {1176, 540}, {860, 539}, "dir", 180.0 + 0.5729, 0},
                      DragCase{"EllipseXKeepsY", kEllipse, {1068, 540}, {960 + 54, 0}, "radii", 0.05, 0.2},
                      DragCase{"EllipseYMinimum", kEllipse, {960, 756}, {0, 540}, "radii", 0.1, 0.01},
                      DragCase{"LineMovesCentre", kLine, {960, 540}, {192, 108}, "pos", 0.1, 0.1},
                      DragCase{"LineRotatesLeftAbove", kLine, {1700, 550}, {860, 541}, "angle", 180.0 - 0.5729, 0},
                      DragCase{"LineRotatesLeftBelow", kLine, {1700, 550}, {860, 539}, "angle", -180.0 + 0.5729, 0}),
    [](const ::testing::TestParamInfo<DragCase>& info) { return info.param.name; });

// Dragging the tip to (960, 1080) gives an offset of (0, 540), so dir is 90 and mag is 540 / 1080
// = 0.5 of the short side.
TEST(OverlayDrag, VectorWritesMagnitudeAsFractionOfShortSide) {
    FakeParamHost host;
    fillHost(host);
    VectorOverlay vector(host, "dir", "pos", "mag", 0.1f);
    ASSERT_TRUE(vector.penDown(pen(1176, 540)));
    vector.penMotion(pen(960, 540 + 540));
    EXPECT_NEAR(host.doubles["dir"], 90.0, 1e-9);
    EXPECT_NEAR(host.doubles["mag"], 0.5, 1e-9);
}

// Grabbing the track at y = 200 must leave the value at 0.5 until the pen moves.
TEST(OverlayDrag, SliderPenDownDoesNotMoveTheValue) {
    FakeParamHost host;
    fillHost(host);
    VSliderOverlay slider(host, "slider", 0.25f);
    ASSERT_TRUE(slider.penDown(pen(480, 200)));
    EXPECT_EQ(host.doubles["slider"], 0.5);
}

TEST(OverlayDrag, ControlThatTurnsInvisibleEndsItsDragWithoutWriting) {
    FakeParamHost host;
    fillHost(host);
    host.numerics["falloff_type"] = 1;
    LineOverlay line(host, "pos", "angle");
    // The line is visible at first because falloff_type is 1.
    line.setVisibleWhen("falloff_type != 0");
    ASSERT_TRUE(line.penDown(pen(1700, 550)));
    // Switching the choice to 0 mid-drag hides the control before the next motion.
    host.numerics["falloff_type"] = 0;
    EXPECT_FALSE(line.penMotion(pen(960, 1000)));
    EXPECT_FALSE(line.isDragging());
    EXPECT_EQ(host.doubles["angle"], 0.0);
    // The edit block opened by the pen-down is closed, not left dangling in the host.
    EXPECT_EQ(host.openBlocks, 0);
    EXPECT_FALSE(line.penUp(pen(960, 1000)));
}

struct ColourCase {
    const char* name;
    bool set;
    float r, g, b;
    float dr, dg, db;  // while dragging
};

class OverlayStateColourTest : public ::testing::TestWithParam<ColourCase> {};

// Without setColor the state colour reads white. During a drag exactly one colour call is drawn,
// with alpha 1.
TEST_P(OverlayStateColourTest, DraggingShiftsTheColour) {
    const ColourCase& c = GetParam();
    FakeParamHost host;
    fillHost(host);
    PointOverlay point(host, "pos", PointOverlay::kCrosshair);
    if (c.set) point.setColor(OverlayColor(c.r, c.g, c.b));
    float r, g, b;
    point.getStateColor(r, g, b);
    EXPECT_FLOAT_EQ(r, c.set ? c.r : 1.0f);
    EXPECT_FLOAT_EQ(g, c.set ? c.g : 1.0f);
    EXPECT_FLOAT_EQ(b, c.set ? c.b : 1.0f);

    ASSERT_TRUE(point.penDown(pen(960, 540)));
    RecordingSurface surface;
    point.draw(surface, OverlayDrawArgs{});
    const auto colours = surface.of("color");
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_NEAR(colours[0].values[0], c.dr, 1e-6);
    EXPECT_NEAR(colours[0].values[1], c.dg, 1e-6);
    EXPECT_NEAR(colours[0].values[2], c.db, 1e-6);
    EXPECT_EQ(colours[0].values[3], 1.0);
}

// Expected dragging colours: white darkens to 0.7 grey, and pale yellow (1, 1, 0.2) becomes (0.7,
// 0.7, 0) with blue held at zero. Cyan, magenta and black move up instead, black to (0.2, 0.4,
// 0.2).
INSTANTIATE_TEST_SUITE_P(Colours, OverlayStateColourTest,
                         ::testing::Values(ColourCase{"UnsetWhiteDarkens", false, 0, 0, 0, 0.7f, 0.7f, 0.7f},
                                           ColourCase{"CyanBrightens", true, 0, 1, 1, 0.2f, 1, 1},
                                           ColourCase{"MagentaBrightens", true, 1, 0, 1, 1, 0.4f, 1},
                                           ColourCase{"BlackBrightens", true, 0, 0, 0, 0.2f, 0.4f, 0.2f},
                                           ColourCase{"PaleYellowDarkensAndClamps", true, 1, 1, 0.2f, 0.7f, 0.7f, 0}),
                         [](const ::testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// Sizes given in screen pixels follow the pixel scale; sizes in canonical units and grab zones do not.
struct ScaleCase {
    // measure takes one size from the recorded calls. atScale1 and atScale2 are the sizes expected
    // at pixel scale 1 and 2.
    const char* name;
    Maker make;
    std::function<double(const RecordingSurface&)> measure;
    double atScale1;
    double atScale2;
};

// Works for any rect or ellipse call, whose values are two corners.
double halfWidth(const DrawCall& c) { return (c.values[2] - c.values[0]) / 2.0; }

// Reads values as consecutive point pairs of 4 doubles each and measures the pair-th segment; it
// needs at least 4 × (pair + 1) values.
double segmentLength(const DrawCall& c, size_t pair = 0) {
    const double* v = &c.values[pair * 4];
    return std::hypot(v[2] - v[0], v[3] - v[1]);
}

class OverlayPixelScaleTest : public ::testing::TestWithParam<ScaleCase> {};

// A fresh host and control are made for each scale. The label "L" is set so the label case has
// text to measure.
TEST_P(OverlayPixelScaleTest, ScreenSizesFollowPixelScale) {
    const ScaleCase& c = GetParam();
    for (double ps : {1.0, 2.0}) {
        FakeParamHost host;
        fillHost(host);
        auto overlay = c.make(host);
        overlay->setLabel("L");
        RecordingSurface surface;
        OverlayDrawArgs args;
        args.pixelScale = {ps, ps};
        overlay->draw(*&surface, args);
        EXPECT_NEAR(c.measure(surface), ps == 1.0 ? c.atScale1 : c.atScale2, 1e-6) << "pixel scale " << ps;
    }
}

// Worked sizes: the radius circle stays at 108 = 0.1 × 1080, the scale box edge at 768 = 2 × 384,
// the slider track at 864 = 972 − 108 and the vector shaft at 216 = 0.2 × 1080. The point ring,
// point label, handles, arrow head, ellipse tick and line centre ring double at scale 2. Half the
// line's length equals the image diagonal hypot(1920, 1080) at both scales.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OverlayPixelScaleTest,
    ::testing::Values(ScaleCase{"PointOuterRing", kPoint,
                                [](const RecordingSurface& s) { return halfWidth(s.of("ellipse").at(1)); }, 15, 30},
                      ScaleCase{"PointLabelBelow", kPoint,
                                [](const RecordingSurface& s) { return 540 - s.of("text").at(0).values[1]; }, 22.5, 45},
                      ScaleCase{"RadiusCircleIsCanonical", kRadius,
                                [](const RecordingSurface& s) { return halfWidth(s.of("ellipse").at(0)); }, 108, 108},
                      ScaleCase{"RadiusHandle", kRadius,
                                [](const RecordingSurface& s) { return halfWidth(s.of("rect").at(0)); }, 4, 8},
                      ScaleCase{"ScaleBoxIsCanonical", kScale,
                                [](const RecordingSurface& s) { return segmentLength(s.of("lines").at(0)); }, 768, 768},
                      ScaleCase{"ScaleHandle", kScale,
                                [](const RecordingSurface& s) { return halfWidth(s.of("rect").at(2)); }, 8, 16},
                      ScaleCase{"SliderTrackIsCanonical", kSlider,
                                [](const RecordingSurface& s) { return segmentLength(s.of("lines").at(0)); }, 864, 864},
                      ScaleCase{"SliderHandle", kSlider,
                                [](const RecordingSurface& s) { return halfWidth(s.of("rect").at(0)); }, 12, 24},
                      ScaleCase{"VectorShaftIsCanonical", kVector,
                                [](const RecordingSurface& s) { return segmentLength(s.of("lines").at(0)); }, 216, 216},
                      ScaleCase{"VectorHead", kVector,
                                [](const RecordingSurface& s) { return segmentLength(s.of("lines").at(1)); }, 12, 24},
                      ScaleCase{"EllipseTick", kEllipse,
                                [](const RecordingSurface& s) { return segmentLength(s.of("lines").at(1)); }, 15.6,
                                31.2},
                      ScaleCase{"LineCentreRing", kLine,
                                [](const RecordingSurface& s) { return halfWidth(s.of("ellipse").at(0)); }, 5, 10},
                      ScaleCase{"LineCrossesTheImage", kLine,
                                [](const RecordingSurface& s) { return segmentLength(s.of("lines").at(0)) / 2; },
                                std::hypot(1920.0, 1080.0), std::hypot(1920.0, 1080.0)}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return info.param.name; });

// At pixel scale 4 the point's zone is still about 25 canonical units: 26 to the right is refused
// and 24 is taken.
TEST(OverlayPixelScale, GrabZoneStaysCanonicalWhenZoomedOut) {
    FakeParamHost host;
    fillHost(host);
    PointOverlay point(host, "pos", PointOverlay::kTarget);
    EXPECT_FALSE(point.penDown(pen(960 + 26, 540, 4.0)));
    EXPECT_TRUE(point.penDown(pen(960 + 24, 540, 4.0)));
}

TEST(OverlayStyles, EachStyleDrawsItsShape) {
    struct Expect {
        const char* text;
        size_t lines, ellipses;
    };
    // "TARGET" in capitals gives 2 lines and 2 ellipses. Unknown text and empty text are expected
    // to draw like "crosshair", with 2 lines and 1 ellipse.
    const Expect table[] = {{"crosshair", 2, 1}, {"TARGET", 2, 2}, {"cross", 2, 0}, {"diamond", 4, 0}, {"axis", 2, 1},
                            {"dot", 0, 1},       {"sun", 8, 2},    {"bogus", 2, 1}, {"", 2, 1}};
    for (const Expect& e : table) {
        FakeParamHost host;
        fillHost(host);
        PointOverlay point(host, "pos", PointOverlay::parseStyle(e.text));
        RecordingSurface surface;
        point.draw(surface, OverlayDrawArgs{});
        EXPECT_EQ(surface.of("lines").size(), e.lines) << e.text;
        EXPECT_EQ(surface.of("ellipse").size(), e.ellipses) << e.text;
        EXPECT_TRUE(surface.of("text").empty()) << "no label set: " << e.text;
    }
}

struct VisibilityCase {
    const char* condition;
    bool visible;
};

TEST(OverlayVisibility, ConditionTexts) {
    // The host below holds falloff_type = 1, flag = false and on = true. Text that cannot be
    // parsed, and names the host lacks, leave the control visible. A bare name is read as a
    // boolean.
    const VisibilityCase table[] = {
        {"", true},
        {"falloff_type != 0", true},
        {"falloff_type != 1", false},
        {"falloff_type == 1", true},
        {"falloff_type\t==\t1", true},
        {"falloff_type>=1", true},  // split at ">=", not at ">"
        {"falloff_type>1", false},
        {"falloff_type <= 0", false},
        {"falloff_type<2", true},
        {"falloff_type == 1.5", false},
        {"falloff_type == abc", true},  // right side not a number
        {"missing == 0", true},         // no such parameter
        {"== 1", true},
        {"falloff_type ==", true},
        {"flag", false},
        {"  flag", true},  // looked up with its spaces, not found
        {"on", true},
        {"flag_missing", true},
    };
    // Each case gets a fresh host. A hidden control must draw nothing at all and refuse the pen at
    // the centre.
    for (const VisibilityCase& c : table) {
        FakeParamHost host;
        fillHost(host);
        host.numerics["falloff_type"] = 1;
        host.bools["flag"] = false;
        host.bools["on"] = true;
        PointOverlay point(host, "pos", PointOverlay::kCrosshair);
        point.setVisibleWhen(c.condition);
        EXPECT_EQ(point.isVisible(0.0), c.visible) << "'" << c.condition << "'";
        RecordingSurface surface;
        point.draw(surface, OverlayDrawArgs{});
        EXPECT_EQ(surface.calls.empty(), !c.visible) << "'" << c.condition << "'";
        EXPECT_EQ(point.penDown(pen(960, 540)), c.visible) << "'" << c.condition << "'";
    }
}

struct CoordCase {
    const char* name;
    XMLEffectDefinition::OverlayCoordSystem system;
    double w, h;
    OverlayPoint param, uv;
};

TEST(OverlayCoordinates, ParameterSpacesToTextureCoordinatesAndBack) {
    // The aspect ratio of 1920 × 1080, about 1.778, used in the aspect corner case.
    const double a = 1920.0 / 1080.0;
    // Worked conversions: centred adds 0.5, so (−0.5, 0.25) becomes (0, 0.75). Centred-aspect
    // divides x by the aspect before adding 0.5, so a / 2 maps to 1. For 500 × 1000 the aspect is
    // 0.5, so −0.25 / 0.5 + 0.5 = 0. With a zero size the test expects an aspect of 1, so 0.1
    // becomes 0.6.
    const CoordCase table[] = {
        {"uv", XMLEffectDefinition::COORDS_UV, 1920, 1080, {0.3, 0.7}, {0.3, 0.7}},
        {"centered", XMLEffectDefinition::COORDS_CENTERED, 1920, 1080, {-0.5, 0.25}, {0.0, 0.75}},
        {"aspect centre", XMLEffectDefinition::COORDS_CENTERED_ASPECT, 1920, 1080, {0, 0}, {0.5, 0.5}},
        {"aspect corner", XMLEffectDefinition::COORDS_CENTERED_ASPECT, 1920, 1080, {a / 2, 0.5}, {1.0, 1.0}},
        {"aspect portrait", XMLEffectDefinition::COORDS_CENTERED_ASPECT, 500, 1000, {-0.25, -0.5}, {0.0, 0.0}},
        {"aspect without size", XMLEffectDefinition::COORDS_CENTERED_ASPECT, 0, 0, {0.1, 0.1}, {0.6, 0.6}},
    };
    for (const CoordCase& c : table) {
        FakeParamHost host;
        // Set even for the zero case, so the host reports 0 × 0 rather than failing.
        host.imageSize = {{c.w, c.h}};
        host.vec2["pos"] = {c.param.x, c.param.y};
        PointOverlay point(host, "pos", PointOverlay::kCrosshair);
        point.setCoordSystem(c.system);
        RecordingSurface surface;
        point.draw(surface, OverlayDrawArgs{});  // reads the image size
        const OverlayPoint uv = point.paramToUV(c.param.x, c.param.y);
        EXPECT_NEAR(uv.x, c.uv.x, 1e-9) << c.name;
        EXPECT_NEAR(uv.y, c.uv.y, 1e-9) << c.name;
        const OverlayPoint back = point.uvToParam(uv.x, uv.y);
        EXPECT_NEAR(back.x, c.param.x, 1e-9) << c.name;
        EXPECT_NEAR(back.y, c.param.y, 1e-9) << c.name;
    }
}

// No image size is set, so the centred-aspect point (0, 0) must land at the centre of a 1920 ×
// 1080 frame.
TEST(OverlayCoordinates, NoSourceClipMeansFullHdFrame) {
    FakeParamHost host;
    host.vec2["pos"] = {0.0, 0.0};
    PointOverlay point(host, "pos", PointOverlay::kCross);
    point.setCoordSystem(XMLEffectDefinition::COORDS_CENTERED_ASPECT);
    RecordingSurface surface;
    point.draw(surface, OverlayDrawArgs{});
    const DrawCall horizontal = surface.of("lines").at(0);
    EXPECT_DOUBLE_EQ((horizontal.values[0] + horizontal.values[2]) / 2, 960.0);
    EXPECT_DOUBLE_EQ(horizontal.values[1], 540.0);
}

TEST(OverlayCoordinates, ScaleAndEllipseReadTheirVectorsRaw) {
    // Under centred-aspect a point at (0, 0) and a box centred at (0.5, 0.5) meet at the image centre.
    FakeParamHost host;
    fillHost(host);
    // A 1000 × 500 image, so rawc (0.5, 0.5) used as is lands at (500, 250).
    host.imageSize = {{1000.0, 500.0}};
    Scale2DOverlay scale(host, "scale", "rawc");
    scale.setCoordSystem(XMLEffectDefinition::COORDS_CENTERED_ASPECT);
    RecordingSurface surface;
    scale.draw(surface, OverlayDrawArgs{});
    const DrawCall xHandle = surface.of("rect").at(0);
    EXPECT_DOUBLE_EQ((xHandle.values[1] + xHandle.values[3]) / 2, 250.0);
    // The x handle sits 0.2 × 1000 = 200 to the right of the centre, at 700.
    EXPECT_DOUBLE_EQ((xHandle.values[0] + xHandle.values[2]) / 2, 500.0 + 0.2 * 1000.0);

    // The pen takes the x handle at (700, 250). Moving it to 800 puts it 300 from the centre, and
    // 300 / 1000 = 0.3.
    ASSERT_TRUE(scale.penDown(pen(700, 250)));
    scale.penMotion(pen(800, 250));
    EXPECT_NEAR(host.vec2["scale"].first, 0.3, 1e-12);  // raw: a fraction of the width, no conversion
}

}  // namespace
