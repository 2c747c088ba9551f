// Chooses the back end the way the plug-in does and checks the choice and its log line. Built with
// TOVX_PROBE_OFFERED_CAPABILITY (major * 10 + minor), it first offers a recording back end posing as a CUDA
// device of that compute capability.
// Usage: backend_probe <log-dir> <expected back end: CPU|CUDA> <expected log fragment>...
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "gpu/gpu_runtime.h"
#include "log/Logger.h"
#ifdef TOVX_PROBE_OFFERED_CAPABILITY
#include "tests/gpu/RecordingBackend.h"
#endif

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: backend_probe LOG_DIR CPU|CUDA [LOG_FRAGMENT...]\n");
        return 2;
    }
    Logger& log = Logger::getInstance();
    log.setLogDirectoryForTesting(argv[1]);
    log.setEffectName("backend_probe");
    log.setDebugLevel(LOG_DEBUG);
#ifdef TOVX_PROBE_OFFERED_CAPABILITY
    static tovxtest::RecordingBackend offered(1);
    offered.setComputeCapability(TOVX_PROBE_OFFERED_CAPABILITY / 10, TOVX_PROBE_OFFERED_CAPABILITY % 10);
    tovx::gpu::offerBackendForTesting(offered);
#endif
    const double ms = tovx::gpu::warmUp();
    const char* chosen = tovx::gpu::backendName(tovx::gpu::activeBackend());
    log.flush();
    std::ifstream in(log.getLogPath());
    std::stringstream text;
    text << in.rdbuf();
    std::printf("back end %s, warm-up %.3f ms\n%s", chosen, ms, text.str().c_str());
    int failures = std::string(chosen) == argv[2] ? 0 : 1;
    for (int i = 3; i < argc; ++i)
        if (text.str().find(argv[i]) == std::string::npos) {
            std::printf("missing log line: %s\n", argv[i]);
            ++failures;
        }
    return failures == 0 ? 0 : 1;
}
