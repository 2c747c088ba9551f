// State a definition's accumulation buffers keep between frames: the buffers with their textures, whether the
// history is valid, the time last accumulated, the strobe gates, and the copies that fill the buffers.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gpu/gpu_runtime.h"
#include "ofx/support/OfxSupport.h"

struct AccumulationBufferDef;

namespace tovx {

class AccumulationBuffers {
public:
    // The stream a copy runs on, given whether it is device-to-device.
    using StreamChooser = std::function<gpu::StreamHandle(bool deviceToDevice)>;
    // A parameter's whole-number value at the render time.
    using ParameterInt = std::function<int(const std::string&)>;

    AccumulationBuffers() = default;
    ~AccumulationBuffers() { releaseAccumulationBuffers(); }
    AccumulationBuffers(const AccumulationBuffers&) = delete;
    AccumulationBuffers& operator=(const AccumulationBuffers&) = delete;

    // Starts a frame. On a full-resolution render, makes the buffers (zero-filled) when none exist or the size
    // changed; a failure is logged and leaves no buffers and no history.
    void ensureAccumulationBuffers(const std::vector<AccumulationBufferDef>& defs, int width, int height,
                                   const OfxPointD& scale);
    void releaseAccumulationBuffers();
    // The history restarts: the next frame does not read what was accumulated so far.
    void invalidate();

    // Whether this run of a process may read the history (time moved forward within the host's tolerance), and
    // the strobe gates of the end-of-frame copy. owner names the instance in the log lines.
    bool computeAccumulationState(const std::vector<AccumulationBufferDef>& defs, double time, const OfxPointD& scale,
                                  double tolerance, const ParameterInt& parameterInt, const void* owner);
    // After the iterations of process processName: copies its output (rows sourcePitch bytes apart) into every
    // buffer the process feeds.
    void deferredAccumulationCopy(const std::vector<AccumulationBufferDef>& defs, const std::string& processName,
                                  int processIndex, const void* source, std::size_t sourcePitch, double time,
                                  const StreamChooser& chooseStream);
    // At the end of a frame: copies the destination image into every buffer fed by no process whose strobe gate is
    // open. A proxy render copies nothing.
    void endOfFrameAccumulationCopy(const std::vector<AccumulationBufferDef>& defs, const void* destination,
                                    std::size_t destinationRowBytes, int width, int height, double time,
                                    const OfxPointD& scale, const StreamChooser& chooseStream, const void* owner);

    bool hasBuffers() const { return !buffers_.empty(); }
    bool isValid() const { return valid_.load(); }
    // Adds "accum_<name>" for every buffer to a frame's texture map.
    void addTextures(std::map<std::string, TovxTexture>& textures) const;
    double lastAccumulatedTime() const { return lastTime_.load(); }
    bool strobeState() const { return strobeState_; }

    static bool isFullResolution(const OfxPointD& scale) { return scale.x >= 1.0 && scale.y >= 1.0; }

private:
    bool copyInto(std::size_t index, const void* source, std::size_t sourcePitch, gpu::MemcpyKind kind,
                  gpu::StreamHandle stream, gpu::Status* status) const;
    void recordCopies(bool failed, double time);

    std::vector<void*> buffers_;
    std::vector<TovxTexture> textures_;
    std::vector<std::string> names_;
    int width_ = 0;
    int height_ = 0;
    std::size_t pitch_ = 0;
    std::atomic<bool> valid_{false};
    std::atomic<double> lastTime_{-1.0};
    std::atomic<bool> hasLastTime_{false};
    bool copyFailedThisFrame_ = false;
    std::vector<bool> strobeGates_;
    bool strobeState_ = true;
};

}  // namespace tovx
