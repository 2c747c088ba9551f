// Internal helpers shared by the layer's source files; not for plug-in code.
#pragma once

#include "ofx/support/OfxSupportCore.h"

namespace OFX {
namespace Private {

// GPU APIs the host enabled for the render running on this thread; images fetched meanwhile are device memory.
struct RenderGpuState {
    bool cuda = false;
    bool openCL = false;
    bool metal = false;
};
RenderGpuState& currentRenderGpuState();

// Sets the thread's render GPU state for one scope.
class ScopedRenderGpuState {
public:
    explicit ScopedRenderGpuState(const RenderGpuState& state) : saved_(currentRenderGpuState()) {
        currentRenderGpuState() = state;
    }
    ~ScopedRenderGpuState() { currentRenderGpuState() = saved_; }

private:
    RenderGpuState saved_;
};

const OfxImageEffectSuiteV1& effectSuite();

}  // namespace Private
}  // namespace OFX
