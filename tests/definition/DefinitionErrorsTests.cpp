// Malformed and hostile definitions: each fails with its own message and nothing crashes.
#include <gtest/gtest.h>

#include <string>

#include "definition/XMLEffectDefinition.h"
#include "tests/definition/DefinitionTestSupport.h"
#include "tests/definition/LogCapture.h"

using namespace deftest;

namespace {

// One document that parseFromEmbeddedXML must reject, together with the text its log must contain.
struct MalformedCase {
    // Shown through SCOPED_TRACE when the case fails.
    const char* what;
    std::string document;
    std::string message;  // must appear in the log
};

// Nine float buffers b0..b8, one more than the eight accepted. Each buffer is valid on its own, so
// only the count check can fail.
std::string nineDeviceBuffers() {
    std::string buffers = "<device_buffers>";
    for (int i = 0; i < 9; ++i) {
        buffers += "<buffer name=\"b" + std::to_string(i) + "\" type=\"float\" count=\"1\"/>";
    }
    return buffers + "</device_buffers>";
}

// Two groups, G and H, for the page cases to place. Each holds one parameter reference.
const std::string kUIGroups = R"(<ui><group name="G"><parameter>a</parameter></group>
<group name="H"><parameter>n</parameter></group></ui>)";

// Most expected messages start with the parse prefix. The two missing-effect-element cases expect
// their message without it.
std::vector<MalformedCase> malformedCases() {
    // Prefix shared by most expected messages.
    const std::string parse = "Failed to parse embedded XML: ";
    // Expected messages are exact texts, including their quoting and lists. The oversized slot
    // count is expected as 2147483647 rather than as written, and the unknown-group case lists 'G'
    // and 'H' in that order.
    return {
        // Document level
        {"non-XML text", "this is not xml at all", parse},
        {"empty text", "", parse},
        {"truncated text", withSections("").substr(0, 60), parse},
        {"no effect element", "<?xml version=\"1.0\"?><filter name=\"E\"/>",
         "Embedded XML does not contain an effect element"},
        {"effect not at root", "<root><effect name=\"E\" category=\"C\">" + kPipeline + "</effect></root>",
         "Embedded XML does not contain an effect element"},
        {"no name", effect(kPipeline, R"(category="C")"), parse + "Effect must have a name attribute"},
        {"no category", effect(kPipeline, R"(name="E")"), parse + "Effect must have a category attribute"},
        {"no pipeline", effect(kParameters), parse + "Effect must have a <pipeline> section with <process> children"},
        // Inputs and textures
        {"input without name", withSections("<inputs><source label=\"L\"/></inputs>"),
         parse + "Input source must have a name attribute"},
        {"texture without name", withSections("<resources><texture file=\"t.exr\"/></resources>"),
         parse + "Resource texture must have a name attribute"},
        {"texture without file", withSections("<resources><texture name=\"t\"/></resources>"),
         parse + "Resource texture must have a file attribute"},
        // Parameters
        {"parameter without name", effect("<parameters><parameter type=\"float\"/></parameters>" + kPipeline),
         parse + "Parameter must have a name attribute"},
        {"parameter without type", effect("<parameters><parameter name=\"p\"/></parameters>" + kPipeline),
         parse + "Parameter must have a type attribute"},
        {"duplicate parameter",
         effect("<parameters><parameter name=\"p\" type=\"float\"/><parameter name=\"p\" type=\"int\"/></parameters>" +
                kPipeline),
         parse + "Duplicate parameter name: p"},
        {"resolution_scaled int",
         effect("<parameters><parameter name=\"count\" type=\"int\" resolution_scaled=\"true\"/></parameters>" +
                kPipeline),
         parse + "resolution_scaled=\"true\" is only supported on float/double/vec2 parameters (parameter 'count' "
                 "has type 'int')"},
        {"option without value",
         effect("<parameters><parameter name=\"c\" type=\"choice\"><option label=\"L\"/></parameter></parameters>" +
                kPipeline),
         parse + "Option must have a value attribute"},
        {"component without name",
         effect("<parameters><parameter name=\"v\" type=\"vec3\"><component default=\"1\"/></parameter></parameters>" +
                kPipeline),
         parse + "Component must have a name attribute"},
        {"empty piece in a vector default",
         effect("<parameters><parameter name=\"v\" type=\"vec2\" default=\"1,\"/></parameters>" + kPipeline),
         parse + "Parameter 'v': default list entry '' is not a number"},
        {"word in a vector range",
         effect("<parameters><parameter name=\"v\" type=\"vec2\" default=\"1,1\" min=\"0,low\"/></parameters>" +
                kPipeline),
         parse + "Parameter 'v': min list entry 'low' is not a number"},
        {"NaN default",
         effect("<parameters><parameter name=\"f\" type=\"float\" default=\"nan\"/></parameters>" + kPipeline),
         parse + "Parameter 'f': default=\"nan\" is not a finite number"},
        {"infinite max",
         effect("<parameters><parameter name=\"f\" type=\"double\" max=\"inf\"/></parameters>" + kPipeline),
         parse + "Parameter 'f': max=\"inf\" is not a finite number"},
        {"overflowing display max",
         effect("<parameters><parameter name=\"f\" type=\"float\" displayMax=\"1e999\"/></parameters>" + kPipeline),
         parse + "Parameter 'f': displayMax=\"1e999\" is not a finite number"},
        {"overflowing vector piece",
         effect("<parameters><parameter name=\"v\" type=\"vec2\" default=\"1e400,0\"/></parameters>" + kPipeline),
         parse + "Parameter 'v': default list entry '1e400' is not a finite number"},
        {"NaN component",
         effect("<parameters><parameter name=\"v\" type=\"color\"><component name=\"r\" "
                "max=\"NaN\"/></parameter></parameters>" +
                kPipeline),
         parse + "Parameter 'v': max=\"NaN\" is not a finite number"},
        {"int beyond int range",
         effect("<parameters><parameter name=\"i\" type=\"int\" max=\"1e12\"/></parameters>" + kPipeline),
         parse + "Parameter 'i': max is outside the integer range"},
        {"choice default beyond int range",
         effect("<parameters><parameter name=\"c\" type=\"choice\" default=\"-3e9\"><option value=\"a\"/>"
                "</parameter></parameters>" +
                kPipeline),
         parse + "Parameter 'c': default is outside the integer range"},
        // <ui>
        {"empty top-level reference", withSections("<ui><parameter></parameter></ui>"),
         parse + "Top-level parameter reference in <ui> cannot be empty"},
        {"unknown top-level reference", withSections("<ui><parameter>ghost</parameter></ui>"),
         parse + "Referenced top-level parameter does not exist: ghost"},
        {"group without name", withSections("<ui><group><parameter>a</parameter></group></ui>"),
         parse + "group must have a name attribute"},
        {"duplicate group",
         withSections("<ui><group name=\"G\"><parameter>a</parameter></group>"
                      "<group name=\"G\"><parameter>n</parameter></group></ui>"),
         parse + "Duplicate group name: G"},
        {"column without name",
         withSections("<ui><group name=\"G\"><column><parameter>a</parameter></column>"
                      "</group></ui>"),
         parse + "Column must have a name attribute"},
        {"empty reference in group", withSections("<ui><group name=\"G\"><parameter/></group></ui>"),
         parse + "Parameter reference cannot be empty"},
        {"unknown reference in column",
         withSections("<ui><group name=\"G\"><column name=\"c\"><parameter>ghost</parameter></column></group></ui>"),
         parse + "Referenced parameter does not exist: ghost"},
        {"empty group", withSections("<ui><group name=\"G\" tooltip=\"t\"/></ui>"),
         parse + "group must contain either columns or direct parameter references"},
        // <pages>
        {"page without name", withSections(kUIGroups + "<pages><page><group>G</group></page></pages>"),
         parse + "<page> must have a name attribute"},
        {"reserved page name", withSections(kUIGroups + "<pages><page name=\"Global\"><group>G</group></page></pages>"),
         parse + "<page name=\"Global\"> uses a framework-reserved page name"},
        {"reserved page name Audio",
         withSections(kUIGroups + "<pages><page name=\"Audio\"><group>G</group></page></pages>"),
         parse + "<page name=\"Audio\"> uses a framework-reserved page name"},
        {"overflow suffix", withSections(kUIGroups + "<pages><page name=\"Main (2)\"><group>G</group></page></pages>"),
         parse + "<page name=\"Main (2)\"> ends in \" (N)\", which is reserved for overflow tabs"},
        {"duplicate page",
         withSections(kUIGroups + "<pages><page name=\"P\"><group>G</group></page><page name=\"P\"><group>H</group>"
                                  "</page></pages>"),
         parse + "Duplicate page name: P"},
        {"empty group reference", withSections(kUIGroups + "<pages><page name=\"P\"><group/></page></pages>"),
         parse + "<group> reference in <page> 'P' cannot be empty"},
        {"unknown group", withSections(kUIGroups + "<pages><page name=\"P\"><group>Nope</group></page></pages>"),
         parse + "Unknown group 'Nope' referenced in <page> 'P'. Available groups: 'G', 'H'"},
        {"group on two pages",
         withSections(kUIGroups + "<pages><page name=\"P\"><group>G</group></page><page name=\"Q\"><group>G</group>"
                                  "</page></pages>"),
         parse + "Group 'G' is referenced more than once in <pages> (first on page 'P', again on page 'Q')"},
        {"top-level twice on one page",
         withSections(kUIGroups + "<pages><page name=\"P\"><top-level/><top-level/></page></pages>"),
         parse + "<top-level/> appears on more than one page (first on page 'P', again on page 'P')"},
        {"unknown page element", withSections(kUIGroups + "<pages><page name=\"P\"><column>G</column></page></pages>"),
         parse + "Unknown element <column> in <page> 'P'. Valid elements: <group>, <top-level/>"},
        {"empty page", withSections(kUIGroups + "<pages><page name=\"P\"><!-- nothing --></page></pages>"),
         parse + "<page name=\"P\"> has no items; Flame names tabs by sequential definition, so an empty page "
                 "shifts every later tab name"},
        // Pipeline and buffers
        {"count dispatch without buffer",
         withSections("", "<pipeline><process><cuda file=\"scatter.cu\" dispatch=\"count\"/></process></pipeline>"),
         parse + "Kernel 'scatter.cu' has dispatch=\"count\" but no buffer attribute"},
        {"condition without parameter", withSections("<identity_conditions><condition/></identity_conditions>"),
         parse + "Condition must have a parameter element"},
        {"condition parameter without name",
         withSections("<identity_conditions><condition><parameter operator=\"equal\"/></condition>"
                      "</identity_conditions>"),
         parse + "Parameter in condition must have a name attribute"},
        {"condition parameter without operator",
         withSections("<identity_conditions><condition><parameter name=\"a\"/></condition></identity_conditions>"),
         parse + "Parameter in condition must have an operator attribute"},
        {"condition on unknown parameter",
         withSections("<identity_conditions><condition><parameter name=\"ghost\" operator=\"equal\"/></condition>"
                      "</identity_conditions>"),
         parse + "Referenced parameter does not exist: ghost"},
        {"condition with NaN value",
         withSections("<identity_conditions><condition><parameter name=\"a\" operator=\"equal\" value=\"nan\"/>"
                      "</condition></identity_conditions>"),
         parse + "Condition on 'a' has a value that is not a finite number: 'nan'"},
        {"accumulation buffer without name", withSections("<accumulation_buffers><buffer/></accumulation_buffers>"),
         parse + "Accumulation buffer must have a name attribute"},
        {"duplicate accumulation buffer",
         withSections("<accumulation_buffers><buffer name=\"acc\"/><buffer name=\"acc\"/></accumulation_buffers>"),
         parse + "Duplicate accumulation buffer name: acc"},
        {"device buffer without name",
         withSections("<device_buffers><buffer type=\"float\" count=\"4\"/></device_buffers>"),
         parse + "Device buffer must have a name attribute"},
        {"device buffer without type",
         withSections("<device_buffers><buffer name=\"d\" count=\"4\"/></device_buffers>"),
         parse + "Device buffer 'd' must have a type attribute"},
        {"device buffer of bad type",
         withSections("<device_buffers><buffer name=\"d\" type=\"double\" count=\"4\"/></device_buffers>"),
         parse + "Device buffer 'd' has invalid type 'double'. Valid types: float, float2, float3, float4, int, "
                 "uint32, uint64"},
        {"device buffer without count",
         withSections("<device_buffers><buffer name=\"d\" type=\"int\"/></device_buffers>"),
         parse + "Device buffer 'd' must have a count attribute"},
        {"duplicate device buffer",
         withSections("<device_buffers><buffer name=\"d\" type=\"int\" count=\"1\"/><buffer name=\"d\" "
                      "type=\"int\" count=\"2\"/></device_buffers>"),
         parse + "Duplicate device buffer name: d"},
        {"absurd audio slot count",
         withSections("<audio_reactive slots=\"99999999999\"><target name=\"a\"/></audio_reactive>"),
         parse + "<audio_reactive slots=\"2147483647\"> exceeds the maximum of 64 slots"},
        {"nine device buffers", withSections(nineDeviceBuffers()), parse + "Too many device buffers (9). Maximum is 8"},
        {"process executions from a resolution-scaled parameter",
         withSections("", "<pipeline><process executions=\"param:px\"><cuda file=\"k.cu\"/></process></pipeline>"),
         parse + "executions=\"param:px\" (process level) references a resolution_scaled parameter - pass counts "
                 "must not vary with render scale. Remove resolution_scaled from 'px' or drive executions from an "
                 "int parameter."},
        {"effect executions from a resolution-scaled parameter",
         withSections("", "<pipeline executions=\"param:px\"><process><cuda file=\"k.cu\"/></process></pipeline>"),
         parse + "executions=\"param:px\" (effect/pipeline level) references a resolution_scaled parameter"},
    };
}

// Each case gets a fresh definition and log capture, so a message logged by an earlier case cannot
// satisfy a later one.
TEST(MalformedDefinition, EachFailsWithItsMessage) {
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        XMLEffectDefinition def;
        // EXPECT rather than ASSERT, so every case runs even after one fails.
        EXPECT_FALSE(def.parseFromEmbeddedXML(c.document.c_str()));
        // On failure the whole captured log is printed, to show what was logged instead.
        EXPECT_TRUE(log.contains(c.message)) << "log was:\n" << log.text();
    }
}

// A null pointer is rejected with its own error line rather than being parsed.
TEST(MalformedDefinition, NullTextIsRefused) {
    LogCapture log;
    XMLEffectDefinition def;
    EXPECT_FALSE(def.parseFromEmbeddedXML(nullptr));
    // The expected line includes the [ERROR] level tag, not just the message text.
    EXPECT_TRUE(log.contains("[ERROR] Embedded XML content is null"));
}

// Executions driven by an ordinary parameter, by a name that matches no parameter, or missing
// altogether are all accepted. Only resolution_scaled parameters are refused, as the malformed
// cases check.
TEST(MalformedDefinition, ExecutionsFromAnOrdinaryParameterPass) {
    for (const char* pipeline :
         {"<pipeline><process executions=\"param:n\"><cuda file=\"k.cu\"/></process></pipeline>",
          "<pipeline><process executions=\"param:missing\"><cuda file=\"k.cu\"/></process></pipeline>",
          "<pipeline/>"}) {
        SCOPED_TRACE(pipeline);
        XMLEffectDefinition def;
        EXPECT_TRUE(def.parseFromEmbeddedXML(withSections("", pipeline).c_str()));
    }
}

// Eight is the limit: the nine-buffer case fails, while this one must parse and keep all eight in
// order.
TEST(MalformedDefinition, EightDeviceBuffersAreAccepted) {
    std::string buffers = "<device_buffers>";
    // Each of the seven valid types named in the bad-type message, with float repeated as the
    // eighth.
    const char* types[] = {"float", "float2", "float3", "float4", "int", "uint32", "uint64", "float"};
    for (int i = 0; i < 8; ++i) {
        buffers += "<buffer name=\"b" + std::to_string(i) + "\" type=\"" + types[i] + "\" count=\"width*height\"/>";
    }
    buffers += "</device_buffers>";
    XMLEffectDefinition def;
    ASSERT_TRUE(def.parseFromEmbeddedXML(withSections(buffers).c_str()));
    // ASSERT, so the indexing below never runs on a shorter list.
    ASSERT_EQ(def.getDeviceBuffers().size(), 8u);
    // Index 6 is the seventh buffer, so its type shows the order was kept.
    EXPECT_EQ(def.getDeviceBuffers()[6].type, "uint64");
    // The count expression is stored as written, not evaluated.
    EXPECT_EQ(def.getDeviceBuffers()[7].count, "width*height");
}

// Structures far deeper or wider than any definition; they must end in a clean answer, not a crash.
TEST(HostileDefinition, DeepAndWideStructuresAreHandled) {
    // 200000 levels of nesting, far more than any definition uses.
    const int depth = 200000;
    std::string deepElements;
    // Each level adds "<x>" and "</x>", 3 + 4 = 7 bytes, so 200000 levels need 1,400,000 bytes.
    deepElements.reserve(depth * 7);
    for (int i = 0; i < depth; ++i) deepElements += "<x>";
    for (int i = 0; i < depth; ++i) deepElements += "</x>";

    std::string deepOverlays = "<overlays>";
    // Each level opens a vector with a center attribute, so every level lies in the overlay
    // section the parser reads, unlike the unknown <x> elements.
    for (int i = 0; i < 5000; ++i) deepOverlays += "<vector center=\"c\">";
    for (int i = 0; i < 5000; ++i) deepOverlays += "</vector>";
    deepOverlays += "</overlays>";

    std::string deepDoctype = "<!DOCTYPE effect [";
    // 100000 "<![" openings inside a DOCTYPE with no matching close. This document must fail to
    // parse, not crash.
    for (int i = 0; i < 100000; ++i) deepDoctype += "<![";
    deepDoctype += "]>";

    std::string manyParameters = "<parameters>";
    // 20000 distinct float parameters p0..p19999, so no duplicate-name error can stop the parse
    // early.
    for (int i = 0; i < 20000; ++i) {
        manyParameters += "<parameter name=\"p" + std::to_string(i) + "\" type=\"float\"/>";
    }
    manyParameters += "</parameters>";

    // parses holds the expected answer. Besides the deep cases, a name attribute of 1 << 20 =
    // 1048576 characters and out-of-range numbers in lenient fields must still parse.
    const struct {
        const char* what;
        std::string document;
        // False only for the unterminated doctype.
        bool parses;
    } cases[] = {
        {"deeply nested unknown elements", effect(deepElements + kPipeline), true},
        {"deeply nested overlays", effect(kPipeline + deepOverlays), true},
        {"unterminated nested doctype", deepDoctype + effect(kPipeline), false},
        {"twenty thousand parameters", effect(manyParameters + kPipeline), true},
        {"huge attribute", effect(kPipeline, "name=\"" + std::string(1 << 20, 'n') + "\" category=\"C\""), true},
        {"numbers beyond double range in lenient fields",
         effect("<resources><texture name=\"t\" file=\"t.exr\" channels=\"99999999999999999999\"/></resources>" +
                std::string("<pipeline><process><cuda file=\"k\" executions=\"-99999999999999999999\"/></process>") +
                "</pipeline><overlays><point param=\"p\" fixed_x=\"1e99\" color=\"nan,inf,-1\"/></overlays>"),
         true},
    };
    // A fresh definition for each case, traced by its description.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XMLEffectDefinition def;
        // Each document must give exactly its expected answer, and a crash ends the whole test
        // binary.
        EXPECT_EQ(def.parseFromEmbeddedXML(c.document.c_str()), c.parses);
    }
}

TEST(HostileDefinition, NestedOverlaysAreCappedAndNonFiniteFloatsFallBack) {
    // 1e99 is beyond float range and nan is not finite, so both fields are expected to fall back
    // to defaults.
    std::string overlays = "<overlays><point param=\"p\" fixed_x=\"1e99\" fixed_magnitude=\"nan\">";
    // Fifty nested radius overlays inside a single point.
    for (int i = 0; i < 50; ++i) overlays += "<radius param=\"r\">";
    for (int i = 0; i < 50; ++i) overlays += "</radius>";
    overlays += "</point></overlays>";
    XMLEffectDefinition def;
    ASSERT_TRUE(def.parseFromEmbeddedXML(effect(kPipeline + overlays).c_str()));
    // The point is the only top-level overlay; the radii all nest beneath it.
    ASSERT_EQ(def.getOverlays().size(), 1u);
    const XMLEffectDefinition::OverlayDef& point = def.getOverlays()[0];
    // 0.5 and 0.1 are the fallbacks this test expects for fixed_x and fixed_magnitude.
    EXPECT_FLOAT_EQ(point.fixedX, 0.5f);
    EXPECT_FLOAT_EQ(point.fixedMagnitude, 0.1f);
    int depth = 0;
    // Follows the first sub-overlay at each level and stops at the first overlay with no children.
    for (const XMLEffectDefinition::OverlayDef* o = &point; !o->subOverlays.empty(); o = &o->subOverlays[0]) {
        ++depth;
    }
    // Some nesting survives, but fewer than the fifty levels written.
    EXPECT_GT(depth, 0);
    EXPECT_LT(depth, 50);
}

}  // namespace
