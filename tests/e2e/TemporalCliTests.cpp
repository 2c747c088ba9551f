// State kept across frames, through `ofxhost render --frames` on the temporal test bundle (CPU back end):
// accumulation history with its resets and strobe, device buffers and pipeline feedback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <tinyexr.h>

namespace {

const std::string kOfxhost = TOVX_OFXHOST;
const std::string kBundle = TOVX_TEMPORAL_BUNDLE;
const std::string kFixtures = TOVX_TEMPORAL_FIXTURES;

// Odd width: buffer rows are padded to 32 bytes, image rows are not, so a copy that mixes the two up shows.
constexpr int kW = 13;
constexpr int kH = 5;
constexpr float kTolerance = 1e-5f;

struct Rgb {
    float r, g, b;
};

// The plate of frame f varies across the image and over time.
Rgb plate(int frame, int x, int y) {
    return {0.1f + 0.02f * frame + 0.01f * x, 0.3f + 0.01f * frame + 0.02f * y, 0.9f - 0.04f * frame};
}

Rgb mix(Rgb current, Rgb history, float amount) {
    return {amount * current.r + (1 - amount) * history.r, amount * current.g + (1 - amount) * history.g,
            amount * current.b + (1 - amount) * history.b};
}

using Picture = std::vector<Rgb>;  // kW x kH, top row first as files store it

Picture platePicture(int frame) {
    Picture p;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) p.push_back(plate(frame, x, y));
    return p;
}

Picture mixPictures(const Picture& current, const Picture& history, float amount) {
    Picture p;
    for (std::size_t i = 0; i < current.size(); ++i) p.push_back(mix(current[i], history[i], amount));
    return p;
}

std::string frameName(const std::string& dir, const std::string& stem, int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "%s.%04d.exr", stem.c_str(), frame);
    return dir + "/" + name;
}

void writePlate(const std::string& path, int frame) {
    std::vector<float> rgba;
    for (const Rgb& c : platePicture(frame)) rgba.insert(rgba.end(), {c.r, c.g, c.b, 1.0f});
    const char* err = nullptr;
    if (SaveEXR(rgba.data(), kW, kH, 4, 0, path.c_str(), &err) != TINYEXR_SUCCESS) {
        ADD_FAILURE() << "cannot write " << path << ": " << (err ? err : "?");
        if (err) FreeEXRErrorMessage(err);
    }
}

// RGBA floats of an EXR file, top row first; empty when it cannot be read.
std::vector<float> readExr(const std::string& path, int& width, int& height) {
    float* rgba = nullptr;
    const char* err = nullptr;
    if (LoadEXR(&rgba, &width, &height, path.c_str(), &err) != TINYEXR_SUCCESS) {
        if (err) FreeEXRErrorMessage(err);
        return {};
    }
    std::vector<float> pixels(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
    std::free(rgba);
    return pixels;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// One ofxhost render of the test bundle in a fresh folder, with plates for frames 0 to 20.
struct HostRun {
    std::string dir;
    int status = -1;
    std::string err;
    std::string log;

    HostRun(const std::string& definition, const std::string& arguments, const std::string& environment = "") {
        static int runs = 0;
        dir = "/tmp/tovx_temporal_" + std::to_string(::getpid()) + "_" + std::to_string(++runs);
        std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
        for (int f = 0; f <= 20; ++f) writePlate(frameName(dir, "plate", f), f);
        const std::string command = "TOVX_DEVICE=cpu TOVX_TEST_LOG_DIR='" + dir + "' TOVX_TEST_DEFINITION_FILE='" +
                                    kFixtures + "/" + definition + "' " + environment + " '" + kOfxhost + "' render '" +
                                    kBundle + "' --input Source='" + dir + "/plate.####.exr' --output '" + dir +
                                    "/out.####.exr' " + arguments + " >/dev/null 2>'" + dir + "/stderr.txt'";
        status = std::system(command.c_str());
        err = readText(dir + "/stderr.txt");
        log = readText(dir + "/tovx_temporal_test_plugin_log.txt");
    }

    // A failing test leaves its folder for a look at the frames and the log.
    ~HostRun() {
        if (!::testing::Test::HasFailure()) std::system(("rm -rf '" + dir + "'").c_str());
    }

    std::vector<float> output(int frame) const {
        int w = 0, h = 0;
        std::vector<float> pixels = readExr(frameName(dir, "out", frame), w, h);
        if (pixels.empty()) ADD_FAILURE() << "no output for frame " << frame << " in " << dir;
        return pixels;
    }

    // The frame's output against the expected colours, reporting the first pixel that differs.
    void expectOutput(int frame, const Picture& expected) const {
        const std::vector<float> got = output(frame);
        ASSERT_EQ(got.size(), expected.size() * 4) << "frame " << frame;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const float* p = &got[i * 4];
            if (std::fabs(p[0] - expected[i].r) > kTolerance || std::fabs(p[1] - expected[i].g) > kTolerance ||
                std::fabs(p[2] - expected[i].b) > kTolerance || std::fabs(p[3] - 1.0f) > kTolerance) {
                ADD_FAILURE() << "frame " << frame << " pixel (" << i % kW << ", " << i / kW << "): got " << p[0]
                              << ", " << p[1] << ", " << p[2] << ", " << p[3] << " expected " << expected[i].r << ", "
                              << expected[i].g << ", " << expected[i].b;
                return;
            }
        }
    }
};

}  // namespace

// Each frame is half the plate and half the history; frame 0 has none. The history takes the output of every
// frame, or with a strobe of 4 of frames 0, 4 and 8 only.
TEST(TemporalCli, EchoAccumulatesOverFramesZeroToTenCopyingOnStrobeFrames) {
    for (const int strobe : {1, 4}) {
        SCOPED_TRACE("strobe=" + std::to_string(strobe));
        const HostRun run("echo.xml", "--set strobe=" + std::to_string(strobe) + " --frames 0-10");
        ASSERT_EQ(run.status, 0) << run.err;
        Picture history = platePicture(0);
        run.expectOutput(0, history);
        for (int f = 1; f <= 10; ++f) {
            const Picture out = mixPictures(platePicture(f), history, 0.5f);
            run.expectOutput(f, out);
            if (f % strobe == 0) history = out;
            const std::string skip = "buffer 'trail', frame=" + std::to_string(f) + ", interval=4";
            EXPECT_EQ(countOf(run.log, skip), f % strobe == 0 ? 0 : 1) << skip;
        }
        EXPECT_EQ(countOf(run.log, "Accumulation buffers: First allocation (1 buffers)"), 1);
        EXPECT_EQ(countOf(run.log, "Accumulation buffers ready: 1 buffer(s)"), 1);
        EXPECT_EQ(countOf(run.log, "ACCUM FORCE COPY ["), 1);
        EXPECT_EQ(countOf(run.log, "ACCUM COPY ["), 11);
    }
}

// Scrubbing back by more than the host's tolerance starts the history again from that frame; by less, it goes on.
// Only Resolve's profile tolerates a step back (15 frames).
TEST(TemporalCli, BackwardJumpResetsOnlyBeyondTheHostTolerance) {
    const struct {
        const char* host;
        int last;  // the range 0-last renders first, then frame 3
        bool resets;
    } cases[] = {{"", 5, true}, {"--host DaVinciResolve", 5, false}, {"--host DaVinciResolve", 20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " 0-" + std::to_string(c.last) + ",3");
        const HostRun run("echo.xml", std::string(c.host) + " --frames 0-" + std::to_string(c.last) + ",3");
        ASSERT_EQ(run.status, 0) << run.err;
        Picture history = platePicture(0);
        for (int f = 1; f <= c.last; ++f) history = mixPictures(platePicture(f), history, 0.5f);
        run.expectOutput(3, c.resets ? platePicture(3) : mixPictures(platePicture(3), history, 0.5f));
        const std::string jump = "backwards jump (last=" + std::to_string(c.last) + ".0 → current=3.0)";
        EXPECT_EQ(countOf(run.log, jump), c.resets ? 1 : 0);
        EXPECT_EQ(countOf(run.log, "ACCUM RESET ["), c.resets ? 1 : 0);
    }
}

// A proxy render neither makes nor fills the history: each frame comes out as it would alone.
TEST(TemporalCli, ProxyRenderNeitherAllocatesNorCopies) {
    const HostRun sequence("echo.xml", "--render-scale 0.5 --frames 0-3");
    ASSERT_EQ(sequence.status, 0) << sequence.err;
    const HostRun alone("echo.xml", "--render-scale 0.5 --frames 3");
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(sequence.output(3), alone.output(3));
    EXPECT_EQ(countOf(sequence.log, "Accumulation buffers: First allocation"), 0);
    EXPECT_EQ(countOf(sequence.log, "ACCUM SKIP ["), 4);
    EXPECT_EQ(countOf(sequence.log, "ACCUM COPY ["), 0);
}

// "Reset Accumulation" pressed before frames 5 and 8: the counter goes up once per press and each of those frames
// starts the history again.
TEST(TemporalCli, ResetButtonBumpsTheCounterAndRestartsTheHistory) {
    const HostRun run("echo.xml", "--frames 0-10 --press-at flush_cache@5 --press-at flush_cache@8");
    ASSERT_EQ(run.status, 0) << run.err;
    Picture history = platePicture(0);
    for (int f = 1; f <= 10; ++f) {
        history = f == 5 || f == 8 ? platePicture(f) : mixPictures(platePicture(f), history, 0.5f);
        run.expectOutput(f, history);
    }
    EXPECT_EQ(countOf(run.log, "bumped _flush_cache_counter 0 → 1 (invalidates host cache)"), 1);
    EXPECT_EQ(countOf(run.log, "bumped _flush_cache_counter 1 → 2 (invalidates host cache)"), 1);
    EXPECT_EQ(countOf(run.log, "first frame (buffer not yet valid), overriding strobe gate"), 3);

    const HostRun outside("echo.xml", "--frames 0-3 --press-at flush_cache@7");
    EXPECT_NE(outside.status, 0);
    EXPECT_NE(outside.err.find("frame 7 is not among the rendered frames"), std::string::npos) << outside.err;
}

// The counting kernel runs once per element of a buffer sized by "cells"; a value of 0 still gets one element.
TEST(TemporalCli, DeviceBufferSizedByAParameter) {
    for (const int cells : {0, 5}) {
        SCOPED_TRACE("cells=" + std::to_string(cells));
        const HostRun run("device_buffers.xml", "--set cells=" + std::to_string(cells) + " --frames 0-1");
        ASSERT_EQ(run.status, 0) << run.err;
        const int elements = cells < 1 ? 1 : cells;
        for (const int frame : {0, 1}) {
            const std::vector<float> out = run.output(frame);
            ASSERT_EQ(out.size(), std::size_t(kW * kH * 4));
            for (int x = 0; x < kW; ++x) {
                EXPECT_EQ(out[x * 4], float(elements)) << "x " << x;
                EXPECT_EQ(out[x * 4 + 1], float(x % elements + 1)) << "x " << x;
                EXPECT_EQ(out[x * 4 + 2], 1.0f) << "x " << x;
            }
        }
        EXPECT_EQ(countOf(run.log, "Device buffer 'hits': param 'cells' resolved to 0 (must be > 0)"),
                  cells == 0 ? 2 : 0);
        EXPECT_EQ(countOf(run.log, "Device buffers ready: 1 buffer(s)"), 1);
        EXPECT_EQ(countOf(run.log, "not found in device buffers"), 0);
    }
}

// executions="param:passes": each iteration adds the step to what the one before made, fed back through
// effectOutput between iterations.
TEST(TemporalCli, PipelineExecutionsFromAParameterFeedBack) {
    for (const int passes : {1, 3}) {
        SCOPED_TRACE("passes=" + std::to_string(passes));
        const HostRun run("feedback.xml", "--set passes=" + std::to_string(passes) + " --frames 2");
        ASSERT_EQ(run.status, 0) << run.err;
        Picture expected = platePicture(2);
        for (Rgb& c : expected) c = {c.r + 0.125f * passes, c.g + 0.125f * passes, c.b + 0.125f * passes};
        run.expectOutput(2, expected);
        EXPECT_EQ(countOf(run.log, "Dynamic effect executions from parameter 'passes': " + std::to_string(passes)), 1);
        EXPECT_EQ(countOf(run.log, "✅ Feedback: Copied pipeline 0 output to effectOutput"), passes - 1);
    }
}

// A buffer that cannot be allocated leaves frames rendered without what it would have held, and the log says why.
TEST(TemporalCli, FailedAllocationsRenderWithoutHistory) {
    const HostRun echo("echo.xml", "--frames 0-2", "TOVX_TEST_FAIL_BUFFER=trail");
    ASSERT_EQ(echo.status, 0) << echo.err;
    for (int f = 0; f <= 2; ++f) echo.expectOutput(f, platePicture(f));
    EXPECT_EQ(countOf(echo.log, "Failed to allocate accumulation buffer 'trail'"), 3);
    EXPECT_EQ(countOf(echo.log, "Accumulation buffer allocation failed - temporal effects will not work"), 3);
    EXPECT_EQ(countOf(echo.log, "valid=1"), 0);

    const HostRun count("device_buffers.xml", "--frames 0-1", "TOVX_TEST_FAIL_BUFFER=hits");
    ASSERT_EQ(count.status, 0) << count.err;
    const std::vector<float> out = count.output(1);
    ASSERT_EQ(out.size(), std::size_t(kW * kH * 4));
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(countOf(count.log, "Failed to allocate device buffer 'hits' (20 bytes)"), 2);
    EXPECT_EQ(countOf(count.log, "Device buffer allocation failed"), 2);
}
