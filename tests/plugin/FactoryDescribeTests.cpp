// describe in process on the ofxhost host: what the effect descriptor carries, and the host profile
// detected from the host description the OFX layer cached at load.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include "definition/EmbeddedDefinition.h"
#include "log/Logger.h"
#include "plugin/GenericEffectFactory.h"
#include "tests/common/TestHost.h"

namespace {

// A pipeline with one Metal kernel and one CUDA kernel that runs twice; several test definitions
// append it so that they carry kernels for two platforms.
const std::string kPipelineCudaMetal =
    "<pipeline><process><metal file=\"a.metal\"/><cuda file=\"a.cu\" executions=\"2\"/></process></pipeline>";

// Wraps body in a minimal effect document (name "Probe FX", group "Probe Group", a description),
// so each test supplies only the parts it varies.
std::string document(const std::string& body) {
    return "<?xml version=\"1.0\"?><effect name=\"Probe FX\" category=\"Probe Group\"><description>Probe text"
           "</description>" +
           body + "</effect>";
}

class FactoryDescribe : public ::testing::Test {
protected:
    void SetUp() override {
        // The static lambda runs once per process, so every test shares one temporary log folder;
        // if mkdtemp fails, /tmp is used instead.
        static const std::string directory = [] {
            char pattern[] = "/tmp/tovx_describe_test_XXXXXX";
            const char* made = mkdtemp(pattern);
            return std::string(made ? made : "/tmp");
        }();
        Logger::getInstance().setLogDirectoryForTesting(directory);
        Logger::getInstance().setEffectName("describe_test");
    }
    // Calls unloadAction only if this test's loadAction succeeded; tests that unload on their own
    // clear loaded_ so the unload does not run twice.
    void TearDown() override {
        if (loaded_) {
            OFX::Private::unloadAction();
        }
    }

    // Poses as the named host and loads the OFX layer against it, as a host does before describing.
    void loadHost(const std::string& name, bool overlays) {
        // Drops any previous test host before building the next one; hostOptionsFor supplies the
        // options for the named host, and overlays overrides its overlay support.
        host_.reset();
        ofxhost::HostOptions options = ofxhost::hostOptionsFor(name);
        options.overlays = overlays;
        host_ = std::make_unique<tovxtest::TestHost>(options);
        // loadAction runs against the host set here. ASSERT_EQ inside a helper returns only from
        // loadHost, so on failure loaded_ stays false and TearDown skips the unload.
        OFX::Private::setHost(host_->ofxHost());
        ASSERT_EQ(OFX::Private::loadAction(), kOfxStatOK);
        loaded_ = true;
    }

    // Creates a fresh descriptor on the current host, marks the listed property names as refused,
    // runs the factory's describe on that descriptor and returns what describe wrote to it.
    // loadHost must have run first, because this dereferences host_.
    tovxtest::Written describeWith(GenericEffectFactory& factory, const std::vector<std::string>& refused = {}) {
        ofxhost::Effect& effect = host_->newDescriptor();
        host_->refuse(effect.props(), refused);
        OFX::ImageEffectDescriptor desc(effect.handle());
        factory.describe(desc);
        return host_->written(effect.props());
    }

    std::unique_ptr<tovxtest::TestHost> host_;
    bool loaded_ = false;
};

TEST_F(FactoryDescribe, ShippedEffectOnResolve) {
    loadHost("DaVinciResolve", true);
    GenericEffectFactory factory(tovx::kDefinitionPath);
    const tovxtest::Written props = describeWith(factory);

    // Both contexts are declared, filter first and then general.
    EXPECT_EQ(props.strings(kOfxImageEffectPropSupportedContexts),
              (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    EXPECT_EQ(props.strings(kOfxImageEffectPropSupportedPixelDepths), std::vector<std::string>{kOfxBitDepthFloat});
    EXPECT_EQ(props.str(kOfxPropLabel), "TOVX Velmoran Lens Blur");
    EXPECT_EQ(props.str(kOfxImageEffectPluginPropGrouping), "Vantrel VFX");
    EXPECT_EQ(props.str(kOfxPropPluginDescription), "High-quality lens blur with bokeh character controls");
    EXPECT_EQ(props.str(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderInstanceSafe);
    // For these OFX flags the integer 0 means false.
    EXPECT_EQ(props.integer(kOfxImageEffectPluginPropSingleInstance), 0);
    EXPECT_EQ(props.integer(kOfxImageEffectPluginPropHostFrameThreading), 0);
    EXPECT_EQ(props.integer(kOfxImageEffectPropSupportsTiles), 0);
    EXPECT_EQ(props.integer(kOfxImageEffectPropSupportsMultiResolution), 0);
    EXPECT_EQ(props.integer(kOfxImageEffectPropTemporalClipAccess), 0);
    // No-spatial-awareness is written as a string, not as an integer.
    EXPECT_EQ(props.str(kOfxImageEffectPropNoSpatialAwareness), "false");
    // CUDA kernels, but no usable CUDA device (the tests run on the CPU back end): no CUDA render declared.
    EXPECT_FALSE(props.has(kOfxImageEffectPropCudaRenderSupported));
    EXPECT_FALSE(props.has(kOfxImageEffectPropCudaStreamSupported));
    EXPECT_FALSE(props.has(kOfxImageEffectPropMetalRenderSupported));
    EXPECT_FALSE(props.has(kOfxImageEffectPropOpenCLRenderSupported));
    // The shipped definition leaves the sequential render property unset; the accumulation-buffer
    // test below is where it gets written.
    EXPECT_FALSE(props.has("OfxImageEffectInstancePropSequentialRender"));

    // describe records the detected host profile in the factory, and getHostCapabilities reads it
    // back.
    EXPECT_EQ(factory.getHostCapabilities().hostLabel, "Resolve");
    EXPECT_TRUE(factory.getHostCapabilities().supportsOverlays);
}

TEST_F(FactoryDescribe, HostProfileComesFromTheCachedDescription) {
    // Each row holds a host id, whether that host reports overlays, the expected profile label and
    // the expected overlay support; the last row's label is the host id itself.
    const struct {
        const char* name;
        bool overlays;
        const char* label;
        bool expectOverlays;
    } cases[] = {
        {"DaVinciResolve", false, "Resolve", false},         {"com.autodesk.flame", true, "Flame", true},
        {"uk.co.thefoundry.nukestudio", true, "Nuke", true}, {"com.blackmagicdesign.Fusion", true, "Fusion", true},
        {"fr.inria.Natron", true, "fr.inria.Natron", true},
    };
    // One factory is used for all rows, so each describe must replace the profile the previous
    // host left behind.
    GenericEffectFactory factory(tovx::kDefinitionPath);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row turns overlays off, and supportsOverlays follows what the host reports.
        loadHost(c.name, c.overlays);
        describeWith(factory);
        EXPECT_EQ(factory.getHostCapabilities().hostName, c.name);
        EXPECT_EQ(factory.getHostCapabilities().hostLabel, c.label);
        EXPECT_EQ(factory.getHostCapabilities().supportsOverlays, c.expectOverlays);
        // Unloading before the next loadHost keeps each load paired with one unload; clearing
        // loaded_ stops TearDown from unloading again.
        OFX::Private::unloadAction();
        loaded_ = false;
    }
}

TEST_F(FactoryDescribe, TransitionAndMetalOnlyDefinitions) {
    loadHost("fr.inria.Natron", true);
    // The constructor takes a path and the definition text; the identifier comes from the path's
    // file name without its extension.
    GenericEffectFactory transition("/fx/transition_fx.xml",
                                    document("<context>transition</context>" + kPipelineCudaMetal).c_str());
    const tovxtest::Written t = describeWith(transition);
    // A definition with a transition context declares only the transition context.
    EXPECT_EQ(t.strings(kOfxImageEffectPropSupportedContexts),
              std::vector<std::string>{kOfxImageEffectContextTransition});
    // As with the shipped effect, no CUDA flag is written even though the pipeline has a CUDA
    // kernel.
    EXPECT_FALSE(t.has(kOfxImageEffectPropCudaRenderSupported));
    EXPECT_EQ(transition.getID(), "com.vantrelvfx.ofx.transition_fx");

    GenericEffectFactory metal("/fx/metal_fx.xml",
                               document("<pipeline><process><metal file=\"a.metal\"/></process></pipeline>").c_str());
    const tovxtest::Written m = describeWith(metal);
    // A pipeline with only Metal kernels declares no GPU render support of any kind on this host.
    EXPECT_FALSE(m.has(kOfxImageEffectPropCudaRenderSupported));
    EXPECT_FALSE(m.has(kOfxImageEffectPropCudaStreamSupported));
    EXPECT_FALSE(m.has(kOfxImageEffectPropMetalRenderSupported));
    EXPECT_FALSE(m.has(kOfxImageEffectPropOpenCLRenderSupported));
}

TEST_F(FactoryDescribe, OptionalPropertiesTheHostRefusesAreSkipped) {
    loadHost("com.autodesk.flame", true);
    GenericEffectFactory factory(
        "/fx/acc_fx.xml",
        document("<accumulation_buffers><buffer name=\"trail\"/></accumulation_buffers>" + kPipelineCudaMetal).c_str());
    // With an accumulation buffer in the definition and nothing refused, the sequential render
    // property is written as 2.
    const tovxtest::Written accepted = describeWith(factory);
    EXPECT_EQ(accepted.integer("OfxImageEffectInstancePropSequentialRender"), 2);

    // The same factory describes a second, fresh descriptor while the host refuses two optional
    // properties: those are left out and the rest, such as the label, are still written.
    const tovxtest::Written refused =
        describeWith(factory, {kOfxImageEffectPropNoSpatialAwareness, "OfxImageEffectInstancePropSequentialRender"});
    EXPECT_FALSE(refused.has("OfxImageEffectInstancePropSequentialRender"));
    EXPECT_EQ(refused.str(kOfxPropLabel), "Probe FX");  // describe carried on past both
}

TEST_F(FactoryDescribe, AudioReactivityIsDroppedOnHostsWithoutIt) {
    // A float parameter "gain" that two-slot audio reactivity targets, plus the two-platform
    // pipeline.
    const std::string withAudio = document("<parameters><parameter name=\"gain\" type=\"float\"/></parameters>"
                                           "<audio_reactive slots=\"2\"><target name=\"gain\"/></audio_reactive>" +
                                           kPipelineCudaMetal);
    loadHost("com.autodesk.flame", true);
    GenericEffectFactory onFlame("/fx/audio_fx.xml", withAudio.c_str());
    // On this host, describe removes audio reactivity from the factory's definition.
    describeWith(onFlame);
    EXPECT_FALSE(onFlame.getDefinition().hasAudioReactive());
    // The first factory's definition has already lost its audio reactivity, so the next host gets
    // a fresh factory after an unload and load.
    OFX::Private::unloadAction();
    loaded_ = false;

    loadHost("DaVinciResolve", true);
    GenericEffectFactory onResolve("/fx/audio_fx.xml", withAudio.c_str());
    // On this host the audio reactivity survives describe.
    describeWith(onResolve);
    EXPECT_TRUE(onResolve.getDefinition().hasAudioReactive());
}

}  // namespace
