// End to end: the ofxhost tool renders the shipped bundle on the CPU back end: full HD, top-down images, the
// host's abort and its progress suite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/ToolRun.h"

namespace {

const std::string kOfxhost = TOVX_OFXHOST;
const std::string kBundle = TOVX_SHIPPED_BUNDLE;
const std::string kNightLights = TOVX_NIGHT_LIGHTS;

using e2e::exists;
using e2e::readExr;
using e2e::runTool;
using e2e::ToolRun;
using e2e::workDir;

std::string picture(int width, int height) { return e2e::nightPicture(kNightLights, width, height); }

const std::string& nightPicture() {
    static const std::string path = picture(1920, 1080);
    return path;
}

std::string renderCommand(const std::string& output, const std::string& extra = "") {
    return "'" + kOfxhost + "' render '" + kBundle + "' --input Source='" + nightPicture() + "' --output '" + output +
           "' " + extra;
}

}  // namespace

// Defaults at full HD, with packed and with padded rows: same picture, finite, and visibly blurred.
TEST(RenderCli, FullHdDefaultsWithAndWithoutRowPadding) {
    const std::string packed = workDir() + "/packed.exr";
    const std::string padded = workDir() + "/padded.exr";
    const ToolRun a = runTool(renderCommand(packed));
    ASSERT_EQ(a.status, 0) << a.err;
    const ToolRun b = runTool(renderCommand(padded, "--row-padding 80"));
    ASSERT_EQ(b.status, 0) << b.err;

    int w = 0, h = 0, w2 = 0, h2 = 0, ws = 0, hs = 0;
    const std::vector<float> p = readExr(packed, w, h);
    const std::vector<float> q = readExr(padded, w2, h2);
    const std::vector<float> source = readExr(nightPicture(), ws, hs);
    ASSERT_EQ(w, 1920);
    ASSERT_EQ(h, 1080);
    ASSERT_EQ(p.size(), q.size());
    ASSERT_EQ(p.size(), source.size());
    double changed = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        ASSERT_TRUE(std::isfinite(p[i])) << i;
        ASSERT_EQ(p[i], q[i]) << "pixel " << (i / 4) % w << "," << (i / 4) / w;
        changed += std::fabs(p[i] - source[i]);
    }
    EXPECT_GT(changed / p.size(), 1e-3);
}

// An 8-bit output clip is refused with a clear reason and the tool fails.
TEST(RenderCli, ByteOutputFailsWithUnsupportedPixelFormat) {
    const ToolRun r = runTool(renderCommand(workDir() + "/byte.png", "--output-depth byte --size 256x144"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Unsupported pixel format"), std::string::npos) << r.err;
}

// Top-down images (negative row bytes) for every clip render the same picture as bottom-up ones, padded rows too:
// Source, output, and a Blur_Map and a Kernel that change the picture (neither may be dropped or read upside down).
TEST(RenderCli, NegativeRowBytesRenderTheSamePicture) {
    const std::string inputs = "--input Source='" + picture(256, 144) + "' --input Blur_Map='" + picture(256, 144) +
                               "' --input Kernel='" + picture(48, 40) + "' ";
    auto render = [&](const std::string& name, const std::string& extra) {
        const std::string output = workDir() + "/" + name + ".exr";
        const ToolRun r = runTool("'" + kOfxhost + "' render '" + kBundle + "' " + inputs + "--output '" + output +
                                  "' --set blur_radius=12 " + extra);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        int w = 0, h = 0;
        return readExr(output, w, h);
    };
    const std::string mapAndKernel = "--set falloff_type=2 --set kernel_enable=true ";
    const std::vector<float> upward = render("upward", mapAndKernel);
    const std::vector<float> downward = render("downward", mapAndKernel + "--row-bytes negative --row-padding 48");
    const std::vector<float> plain = render("plain", "");
    ASSERT_EQ(upward.size(), 256u * 144u * 4u);
    ASSERT_EQ(downward.size(), upward.size());
    ASSERT_EQ(plain.size(), upward.size());
    for (std::size_t i = 0; i < upward.size(); ++i)
        ASSERT_EQ(upward[i], downward[i]) << "pixel " << (i / 4) % 256 << "," << (i / 4) / 256;
    double moved = 0;
    for (std::size_t i = 0; i < upward.size(); ++i) moved += std::fabs(upward[i] - plain[i]);
    EXPECT_GT(moved / upward.size(), 1e-3) << "the Blur_Map and Kernel inputs changed nothing";
}

// The host's abort is checked before each pass and between row batches: a frame asked to abort fails at once,
// having made far fewer checks than a whole frame, stops within the pass or batch it was in, and writes nothing.
TEST(RenderCli, HostAbortStopsTheFrameEarlyWithoutOutput) {
    const std::string base = "'" + kOfxhost + "' render '" + kBundle + "' --input Source='" + picture(256, 144) +
                             "' --set blur_radius=12 --output '" + workDir();
    const ToolRun whole = runTool(base + "/whole.exr'");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const int checks = nlohmann::json::parse(whole.out).at("abortChecks").get<int>();
    EXPECT_GE(checks, 20) << "a whole frame checks before every pass and between row batches";

    const std::regex stoppedAt("stopped at the host's request (before pass (\\d+)|in pass (\\d+)) of (\\d+)"
                               "(, after (\\d+) of (\\d+) row batches)?");
    for (const int abortAfter : {1, 2, 12}) {
        SCOPED_TRACE("abort from check " + std::to_string(abortAfter));
        const std::string output = workDir() + "/aborted_" + std::to_string(abortAfter) + ".exr";
        const ToolRun r = runTool(base + "/aborted_" + std::to_string(abortAfter) + ".exr' --abort-after " +
                                  std::to_string(abortAfter));
        EXPECT_NE(r.status, 0);
        EXPECT_FALSE(exists(output));
        EXPECT_NE(r.err.find("kOfxStatFailed"), std::string::npos) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.err, m, stoppedAt)) << r.err;
        const int passes = std::stoi(m[4]);
        if (m[2].matched) {
            EXPECT_LE(std::stoi(m[2]), passes) << r.err;
        } else {
            ASSERT_TRUE(m[5].matched) << "stopped inside a pass, between row batches: " << r.err;
            EXPECT_LT(std::stoi(m[6]), std::stoi(m[7])) << r.err;
        }
    }
}

// With the progress suite the frame shows one start, rising updates and one end, and stays silent on standard
// error; a cancel from an update stops the frame like the abort; without the suite the frame renders as before.
TEST(RenderCli, ProgressIsReportedAndCanCancelTheFrame) {
    const std::string base = "'" + kOfxhost + "' render '" + kBundle + "' --input Source='" + picture(256, 144) +
                             "' --set blur_radius=12 --output '" + workDir();
    const ToolRun shown = runTool(base + "/shown.exr'");
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    const nlohmann::json progress = nlohmann::json::parse(shown.out).at("progress");
    EXPECT_EQ(progress.at("starts"), 1);
    EXPECT_EQ(progress.at("ends"), 1);
    EXPECT_GE(progress.at("updates").get<int>(), 10);
    EXPECT_EQ(progress.at("increasing"), true);
    EXPECT_EQ(progress.at("cancelled"), 0);

    const ToolRun cancelled = runTool(base + "/cancelled.exr' --progress-abort-after 4");
    EXPECT_NE(cancelled.status, 0);
    EXPECT_FALSE(exists(workDir() + "/cancelled.exr"));
    EXPECT_NE(cancelled.err.find("kOfxStatFailed"), std::string::npos) << cancelled.err;

    const ToolRun without = runTool(base + "/without.exr' --no-progress-suite");
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(without.err, "");
    const nlohmann::json none = nlohmann::json::parse(without.out).at("progress");
    EXPECT_EQ(none.at("starts"), 0);
    EXPECT_EQ(none.at("updates"), 0);
    int w = 0, h = 0, w2 = 0, h2 = 0;
    EXPECT_EQ(readExr(workDir() + "/shown.exr", w, h), readExr(workDir() + "/without.exr", w2, h2));
}

// A farm splits a shot into chunks rendered by separate processes: for an effect without history each chunk's
// frames must be those of one run over the whole range, keyed and time-dependent parameters included.
TEST(RenderCli, ChunksRenderedApartMatchOneRun) {
    const std::string dir = workDir() + "/chunks";
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    const std::string plate = dir + "/plate.exr";
    ASSERT_EQ(std::system(("'" + kNightLights + "' '" + plate + "' 192 108").c_str()), 0);
    // The occluder sways with time and the radius is keyed, so every frame differs.
    const std::string keys = "--keyframe blur_radius@1001=10 --keyframe blur_radius@1004=60 --set fg_texture=1";
    auto render = [&](const std::string& stem, const std::string& frames) {
        const ToolRun r = runTool("'" + kOfxhost + "' render '" + kBundle + "' --input Source='" + plate +
                                  "' --output '" + dir + "/" + stem + ".####.exr' --frames " + frames + " " + keys);
        EXPECT_EQ(r.status, 0) << stem << " " << frames << ": " << r.err;
    };
    render("whole", "1001-1004");
    render("chunk", "1001-1002");
    render("chunk", "1003-1004");
    std::vector<float> previous;
    for (int frame = 1001; frame <= 1004; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const std::string name = "." + std::to_string(frame) + ".exr";
        int w = 0, h = 0, w2 = 0, h2 = 0;
        const std::vector<float> whole = readExr(dir + "/whole" + name, w, h);
        const std::vector<float> chunk = readExr(dir + "/chunk" + name, w2, h2);
        ASSERT_EQ(w, 192);
        ASSERT_EQ(h, 108);
        ASSERT_EQ(whole.size(), chunk.size());
        for (std::size_t i = 0; i < whole.size(); ++i)
            ASSERT_EQ(whole[i], chunk[i]) << "pixel " << (i / 4) % w << "," << (i / 4) / w;
        EXPECT_NE(whole, previous);
        previous = whole;
    }
}
