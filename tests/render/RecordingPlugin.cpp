// Puts the recording back end in place of CUDA inside the debug plug-in, so in-process tests drive the CUDA path.
#include <cstdio>
#include <cstdlib>

#include "tests/gpu/RecordingBackend.h"

namespace {

tovxtest::RecordingBackend gRecorder;

// The bundle exports only the OFX entry points; the test finds the recorder through the environment.
const bool gInstalled = [] {
    tovx::gpu::offerBackendForTesting(gRecorder);
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<void*>(&gRecorder));
    ::setenv("TOVX_RECORDING_BACKEND", address, 1);
    return true;
}();

}  // namespace
