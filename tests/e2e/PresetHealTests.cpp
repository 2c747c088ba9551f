// The preset dropdowns heal at render time when a host lost their options, and only on hosts that
// let the plug-in change options at instance time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "tests/render/RenderHarness.h"

using namespace tovxtest;
namespace fs = std::filesystem;

// Runs with HOME pointed at a fresh temporary directory, so the plug-in's user preset folder holds
// one preset, alpha, and both option lists are known before they are wiped.
TEST(PresetDropdownHealing, RenderRebuildsWipedOptionsOnHostsWithoutPrePopulation) {
    // mkdtemp overwrites the six X characters in place, so pattern then holds the path of the
    // created directory.
    char pattern[] = "/tmp/tovx_pheal_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path home = pattern;
    const fs::path userDir = home / ".config/ruzadivizi/presets/TOVX Velmoran Lens Blur v1.2";
    fs::create_directories(userDir);
    std::ofstream(userDir / "alpha.xml")
        << "<preset><parameters><param name=\"blur_radius\" type=\"float\" value=\"5\"/></parameters></preset>\n";
    // The old value is copied before setenv, which may invalidate the pointer getenv returned; a
    // null pointer means HOME was unset, and it is unset again at the end.
    const char* previousHome = std::getenv("HOME");
    const std::string savedHome = previousHome ? previousHome : "";
    ::setenv("HOME", home.c_str(), 1);

    struct Case {
        const char* host;
        bool heals;
    };
    // The first host id is expected to get its lists back at render, the second to keep them
    // empty.
    for (const Case& c : {Case{"DaVinciResolve", true}, Case{"uk.co.thefoundry.nuke", false}}) {
        SCOPED_TRACE(c.host);
        Harness h(TOVX_SHIPPED_BUNDLE, {{"Source", patternImage(16, 16)}}, 16, 16, 0, BitDepth::Float, "filter",
                  c.host);
        ofxhost::Param* list = h.instance->params().find("preset_list");
        ofxhost::Param* factory = h.instance->params().find("factory_preset_list");
        ASSERT_NE(list, nullptr);
        ASSERT_NE(factory, nullptr);
        const auto userOptions = list->props().strings(kOfxParamPropChoiceOption);
        const auto factoryOptions = factory->props().strings(kOfxParamPropChoiceOption);
        // The header counts the user presets, Load Defaults follows, then one entry per preset
        // file, here alpha.xml.
        ASSERT_EQ(userOptions, std::vector<std::string>({"Select from 1 preset", ">> Load Defaults <<", "alpha"}));
        ASSERT_EQ(factoryOptions.size(), 7u);  // the header, six presets

        // The host forgets the options, as some do when a project is reopened.
        list->props().defineString(kOfxParamPropChoiceOption, std::vector<std::string>{});
        factory->props().defineString(kOfxParamPropChoiceOption, std::vector<std::string>{});
        ASSERT_EQ(h.render(), kOfxStatOK);
        // Healing must restore exactly the lists seen after load; otherwise both stay empty.
        const auto expectUser = c.heals ? userOptions : std::vector<std::string>{};
        const auto expectFactory = c.heals ? factoryOptions : std::vector<std::string>{};
        EXPECT_EQ(list->props().strings(kOfxParamPropChoiceOption), expectUser);
        EXPECT_EQ(factory->props().strings(kOfxParamPropChoiceOption), expectFactory);
    }

    if (previousHome)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    // The error_code overload keeps a failed cleanup from throwing.
    std::error_code ignored;
    fs::remove_all(home, ignored);
}
