// The shipped effect as each host sees it through ofxhost: clips, all parameters, groups, pages and the framework's controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One row per shipped parameter: what the effect definition declares and what hosts must be told.
struct ShippedParam {
    // Looked up by findNamed in the described "parameters" list; every name in this table must be
    // present there.
    const char* name;
    const char* type;  // ofxhost's kind name
    const char* label;
    // Stored as plain text; hosts with richHints are expected to receive it after passing through
    // richText.
    const char* hint;
    // A non-empty group means the expected parent is "_grp_" followed by this text.
    const char* group;  // the <ui> group, empty at top level
    // Vectors, so 2-D kinds carry two values each; an empty min (bool and choice rows) skips all
    // four range checks.
    std::vector<double> defaults, min, max, displayMin, displayMax;
    // Increment and digits are compared only when this is above zero, so int, bool and choice rows
    // skip both.
    double increment;  // 0 where the kind has none
    int digits;
    // Only choice rows fill this; an empty list skips the options check.
    std::vector<std::string> options;
};

// Row order matters: the first test requires these parameters to appear in this relative order,
// and the group test builds each group's expected children by scanning this table from top to
// bottom.
const std::vector<ShippedParam> kShippedParams = {
    {"blur_radius",
     "double",
     "Blur Radius",
     "Blur amount in pixels (scaled relative to 1080p - same value gives same look at any resolution)",
     "",
     {35.0},
     {0.0},
     {200.0},
     {0.0},
     {100.0},
     0.01,
     2,
     {}},
    {"optical_center",
     "double2d",
     "Optical Center",
     "Center point for all radial effects including falloff, vignette, cat's eye, and swirl",
     "",
     {0.0, 0.0},
     {-1.0, -0.5},
     {1.0, 0.5},
     {-1.0, -0.5},
     {1.0, 0.5},
     0.001,
     3,
     {}},
    {"bokeh_contrast",
     "double",
     "Strength",
     "How much bright areas pop in the bokeh (0=uniform blur, higher=highlights stand out more)",
     "Bokeh Pop",
     {38.0},
     {0.0},
     {500.0},
     {0.0},
     {300.0},
     0.1,
     1,
     {}},
    {"bokeh_power",
     "double",
     "Selectivity",
     "Which brightness levels pop (higher=only brightest highlights, lower=more inclusive)",
     "Bokeh Pop",
     {9.0},
     {1.0},
     {20.0},
     {1.0},
     {15.0},
     0.01,
     2,
     {}},
    {"bokeh_smooth",
     "double",
     "Blend",
     "Smoothness of the pop effect (higher=softer blend, more uniform blur)",
     "Bokeh Pop",
     {2.0},
     {0.1},
     {10.0},
     {0.5},
     {5.0},
     0.01,
     2,
     {}},
    {"bokeh_weighting",
     "choice",
     "Bokeh Weighting",
     "How brightness is calculated for bokeh emphasis (Perceptual=Rec.709 luminance, Physical=equal channel energy)",
     "Bokeh Pop",
     {0},
     {},
     {},
     {},
     {},
     0,
     0,
     {"Perceptual", "Physical", "Per Channel"}},
    {"anamorphic",
     "double2d",
     "Anamorphic",
     "simulate anamorphic lenses - X/Y stretch of bokeh shape (1,1=circular, 2,1=2x wider, 1,2=2x taller)",
     "Optics",
     {1.0, 1.0},
     {0.1, 0.1},
     {5.0, 5.0},
     {0.1, 0.1},
     {5.0, 5.0},
     0.01,
     2,
     {}},
    {"radial_skew",
     "double",
     "Astigmatism",
     "Make a nice bright edge on the inner our outer bounds of the bokeh.",
     "Optics",
     {0.0},
     {-3.0},
     {3.0},
     {-2.0},
     {2.0},
     0.01,
     2,
     {}},
    {"dimple_depth",
     "double",
     "Dimple Depth",
     "Dims the center of bokeh circles (0=no dimple, 1=fully dark center)",
     "Optics",
     {0.0},
     {0.0},
     {1.0},
     {0.0},
     {1.0},
     0.01,
     2,
     {}},
    {"dimple_exponent",
     "double",
     "Dimple Curve",
     "Shape of the dimple falloff (1=linear, 2=quadratic, higher=sharper edge)",
     "Optics",
     {2.0},
     {0.05},
     {4.0},
     {0.5},
     {3.0},
     0.01,
     2,
     {}},
    {"edge_width",
     "double",
     "Soft Edge Width",
     "Width of soft edge zone on bokeh disc (0=hard edge, 0.3=30% of radius is soft)",
     "Optics",
     {0.0},
     {0.0},
     {1.0},
     {0.0},
     {0.5},
     0.01,
     2,
     {}},
    {"edge_falloff",
     "double",
     "Soft Edge Falloff",
     "Curve shape for edge softness (1=linear, 2=quadratic, higher=sharper transition)",
     "Optics",
     {2.0},
     {0.1},
     {4.0},
     {0.5},
     {3.0},
     0.01,
     2,
     {}},
    {"optical_scale",
     "double",
     "Optical Scale",
     "Distance scale for radial effects (1.0=corners at full distance, lower=effects reach full strength nearer the "
     "center)",
     "Optics",
     {1.0},
     {0.1},
     {2.0},
     {0.5},
     {1.5},
     0.01,
     2,
     {}},
    {"falloff_enable",
     "bool",
     "Enable Falloff",
     "Enable blur falloff from optical center (radial) or along a line (linear/tilt shift)",
     "Falloff/Rack Focus",
     {0},
     {},
     {},
     {},
     {},
     0,
     0,
     {}},
    {"falloff_type",
     "choice",
     "Falloff Type",
     "Radial=from center, Linear=from line, Custom=Blur Map input luminance (white=more blur, black=sharp)",
     "Falloff/Rack Focus",
     {0},
     {},
     {},
     {},
     {},
     0,
     0,
     {"Radial", "Linear", "Custom (Blur Map)"}},
    {"falloff_strength",
     "double",
     "Falloff Strength",
     "How much falloff affects blur (0=full blur everywhere, 1=full falloff effect)",
     "Falloff/Rack Focus",
     {1.0},
     {0.0},
     {1.0},
     {0.0},
     {1.0},
     0.01,
     2,
     {}},
    {"rack_focus",
     "double",
     "Rack Focus",
     "Shifts the in-focus plane along the falloff gradient (0=focus at center/line, negative=shift toward near, "
     "positive=shift toward far)",
     "Falloff/Rack Focus",
     {0.0},
     {-5.0},
     {5.0},
     {-2.0},
     {2.0},
     0.01,
     2,
     {}},
    {"falloff_exponent",
     "double",
     "Falloff Exponent",
     "Curve shape for falloff (1=linear, 2=quadratic, higher=steeper)",
     "Falloff/Rack Focus",
     {2.0},
     {0.5},
     {4.0},
     {0.5},
     {3.0},
     0.01,
     2,
     {}},
    {"falloff_angle",
     "double",
     "Falloff Angle",
     "Angle of linear falloff line (0=horizontal, 90=vertical)",
     "Falloff/Rack Focus",
     {0.0},
     {-360.0},
     {360.0},
     {-90.0},
     {90.0},
     0.01,
     2,
     {}},
    {"swirl_enable",
     "bool",
     "Enable Swirl",
     "Enable swirly bokeh effect like antique Soviet-era lenses",
     "Swirly Bokeh",
     {0},
     {},
     {},
     {},
     {},
     0,
     0,
     {}},
    {"swirl_factor",
     "double",
     "Swirl Factor",
     "Swirly Bokeh effect, like those antique soviet era lenses.",
     "Swirly Bokeh",
     {0.25},
     {-3.0},
     {3.0},
     {-1.0},
     {2.0},
     0.01,
     2,
     {}},
    {"swirl_exponent",
     "double",
     "Swirl Exponent",
     "Falloff curve for swirl strength (1=linear, higher=concentrated at edges)",
     "Swirly Bokeh",
     {0.7},
     {0.5},
     {4.0},
     {0.5},
     {3.0},
     0.01,
     2,
     {}},
    {"catseye_enable",
     "bool",
     "Enable Cat's Eye",
     "Simulate mechanical vignetting that creates elliptical bokeh at frame edges",
     "Cat's Eye",
     {0},
     {},
     {},
     {},
     {},
     0,
     0,
     {}},
    {"catseye_strength",
     "double",
     "Cat's Eye Strength",
     "How much the blocking circle shifts (0=none, positive=toward center, negative=away from center)",
     "Cat's Eye",
     {-1.25},
     {-2.0},
     {2.0},
     {-1.5},
     {1.5},
     0.01,
     2,
     {}},
    {"catseye_exponent",
     "double",
     "Cat's Eye Falloff",
     "How quickly the effect increases toward edges (1=linear, 2=quadratic)",
     "Cat's Eye",
     {0.25},
     {0.05},
     {4.0},
     {0.1},
     {3.0},
     0.01,
     2,
     {}},
    {"catseye_radius",
     "double",
     "Cat's Eye Radius",
     "Size of the blocking circle (1.0=matches bokeh, smaller=more clipping)",
     "Cat's Eye",
     {1.5},
     {0.1},
     {2.0},
     {0.5},
     {1.5},
     0.01,
     2,
     {}},
    {"catseye_softness",
     "double",
     "Cat's Eye Softness",
     "Edge softness of the blocking (0=hard edge, higher=softer transition)",
     "Cat's Eye",
     {0.0},
     {0.0},
     {5.0},
     {0.0},
     {3.0},
     0.01,
     2,
     {}},
    {"aperture_enable",
     "bool",
     "Enable IrisBlades",
     "Enable Aperture Blades (off=circular bokeh)",
     "Iris Blades",
     {0},
     {},
     {},
     {},
     {},
     0,
     0,
     {}},
    {"blade_count",
     "int",
     "Iris Blades Count",
     "Number of aperture blades for polygon shape",
     "Iris Blades",
     {5},
     {3},
     {12},
     {3},
     {9},
     0,
     0,
     {}},
    {"blade_rotation",
     "double",
     "Aperture Rotation",
     "Rotation of aperture blades in degrees",
     "Iris Blades",
     {0.0},
     {-180.0},
     {180.0},
     {-90.0},
     {90.0},
     0.01,
     2,
     {}},
    {"blade_curvature",
     "double",
     "Blade Curvature",
     "Curvature of aperture blades (0=straight edges, 1=circular)",
     "Iris Blades",
     {0.0},
     {0.0},
     {1.0},
     {0.0},
     {1.0},
     0.01,
     2,
     {}},
    {"blade_softness",
     "double",
     "Blade Softness",
     "Edge softness of aperture shape (0=hard edge, higher=softer)",
     "Iris Blades",
     {0.1},
     {0.0},
     {1.0},
     {0.0},
     {0.5},
     0.01,
     2,
     {}},
    {"superq_enable",
     "bool",
     "Enable Misalignment",
     "Enable cinematic misalignment effect (GPU expensive)",
     "Cinematic Misalignment",
     {0},
     {},
     {},
     {},
     {},
     0,
     0,
     {}},
    {"superq_exponent",
     "double2d",
     "Cinematic Misalignment",
     "Simulates a very specific and popular use of non-standard alignments of lens elements, used to heighten "
     "evocative scenarios. Very sensitive - and gpu expensive.  Try values around 0.4 to start.",
     "Cinematic Misalignment",
     {0.381, 0.75},
     {0.001, 0.001},
     {4.0, 4.0},
     {0.001, 0.001},
     {4.0, 4.0},
     0.01,
     2,
     {}},
    {"superq_falloff",
     "double",
     "M.Optical Falloff",
     "How quickly shape transitions from circle at center to target at edges",
     "Cinematic Misalignment",
     {0.708},
     {0.01},
     {4.0},
     {0.1},
     {3.0},
     0.01,
     2,
     {}},
    {"superq_scale",
     "double",
     "M.Optical Scale",
     "Distance scale for Cinematic Misalignment (1.0=corners at full distance, lower=effect starts nearer the center)",
     "Cinematic Misalignment",
     {0.165},
     {0.01},
     {2.0},
     {0.1},
     {1.5},
     0.01,
     2,
     {}},
    {"superq_amount",
     "double",
     "M.Amount",
     "Multiplier for misalignment effect (0=no effect, 1=full effect, >1=exaggerated)",
     "Cinematic Misalignment",
     {1.0},
     {0.0},
     {2.0},
     {0.0},
     {1.5},
     0.01,
     2,
     {}},
    {"vignette_enable",
     "bool",
     "Enable Vignette",
     "Enable radial edge darkening effect",
     "Vignette",
     {0},
     {},
     {},
     {},
     {},
     0,
     0,
     {}},
    {"vignette_strength",
     "double",
     "Vignette Strength",
     "Amount of edge darkening (0=none, 1=full darkening at corners)",
     "Vignette",
     {0.5},
     {0.0},
     {1.0},
     {0.0},
     {1.0},
     0.01,
     2,
     {}},
    {"vignette_exponent",
     "double",
     "Vignette Falloff",
     "Curve shape for vignette (1=linear, 2=quadratic, higher=steeper)",
     "Vignette",
     {2.0},
     {0.5},
     {4.0},
     {0.5},
     {3.0},
     0.01,
     2,
     {}},
    {"fg_texture",
     "choice",
     "Occlusion Texture",
     "Select bundled silhouette to occlude bokeh (simulates grass/branches in extreme foreground)",
     "Bokeh Occlusion",
     {0},
     {},
     {},
     {},
     {},
     0,
     0,
     {"None", "Branches (Dense)", "Branches (Thin)", "Grass (Dense)", "Grass (Sparse 1)", "Grass (Sparse 2)"}},
    {"fg_opacity",
     "double",
     "Occlusion Opacity",
     "How much the occlusion affects the bokeh (0=none, 1=full occlusion)",
     "Bokeh Occlusion",
     {0.5},
     {0.0},
     {1.0},
     {0.0},
     {1.0},
     0.01,
     2,
     {}},
    {"fg_speed",
     "double",
     "Animation Speed",
     "Speed of wind-like animation (0=still, 0.5=gentle breeze, 1.0=moderate wind)",
     "Bokeh Occlusion",
     {0.5},
     {0.0},
     {5.0},
     {0.0},
     {2.0},
     0.01,
     2,
     {}},
    {"fg_range",
     "double",
     "Rotation Range",
     "Maximum rotation in degrees (sways +/- this amount)",
     "Bokeh Occlusion",
     {15.0},
     {0.0},
     {90.0},
     {0.0},
     {15.0},
     0.01,
     2,
     {}},
    {"fg_turbulence",
     "double",
     "Turbulence",
     "Motion character (0=pure smooth sines, 0.5=natural hybrid, 1+=fBm dominant)",
     "Bokeh Occlusion",
     {0.3},
     {0.0},
     {3.0},
     {0.0},
     {1.5},
     0.01,
     2,
     {}},
    {"fg_lacunarity",
     "double",
     "Lacunarity",
     "Frequency multiplier between octaves (1.5=smooth, 2.0=classic, 3.0+=detailed)",
     "Bokeh Occlusion",
     {2.0},
     {1.0},
     {4.0},
     {1.5},
     {3.0},
     0.01,
     2,
     {}},
    {"fg_time_offset",
     "double",
     "Time Offset",
     "Time offset in seconds (varies start point for different shots)",
     "Bokeh Occlusion",
     {0.0},
     {-100.0},
     {100.0},
     {-10.0},
     {10.0},
     0.01,
     2,
     {}},
    // 2-D sliders show their whole range: the definition's display range for them is not carried to hosts.
    {"fg_scale",
     "double2d",
     "Scale",
     "Scale of the occlusion image (1,1=fill bokeh disc, 2,1=2x wider)",
     "Bokeh Occlusion",
     {6.0, 6.0},
     {0.1, 0.1},
     {15.0, 15.0},
     {0.1, 0.1},
     {15.0, 15.0},
     0.01,
     2,
     {}},
    {"fg_orientation",
     "double",
     "Orientation",
     "Static rotation of the occluder texture in degrees (applied before wind animation)",
     "Bokeh Occlusion",
     {0.0},
     {-180.0},
     {180.0},
     {-180.0},
     {180.0},
     0.01,
     2,
     {}},
    {"fg_offset",
     "double2d",
     "Offset",
     "Position offset in unit circle space",
     "Bokeh Occlusion",
     {0.0, 0.0},
     {-2.0, -2.0},
     {2.0, 2.0},
     {-2.0, -2.0},
     {2.0, 2.0},
     0.01,
     2,
     {}},
    {"fg_pivot",
     "double2d",
     "Pivot Point",
     "Occluder's Rotation pivot - likely below the image, like -5 or -10",
     "Bokeh Occlusion",
     {0.0, -5.0},
     {-20.0, -20.0},
     {20.0, 20.0},
     {-20.0, -20.0},
     {20.0, 20.0},
     0.01,
     2,
     {}},
    {"fg_parallax",
     "double",
     "Parallax",
     "Shifts occluder texture based on screen position to simulate viewing through foreground from different angles "
     "(0=off, +/-1=full parallax using scale headroom, negative inverts direction)",
     "Bokeh Occlusion",
     {1.0},
     {-2.0},
     {2.0},
     {-1.0},
     {1.0},
     0.01,
     2,
     {}},
    {"quality_preset",
     "choice",
     "Quality",
     "Sample count multiplier for draft vs final quality (affects min/max samples)",
     "Sampling",
     {3},
     {},
     {},
     {},
     {},
     0,
     0,
     {"Quarter (fast draft)", "Third", "Half", "Full (final)"}},
    {"min_samples",
     "int",
     "Min Samples",
     "Minimum number of samples (used for small blur radii)",
     "Sampling",
     {128},
     {8},
     {512},
     {16},
     {256},
     0,
     0,
     {}},
    {"max_samples",
     "int",
     "Max Samples",
     "Maximum number of samples (used for large blur radii)",
     "Sampling",
     {512},
     {16},
     {1024},
     {64},
     {512},
     0,
     0,
     {}},
    {"oversample",
     "double",
     "Oversample Factor",
     "Quality multiplier for sample count (1.0=normal, 2.0=double samples)",
     "Sampling",
     {1.0},
     {0.5},
     {4.0},
     {0.5},
     {2.0},
     0.01,
     2,
     {}},
    {"sample_divisor",
     "double",
     "Sample Divisor",
     "Area per sample in sq pixels (lower=denser sampling, 5=each sample covers ~5 sq px of blur disk)",
     "Sampling",
     {3.5},
     {1.0},
     {20.0},
     {2.0},
     {10.0},
     0.01,
     2,
     {}},
    {"post_blur_scale",
     "double",
     "Post Blur Scale",
     "Multiplier for post-blur radius (0=none, 0.1=10% of bokeh radius)",
     "Sampling",
     {0.15},
     {0.0},
     {0.5},
     {0.0},
     {0.3},
     0.01,
     2,
     {}},
    {"edge_mode",
     "bool",
     "Reflect Edges",
     "Off=stretch edges, On=reflect edges",
     "Sampling",
     {0},
     {},
     {},
     {},
     {},
     0,
     0,
     {}},
    {"colorspace",
     "choice",
     "Input Colorspace",
     "Linearize input for accurate bokeh (Rec709 gamma removes for processing, restores on output)",
     "Sampling",
     {0},
     {},
     {},
     {},
     {},
     0,
     0,
     {"Linear (no conversion)", "Rec.709 (linearize)"}},
    {"kernel_enable",
     "bool",
     "Enable Custom Kernel",
     "Use external kernel map to define bokeh shape (connect image to Kernel input)",
     "Custom Kernel",
     {0},
     {},
     {},
     {},
     {},
     0,
     0,
     {}},
    {"kernel_rotation",
     "double",
     "Kernel Rotation",
     "Rotation of the kernel map in degrees",
     "Custom Kernel",
     {0.0},
     {-180.0},
     {180.0},
     {-180.0},
     {180.0},
     0.5,
     1,
     {}},
};

// Expected order of the groups on a single-page host's "Main" page; each entry also names a group
// parameter as "_grp_" plus the text, which isShippedOrLayout uses to set layout names apart from
// framework ones.
const std::vector<std::string> kGroupOrder = {
    "Bokeh Pop",       "Optics",      "Falloff/Rack Focus",     "Swirly Bokeh",
    "Cat's Eye",       "Iris Blades", "Cinematic Misalignment", "Vignette",
    "Bokeh Occlusion", "Sampling",    "Custom Kernel"};

// Each row's flags pick which branch of the per-host expectations applies when that host id is
// passed to describe.
struct HostCase {
    const char* name;
    // When set, every shipped hint is expected as richText(hint) instead of the plain text.
    bool richHints;
    // Paged hosts also skip the single-page test and expect the paged framework control list.
    bool paged;  // pages, file-dialog presets and the overlay toggle come together in the built-in profiles
    // Adds "refresh_presets" after the preset controls in the non-paged framework list.
    bool refreshButton;
    // Only in the "general" context does this add the Matte clip, the aux routing group with its
    // choice, and "_alpha_source".
    bool matteAndRouterInGeneral;
};

// The last row's flags equal the third row's, so the tests expect the same description for both
// ids.
const HostCase kHosts[] = {
    {"DaVinciResolve", true, false, true, true},
    {"com.autodesk.flame", true, true, false, false},
    {"uk.co.thefoundry.nuke", false, false, false, false},
    {"com.blackmagicdesign.Fusion", false, false, true, false},
    {"org.example.UnknownHost", false, false, false, false},
};

// Both values are passed to --context; a host's descriptions differ between them only where
// matteAndRouterInGeneral is set.
const char* const kContexts[] = {"filter", "general"};

// Shell single-quoting: inside quotes nothing is special except ', so each ' becomes '\'' (close,
// escaped quote, reopen); e.g. it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// A private HOME so the artist's own presets never leak into the expectations.
class TempHome {
public:
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable array; when it
    // fails, path_ is left empty.
    TempHome() {
        char pattern[] = "/tmp/tovx_describe_home_XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    // The error_code overload keeps the destructor from throwing if removal fails.
    ~TempHome() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    // The path under HOME where the describe run is expected to look for user presets; the preset
    // dropdown test places files here.
    std::string userPresetDir() const { return path_ + "/.config/ruzadivizi/presets/TOVX Velmoran Lens Blur v1.2"; }
    // Directories are created first so the first file can be written; every file gets the same
    // small body because the tests only check which names appear.
    void addUserFile(const std::string& name) const {
        fs::create_directories(userPresetDir());
        std::ofstream(userPresetDir() + "/" + name) << "<preset/>\n";
    }

private:
    std::string path_;
};

// Runs the ofxhost tool against the bundle with HOME replaced and returns its stdout parsed as
// JSON; a launch failure or a non-zero exit records a non-fatal failure and returns a null json.
json describe(const std::string& host, const std::string& context, const std::string& home) {
    // HOME applies to this single command only; stderr goes to /dev/null so only the JSON on
    // stdout is read; context is always one of the fixed strings used in this file.
    const std::string command = "HOME=" + quoted(home) + " " + quoted(TOVX_OFXHOST) + " describe " +
                                quoted(TOVX_BUNDLE_DIR) + " --host " + quoted(host) + " --context " + context +
                                " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "could not run " << command;
        return json();
    }
    std::string output;
    std::array<char, 8192> buffer{};
    size_t n = 0;
    // Reads until fread returns 0, appending only the n bytes actually read from each 8192-byte
    // chunk.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), n);
    }
    // pclose returns a wait status, so WIFEXITED is checked first; a child ended by a signal
    // counts as a failure just like a non-zero exit code.
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << command << " failed:\n" << output;
        return json();
    }
    // With a null callback and exceptions disabled, malformed output yields a discarded value
    // instead of throwing, so the first test's is_object check can report it.
    return json::parse(output, nullptr, false);
}

// Every host and context is described once with an empty HOME and shared by the tests below.
const json& described(const std::string& host, const std::string& context) {
    // Created on the first call and kept until exit, so every cached description shares the same
    // empty HOME and no user preset files.
    static TempHome home;
    // Keyed "host|context", so each of the ten host and context pairs runs the tool at most once.
    static std::map<std::string, json> cache;
    const std::string key = host + "|" + context;
    auto it = cache.find(key);
    if (it == cache.end()) {
        // emplace returns an iterator-bool pair; taking .first gives the iterator to the new
        // entry.
        it = cache.emplace(key, describe(host, context, home.path())).first;
    }
    return it->second;
}

// Linear scan that returns the first item whose name matches, or nullptr; the pointer refers into
// the list, so callers can turn it back into an index.
const json* findNamed(const json& list, const std::string& name) {
    for (const json& item : list) {
        // at() throws if an item has no "name" field, which fails the calling test.
        if (item.at("name") == name) {
            return &item;
        }
    }
    return nullptr;
}

// Keeps list order, so comparing the result with a vector checks both membership and order.
std::vector<std::string> names(const json& list) {
    std::vector<std::string> out;
    for (const json& item : list) {
        out.push_back(item.at("name").get<std::string>());
    }
    return out;
}

// Turns array, bool and number values into one vector shape so they can be compared with the
// table's vectors; e.g. a bool default false gives {0.0}, a choice default 3 gives {3.0}, a 2-D
// default stays two values.
std::vector<double> numbers(const json& value) {
    if (value.is_array()) {
        return value.get<std::vector<double>>();
    }
    if (value.is_boolean()) {
        return {value.get<bool>() ? 1.0 : 0.0};
    }
    return {value.get<double>()};
}

// Rich-text hosts get <qt>...</qt> with markup characters escaped and line breaks as <br>.
std::string richText(const std::string& text) {
    std::string out = "<qt>";
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '\n': out += "<br>"; break;
        default: out += c;
        }
    }
    return out + "</qt>";
}

// Separates shipped and layout names from framework controls: any name starting with "_pad_"
// (padding columns and their rows such as "_pad_3_2"), any shipped parameter, or "_grp_" plus a
// shipped group name.
bool isShippedOrLayout(const std::string& name) {
    // rfind with start position 0 can only match at the start, so this is a prefix test.
    if (name.rfind("_pad_", 0) == 0) {
        return true;
    }
    for (const ShippedParam& p : kShippedParams) {
        if (name == p.name) return true;
    }
    for (const std::string& group : kGroupOrder) {
        if (name == "_grp_" + group) return true;
    }
    return false;
}

// Checks every table row on each of the five hosts in both contexts, ten descriptions in all.
TEST(DescribeShippedEffect, EveryParameterAsDeclaredOnEveryHostAndContext) {
    for (const HostCase& host : kHosts) {
        for (const char* context : kContexts) {
            SCOPED_TRACE(std::string(host.name) + " / " + context);
            const json& doc = described(host.name, context);
            ASSERT_TRUE(doc.is_object());
            const json& params = doc.at("parameters");
            // Starts at zero so the first shipped parameter may sit at any index, framework
            // controls before it included.
            size_t previousIndex = 0;
            for (const ShippedParam& expected : kShippedParams) {
                SCOPED_TRACE(expected.name);
                const json* param = findNamed(params, expected.name);
                ASSERT_NE(param, nullptr);
                // Definition order: on paged hosts too, because the shipped pages follow the parameter order.
                const size_t index = static_cast<size_t>(param - &params[0]);
                // Greater-or-equal lets framework controls sit between shipped parameters while
                // still requiring table order among the shipped ones.
                EXPECT_GE(index, previousIndex);
                previousIndex = index;

                EXPECT_EQ(param->at("type"), expected.type);
                EXPECT_EQ(param->at("label"), expected.label);
                // Short and long labels are both expected to equal the full label, with no
                // abbreviation.
                EXPECT_EQ(param->at("shortLabel"), expected.label);
                EXPECT_EQ(param->at("longLabel"), expected.label);
                EXPECT_EQ(param->at("hint"), host.richHints ? richText(expected.hint) : std::string(expected.hint));
                // *expected.group is false for an empty string, so top-level rows such as
                // blur_radius expect an empty parent.
                EXPECT_EQ(param->at("parent"), *expected.group ? std::string("_grp_") + expected.group : "");
                // Compared through numbers(), so bool and choice defaults are checked as
                // one-element vectors like {0.0} or {3.0}.
                EXPECT_EQ(numbers(param->at("default")), expected.defaults);
                if (!expected.min.empty()) {
                    EXPECT_EQ(numbers(param->at("min")), expected.min);
                    EXPECT_EQ(numbers(param->at("max")), expected.max);
                    EXPECT_EQ(numbers(param->at("displayMin")), expected.displayMin);
                    EXPECT_EQ(numbers(param->at("displayMax")), expected.displayMax);
                }
                if (expected.increment > 0.0) {
                    EXPECT_DOUBLE_EQ(param->at("increment").get<double>(), expected.increment);
                    EXPECT_EQ(param->at("digits"), expected.digits);
                }
                if (!expected.options.empty()) {
                    EXPECT_EQ(param->at("options").get<std::vector<std::string>>(), expected.options);
                }
            }
        }
    }
}

// superq_amount's hint contains '>', so the rich-hint host must show &gt; and the plain host the
// raw character.
TEST(DescribeShippedEffect, RichTextHintsEscapeMarkup) {
    const json* amount = findNamed(described("DaVinciResolve", "filter").at("parameters"), "superq_amount");
    ASSERT_NE(amount, nullptr);
    EXPECT_EQ(amount->at("hint"),
              "<qt>Multiplier for misalignment effect (0=no effect, 1=full effect, &gt;1=exaggerated)</qt>");
    const json* plain = findNamed(described("uk.co.thefoundry.nuke", "filter").at("parameters"), "superq_amount");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->at("hint"), "Multiplier for misalignment effect (0=no effect, 1=full effect, >1=exaggerated)");
}

// Four clips always, in this order, plus "Matte" last only for a matteAndRouterInGeneral host in
// the general context; only Source and Output may be non-optional.
TEST(DescribeShippedEffect, ClipsPerHostAndContext) {
    for (const HostCase& host : kHosts) {
        // Copying each context into std::string makes context == "general" compare text rather
        // than pointers.
        for (const std::string context : kContexts) {
            SCOPED_TRACE(std::string(host.name) + " / " + context);
            const json& clips = described(host.name, context).at("clips");
            std::vector<std::string> expected = {"Source", "Blur_Map", "Kernel", "Output"};
            // Matches the condition the framework-control test uses to expect the aux routing
            // controls and "_alpha_source".
            const bool matte = host.matteAndRouterInGeneral && context == "general";
            if (matte) {
                expected.push_back("Matte");
            }
            ASSERT_EQ(names(clips), expected);
            for (const json& clip : clips) {
                SCOPED_TRACE(clip.at("name").get<std::string>());
                EXPECT_EQ(clip.at("components"), json::array({"RGBA"}));
                EXPECT_EQ(clip.at("supportsTiles"), true);
                EXPECT_EQ(clip.at("temporalClipAccess"), false);
                EXPECT_EQ(clip.at("mask"), false);
                const std::string name = clip.at("name");
                EXPECT_EQ(clip.at("optional"), name != "Source" && name != "Output");
            }
        }
    }
}

// Uses the filter context only; each shipped group must exist, be closed, carry its own name as
// label, and list exactly the table's members in table order. blur_radius and optical_center are
// in no group.
TEST(DescribeShippedEffect, GroupsAreClosedAndHoldTheirMembersInOrder) {
    for (const HostCase& host : kHosts) {
        SCOPED_TRACE(host.name);
        const json& groups = described(host.name, "filter").at("groups");
        for (const std::string& group : kGroupOrder) {
            SCOPED_TRACE(group);
            const json* found = findNamed(groups, "_grp_" + group);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->at("label"), group);
            EXPECT_EQ(found->at("open"), false);
            std::vector<std::string> members;
            for (const ShippedParam& p : kShippedParams) {
                if (group == p.group) members.push_back(p.name);
            }
            EXPECT_EQ(found->at("children").get<std::vector<std::string>>(), members);
        }
    }
}

// Paged hosts are skipped; the others get one page, "Main", holding every shipped group in
// kGroupOrder and nothing else.
TEST(DescribeShippedEffect, SinglePageHostsGetOneMainPageOfGroups) {
    for (const HostCase& host : kHosts) {
        if (host.paged) continue;
        SCOPED_TRACE(host.name);
        const json& pages = described(host.name, "general").at("pages");
        ASSERT_EQ(names(pages), std::vector<std::string>{"Main"});
        std::vector<std::string> expected;
        for (const std::string& group : kGroupOrder) expected.push_back("_grp_" + group);
        EXPECT_EQ(pages.at(0).at("children").get<std::vector<std::string>>(), expected);
    }
}

// Tabs of six columns, five rows each; presets take column 1 of page 1; groups never straddle a tab.
TEST(DescribeShippedEffect, FlamePagesWithPaddingColumnsAndOverflowTab) {
    for (const char* context : kContexts) {
        SCOPED_TRACE(context);
        const json& doc = described("com.autodesk.flame", context);
        // Padding columns are spread as _pad_0 to _pad_4 on Main, _pad_5 and _pad_6 on Occlusion
        // and _pad_7 to _pad_9 on Sampling, ten in all, matching the loop below; "Main (2)" is
        // expected to be empty.
        const std::map<std::string, std::vector<std::string>> expected = {
            {"Main",
             {"presetsFileDialog", "blur_radius", "optical_center", "_grp_Bokeh Pop", "_grp_Optics", "_pad_0",
              "_grp_Falloff/Rack Focus", "_pad_1", "_pad_2", "_pad_3", "_pad_4"}},
            {"Main (2)", {}},
            {"Effects",
             {"_grp_Swirly Bokeh", "_grp_Cat's Eye", "_grp_Iris Blades", "_grp_Cinematic Misalignment",
              "_grp_Vignette"}},
            {"Occlusion", {"_grp_Bokeh Occlusion", "_pad_5", "_pad_6"}},
            {"Sampling", {"_grp_Sampling", "_grp_Custom Kernel", "_pad_7", "_pad_8", "_pad_9"}},
            {"Global", {"blendHelpGroup", "_grp_alpha_matte"}},
        };
        const json& pages = doc.at("pages");
        // Page order is checked exactly, with the framework's "Global" page last.
        ASSERT_EQ(names(pages),
                  (std::vector<std::string>{"Main", "Main (2)", "Effects", "Occlusion", "Sampling", "Global"}));
        for (const json& page : pages) {
            SCOPED_TRACE(page.at("name").get<std::string>());
            // Every page's label is expected to equal its name, so the overflow page shows "Main
            // (2)".
            EXPECT_EQ(page.at("label"), page.at("name"));
            EXPECT_EQ(page.at("children").get<std::vector<std::string>>(), expected.at(page.at("name")));
        }
        // Each padding column must be a closed, disabled group with a single-space label and
        // exactly five disabled bool rows named "_pad_N_0" to "_pad_N_4", all parented to it.
        for (int n = 0; n <= 9; ++n) {
            const std::string pad = "_pad_" + std::to_string(n);
            SCOPED_TRACE(pad);
            const json* group = findNamed(doc.at("parameters"), pad);
            ASSERT_NE(group, nullptr);
            EXPECT_EQ(group->at("label"), " ");
            EXPECT_EQ(group->at("open"), false);
            EXPECT_EQ(group->at("enabled"), false);
            const json* column = findNamed(doc.at("groups"), pad);
            ASSERT_NE(column, nullptr);
            ASSERT_EQ(column->at("children").size(), 5u);
            for (int row = 0; row < 5; ++row) {
                const json* filler = findNamed(doc.at("parameters"), pad + "_" + std::to_string(row));
                ASSERT_NE(filler, nullptr);
                EXPECT_EQ(filler->at("type"), "bool");
                EXPECT_EQ(filler->at("label"), " ");
                EXPECT_EQ(filler->at("default"), false);
                EXPECT_EQ(filler->at("enabled"), false);
                EXPECT_EQ(filler->at("parent"), pad);
            }
        }
        // Confirms the count stops at ten columns: no "_pad_10" is described.
        EXPECT_EQ(findNamed(doc.at("parameters"), "_pad_10"), nullptr);
    }
}

// Collects every described parameter that is neither shipped nor layout, keeping description
// order, and compares it with the exact list expected for the host's layout and context; the Blend
// and alpha controls are then checked field by field.
TEST(DescribeShippedEffect, FrameworkControlsPerLayoutAndContext) {
    for (const HostCase& host : kHosts) {
        for (const std::string context : kContexts) {
            SCOPED_TRACE(std::string(host.name) + " / " + context);
            const json& doc = described(host.name, context);
            std::vector<std::string> framework;
            for (const std::string& name : names(doc.at("parameters"))) {
                if (!isShippedOrLayout(name)) framework.push_back(name);
            }
            std::vector<std::string> expected;
            // On paged hosts the page names, the preset column, the Blend and help group with its
            // controls, and the alpha group all show up as parameters.
            if (host.paged) {
                expected = {"Main",
                            "presetsFileDialog",
                            "factory_preset_list",
                            "save_preset_file",
                            "load_preset_file",
                            "Main (2)",
                            "Effects",
                            "Occlusion",
                            "Sampling",
                            "Global",
                            "blendHelpGroup",
                            "Blend",
                            "getHelp",
                            "show_overlays",
                            "_grp_alpha_matte",
                            "_premultiply_output"};
            } else {
                // For the first host in the general context the list ends "tutorialsButton",
                // "Main", "_grp_aux_routing", "_aux_input2_feeds", "_grp_alpha_matte",
                // "_alpha_source", "_premultiply_output", "Global Blend", "Blend"; in filter the
                // routing pair and "_alpha_source" drop out.
                expected = {"presetsHelp",   "factory_preset_list", "preset_list",
                            "delete_preset", "preset_name",         "save_preset"};
                if (host.refreshButton) expected.push_back("refresh_presets");
                expected.insert(expected.end(), {"tutorialsButton", "Main"});
                const bool general = host.matteAndRouterInGeneral && context == "general";
                if (general) expected.insert(expected.end(), {"_grp_aux_routing", "_aux_input2_feeds"});
                expected.push_back("_grp_alpha_matte");
                if (general) expected.push_back("_alpha_source");
                expected.insert(expected.end(), {"_premultiply_output", "Global Blend", "Blend"});
            }
            EXPECT_EQ(framework, expected);

            // Blend has the same label, hint and range on every host; only its parent follows the
            // layout.
            const json& params = doc.at("parameters");
            const json* blend = findNamed(params, "Blend");
            ASSERT_NE(blend, nullptr);
            EXPECT_EQ(blend->at("label"), "Blend");
            EXPECT_EQ(blend->at("hint"), "Amount of effect to apply (0.0 = original image, 1.0 = full effect)");
            EXPECT_EQ(blend->at("default"), 1.0);
            EXPECT_EQ(blend->at("min"), 0.0);
            EXPECT_EQ(blend->at("max"), 1.0);
            EXPECT_EQ(blend->at("displayMax"), 1.0);
            EXPECT_DOUBLE_EQ(blend->at("increment").get<double>(), 0.01);
            EXPECT_EQ(blend->at("parent"), host.paged ? "blendHelpGroup" : "Global Blend");

            // Premultiply Output is expected off by default, not animating and inside the Alpha /
            // Matte group on every host and context.
            const json* premultiply = findNamed(params, "_premultiply_output");
            ASSERT_NE(premultiply, nullptr);
            EXPECT_EQ(premultiply->at("label"), "Premultiply Output");
            EXPECT_EQ(premultiply->at("hint"), "ON for merge-node workflows.");
            EXPECT_EQ(premultiply->at("default"), false);
            EXPECT_EQ(premultiply->at("animates"), false);
            EXPECT_EQ(premultiply->at("parent"), "_grp_alpha_matte");
            const json* alphaMatte = findNamed(params, "_grp_alpha_matte");
            ASSERT_NE(alphaMatte, nullptr);
            EXPECT_EQ(alphaMatte->at("label"), "Alpha / Matte");
            EXPECT_EQ(alphaMatte->at("open"), false);
        }
    }
}

// Uses the paged host's filter description: the preset column and the Blend and Help group are
// open, while shipped groups stay closed.
TEST(DescribeShippedEffect, PagedHostControlsSitInTheirGroups) {
    const json& params = described("com.autodesk.flame", "filter").at("parameters");
    const json* column = findNamed(params, "presetsFileDialog");
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->at("label"), "Presets");
    EXPECT_EQ(column->at("open"), true);
    for (const char* child : {"factory_preset_list", "save_preset_file", "load_preset_file"}) {
        const json* p = findNamed(params, child);
        ASSERT_NE(p, nullptr) << child;
        EXPECT_EQ(p->at("parent"), "presetsFileDialog") << child;
    }
    // These lookups use no null check because the loop above has already asserted that both names
    // are present.
    EXPECT_EQ(findNamed(params, "save_preset_file")->at("label"), "Save User Preset...");
    EXPECT_EQ(findNamed(params, "load_preset_file")->at("label"), "Load User Preset...");
    EXPECT_EQ(findNamed(params, "factory_preset_list")->at("hint"), "Apply a factory preset or Defaults");

    const json* help = findNamed(params, "blendHelpGroup");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->at("label"), "Blend & Help");
    EXPECT_EQ(help->at("open"), true);
    const json* overlays = findNamed(params, "show_overlays");
    ASSERT_NE(overlays, nullptr);
    EXPECT_EQ(overlays->at("label"), "Show Overlays");
    EXPECT_EQ(overlays->at("default"), true);
    EXPECT_EQ(overlays->at("parent"), "blendHelpGroup");
    EXPECT_EQ(findNamed(params, "getHelp")->at("label"), "Tutorials & Documentation");
}

// Uses the first host's general context, the only one here with the routing choice; default 1
// picks "Blur Map" and the alpha source default 0 picks "Auto".
TEST(DescribeShippedEffect, ResolveGeneralRoutesAuxInputsAndMatte) {
    const json& params = described("DaVinciResolve", "general").at("parameters");
    const json* feeds = findNamed(params, "_aux_input2_feeds");
    ASSERT_NE(feeds, nullptr);
    EXPECT_EQ(feeds->at("label"), "Use Input 2 As");
    EXPECT_EQ(feeds->at("options"), json::array({"None", "Blur Map", "Kernel", "Matte Input"}));
    EXPECT_EQ(feeds->at("default"), 1);
    EXPECT_EQ(feeds->at("parent"), "_grp_aux_routing");
    const json* routing = findNamed(params, "_grp_aux_routing");
    ASSERT_NE(routing, nullptr);
    EXPECT_EQ(routing->at("label"), "Resolve Color Page: Input 2 Routing");
    EXPECT_EQ(routing->at("open"), false);

    const json* alpha = findNamed(params, "_alpha_source");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->at("options"),
              json::array({"Auto", "Source's Embedded Alpha", "Matte Input's Luminance", "Opaque (Alpha = 1)"}));
    EXPECT_EQ(alpha->at("default"), 0);
    EXPECT_EQ(alpha->at("animates"), false);
    EXPECT_EQ(alpha->at("hint"), "Matte = the Matte input. Color page: also set 'Use Input 2 As' to Matte Input.");
}

// Names of the bundle's factory presets: .xml files in Contents/Resources/presets with the
// extension removed, sorted by byte value. The suffix test is case-sensitive and needs at least
// one character before it, and a missing folder gives an empty list through the error_code
// overload.
std::vector<std::string> factoryNamesInBundle() {
    std::vector<std::string> out;
    const fs::path dir = fs::path(TOVX_BUNDLE_DIR) / "Contents" / "Resources" / "presets";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
            out.push_back(name.substr(0, name.size() - 4));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Dropdown header text, with "s" only for counts other than one: 1 gives "Select from 1 preset", 3
// gives "Select from 3 presets".
std::string header(size_t count) {
    return "Select from " + std::to_string(count) + " preset" + (count == 1 ? "" : "s");
}

// Each case gets a fresh HOME and calls describe directly instead of the cached described(),
// because the user preset folder's contents differ from case to case.
TEST(DescribeShippedEffect, PresetDropdownsFilledFromThePresetFolders) {
    const std::vector<std::string> factory = factoryNamesInBundle();
    ASSERT_FALSE(factory.empty()) << "the bundle carries its factory presets";

    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> expectedUser;
    };
    // In the third case only b_look.xml, A_look.xml and a_look.xml count: notes.txt and upper.XML
    // fail the lowercase ".xml" test and ".xml" has no name. Byte order puts A_look before a_look
    // before b_look, and the header counts 3.
    const Case cases[] = {
        {{}, {"(no presets found)", ">> Load Defaults <<"}},
        {{"only.xml"}, {"Select from 1 preset", ">> Load Defaults <<", "only"}},
        {{"b_look.xml", "A_look.xml", "notes.txt", "upper.XML", ".xml", "a_look.xml"},
         {"Select from 3 presets", ">> Load Defaults <<", "A_look", "a_look", "b_look"}},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so each case's folder is removed before the next case starts.
        TempHome home;
        for (const std::string& file : c.files) home.addUserFile(file);
        SCOPED_TRACE(c.files.size());

        // One rich-hint host and one plain host, both single-page, so both expect the user and
        // factory dropdowns.
        for (const char* host : {"DaVinciResolve", "uk.co.thefoundry.nuke"}) {
            SCOPED_TRACE(host);
            const json doc = describe(host, "filter", home.path());
            const json* user = findNamed(doc.at("parameters"), "preset_list");
            ASSERT_NE(user, nullptr);
            EXPECT_EQ(user->at("options").get<std::vector<std::string>>(), c.expectedUser);
            EXPECT_EQ(user->at("default"), 0);
            const json* factoryList = findNamed(doc.at("parameters"), "factory_preset_list");
            ASSERT_NE(factoryList, nullptr);
            // On single-page hosts the factory list is the header followed by the bundle's names,
            // with no separate Defaults entry; the user list carries ">> Load Defaults <<"
            // instead.
            std::vector<std::string> expectedFactory = {header(factory.size())};
            expectedFactory.insert(expectedFactory.end(), factory.begin(), factory.end());
            EXPECT_EQ(factoryList->at("options").get<std::vector<std::string>>(), expectedFactory);
            EXPECT_EQ(factoryList->at("secret"), false);
        }

        // The paged host puts "Defaults" right after the factory header and has no user preset
        // dropdown at all.
        const json flame = describe("com.autodesk.flame", "filter", home.path());
        const json* factoryList = findNamed(flame.at("parameters"), "factory_preset_list");
        ASSERT_NE(factoryList, nullptr);
        std::vector<std::string> expectedFactory = {header(factory.size()), "Defaults"};
        expectedFactory.insert(expectedFactory.end(), factory.begin(), factory.end());
        EXPECT_EQ(factoryList->at("options").get<std::vector<std::string>>(), expectedFactory);
        EXPECT_EQ(findNamed(flame.at("parameters"), "preset_list"), nullptr);
    }
}

}  // namespace
