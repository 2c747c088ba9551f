// Runs ofxhost as an artist's shell would for the end-to-end tests: output captured, pictures in a private folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tinyexr.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/TestFiles.h"

namespace e2e {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
    bool exitedNonZero() const { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }
};

// One folder for the whole test program, removed when it ends.
inline const std::string& workDir() {
    static const testfiles::TempDir dir("tovx-e2e");
    return dir.path();
}

// Standard output and error go to files: neither is a terminal, as in a render farm's job.
inline ToolRun runTool(const std::string& command) {
    const std::string out = workDir() + "/stdout.txt", err = workDir() + "/stderr.txt";
    const int status = std::system((command + " >'" + out + "' 2>'" + err + "'").c_str());
    return {status, testfiles::readFile(out), testfiles::readFile(err)};
}

inline bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// RGBA, row after row; empty (and a failure) when the file cannot be read.
inline std::vector<float> readExr(const std::string& path, int& width, int& height) {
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

// The night-lights test plate at a size, written once by the generator `nightLights`.
inline std::string nightPicture(const std::string& nightLights, int width, int height) {
    const std::string p = workDir() + "/night_" + std::to_string(width) + "x" + std::to_string(height) + ".exr";
    if (exists(p)) return p;
    EXPECT_EQ(std::system(("'" + nightLights + "' '" + p + "' " + std::to_string(width) + " " + std::to_string(height) +
                           " >/dev/null")
                              .c_str()),
              0);
    return p;
}

}  // namespace e2e
