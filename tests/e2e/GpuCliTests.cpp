// End to end: what the shipped bundle tells and does when a host would hand it CUDA images, and frames that cannot
// be rendered failing through ofxhost instead of ending as a black picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <tinyexr.h>

#include "tests/common/TestFiles.h"

namespace {

const std::string kOfxhost = TOVX_OFXHOST;
const std::string kBundle = TOVX_SHIPPED_BUNDLE;
const std::string kNightLights = TOVX_NIGHT_LIGHTS;

struct ToolRun {
    int status;
    std::string out;
    std::string err;
    bool exitedNonZero() const { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }
};

std::string workDir() {
    static const std::string dir = [] {
        const std::string d = "/tmp/tovx_gpu_e2e_" + std::to_string(::getpid());
        std::system(("rm -rf '" + d + "' && mkdir -p '" + d + "'").c_str());
        return d;
    }();
    return dir;
}

// Runs `command` through sh -c (so it may set limits first) on the CPU back end.
ToolRun runShell(const std::string& command) {
    const std::string out = workDir() + "/stdout.txt", err = workDir() + "/stderr.txt";
    const std::string line = "TOVX_DEVICE=cpu sh -c '" + command + "' >'" + out + "' 2>'" + err + "'";
    const int status = std::system(line.c_str());
    return {status, testfiles::readFile(out), testfiles::readFile(err)};
}

std::string picture(int width, int height) {
    const std::string p = workDir() + "/night_" + std::to_string(width) + "x" + std::to_string(height) + ".exr";
    EXPECT_EQ(std::system(("'" + kNightLights + "' '" + p + "' " + std::to_string(width) + " " +
                           std::to_string(height) + " >/dev/null")
                              .c_str()),
              0);
    return p;
}

}  // namespace

// Without a usable CUDA device the plug-in tells hosts it renders no CUDA images, whatever its kernels are.
TEST(GpuCli, ListAndDescribeDeclareNoCudaRenderOnTheCpuBackEnd) {
    const ToolRun listed = runShell("exec \"" + kOfxhost + "\" list \"" + kBundle + "\"");
    ASSERT_EQ(listed.status, 0) << listed.err;
    const nlohmann::json gpu = nlohmann::json::parse(listed.out).at("plugins").at(0).at("gpu");
    EXPECT_EQ(gpu.at("cudaRender"), "false");
    EXPECT_EQ(gpu.at("cudaStream"), "false");

    const ToolRun described =
        runShell("exec \"" + kOfxhost + "\" describe \"" + kBundle + "\" --host DaVinciResolve --cuda-render");
    ASSERT_EQ(described.status, 0) << described.err;
    EXPECT_EQ(nlohmann::json::parse(described.out).at("gpu").at("cudaRender"), "false");
}

// A host that enables CUDA anyway hands over pointers the CPU cannot read: the frame is refused, nothing crashes.
TEST(GpuCli, CudaImagesOnTheCpuBackEndAreRefusedWithAMessage) {
    const std::string input = picture(64, 36);
    const ToolRun run = runShell("exec \"" + kOfxhost + "\" render \"" + kBundle + "\" --input Source=" + input +
                                 " --output " + workDir() + "/cuda.exr --cuda-images --set blur_radius=20");
    EXPECT_TRUE(run.exitedNonZero()) << "status " << run.status << ": " << run.err;
    EXPECT_NE(run.err.find("kOfxStatErrUnsupported"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("CUDA images cannot be rendered"), std::string::npos) << run.err;
}

// A 256 x 144 picture at render scale 16 is a 4096 x 2304 frame. Within 1.8 GB of address space it either
// renders, or fails with a message; never a frame that was not rendered written as if it were.
TEST(GpuCli, ScarceMemoryNeverPassesOffAnUnrenderedFrame) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own allocator serves the plug-in, so the preloaded library cannot count its blocks";
#endif
    // Memory runs out at each of the plug-in's large allocations in turn (ofxhost's own always succeed): every
    // run either fails with the reason and writes nothing, or writes the rendered frame.
    const std::string input = picture(256, 144);
    bool rendered = false;
    for (int allowed = 0; allowed < 64 && !rendered; ++allowed) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        const std::string output = workDir() + "/scarce" + std::to_string(allowed) + ".exr";
        const ToolRun run =
            runShell("TOVX_SCARCE_AFTER=" + std::to_string(allowed) + " LD_PRELOAD=\"" +
                     std::string(TOVX_SCARCE_MEMORY) + "\" exec \"" + kOfxhost + "\" render \"" + kBundle +
                     "\" --input Source=" + input + " --output " + output + " --set blur_radius=2");
        ASSERT_TRUE(WIFEXITED(run.status)) << "killed by a signal: " << run.err;
        if (WEXITSTATUS(run.status) != 0) {
            EXPECT_NE(run.err.find("memory"), std::string::npos) << run.err;
            EXPECT_NE(::access(output.c_str(), F_OK), 0) << "a failed frame was written";
            continue;
        }
        float* rgba = nullptr;
        int width = 0, height = 0;
        const char* err = nullptr;
        ASSERT_EQ(LoadEXR(&rgba, &width, &height, output.c_str(), &err), TINYEXR_SUCCESS) << (err ? err : "?");
        bool lit = false;
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height * 4 && !lit; i += 4)
            lit = rgba[i] > 0.0f || rgba[i + 1] > 0.0f || rgba[i + 2] > 0.0f;
        std::free(rgba);
        ASSERT_TRUE(lit) << "exit 0 with a black frame";
        rendered = true;
    }
    EXPECT_TRUE(rendered) << "no run rendered the frame";
}
