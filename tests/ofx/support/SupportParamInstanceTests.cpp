// Parameter instances: values through the suite's varargs convention, typed fetches, and choice options
// changed at instance time (or refused by the host).
#include <gtest/gtest.h>

#include "ofx/support/OfxSupport.h"
#include "tests/common/TestHost.h"

namespace {

// Concrete effect with a no-op render, built on the instance created in SetUp.
class PlainEffect : public OFX::ImageEffect {
public:
    explicit PlainEffect(OfxImageEffectHandle h) : OFX::ImageEffect(h) {}
    void render(const OFX::RenderArguments&) override {}
};

class ParamInstanceTest : public ::testing::Test {
protected:
    // The parameters are defined on the context descriptor before newInstance is called on it.
    // That is how they become fetchable through effect.
    void SetUp() override {
        OFX::Private::setHost(host.ofxHost());
        ASSERT_EQ(OFX::Private::loadAction(), kOfxStatOK);
        ofxhost::Effect& described = host.newContextDescriptor();
        OFX::ImageEffectDescriptor desc(described.handle());
        desc.defineIntParam("count");
        desc.defineBooleanParam("show_overlays");
        // The choice starts with exactly one option, which the choice test asserts before
        // resetting.
        desc.defineChoiceParam("preset_list")->appendOption("(no presets found)");
        desc.defineStringParam("preset_name");
        desc.defineDouble2DParam("center");
        desc.defineRGBAParam("tint");
        fx = &host.newInstance(described);
        effect = std::make_unique<PlainEffect>(fx->handle());
    }
    void TearDown() override {
        // The effect is destroyed while the support layer is still loaded.
        effect.reset();
        OFX::Private::unloadAction();
    }

    tovxtest::TestHost host;
    ofxhost::Effect* fx = nullptr;
    std::unique_ptr<PlainEffect> effect;
};

TEST_F(ParamInstanceTest, ValuesRoundTripThroughTheSuite) {
    effect->fetchIntParam("count")->setValue(7);
    effect->fetchBooleanParam("show_overlays")->setValue(true);
    effect->fetchChoiceParam("preset_list")->setValue(2);
    effect->fetchStringParam("preset_name")->setValue("Warm look");
    effect->fetchDouble2DParam("center")->setValue(0.25, 0.75);
    effect->fetchRGBAParam("tint")->setValue(0.1, 0.2, 0.3, 0.4);

    // A value set without a time is read back at time 3, so the value holds at any time here.
    EXPECT_EQ(effect->fetchIntParam("count")->getValueAtTime(3.0), 7);
    EXPECT_TRUE(effect->fetchBooleanParam("show_overlays")->getValue());
    EXPECT_EQ(effect->fetchChoiceParam("preset_list")->getValue(), 2);
    EXPECT_EQ(effect->fetchStringParam("preset_name")->getValueAtTime(1.0), "Warm look");
    const OfxPointD c = effect->fetchDouble2DParam("center")->getValueAtTime(0.0);
    EXPECT_EQ(c.x, 0.25);
    EXPECT_EQ(c.y, 0.75);
    double r, g, b, a;
    effect->fetchRGBAParam("tint")->getValue(r, g, b, a);
    EXPECT_EQ(b, 0.3);
    EXPECT_EQ(a, 0.4);
}

TEST_F(ParamInstanceTest, FetchesAreTypedAndCached) {
    // Two fetches by the same name return the same pointer, so fetched parameters are cached.
    EXPECT_EQ(effect->fetchIntParam("count"), effect->fetchIntParam("count"));
    EXPECT_EQ(effect->getParam("count")->getType(), OFX::eIntParam);
    // A wrong type and an unknown name both throw TypeRequest.
    EXPECT_THROW(effect->fetchDoubleParam("count"), OFX::Exception::TypeRequest);
    EXPECT_THROW(effect->fetchIntParam("no_such_param"), OFX::Exception::TypeRequest);
    EXPECT_TRUE(effect->paramExists("tint"));
    EXPECT_FALSE(effect->paramExists("no_such_param"));
    // No clips were defined on this descriptor, so fetching "Source" throws too.
    EXPECT_THROW(effect->fetchClip("Source"), OFX::Exception::TypeRequest);
}

TEST_F(ParamInstanceTest, ChoiceOptionsChangeAtInstanceTimeOrThrowWhenRefused) {
    OFX::ChoiceParam* choice = effect->fetchChoiceParam("preset_list");
    ASSERT_EQ(choice->getNOptions(), 1);
    // Clears the option from describe time, so the two appended options become indices 0 and 1.
    choice->resetOptions();
    choice->appendOption("Select a preset");
    choice->appendOption(">> Load Defaults <<");
    EXPECT_EQ(choice->getNOptions(), 2);
    EXPECT_EQ(choice->getOption(1), ">> Load Defaults <<");

    choice->setIsSecret(true);
    choice->setEnabled(false);
    EXPECT_TRUE(choice->getIsSecret());
    EXPECT_FALSE(choice->getIsEnabled());

    // Makes the host fail writes to this parameter's option property. appendOption is then
    // expected to surface that failure as Exception::Status.
    host.refuse(tovxtest::paramOf(*fx, "preset_list").props(), {kOfxParamPropChoiceOption});
    EXPECT_THROW(choice->appendOption("x"), OFX::Exception::Status);
}

TEST_F(ParamInstanceTest, EditBlocksReachTheHost) {
    // Edit blocks are counted by the host: depth 1 inside the block, 0 after it closes.
    effect->beginEditBlock("Load Preset");
    EXPECT_EQ(fx->params().editDepth(), 1);
    effect->endEditBlock();
    EXPECT_EQ(fx->params().editDepth(), 0);
}

}  // namespace
