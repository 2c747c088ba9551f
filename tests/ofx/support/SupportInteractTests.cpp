// Overlay interact dispatch: instance creation bound to its effect, event arguments, replies, exceptions.
#include <gtest/gtest.h>

#include <stdexcept>

#include "host/suites/Suites.h"
#include "ofx/support/OfxSupport.h"
#include "tests/common/TestHost.h"

namespace {

// Concrete effect with a no-op render, so that an OFX::ImageEffect can be built on the test host's
// instance handle.
class PlainEffect : public OFX::ImageEffect {
public:
    explicit PlainEffect(OfxImageEffectHandle h) : OFX::ImageEffect(h) {}
    void render(const OFX::RenderArguments&) override {}
};

// Holds everything RecordingOverlay observed. It is global because the descriptor builds the
// overlay inside the entry point, out of the test's reach. SetUp clears it before each test.
struct Seen {
    OFX::ImageEffect* effect = nullptr;
    OFX::PenArgs pen;
    OFX::KeyArgs key;
    OfxDrawContextHandle drawContext = nullptr;
    // Counts destructor runs, so the test can check that destroy-instance deletes exactly one
    // overlay.
    int destroyed = 0;
};
Seen gSeen;

class RecordingOverlay : public OFX::OverlayInteract {
public:
    // Stores the effect the overlay was bound to, for comparison with the effect made in SetUp.
    RecordingOverlay(OfxInteractHandle h, OFX::ImageEffect* e) : OFX::OverlayInteract(h, e) { gSeen.effect = e; }
    ~RecordingOverlay() override { ++gSeen.destroyed; }
    bool draw(const OFX::DrawArgs& args) override {
        gSeen.drawContext = args.drawContext;
        // A missing draw context gives false, which the test expects to reach the host as
        // kOfxStatReplyDefault.
        return args.drawContext != nullptr;
    }
    bool penDown(const OFX::PenArgs& args) override {
        gSeen.pen = args;
        // Each penDown asks for one redraw, which the test counts on the host's interact.
        requestRedraw();
        // Claims the event only for a positive x. The test's x of 12.5 therefore gives kOfxStatOK.
        return args.penPosition.x > 0.0;
    }
    // Throws so the test can check that a handler exception comes back to the host as
    // kOfxStatFailed.
    bool penUp(const OFX::PenArgs&) override { throw std::runtime_error("lost the drag"); }
    bool keyDown(const OFX::KeyArgs& args) override {
        gSeen.key = args;
        return args.keySymbol == kOfxKey_F1;
    }
};

class RecordingDescriptor : public OFX::DefaultEffectOverlayDescriptor<RecordingDescriptor, RecordingOverlay> {};

class InteractTest : public ::testing::Test {
protected:
    // The order matters: the host is set before loadAction, and the effect exists before the
    // interact's kOfxPropEffectInstance points at its handle, so creating the interact can find
    // that effect.
    void SetUp() override {
        gSeen = Seen();
        OFX::Private::setHost(host.ofxHost());
        ASSERT_EQ(OFX::Private::loadAction(), kOfxStatOK);
        effect = std::make_unique<PlainEffect>(fx.handle());
        interact.props.definePointer(kOfxPropEffectInstance, fx.handle());
        main = RecordingDescriptor().getMainEntry();
    }
    void TearDown() override {
        // The effect is destroyed while the support layer is still loaded.
        effect.reset();
        OFX::Private::unloadAction();
    }
    // Sends an action to the overlay entry point with the test interact as handle, the optional
    // in-arguments, and no out-arguments.
    OfxStatus call(const char* action, ofxhost::PropertySet* in = nullptr) {
        return main(action, tovxtest::handleOf(interact), in ? tovxtest::handleOf(*in) : nullptr, nullptr);
    }

    tovxtest::TestHost host;
    // Initialised from host, which is declared first and so already constructed.
    ofxhost::Effect& fx = host.newInstance(host.newContextDescriptor());
    std::unique_ptr<PlainEffect> effect;
    ofxhost::Interact interact;
    OfxPluginEntryPoint* main = nullptr;
};

TEST_F(InteractTest, EventsReachTheInstanceAndRepliesReachTheHost) {
    ASSERT_EQ(call(kOfxActionDescribeInteract), kOfxStatOK);
    ASSERT_EQ(call(kOfxActionCreateInstanceInteract), kOfxStatOK);
    EXPECT_EQ(gSeen.effect, effect.get());

    ofxhost::PropertySet draw;
    EXPECT_EQ(call(kOfxInteractActionDraw, &draw), kOfxStatReplyDefault);  // no draw context: nothing drawn
    ofxhost::DrawContext context;
    draw.definePointer(kOfxInteractPropDrawContext, context.handle());
    EXPECT_EQ(call(kOfxInteractActionDraw, &draw), kOfxStatOK);
    EXPECT_EQ(gSeen.drawContext, context.handle());

    ofxhost::PropertySet pen;
    pen.defineDouble(kOfxPropTime, 4.0);
    pen.defineDouble(kOfxInteractPropPenPosition, {12.5, -3.0});
    pen.defineDouble(kOfxInteractPropPixelScale, {2.0, 2.0});
    EXPECT_EQ(call(kOfxInteractActionPenDown, &pen), kOfxStatOK);
    EXPECT_EQ(gSeen.pen.time, 4.0);
    EXPECT_EQ(gSeen.pen.penPosition.y, -3.0);
    EXPECT_EQ(gSeen.pen.pixelScale.x, 2.0);
    EXPECT_EQ(interact.redrawRequests, 1);
    // RecordingOverlay does not override penMotion, so the default reply is expected.
    EXPECT_EQ(call(kOfxInteractActionPenMotion, &pen), kOfxStatReplyDefault);
    EXPECT_EQ(call(kOfxInteractActionPenUp, &pen), kOfxStatFailed);

    ofxhost::PropertySet key;
    key.defineInt(kOfxPropKeySym, kOfxKey_F1);
    key.defineString(kOfxPropKeyString, "");
    EXPECT_EQ(call(kOfxInteractActionKeyDown, &key), kOfxStatOK);
    EXPECT_EQ(gSeen.key.keySymbol, kOfxKey_F1);
    // Gain focus is expected to give kOfxStatOK, although RecordingOverlay does not override it.
    EXPECT_EQ(call(kOfxInteractActionGainFocus), kOfxStatOK);

    EXPECT_EQ(call(kOfxActionDestroyInstanceInteract), kOfxStatOK);
    EXPECT_EQ(gSeen.destroyed, 1);
    // Once the instance is destroyed, the same handle is rejected rather than dispatched.
    EXPECT_EQ(call(kOfxInteractActionDraw, &draw), kOfxStatErrBadHandle);
}

// Reloads with the interact suite withheld. Instance creation should then report a missing host
// feature and never construct RecordingOverlay, so gSeen.effect stays null.
TEST_F(InteractTest, HostWithoutInteractSuiteGetsAStatusNotACrash) {
    OFX::Private::unloadAction();
    host.withhold(kOfxInteractSuite);
    ASSERT_EQ(OFX::Private::loadAction(), kOfxStatOK);
    EXPECT_EQ(call(kOfxActionCreateInstanceInteract), kOfxStatErrMissingHostFeature);
    EXPECT_EQ(gSeen.effect, nullptr);
}

}  // namespace
