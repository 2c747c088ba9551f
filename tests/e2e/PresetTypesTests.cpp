// Every declared value type through a preset and back, and "Load Defaults" for the types the shipped
// effect lacks (colours, 3-D vectors, text). In-process host, debug bundle with an edited definition.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "tests/render/RenderHarness.h"

using namespace tovxtest;
namespace fs = std::filesystem;

namespace {

// Replaces the opening parameters tag of the definition, so it emits that tag again and adds an
// RGBA colour, an RGB colour, a 3-D vector with ranges and a text value ahead of the original
// parameters. The tint default gives three components only.
const char* kExtraParameters =
    "<parameters>\n"
    "    <parameter name=\"tint\" type=\"color_rgba\" default=\"0.25,0.5,0.75\"/>\n"
    "    <parameter name=\"glow\" type=\"color\" default=\"0.1,0.2,0.3\"/>\n"
    "    <parameter name=\"drift\" type=\"vec3\" default=\"1,2,3\" min=\"-10,-10,-10\" max=\"10,10,10\"/>\n"
    "    <parameter name=\"note\" type=\"string\" default=\"hello\"/>\n";

// Buttons act through a change notification: the name is sent as a user edit, then the plug-in's
// resulting changes are dispatched, so their effects are applied before the test goes on.
void press(Harness& h, const std::string& button) {
    h.session->sendParamChanged(button, kOfxChangeUserEdited);
    h.session->dispatchPluginChanges();
}

// Returns every component at time 0: four for tint, three for glow and drift, one for a choice
// such as preset_list.
std::vector<double> valueOf(Harness& h, const std::string& name) { return h.instance->params().find(name)->valueAt(0); }

}  // namespace

TEST(PresetTypes, ColoursVectorsAndTextRoundTripAndResetToDefaults) {
    char pattern[] = "/tmp/tovx_ptypes_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path home = pattern;
    const char* previousHome = std::getenv("HOME");
    const std::string savedHome = previousHome ? previousHome : "";
    ::setenv("HOME", home.c_str(), 1);

    // The edited definition goes into a copy of the debug bundle, and the environment variable
    // makes the plug-in load that file.
    std::string text = readText(TOVX_DEBUG_DEFINITION);
    const std::size_t at = text.find("<parameters>");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string("<parameters>").size(), kExtraParameters);
    const std::string bundle = copyBundle(TOVX_DEBUG_BUNDLE, "preset_types");
    writeText(bundle + "/definition.xml", text);
    ::setenv("TOVX_TEST_DEFINITION_FILE", (bundle + "/definition.xml").c_str(), 1);
    useFreshLogDirectory("preset_types");
    {
        Harness h(bundle, {{"Source", patternImage(16, 16)}}, 16, 16, 0, BitDepth::Float, "filter", "DaVinciResolve");
        h.set("tint", "0.9,0.8,0.7,0.2");
        h.set("glow", "0.6,0.5,0.4");
        h.set("drift", "-1.5,2.25,7.125");
        // The text holds an apostrophe, double quotes, angle brackets and an ampersand, all
        // special in XML, so it comes back unchanged only if saving escapes them and loading
        // undoes that.
        h.set("note", "it's a \"quoted\" <note> & more");
        h.set("preset_name", "types");
        press(h, "save_preset");

        // Every value is changed first, so the checks below pass only if loading the preset
        // restores them.
        h.set("tint", "0,0,0,0");
        h.set("glow", "0,0,0");
        h.set("drift", "0,0,0");
        h.set("note", "changed");
        // Index 2 is the third entry: the header, Load Defaults, then types, the only user preset
        // under the fresh HOME.
        h.set("preset_list", "2");
        const std::vector<std::vector<double>> expected = {{0.9, 0.8, 0.7, 0.2}, {0.6, 0.5, 0.4}, {-1.5, 2.25, 7.125}};
        const char* names[] = {"tint", "glow", "drift"};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(names[i]);
            const std::vector<double> v = valueOf(h, names[i]);
            ASSERT_EQ(v.size(), expected[i].size());
            for (std::size_t c = 0; c < v.size(); ++c) EXPECT_NEAR(v[c], expected[i][c], 1e-6);
        }
        EXPECT_EQ(h.instance->params().find("note")->textAt(0), "it's a \"quoted\" <note> & more");

        // Index 1 is Load Defaults, which resets each parameter to its default in the edited
        // definition.
        h.set("preset_list", "1");
        EXPECT_EQ(valueOf(h, "tint"), std::vector<double>({0.25, 0.5, 0.75, 1.0}));  // a missing alpha is opaque
        EXPECT_EQ(valueOf(h, "glow"), std::vector<double>({0.1, 0.2, 0.3}));
        EXPECT_EQ(valueOf(h, "drift"), std::vector<double>({1, 2, 3}));
        EXPECT_EQ(h.instance->params().find("note")->textAt(0), "hello");
        // After either load the list shows its header again.
        EXPECT_EQ(valueOf(h, "preset_list"), std::vector<double>({0}));
    }
    ::unsetenv("TOVX_TEST_DEFINITION_FILE");
    if (previousHome)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    std::error_code ignored;
    fs::remove_all(home, ignored);
}
