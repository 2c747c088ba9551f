// The overlay manager and registry: controls made from definitions, draw order, pen routing, the overlay toggle.
#include <gtest/gtest.h>

#include "overlays/OverlayDefinitionRegistry.h"
#include "overlays/OverlayManager.h"
#include "tests/overlays/OverlayFakes.h"

using namespace OFX;
using overlaytest::FakeParamHost;
using overlaytest::RecordingSurface;
using Def = XMLEffectDefinition::OverlayDef;

namespace {

// Builds a point definition bound to one parameter and leaves every other field at its default, so
// tests that add nothing else get a control with no centre, label or colour of its own.
Def point(const std::string& param) {
    Def d;
    d.type = XMLEffectDefinition::OVERLAY_POINT;
    d.param = param;
    return d;
}

// The shipped pair: a cyan target on the optical centre and a magenta line shown for the non-radial falloffs.
std::vector<Def> shippedDefs() {
    // Both shipped controls read "optical_center", so the target's grab point and the line's
    // centre grab sit on the same spot. The labels are what the draw test later reads back from
    // the text calls.
    Def target = point("optical_center");
    target.style = "target";
    target.color = {0.0f, 1.0f, 1.0f, true};
    target.label = "Optical Center";
    Def line;
    line.type = XMLEffectDefinition::OVERLAY_LINE;
    line.center = "optical_center";
    line.angle = "falloff_angle";
    line.color = {1.0f, 0.0f, 1.0f, true};
    line.label = "Falloff";
    // The line is hidden while falloff_type is 0. That is why a radial host records one colour
    // call and the other falloff types record two.
    line.visibleWhen = "falloff_type != 0";
    return {target, line};
}

// Optical centre at the origin, angle 0 and the overlay toggle on. Tests that need the toggle off
// or absent overwrite or clear `bools` after this.
FakeParamHost shippedHost(int falloffType) {
    FakeParamHost host;
    host.vec2["optical_center"] = {0.0, 0.0};
    host.doubles["falloff_angle"] = 0.0;
    host.numerics["falloff_type"] = falloffType;
    host.bools["show_overlays"] = true;
    return host;
}

// Only the pen position is set. With default draw args the tests treat (960, 540) as the frame
// centre and (1920, 1080) as the far corner.
OverlayPenArgs pen(double x, double y) {
    OverlayPenArgs a;
    a.penPosition = {x, y};
    return a;
}

TEST(OverlayManager, ShippedOverlaysDrawInTheirColoursAndTheLineOnlyForNonRadialFalloff) {
    for (int falloffType : {0, 1, 2}) {
        FakeParamHost host = shippedHost(falloffType);
        OverlayManager manager(host, shippedDefs(), XMLEffectDefinition::COORDS_CENTERED_ASPECT);
        RecordingSurface surface;
        EXPECT_TRUE(manager.draw(surface, OverlayDrawArgs{}));
        const auto colours = surface.of("color");
        const auto texts = surface.of("text");
        // An ASSERT rather than an EXPECT, so a wrong count stops this iteration before
        // `colours[1]` or `texts[1]` is indexed.
        ASSERT_EQ(colours.size(), falloffType == 0 ? 1u : 2u) << falloffType;
        EXPECT_EQ(colours[0].values, (std::vector<double>{0, 1, 1, 1}));
        EXPECT_EQ(texts[0].text, "Optical Center");
        if (falloffType != 0) {
            EXPECT_EQ(colours[1].values, (std::vector<double>{1, 0, 1, 1}));
            EXPECT_EQ(texts[1].text, "Falloff");
        }
        // Target centred on the image: (0, 0) in centred-aspect units.
        const auto rings = surface.of("ellipse");
        // The ellipse's four values are two opposite box corners, and their midpoint is the ring
        // centre. Origin in centred-aspect units lands on (960, 540), half of a 1920x1080 frame.
        EXPECT_DOUBLE_EQ((rings[0].values[0] + rings[0].values[2]) / 2, 960.0);
        EXPECT_DOUBLE_EQ((rings[0].values[1] + rings[0].values[3]) / 2, 540.0);
    }
}

TEST(OverlayManager, TargetDragWritesCentredAspectUnitsInOneEditBlock) {
    FakeParamHost host = shippedHost(1);
    OverlayManager manager(host, shippedDefs(), XMLEffectDefinition::COORDS_CENTERED_ASPECT);
    RecordingSurface surface;
    manager.draw(surface, OverlayDrawArgs{});
    // The line is declared later and lies on top, but the centre grab of both is the same point:
    // the line takes it and moves the centre.
    ASSERT_TRUE(manager.penDown(pen(965, 545)));
    EXPECT_TRUE(manager.penMotion(pen(1920, 1080)));
    EXPECT_TRUE(manager.penUp(pen(1920, 1080)));
    // Worked number: the pen at (1920, 1080) is 960 pixels right of and 540 above the centre.
    // Centred-aspect units measure in frame heights, so x = 960/1080 ≈ 0.889 and y = 540/1080 =
    // 0.5.
    EXPECT_NEAR(host.vec2["optical_center"].first, 1920.0 / 1080.0 / 2.0, 1e-9);
    EXPECT_NEAR(host.vec2["optical_center"].second, 0.5, 1e-9);
    EXPECT_EQ(host.events.front(), "begin Drag line center");
    EXPECT_EQ(host.events.back(), "end");
    // No edit block is left open once the pen is up.
    EXPECT_EQ(host.openBlocks, 0);

    // With falloff 0 the line is hidden, so the target takes the pen and the block is named after
    // the parameter instead of "line center".
    FakeParamHost radial = shippedHost(0);
    OverlayManager radialManager(radial, shippedDefs(), XMLEffectDefinition::COORDS_CENTERED_ASPECT);
    ASSERT_TRUE(radialManager.penDown(pen(960, 540)));
    radialManager.penMotion(pen(0, 0));
    radialManager.penUp(pen(0, 0));
    // Pen (0, 0) is the bottom-left corner: -960/1080 in x and -0.5 in y.
    EXPECT_NEAR(radial.vec2["optical_center"].first, -1920.0 / 1080.0 / 2.0, 1e-9);
    EXPECT_NEAR(radial.vec2["optical_center"].second, -0.5, 1e-9);
    // Motion and pen-up each write the centre once inside the single block, then the block ends.
    EXPECT_EQ(radial.events, (std::vector<std::string>{"begin Drag optical_center", "vec2 optical_center in block",
                                                       "vec2 optical_center in block", "end"}));
}

TEST(OverlayManager, LaterControlWinsOverlappingPenDown) {
    FakeParamHost host;
    host.vec2["a"] = {0.5, 0.5};
    host.vec2["b"] = {0.5, 0.5};
    // In UV units (0.5, 0.5) is the frame centre, so both points lie under the pen at (960, 540).
    OverlayManager manager(host, {point("a"), point("b")}, XMLEffectDefinition::COORDS_UV);
    ASSERT_TRUE(manager.penDown(pen(960, 540)));
    // The later definition, "b", wins the pen-down.
    EXPECT_EQ(host.events.at(0), "begin Drag b");
}

TEST(OverlayManager, OverlayToggleOffDrawsNothingAndTakesNoPen) {
    FakeParamHost host = shippedHost(1);
    host.bools["show_overlays"] = false;
    OverlayManager manager(host, shippedDefs(), XMLEffectDefinition::COORDS_CENTERED_ASPECT);
    RecordingSurface surface;
    // With the toggle off, draw returns false, emits no calls, refuses every pen event and writes
    // nothing.
    EXPECT_FALSE(manager.draw(surface, OverlayDrawArgs{}));
    EXPECT_TRUE(surface.calls.empty());
    EXPECT_FALSE(manager.penDown(pen(960, 540)));
    EXPECT_FALSE(manager.penMotion(pen(0, 0)));
    EXPECT_FALSE(manager.penUp(pen(0, 0)));
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(host.vec2["optical_center"], (std::pair<double, double>{0.0, 0.0}));
}

TEST(OverlayManager, WithoutToggleParameterOverlaysAreOn) {
    FakeParamHost host = shippedHost(1);
    // With no bool parameters at all, there is no toggle to read and overlays count as enabled.
    host.bools.clear();
    OverlayManager manager(host, shippedDefs(), XMLEffectDefinition::COORDS_CENTERED_ASPECT);
    EXPECT_TRUE(manager.areOverlaysEnabled(0.0));
}

TEST(OverlayManager, DragCutShortClosesItsEditBlock) {
    // Overlays switched off mid-drag.
    FakeParamHost host = shippedHost(0);
    OverlayManager manager(host, shippedDefs(), XMLEffectDefinition::COORDS_CENTERED_ASPECT);
    ASSERT_TRUE(manager.penDown(pen(960, 540)));
    host.bools["show_overlays"] = false;
    // Motion after the toggle goes off returns false and closes the open block there. The later
    // pen-up neither reopens it nor closes it a second time.
    EXPECT_FALSE(manager.penMotion(pen(100, 100)));
    EXPECT_EQ(host.openBlocks, 0);
    EXPECT_FALSE(manager.penUp(pen(100, 100)));
    EXPECT_EQ(host.openBlocks, 0);

    // A second pen-down without the first pen-up, and a manager dropped mid-drag.
    FakeParamHost again = shippedHost(0);
    OverlayManager other(again, shippedDefs(), XMLEffectDefinition::COORDS_CENTERED_ASPECT);
    ASSERT_TRUE(other.penDown(pen(960, 540)));
    ASSERT_TRUE(other.penDown(pen(960, 540)));
    // A second pen-down while a drag is open still leaves exactly one block open, not two.
    EXPECT_EQ(again.openBlocks, 1);
    other.abandonDrag();
    EXPECT_EQ(again.openBlocks, 0);
}

TEST(OverlayManager, KindsAreMadeFromDefinitionsAndQualifiersSkipped) {
    FakeParamHost host;
    std::vector<Def> defs;
    // One definition per type value from point through qualifier, each with both a parameter and a
    // centre name. Seven controls result because the qualifier kind makes none.
    for (int type = XMLEffectDefinition::OVERLAY_POINT; type <= XMLEffectDefinition::OVERLAY_QUALIFIER; ++type) {
        Def d;
        d.type = static_cast<XMLEffectDefinition::OverlayType>(type);
        d.param = "p";
        d.center = "c";
        defs.push_back(d);
    }
    OverlayManager manager(host, defs, XMLEffectDefinition::COORDS_UV);
    EXPECT_EQ(manager.size(), 7u);
    // Nothing readable: every kind draws at its defaults without failing.
    RecordingSurface surface;
    EXPECT_TRUE(manager.draw(surface, OverlayDrawArgs{}));
    // Each of the seven controls sets one colour.
    EXPECT_EQ(surface.of("color").size(), 7u);

    OverlayManager empty(host, {}, XMLEffectDefinition::COORDS_UV);
    // A manager with no controls draws nothing and takes no pen.
    EXPECT_FALSE(empty.draw(surface, OverlayDrawArgs{}));
    EXPECT_FALSE(empty.penDown(pen(0, 0)));
}

TEST(OverlayDefinitionRegistry, StoresReplacesAndAnswersUnknownNames) {
    // The registry is a shared instance, so entries stay after this test. The second registration
    // under the same name replaces both the list and the coordinate system.
    OverlayDefinitionRegistry& registry = OverlayDefinitionRegistry::getInstance();
    registry.registerOverlays("registry test", {point("a")}, XMLEffectDefinition::COORDS_CENTERED);
    registry.registerOverlays("registry test", {point("a"), point("b")}, XMLEffectDefinition::COORDS_CENTERED_ASPECT);
    registry.setActiveEffect("registry test");
    EXPECT_EQ(registry.getActiveEffect(), "registry test");
    ASSERT_TRUE(registry.getOverlays("registry test").has_value());
    EXPECT_EQ(registry.getOverlays("registry test")->size(), 2u);
    EXPECT_EQ(registry.getCoordSystem("registry test"), XMLEffectDefinition::COORDS_CENTERED_ASPECT);
    EXPECT_FALSE(registry.getOverlays("unknown").has_value());
    // An unknown name yields no overlays and falls back to UV coordinates.
    EXPECT_EQ(registry.getCoordSystem("unknown"), XMLEffectDefinition::COORDS_UV);
}

}  // namespace
