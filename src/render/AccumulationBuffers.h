// State a definition's accumulation buffers keep between frames: the buffers with their textures, whether the
// history is valid, the time last accumulated and the strobe gates. The copies into them are not built yet.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "gpu/gpu_runtime.h"
#include "ofx/support/OfxSupport.h"

class XMLEffectDefinition;

namespace tovx {

class AccumulationBuffers {
public:
    AccumulationBuffers() = default;
    ~AccumulationBuffers() { releaseAccumulationBuffers(); }
    AccumulationBuffers(const AccumulationBuffers&) = delete;
    AccumulationBuffers& operator=(const AccumulationBuffers&) = delete;

    void ensureAccumulationBuffers(int width, int height);
    void releaseAccumulationBuffers();
    // The history restarts: the next frame does not read what was accumulated so far.
    void invalidate();

    // Whether this frame may read the history (time moved forward within the host's tolerance); resets the strobe
    // gates. owner names the instance in the log lines.
    bool computeAccumulationState(const XMLEffectDefinition& definition, double time, const OfxPointD& scale,
                                  double tolerance, const void* owner);
    void deferredAccumulationCopy(const std::string& processName, int processIndex, bool lastOutput, double time);
    void endOfFrameAccumulationCopy(double time);

    bool hasBuffers() const { return !buffers_.empty(); }
    // Adds "accum_<name>" for every buffer to a frame's texture map.
    void addTextures(std::map<std::string, TovxTexture>& textures) const;
    double lastAccumulatedTime() const { return lastTime_.load(); }
    bool strobeState() const { return strobeState_; }

private:
    std::vector<void*> buffers_;
    std::vector<TovxTexture> textures_;
    std::vector<std::string> names_;
    std::atomic<bool> valid_{false};
    std::atomic<double> lastTime_{-1.0};
    std::vector<bool> strobeGates_;
    bool strobeState_ = true;
};

}  // namespace tovx
