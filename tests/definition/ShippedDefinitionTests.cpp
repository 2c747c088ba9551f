// The shipped definition parses to exactly the effect artists get: every parameter, group, page and pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "definition/EmbeddedDefinition.h"
#include "definition/XMLEffectDefinition.h"

namespace {

// Marks a column the test never reads for that row: display ranges exist only for float and int,
// and bool and choice rows check no step.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// One row of the hand-written expectation; which fields are compared depends on the type, as the
// branches in EveryParameterMatchesTheTable show.
struct ExpectedParameter {
    const char* name;
    const char* type;
    const char* label;
    std::vector<double> defaults;  // one value, or x and y for vec2; 0/1 for bool; the index for choice
    // Lower bounds, one entry per component like defaults; empty for bool and choice, which carry
    // no range.
    std::vector<double> mins;
    std::vector<double> maxs;
    // The slider's shown range, often narrower than min and max (blur_radius shows 0 to 100 within
    // 0 to 200); it is compared only for scalar types.
    double displayMin;
    double displayMax;
    double inc;  // the resolved step; ints keep their authored or legacy step
    // Choice labels in index order; the parser must number them "0", "1" and so on.
    std::vector<const char*> options;
};

// Written from the product's parameter table, not from the XML file, so a typo in either shows up here.
const ExpectedParameter kExpected[] = {
    {"blur_radius", "float", "Blur Radius", {35.0}, {0.0}, {200.0}, 0.0, 100.0, 0.01, {}},
    {"optical_center", "vec2", "Optical Center", {0.0, 0.0}, {-1.0, -0.5}, {1.0, 0.5}, kNone, kNone, 0.001, {}},
    {"bokeh_contrast", "float", "Strength", {38.0}, {0.0}, {500.0}, 0.0, 300.0, 0.1, {}},
    {"bokeh_power", "float", "Selectivity", {9.0}, {1.0}, {20.0}, 1.0, 15.0, 0.01, {}},
    {"bokeh_smooth", "float", "Blend", {2.0}, {0.1}, {10.0}, 0.5, 5.0, 0.01, {}},
    {"bokeh_weighting",
     "choice",
     "Bokeh Weighting",
     {0},
     {},
     {},
     kNone,
     kNone,
     kNone,
     {"Perceptual", "Physical", "Per Channel"}},
    {"anamorphic", "vec2", "Anamorphic", {1.0, 1.0}, {0.1, 0.1}, {5.0, 5.0}, kNone, kNone, 0.01, {}},
    {"radial_skew", "float", "Astigmatism", {0.0}, {-3.0}, {3.0}, -2.0, 2.0, 0.01, {}},
    {"dimple_depth", "float", "Dimple Depth", {0.0}, {0.0}, {1.0}, 0.0, 1.0, 0.01, {}},
    {"dimple_exponent", "float", "Dimple Curve", {2.0}, {0.05}, {4.0}, 0.5, 3.0, 0.01, {}},
    {"edge_width", "float", "Soft Edge Width", {0.0}, {0.0}, {1.0}, 0.0, 0.5, 0.01, {}},
    {"edge_falloff", "float", "Soft Edge Falloff", {2.0}, {0.1}, {4.0}, 0.5, 3.0, 0.01, {}},
    {"optical_scale", "float", "Optical Scale", {1.0}, {0.1}, {2.0}, 0.5, 1.5, 0.01, {}},
    {"falloff_enable", "bool", "Enable Falloff", {0}, {}, {}, kNone, kNone, kNone, {}},
    {"falloff_type",
     "choice",
     "Falloff Type",
     {0},
     {},
     {},
     kNone,
     kNone,
     kNone,
     {"Radial", "Linear", "Custom (Blur Map)"}},
    {"falloff_strength", "float", "Falloff Strength", {1.0}, {0.0}, {1.0}, 0.0, 1.0, 0.01, {}},
    {"rack_focus", "float", "Rack Focus", {0.0}, {-5.0}, {5.0}, -2.0, 2.0, 0.01, {}},
    {"falloff_exponent", "float", "Falloff Exponent", {2.0}, {0.5}, {4.0}, 0.5, 3.0, 0.01, {}},
    {"falloff_angle", "float", "Falloff Angle", {0.0}, {-360.0}, {360.0}, -90.0, 90.0, 0.01, {}},
    {"swirl_enable", "bool", "Enable Swirl", {0}, {}, {}, kNone, kNone, kNone, {}},
    {"swirl_factor", "float", "Swirl Factor", {0.25}, {-3.0}, {3.0}, -1.0, 2.0, 0.01, {}},
    {"swirl_exponent", "float", "Swirl Exponent", {0.7}, {0.5}, {4.0}, 0.5, 3.0, 0.01, {}},
    {"catseye_enable", "bool", "Enable Cat's Eye", {0}, {}, {}, kNone, kNone, kNone, {}},
    {"catseye_strength", "float", "Cat's Eye Strength", {-1.25}, {-2.0}, {2.0}, -1.5, 1.5, 0.01, {}},
    {"catseye_exponent", "float", "Cat's Eye Falloff", {0.25}, {0.05}, {4.0}, 0.1, 3.0, 0.01, {}},
    {"catseye_radius", "float", "Cat's Eye Radius", {1.5}, {0.1}, {2.0}, 0.5, 1.5, 0.01, {}},
    {"catseye_softness", "float", "Cat's Eye Softness", {0.0}, {0.0}, {5.0}, 0.0, 3.0, 0.01, {}},
    {"aperture_enable", "bool", "Enable IrisBlades", {0}, {}, {}, kNone, kNone, kNone, {}},
    {"blade_count", "int", "Iris Blades Count", {5}, {3}, {12}, 3, 9, 0.1, {}},
    {"blade_rotation", "float", "Aperture Rotation", {0.0}, {-180.0}, {180.0}, -90.0, 90.0, 0.01, {}},
    {"blade_curvature", "float", "Blade Curvature", {0.0}, {0.0}, {1.0}, 0.0, 1.0, 0.01, {}},
    {"blade_softness", "float", "Blade Softness", {0.1}, {0.0}, {1.0}, 0.0, 0.5, 0.01, {}},
    {"superq_enable", "bool", "Enable Misalignment", {0}, {}, {}, kNone, kNone, kNone, {}},
    {"superq_exponent",
     "vec2",
     "Cinematic Misalignment",
     {0.381, 0.75},
     {0.001, 0.001},
     {4.0, 4.0},
     kNone,
     kNone,
     0.01,
     {}},
    {"superq_falloff", "float", "M.Optical Falloff", {0.708}, {0.01}, {4.0}, 0.1, 3.0, 0.01, {}},
    {"superq_scale", "float", "M.Optical Scale", {0.165}, {0.01}, {2.0}, 0.1, 1.5, 0.01, {}},
    {"superq_amount", "float", "M.Amount", {1.0}, {0.0}, {2.0}, 0.0, 1.5, 0.01, {}},
    {"vignette_enable", "bool", "Enable Vignette", {0}, {}, {}, kNone, kNone, kNone, {}},
    {"vignette_strength", "float", "Vignette Strength", {0.5}, {0.0}, {1.0}, 0.0, 1.0, 0.01, {}},
    {"vignette_exponent", "float", "Vignette Falloff", {2.0}, {0.5}, {4.0}, 0.5, 3.0, 0.01, {}},
    {"fg_texture",
     "choice",
     "Occlusion Texture",
     {0},
     {},
     {},
     kNone,
     kNone,
     kNone,
     {"None", "Branches (Dense)", "Branches (Thin)", "Grass (Dense)", "Grass (Sparse 1)", "Grass (Sparse 2)"}},
    {"fg_opacity", "float", "Occlusion Opacity", {0.5}, {0.0}, {1.0}, 0.0, 1.0, 0.01, {}},
    {"fg_speed", "float", "Animation Speed", {0.5}, {0.0}, {5.0}, 0.0, 2.0, 0.01, {}},
    {"fg_range", "float", "Rotation Range", {15.0}, {0.0}, {90.0}, 0.0, 15.0, 0.01, {}},
    {"fg_turbulence", "float", "Turbulence", {0.3}, {0.0}, {3.0}, 0.0, 1.5, 0.01, {}},
    {"fg_lacunarity", "float", "Lacunarity", {2.0}, {1.0}, {4.0}, 1.5, 3.0, 0.01, {}},
    {"fg_time_offset", "float", "Time Offset", {0.0}, {-100.0}, {100.0}, -10.0, 10.0, 0.01, {}},
    {"fg_scale", "vec2", "Scale", {6.0, 6.0}, {0.1, 0.1}, {15.0, 15.0}, kNone, kNone, 0.01, {}},
    {"fg_orientation", "float", "Orientation", {0.0}, {-180.0}, {180.0}, -180.0, 180.0, 0.01, {}},
    {"fg_offset", "vec2", "Offset", {0.0, 0.0}, {-2.0, -2.0}, {2.0, 2.0}, kNone, kNone, 0.01, {}},
    {"fg_pivot", "vec2", "Pivot Point", {0.0, -5.0}, {-20.0, -20.0}, {20.0, 20.0}, kNone, kNone, 0.01, {}},
    {"fg_parallax", "float", "Parallax", {1.0}, {-2.0}, {2.0}, -1.0, 1.0, 0.01, {}},
    {"quality_preset",
     "choice",
     "Quality",
     {3},
     {},
     {},
     kNone,
     kNone,
     kNone,
     {"Quarter (fast draft)", "Third", "Half", "Full (final)"}},
    {"min_samples", "int", "Min Samples", {128}, {8}, {512}, 16, 256, 0.1, {}},
    {"max_samples", "int", "Max Samples", {512}, {16}, {1024}, 64, 512, 0.1, {}},
    {"oversample", "float", "Oversample Factor", {1.0}, {0.5}, {4.0}, 0.5, 2.0, 0.01, {}},
    {"sample_divisor", "float", "Sample Divisor", {3.5}, {1.0}, {20.0}, 2.0, 10.0, 0.01, {}},
    {"post_blur_scale", "float", "Post Blur Scale", {0.15}, {0.0}, {0.5}, 0.0, 0.3, 0.01, {}},
    {"edge_mode", "bool", "Reflect Edges", {0}, {}, {}, kNone, kNone, kNone, {}},
    {"colorspace",
     "choice",
     "Input Colorspace",
     {0},
     {},
     {},
     kNone,
     kNone,
     kNone,
     {"Linear (no conversion)", "Rec.709 (linearize)"}},
    {"kernel_enable", "bool", "Enable Custom Kernel", {0}, {}, {}, kNone, kNone, kNone, {}},
    {"kernel_rotation", "float", "Kernel Rotation", {0.0}, {-180.0}, {180.0}, -180.0, 180.0, 0.5, {}},
};

// Parses the embedded document once for the whole suite and shares the result; every test opens
// with ASSERT_TRUE(parsed_), so a failed parse stops each test before it reads the definition.
class ShippedDefinition : public ::testing::Test {
protected:
    // Static suite hooks can reach only static members, which is why the definition is held
    // through a static pointer rather than a member object.
    static void SetUpTestSuite() {
        definition_ = new XMLEffectDefinition();
        parsed_ = definition_->parseFromEmbeddedXML(tovx::embeddedDefinitionXML());
    }
    // Deletes the shared definition and clears the pointer, so nothing left in the suite sees a
    // dangling object.
    static void TearDownTestSuite() {
        delete definition_;
        definition_ = nullptr;
    }
    static XMLEffectDefinition* definition_;
    static bool parsed_;
};

// Out-of-class definitions the static members need; parsed_ stays false until SetUpTestSuite runs.
XMLEffectDefinition* ShippedDefinition::definition_ = nullptr;
bool ShippedDefinition::parsed_ = false;

TEST_F(ShippedDefinition, ParsesWithExpectedCounts) {
    ASSERT_TRUE(parsed_);
    const XMLEffectDefinition& def = *definition_;
    // The headline sizes are checked first, so a gross mismatch is reported here before the
    // detailed tests below.
    EXPECT_EQ(def.getParameters().size(), 62u);
    EXPECT_EQ(def.getInputs().size(), 3u);
    EXPECT_EQ(def.getBundledResources().size(), 5u);
    EXPECT_EQ(def.getUIGroups().size(), 11u);
    EXPECT_EQ(def.getUIPages().size(), 4u);
    EXPECT_EQ(def.getOverlays().size(), 2u);

    // CUDA work is counted from the process pipelines, not from the effect-level totals, which
    // stay at zero for this document (see OverlaysAndPipeline).
    int cudaKernels = 0;
    int cudaPasses = 0;
    for (const PipelineDef& process : def.getPipelines()) {
        for (const KernelDef& kernel : process.kernels) {
            if (kernel.platform == "cuda") {
                ++cudaKernels;
                // Passes sum each kernel's executions: the main kernel runs once and post_blur
                // twice, giving 3 passes across 2 kernels.
                cudaPasses += kernel.executions;
            }
        }
    }
    EXPECT_EQ(cudaKernels, 2);
    EXPECT_EQ(cudaPasses, 3);
}

// The plug-in carries exactly the resource file's text, so an edit to the file always reaches the build.
TEST(EmbeddedDefinition, MatchesTheResourceFile) {
    // Binary mode keeps line endings byte for byte, so the comparison with the embedded string is
    // exact.
    std::ifstream in(TOVX_SHIPPED_DEFINITION_FILE, std::ios::binary);
    ASSERT_TRUE(in.good()) << TOVX_SHIPPED_DEFINITION_FILE;
    std::stringstream file;
    file << in.rdbuf();
    const char* embedded = tovx::embeddedDefinitionXML();
    // Comparing the strlen length first catches an embedded NUL or a truncation with a clear size
    // mismatch, before the full text comparison.
    EXPECT_EQ(std::strlen(embedded), file.str().size());
    EXPECT_EQ(std::string(embedded), file.str());
    // rfind with position 0 is a starts-with test: the text must open with the XML declaration.
    EXPECT_EQ(std::string(embedded).rfind("<?xml version=\"1.0\"?>", 0), 0u);
}

TEST_F(ShippedDefinition, Metadata) {
    ASSERT_TRUE(parsed_);
    const XMLEffectDefinition& def = *definition_;
    EXPECT_EQ(def.getName(), "TOVX Velmoran Lens Blur");
    EXPECT_EQ(def.getPersistentName(), "TOVX Velmoran Lens Blur v1.2");
    EXPECT_EQ(def.getCategory(), "Vantrel VFX");
    EXPECT_EQ(def.getVersion(), "1.3.1");
    EXPECT_EQ(def.getDebugLevel(), "error");
    EXPECT_EQ(def.getDescription(), "High-quality lens blur with bokeh character controls");
    EXPECT_FALSE(def.isTransition());
    EXPECT_TRUE(def.isFrameVarying());
    EXPECT_FALSE(def.hasAudioReactive());
    // These optional sections are absent from the shipped document and must leave their lists
    // empty rather than holding default entries.
    EXPECT_TRUE(def.getAccumulationBuffers().empty());
    EXPECT_TRUE(def.getDeviceBuffers().empty());
    EXPECT_TRUE(def.getIdentityConditions().empty());
}

TEST_F(ShippedDefinition, EveryParameterMatchesTheTable) {
    ASSERT_TRUE(parsed_);
    const std::vector<ParameterDef>& params = definition_->getParameters();
    // The count comes from the table itself, so a row added without its parameter, or a parameter
    // added without its row, fails here.
    const size_t expectedCount = sizeof(kExpected) / sizeof(kExpected[0]);
    ASSERT_EQ(params.size(), expectedCount);

    // Using index i on both sides means the parser must keep document order; a lookup by name
    // alone would not catch reordering.
    for (size_t i = 0; i < expectedCount; ++i) {
        const ExpectedParameter& want = kExpected[i];
        const ParameterDef& got = params[i];
        SCOPED_TRACE(std::string("parameter #") + std::to_string(i) + " " + want.name);
        // ASSERT leaves the whole test, so the first misplaced or renamed parameter stops the
        // comparison instead of flooding mismatches for every later row.
        ASSERT_EQ(got.name, want.name);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.label, want.label);
        // Every shipped parameter carries a hint; the exact text of a few is checked in
        // HintsKeepTheirExactText.
        EXPECT_FALSE(got.hint.empty());
        // Address equality proves the lookup returns a reference into the same vector that
        // getParameters exposes, not a separate copy.
        EXPECT_EQ(&definition_->getParameter(want.name), &got);

        const std::string type = want.type;
        // vec2 keeps its values per component; the row's single inc applies to both x and y, and
        // display ranges are not compared.
        if (type == "vec2") {
            ASSERT_EQ(got.components.size(), 2u);
            const char* names[] = {"x", "y"};
            for (size_t c = 0; c < 2; ++c) {
                EXPECT_EQ(got.components[c].name, names[c]);
                EXPECT_DOUBLE_EQ(got.components[c].defaultValue, want.defaults[c]);
                EXPECT_DOUBLE_EQ(got.components[c].min, want.mins[c]);
                EXPECT_DOUBLE_EQ(got.components[c].max, want.maxs[c]);
                EXPECT_DOUBLE_EQ(got.components[c].inc, want.inc);
            }
        } else if (type == "bool") {
            // Bool defaults are stored in defaultBool; the table's 0 or 1 becomes false or true.
            EXPECT_EQ(got.defaultBool, want.defaults[0] != 0.0);
        } else if (type == "choice") {
            EXPECT_DOUBLE_EQ(got.defaultValue, want.defaults[0]);
            ASSERT_EQ(got.options.size(), want.options.size());
            for (size_t o = 0; o < want.options.size(); ++o) {
                // Option values are their zero-based position as text, so "Per Channel", the third
                // label, must carry value "2".
                EXPECT_EQ(got.options[o].value, std::to_string(o));
                EXPECT_EQ(got.options[o].label, want.options[o]);
            }
        } else {
            // Float and int share this branch; int values are compared as doubles, so
            // blade_count's 5 is checked against 5.0.
            EXPECT_DOUBLE_EQ(got.defaultValue, want.defaults[0]);
            EXPECT_DOUBLE_EQ(got.min, want.mins[0]);
            EXPECT_DOUBLE_EQ(got.max, want.maxs[0]);
            EXPECT_DOUBLE_EQ(got.displayMin, want.displayMin);
            EXPECT_DOUBLE_EQ(got.displayMax, want.displayMax);
            EXPECT_DOUBLE_EQ(got.inc, want.inc);
        }
        // No shipped parameter scales with resolution, and each one reports res_dependent as
        // "none", whatever its type.
        EXPECT_FALSE(got.resolution_scaled);
        EXPECT_EQ(got.res_dependent, "none");
    }
}

TEST_F(ShippedDefinition, HintsKeepTheirExactText) {
    ASSERT_TRUE(parsed_);
    const XMLEffectDefinition& def = *definition_;
    // The expected hint contains a double space after "expensive.", so the parser must keep inner
    // whitespace as written.
    EXPECT_EQ(def.getParameter("superq_exponent").hint,
              "Simulates a very specific and popular use of non-standard alignments of lens elements, used to "
              "heighten evocative scenarios. Very sensitive - and gpu expensive.  Try values around 0.4 to start.");
    EXPECT_EQ(def.getParameter("superq_amount").hint,
              "Multiplier for misalignment effect (0=no effect, 1=full effect, >1=exaggerated)");
    EXPECT_EQ(def.getParameter("radial_skew").hint,
              "Make a nice bright edge on the inner our outer bounds of the bokeh.");
    EXPECT_EQ(def.getParameter("kernel_rotation").hint, "Rotation of the kernel map in degrees");
}

TEST_F(ShippedDefinition, InputsAndTextures) {
    ASSERT_TRUE(parsed_);
    const std::vector<InputDef>& inputs = definition_->getInputs();
    ASSERT_EQ(inputs.size(), 3u);
    // Only Source is required and reports "error" when missing; both optional inputs fall back to
    // "white".
    const struct {
        const char* name;
        const char* noinput;
        bool optional;
    } expectedInputs[] = {{"Source", "error", false}, {"Blur_Map", "white", true}, {"Kernel", "white", true}};
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(inputs[i].name, expectedInputs[i].name);
        // Labels equal names for all three inputs, and each input shares clamp borders and an
        // is_mask of -1.
        EXPECT_EQ(inputs[i].label, expectedInputs[i].name);
        EXPECT_EQ(inputs[i].noinput, expectedInputs[i].noinput);
        EXPECT_EQ(inputs[i].optional, expectedInputs[i].optional);
        EXPECT_EQ(inputs[i].border_mode, "clamp");
        EXPECT_EQ(inputs[i].is_mask, -1);
    }

    // Resource order follows the occlusion choice labels after "None", and each file name is the
    // resource name plus .exr.
    const char* textures[] = {"branches_dense", "branches_thin", "grass_dense", "grass_sparse_1", "grass_sparse_2"};
    const std::vector<ResourceDef>& resources = definition_->getBundledResources();
    ASSERT_EQ(resources.size(), 5u);
    for (size_t i = 0; i < resources.size(); ++i) {
        EXPECT_EQ(resources[i].name, textures[i]);
        EXPECT_EQ(resources[i].file, std::string(textures[i]) + ".exr");
        EXPECT_EQ(resources[i].channels, 4);
        EXPECT_EQ(resources[i].sampler, "linear");
        EXPECT_EQ(resources[i].wrap, "mirror");
    }
}

TEST_F(ShippedDefinition, GroupsAndPages) {
    ASSERT_TRUE(parsed_);
    // A copy, not a reference: synthesizeDefaultPages below changes the definition, and the copy
    // keeps the shared fixture intact for later tests.
    XMLEffectDefinition def = *definition_;
    const std::vector<UIParameterDef>& top = def.getUITopLevelParams();
    // Only blur_radius and optical_center sit outside any group.
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].name, "blur_radius");
    EXPECT_EQ(top[1].name, "optical_center");

    const struct {
        // members counts each group's parameters; first and last pin both ends without listing
        // every name.
        const char* name;
        size_t members;
        const char* first;
        const char* last;
    } groups[] = {
        {"Bokeh Pop", 4, "bokeh_contrast", "bokeh_weighting"},
        {"Optics", 7, "anamorphic", "optical_scale"},
        {"Falloff/Rack Focus", 6, "falloff_enable", "falloff_angle"},
        {"Swirly Bokeh", 3, "swirl_enable", "swirl_exponent"},
        {"Cat's Eye", 5, "catseye_enable", "catseye_softness"},
        {"Iris Blades", 5, "aperture_enable", "blade_softness"},
        {"Cinematic Misalignment", 5, "superq_enable", "superq_amount"},
        {"Vignette", 3, "vignette_enable", "vignette_exponent"},
        {"Bokeh Occlusion", 12, "fg_texture", "fg_parallax"},
        {"Sampling", 8, "quality_preset", "colorspace"},
        {"Custom Kernel", 2, "kernel_enable", "kernel_rotation"},
    };
    ASSERT_EQ(def.getUIGroups().size(), 11u);
    // Starts at the two top-level parameters; the group sizes add 60 more
    // (4+7+6+3+5+5+5+3+12+8+2), reaching 62. This sums sizes, not distinct names.
    size_t placed = top.size();
    for (size_t i = 0; i < 11; ++i) {
        const UIGroupDef& group = def.getUIGroups()[i];
        SCOPED_TRACE(groups[i].name);
        EXPECT_EQ(group.name, groups[i].name);
        // Every shipped group starts closed and authors no columns.
        EXPECT_FALSE(group.open);
        EXPECT_TRUE(group.columns.empty());
        ASSERT_EQ(group.parameters.size(), groups[i].members);
        EXPECT_EQ(group.parameters.front().name, groups[i].first);
        EXPECT_EQ(group.parameters.back().name, groups[i].last);
        placed += group.parameters.size();
    }
    EXPECT_EQ(placed, 62u);  // every parameter sits somewhere

    const std::vector<UIPageDef>& pages = def.getUIPages();
    ASSERT_EQ(pages.size(), 4u);
    // Expected page contents in order; "<top>" stands for the block of top-level parameters, and
    // for it only the item kind is compared.
    const std::vector<std::vector<std::string>> items = {
        {"<top>", "Bokeh Pop", "Optics", "Falloff/Rack Focus"},
        {"Swirly Bokeh", "Cat's Eye", "Iris Blades", "Cinematic Misalignment", "Vignette"},
        {"Bokeh Occlusion"},
        {"Sampling", "Custom Kernel"},
    };
    const char* pageNames[] = {"Main", "Effects", "Occlusion", "Sampling"};
    for (size_t p = 0; p < pages.size(); ++p) {
        EXPECT_EQ(pages[p].name, pageNames[p]);
        ASSERT_EQ(pages[p].items.size(), items[p].size());
        for (size_t i = 0; i < items[p].size(); ++i) {
            const UIPageItemDef& item = pages[p].items[i];
            if (items[p][i] == "<top>") {
                EXPECT_EQ(item.kind, UIPageItemDef::TOP_LEVEL);
            } else {
                EXPECT_EQ(item.kind, UIPageItemDef::GROUP);
                EXPECT_EQ(item.group, items[p][i]);
            }
        }
    }

    // Every group and the top-level block already sit on authored pages.
    def.synthesizeDefaultPages(0);
    // Called with 0 and with 1, the same values the fuzz target passes as reservedColumns; neither
    // call adds a page, because nothing is left unplaced.
    def.synthesizeDefaultPages(1);
    EXPECT_EQ(def.getUIPages().size(), 4u);
}

TEST_F(ShippedDefinition, OverlaysAndPipeline) {
    ASSERT_TRUE(parsed_);
    const XMLEffectDefinition& def = *definition_;
    // Overlay positions are declared in the centered-aspect coordinate system.
    EXPECT_EQ(def.getOverlayCoordSystem(), XMLEffectDefinition::COORDS_CENTERED_ASPECT);
    const auto& overlays = def.getOverlays();
    ASSERT_EQ(overlays.size(), 2u);
    EXPECT_EQ(overlays[0].type, XMLEffectDefinition::OVERLAY_POINT);
    EXPECT_EQ(overlays[0].param, "optical_center");
    EXPECT_EQ(overlays[0].style, "target");
    EXPECT_EQ(overlays[0].label, "Optical Center");
    // Only the first overlay's colour is checked for isSet; the RGB components are checked for
    // both overlays.
    EXPECT_TRUE(overlays[0].color.isSet);
    EXPECT_FLOAT_EQ(overlays[0].color.r, 0.0f);
    EXPECT_FLOAT_EQ(overlays[0].color.g, 1.0f);
    EXPECT_FLOAT_EQ(overlays[0].color.b, 1.0f);
    EXPECT_EQ(overlays[1].type, XMLEffectDefinition::OVERLAY_LINE);
    // The line overlay binds no single parameter; instead, its center and angle fields name
    // optical_center and falloff_angle.
    EXPECT_EQ(overlays[1].param, "");
    EXPECT_EQ(overlays[1].center, "optical_center");
    EXPECT_EQ(overlays[1].angle, "falloff_angle");
    EXPECT_EQ(overlays[1].label, "Falloff");
    // The visibility condition is kept as the authored expression text; nothing here evaluates it.
    EXPECT_EQ(overlays[1].visibleWhen, "falloff_type != 0");
    EXPECT_FLOAT_EQ(overlays[1].color.r, 1.0f);
    EXPECT_FLOAT_EQ(overlays[1].color.g, 0.0f);
    EXPECT_FLOAT_EQ(overlays[1].color.b, 1.0f);

    // Executions come back as text, here "1", and the main process leaves its own executions
    // empty.
    EXPECT_EQ(def.getEffectExecutions(), "1");
    ASSERT_EQ(def.getPipelines().size(), 1u);
    const PipelineDef& main = def.getPipelines()[0];
    EXPECT_EQ(main.name, "main");
    EXPECT_TRUE(main.executions.empty());
    const struct {
        const char* platform;
        const char* file;
        int executions;
    } kernels[] = {{"metal", "velmoran_lens_blur_v01.metal", 1},
                   {"cuda", "velmoran_lens_blur_v01.cu", 1},
                   {"metal", "post_blur.metal", 2},
                   {"cuda", "post_blur.cu", 2}};
    ASSERT_EQ(main.kernels.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(main.kernels[i].platform, kernels[i].platform);
        EXPECT_EQ(main.kernels[i].file, kernels[i].file);
        EXPECT_EQ(main.kernels[i].executions, kernels[i].executions);
        // All four kernels use image dispatch; the Metal and CUDA entries pair up by file, with
        // post_blur running two executions on each platform.
        EXPECT_EQ(main.kernels[i].dispatch, "image");
    }
    // No section fills the effect-level list; the render path takes the process path.
    EXPECT_EQ(def.getTotalKernels("cuda"), 0);
    // Zero here, beside the 3 passes counted in ParsesWithExpectedCounts, shows that the two paths
    // report different totals for the same document.
    EXPECT_EQ(def.getTotalPasses("cuda"), 0);
}

}  // namespace
