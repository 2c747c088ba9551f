// End to end: the ofxhost tool renders the shipped bundle at 1920 x 1080 on the CPU back end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <tinyexr.h>

namespace {

const std::string kOfxhost = TOVX_OFXHOST;
const std::string kBundle = TOVX_SHIPPED_BUNDLE;
const std::string kNightLights = TOVX_NIGHT_LIGHTS;

struct ToolRun {
    int status;
    std::string err;
};

std::string workDir() {
    static const std::string dir = [] {
        const std::string d = "/tmp/tovx_e2e_" + std::to_string(::getpid());
        std::system(("rm -rf '" + d + "' && mkdir -p '" + d + "'").c_str());
        return d;
    }();
    return dir;
}

ToolRun runTool(const std::string& command) {
    const std::string errFile = workDir() + "/stderr.txt";
    const int status = std::system((command + " >/dev/null 2>'" + errFile + "'").c_str());
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    return {status, ss.str()};
}

std::vector<float> readExr(const std::string& path, int& width, int& height) {
    float* rgba = nullptr;
    const char* err = nullptr;
    if (LoadEXR(&rgba, &width, &height, path.c_str(), &err) != TINYEXR_SUCCESS) {
        ADD_FAILURE() << "cannot read " << path << ": " << (err ? err : "?");
        if (err) FreeEXRErrorMessage(err);
        return {};
    }
    std::vector<float> pixels(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
    std::free(rgba);
    return pixels;
}

const std::string& nightPicture() {
    static const std::string path = [] {
        const std::string p = workDir() + "/night.exr";
        EXPECT_EQ(std::system(("'" + kNightLights + "' '" + p + "' 1920 1080").c_str()), 0);
        return p;
    }();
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

// Top-down images (negative row bytes) must render the same picture as bottom-up ones. Disabled: the plug-in
// does not accept top-down images yet and answers "Unsupported pixel format".
TEST(RenderCli, DISABLED_NegativeRowBytesRenderTheSamePicture) {
    const std::string upward = workDir() + "/upward.exr";
    const std::string downward = workDir() + "/downward.exr";
    const ToolRun a = runTool(renderCommand(upward, "--size 256x144"));
    ASSERT_EQ(a.status, 0) << a.err;
    const ToolRun b = runTool(renderCommand(downward, "--size 256x144 --row-bytes negative --row-padding 48"));
    ASSERT_EQ(b.status, 0) << b.err;
    int w = 0, h = 0, w2 = 0, h2 = 0;
    const std::vector<float> p = readExr(upward, w, h);
    const std::vector<float> q = readExr(downward, w2, h2);
    ASSERT_EQ(p.size(), q.size());
    for (std::size_t i = 0; i < p.size(); ++i) ASSERT_EQ(p[i], q[i]) << "pixel " << (i / 4) % w << "," << (i / 4) / w;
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
