// The shipped effect's overlays through ofxhost: what is drawn for each falloff type, and what drags write.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/images/Image.h"

namespace {

using json = nlohmann::json;

// Width over height of the 384x216 fixture frame, used to convert centred-aspect x values.
const double kAspect = 384.0 / 216.0;  // the fixture frame

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// `code` stays -1 when the tool could not be started or did not exit normally.
struct ToolRun {
    int code = -1;
    std::string output;  // standard output and error
};

// `ofxhost overlay` on the shipped bundle with the fixture frame.
ToolRun runOverlay(const std::vector<std::string>& extra) {
    // Runs the tool's overlay mode on the plug-in bundle with the fixture frame bound to the
    // Source input. Each argument is wrapped in single quotes for the shell.
    std::string command = quoted(TOVX_OFXHOST) + " overlay " + quoted(TOVX_BUNDLE_DIR) +
                          " --input Source=" + quoted(std::string(OVERLAY_FIXTURES) + "/frame_384x216.png");
    for (const std::string& arg : extra) command += " " + quoted(arg);
    // Standard error is merged into the output so error messages can be searched. A successful run
    // must therefore print only the JSON document.
    command += " 2>&1";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    // A run ended by a signal reports -1.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The JSON document of a successful run; fails the test otherwise.
json overlay(const std::vector<std::string>& extra) {
    const ToolRun run = runOverlay(extra);
    EXPECT_EQ(run.code, 0) << run.output;
    // On failure this returns a null JSON value rather than parsing, so the caller's is_object
    // assertion fails instead of json::parse throwing.
    return run.code == 0 ? json::parse(run.output) : json();
}

std::string pngPath(const std::string& name) { return std::string(OVERLAY_OUTPUT_DIR) + "/" + name; }

std::vector<double> colourAt(const ofxhost::FloatImage& image, double x, double y) {
    // Coordinates are truncated to whole pixels, and only RGB is returned.
    const float* p = image.pixel(static_cast<int>(x), static_cast<int>(y));
    return {p[0], p[1], p[2]};
}

// Loose thresholds, so blended or anti-aliased pixels still count.
bool isCyan(const std::vector<double>& c) { return c[0] < 0.35 && c[1] > 0.6 && c[2] > 0.6; }

bool isMagenta(const std::vector<double>& c) { return c[0] > 0.6 && c[1] < 0.35 && c[2] > 0.6; }

TEST(ShippedOverlay, TargetAtOpticalCentreAndLineOnlyForLinearAndCustomFalloff) {
    for (int falloffType : {0, 1, 2}) {
        SCOPED_TRACE("falloff_type " + std::to_string(falloffType));
        const std::string png = pngPath("shipped_falloff_" + std::to_string(falloffType) + ".png");
        const json doc = overlay(
            {"--set", "falloff_type=" + std::to_string(falloffType), "--set", "falloff_angle=30", "--png", png});
        ASSERT_TRUE(doc.is_object());
        const json& calls = doc.at("calls");
        ASSERT_FALSE(calls.empty());
        // The target's cyan colour is always the first call.
        EXPECT_EQ(calls.at(0).at("values"), json({0.0, 1.0, 1.0, 1.0}));
        // The target's rings are centred on the frame: optical_center (0, 0) in centred-aspect units.
        bool ringSeen = false;
        bool magentaSeen = false;
        double lineAngle = 0.0;
        for (const json& call : calls) {
            if (call.at("op") == "setColour" && call.at("values") == json({1.0, 0.0, 1.0, 1.0})) magentaSeen = true;
            if (call.at("op") != "draw") continue;
            const json& pts = call.at("points");
            if (call.at("primitive") == "ellipse" && !ringSeen) {
                ringSeen = true;
                // The first ellipse's two points are box corners. Their midpoint (192, 108) is the
                // centre of the 384x216 frame.
                EXPECT_DOUBLE_EQ((pts[0][0].get<double>() + pts[1][0].get<double>()) / 2, 192.0);
                EXPECT_DOUBLE_EQ((pts[0][1].get<double>() + pts[1][1].get<double>()) / 2, 108.0);
            }
            // The first "lines" draw after a magenta colour is taken as the falloff line. Its
            // angle is measured from its first two points with atan2, and the zero check keeps the
            // first one found.
            if (magentaSeen && call.at("primitive") == "lines" && lineAngle == 0.0) {
                lineAngle = std::atan2(pts[1][1].get<double>() - pts[0][1].get<double>(),
                                       pts[1][0].get<double>() - pts[0][0].get<double>()) *
                            180.0 / M_PI;
            }
        }
        EXPECT_TRUE(ringSeen);
        EXPECT_EQ(magentaSeen, falloffType != 0);
        if (falloffType != 0) {
            EXPECT_NEAR(lineAngle, 30.0, 1e-9);
        }

        const ofxhost::FloatImage picture = ofxhost::readImageFile(png);
        ASSERT_EQ(picture.width, 384);
        ASSERT_EQ(picture.height, 216);
        // 15 pixels right of the centre is sampled as a pixel on the cyan target.
        EXPECT_TRUE(isCyan(colourAt(picture, 192 + 15, 108)));
        const double along = 80.0;
        // The sample is 80 pixels along 30 degrees: (192 + 69.3, 108 + 40), pixel (261, 148). It
        // is magenta only when the line is drawn.
        const auto onLine = colourAt(picture, 192 + along * std::cos(M_PI / 6), 108 + along * std::sin(M_PI / 6));
        EXPECT_EQ(isMagenta(onLine), falloffType != 0);
    }
}

TEST(ShippedOverlay, DraggingTheTargetWritesCentredAspectUnitsOneEditBlockPerDrag) {
    // The first drag starts on the target and moves it to (250, 130), then lifts at a different
    // point. The second drag starts at (250, 130) and ends at (96, 54).
    const json doc = overlay({"--set", "falloff_type=0",                                                //
                              "--pen", "down:192,108", "--pen", "move:250,130", "--pen", "up:288,162",  //
                              "--pen", "down:250,130", "--pen", "move:96,54", "--pen", "up:96,54",      //
                              "--key", "down:t", "--key", "up:t"});
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc.at("penTaken"), json({true, true, true, true, true, true}));
    // Tap keys are not taken while the effect has no audio monitor.
    EXPECT_EQ(doc.at("keyTaken"), json({false, false}));
    const json& blocks = doc.at("editBlocks");
    ASSERT_EQ(blocks.size(), 2u);
    for (const json& block : blocks) {
        EXPECT_EQ(block.at("label"), "Drag optical_center");
        EXPECT_TRUE(block.at("closed").get<bool>());
        ASSERT_FALSE(block.at("changes").empty());
        for (const json& change : block.at("changes")) EXPECT_EQ(change, "optical_center");
    }
    // Every parameter write happened inside a drag's edit block.
    EXPECT_TRUE(doc.at("changesOutsideEditBlocks").empty());
    EXPECT_EQ(doc.at("openEditBlocks"), 0);
    // The target stays where the last motion put it, whatever the pen-up position: the second drag grabs it there.
    // (96, 54) is a quarter of the frame from the bottom-left corner.
    const json& centre = doc.at("values").at("optical_center");
    // (96, 54) is 96 pixels left of and 54 below the centre: x = -96/216 = -0.25 × aspect and y =
    // -54/216 = -0.25.
    EXPECT_NEAR(centre[0].get<double>(), -0.25 * kAspect, 1e-9);
    EXPECT_NEAR(centre[1].get<double>(), -0.25, 1e-9);
}

struct RotateCase {
    const char* to;
    double angle;
};

TEST(ShippedOverlay, DraggingTheLineRotatesFalloffAngleWithinHalfTurns) {
    // Worked angles from centre (192, 108): (100, 110) gives (-92, 2), so 180 - atan2(2, 92)
    // degrees. (100, 106) gives (-92, -2), its negative. (192, 300) gives (0, 192), 90 degrees.
    // (300, 0) gives (108, -108), -45 degrees.
    const RotateCase table[] = {{"move:100,110", 180.0 - std::atan2(2.0, 92.0) * 180.0 / M_PI},
                                {"move:100,106", -180.0 + std::atan2(2.0, 92.0) * 180.0 / M_PI},
                                {"move:192,300", 90.0},
                                {"move:300,0", -45.0}};
    for (const RotateCase& c : table) {
        SCOPED_TRACE(c.to);
        // Grabbed on the line, away from its centre.
        const json doc = overlay({"--set", "falloff_type=1", "--pen", "down:350,110", "--pen", c.to, "--pen",
                                  std::string("up:") + (c.to + 5)});
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(doc.at("penTaken"), json({true, true, true}));
        ASSERT_EQ(doc.at("editBlocks").size(), 1u);
        EXPECT_EQ(doc.at("editBlocks")[0].at("label"), "Rotate line");
        EXPECT_EQ(doc.at("editBlocks")[0].at("changes"), json({"falloff_angle"}));
        const double angle = doc.at("values").at("falloff_angle").get<double>();
        EXPECT_GE(angle, -180.0);
        EXPECT_LE(angle, 180.0);
        EXPECT_NEAR(angle, c.angle, 1e-6);
        // Rotating the line leaves the optical centre where it was.
        EXPECT_EQ(doc.at("values").at("optical_center"), json({0.0, 0.0}));
    }
}

TEST(ShippedOverlay, DraggingTheLineCentreMovesOpticalCentre) {
    // (195, 104) is 3 and 4 pixels off the centre, close enough to grab the line's centre. Moving
    // to (96, 162) gives x = -96/216 = -0.25 × aspect and y = 54/216 = 0.25.
    const json doc =
        overlay({"--set", "falloff_type=2", "--pen", "down:195,104", "--pen", "move:96,162", "--pen", "up:96,162"});
    ASSERT_TRUE(doc.is_object());
    ASSERT_EQ(doc.at("editBlocks").size(), 1u);
    EXPECT_EQ(doc.at("editBlocks")[0].at("label"), "Drag line center");
    EXPECT_TRUE(doc.at("editBlocks")[0].at("closed").get<bool>());
    const json& centre = doc.at("values").at("optical_center");
    EXPECT_NEAR(centre[0].get<double>(), -0.25 * kAspect, 1e-9);
    EXPECT_NEAR(centre[1].get<double>(), 0.25, 1e-9);
    EXPECT_EQ(doc.at("values").at("falloff_angle"), 0.0);
}

TEST(ShippedOverlay, OverlayToggleOffDrawsNothingAndTakesNoPen) {
    // The toggle exists on hosts whose profile asks for it.
    const std::string png = pngPath("shipped_overlays_off.png");
    // The named host profile is the one that exposes the toggle, so setting it false takes effect.
    const json off = overlay({"--host", "com.autodesk.flame", "--set", "show_overlays=false", "--set", "falloff_type=1",
                              "--pen", "down:192,108", "--pen", "move:96,54", "--pen", "up:96,54", "--png", png});
    ASSERT_TRUE(off.is_object());
    EXPECT_TRUE(off.at("calls").empty());
    EXPECT_EQ(off.at("penTaken"), json({false, false, false}));
    EXPECT_TRUE(off.at("editBlocks").empty());
    EXPECT_EQ(off.at("values").at("optical_center"), json({0.0, 0.0}));
    // No cyan at the point where the target ring would be drawn.
    EXPECT_FALSE(isCyan(colourAt(ofxhost::readImageFile(png), 192 + 15, 108)));

    const json on = overlay(
        {"--host", "com.autodesk.flame", "--set", "falloff_type=1", "--pen", "down:192,108", "--pen", "up:192,108"});
    ASSERT_TRUE(on.is_object());
    EXPECT_FALSE(on.at("calls").empty());
    EXPECT_EQ(on.at("penTaken"), json({true, true}));
}

TEST(ShippedOverlay, BadRequestsFailWithAClearMessage) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Exit code 1 for requests the tool rejects while running, 2 for malformed pen or key
    // arguments. Each expected message is searched for in the combined output.
    const Case table[] = {
        {{"--no-overlays"}, 1, "the plug-in set no overlay interact"},
        {{"--pixel-scale", "0"}, 1, "pixel scale must be above 0 and at most 1000"},
        {{"--png", std::string(OVERLAY_OUTPUT_DIR) + "/picture.unknownformat"}, 1, "unknownformat"},
        {{"--pen", "down:1"}, 2, "--pen expects down|move|up:X,Y, got 'down:1'"},
        {{"--key", "press:a"}, 2, "--key expects down|up|repeat:KEY"},
    };
    for (const Case& c : table) {
        const ToolRun run = runOverlay(c.args);
        EXPECT_EQ(run.code, c.code) << c.args.at(0) << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

}  // namespace
