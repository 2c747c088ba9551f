// The factory: identifier derivation, contexts and GPU flags from the definition, the single instance
// handed to the host, and refusal of an unusable definition.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <stdlib.h>

#include "log/Logger.h"
#include "plugin/EffectDefinitionRegistry.h"
#include "plugin/GenericEffectFactory.h"

namespace {

// Keeps this test's log away from the artist-facing log file under /tmp.
void useTemporaryLogDirectory() {
    // Runs once per process: makes a fresh folder with mkdtemp, or uses /tmp if that fails; every
    // test that calls this logs there.
    static const std::string directory = [] {
        char pattern[] = "/tmp/tovx_plugin_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    Logger::getInstance().setLogDirectoryForTesting(directory);
}

// A minimal effect document with a name and a category; body supplies the rest.
std::string document(const std::string& body) {
    return "<?xml version=\"1.0\"?><effect name=\"Test Effect\" category=\"Tests\">" + body + "</effect>";
}

// Parses the text and records a non-fatal failure if parsing fails, but still returns the
// definition.
XMLEffectDefinition parsed(const std::string& text) {
    XMLEffectDefinition def;
    EXPECT_TRUE(def.parseFromEmbeddedXML(text.c_str()));
    return def;
}

// The identifier is com.vantrelvfx.ofx. followed by the path's last component after either kind of
// slash, with only its final extension removed: "archive.tar.xml" gives "archive.tar", while
// "/trailing/" and "" leave nothing after the prefix.
TEST(GenericEffectFactory, PluginIdentifierFromDefinitionPath) {
    const struct {
        const char* path;
        const char* identifier;
    } cases[] = {
        {"/usr/OFX/Plugins/velmoran_lens_blur_v1_2.ofx.bundle/Contents/effects/velmoran_lens_blur_v1_2.xml",
         "com.vantrelvfx.ofx.velmoran_lens_blur_v1_2"},
        {"/some/where/my_fx.xml", "com.vantrelvfx.ofx.my_fx"},
        {"plainname", "com.vantrelvfx.ofx.plainname"},
        {"C:\\effects\\win_fx.xml", "com.vantrelvfx.ofx.win_fx"},
        {"dir.v2/noext", "com.vantrelvfx.ofx.noext"},  // a point before the last slash is not an extension
        {"archive.tar.xml", "com.vantrelvfx.ofx.archive.tar"},
        {"/trailing/", "com.vantrelvfx.ofx."},
        {"", "com.vantrelvfx.ofx."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GenericEffectFactory::generatePluginIdentifier(c.path), c.identifier);
    }
}

// Only an explicit transition context yields the transition context; no context, filter or
// generator all yield filter plus general.
TEST(GenericEffectFactory, ContextsFollowTheDefinition) {
    const std::string pipeline = "<pipeline/>";
    const XMLEffectDefinition transition = parsed(document("<context>transition</context>" + pipeline));
    EXPECT_EQ(GenericEffectFactory::supportedContexts(transition),
              std::vector<OFX::ContextEnum>{OFX::eContextTransition});
    for (const char* body : {"", "<context>filter</context>", "<context>generator</context>"}) {
        SCOPED_TRACE(body);
        const XMLEffectDefinition def = parsed(document(body + pipeline));
        EXPECT_EQ(GenericEffectFactory::supportedContexts(def),
                  (std::vector<OFX::ContextEnum>{OFX::eContextFilter, OFX::eContextGeneral}));
    }
}

// A platform flag is set when any process in the pipeline has a kernel for that platform; a
// process with no kernels sets none.
TEST(GenericEffectFactory, GpuSupportFromKernelPlatforms) {
    const struct {
        const char* pipeline;
        bool cuda, openCL, metal;
    } cases[] = {
        {"<pipeline><process><metal file=\"a.metal\"/><metal file=\"b.metal\"/></process></pipeline>", false, false,
         true},
        {"<pipeline><process><metal file=\"a.metal\"/></process><process><cuda file=\"a.cu\"/></process></pipeline>",
         true, false, true},
        {"<pipeline><process><opencl file=\"a.cl\"/></process></pipeline>", false, true, false},
        {"<pipeline><process name=\"empty\"/></pipeline>", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pipeline);
        const GenericEffectFactory::GpuSupport gpu =
            GenericEffectFactory::collectGpuSupport(parsed(document(c.pipeline)));
        EXPECT_EQ(gpu.cuda, c.cuda);
        EXPECT_EQ(gpu.openCL, c.openCL);
        EXPECT_EQ(gpu.metal, c.metal);
    }
}

TEST(GenericEffectFactory, ShippedFactoryIdentityAndRegistration) {
    useTemporaryLogDirectory();
    // The first getPluginIDs call creates the factory; the log-level check below relies on that.
    OFX::PluginFactoryArray first;
    OFX::Plugin::getPluginIDs(first);
    // The definition's debug_level ("error") governs the log once the factory exists.
    EXPECT_EQ(Logger::getInstance().getDebugLevel(), LOG_ERROR);
    // Each call appends the one shipped factory, so two calls on the same array leave two entries.
    OFX::PluginFactoryArray second;
    OFX::Plugin::getPluginIDs(second);
    OFX::Plugin::getPluginIDs(second);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 2u);
    // Every call hands out the same factory pointer, so only one factory object exists in the
    // process.
    EXPECT_EQ(second[0], first[0]);
    EXPECT_EQ(second[1], first[0]);

    // dynamic_cast confirms that the registered factory is a GenericEffectFactory.
    auto* factory = dynamic_cast<GenericEffectFactory*>(first[0]);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->getID(), "com.vantrelvfx.ofx.velmoran_lens_blur_v1_2");
    EXPECT_EQ(factory->getPluginIdentifier(), factory->getID());
    EXPECT_EQ(factory->getMajorVersion(), 1u);
    EXPECT_EQ(factory->getMinorVersion(), 0u);
    EXPECT_EQ(factory->getDefinition().getName(), "TOVX Velmoran Lens Blur");
    // The shipped definition has 62 parameters, the same count the factory preset tests check.
    EXPECT_EQ(factory->getDefinition().getParameters().size(), 62u);
    // Creating the factory registers its definition under the effect name, pointing at the
    // factory's own copy.
    EXPECT_EQ(EffectDefinitionRegistry::getInstance().getDefinition("TOVX Velmoran Lens Blur"),
              &factory->getDefinition());
}

TEST(GenericEffectFactory, UnusableDefinitionIsRefused) {
    useTemporaryLogDirectory();
    // Three unusable texts: empty, a bare effect element, and a declared document whose effect has
    // a category but no name and no closing tag.
    for (const char* text : {"", "<effect name=\"x\"/>", "<?xml version=\"1.0\"?><effect category=\"c\"><pipeline/>"}) {
        SCOPED_TRACE(text);
        try {
            GenericEffectFactory factory("/path/bad.xml", text);
            // Reached only if the constructor did not throw.
            FAIL() << "constructed a factory from an unusable definition";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to parse embedded XML");
        }
    }
}

// The registry is a process-wide singleton, so the clear() at the end leaves it empty for later
// tests.
TEST(EffectDefinitionRegistry, RegisterReplaceAndClear) {
    useTemporaryLogDirectory();
    EffectDefinitionRegistry& registry = EffectDefinitionRegistry::getInstance();
    const XMLEffectDefinition a;
    const XMLEffectDefinition b;
    // The registry stores addresses, not copies; a and b outlive their entries only because
    // clear() runs before they go out of scope.
    registry.registerDefinition("fx", &a);
    EXPECT_EQ(registry.getDefinition("fx"), &a);
    registry.registerDefinition("fx", &b);
    EXPECT_EQ(registry.getDefinition("fx"), &b);
    registry.registerDefinition("fx", nullptr);  // refused: the entry stays
    EXPECT_EQ(registry.getDefinition("fx"), &b);
    // An unknown name returns nullptr.
    EXPECT_EQ(registry.getDefinition("other"), nullptr);
    registry.clear();
    EXPECT_EQ(registry.getDefinition("fx"), nullptr);
}

}  // namespace
