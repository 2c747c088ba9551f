// The built bundle as a host sees it, through ofxhost: one plug-in with the shipped identity and flags.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

namespace {

struct CommandResult {
    int exitCode = -1;
    std::string output;
};

CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Checks the file layout inside the bundle and which symbols the plug-in binary exports.
TEST(Bundle, LayoutHostsExpect) {
    // The binary sits at Contents/Linux-x86-64/<name>.ofx under the bundle directory that the
    // build passes in.
    const std::string binary = std::string(TOVX_BUNDLE_DIR) + "/Contents/Linux-x86-64/velmoran_lens_blur_v1_2.ofx";
    // Opening the binary for reading proves it exists before nm runs, so a missing binary fails
    // with its path printed instead of a confusing nm error.
    FILE* f = std::fopen(binary.c_str(), "rb");
    ASSERT_NE(f, nullptr) << binary;
    std::fclose(f);
    // Only the two OFX entry points leave the binary.
    const CommandResult symbols = run("nm -D --defined-only " + quoted(binary) + " | awk '{print $3}' | sort");
    ASSERT_EQ(symbols.exitCode, 0);
    EXPECT_EQ(symbols.output, "OfxGetNumberOfPlugins\nOfxGetPlugin\n");
}

TEST(Bundle, ListShowsTheShippedPlugin) {
    // ofxhost list prints a JSON document on standard output; if it exits with a nonzero code,
    // whatever it printed is shown to help diagnose the failure.
    const CommandResult listed = run(quoted(TOVX_OFXHOST) + " list " + quoted(TOVX_BUNDLE_DIR) + " 2>/dev/null");
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    const nlohmann::json doc = nlohmann::json::parse(listed.output);
    // The bundle must hold exactly one plug-in; the at(0) below relies on this.
    ASSERT_EQ(doc.at("plugins").size(), 1u);
    const nlohmann::json& plugin = doc.at("plugins").at(0);
    EXPECT_EQ(plugin.at("identifier"), "com.vantrelvfx.ofx.velmoran_lens_blur_v1_2");
    EXPECT_EQ(plugin.at("version"), "1.0");
    EXPECT_EQ(plugin.at("label"), "TOVX Velmoran Lens Blur");
    EXPECT_EQ(plugin.at("grouping"), "Vantrel VFX");
    EXPECT_EQ(plugin.at("description"), "High-quality lens blur with bokeh character controls");
    // JSON arrays compare element by element, so the contexts must be listed in this order.
    EXPECT_EQ(plugin.at("contexts"), nlohmann::json::array({"filter", "general"}));
    EXPECT_EQ(plugin.at("pixelDepths"), nlohmann::json::array({"float"}));
    EXPECT_EQ(plugin.at("renderThreadSafety"), "InstanceSafe");
    EXPECT_EQ(plugin.at("supportsTiles"), false);
    EXPECT_EQ(plugin.at("supportsMultiResolution"), false);
    EXPECT_EQ(plugin.at("temporalClipAccess"), false);
    // Unlike supportsTiles and the other flags above, the gpu object holds its values as the
    // strings "true"/"false" rather than JSON booleans, so they are compared with "false".
    const nlohmann::json& gpu = plugin.at("gpu");
    // The tests run on the CPU back end: no CUDA render support is declared there.
    EXPECT_EQ(gpu.at("cudaRender"), "false");
    EXPECT_EQ(gpu.at("cudaStream"), "false");
    EXPECT_EQ(gpu.at("metalRender"), "false");
    EXPECT_EQ(gpu.at("openclRender"), "false");
}

TEST(Bundle, DescribesTheShippedClipsOnEveryHost) {
    // Each host id is passed through --host, and the clip set must be identical on all five.
    for (const char* host : {"DaVinciResolve", "com.autodesk.flame", "uk.co.thefoundry.nuke",
                             "com.blackmagicdesign.Fusion", "fr.inria.Natron"}) {
        // SCOPED_TRACE adds the host id to any failure reported inside this loop iteration.
        SCOPED_TRACE(host);
        const CommandResult described = run(quoted(TOVX_OFXHOST) + " describe " + quoted(TOVX_BUNDLE_DIR) + " --host " +
                                            quoted(host) + " 2>/dev/null");
        ASSERT_EQ(described.exitCode, 0) << described.output;
        const nlohmann::json doc = nlohmann::json::parse(described.output);
        const nlohmann::json& clips = doc.at("clips");
        // Four clips in a fixed order; index i of the clips array pairs with names[i] below.
        ASSERT_EQ(clips.size(), 4u);
        const char* names[] = {"Source", "Blur_Map", "Kernel", "Output"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(clips.at(i).at("name"), names[i]);
        }
        // Only the first three clips' optional flags are checked; the Output clip at index 3 is
        // not.
        EXPECT_EQ(clips.at(0).at("optional"), false);
        EXPECT_EQ(clips.at(1).at("optional"), true);
        EXPECT_EQ(clips.at(2).at("optional"), true);
    }
}

// Returns true when some element of list has a "name" field equal to name; value() with a default
// means elements lacking a name field are skipped without throwing.
bool hasNamed(const nlohmann::json& list, const std::string& name) {
    for (const nlohmann::json& item : list) {
        if (item.value("name", "") == name) {
            return true;
        }
    }
    return false;
}

// The host name alone picks the profile; each row checks controls that only its profile produces.
TEST(Bundle, HostNameSelectsTheProfile) {
    // Each row holds a host id and says whether each control, which only one profile emits, must
    // appear in the general-context description for that host.
    const struct {
        const char* host;
        bool matteClip;       // synthesizeMatteClip
        bool auxRouter;       // mayCapAuxInputs
        bool refreshButton;   // presets not pre-populated, no file dialogs
        bool overlaysToggle;  // showOverlaysToggle
        bool authoredPages;   // supportsPages
    } cases[] = {
        {"DaVinciResolve", true, true, true, false, false},
        {"com.autodesk.flame", false, false, false, true, true},
        {"uk.co.thefoundry.nukestudio", false, false, false, false, false},
        {"com.blackmagicdesign.Fusion", false, false, true, false, false},
        {"fr.inria.Natron", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // The description is fixed to the general context so every row sees the same context.
        const CommandResult described = run(quoted(TOVX_OFXHOST) + " describe " + quoted(TOVX_BUNDLE_DIR) +
                                            " --context general --host " + quoted(c.host) + " 2>/dev/null");
        ASSERT_EQ(described.exitCode, 0) << described.output;
        const nlohmann::json doc = nlohmann::json::parse(described.output);
        const nlohmann::json& params = doc.at("parameters");
        // The Matte clip is looked for among the clips, and the other controls among the
        // parameters.
        EXPECT_EQ(hasNamed(doc.at("clips"), "Matte"), c.matteClip);
        EXPECT_EQ(hasNamed(params, "_aux_input2_feeds"), c.auxRouter);
        EXPECT_EQ(hasNamed(params, "refresh_presets"), c.refreshButton);
        EXPECT_EQ(hasNamed(params, "show_overlays"), c.overlaysToggle);
        // The pages list may be missing from the output; value() then returns an empty array, so
        // hasNamed reports false instead of throwing.
        EXPECT_EQ(hasNamed(doc.value("pages", nlohmann::json::array()), "Effects"), c.authoredPages);
        EXPECT_NE(doc.at("overlay"), "none");  // every one of these hosts draws overlays
    }
}

// Whatever the profile says, a host that draws no overlays gets no overlay interact.
TEST(Bundle, HostWithoutOverlaysGetsNoInteract) {
    // --no-overlays makes the host report that it draws no overlays, so each of these hosts must
    // get overlay "none".
    for (const char* host : {"DaVinciResolve", "com.autodesk.flame", "fr.inria.Natron"}) {
        SCOPED_TRACE(host);
        const CommandResult described = run(quoted(TOVX_OFXHOST) + " describe " + quoted(TOVX_BUNDLE_DIR) +
                                            " --no-overlays --host " + quoted(host) + " 2>/dev/null");
        ASSERT_EQ(described.exitCode, 0) << described.output;
        EXPECT_EQ(nlohmann::json::parse(described.output).at("overlay"), "none");
    }
}

}  // namespace
