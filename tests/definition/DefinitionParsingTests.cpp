// Parsing rules of the definition sections: inference, repairs, components, layout, overlays and audio targets.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "definition/XMLEffectDefinition.h"
#include "tests/definition/DefinitionTestSupport.h"
#include "tests/definition/LogCapture.h"

using namespace deftest;

namespace {

// Wraps parsing of one document and records a non-fatal failure that prints the document; the
// definition is returned even when parsing fails, so later checks in the calling test still run
// against whatever was parsed.
XMLEffectDefinition parsed(const std::string& document) {
    XMLEffectDefinition def;
    EXPECT_TRUE(def.parseFromEmbeddedXML(document.c_str())) << document;
    return def;
}

// Each row gives the effect's attributes and extra body, then the expected name, persistent name,
// context, frame-varying flag and debug level; kPipeline is appended to every body.
TEST(DefinitionMetadata, NamesContextAndDefaults) {
    const struct {
        const char* attrs;
        const char* body;
        const char* name;
        const char* persistent;
        const char* context;
        bool frameVarying;
        const char* debugLevel;
    } cases[] = {
        {R"(name="Y" shipped_name="X" category="C")", "", "Y", "X", "filter", true, "none"},
        {R"(name="Y" category="C" frame_varying="no" debug_level="debug")", "", "Y", "Y", "filter", false, "debug"},
        {R"(name="Y" category="C")", "<context>transition</context>", "Y", "Y", "transition", true, "none"},
        {R"(name="Y" category="C")", "<context>generator</context>", "Y", "Y", "filter", true, "none"},
    };
    // Row 1 shows that shipped_name becomes the persistent name and that it otherwise falls back
    // to name; row 4 expects a 'generator' context to read back as 'filter'.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attrs);
        const XMLEffectDefinition def = parsed(effect(std::string(c.body) + kPipeline, c.attrs));
        EXPECT_EQ(def.getName(), c.name);
        EXPECT_EQ(def.getPersistentName(), c.persistent);
        EXPECT_EQ(def.getContext(), c.context);
        // Only the 'transition' context is expected to set isTransition, so this check is derived
        // from the row instead of being a separate column.
        EXPECT_EQ(def.isTransition(), std::string(c.context) == "transition");
        EXPECT_EQ(def.isFrameVarying(), c.frameVarying);
        EXPECT_EQ(def.getDebugLevel(), c.debugLevel);
    }
}

// The first parse declares a source input and the second declares none; the second parse must
// discard the first one's inputs and parameters rather than adding to them.
TEST(DefinitionMetadata, ReparsingStartsClean) {
    XMLEffectDefinition def;
    ASSERT_TRUE(def.parseFromEmbeddedXML(withSections("<inputs><source name=\"A\"/></inputs>").c_str()));
    ASSERT_TRUE(def.parseFromEmbeddedXML(effect(kPipeline).c_str()));
    EXPECT_TRUE(def.getInputs().empty());
    EXPECT_TRUE(def.getParameters().empty());
    EXPECT_FALSE(def.hasParameter("a"));
}

// isMask is -1 when is_mask is absent, 1 or 0 when it is given, so the expected values keep
// "unset" apart from "false".
TEST(DefinitionInputs, NoInputModeAndOptionalInference) {
    const struct {
        const char* source;
        const char* noinput;
        bool optional;
        int isMask;
    } cases[] = {
        {R"(<source name="S"/>)", "error", false, -1},
        {R"(<source name="S" optional="true"/>)", "white", true, -1},
        {R"(<source name="S" noinput="black"/>)", "black", true, -1},
        {R"(<source name="S" noinput="error" optional="true"/>)", "error", true, -1},
        {R"(<source name="S" noinput="transparent" optional="0"/>)", "transparent", false, -1},
        {R"(<source name="S" is_mask="yes"/>)", "error", false, 1},
        {R"(<source name="S" is_mask="false"/>)", "error", false, 0},
    };
    // Rows 2 and 3 show the inference both ways: optional="true" alone gives noinput 'white', and
    // a non-error noinput alone makes the input optional; rows 4 and 5 show that explicit
    // attributes win over inference.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const XMLEffectDefinition def = parsed(withSections(std::string("<inputs>") + c.source + "</inputs>"));
        ASSERT_EQ(def.getInputs().size(), 1u);
        const InputDef& input = def.getInputs()[0];
        EXPECT_EQ(input.label, "S");
        EXPECT_EQ(input.noinput, c.noinput);
        EXPECT_EQ(input.optional, c.optional);
        EXPECT_EQ(input.is_mask, c.isMask);
    }
}

// Unknown names map to fallbacks: 'purple' gives 2, the same as 'white', and 'wobble' gives 0, the
// same as 'clamp'.
TEST(DefinitionInputs, ModesAsNumbers) {
    EXPECT_EQ(XMLEffectDefinition::noInputModeToInt("error"), 0);
    EXPECT_EQ(XMLEffectDefinition::noInputModeToInt("black"), 1);
    EXPECT_EQ(XMLEffectDefinition::noInputModeToInt("white"), 2);
    EXPECT_EQ(XMLEffectDefinition::noInputModeToInt("transparent"), 3);
    EXPECT_EQ(XMLEffectDefinition::noInputModeToInt("purple"), 2);
    EXPECT_EQ(XMLEffectDefinition::borderModeToInt("clamp"), 0);
    EXPECT_EQ(XMLEffectDefinition::borderModeToInt("repeat"), 1);
    EXPECT_EQ(XMLEffectDefinition::borderModeToInt("mirror"), 2);
    EXPECT_EQ(XMLEffectDefinition::borderModeToInt("black"), 3);
    EXPECT_EQ(XMLEffectDefinition::borderModeToInt("wobble"), 0);
}

// LogCapture is created before parsing so that it records the repair messages emitted while the
// resources are read.
TEST(DefinitionResources, LenientValuesAreRepairedWithALogLine) {
    LogCapture log;
    const XMLEffectDefinition def = parsed(withSections(R"(<resources>
        <texture name="a" file="a.exr" channels="0" sampler="cubic" wrap="border"/>
        <texture name="b" file="b.exr" channels="7"/>
        <texture name="c" file="c.exr" channels="1" sampler="nearest" wrap="repeat"/>
      </resources>)"));
    // Texture a has three bad values and b has only a bad channel count, while c is valid and must
    // pass through unchanged; out-of-range channel counts such as 0 and 7 both become 4, while 1
    // is kept.
    const auto& res = def.getBundledResources();
    ASSERT_EQ(res.size(), 3u);
    EXPECT_EQ(res[0].channels, 4);
    EXPECT_EQ(res[0].sampler, "linear");
    EXPECT_EQ(res[0].wrap, "mirror");
    EXPECT_EQ(res[1].channels, 4);
    EXPECT_EQ(res[2].channels, 1);
    EXPECT_EQ(res[2].sampler, "nearest");
    EXPECT_EQ(res[2].wrap, "repeat");
    EXPECT_TRUE(log.contains("Resource 'a': invalid sampler 'cubic', using 'linear'"));
    EXPECT_TRUE(log.contains("Resource 'a': invalid wrap 'border', using 'mirror'"));
    EXPECT_TRUE(log.contains("Resource 'a': invalid channels 0, using 4"));
    EXPECT_TRUE(log.contains("Resource 'b': invalid channels 7, using 4"));
}

// Rows without inc derive the step from the range: a range of 100 expects 0.5, a range of 1
// expects 0.005 and 0.4 expects 0.002; a range of 3 expects 0.01.
TEST(DefinitionParameters, FloatIncrementsFromAttributesAndRanges) {
    const struct {
        const char* attrs;
        double inc;
        const char* logLine;  // empty when nothing is logged at error level
    } cases[] = {
        {R"(displayMin="0" displayMax="100" inc="0.01")", 0.01, ""},
        {R"(displayMin="0" displayMax="100")", 0.5, ""},
        {R"(min="0" max="3")", 0.01, ""},  // no display range: max - min
        {R"(min="0" max="1" inc=" 0.25 ")", 0.25, ""},
        {R"(displayMin="2" displayMax="2")", 0.1,
         "Parameter 'f': cannot derive increment from range 0, using legacy 0.1"},
        {R"(min="0" max="0.4" inc="0")", 0.002,
         "Parameter 'f': malformed inc=\"0\" ignored, deriving increment from range"},
        {R"(min="0" max="1" inc="-0.5")", 0.005, "Parameter 'f': malformed inc=\"-0.5\" ignored"},
        {R"(min="0" max="1" inc="fine")", 0.005, "Parameter 'f': malformed inc=\"fine\" ignored"},
        {R"(min="0" max="1" inc="0.1step")", 0.005, "Parameter 'f': malformed inc=\"0.1step\" ignored"},
    };
    // A fresh LogCapture per row keeps one row's messages from satisfying another row's check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attrs);
        LogCapture log;
        const XMLEffectDefinition def = parsed(effect(std::string("<parameters><parameter name=\"f\" type=\"float\" ") +
                                                      c.attrs + "/></parameters>" + kPipeline));
        EXPECT_DOUBLE_EQ(def.getParameter("f").inc, c.inc);
        // An empty logLine means the row must produce no error-level line at all, not just that no
        // particular line is checked.
        if (*c.logLine) {
            EXPECT_TRUE(log.contains(std::string("[ERROR] ") + c.logLine)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("[ERROR]")) << log.text();
        }
    }
}

// The int default of 3 lies below its min of 8.9 and is expected to stay 3, so this test does not
// show any clamping of defaults.
TEST(DefinitionParameters, TypedFieldsAndDefaults) {
    const XMLEffectDefinition def = parsed(effect(R"(<parameters>
        <parameter name="i" type="int" default="3" min="8.9" max="20"/>
        <parameter name="d" type="double"/>
        <parameter name="b" type="bool" default="Yes"/>
        <parameter name="s" type="string" default="hello" label=""/>
        <parameter name="fp" type="filepath" default="/tmp/x" mustexist="true"/>
        <parameter name="pb" type="pushbutton" hint="press"/>
        <parameter name="cv" type="curve" default_shape="ease"/>
        <parameter name="c" type="choice" default="1"><option value="lo"/><option value="hi" label="High"/></parameter>
        <parameter name="mystery" type="gizmo" res_dependent="xy"/>
      </parameters>)" + kPipeline));
    const ParameterDef& i = def.getParameter("i");
    EXPECT_DOUBLE_EQ(i.defaultValue, 3.0);
    EXPECT_DOUBLE_EQ(i.min, 8.9);
    // When no display range is given, displayMin follows min and displayMax follows max.
    EXPECT_DOUBLE_EQ(i.displayMin, 8.9);
    EXPECT_DOUBLE_EQ(i.displayMax, 20.0);
    EXPECT_DOUBLE_EQ(i.inc, 0.1);  // ints keep the authored or legacy step
    // A double parameter with no range is expected to get max 1.0 and the matching 0.005 step.
    const ParameterDef& d = def.getParameter("d");
    EXPECT_DOUBLE_EQ(d.max, 1.0);
    EXPECT_DOUBLE_EQ(d.inc, 0.005);
    // A bool default of "Yes" reads as true, so the accepted truth words are not limited to
    // lowercase "true".
    EXPECT_TRUE(def.getParameter("b").defaultBool);
    EXPECT_EQ(def.getParameter("s").defaultString, "hello");
    // An empty label attribute falls back to the parameter's name.
    EXPECT_EQ(def.getParameter("s").label, "s");
    EXPECT_EQ(def.getParameter("fp").defaultString, "/tmp/x");
    EXPECT_TRUE(def.getParameter("fp").mustexist);
    EXPECT_EQ(def.getParameter("pb").hint, "press");
    EXPECT_EQ(def.getParameter("cv").default_shape, "ease");
    // The choice default is stored as a number, the option index, and an option without a label
    // uses its value as the label.
    const ParameterDef& c = def.getParameter("c");
    EXPECT_DOUBLE_EQ(c.defaultValue, 1.0);
    ASSERT_EQ(c.options.size(), 2u);
    EXPECT_EQ(c.options[0].label, "lo");
    EXPECT_EQ(c.options[1].label, "High");
    // An unknown type such as 'gizmo' is kept as written together with its other attributes
    // instead of causing the parse to fail.
    EXPECT_EQ(def.getParameter("mystery").type, "gizmo");
    EXPECT_EQ(def.getParameter("mystery").res_dependent, "xy");
    // getParameter throws for a missing name; the try block then checks the exact message, which
    // includes the requested name.
    EXPECT_THROW(def.getParameter("nope"), std::out_of_range);
    try {
        def.getParameter("nope");
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Parameter not found: nope");
    }
}

// Comma lists in default, min and max are split across components in order, and a bare inc applies
// to every component.
TEST(DefinitionParameters, VectorComponents) {
    const XMLEffectDefinition def = parsed(effect(R"(<parameters>
        <parameter name="c1" type="vec2" default="0.0,0.0" min="-1.0,-0.5" max="1.0,0.5" inc="0.001"/>
        <parameter name="c2" type="vec2" default="0.0,0.0" min="-1.0,-0.5" max="1.0,0.5"/>
        <parameter name="one" type="vec2" default="0.5" inc="0.3"/>
        <parameter name="col" type="color" default="0.1,0.2,0.3,0.4,0.5" max="2"/>
        <parameter name="v4" type="vec4" default="1,2,3,4"/>
        <parameter name="bare" type="vec3"/>
        <parameter name="tint" type="color_rgba" default="1,0.5,0.25,0.75"/>
        <parameter name="glow" type="color_rgba"><component name="a" default="0.5"/></parameter>
        <parameter name="kids" type="vec2" inc="0.2">
          <component name="x" default="0.25" min="0" max="10" inc="0.004"/>
          <component name="y" min="0" max="4"/>
        </parameter>
        <parameter name="kidsNoInc" type="vec2" inc="0.2">
          <component name="x" max="10"/>
          <component name="y" max="4" inc="7"/>
        </parameter>
      </parameters>)" + kPipeline));

    const auto& c1 = def.getParameter("c1").components;
    ASSERT_EQ(c1.size(), 2u);
    EXPECT_EQ(c1[0].name, "x");
    EXPECT_EQ(c1[1].name, "y");
    EXPECT_DOUBLE_EQ(c1[0].min, -1.0);
    EXPECT_DOUBLE_EQ(c1[1].max, 0.5);
    EXPECT_DOUBLE_EQ(c1[0].inc, 0.001);
    EXPECT_DOUBLE_EQ(c1[1].inc, 0.001);

    // With min -1,-0.5 and max 1,0.5 the ranges are 2 and 1; both components share the step
    // derived from the smaller one.
    const auto& c2 = def.getParameter("c2").components;
    EXPECT_DOUBLE_EQ(c2[0].inc, 0.005);  // derived from the smaller range, 1
    EXPECT_DOUBLE_EQ(c2[1].inc, 0.005);

    const auto& one = def.getParameter("one").components;
    ASSERT_EQ(one.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0].inc, 0.3);  // no shared step without two components

    // Five default values for a color give only three components, so the third, named 'b', takes
    // 0.3; max="2" is a single value, so only the first component gets 2 and the second keeps 1.0,
    // and the first component's step of 0.01 follows from its range of 2.
    const auto& col = def.getParameter("col").components;
    ASSERT_EQ(col.size(), 3u);  // extra pieces are ignored
    EXPECT_EQ(col[2].name, "b");
    EXPECT_DOUBLE_EQ(col[2].defaultValue, 0.3);
    EXPECT_DOUBLE_EQ(col[0].max, 2.0);
    EXPECT_DOUBLE_EQ(col[1].max, 1.0);
    EXPECT_DOUBLE_EQ(col[0].inc, 0.01);

    // A vec4 keeps all four values, and its fourth component is named 'a'.
    const auto& v4 = def.getParameter("v4").components;
    ASSERT_EQ(v4.size(), 4u);
    EXPECT_EQ(v4[3].name, "a");
    EXPECT_DOUBLE_EQ(v4[3].defaultValue, 4.0);

    // A vec3 with no default and no component children is expected to have no components at all.
    EXPECT_TRUE(def.getParameter("bare").components.empty());

    // For color_rgba the raw default text is kept in defaultString as well as split into four
    // components.
    const ParameterDef& tint = def.getParameter("tint");
    EXPECT_EQ(tint.defaultString, "1,0.5,0.25,0.75");
    ASSERT_EQ(tint.components.size(), 4u);
    EXPECT_EQ(tint.components[3].name, "a");
    EXPECT_DOUBLE_EQ(tint.components[3].defaultValue, 0.75);
    // Component children replace the default list: only the one declared child, 'a', exists, with
    // its own default.
    const ParameterDef& glow = def.getParameter("glow");
    ASSERT_EQ(glow.components.size(), 1u);
    EXPECT_EQ(glow.components[0].name, "a");
    EXPECT_DOUBLE_EQ(glow.components[0].defaultValue, 0.5);

    // The first component's inc of 0.004 is applied to both components, even though the second
    // child gives none and the parameter says 0.2.
    const auto& kids = def.getParameter("kids").components;
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_DOUBLE_EQ(kids[0].defaultValue, 0.25);
    EXPECT_DOUBLE_EQ(kids[0].inc, 0.004);  // the first component's step wins over the parameter's
    EXPECT_DOUBLE_EQ(kids[1].inc, 0.004);

    // In kidsNoInc the first child has no inc, so the parameter's 0.2 is used for both children,
    // and the second child's inc of 7 is overridden.
    const auto& kidsNoInc = def.getParameter("kidsNoInc").components;
    EXPECT_DOUBLE_EQ(kidsNoInc[0].inc, 0.2);  // first component has none: the parameter's own
    EXPECT_DOUBLE_EQ(kidsNoInc[1].inc, 0.2);
}

// Each allowed type is parsed separately with resolution_scaled="1", and the flag must be set for
// all three.
TEST(DefinitionParameters, ResolutionScaledAllowedTypes) {
    for (const char* type : {"float", "double", "vec2"}) {
        SCOPED_TRACE(type);
        const XMLEffectDefinition def = parsed(effect(std::string("<parameters><parameter name=\"p\" type=\"") + type +
                                                      "\" resolution_scaled=\"1\"/></parameters>" + kPipeline));
        EXPECT_TRUE(def.getParameter("p").resolution_scaled);
    }
}

// withSections takes the extra top-level sections first and the pipeline second; here the
// pipeline's own executions attribute holds a parameter reference as text.
TEST(DefinitionPipeline, ProcessesKernelsAndDeclarations) {
    const XMLEffectDefinition def = parsed(withSections(R"(
        <accumulation_buffers><buffer name="trail" strobe_param="n" source_process="blur"/><buffer name="b2"/></accumulation_buffers>
        <identity_conditions><condition><parameter name="a" operator="lessEqual" value="0.5"/></condition></identity_conditions>)",
                                                        R"(<pipeline executions="param:n">
          <process name="blur" executions="3" initialization="clear">
            <cuda file="a.cu" executions="2"/><note/><opencl file="a.cl"/>
            <cuda file="scatter.cu" dispatch="count" buffer="pts"/>
          </process>
          <process/>
        </pipeline>)"));
    // The effect-level executions text "param:n" is kept as written and not resolved to a number.
    EXPECT_EQ(def.getEffectExecutions(), "param:n");
    ASSERT_EQ(def.getPipelines().size(), 2u);
    // The process keeps its executions as the string "3", while each kernel stores a number, 2 for
    // the first.
    const PipelineDef& blur = def.getPipelines()[0];
    EXPECT_EQ(blur.executions, "3");
    EXPECT_EQ(blur.initialization, "clear");
    // The <note/> element between kernels is skipped, so the three kernels are cuda, opencl and
    // the second cuda, in that order.
    ASSERT_EQ(blur.kernels.size(), 3u);
    EXPECT_EQ(blur.kernels[0].executions, 2);
    EXPECT_EQ(blur.kernels[1].platform, "opencl");
    EXPECT_EQ(blur.kernels[2].dispatch, "count");
    EXPECT_EQ(blur.kernels[2].buffer, "pts");
    // A process element with no attributes still gets an entry, named 'unnamed_process', with no
    // kernels.
    EXPECT_EQ(def.getPipelines()[1].name, "unnamed_process");
    EXPECT_TRUE(def.getPipelines()[1].kernels.empty());

    // The accumulation buffer keeps strobe_param and source_process as names; b2 shows a buffer
    // with neither attribute is still listed.
    ASSERT_EQ(def.getAccumulationBuffers().size(), 2u);
    EXPECT_EQ(def.getAccumulationBuffers()[0].strobe_param, "n");
    EXPECT_EQ(def.getAccumulationBuffers()[0].source_process, "blur");
    ASSERT_EQ(def.getIdentityConditions().size(), 1u);
    EXPECT_EQ(def.getIdentityConditions()[0].op, "lessEqual");
    EXPECT_DOUBLE_EQ(def.getIdentityConditions()[0].value, 0.5);
}

// The raw-string delimiter xml is needed because the page names contain ")" followed by a quote
// mark.
TEST(DefinitionLayout, ColumnsAndPageNames) {
    const XMLEffectDefinition def = parsed(withSections(R"xml(
        <ui>
          <group name="G" tooltip="tip" open="false">
            <column name="left" tooltip="l"><parameter>a</parameter><parameter>n</parameter></column>
            <column name="right"><parameter>a</parameter></column>
            <parameter>px</parameter>
          </group>
        </ui>
        <pages>
          <page name="Main(2)"><group>G</group></page>
          <page name="Main (x)"><top-level/></page>
        </pages>)xml"));
    // Parameter 'a' appears in both columns; the left column still counts two entries, so the same
    // parameter may be listed in more than one column.
    ASSERT_EQ(def.getUIGroups().size(), 1u);
    const UIGroupDef& g = def.getUIGroups()[0];
    EXPECT_EQ(g.tooltip, "tip");
    EXPECT_FALSE(g.open);
    ASSERT_EQ(g.columns.size(), 2u);
    EXPECT_EQ(g.columns[0].tooltip, "l");
    EXPECT_EQ(g.columns[0].parameters.size(), 2u);
    // A parameter placed directly in the group outside any column is kept in the group's own list,
    // apart from the columns.
    ASSERT_EQ(g.parameters.size(), 1u);
    EXPECT_EQ(g.parameters[0].name, "px");
    // Page names with parentheses, "Main(2)" and "Main (x)", are kept verbatim, and <top-level/>
    // becomes a TOP_LEVEL item.
    ASSERT_EQ(def.getUIPages().size(), 2u);
    EXPECT_EQ(def.getUIPages()[0].name, "Main(2)");
    EXPECT_EQ(def.getUIPages()[1].items[0].kind, UIPageItemDef::TOP_LEVEL);
}

// n floats, then m vec2s, as one group.
std::string group(const std::string& name, int floats, int vec2s, int& counter, std::string& params) {
    // counter is shared across calls so every generated parameter name q0, q1 and so on is unique
    // in the document; params collects the declarations, while the returned text holds only the
    // group's references.
    std::string refs;
    for (int i = 0; i < floats + vec2s; ++i) {
        const std::string p = "q" + std::to_string(counter++);
        params += "<parameter name=\"" + p + "\" type=\"" + (i < floats ? "float" : "vec2") + "\"/>";
        refs += "<parameter>" + p + "</parameter>";
    }
    return "<group name=\"" + name + "\">" + refs + "</group>";
}

// Page names are returned in page order, so tests can compare the whole sequence at once.
std::vector<std::string> pageNames(const XMLEffectDefinition& def) {
    std::vector<std::string> names;
    for (const UIPageDef& page : def.getUIPages()) {
        names.push_back(page.name);
    }
    return names;
}

// Each synthesized page holds at most six columns; groups are placed in order, and a new page
// starts when the next group would not fit.
TEST(DefinitionLayout, SynthesizedPagesPackSixColumns) {
    // Column counts: A 2 (6 floats), B 2 (3 vec2), C 1, D 3 (11 floats), E 1.
    int counter = 0;
    std::string params;
    std::string groups = group("A", 6, 0, counter, params) + group("B", 0, 3, counter, params) +
                         group("C", 2, 0, counter, params) + group("D", 11, 0, counter, params) +
                         group("E", 1, 0, counter, params);
    const std::string document = effect("<parameters>" + params + "</parameters><ui>" + groups + "</ui>" + kPipeline);

    // Each case parses its own copy because synthesizeDefaultPages changes the definition it is
    // called on.
    XMLEffectDefinition plain = parsed(document);
    plain.synthesizeDefaultPages(0);
    ASSERT_EQ(pageNames(plain), (std::vector<std::string>{"Page 1", "Page 2"}));
    EXPECT_EQ(plain.getUIPages()[0].items.size(), 3u);  // A B C = 5 columns; D would make 8
    EXPECT_EQ(plain.getUIPages()[1].items.size(), 2u);  // D E = 4

    XMLEffectDefinition reserved = parsed(document);
    // The argument reserves columns on the first page only; with one reserved, A, B and C still
    // total 6, so the first page is unchanged.
    reserved.synthesizeDefaultPages(1);
    ASSERT_EQ(reserved.getUIPages().size(), 2u);
    EXPECT_EQ(reserved.getUIPages()[0].items.size(), 3u);  // 1 + 2 + 2 + 1 = 6 still fits

    // Calling synthesis again adds no pages, since every group is already placed by the first
    // call.
    XMLEffectDefinition twice = parsed(document);
    twice.synthesizeDefaultPages(0);
    twice.synthesizeDefaultPages(0);  // a second context finds everything placed
    EXPECT_EQ(twice.getUIPages().size(), 2u);
}

// Three groups of six floats fill exactly six columns; reserving one column pushes the total to
// seven, so the third group moves to a second page.
TEST(DefinitionLayout, ReservedColumnTipsAFullFirstPage) {
    int counter = 0;
    std::string params;
    const std::string groups =
        group("A", 6, 0, counter, params) + group("B", 6, 0, counter, params) + group("C", 6, 0, counter, params);
    const std::string document = effect("<parameters>" + params + "</parameters><ui>" + groups + "</ui>" + kPipeline);
    XMLEffectDefinition noReserve = parsed(document);
    noReserve.synthesizeDefaultPages(0);
    EXPECT_EQ(noReserve.getUIPages().size(), 1u);
    XMLEffectDefinition reserve = parsed(document);
    reserve.synthesizeDefaultPages(1);
    ASSERT_EQ(reserve.getUIPages().size(), 2u);
    EXPECT_EQ(reserve.getUIPages()[0].items.size(), 2u);
}

// Parameter names and authored page names both count as taken page names; 'wide' is a loose
// top-level parameter and 'Loose' is the only group not on an authored page.
TEST(DefinitionLayout, SynthesisSweepsTopLevelAndAvoidsTakenNames) {
    LogCapture log;
    XMLEffectDefinition def = parsed(effect(R"(<parameters>
          <parameter name="Page 1" type="float"/><parameter name="Page 2" type="float"/>
          <parameter name="Page 2 2" type="float"/><parameter name="wide" type="float"/>
        </parameters>
        <ui><parameter>wide</parameter>
          <group name="Placed"><parameter>Page 1</parameter></group>
          <group name="Loose"><parameter>Page 2</parameter></group>
        </ui>
        <pages><page name="Page 2"><group>Placed</group></page></pages>)" +
                                            kPipeline));
    def.synthesizeDefaultPages(0);
    // One authored page, so the synthesized one is "Page 2": taken by the page and a parameter, and so is "Page 2 2".
    ASSERT_EQ(pageNames(def), (std::vector<std::string>{"Page 2", "Page 2 3"}));
    // The top-level sweep is expected as the first item of the synthesized page, ahead of the
    // unplaced group.
    const UIPageDef& synthesized = def.getUIPages()[1];
    ASSERT_EQ(synthesized.items.size(), 2u);
    EXPECT_EQ(synthesized.items[0].kind, UIPageItemDef::TOP_LEVEL);
    EXPECT_EQ(synthesized.items[1].group, "Loose");
    // The rename message is checked with its two leading spaces, so the exact indentation is part
    // of what the test expects.
    EXPECT_TRUE(log.contains("  Synthesized page 'Page 2' renamed 'Page 2 3' (name collision)"));
    EXPECT_TRUE(log.contains("synthesizeDefaultPages: 2 page(s) total (1 authored + 1 synthesized)"));
}

// With no authored pages the first synthesized name is "Page 1"; a parameter already has that
// name, so the first suffix, " 2", is added.
TEST(DefinitionLayout, ParameterNamedLikeTheFirstPage) {
    XMLEffectDefinition def = parsed(effect(R"(<parameters><parameter name="Page 1" type="float"/></parameters>
        <ui><group name="G"><parameter>Page 1</parameter></group></ui>)" +
                                            kPipeline));
    def.synthesizeDefaultPages(0);
    EXPECT_EQ(pageNames(def), (std::vector<std::string>{"Page 1 2"}));
}

// Forty floats would exceed the six-column limit, but the group is not split or dropped: it gets a
// page of its own after Small's page.
TEST(DefinitionLayout, OversizedGroupStillGetsAPage) {
    int counter = 0;
    std::string params;
    const std::string groups = group("Small", 1, 0, counter, params) + group("Huge", 40, 0, counter, params);
    XMLEffectDefinition def =
        parsed(effect("<parameters>" + params + "</parameters><ui>" + groups + "</ui>" + kPipeline));
    def.synthesizeDefaultPages(0);
    ASSERT_EQ(def.getUIPages().size(), 2u);
    EXPECT_EQ(def.getUIPages()[1].items[0].group, "Huge");
}

// isSet records whether any text was given, not whether it was understood, so malformed and
// unknown text gives white with isSet true.
TEST(DefinitionOverlays, ColourTexts) {
    const struct {
        const char* text;
        float r, g, b;
        bool isSet;
    } cases[] = {
        {"", 1, 1, 1, false},
        {"#0F8", 0, 1, 136.0f / 255.0f, true},
        {"#ff8000", 1, 128.0f / 255.0f, 0, true},
        {"#12345", 1, 1, 1, true},
        {"#12", 1, 1, 1, true},
        {"#GGG", 1, 1, 1, true},
        {"#zz0000", 1, 1, 1, true},
        {"0.2,0.4", 0.2f, 0.4f, 1, true},
        {"Magenta", 1, 0, 1, true},
        {"GREY", 0.5f, 0.5f, 0.5f, true},
        {"pink", 1, 0.5f, 0.5f, true},
        {"chartreuse", 1, 1, 1, true},
    };
    // Three-digit hex expands each digit, so "8" becomes 0x88, that is 136/255; five-digit,
    // two-digit and non-hex forms all fall back to white.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const XMLEffectDefinition::OverlayColorDef color = XMLEffectDefinition::parseOverlayColor(c.text);
        EXPECT_FLOAT_EQ(color.r, c.r);
        EXPECT_FLOAT_EQ(color.g, c.g);
        EXPECT_FLOAT_EQ(color.b, c.b);
        EXPECT_EQ(color.isSet, c.isSet);
    }
}

TEST(DefinitionOverlays, KindsKeptDroppedAndNested) {
    // With no overlays section, the coordinate system defaults to COORDS_UV.
    const XMLEffectDefinition none = parsed(effect(kPipeline));
    EXPECT_FALSE(none.hasOverlays());
    EXPECT_EQ(none.getOverlayCoordSystem(), XMLEffectDefinition::COORDS_UV);

    // Of six elements and a comment, only four overlays survive: the point without a param and the
    // unknown sparkle element are dropped.
    const XMLEffectDefinition def = parsed(effect(kPipeline + R"(<overlays coordinates="CENTERED">
        <point style="target"/>
        <point param="pos"><vector center="pos" direction="ang" magnitude="len" fixed_magnitude="0.3"/><label/></point>
        <!-- comment -->
        <sparkle param="x"/>
        <line center="c" angle="a"/>
        <vslider param="v" fixed_x="0.25"/>
        <qualifier param="q"/>
      </overlays>)"));
    // "CENTERED" in capitals is not recognized and leaves COORDS_UV, while the lowercase names
    // below are accepted.
    EXPECT_EQ(def.getOverlayCoordSystem(), XMLEffectDefinition::COORDS_UV);
    const auto& overlays = def.getOverlays();
    ASSERT_EQ(overlays.size(), 4u);
    EXPECT_EQ(overlays[0].type, XMLEffectDefinition::OVERLAY_POINT);
    // The kept point has a param but no style, and is expected to get 'crosshair'; its <label/>
    // child does not count as a sub-overlay, so only the vector remains.
    EXPECT_EQ(overlays[0].style, "crosshair");
    ASSERT_EQ(overlays[0].subOverlays.size(), 1u);
    EXPECT_EQ(overlays[0].subOverlays[0].type, XMLEffectDefinition::OVERLAY_VECTOR);
    EXPECT_EQ(overlays[0].subOverlays[0].direction, "ang");
    EXPECT_FLOAT_EQ(overlays[0].subOverlays[0].fixedMagnitude, 0.3f);
    EXPECT_EQ(overlays[1].type, XMLEffectDefinition::OVERLAY_LINE);
    EXPECT_EQ(overlays[2].type, XMLEffectDefinition::OVERLAY_VSLIDER);
    EXPECT_FLOAT_EQ(overlays[2].fixedX, 0.25f);
    EXPECT_EQ(overlays[3].type, XMLEffectDefinition::OVERLAY_QUALIFIER);

    // Each coordinate name is parsed in its own document, with one point that has a param so the
    // section is not empty.
    for (const auto& c : {std::make_pair("centered", XMLEffectDefinition::COORDS_CENTERED),
                          std::make_pair("centered_aspect", XMLEffectDefinition::COORDS_CENTERED_ASPECT)}) {
        const XMLEffectDefinition d =
            parsed(effect(kPipeline + "<overlays coordinates=\"" + c.first + "\"><point param=\"p\"/></overlays>"));
        EXPECT_EQ(d.getOverlayCoordSystem(), c.second);
    }
}

// Of four targets, the unnamed one and 'ghost', which is not a declared parameter, are skipped
// with a log line each, so 'a' and 'n' remain.
TEST(DefinitionAudioReactive, SlotsTargetsAndSuppression) {
    LogCapture log;
    XMLEffectDefinition def = parsed(withSections(R"(<audio_reactive slots="3">
        <target name="a"/><target/><target name="ghost"/><target name="n"/></audio_reactive>)"));
    ASSERT_TRUE(def.hasAudioReactive());
    EXPECT_EQ(def.getAudioReactive().slots, 3);
    ASSERT_EQ(def.getAudioReactive().targets.size(), 2u);
    EXPECT_EQ(def.getAudioReactive().targets[1].name, "n");
    EXPECT_TRUE(log.contains("  Skipping <target> with no name attribute"));
    EXPECT_TRUE(log.contains("  Audio reactive target 'ghost' not found in <parameters> — skipping"));

    // Disabling clears the targets and turns the feature off, and the log reports the counts from
    // before the reset.
    def.disableAudioReactive();
    EXPECT_FALSE(def.hasAudioReactive());
    EXPECT_TRUE(def.getAudioReactive().targets.empty());
    EXPECT_TRUE(log.contains("disableAudioReactive: dropping 3 slot(s), 2 target(s)"));

    // A slot count of 64 is kept as given.
    const XMLEffectDefinition most = parsed(withSections("<audio_reactive slots=\"64\"/>"));
    EXPECT_EQ(most.getAudioReactive().slots, 64);

    // A zero, missing or negative slot count each leaves the feature off, and any targets declared
    // with it are discarded.
    for (const char* element :
         {"<audio_reactive slots=\"0\"><target name=\"a\"/></audio_reactive>",
          "<audio_reactive><target name=\"a\"/></audio_reactive>", "<audio_reactive slots=\"-4\"/>"}) {
        SCOPED_TRACE(element);
        const XMLEffectDefinition off = parsed(withSections(element));
        EXPECT_FALSE(off.hasAudioReactive());
        EXPECT_TRUE(off.getAudioReactive().targets.empty());
    }
}

}  // namespace
