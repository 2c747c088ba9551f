// Runs the ofxhost tool against the gain test plug-in and the fixture bundles, checking JSON, pixels and errors.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/cli/Cli.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// exitCode stays -1 only if runTool never fills it in. runTool sets it to the tool's exit status,
// or to 128 plus the signal number when the tool was killed. out and err hold everything the tool
// wrote to standard output and standard error.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads a whole file into a string. A file that cannot be opened yields an empty string, because
// nothing reaches the stringstream.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// fork/exec without a shell, so arguments reach the tool exactly as given. A file size limit, when given, holds
// for every file the tool writes, as a full disk would.
RunResult runTool(const std::vector<std::string>& args, const fs::path& dir, rlim_t fileSizeLimit = RLIM_INFINITY) {
    // Both capture files sit in the test's temporary folder and are reused by every run in a test.
    // That is why they appear in the final folder listing of the failed-write test.
    const std::string outPath = (dir / "stdout.txt").string();
    const std::string errPath = (dir / "stderr.txt").string();
    // The child process sets up its own output files and limit and then becomes the tool. The
    // parent only waits and reads the captures afterwards.
    const pid_t pid = fork();
    if (pid == 0) {
        // O_TRUNC empties whatever an earlier run in the same test left, so each RunResult holds
        // only its own run's text.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Descriptors 1 and 2 are replaced before exec, so everything the tool prints lands in the
        // two files rather than in the test's own output.
        dup2(out, 1);
        dup2(err, 2);
        // Soft and hard limits get the same value, so the tool cannot raise its own limit. With
        // the default RLIM_INFINITY, writes stay unbounded. The limit also covers the two capture
        // files, which stay small.
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        // execv wants char* pointers. The strings are not modified, and they outlive the call
        // because args belongs to the caller. argv[0] is the tool path, and a null pointer ends
        // the list.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(OFXHOST_TOOL));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv returns only on failure. _exit(127) then ends the child without running the test
        // process's exit handlers or flushing its copied stdio buffers.
        execv(OFXHOST_TOOL, argv.data());
        _exit(127);
    }
    int status = 0;
    // waitpid blocks until the tool has ended. Only then are the captures complete enough to read.
    waitpid(pid, &status, 0);
    RunResult r;
    // A normal exit gives its status. Death by a signal is mapped the way shells do it, so a
    // segmentation fault (signal 11) becomes 139.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

// Counts newline characters only. A last line with no trailing newline is not counted: "a\nb"
// gives 1. Tests use this to demand exactly one error line.
int lineCount(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// Pixels as files store them: row 0 is the top row.
struct FilePixels {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;
    // Pixel offset is (row * width + x) * 4. For width 3, x 1 and row 2 that is (6 + 1) * 4 = 28.
    // The cast to size_t keeps the product from overflowing int.
    const float* at(int x, int row) const { return &rgba[(static_cast<std::size_t>(row) * width + x) * 4]; }
};

// ImageOutput::create chooses the file format from the path's extension. An ASSERT failure here
// records the failure and returns from this helper only.
void writeFile(const std::string& path, const FilePixels& image, OIIO::TypeDesc type) {
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(image.width, image.height, 4, type);
    // Marks the supplied colour as unassociated with alpha, so formats such as PNG store the
    // values as given. Without it they would be converted to or from premultiplied form, which
    // matters for row 2 of testPicture, whose alpha is 128/255.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    ASSERT_TRUE(out->open(path, spec));
    // The source is always float. OpenImageIO converts to the spec's type, so a UINT8 spec rounds
    // every value to 8 bits.
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, image.rgba.data()));
    out->close();
}

// If the file cannot be opened, the result is a 0 x 0 image with no pixels. Callers then catch a
// missing output by checking its width and height.
FilePixels readFile(const std::string& path) {
    OIIO::ImageSpec config;
    // The same unassociated-alpha setting as in writeFile, so PNG colours come back as stored
    // rather than multiplied by alpha.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    FilePixels image;
    if (!in) return image;
    image.width = in->spec().width;
    image.height = in->spec().height;
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    // Reads subimage 0, mip level 0, channels 0 to 3, converted to float.
    in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, image.rgba.data());
    return image;
}

// 3 x 4 picture with distinct rows and columns; every value is a whole number of 255ths, and so is twice it.
FilePixels testPicture() {
    FilePixels p;
    p.width = 3;
    p.height = 4;
    for (int row = 0; row < p.height; ++row) {
        for (int x = 0; x < p.width; ++x) {
            const float base = static_cast<float>(10 + 30 * row + 3 * x);
            // Pixels are appended row 0 first, matching file order with the top row first. Only
            // row 2 has alpha below 1, so a row mix-up shows in alpha too.
            p.rgba.insert(p.rgba.end(),
                          {base / 255.0f, (base + 10) / 255.0f, (base + 20) / 255.0f, row == 2 ? 128 / 255.0f : 1.0f});
        }
    }
    return p;
}

// Each test gets a fresh temporary folder, created in SetUp and deleted with all its contents in
// TearDown.
class OfxHostTool : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array rather
        // than a pointer to a string literal.
        char pattern[] = "/tmp/ofxhost_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // When OFXHOST_HAVE_GAIN_BUNDLE is defined, this compiles to nothing. Otherwise it marks the
    // test as skipped.
    void requireGainBundle() {
#ifndef OFXHOST_HAVE_GAIN_BUNDLE
        GTEST_SKIP() << "the gain test plug-in is not part of this build";
#endif
    }
    // Joins a bare file name onto the test's temporary folder.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Runs the tool with its captures in this test's folder. fileSizeLimit is passed through to
    // runTool unchanged.
    RunResult run(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY) {
        return runTool(args, dir_, fileSizeLimit);
    }
    // Each token standing at the start of an argument or after its '=' ("IN", "Source=IN", "Source=DIR/x") is
    // replaced by its file.
    static std::vector<std::string> withFiles(const std::vector<std::string>& args,
                                              const std::vector<std::pair<std::string, std::string>>& files) {
        // Each argument is copied and rewritten token by token, in the order of files. A later
        // token is looked up in the already rewritten string.
        std::vector<std::string> out;
        for (std::string s : args) {
            for (const auto& [token, value] : files) {
                // Only the first occurrence of each token is tried. It is replaced when it starts
                // the argument or follows '='. For example, "Source=IN" has IN at 7 after '=', so
                // it becomes "Source=" plus the input path, and "IN/out.exr" matches at 0.
                const auto at = s.find(token);
                if (at != std::string::npos && (at == 0 || s[at - 1] == '=')) s.replace(at, token.size(), value);
            }
            out.push_back(s);
        }
        return out;
    }
    json runJson(const std::vector<std::string>& args) {
        // A non-zero exit is recorded as a failure together with standard error. A null json is
        // returned instead of parsing the output, so a failed run does not also throw from
        // json::parse.
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // json::parse throws on anything that is not pure JSON, so a successful run must print
        // only the report on standard output.
        return r.exitCode == 0 ? json::parse(r.out) : json();
    }

    fs::path dir_;
};

// Checks the metadata the gain plug-in declares, as the list sub-command reports it for the single
// plug-in in the bundle.
TEST_F(OfxHostTool, ListReportsWhatTheGainPluginDeclared) {
    requireGainBundle();
    const json list = runJson({"list", OFXHOST_GAIN_BUNDLE});
    ASSERT_EQ(list["plugins"].size(), 1u);
    const json& p = list["plugins"][0];
    EXPECT_EQ(p["identifier"], "org.tovx.test.gain");
    EXPECT_EQ(p["version"], "1.0");
    EXPECT_EQ(p["label"], "TOVX Test Gain");
    EXPECT_EQ(p["shortLabel"], "Test Gain");
    EXPECT_EQ(p["grouping"], "TOVX/Test");
    EXPECT_EQ(p["contexts"], json({"filter", "general"}));
    EXPECT_EQ(p["pixelDepths"], json({"float"}));
    EXPECT_EQ(p["supportsTiles"], false);
    // The GPU properties are reported as the strings "false", not as JSON booleans.
    EXPECT_EQ(p["gpu"]["cudaRender"], "false");
    EXPECT_EQ(p["gpu"]["cudaStream"], "false");
    EXPECT_EQ(p["overlay"], "set");

    // The plug-in only sets its overlay when the host says it draws overlays.
    const json noOverlays = runJson({"list", OFXHOST_GAIN_BUNDLE, "--host", "uk.co.thefoundry.nuke", "--no-overlays"});
    EXPECT_EQ(noOverlays["plugins"][0]["overlay"], "none");
}

TEST_F(OfxHostTool, DescribeReportsParametersGroupsAndPagesInOrder) {
    requireGainBundle();
    // Describes the plug-in in the general context. The later indexes into "parameters" depend on
    // the name order checked at the names comparison.
    const json d = runJson({"describe", OFXHOST_GAIN_BUNDLE, "--context", "general"});
    EXPECT_EQ(d["context"], "general");

    ASSERT_EQ(d["clips"].size(), 2u);
    EXPECT_EQ(d["clips"][0]["name"], "Source");
    EXPECT_EQ(d["clips"][1]["name"], "Output");
    for (const json& clip : d["clips"]) {
        EXPECT_EQ(clip["optional"], false);
        EXPECT_EQ(clip["mask"], false);
        EXPECT_EQ(clip["components"], json({"RGBA"}));
    }

    std::vector<std::string> names;
    for (const json& p : d["parameters"]) names.push_back(p["name"]);
    // The order includes the page "Main" and the group "controls" before their members, so gain is
    // at index 2, channels 3, invert 4, offset 5 and reset 6.
    EXPECT_EQ(names, (std::vector<std::string>{"Main", "controls", "gain", "channels", "invert", "offset", "reset"}));

    const json& gain = d["parameters"][2];
    EXPECT_EQ(gain["type"], "double");
    EXPECT_EQ(gain["label"], "Gain");
    EXPECT_EQ(gain["shortLabel"], "Gain");
    EXPECT_EQ(gain["longLabel"], "Gain");
    EXPECT_EQ(gain["hint"], "Multiplies the selected colour channels.");
    // These json comparisons are numeric and exact, so the tool must pass the declared doubles
    // through without rounding; 0.01 must come back as the same double.
    EXPECT_EQ(gain["default"], 1.0);
    EXPECT_EQ(gain["min"], 0.0);
    EXPECT_EQ(gain["max"], 10.0);
    EXPECT_EQ(gain["displayMin"], 0.0);
    EXPECT_EQ(gain["displayMax"], 4.0);
    EXPECT_EQ(gain["increment"], 0.01);
    EXPECT_EQ(gain["digits"], 2);
    EXPECT_EQ(gain["parent"], "controls");
    EXPECT_EQ(gain["secret"], false);
    EXPECT_EQ(gain["enabled"], true);
    EXPECT_EQ(gain["animates"], true);

    const json& channels = d["parameters"][3];
    EXPECT_EQ(channels["type"], "choice");
    EXPECT_EQ(channels["options"], json({"All", "Red only", "Green only", "Blue only"}));
    EXPECT_EQ(channels["default"], 0);
    EXPECT_EQ(d["parameters"][4]["type"], "bool");
    EXPECT_EQ(d["parameters"][4]["default"], false);
    const json& offset = d["parameters"][5];
    EXPECT_EQ(offset["type"], "double2d");
    EXPECT_EQ(offset["default"], json({0.0, 0.0}));
    EXPECT_EQ(offset["min"], json({-10000.0, -10000.0}));
    EXPECT_EQ(offset["displayMax"], json({100.0, 100.0}));
    // The push button has no value to report, only its type and label.
    EXPECT_EQ(d["parameters"][6]["type"], "pushbutton");
    EXPECT_EQ(d["parameters"][6]["label"], "Reset Gain");

    ASSERT_EQ(d["groups"].size(), 1u);
    EXPECT_EQ(d["groups"][0]["name"], "controls");
    EXPECT_EQ(d["groups"][0]["open"], true);
    EXPECT_EQ(d["groups"][0]["children"], json({"gain", "channels", "invert", "offset", "reset"}));
    ASSERT_EQ(d["pages"].size(), 1u);
    // The page lists the group and also each of the group's members.
    EXPECT_EQ(d["pages"][0]["children"], json({"controls", "gain", "channels", "invert", "offset", "reset"}));
    EXPECT_EQ(d["overlay"], "set");
}

// The extensions of the input and output files, and the text passed to --row-padding.
struct RenderCase {
    const char* input;
    const char* output;
    const char* rowPadding;
};

// GoogleTest uses this to name a render case in failure messages, for example "exr->png padding
// 0".
void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.input << "->" << c.output << " padding " << c.rowPadding;
}

// A render test parameterised over file formats and row padding, reusing the tool fixture.
class OfxHostRender : public OfxHostTool, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(OfxHostRender, AppliesGainAndKeepsThePictureUpright) {
    requireGainBundle();
    const RenderCase c = GetParam();
    const FilePixels in = testPicture();
    // A PNG input is written as 8 bits. That loses nothing, because every test value is a whole
    // number of 255ths.
    const bool pngIn = std::string(c.input) == "png";
    writeFile(path(std::string("in.") + c.input), in, pngIn ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::FLOAT);
    const std::string outFile = path(std::string("out.") + c.output);

    // Offset (0, 1) moves the picture one row up: OFX rows count from the bottom.
    const json report =
        runJson({"render", OFXHOST_GAIN_BUNDLE, "--input", "Source=" + path(std::string("in.") + c.input), "--output",
                 outFile, "--set", "gain=2", "--set", "offset=0,1", "--row-padding", c.rowPadding});
    // A null identity means the plug-in rendered the frame rather than passing a clip through.
    EXPECT_EQ(report["identity"], nullptr);
    EXPECT_EQ(report["width"], 3);
    EXPECT_EQ(report["height"], 4);

    const FilePixels out = readFile(outFile);
    ASSERT_EQ(out.width, in.width);
    ASSERT_EQ(out.height, in.height);
    // A PNG output is rounded to 8 bits, so half a step (0.5/255) is allowed. Float outputs must
    // match to 1e-6.
    const float tolerance = std::string(c.output) == "png" ? 0.5f / 255.0f : 1e-6f;
    for (int row = 0; row < out.height; ++row) {
        for (int x = 0; x < out.width; ++x) {
            float expected[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            // Output file row r comes from input file row r + 1. The bottom file row (row 3) has
            // no source and must be all zero, alpha included. For example, out(0, 0) is twice
            // in(0, 1): 80/255, 100/255, 120/255 with alpha 1.
            if (row + 1 < in.height) {
                const float* src = in.at(x, row + 1);
                expected[0] = 2 * src[0];
                expected[1] = 2 * src[1];
                expected[2] = 2 * src[2];
                // Gain changes colour only; alpha is copied from the source pixel.
                expected[3] = src[3];
            }
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(out.at(x, row)[ch], expected[ch], tolerance)
                    << "file row " << row << " x " << x << " ch " << ch;
        }
    }
}

// Covers float to float, float to 8-bit output, 8-bit input with 64 bytes of row padding, and
// float with 64 bytes of padding.
INSTANTIATE_TEST_SUITE_P(Formats, OfxHostRender,
                         ::testing::Values(RenderCase{"exr", "exr", "0"}, RenderCase{"exr", "png", "0"},
                                           RenderCase{"png", "exr", "64"}, RenderCase{"exr", "exr", "64"}));

// With no parameter set, the report names Source as the identity clip. The output must then equal
// the input exactly. The host name given with --host is echoed in the report.
TEST_F(OfxHostTool, IdentityRenderCopiesTheSource) {
    requireGainBundle();
    const FilePixels in = testPicture();
    writeFile(path("in.exr"), in, OIIO::TypeDesc::FLOAT);
    const json report = runJson({"render", OFXHOST_GAIN_BUNDLE, "--input", "Source=" + path("in.exr"), "--output",
                                 path("out.exr"), "--host", "DaVinciResolve"});
    EXPECT_EQ(report["identity"], "Source");
    EXPECT_EQ(report["host"], "DaVinciResolve");
    EXPECT_EQ(readFile(path("out.exr")).rgba, in.rgba);
}

// The 8 x 6 input at render scale 0.5 must give a 4 x 3 output. Gain 2 turns red 0.2 into 0.4,
// checked in column 1 of each file row.
TEST_F(OfxHostTool, RenderScaleShrinksImagesAndScalesPixelOffsets) {
    requireGainBundle();
    FilePixels in;
    in.width = 8;
    in.height = 6;
    for (int i = 0; i < in.width * in.height; ++i) in.rgba.insert(in.rgba.end(), {0.2f, 0.3f, 0.4f, 1.0f});
    writeFile(path("in.exr"), in, OIIO::TypeDesc::FLOAT);
    const json report = runJson({"render", OFXHOST_GAIN_BUNDLE, "--input", "Source=" + path("in.exr"), "--output",
                                 path("out.exr"), "--render-scale", "0.5", "--set", "offset=0,2", "--set", "gain=2"});
    // The report carries the render scale as a number.
    EXPECT_EQ(report["renderScale"], 0.5);
    const FilePixels out = readFile(path("out.exr"));
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.height, 3);
    // An offset of 2 full-size pixels is 1 pixel at half scale: only the bottom row is empty.
    for (int row = 0; row < out.height; ++row) {
        const bool empty = row == out.height - 1;
        const float* px = out.at(1, row);
        EXPECT_NEAR(px[0], empty ? 0.0f : 0.4f, 1e-5f) << "file row " << row;
        EXPECT_NEAR(px[3], empty ? 0.0f : 1.0f, 1e-5f) << "file row " << row;
    }
}

// The choice is given by its label. "Green only" is index 2 in the option list (All 0, Red only 1,
// Green only 2, Blue only 3). The run is made with --threads 3.
TEST_F(OfxHostTool, ChoiceByLabelAndBooleanReachThePlugin) {
    requireGainBundle();
    const FilePixels in = testPicture();
    writeFile(path("in.exr"), in, OIIO::TypeDesc::FLOAT);
    const json report =
        runJson({"render", OFXHOST_GAIN_BUNDLE, "--input", "Source=" + path("in.exr"), "--output", path("out.exr"),
                 "--set", "channels=Green only", "--set", "invert=true", "--set", "gain=0.5", "--threads", "3"});
    // The report shows the resolved index, not the label.
    EXPECT_EQ(report["set"]["channels"], 2);
    EXPECT_EQ(report["set"]["invert"], true);
    const FilePixels out = readFile(path("out.exr"));
    // Invert applies to all three colour channels, but gain only to green, and after the
    // inversion. For pixel 0, green 20/255 must become 0.5 * 235/255, about 0.461. Alpha must be
    // unchanged bit for bit.
    for (std::size_t i = 0; i < in.rgba.size(); i += 4) {
        EXPECT_NEAR(out.rgba[i + 0], 1.0f - in.rgba[i + 0], 1e-6f);
        EXPECT_NEAR(out.rgba[i + 1], 0.5f * (1.0f - in.rgba[i + 1]), 1e-6f);
        EXPECT_NEAR(out.rgba[i + 2], 1.0f - in.rgba[i + 2], 1e-6f);
        EXPECT_EQ(out.rgba[i + 3], in.rgba[i + 3]);
    }
}

// A flat 8 x 6 grey image. The overlay's centre then follows only from the image size and the
// offset parameter.
TEST_F(OfxHostTool, OverlayDrawCallsAreRecordedAndPenDragsEditParameters) {
    requireGainBundle();
    FilePixels in;
    in.width = 8;
    in.height = 6;
    in.rgba.assign(8 * 6 * 4, 0.5f);
    writeFile(path("in.exr"), in, OIIO::TypeDesc::FLOAT);
    const json drawn =
        runJson({"overlay", OFXHOST_GAIN_BUNDLE, "--input", "Source=" + path("in.exr"), "--set", "offset=1,2"});
    // A cross of half-size 12 at the image centre (4, 3) plus the offset.
    ASSERT_EQ(drawn["calls"].size(), 3u);
    // Three draw calls are recorded: a colour, a call whose values are the single number 2, and
    // the lines of the cross.
    EXPECT_EQ(drawn["calls"][0]["op"], "setColour");
    EXPECT_EQ(drawn["calls"][1]["values"], json({2.0}));
    EXPECT_EQ(drawn["calls"][2]["primitive"], "lines");
    // The centre (4, 3) plus offset (1, 2) is (5, 5). A half-size of 12 gives the horizontal line
    // from -7 to 17 at y 5, and the vertical one from -7 to 17 at x 5.
    EXPECT_EQ(drawn["calls"][2]["points"], json({{-7.0, 5.0}, {17.0, 5.0}, {5.0, -7.0}, {5.0, 17.0}}));

    const json dragged = runJson({"overlay", OFXHOST_GAIN_BUNDLE, "--input", "Source=" + path("in.exr"), "--set",
                                  "offset=1,2", "--pen", "down:5,5", "--pen", "move:10,8", "--pen", "up:10,8"});
    // The plug-in takes all three pen events. The drag from (5, 5) to (10, 8) is (5, 3), which
    // moves the offset from (1, 2) to (6, 5).
    EXPECT_EQ(dragged["penTaken"], json({true, true, true}));
    EXPECT_EQ(dragged["values"]["offset"], json({6.0, 5.0}));
    // The new centre is (4 + 6, 3 + 5) = (10, 8), so the cross's first point is (10 - 12, 8) =
    // (-2, 8).
    EXPECT_EQ(dragged["calls"][2]["points"][0], json({-2.0, 8.0}));
}

// The probe copies Source to Output through whatever row bytes it is given: top-down images with negative row
// bytes (padded or not) must come back the same picture as bottom-up ones.
TEST_F(OfxHostTool, NegativeRowBytesGiveTheSamePicture) {
    // Uses the probe bundle, so this test does not need the gain plug-in. Both padding values
    // render to the same output path in turn.
    const FilePixels in = testPicture();
    writeFile(path("in.exr"), in, OIIO::TypeDesc::FLOAT);
    for (const char* padding : {"0", "32"}) {
        const json report = runJson({"render", OFXHOST_PROBE_BUNDLE, "--input", "Source=" + path("in.exr"), "--output",
                                     path("out.exr"), "--row-bytes", "negative", "--row-padding", padding});
        EXPECT_EQ(report["rowBytes"], "negative");
        const FilePixels out = readFile(path("out.exr"));
        ASSERT_EQ(out.width, in.width);
        ASSERT_EQ(out.height, in.height);
        // Blue is not compared, because the probe writes the render time into it (see the frame
        // sequence test). Red, green and alpha must match exactly.
        for (std::size_t i = 0; i < in.rgba.size(); i += 4) {
            EXPECT_EQ(out.rgba[i + 0], in.rgba[i + 0]) << "pixel " << i / 4 << " padding " << padding;
            EXPECT_EQ(out.rgba[i + 1], in.rgba[i + 1]) << "pixel " << i / 4;
            EXPECT_EQ(out.rgba[i + 3], in.rgba[i + 3]) << "pixel " << i / 4;
        }
    }
}

// checks=4 makes the probe ask the host four times whether to abort. --abort-after N makes the
// host answer yes from the Nth check on.
TEST_F(OfxHostTool, AbortChecksAreCountedAndAnAbortedRenderFails) {
    requireGainBundle();
    writeFile(path("in.exr"), testPicture(), OIIO::TypeDesc::FLOAT);
    const std::vector<std::string> probe = {
        "render", OFXHOST_PROBE_BUNDLE, "--input", "Source=" + path("in.exr"), "--set", "checks=4"};
    // args is taken by value, so every call starts from the unchanged probe arguments.
    auto with = [](std::vector<std::string> args, std::initializer_list<std::string> more) {
        args.insert(args.end(), more);
        return args;
    };
    EXPECT_EQ(runJson(with(probe, {"--output", path("a.exr")}))["abortChecks"], 4);
    // With a limit of 5, the fourth and last check still gets no; all four are counted and the
    // render succeeds.
    EXPECT_EQ(runJson(with(probe, {"--output", path("b.exr"), "--abort-after", "5"}))["abortChecks"], 4);

    // The plug-in stops at the third check and says why: one line with its message, nothing written.
    const RunResult stopped = run(with(probe, {"--output", path("c.exr"), "--abort-after", "3"}));
    // With a limit of 3, the probe fails at the third check. Its message is carried into the
    // single error line, and no file is written.
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_EQ(lineCount(stopped.err), 1) << stopped.err;
    EXPECT_NE(stopped.err.find("OfxImageEffectActionRender failed: kOfxStatFailed (the plug-in says: stopped: the "
                               "host asked to abort)"),
              std::string::npos)
        << stopped.err;
    EXPECT_FALSE(fs::exists(path("c.exr")));

    // The gain plug-in returns success after an abort; the frame is still unfinished.
    const RunResult aborted = run({"render", OFXHOST_GAIN_BUNDLE, "--input", "Source=" + path("in.exr"), "--output",
                                   path("d.exr"), "--set", "gain=2", "--abort-after", "1"});
    // The gain plug-in's success status does not count. Once the host has answered abort, the
    // frame is treated as failed: exit 1, no d.exr.
    EXPECT_EQ(aborted.exitCode, 1);
    EXPECT_NE(aborted.err.find("the render was aborted: the host answered abort from check 1 on"), std::string::npos)
        << aborted.err;
    EXPECT_FALSE(fs::exists(path("d.exr")));
}

// A 4 x 3 image whose every pixel is (r, 0.5, 0.25, 1). Red carries a per-frame marker, such as
// 0.07 for frame 7.
FilePixels flatPicture(float r) {
    FilePixels p;
    p.width = 4;
    p.height = 3;
    for (int i = 0; i < 12; ++i) p.rgba.insert(p.rgba.end(), {r, 0.5f, 0.25f, 1.0f});
    return p;
}

// Collects, in posting order, the texts of the messages with id "probe.sequence". The probe posts
// one for each begin/end sequence it sees.
std::vector<std::string> sequencesSeen(const json& report) {
    std::vector<std::string> seen;
    for (const json& m : report["messages"])
        if (m["id"] == "probe.sequence") seen.push_back(m["text"]);
    return seen;
}

// One instance renders the frames: a range as one sequential begin/end sequence, list items each on their own;
// inputs and outputs follow the frame number; keys animate between frames and hold outside them.
TEST_F(OfxHostTool, FrameSequencesRenderEveryFrameOnOneInstance) {
    // Input files exist for frames 1, 2, 3 and 7 only. The %d in the input pattern is replaced by
    // the frame number without padding.
    for (int frame : {1, 2, 3, 7})
        writeFile(path("in." + std::to_string(frame) + ".exr"), flatPicture(frame * 0.01f), OIIO::TypeDesc::FLOAT);
    // The output pattern #### pads to four digits, so frame 7 writes out.0007.exr. Keys of level
    // at 0 on frame 1 and 2 on frame 3 animate in between.
    const json report = runJson({"render", OFXHOST_PROBE_BUNDLE, "--input", "Source=" + path("in.%d.exr"), "--output",
                                 path("out.####.exr"), "--frames", "1-3,7", "--fps", "25", "--keyframe", "level@1=0",
                                 "--keyframe", "level@3=2"});
    EXPECT_EQ(report["fps"], 25.0);
    ASSERT_EQ(report["frames"].size(), 4u);
    EXPECT_EQ(report["frames"][3]["frame"], 7);
    EXPECT_EQ(report["frames"][3]["output"], path("out.0007.exr"));
    // The range 1-3 is one sequential sequence of three frames, and the list item 7 is a sequence
    // of its own. Both report bounds 1-7, the span of all requested frames.
    EXPECT_EQ(sequencesSeen(report),
              (std::vector<std::string>{"sequence 1-3 step 1 sequential 1 rendered 3 fps 25 bounds 1-7",
                                        "sequence 7-7 step 1 sequential 0 rendered 1 fps 25 bounds 1-7"}));
    // Red is the frame's own input plus the animated level; blue is the render time.
    const std::pair<int, float> expected[] = {{1, 0.01f}, {2, 0.02f + 1.0f}, {3, 0.03f + 2.0f}, {7, 0.07f + 2.0f}};
    for (const auto& [frame, red] : expected) {
        char name[32];
        // %04d writes the same four-digit names the #### pattern produced.
        std::snprintf(name, sizeof name, "out.%04d.exr", frame);
        const FilePixels out = readFile(path(name));
        ASSERT_EQ(out.width, 4) << name;
        EXPECT_FLOAT_EQ(out.at(1, 1)[0], red) << name;
        // Blue equals the frame number, because the probe writes the render time there.
        EXPECT_FLOAT_EQ(out.at(1, 1)[2], static_cast<float>(frame)) << name;
    }

    // Steps skip frames; backwards order comes from a list.
    const json stepped = runJson({"render", OFXHOST_PROBE_BUNDLE, "--input", "Source=" + path("in.1.exr"), "--output",
                                  path("s.%02d.exr"), "--frames", "0-6:3,2,1"});
    std::vector<int> frames;
    for (const json& f : stepped["frames"]) frames.push_back(f["frame"]);
    EXPECT_EQ(frames, (std::vector<int>{0, 3, 6, 2, 1}));
    EXPECT_TRUE(fs::exists(path("s.06.exr")));
    // Without --fps the sequence reports 24 fps. The bounds 0-6 span the smallest and largest
    // requested frames.
    EXPECT_EQ(sequencesSeen(stepped).front(), "sequence 0-6 step 3 sequential 1 rendered 3 fps 24 bounds 0-6");
}

TEST_F(OfxHostTool, AFailingFrameIsNamedAndEarlierFramesStayWritten) {
    // Frame 3 has no input file, so the run reaches it and stops there.
    for (int frame : {1, 2})
        writeFile(path("in." + std::to_string(frame) + ".exr"), flatPicture(0.5f), OIIO::TypeDesc::FLOAT);
    const RunResult r = run({"render", OFXHOST_PROBE_BUNDLE, "--input", "Source=" + path("in.%d.exr"), "--output",
                             path("out.####.exr"), "--frames", "1-3"});
    // Without --continue, the first failing frame ends the run with one line naming the frame and
    // the missing file. Frames 1 and 2 stay written, and out.0003.exr never appears.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("frame 3: cannot read image '" + path("in.3.exr") + "'"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(path("out.0001.exr")));
    EXPECT_TRUE(fs::exists(path("out.0002.exr")));
    EXPECT_FALSE(fs::exists(path("out.0003.exr")));
}

// Keys the plug-in sets itself (pressing its button) are reported, as are keys given on the command line.
TEST_F(OfxHostTool, KeysSetByThePluginAreReported) {
    writeFile(path("in.exr"), flatPicture(0.5f), OIIO::TypeDesc::FLOAT);
    // The params sub-command presses the probe's "mark" button at time 5 and prints the
    // parameters.
    const json pressed = runJson({"params", OFXHOST_PROBE_BUNDLE, "--input", "Source=" + path("in.exr"), "--press",
                                  "mark", "--time", "5", "--print"});
    // The button sets keys of level, 1 at time 0 and 3 at time 10. The value at time 5, halfway
    // between them, is 2.
    EXPECT_EQ(pressed["keyframes"]["level"],
              json::parse(R"([{"time": 0.0, "value": 1.0}, {"time": 10.0, "value": 3.0}])"));
    EXPECT_EQ(pressed["values"]["level"], 2.0);
    // The keys are given out of time order. At time 2, halfway between 0 at time 0 and 8 at time
    // 4, checks is 4.
    const json given = runJson({"params", OFXHOST_PROBE_BUNDLE, "--input", "Source=" + path("in.exr"), "--keyframe",
                                "checks@4=8", "--keyframe", "checks@0=0", "--time", "2", "--print"});
    EXPECT_EQ(given["keyframes"]["checks"].size(), 2u);
    EXPECT_EQ(given["values"]["checks"], 4);
}

// The probe makes four progress updates per frame; the host counts them, shows them only when asked (standard
// error is not a terminal here), can pose without the suite, and can answer cancel.
TEST_F(OfxHostTool, ProgressIsCountedShownWhenAskedAndCanBeCancelled) {
    writeFile(path("in.exr"), flatPicture(0.5f), OIIO::TypeDesc::FLOAT);
    // Two frames with steps=4 give 2 progress starts, 8 updates and 2 ends. The ## pattern writes
    // out.01.exr and out.02.exr.
    const std::vector<std::string> probe = {"render",   OFXHOST_PROBE_BUNDLE,
                                            "--input",  "Source=" + path("in.exr"),
                                            "--output", path("out.##.exr"),
                                            "--frames", "1-2",
                                            "--set",    "steps=4"};
    // probe is captured by reference and copied, so each call adds its options to the unchanged
    // base arguments.
    auto with = [&probe](std::initializer_list<std::string> more) {
        std::vector<std::string> args = probe;
        args.insert(args.end(), more);
        return args;
    };
    const RunResult quiet = run(probe);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    const json report = json::parse(quiet.out);
    EXPECT_EQ(report["progress"], json::parse(R"({"starts": 2, "updates": 8, "ends": 2, "increasing": true,
                                                  "cancelled": 0})"));
    EXPECT_EQ(report["frames"][1]["progress"]["updates"], 4);
    // Without --progress, and with standard error going to a file, no per-frame progress text is
    // printed.
    EXPECT_EQ(quiet.err.find("frame 1/2"), std::string::npos) << quiet.err;

    // A log gets one timestamped line per frame written, not the plug-in's every step; the report has the times.
    const RunResult lines = run(with({"--progress"}));
    ASSERT_EQ(lines.exitCode, 0) << lines.err;
    const std::regex written("ofxhost: \\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] wrote (.*) \\((\\d) of 2\\) in "
                             "\\d+\\.\\d\\d s");
    std::vector<std::string> files;
    std::istringstream errLines(lines.err);
    for (std::string line; std::getline(errLines, line);) {
        // Lines the plug-in posts are skipped; every other line must match the pattern.
        if (line.rfind("ofxhost: plug-in ", 0) == 0) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, written)) << line;
        files.push_back(m[1].str() + " " + m[2].str());
    }
    EXPECT_EQ(files, (std::vector<std::string>{path("out.01.exr") + " 1", path("out.02.exr") + " 2"}));
    const json timed = json::parse(lines.out);
    for (const json& frame : timed["frames"]) {
        EXPECT_GT(frame["seconds"].get<double>(), 0.0);
        // A frame's total time includes its render time, so it can never be smaller.
        EXPECT_GE(frame["seconds"].get<double>(), frame["renderSeconds"].get<double>());
    }

    // Without the progress suite the plug-in cannot start any progress, so starts is 0 and the
    // render still succeeds.
    EXPECT_EQ(runJson(with({"--no-progress-suite"}))["progress"]["starts"], 0);

    // The host answers cancel at the third progress update. With four updates per frame, that
    // falls inside frame 1, which fails with the plug-in's own message.
    const RunResult cancelled = run(with({"--progress-abort-after", "3"}));
    EXPECT_EQ(cancelled.exitCode, 1);
    EXPECT_EQ(lineCount(cancelled.err), 1) << cancelled.err;
    EXPECT_NE(cancelled.err.find("frame 1: OfxImageEffectActionRender failed: kOfxStatFailed (the plug-in says: "
                                 "cancelled from the progress bar)"),
              std::string::npos)
        << cancelled.err;
}

// An orange disc four times brighter than white on mid grey: clamping turns it yellow-white; the roll-off view
// keeps R:G:B (its hue) and leaves the grey alone. Without the option the PNG is exactly the clamped values, and
// EXR outputs never change. The overlay's picture takes the same view.
TEST_F(OfxHostTool, RolloffViewKeepsTheHueOfHighlights) {
    requireGainBundle();
    FilePixels disc;
    disc.width = disc.height = 16;
    // Points whose squared distance from (7.5, 7.5) is under 25, a radius of 5, are inside the
    // disc. Pixel (8, 8), at 0.5, is inside; pixel (0, 0), at 112.5, is outside.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool inside = (x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5) < 25.0;
            if (inside) {
                disc.rgba.insert(disc.rgba.end(), {4.0f, 2.0f, 0.4f, 1.0f});
            } else {
                disc.rgba.insert(disc.rgba.end(), {0.18f, 0.18f, 0.18f, 1.0f});
            }
        }
    }
    writeFile(path("disc.exr"), disc, OIIO::TypeDesc::FLOAT);
    // Renders with no parameter set and returns the output file's bytes. EXPECT_TRUE on ==
    // compares whole files without printing binary data on failure.
    auto render = [&](const std::string& out, std::initializer_list<std::string> more) {
        std::vector<std::string> args = {
            "render", OFXHOST_GAIN_BUNDLE, "--input", "Source=" + path("disc.exr"), "--output", path(out)};
        args.insert(args.end(), more);
        runJson(args);
        return slurp(path(out));
    };
    const std::string plain = render("plain.png", {});
    // "clamp" gives the same PNG bytes as no option, and "rolloff" gives the same EXR bytes as no
    // option.
    EXPECT_TRUE(render("clamp.png", {"--png-view", "clamp"}) == plain);
    EXPECT_TRUE(render("rolloff.exr", {"--png-view", "rolloff"}) == render("plain.exr", {}));
    render("rolloff.png", {"--png-view", "rolloff"});

    const FilePixels clamped = readFile(path("plain.png"));
    const FilePixels rolled = readFile(path("rolloff.png"));
    const float* hot = clamped.at(8, 8);
    // Clamping cuts 4 and 2 down to 1, while blue 0.4 is stored as 102/255, which is exactly 0.4.
    EXPECT_EQ(hot[0], 1.0f);
    EXPECT_EQ(hot[1], 1.0f);
    EXPECT_NEAR(hot[2], 0.4f, 1e-6f);
    const float* orange = rolled.at(8, 8);
    EXPECT_GT(orange[0], 0.99f);
    // Under the roll-off view the ratios 2/4 = 0.5 and 0.4/4 = 0.1 survive within 1/128.
    EXPECT_NEAR(orange[1] / orange[0], 0.5f, 1.0f / 128);
    EXPECT_NEAR(orange[2] / orange[0], 0.1f, 1.0f / 128);
    EXPECT_EQ(rolled.at(0, 0)[0], clamped.at(0, 0)[0]);  // below the knee: untouched
    // 0.18 * 255 = 45.9, stored as 46, so the grey is written linearly, with no other curve
    // applied.
    EXPECT_NEAR(rolled.at(0, 0)[0], 46.0f / 255.0f, 1e-6f);

    // The overlay's picture shows the frame through the same view, and its white cross as drawn: a cross viewed
    // with the frame would come out grey (236).
    runJson({"overlay", OFXHOST_GAIN_BUNDLE, "--input", "Source=" + path("disc.exr"), "--png-view", "rolloff", "--png",
             path("overlay.png")});
    // Pixel (5, 5) lies inside the disc and (0, 0) in the grey. Both must match the roll-off
    // render exactly.
    const FilePixels overlaid = readFile(path("overlay.png"));
    for (const auto& [x, y] : {std::pair{5, 5}, std::pair{0, 0}})
        for (int c = 0; c < 3; ++c) EXPECT_EQ(overlaid.at(x, y)[c], rolled.at(x, y)[c]) << x << "," << y;
    // Searches all 256 pixels for at least one pure white pixel from the cross.
    bool white = false;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            white =
                white || (overlaid.at(x, y)[0] == 1.0f && overlaid.at(x, y)[1] == 1.0f && overlaid.at(x, y)[2] == 1.0f);
    EXPECT_TRUE(white);
}

TEST_F(OfxHostTool, AFailedWriteLeavesThePreviousOutputIntact) {
    requireGainBundle();
    // Noise does not compress: the output is far larger than the limit below.
    FilePixels in;
    in.width = in.height = 128;
    // Each value comes from the next state, shifted right by 8 bits, which leaves 24 bits;
    // dividing by 2^24 puts it in [0, 1). The first state from seed 1 is 1103527590, which gives
    // 4310654 / 16777216, about 0.257.
    unsigned seed = 1;
    for (int i = 0; i < 128 * 128 * 4; ++i)
        in.rgba.push_back(static_cast<float>((seed = seed * 1103515245u + 12345u) >> 8) / 16777216.0f);
    writeFile(path("in.exr"), in, OIIO::TypeDesc::FLOAT);
    // The same check runs for an EXR and a PNG output, each replacing a file left by a good
    // render.
    for (const char* name : {"out.exr", "out.png"}) {
        const std::string out = path(name);
        runJson({"render", OFXHOST_GAIN_BUNDLE, "--input", "Source=" + path("in.exr"), "--output", out});
        const std::string before = slurp(out);
        // The good output must exceed the 16384-byte limit used below, or the limited write would
        // succeed.
        ASSERT_GT(before.size(), 16384u) << name;

        const RunResult r = run({"render", OFXHOST_GAIN_BUNDLE, "--input", "Source=" + path("in.exr"), "--output", out,
                                 "--set", "gain=0.5"},
                                16384);
        EXPECT_NE(r.exitCode, 0) << name;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("cannot write image '" + out + "': File too large"), std::string::npos) << r.err;
        EXPECT_TRUE(slurp(out) == before) << name << " changed";
    }
    // Nothing half-written is left behind.
    std::vector<std::string> files;
    // Listing the folder shows that no temporary or partial file remains beside the expected five.
    for (const auto& entry : fs::directory_iterator(dir_)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"in.exr", "out.exr", "out.png", "stderr.txt", "stdout.txt"}));
}

// The command line as an artist meets it. Each row runs the tool once; "IN", "OUT", "PRESET" and "DIR/" stand for
// the test's files. Every line of standard error but the plug-in's own messages is expected; standard output must hold `out` when given.
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> errLines;  // each must be found on its own line, and there are no others
    const char* out;                    // found in standard output; null when not checked
    const char* writes;                 // a file the run must leave; null when not checked
};

// GoogleTest prints only the case name when a case fails.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class OfxHostCommandLine : public OfxHostTool, public ::testing::WithParamInterface<CliCase> {};

// Every case gets the same files: the test picture, frames 1, 3 and 4 (frame 2 is absent), a
// preset file, and a user preset.
TEST_P(OfxHostCommandLine, SaysWhatAnArtistNeeds) {
    requireGainBundle();
    const CliCase& c = GetParam();
    writeFile(path("in.exr"), testPicture(), OIIO::TypeDesc::FLOAT);
    for (int frame : {1, 3, 4})
        writeFile(path("in." + std::to_string(frame) + ".exr"), flatPicture(0.5f), OIIO::TypeDesc::FLOAT);
    // The preset sets gain to 3 and invert to true, and names a parameter "gone" that the gain
    // plug-in lacks, which must draw a warning.
    const std::string preset =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preset><meta><effect>TOVX Test Gain</effect>"
        "</meta><parameters><param name=\"gain\" type=\"float\" value=\"3\"/><param "
        "name=\"invert\" type=\"bool\" value=\"true\"/><param name=\"gone\" type=\"int\" "
        "value=\"1\"/></parameters></preset>\n";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the tool runs.
    std::ofstream(path("look.xml")) << preset;
    // A user preset, where the plug-in saves them under the effect's name.
    const fs::path userPresets = dir_ / ".config/ruzadivizi/presets/TOVX Test Gain";
    fs::create_directories(userPresets);
    std::ofstream(userPresets / "soft.xml") << preset;
    // "Source=DIR/in.%d.exr" becomes the folder path followed by "/in.%d.exr". IN, OUT and PRESET
    // stand for the test's own files.
    std::vector<std::string> args = withFiles(
        c.args,
        {{"IN", path("in.exr")}, {"OUT", path("out.exr")}, {"PRESET", path("look.xml")}, {"DIR", dir_.string()}});
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    // HOME is changed in the test process before the fork, so the tool inherits it. It is set back
    // right after the run.
    setenv("HOME", dir_.c_str(), 1);
    const RunResult r = run(args);
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::vector<std::string> lines;
    std::istringstream err(r.err);
    // What the plug-in itself posts is not the host's to check here.
    for (std::string line; std::getline(err, line);)
        if (line.rfind("ofxhost: plug-in ", 0) != 0) lines.push_back(line);
    // The count check and the search together require each expected line once, and no other host
    // lines.
    EXPECT_EQ(lines.size(), c.errLines.size()) << r.err;
    for (const std::string& expected : c.errLines) {
        std::string wanted = expected;
        // Three characters are replaced, keeping the slash. "DIR/look.xml" becomes the folder path
        // followed by "/look.xml".
        if (wanted.find("DIR/") != std::string::npos) wanted.replace(wanted.find("DIR/"), 3, dir_.string());
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(wanted) != std::string::npos; }))
            << "missing: " << wanted << "\nin: " << r.err;
    }
    // The report is printed with two-space indentation, so multi-line fragments such as the
    // failedFrames list must follow that layout.
    if (c.out) {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (c.writes) {
        EXPECT_TRUE(fs::exists(path(c.writes))) << c.writes;
    }
}

// These strings feed the case list below at static initialisation. Within one file that runs top
// to bottom, so they must be defined above it.
const std::string kGainTool = OFXHOST_GAIN_BUNDLE;
const std::string kProbeTool = OFXHOST_PROBE_BUNDLE;

// Unknown options exit with 2; other errors exit with 1. A clamped value only warns. A later --set
// gain=5 overrides the preset's 3. With --continue, frame 2 fails but frame 4 is still written.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfxHostCommandLine,
    ::testing::Values(CliCase{"MisspeltParameter",
                              {"render", kGainTool, "--input", "Source=IN", "--output", "OUT", "--set", "gian=2"},
                              1,
                              {"unknown parameter 'gian' (did you mean 'gain'?)"},
                              nullptr,
                              nullptr},
                      CliCase{"UnknownParameterListsThem",
                              {"render", kGainTool, "--input", "Source=IN", "--output", "OUT", "--set", "sharpen=2"},
                              1,
                              {"unknown parameter 'sharpen' (parameters: gain, channels, invert, offset, reset)"},
                              nullptr,
                              nullptr},
                      CliCase{"MisspeltClip",
                              {"render", kGainTool, "--input", "Sorce=IN", "--output", "OUT"},
                              1,
                              {"unknown input clip 'Sorce' (did you mean 'Source'?)"},
                              nullptr,
                              nullptr},
                      CliCase{"MisspeltChoice",
                              {"render", kGainTool, "--input", "Source=IN", "--output", "OUT", "--set",
                               "channels=red only"},
                              1,
                              {"got 'red only' (did you mean 'Red only'?)"},
                              nullptr,
                              nullptr},
                      CliCase{"MisspeltOption",
                              {"render", kGainTool, "--input", "Source=IN", "--output", "OUT", "--frame", "1"},
                              2,
                              {"unknown option --frame (did you mean '--frames'?)"},
                              nullptr,
                              nullptr},
                      CliCase{"ClampedValueWarns",
                              {"render", kGainTool, "--input", "Source=IN", "--output", "OUT", "--set", "gain=25"},
                              0,
                              {"ofxhost: warning: parameter 'gain' ranges from 0 to 10: 25 is clamped to 10"},
                              "\"gain\": 10",
                              "out.exr"},
                      CliCase{"PresetFileBeforeSet",
                              {"render", kGainTool, "--input", "Source=IN", "--output", "OUT", "--preset", "PRESET",
                               "--set", "gain=5"},
                              0,
                              {"warning: preset 'DIR/look.xml' sets parameters the plug-in lacks: gone"},
                              "\"gain\": 5",
                              "out.exr"},
                      CliCase{"UserPresetByName",
                              {"params", kGainTool, "--input", "Source=IN", "--preset", "soft", "--print"},
                              0,
                              {"sets parameters the plug-in lacks: gone"},
                              "\"invert\": true",
                              nullptr},
                      CliCase{"UnknownPresetName",
                              {"params", kGainTool, "--input", "Source=IN", "--preset", "sotf"},
                              1,
                              {"no preset 'sotf' among the factory and user presets (did you mean 'soft'?)"},
                              nullptr,
                              nullptr},
                      CliCase{"ContinuePastAFailingFrame",
                              {"render", kProbeTool, "--input", "Source=DIR/in.%d.exr", "--output", "DIR/out.####.exr",
                               "--frames", "1-4", "--continue"},
                              1,
                              {"frame 2: cannot read image 'DIR/in.2.exr'"},
                              "\"failedFrames\": [\n    2\n  ]",
                              "out.0004.exr"},
                      CliCase{"TimelineOfTheWholeShot",
                              {"render", kProbeTool, "--input", "Source=DIR/in.%d.exr", "--output", "DIR/out.####.exr",
                               "--frames", "3-4", "--timeline", "1-10"},
                              0,
                              {},
                              "sequence 3-4 step 1 sequential 1 rendered 2 fps 24 bounds 1-10",
                              "out.0004.exr"},
                      CliCase{"FramesOutsideTheTimeline",
                              {"render", kProbeTool, "--input", "Source=DIR/in.%d.exr", "--output", "DIR/out.####.exr",
                               "--frames", "3-4", "--timeline", "1-3"},
                              1,
                              {"the frames rendered (3 to 4) lie outside the time line 1-3"},
                              nullptr,
                              nullptr}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// Every sub-command answers --help with its own usage and exactly the options that apply to it.
TEST_F(OfxHostTool, EachSubCommandHasItsOwnHelp) {
    const std::pair<const char*, unsigned> commands[] = {{"list", ofxhost::kList},
                                                         {"describe", ofxhost::kDescribe},
                                                         {"render", ofxhost::kRender},
                                                         {"overlay", ofxhost::kOverlay},
                                                         {"params", ofxhost::kParams}};
    for (const auto& [command, bit] : commands) {
        SCOPED_TRACE(command);
        const RunResult r = run({command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // rfind with position 0 tests for a prefix: the help must start with "usage:", then a line
        // "  ofxhost <command> ".
        EXPECT_EQ(r.out.rfind(std::string("usage:\n  ofxhost ") + command + " ", 0), 0u) << r.out;
        for (const ofxhost::OptionSpec& o : ofxhost::optionTable()) {
            // An option counts as listed when it starts a help line indented by two spaces and is
            // followed by a space or the line's end.
            const bool listed = r.out.find(std::string("\n  ") + o.name + " ") != std::string::npos ||
                                r.out.find(std::string("\n  ") + o.name + "\n") != std::string::npos;
            EXPECT_EQ(listed, (o.commands & bit) != 0) << o.name;
        }
    }
}

TEST_F(OfxHostTool, VersionComesFromTheProject) {
    // The output must be exactly "ofxhost", a space, the project version and one newline.
    const RunResult r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string("ofxhost ") + OFXHOST_PROJECT_VERSION + "\n");
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // "IN" and "OUT" stand for the test's input and output files
    // message must appear in the single error line. needsGain says whether the case needs the gain
    // bundle; the other cases use the faulty or empty bundles, or none.
    const char* message;
    bool needsGain;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class OfxHostErrors : public OfxHostTool, public ::testing::WithParamInterface<ErrorCase> {};

// Every error must give a non-zero exit, empty standard output, exactly one line on standard error
// containing the message, and no output file.
TEST_P(OfxHostErrors, FailWithOneClearLine) {
    const ErrorCase& c = GetParam();
    if (c.needsGain) requireGainBundle();
    writeFile(path("in.exr"), testPicture(), OIIO::TypeDesc::FLOAT);
    // A text file with a bundle-like name, loaded in place of a shared library by the NotALibrary
    // case.
    std::ofstream(path("junk.ofx")) << "not a shared object";
    const std::vector<std::string> args =
        withFiles(c.args, {{"IN", path("in.exr")}, {"OUT", path("out.exr")}, {"JUNK", path("junk.ofx")}});
    const RunResult r = run(args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.exr")));
}

// Built at static initialisation above the case list that copies them, like kGainTool.
const std::string kGain = OFXHOST_GAIN_BUNDLE;
const std::string kFaulty = OFXHOST_FAULTY_BUNDLE;

// "IN/out.exr" becomes a path under the input file, whose folder is a file. 1e300 lies outside the
// range -1e9 to 1e9. A plain OUT with --frames lacks a frame pattern. Byte output fails because
// the gain plug-in declares only float depth.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfxHostErrors,
    ::testing::Values(
        ErrorCase{"MissingBundle", {"list", "/nonexistent/x.ofx.bundle"}, "no such file or folder", false},
        ErrorCase{"NotALibrary", {"list", "JUNK"}, "cannot load bundle", false},
        ErrorCase{"NoPlugins", {"list", OFXHOST_EMPTY_BUNDLE}, "no plug-in in bundle", false},
        ErrorCase{"UnknownPluginId", {"describe", kFaulty, "--plugin", "org.nope"}, "no plug-in 'org.nope'", false},
        ErrorCase{"LoadActionFails",
                  {"describe", kFaulty, "--plugin", "org.tovx.test.fault.load"},
                  "OfxActionLoad failed: kOfxStatErrFatal",
                  false},
        ErrorCase{"PaddingWritten",
                  {"render", kFaulty, "--plugin", "org.tovx.test.fault.padding", "--input", "Source=IN", "--output",
                   "OUT", "--row-padding", "16"},
                  "wrote into the row padding of the output image (rows 0)",
                  false},
        ErrorCase{
            "PluginCrashes",
            {"render", kFaulty, "--plugin", "org.tovx.test.fault.crash", "--input", "Source=IN", "--output", "OUT"},
            "crashed (segmentation fault) during OfxImageEffectActionRender",
            false},
        // The output's folder is checked before the plug-in is loaded: the crashing plug-in never runs.
        ErrorCase{"OutputFolderMissing",
                  {"render", kFaulty, "--plugin", "org.tovx.test.fault.crash", "--input", "Source=IN", "--output",
                   "/nonexistent-folder/out.exr"},
                  "the folder '/nonexistent-folder' does not exist",
                  false},
        ErrorCase{"OutputFolderIsAFile",
                  {"render", kFaulty, "--plugin", "org.tovx.test.fault.crash", "--input", "Source=IN", "--output",
                   "IN/out.exr"},
                  "is not a folder",
                  false},
        ErrorCase{"TimeNotANumber",
                  {"render", kGain, "--input", "Source=IN", "--output", "OUT", "--time", "nan"},
                  "--time expects a number, got 'nan'",
                  false},
        ErrorCase{"TimeBeyondAnyTimeline",
                  {"render", kGain, "--input", "Source=IN", "--output", "OUT", "--time", "1e300"},
                  "--time expects a time from -1e9 to 1e9",
                  false},
        ErrorCase{"FramesWithoutOutputPattern",
                  {"render", kGain, "--input", "Source=IN", "--output", "OUT", "--frames", "1-3"},
                  "--output needs a frame number pattern",
                  false},
        ErrorCase{"FramesBackwardsRange",
                  {"render", kGain, "--input", "Source=IN", "--output", "OUT", "--frames", "5-1"},
                  "--frames expects A-B with A at most B",
                  false},
        ErrorCase{"KeyframeOnAButton",
                  {"render", kGain, "--input", "Source=IN", "--output", "OUT", "--keyframe", "reset@1=1"},
                  "parameter 'reset' does not animate",
                  true},
        ErrorCase{
            "SetAndKeyframeTogether",
            {"render", kGain, "--input", "Source=IN", "--output", "OUT", "--set", "gain=2", "--keyframe", "gain@1=3"},
            "is given both --set and --keyframe",
            true},
        ErrorCase{"MissingImage",
                  {"render", kGain, "--input", "Source=/nonexistent.exr", "--output", "OUT"},
                  "cannot read image '/nonexistent.exr'",
                  true},
        ErrorCase{"MissingInput", {"render", kGain, "--output", "OUT"}, "input clip 'Source' is required", true},
        ErrorCase{"UnknownClip",
                  {"render", kGain, "--input", "Matte=IN", "--output", "OUT"},
                  "unknown input clip 'Matte'",
                  true},
        ErrorCase{"UnknownParameter",
                  {"render", kGain, "--input", "Source=IN", "--output", "OUT", "--set", "nope=1"},
                  "unknown parameter 'nope'",
                  true},
        ErrorCase{"NumberExpected",
                  {"render", kGain, "--input", "Source=IN", "--output", "OUT", "--set", "gain=abc"},
                  "parameter 'gain' (double) expects a number, got 'abc'",
                  true},
        ErrorCase{"BooleanExpected",
                  {"render", kGain, "--input", "Source=IN", "--output", "OUT", "--set", "invert=maybe"},
                  "expects true, false, 1 or 0",
                  true},
        ErrorCase{"TwoComponentsExpected",
                  {"render", kGain, "--input", "Source=IN", "--output", "OUT", "--set", "offset=1"},
                  "expects 2 comma-separated numbers",
                  true},
        ErrorCase{"UnknownOption",
                  {"render", kGain, "--input", "Source=IN", "--output", "OUT", "--set", "channels=Purple"},
                  "expects an option index or label",
                  true},
        ErrorCase{"ButtonHasNoValue",
                  {"render", kGain, "--input", "Source=IN", "--output", "OUT", "--set", "reset=1"},
                  "is a pushbutton and has no value",
                  true},
        ErrorCase{
            "UnsupportedDepth",
            {"render", kGain, "--input", "Source=IN", "--output", "OUT", "--set", "gain=2", "--output-depth", "byte"},
            "OfxImageEffectActionRender failed: kOfxStatErrUnsupported",
            true},
        ErrorCase{
            "UnknownContext", {"describe", kGain, "--context", "paint"}, "does not support the paint context", true},
        ErrorCase{"NoOverlayWithoutHostSupport",
                  {"overlay", kGain, "--input", "Source=IN", "--no-overlays"},
                  "the plug-in set no overlay interact",
                  true},
        ErrorCase{"UnknownSubcommand", {"frobnicate"}, "unknown sub-command", false}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
