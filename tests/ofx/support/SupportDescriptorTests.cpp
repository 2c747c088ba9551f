// Descriptors write the standard's properties with the standard's values into the host's property sets.
#include <gtest/gtest.h>

#include "ofx/support/OfxSupport.h"
#include "tests/common/TestHost.h"

namespace {

// SetUp points the support library at the test host and runs its load action, asserting OK so a
// broken load stops the test. TearDown runs the matching unload.
class DescriptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        OFX::Private::setHost(host.ofxHost());
        ASSERT_EQ(OFX::Private::loadAction(), kOfxStatOK);
    }
    void TearDown() override { OFX::Private::unloadAction(); }

    // Returns only the properties the code under test wrote to the named parameter of the context
    // descriptor. typeOf instead reads the type straight from the property set.
    tovxtest::Written paramProps(const std::string& name) {
        return host.written(tovxtest::paramOf(effect, name).props());
    }
    std::string typeOf(const std::string& name) {
        return tovxtest::paramOf(effect, name).props().str(kOfxParamPropType);
    }

    // host is declared first because members initialise in declaration order, and the two Effect
    // references below are obtained from it.
    tovxtest::TestHost host;
    ofxhost::Effect& descriptor = host.newDescriptor();
    ofxhost::Effect& effect = host.newContextDescriptor();
};

// A do-nothing interact, needed only as the type argument for the overlay descriptor helper.
class NoOverlay : public OFX::OverlayInteract {
public:
    NoOverlay(OfxInteractHandle h, OFX::ImageEffect* e) : OFX::OverlayInteract(h, e) {}
};
// The helper is templated on its own class. The test compares its static overlayMain address with
// the pointer the descriptor writes.
class NoOverlayDescriptor : public OFX::DefaultEffectOverlayDescriptor<NoOverlayDescriptor, NoOverlay> {};

// Booleans are written in two styles: NoSpatialAwareness and the GPU render flags as the strings
// "true"/"false", SingleInstance as the integer 0.
TEST_F(DescriptorTest, EffectPropertiesUseStandardNamesAndValues) {
    OFX::ImageEffectDescriptor desc(descriptor.handle());
    desc.setLabels("Lens", "Ln", "Lens Blur");
    desc.setPluginGrouping("Vantrel VFX");
    desc.addSupportedContext(OFX::eContextFilter);
    desc.addSupportedContext(OFX::eContextGeneral);
    desc.addSupportedBitDepth(OFX::eBitDepthFloat);
    desc.setSingleInstance(false);
    desc.setRenderThreadSafety(OFX::eRenderInstanceSafe);
    desc.setNoSpatialAwareness(false);
    desc.setSupportsCudaRender(true);
    desc.setSupportsCudaStream(true);
    desc.setSupportsOpenCLRender(false);
    // Set through a literal name but read back through the constant below, so the check also
    // confirms the two name the same property.
    desc.getPropertySet().propSetInt("OfxImageEffectInstancePropSequentialRender", 2);
    desc.setOverlayInteractDescriptor(new NoOverlayDescriptor);

    const tovxtest::Written p = host.written(descriptor.props());
    EXPECT_EQ(p.str(kOfxPropShortLabel), "Ln");
    EXPECT_EQ(p.str(kOfxImageEffectPluginPropGrouping), "Vantrel VFX");
    // Contexts are stored in the order they were added.
    EXPECT_EQ(p.strings(kOfxImageEffectPropSupportedContexts),
              (std::vector<std::string>{"OfxImageEffectContextFilter", "OfxImageEffectContextGeneral"}));
    EXPECT_EQ(p.strings(kOfxImageEffectPropSupportedPixelDepths), std::vector<std::string>{"OfxBitDepthFloat"});
    EXPECT_EQ(p.integer(kOfxImageEffectPluginPropSingleInstance), 0);
    EXPECT_EQ(p.str(kOfxImageEffectPluginRenderThreadSafety), "OfxImageEffectRenderInstanceSafe");
    EXPECT_EQ(p.str(kOfxImageEffectPropNoSpatialAwareness), "false");
    EXPECT_EQ(p.str(kOfxImageEffectPropCudaRenderSupported), "true");
    EXPECT_EQ(p.str(kOfxImageEffectPropCudaStreamSupported), "true");
    EXPECT_EQ(p.str(kOfxImageEffectPropOpenCLRenderSupported), "false");
    EXPECT_EQ(p.integer(kOfxImageEffectInstancePropSequentialRender), 2);
    // The function pointer is cast to void* to compare it with the pointer-typed property.
    EXPECT_EQ(p.ptr(kOfxImageEffectPluginPropOverlayInteractV1),
              reinterpret_cast<void*>(&NoOverlayDescriptor::overlayMain));
}

// Both properties are refused by the host. setNoSpatialAwareness lets PropertyUnknownToHost
// escape, while setSupportsCudaRender absorbs it.
TEST_F(DescriptorTest, RefusedPropertiesThrowOnlyWhereCallersGuard) {
    host.refuse(descriptor.props(), {kOfxImageEffectPropNoSpatialAwareness, kOfxImageEffectPropCudaRenderSupported});
    OFX::ImageEffectDescriptor desc(descriptor.handle());
    EXPECT_THROW(desc.setNoSpatialAwareness(false), OFX::Exception::PropertyUnknownToHost);
    EXPECT_NO_THROW(desc.setSupportsCudaRender(true));
}

// The group is defined first so blur_radius can name it as parent. paramNames is expected to list
// parameters in definition order.
TEST_F(DescriptorTest, ValueParametersWriteDefaultsRangesAndPresentation) {
    OFX::ImageEffectDescriptor desc(effect.handle());
    OFX::GroupParamDescriptor* group = desc.defineGroupParam("_grp_optics");
    group->setOpen(false);

    OFX::DoubleParamDescriptor* d = desc.defineDoubleParam("blur_radius");
    d->setLabels("Blur", "Blur", "Blur");
    d->setHint("How far");
    d->setDefault(10.0);
    d->setRange(0.0, 500.0);
    d->setDisplayRange(0.0, 100.0);
    d->setIncrement(0.01);
    d->setDigits(2);
    d->setDoubleType(OFX::eDoubleTypeScale);
    d->setAnimates(false);
    d->setParent(*group);

    OFX::Double2DParamDescriptor* v = desc.defineDouble2DParam("center");
    v->setDefault(0.5, 0.25);
    // Arguments run minX, minY, maxX, maxY. The checks below read min index 1 as -1.0 and max
    // index 0 as 1.0.
    v->setRange(0.0, -1.0, 1.0, 2.0);
    v->setDoubleType(OFX::eDoubleTypePlain);

    OFX::IntParamDescriptor* i = desc.defineIntParam("_flush_cache_counter");
    i->setRange(0, 999999);
    i->setIsSecret(true);
    i->setEnabled(false);

    OFX::BooleanParamDescriptor* b = desc.defineBooleanParam("show_overlays");
    b->setDefault(true);

    OFX::RGBAParamDescriptor* c = desc.defineRGBAParam("tint");
    c->setDefault(0.1, 0.2, 0.3, 1.0);

    OFX::StringParamDescriptor* s = desc.defineStringParam("audio_file");
    s->setStringType(OFX::eStringTypeFilePath);
    s->setFilePathExists(true);

    EXPECT_EQ(tovxtest::paramNames(effect),
              (std::vector<std::string>{"_grp_optics", "blur_radius", "center", "_flush_cache_counter", "show_overlays",
                                        "tint", "audio_file"}));
    EXPECT_EQ(typeOf("_grp_optics"), kOfxParamTypeGroup);
    EXPECT_EQ(paramProps("_grp_optics").integer(kOfxParamPropGroupOpen), 0);

    // Single-dimension values are read at the default index. The double type is written as its
    // standard string, and the parent as the group's name.
    const tovxtest::Written dp = paramProps("blur_radius");
    EXPECT_EQ(typeOf("blur_radius"), kOfxParamTypeDouble);
    EXPECT_EQ(dp.str(kOfxPropLongLabel), "Blur");
    EXPECT_EQ(dp.str(kOfxParamPropHint), "How far");
    EXPECT_EQ(dp.dbl(kOfxParamPropDefault), 10.0);
    EXPECT_EQ(dp.dbl(kOfxParamPropMax), 500.0);
    EXPECT_EQ(dp.dbl(kOfxParamPropDisplayMax), 100.0);
    EXPECT_EQ(dp.dbl(kOfxParamPropIncrement), 0.01);
    EXPECT_EQ(dp.integer(kOfxParamPropDigits), 2);
    EXPECT_EQ(dp.str(kOfxParamPropDoubleType), "OfxParamDoubleTypeScale");
    EXPECT_EQ(dp.integer(kOfxParamPropAnimates), 0);
    EXPECT_EQ(dp.str(kOfxParamPropParent), "_grp_optics");

    const tovxtest::Written vp = paramProps("center");
    EXPECT_EQ(typeOf("center"), kOfxParamTypeDouble2D);
    // A 2D default is written as one property of dimension 2, and index 1 holds the y value 0.25.
    EXPECT_EQ(vp.dim(kOfxParamPropDefault), 2);
    EXPECT_EQ(vp.dbl(kOfxParamPropDefault, 1), 0.25);
    EXPECT_EQ(vp.dbl(kOfxParamPropMin, 1), -1.0);
    EXPECT_EQ(vp.dbl(kOfxParamPropMax, 0), 1.0);

    EXPECT_EQ(paramProps("_flush_cache_counter").integer(kOfxParamPropMax), 999999);
    EXPECT_EQ(paramProps("_flush_cache_counter").integer(kOfxParamPropSecret), 1);
    EXPECT_EQ(paramProps("_flush_cache_counter").integer(kOfxParamPropEnabled), 0);
    EXPECT_EQ(paramProps("show_overlays").integer(kOfxParamPropDefault), 1);
    // Index 3 of the RGBA default is alpha, set to 1.0.
    EXPECT_EQ(paramProps("tint").dbl(kOfxParamPropDefault, 3), 1.0);
    EXPECT_EQ(paramProps("audio_file").str(kOfxParamPropStringMode), kOfxParamStringIsFilePath);
    EXPECT_EQ(paramProps("audio_file").integer(kOfxParamPropStringFilePathExists), 1);

    // Lookup returns the same pointer that definition gave, and nullptr for unknown names.
    // Defining an existing name again with the same type returns the existing descriptor. With a
    // different type it throws TypeRequest.
    EXPECT_EQ(desc.getParamDescriptor("center"), v);
    EXPECT_EQ(desc.getParamDescriptor("missing"), nullptr);
    EXPECT_EQ(desc.defineDoubleParam("blur_radius"), d);
    EXPECT_THROW(desc.defineIntParam("blur_radius"), OFX::Exception::TypeRequest);
}

// resetOptions discards the placeholder option appended before it. The second argument to
// appendOption is absent from the written option list, which holds labels only.
TEST_F(DescriptorTest, ChoiceOptionsAppendAndResetAndPagesKeepChildOrder) {
    OFX::ImageEffectDescriptor desc(effect.handle());
    OFX::ChoiceParamDescriptor* choice = desc.defineChoiceParam("preset_list");
    choice->appendOption("(no presets found)");
    choice->resetOptions();
    choice->appendOption("Select", "ignored hint");
    choice->appendOption(">> Load Defaults <<");
    // Index 1 selects ">> Load Defaults <<" from the two options left after the reset.
    choice->setDefault(1);
    EXPECT_EQ(choice->getNOptions(), 2);
    EXPECT_EQ(paramProps("preset_list").strings(kOfxParamPropChoiceOption),
              (std::vector<std::string>{"Select", ">> Load Defaults <<"}));

    // Page children are written in addChild order, and addSkipRow inserts the standard skip-row
    // marker in its place between them.
    OFX::PageParamDescriptor* page = desc.definePageParam("Main");
    OFX::PushButtonParamDescriptor* button = desc.definePushButtonParam("getHelp");
    page->addChild(*choice);
    page->addSkipRow();
    page->addChild(*button);
    EXPECT_EQ(paramProps("Main").strings(kOfxParamPropPageChild),
              (std::vector<std::string>{"preset_list", kOfxParamPageSkipRow, "getHelp"}));
}

// Clip flags are written as integers, and defining the same clip name again returns the same
// ClipDescriptor.
TEST_F(DescriptorTest, ClipSettings) {
    OFX::ImageEffectDescriptor desc(effect.handle());
    OFX::ClipDescriptor* clip = desc.defineClip("Blur_Map");
    clip->addSupportedComponent(OFX::ePixelComponentRGBA);
    clip->setTemporalClipAccess(false);
    clip->setSupportsTiles(true);
    clip->setOptional(true);
    clip->setIsMask(false);
    const tovxtest::Written p = host.written(tovxtest::clipOf(effect, "Blur_Map").props());
    EXPECT_EQ(p.strings(kOfxImageEffectPropSupportedComponents), std::vector<std::string>{"OfxImageComponentRGBA"});
    EXPECT_EQ(p.integer(kOfxImageEffectPropTemporalClipAccess), 0);
    EXPECT_EQ(p.integer(kOfxImageEffectPropSupportsTiles), 1);
    EXPECT_EQ(p.integer(kOfxImageClipPropOptional), 1);
    EXPECT_EQ(p.integer(kOfxImageClipPropIsMask), 0);
    EXPECT_EQ(desc.defineClip("Blur_Map"), clip);
}

}  // namespace
