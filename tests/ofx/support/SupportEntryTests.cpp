// The entry points and action dispatch against the ofxhost host: plug-in records, statuses from exceptions,
// instance life cycle, argument passing and the cached host description.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "ofx/support/OfxSupport.h"
#include "tests/common/TestHost.h"

namespace {

// Each value selects one kind of throw in throwAs, so a test can choose what a given action
// raises.
enum class Throw {
    Nothing,
    SuiteValue,
    SuiteUnsupported,
    BadAlloc,
    Runtime,
    NonStandard,
    HostInadequate,
    Unknown,
    Fatal,
    BadHandle
};

// Kept global because the library, not the test, constructs the factory and effect. The fixture
// replaces it with a fresh value before each test. destroyed counts ProbeEffect destructor runs.
struct ProbeState {
    Throw onRender = Throw::Nothing;
    Throw onDescribe = Throw::Nothing;
    Throw onCreate = Throw::Nothing;
    bool failFactories = false;
    bool identity = false;
    bool preferences = false;
    int destroyed = 0;
    std::string changedParam;
    OFX::InstanceChangeReason reason = OFX::eChangeUserEdit;
    double changedTime = 0.0;
    OFX::RenderArguments lastRender;
};
ProbeState gProbe;

// NonStandard throws an int to reach a catch-all path. SuiteUnsupported goes through the library's
// status helper, which the status table below expects to end as kOfxStatErrUnsupported.
void throwAs(Throw t) {
    switch (t) {
    case Throw::Nothing: return;
    case Throw::SuiteValue: throw OFX::Exception::Suite(kOfxStatErrValue);
    case Throw::SuiteUnsupported: OFX::throwSuiteStatusException(kOfxStatErrUnsupported); return;
    case Throw::BadAlloc: throw std::bad_alloc();
    case Throw::Runtime: throw std::runtime_error("frame impossible");
    case Throw::NonStandard: throw 42;
    case Throw::HostInadequate: throw OFX::Exception::HostInadequate("no suite");
    case Throw::Unknown: throw OFX::Exception::PropertyUnknownToHost("SomeProp");
    case Throw::Fatal: throw OFX::Exception::Fatal();
    case Throw::BadHandle: throw OFX::Exception::BadHandle();
    }
}

class ProbeEffect : public OFX::ImageEffect {
public:
    explicit ProbeEffect(OfxImageEffectHandle h) : OFX::ImageEffect(h) {}
    ~ProbeEffect() override { ++gProbe.destroyed; }
    void render(const OFX::RenderArguments& args) override {
        // The arguments are recorded before any throw, so even a failing render leaves them for
        // inspection.
        gProbe.lastRender = args;
        throwAs(gProbe.onRender);
    }
    // When enabled, it answers with the source clip one frame later. With the test's input time
    // 7.0, the host should read 8.0.
    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& clip, double& time) override {
        if (!gProbe.identity) return false;
        clip = fetchClip(kOfxImageEffectSimpleSourceClipName);
        time = args.time + 1.0;
        return true;
    }
    void getClipPreferences(OFX::ClipPreferencesSetter& setter) override {
        if (!gProbe.preferences) return;
        setter.setOutputFrameVarying(false);
        setter.setClipComponents(*fetchClip(kOfxImageEffectSimpleSourceClipName), OFX::ePixelComponentRGBA);
        setter.setOutputPremultiplication(OFX::eImagePreMultiplied);
    }
    // The rectangle is {x1, y1, x2, y2}. With a render scale x of 0.5, x2 becomes 100 × 0.5 =
    // 50.0, which the test reads at index 2.
    bool getRegionOfDefinition(const OFX::RegionOfDefinitionArguments& args, OfxRectD& rod) override {
        if (!gProbe.preferences) return false;
        rod = {-1.0, -2.0, 100.0 * args.renderScale.x, 50.0};
        return true;
    }
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& name) override {
        gProbe.changedParam = name;
        gProbe.reason = args.reason;
        gProbe.changedTime = args.time;
    }
};

// The identifier and version 2.3 given here are what the plug-in record test expects to find.
class ProbeFactory : public OFX::PluginFactoryHelper<ProbeFactory> {
public:
    ProbeFactory() : OFX::PluginFactoryHelper<ProbeFactory>("org.tovx.test.probe", 2, 3) {}
    // The throw comes before setLabel, so a failing describe writes nothing.
    void describe(OFX::ImageEffectDescriptor& desc) override {
        throwAs(gProbe.onDescribe);
        desc.setLabel("Probe");
    }
    // Both standard clips are defined in every context so fetchClip of the source clip succeeds
    // later.
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override {
        desc.defineClip(kOfxImageEffectSimpleSourceClipName);
        desc.defineClip(kOfxImageEffectOutputClipName);
    }
    OFX::ImageEffect* createInstance(OfxImageEffectHandle h, OFX::ContextEnum) override {
        auto* effect = new ProbeEffect(h);
        // Deleting the effect before throwing still runs ~ProbeEffect, so destroyed rises even for
        // a failed create.
        if (gProbe.onCreate != Throw::Nothing) {
            delete effect;  // a derived constructor that throws destroys the base the same way
            throwAs(gProbe.onCreate);
        }
        return effect;
    }
};

}  // namespace

// Defines the library's factory hook for this test binary. With failFactories set it throws
// instead of registering. The static factory is a single object across record resets.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
    if (gProbe.failFactories) throw std::runtime_error("embedded definition did not parse");
    static ProbeFactory factory;
    ids.push_back(&factory);
}

namespace {

// SetUp clears gProbe before rebuilding the plug-in records, so getPluginIDs runs against fresh
// state. It asserts exactly one plug-in and hands it the host before any action is called.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        gProbe = ProbeState();
        OFX::Private::resetPluginRecordsForTesting();
        ASSERT_EQ(OfxGetNumberOfPlugins(), 1);
        plugin = OfxGetPlugin(0);
        plugin->setHost(host.ofxHost());
    }
    // Instances are destroyed before unload, and unload runs only if load() succeeded.
    void TearDown() override {
        for (ofxhost::Effect* e : instances) call(kOfxActionDestroyInstance, e->handle());
        if (loaded) call(kOfxActionUnload, nullptr);
    }

    // Optional property sets become handles, or nullptr when a set is not supplied.
    OfxStatus call(const char* action, void* handle, ofxhost::PropertySet* in = nullptr,
                   ofxhost::PropertySet* out = nullptr) {
        return plugin->mainEntry(action, handle, in ? tovxtest::handleOf(*in) : nullptr,
                                 out ? tovxtest::handleOf(*out) : nullptr);
    }
    void load() {
        ASSERT_EQ(call(kOfxActionLoad, nullptr), kOfxStatOK);
        loaded = true;
    }
    // The context gets a source clip so the effect's fetchClip calls have something to return. The
    // instance is recorded so TearDown destroys it.
    ofxhost::Effect& instance() {
        ofxhost::Effect& context = host.newContextDescriptor();
        context.defineClip(kOfxImageEffectSimpleSourceClipName);
        ofxhost::Effect& e = host.newInstance(context);
        EXPECT_EQ(call(kOfxActionCreateInstance, e.handle()), kOfxStatOK);
        instances.push_back(&e);
        return e;
    }

    tovxtest::TestHost host;
    OfxPlugin* plugin = nullptr;
    bool loaded = false;
    std::vector<ofxhost::Effect*> instances;  // destroyed at the end, as a host would
};

// Index 1 and -1 both fall outside the single plug-in and give nullptr.
TEST_F(EntryTest, PluginRecordCarriesTheFactoryIdentity) {
    EXPECT_STREQ(plugin->pluginApi, kOfxImageEffectPluginApi);
    EXPECT_EQ(plugin->apiVersion, 1);
    EXPECT_STREQ(plugin->pluginIdentifier, "org.tovx.test.probe");
    EXPECT_EQ(plugin->pluginVersionMajor, 2u);
    EXPECT_EQ(plugin->pluginVersionMinor, 3u);
    EXPECT_EQ(OfxGetPlugin(1), nullptr);
    EXPECT_EQ(OfxGetPlugin(-1), nullptr);
}

// A throwing factory hook yields zero plug-ins. Resetting again with the flag cleared restores the
// one plug-in.
TEST_F(EntryTest, FactoryThatThrowsOffersNoPluginInsteadOfCrashing) {
    gProbe.failFactories = true;
    OFX::Private::resetPluginRecordsForTesting();
    EXPECT_EQ(OfxGetNumberOfPlugins(), 0);
    EXPECT_EQ(OfxGetPlugin(0), nullptr);
    gProbe.failFactories = false;
    OFX::Private::resetPluginRecordsForTesting();
    EXPECT_EQ(OfxGetNumberOfPlugins(), 1);
}

// load() is not used, so loaded stays false and TearDown skips unload. Describe fails the same way
// as the failed load, and no host description is cached.
TEST_F(EntryTest, LoadWithoutPropertySuiteFailsCleanly) {
    host.withhold(kOfxPropertySuite);
    EXPECT_EQ(call(kOfxActionLoad, nullptr), kOfxStatErrMissingHostFeature);
    EXPECT_EQ(OFX::getImageEffectHostDescription(), nullptr);
    ofxhost::Effect& e = host.newDescriptor();
    EXPECT_EQ(call(kOfxActionDescribe, e.handle()), kOfxStatErrMissingHostFeature);
}

// One instance takes every row, so each render still reaches the effect after earlier ones threw.
// For example, std::bad_alloc becomes kOfxStatErrMemory, a thrown int becomes kOfxStatErrUnknown,
// and PropertyUnknownToHost becomes kOfxStatErrUnsupported.
TEST_F(EntryTest, ExceptionsInActionsBecomeStatuses) {
    load();
    ofxhost::Effect& e = instance();
    struct Row {
        Throw what;
        OfxStatus expected;
    };
    const Row rows[] = {
        {Throw::Nothing, kOfxStatOK},
        {Throw::SuiteValue, kOfxStatErrValue},
        {Throw::SuiteUnsupported, kOfxStatErrUnsupported},
        {Throw::BadAlloc, kOfxStatErrMemory},
        {Throw::Runtime, kOfxStatFailed},
        {Throw::NonStandard, kOfxStatErrUnknown},
        {Throw::HostInadequate, kOfxStatErrMissingHostFeature},
        {Throw::Unknown, kOfxStatErrUnsupported},
        {Throw::Fatal, kOfxStatErrFatal},
        {Throw::BadHandle, kOfxStatErrBadHandle},
    };
    for (const Row& row : rows) {
        gProbe.onRender = row.what;
        EXPECT_EQ(call(kOfxImageEffectActionRender, e.handle()), row.expected) << static_cast<int>(row.what);
    }
    // Exceptions from describe are converted the same way as those from render.
    gProbe.onDescribe = Throw::Runtime;
    EXPECT_EQ(call(kOfxActionDescribe, host.newDescriptor().handle()), kOfxStatFailed);
}

// The failed instance is not added to instances, so TearDown never destroys it. Its instance data
// stays null, and any later action on it answers kOfxStatErrBadHandle.
TEST_F(EntryTest, FailedCreateLeavesNoDanglingInstance) {
    load();
    gProbe.onCreate = Throw::Runtime;
    ofxhost::Effect& e = host.newInstance(host.newContextDescriptor());
    EXPECT_EQ(call(kOfxActionCreateInstance, e.handle()), kOfxStatFailed);
    EXPECT_EQ(e.props().ptr(kOfxPropInstanceData), nullptr);
    EXPECT_EQ(call(kOfxImageEffectActionRender, e.handle()), kOfxStatErrBadHandle);
}

// With the gProbe flags cleared, the region-of-definition override returns false and clip
// preferences sets nothing. Together with the non-overridden regions of interest and an unknown
// action name, all four answer kOfxStatReplyDefault.
TEST_F(EntryTest, InstanceLifeCycleAndUnhandledActions) {
    load();
    ofxhost::Effect& e = instance();
    EXPECT_NE(e.props().ptr(kOfxPropInstanceData), nullptr);
    EXPECT_EQ(call(kOfxImageEffectActionGetRegionOfDefinition, e.handle()), kOfxStatReplyDefault);
    EXPECT_EQ(call(kOfxImageEffectActionGetRegionsOfInterest, e.handle()), kOfxStatReplyDefault);
    EXPECT_EQ(call(kOfxImageEffectActionGetClipPreferences, e.handle()), kOfxStatReplyDefault);
    EXPECT_EQ(call("SomeFutureAction", e.handle()), kOfxStatReplyDefault);
    // Destroying runs the destructor exactly once and clears the instance data pointer.
    EXPECT_EQ(call(kOfxActionDestroyInstance, e.handle()), kOfxStatOK);
    EXPECT_EQ(gProbe.destroyed, 1);
    EXPECT_EQ(e.props().ptr(kOfxPropInstanceData), nullptr);
}

TEST_F(EntryTest, ArgumentsReachTheEffectAndRepliesReachTheHost) {
    load();
    ofxhost::Effect& e = instance();

    // Replies go into empty sets open to the plug-in, so every value read back is one it wrote.
    ofxhost::PropertySet in, out(true);
    // These inputs are shared by render, isIdentity and region of definition below.
    in.defineDouble(kOfxPropTime, 7.0);
    in.defineDouble(kOfxImageEffectPropRenderScale, {0.5, 0.25});
    in.defineInt(kOfxImageEffectPropRenderWindow, {1, 2, 30, 40});
    in.defineInt(kOfxImageEffectPropCudaEnabled, 1);
    int stream = 0;
    in.definePointer(kOfxImageEffectPropCudaStream, &stream);
    ASSERT_EQ(call(kOfxImageEffectActionRender, e.handle(), &in), kOfxStatOK);
    EXPECT_EQ(gProbe.lastRender.time, 7.0);
    EXPECT_EQ(gProbe.lastRender.renderScale.y, 0.25);
    EXPECT_EQ(gProbe.lastRender.renderWindow.x2, 30);
    EXPECT_TRUE(gProbe.lastRender.isEnabledCudaRender);
    EXPECT_EQ(gProbe.lastRender.pCudaStream, &stream);
    // No Metal property was supplied, so the flag reads false.
    EXPECT_FALSE(gProbe.lastRender.isEnabledMetalRender);

    // Before identity is enabled, the effect declines and the host gets kOfxStatReplyDefault.
    EXPECT_EQ(call(kOfxImageEffectActionIsIdentity, e.handle(), &in, &out), kOfxStatReplyDefault);
    gProbe.identity = true;
    ASSERT_EQ(call(kOfxImageEffectActionIsIdentity, e.handle(), &in, &out), kOfxStatOK);
    EXPECT_EQ(host.written(out).str(kOfxPropName), kOfxImageEffectSimpleSourceClipName);
    EXPECT_EQ(host.written(out).dbl(kOfxPropTime), 8.0);

    gProbe.preferences = true;
    ofxhost::PropertySet prefsSet(true), rodSet(true);
    ASSERT_EQ(call(kOfxImageEffectActionGetClipPreferences, e.handle(), nullptr, &prefsSet), kOfxStatOK);
    const tovxtest::Written prefs = host.written(prefsSet);
    EXPECT_EQ(prefs.integer(kOfxImageEffectFrameVarying), 0);
    // The components reply is keyed per clip as the standard prefix plus the clip name.
    EXPECT_EQ(prefs.str("OfxImageClipPropComponents_Source"), kOfxImageComponentRGBA);
    EXPECT_EQ(prefs.str(kOfxImageEffectPropPreMultiplication), kOfxImagePreMultiplied);
    // Reuses the render scale of 0.5 from in, giving x2 = 50.0 at index 2 and y1 = -2.0 at index
    // 1.
    ASSERT_EQ(call(kOfxImageEffectActionGetRegionOfDefinition, e.handle(), &in, &rodSet), kOfxStatOK);
    const tovxtest::Written rodOut = host.written(rodSet);
    EXPECT_EQ(rodOut.dbl(kOfxImageEffectPropRegionOfDefinition, 1), -2.0);
    EXPECT_EQ(rodOut.dbl(kOfxImageEffectPropRegionOfDefinition, 2), 50.0);

    ofxhost::PropertySet changed;
    changed.defineString(kOfxPropType, kOfxTypeParameter);
    changed.defineString(kOfxPropName, "gain");
    changed.defineString(kOfxPropChangeReason, kOfxChangePluginEdited);
    changed.defineDouble(kOfxPropTime, 3.0);
    ASSERT_EQ(call(kOfxActionInstanceChanged, e.handle(), &changed), kOfxStatOK);
    EXPECT_EQ(gProbe.changedParam, "gain");
    // The standard reason string kOfxChangePluginEdited maps to eChangePluginEdit.
    EXPECT_EQ(gProbe.reason, OFX::eChangePluginEdit);
    EXPECT_EQ(gProbe.changedTime, 3.0);
}

// Nothing is cached before load. The flags arrive in mixed forms: CUDA render as the string
// "needed" reads true, OpenCL as the string "false" reads false, and the CUDA stream as the
// integer 1 reads true. Metal is never defined and the draw suite is withheld, so both read false.
TEST_F(EntryTest, HostDescriptionIsReadOnceAtLoad) {
    EXPECT_EQ(OFX::getImageEffectHostDescription(), nullptr);
    // A host of its own kind: some flags as integers, no draw suite.
    ofxhost::PropertySet& hostProps = host.props();
    hostProps.defineString(kOfxPropName, "uk.co.thefoundry.nuke");
    hostProps.defineString(kOfxPropLabel, "Nuke");
    hostProps.defineInt(kOfxPropVersion, {14, 1, 2});
    hostProps.defineString(kOfxPropVersionLabel, "14.1v2");
    hostProps.defineInt(kOfxPropAPIVersion, {1, 4});
    hostProps.defineInt(kOfxImageEffectPropSupportsOverlays, 1);
    hostProps.defineString(kOfxImageEffectPropCudaRenderSupported, "needed");
    hostProps.defineInt(kOfxImageEffectPropCudaStreamSupported, 1);
    hostProps.defineString(kOfxImageEffectPropOpenCLRenderSupported, "false");
    hostProps.defineInt(kOfxParamHostPropPageRowColumnCount, {5, 6});
    hostProps.defineString(kOfxImageEffectPropSupportedContexts,
                           std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
    host.withhold(kOfxDrawSuite);
    load();
    const OFX::ImageEffectHostDescription* d = OFX::getImageEffectHostDescription();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->hostName, "uk.co.thefoundry.nuke");
    EXPECT_EQ(d->hostLabel, "Nuke");
    EXPECT_EQ(d->versionMajor, 14);
    EXPECT_EQ(d->versionMicro, 2);
    EXPECT_EQ(d->versionLabel, "14.1v2");
    EXPECT_EQ(d->apiVersionMinor, 4);
    EXPECT_TRUE(d->supportsOverlays);
    EXPECT_TRUE(d->supportsCudaRender);
    EXPECT_TRUE(d->supportsCudaStream);
    EXPECT_FALSE(d->supportsOpenCLRender);
    EXPECT_FALSE(d->supportsMetalRender);
    EXPECT_FALSE(d->supportsDrawSuite);
    // The two-value row/column property splits into a row count of 5 and a column count of 6.
    EXPECT_EQ(d->pageRowCount, 5);
    EXPECT_EQ(d->pageColumnCount, 6);
    EXPECT_TRUE(d->supportsContext(OFX::eContextGeneral));
    EXPECT_FALSE(d->supportsContext(OFX::eContextTransition));
    // Unloading drops the cached description. loaded is cleared so TearDown does not unload a
    // second time.
    call(kOfxActionUnload, nullptr);
    loaded = false;
    EXPECT_EQ(OFX::getImageEffectHostDescription(), nullptr);
}

}  // namespace
