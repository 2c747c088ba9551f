// The interacts in process on the ofxhost host: the describe-time choice, parameter access through OFX
// parameter instances, edit blocks of a drag, and the legacy single-point interact.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/suites/Suites.h"
#include "overlays/GenericOverlayInteract.h"
#include "overlays/OfxOverlayHost.h"
#include "overlays/OverlayDefinitionRegistry.h"
#include "tests/common/TestHost.h"

namespace {

// A minimal pipeline appended to every generated document, so the definition parses whatever its
// body holds.
const std::string kPipeline = R"(<pipeline><process name="p"><cuda file="k.cu"/></process></pipeline>)";

// The name becomes the effect's name attribute, and the Generic case later looks it up in the
// registry under that name.
std::string document(const std::string& name, const std::string& body) {
    return "<?xml version=\"1.0\"?><effect name=\"" + name + "\" category=\"C\">" + body + kPipeline + "</effect>";
}

// A concrete effect with an empty render. It exists only so tests can fetch parameters through the
// support library.
class PlainEffect : public OFX::ImageEffect {
public:
    explicit PlainEffect(OfxImageEffectHandle h) : OFX::ImageEffect(h) {}
    void render(const OFX::RenderArguments&) override {}
};

class OverlayInteractTest : public ::testing::Test {
protected:
    // The order matters here. The host is installed and the load action run before describing. The
    // parameters are defined on the descriptor before newInstance so the instance has them.
    // show_overlays is switched on, and the interact is given the instance pointer so interact
    // actions can reach the effect.
    void SetUp() override {
        OFX::Private::setHost(host.ofxHost());
        ASSERT_EQ(OFX::Private::loadAction(), kOfxStatOK);
        ofxhost::Effect& described = host.newContextDescriptor();
        OFX::ImageEffectDescriptor desc(described.handle());
        desc.defineDouble2DParam("pos");
        desc.defineDouble2DParam("center");
        desc.defineDoubleParam("amount");
        desc.defineIntParam("count");
        desc.defineChoiceParam("kind")->appendOption("a");
        desc.defineBooleanParam("show_overlays");
        fx = &host.newInstance(described);
        effect = std::make_unique<PlainEffect>(fx->handle());
        effect->fetchBooleanParam("show_overlays")->setValue(true);
        interact.props.definePointer(kOfxPropEffectInstance, fx->handle());
    }
    // Releases the effect before the unload action, the reverse of SetUp.
    void TearDown() override {
        effect.reset();
        OFX::Private::unloadAction();
    }

    // Passes the fixture's interact as the handle and the optional property set as in-arguments;
    // out-arguments are always null.
    OfxStatus call(OfxPluginEntryPoint* main, const char* action, ofxhost::PropertySet* in = nullptr) {
        return main(action, tovxtest::handleOf(interact), in ? tovxtest::handleOf(*in) : nullptr, nullptr);
    }
    // Builds pen arguments at time 0 with a pixel scale of 1 on both axes.
    static ofxhost::PropertySet pen(double x, double y) {
        ofxhost::PropertySet p;
        p.defineDouble(kOfxPropTime, 0.0);
        p.defineDouble(kOfxInteractPropPenPosition, {x, y});
        p.defineDouble(kOfxInteractPropPixelScale, {1.0, 1.0});
        return p;
    }

    tovxtest::TestHost host;
    ofxhost::Effect* fx = nullptr;
    std::unique_ptr<PlainEffect> effect;
    ofxhost::Interact interact;
};

// Every case gets a fresh descriptor, and the overlay interact property must end up non-null
// exactly when the chosen interact is not None.
TEST_F(OverlayInteractTest, DescribeChoosesTheInteractFromTheDefinition) {
    struct Case {
        const char* name;
        std::string body;
        bool supportsOverlays;
        OFX::OverlayInteractChoice expected;
    };
    const std::string point = R"(<parameters><parameter name="pos" type="vec2"/></parameters>
        <overlays coordinates="centered"><point param="pos"/></overlays>)";
    // The same overlays document yields Generic, or None on a host without overlay support. A vec2
    // named center with no overlays element yields Point, but None when center is a float. An
    // audio_reactive block yields AudioOnly.
    const Case table[] = {
        {"choice xml", point, true, OFX::OverlayInteractChoice::Generic},
        {"choice xml on a host without overlays", point, false, OFX::OverlayInteractChoice::None},
        {"choice center", R"(<parameters><parameter name="center" type="vec2"/></parameters>)", true,
         OFX::OverlayInteractChoice::Point},
        {"choice center not vec2", R"(<parameters><parameter name="center" type="float"/></parameters>)", true,
         OFX::OverlayInteractChoice::None},
        {"choice audio",
         R"(<parameters><parameter name="a" type="float"/></parameters>
            <audio_reactive slots="2"><target name="a"/></audio_reactive>)",
         true, OFX::OverlayInteractChoice::AudioOnly},
    };
    for (const Case& c : table) {
        XMLEffectDefinition definition;
        ASSERT_TRUE(definition.parseFromEmbeddedXML(document(c.name, c.body).c_str())) << c.name;
        ofxhost::Effect& described = host.newDescriptor();
        OFX::ImageEffectDescriptor desc(described.handle());
        EXPECT_EQ(OFX::chooseOverlayInteract(desc, definition, c.supportsOverlays), c.expected) << c.name;
        const tovxtest::Written props = host.written(described.props());
        // Counts as set only when the property was written and is non-null.
        const bool set = props.has(kOfxImageEffectPluginPropOverlayInteractV1) &&
                         props.ptr(kOfxImageEffectPluginPropOverlayInteractV1) != nullptr;
        EXPECT_EQ(set, c.expected != OFX::OverlayInteractChoice::None) << c.name;
        // The Point choice must install the main entry of the legacy point interact itself.
        if (c.expected == OFX::OverlayInteractChoice::Point) {
            EXPECT_EQ(props.ptr(kOfxImageEffectPluginPropOverlayInteractV1),
                      reinterpret_cast<void*>(OFX::PointOverlayDescriptor().getMainEntry()));
        }
        // The Generic choice records the document's name as the active effect, with the coordinate
        // system taken from coordinates="centered".
        if (c.expected == OFX::OverlayInteractChoice::Generic) {
            EXPECT_EQ(OFX::OverlayDefinitionRegistry::getInstance().getActiveEffect(), c.name);
            EXPECT_EQ(OFX::OverlayDefinitionRegistry::getInstance().getCoordSystem(c.name),
                      XMLEffectDefinition::COORDS_CENTERED);
        }
    }
}

TEST_F(OverlayInteractTest, ParamHostReadsAndWritesThroughParameterInstances) {
    effect->fetchDouble2DParam("pos")->setValue(0.25, 0.75);
    effect->fetchDoubleParam("amount")->setValue(2.5);
    effect->fetchIntParam("count")->setValue(4);
    effect->fetchChoiceParam("kind")->setValue(1);
    effect->fetchBooleanParam("show_overlays")->setValue(false);
    // Reads and writes go through the effect's parameter instances, as the checks against fetch*
    // below confirm.
    OFX::OfxOverlayParamHost params(effect.get());

    double x = 0, y = 0, v = 0;
    bool b = true;
    EXPECT_TRUE(params.getVec2("pos", 0.0, x, y));
    EXPECT_EQ(x, 0.25);
    EXPECT_EQ(y, 0.75);
    EXPECT_TRUE(params.setVec2("pos", 0.5, 0.125));
    EXPECT_EQ(effect->fetchDouble2DParam("pos")->getValue().y, 0.125);
    EXPECT_TRUE(params.setDouble("amount", 1.5));
    EXPECT_TRUE(params.getDouble("amount", 0.0, v));
    EXPECT_EQ(v, 1.5);

    // getNumeric accepts a choice index, an integer, a double and a boolean. show_overlays was set
    // to false above, so it reads 0.
    const std::pair<const char*, double> numerics[] = {
        {"kind", 1.0}, {"count", 4.0}, {"amount", 1.5}, {"show_overlays", 0.0}};
    for (const auto& [name, expected] : numerics) {
        EXPECT_TRUE(params.getNumeric(name, 0.0, v)) << name;
        EXPECT_EQ(v, expected) << name;
    }
    EXPECT_TRUE(params.getBool("show_overlays", 0.0, b));
    EXPECT_FALSE(b);

    // Missing names and wrong types read as failure, never as an exception.
    EXPECT_FALSE(params.getVec2("amount", 0.0, x, y));
    // An unknown name is refused just like a known name of the wrong type.
    EXPECT_FALSE(params.getVec2("missing", 0.0, x, y));
    EXPECT_FALSE(params.setDouble("pos", 1.0));
    EXPECT_FALSE(params.getDouble("", 0.0, v));
    EXPECT_FALSE(params.getNumeric("pos", 0.0, v));
    EXPECT_FALSE(params.getNumeric("missing", 0.0, v));
    EXPECT_FALSE(params.getBool("count", 0.0, b));
    double w = 0, h = 0;
    EXPECT_FALSE(params.getImageSize(0.0, w, h));  // no Source clip

    // beginEdit and endEdit map directly onto the host instance's edit depth.
    params.beginEdit("Drag pos");
    EXPECT_EQ(fx->params().editDepth(), 1);
    params.endEdit();
    EXPECT_EQ(fx->params().editDepth(), 0);

    // With no effect every read fails; the test expects beginEdit not to crash.
    OFX::OfxOverlayParamHost detached(nullptr);
    EXPECT_FALSE(detached.getVec2("pos", 0.0, x, y));
    detached.beginEdit("nothing");  // no effect: nothing to do, no crash
}

TEST_F(OverlayInteractTest, GenericInteractDragsInOneEditBlockAndClosesItWhenDestroyedMidDrag) {
    XMLEffectDefinition::OverlayDef point;
    point.type = XMLEffectDefinition::OVERLAY_POINT;
    point.param = "pos";
    // The generic interact draws the overlays of the active effect, so the definition is
    // registered in UV coordinates and marked active before any action.
    OFX::OverlayDefinitionRegistry::getInstance().registerOverlays("interact test", {point},
                                                                   XMLEffectDefinition::COORDS_UV);
    OFX::OverlayDefinitionRegistry::getInstance().setActiveEffect("interact test");
    effect->fetchDouble2DParam("pos")->setValue(0.5, 0.5);
    OfxPluginEntryPoint* main = OFX::GenericOverlayDescriptor().getMainEntry();
    // Describe and create must both succeed before pen or draw actions are sent.
    ASSERT_EQ(call(main, kOfxActionDescribeInteract), kOfxStatOK);
    ASSERT_EQ(call(main, kOfxActionCreateInstanceInteract), kOfxStatOK);

    // Pens before the first draw find no controls yet.
    ofxhost::PropertySet down = pen(960, 540);
    // Before the first draw the pen hits nothing, so the action is left to the host.
    EXPECT_EQ(call(main, kOfxInteractActionPenDown, &down), kOfxStatReplyDefault);
    ofxhost::DrawContext context;
    ofxhost::PropertySet draw;
    draw.defineDouble(kOfxInteractPropPixelScale, {1.0, 1.0});
    draw.definePointer(kOfxInteractPropDrawContext, context.handle());
    call(main, kOfxInteractActionDraw, &draw);  // builds the controls the pens below find

    // (960, 540) is the centre of the 1920 × 1080 canonical frame, where pos (0.5, 0.5) sits.
    // Taking the pen opens one edit block.
    EXPECT_EQ(call(main, kOfxInteractActionPenDown, &down), kOfxStatOK);
    EXPECT_EQ(fx->params().editDepth(), 1);
    ofxhost::PropertySet motion = pen(480, 270);
    EXPECT_EQ(call(main, kOfxInteractActionPenMotion, &motion), kOfxStatOK);
    EXPECT_EQ(call(main, kOfxInteractActionPenUp, &motion), kOfxStatOK);
    EXPECT_EQ(fx->params().editDepth(), 0);
    // The pen moved to x = 480, and 480 / 1920 = 0.25.
    EXPECT_EQ(effect->fetchDouble2DParam("pos")->getValue().x, 0.25);

    ofxhost::PropertySet key;
    key.defineInt(kOfxPropKeySym, 't');
    key.defineString(kOfxPropKeyString, "t");
    // The interact does not handle the key, so it replies default.
    EXPECT_EQ(call(main, kOfxInteractActionKeyDown, &key), kOfxStatReplyDefault);

    ofxhost::PropertySet again = pen(480, 270);
    // A second drag starts at the point's new place and opens a new block.
    EXPECT_EQ(call(main, kOfxInteractActionPenDown, &again), kOfxStatOK);
    EXPECT_EQ(fx->params().editDepth(), 1);
    // Destroying the instance mid-drag must close the open block, bringing the depth back to 0.
    EXPECT_EQ(call(main, kOfxActionDestroyInstanceInteract), kOfxStatOK);
    EXPECT_EQ(fx->params().editDepth(), 0);
}

// The legacy interact drags the parameter named center, read as texture coordinates over the 1920
// × 1080 frame.
TEST_F(OverlayInteractTest, LegacyPointDragsCenterAsTextureCoordinates) {
    effect->fetchDouble2DParam("center")->setValue(0.5, 0.5);
    OfxPluginEntryPoint* main = OFX::PointOverlayDescriptor().getMainEntry();
    ASSERT_EQ(call(main, kOfxActionDescribeInteract), kOfxStatOK);
    ASSERT_EQ(call(main, kOfxActionCreateInstanceInteract), kOfxStatOK);

    // 15 canonical units, not 25: just outside misses.
    ofxhost::PropertySet outside = pen(960 + 16, 540);
    // 16 units to the right of the centre is refused.
    EXPECT_EQ(call(main, kOfxInteractActionPenDown, &outside), kOfxStatReplyDefault);
    // 14 units off on both axes, about 19.8 units away, is still taken.
    ofxhost::PropertySet down = pen(960 + 14, 540 - 14);
    EXPECT_EQ(call(main, kOfxInteractActionPenDown, &down), kOfxStatOK);
    // The pen goes to (192, 810), which gives 192 / 1920 = 0.1 and 810 / 1080 = 0.75.
    ofxhost::PropertySet motion = pen(192, 810);
    // Motion must ask the host to redraw, which the interact counts in redrawRequests.
    const int redrawsBefore = interact.redrawRequests;
    EXPECT_EQ(call(main, kOfxInteractActionPenMotion, &motion), kOfxStatOK);
    EXPECT_GT(interact.redrawRequests, redrawsBefore);
    const OfxPointD c = effect->fetchDouble2DParam("center")->getValue();
    EXPECT_DOUBLE_EQ(c.x, 0.1);
    EXPECT_DOUBLE_EQ(c.y, 0.75);
    EXPECT_EQ(call(main, kOfxInteractActionPenUp, &motion), kOfxStatOK);
    // Once the drag has ended, a second pen-up is not taken.
    EXPECT_EQ(call(main, kOfxInteractActionPenUp, &motion), kOfxStatReplyDefault);
    // Without a draw context nothing is drawn.
    ofxhost::PropertySet draw;
    EXPECT_EQ(call(main, kOfxInteractActionDraw, &draw), kOfxStatReplyDefault);
    EXPECT_EQ(call(main, kOfxActionDestroyInstanceInteract), kOfxStatOK);
}

}  // namespace
