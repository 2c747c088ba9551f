// Instance behaviour that follows from the definition: identity conditions, frame variance, and a definition
// no device back end can run. Each test loads its own copy of the debug bundle with its own definition.
#include <gtest/gtest.h>

#include "tests/render/RenderHarness.h"

using namespace tovxtest;

namespace {

constexpr int kW = 64;
constexpr int kH = 36;

// The shipped definition with its text edited; each edit is (find, replace) and must apply.
std::string loadEditedBundle(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string text = readText(TOVX_DEBUG_DEFINITION);
    for (const auto& [from, to] : edits) {
        const std::size_t at = text.find(from);
        if (at == std::string::npos) throw std::runtime_error("definition has no '" + from + "'");
        text.replace(at, from.size(), to);
    }
    const std::string bundle = copyBundle(TOVX_DEBUG_BUNDLE, tag);
    const std::string file = bundle + "/definition.xml";
    writeText(file, text);
    ::setenv("TOVX_TEST_DEFINITION_FILE", file.c_str(), 1);
    useFreshLogDirectory(tag);
    return bundle;
}

// The clip name the instance answers to the identity action, empty when it wants to render.
std::string identityClip(Harness& h) {
    ofxhost::PropertySet in(false);
    in.defineDouble(kOfxPropTime, 0.0);
    in.defineString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
    in.defineInt(kOfxImageEffectPropRenderWindow, std::vector<int>{0, 0, h.width, h.height});
    in.defineDouble(kOfxImageEffectPropRenderScale, std::vector<double>{1.0, 1.0});
    ofxhost::PropertySet out(false);
    out.defineString(kOfxPropName, "");
    out.defineDouble(kOfxPropTime, 0.0);
    const OfxStatus status = h.session->call(kOfxImageEffectActionIsIdentity, h.instance->handle(), &in, &out);
    return status == kOfxStatOK ? out.str(kOfxPropName) : std::string();
}

const std::string kIdentity =
    "<identity_conditions><condition><parameter name=\"blur_radius\" operator=\"equal\" value=\"0\"/></condition>"
    "</identity_conditions></effect>";

}  // namespace

// A declared condition lets the host copy the first input; premultiplied output never is a copy.
TEST(DefinitionDriven, IdentityConditionNamesTheFirstInput) {
    const std::string bundle = loadEditedBundle("identity", {{"</effect>", kIdentity}});
    Harness h(bundle, {{"Source", patternImage(kW, kH)}}, kW, kH);
    h.set("blur_radius", "0.001");
    EXPECT_EQ(identityClip(h), "");
    h.set("blur_radius", "0");
    EXPECT_EQ(identityClip(h), "Source");
    h.set("_premultiply_output", "true");
    EXPECT_EQ(identityClip(h), "");
}

// frame_varying="false" reaches the host through the clip preferences.
TEST(DefinitionDriven, FrameVaryingFlagReachesClipPreferences) {
    for (const bool varying : {false, true}) {
        SCOPED_TRACE(varying ? "varying" : "constant");
        const std::string bundle =
            loadEditedBundle(varying ? "varying" : "constant",
                             {{"debug_level=\"debug\"", std::string("debug_level=\"debug\" frame_varying=\"") +
                                                            (varying ? "true" : "false") + "\""}});
        Harness h(bundle, {{"Source", patternImage(kW, kH)}}, kW, kH);
        ofxhost::PropertySet prefs(false);
        prefs.defineInt(kOfxImageEffectFrameVarying, varying ? 0 : 1);
        h.session->call(kOfxImageEffectActionGetClipPreferences, h.instance->handle(), nullptr, &prefs);
        EXPECT_EQ(prefs.integer(kOfxImageEffectFrameVarying), varying ? 1 : 0);
    }
}

// With no kernel any back end can run, the frame fails with a reason instead of passing the host's buffer
// (or a copy of the source) off as a render.
TEST(DefinitionDriven, NoRunnableKernelsFailsTheRender) {
    const std::string lensCuda = "<cuda file=\"velmoran_lens_blur_v01.cu\" executions=\"1\"/>";
    const std::string postCuda = "<cuda file=\"post_blur.cu\" executions=\"2\"/>";
    struct Case {
        std::string tag;
        std::vector<std::pair<std::string, std::string>> edits;
        std::string reason;
    };
    const Case cases[] = {
        {"metalonly", {{lensCuda, ""}, {postCuda, ""}}, "No kernels of this effect run on platform 'opencl'"},
        {"openclonly",
         {{lensCuda, "<opencl file=\"velmoran_lens_blur_v01.cl\"/>"}, {postCuda, ""}},
         "No device back end can run this effect's kernels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string bundle = loadEditedBundle(c.tag, c.edits);
        Harness h(bundle, {{"Source", patternImage(kW, kH)}}, kW, kH);
        EXPECT_EQ(h.render(), kOfxStatFailed);
        bool told = false;
        for (const std::string& m : h.messages()) told = told || m.find(c.reason) != std::string::npos;
        EXPECT_TRUE(told);
    }
}
