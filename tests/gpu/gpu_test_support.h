// Helpers shared by the device runtime tests: the test log, and small images on the CPU back end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "gpu/cpu/cpu_texture.h"
#include "gpu/gpu_runtime.h"
#include "log/Logger.h"

namespace gputest {

// Sends the log to a file in the build tree at debug level; text() returns what was written since the last mark().
class LogCapture {
public:
    LogCapture() {
        const std::string directory = TOVX_GPU_TEST_LOG_DIR;
        Logger& log = Logger::getInstance();
        if (log.getLogPath().rfind(directory, 0) != 0) {
            // One file per process: ctest may run several test processes at once.
            log.setLogDirectoryForTesting(directory);
            log.setEffectName("gpu_tests_" + std::to_string(getpid()));
            static const RemoveAtExit cleanup{log.getLogPath()};
        }
        log.setDebugLevel(LOG_DEBUG);
        mark();
    }
    void mark() { offset_ = read().size(); }
    std::string text() const {
        const std::string all = read();
        return all.size() >= offset_ ? all.substr(offset_) : all;
    }
    bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

private:
    struct RemoveAtExit {
        std::string path;
        ~RemoveAtExit() { std::remove(path.c_str()); }
    };
    static std::string read() {
        Logger::getInstance().flush();
        std::ifstream in(Logger::getInstance().getLogPath());
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    std::size_t offset_ = 0;
};

inline float4 px(float x, float y, float z, float w) { return make_float4(x, y, z, w); }

// A float4 array filled from host texels (row 0 first).
inline tovx::gpu::ArrayHandle makeArray(int width, int height, const std::vector<float4>& texels) {
    tovx::gpu::ArrayHandle array = nullptr;
    EXPECT_EQ(tovx::gpu::mallocArray(&array, width, height), tovx::gpu::Status::Success);
    EXPECT_EQ(tovx::gpu::copy2DToArrayAsync(array, 0, 0, texels.data(), width * 16, width * 16, height,
                                            tovx::gpu::MemcpyKind::HostToDevice),
              tovx::gpu::Status::Success);
    return array;
}

inline std::vector<float4> readArray(tovx::gpu::ArrayHandle array, int width, int height) {
    std::vector<float4> texels(static_cast<std::size_t>(width) * height);
    EXPECT_EQ(tovx::gpu::copy2DFromArrayAsync(texels.data(), width * 16, array, 0, 0, width * 16, height,
                                              tovx::gpu::MemcpyKind::DeviceToHost),
              tovx::gpu::Status::Success);
    EXPECT_EQ(tovx::gpu::streamSynchronize(tovx::gpu::kDefaultStream), tovx::gpu::Status::Success);
    return texels;
}

}  // namespace gputest
