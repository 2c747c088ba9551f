// End to end: what the shipped bundle tells and does when a host would hand it CUDA images, and frames that cannot
// be rendered failing through ofxhost instead of ending as a black picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/ToolRun.h"

namespace {

const std::string kOfxhost = TOVX_OFXHOST;
const std::string kBundle = TOVX_SHIPPED_BUNDLE;
const std::string kNightLights = TOVX_NIGHT_LIGHTS;

using e2e::ToolRun;
using e2e::workDir;

// Runs `command` through sh -c (so it may set limits first) on the CPU back end.
ToolRun runShell(const std::string& command) { return e2e::runTool("TOVX_DEVICE=cpu sh -c '" + command + "'"); }

std::string picture(int width, int height) { return e2e::nightPicture(kNightLights, width, height); }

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
            EXPECT_FALSE(e2e::exists(output)) << "a failed frame was written";
            continue;
        }
        int width = 0, height = 0;
        const std::vector<float> rgba = e2e::readExr(output, width, height);
        ASSERT_FALSE(rgba.empty());
        bool lit = false;
        for (std::size_t i = 0; i < rgba.size() && !lit; i += 4)
            lit = rgba[i] > 0.0f || rgba[i + 1] > 0.0f || rgba[i + 2] > 0.0f;
        ASSERT_TRUE(lit) << "exit 0 with a black frame";
        rendered = true;
    }
    EXPECT_TRUE(rendered) << "no run rendered the frame";
}
