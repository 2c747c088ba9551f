// The linear buffers a multi-process pipeline writes between its processes: one per process plus "effectOutput",
// each with a cached texture over it, kept across frames and remade when the size or process count changes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gpu/gpu_runtime.h"

namespace tovx {

class PipelineBuffers {
public:
    PipelineBuffers() = default;
    ~PipelineBuffers() { releasePipelineBuffers(); }
    PipelineBuffers(const PipelineBuffers&) = delete;
    PipelineBuffers& operator=(const PipelineBuffers&) = delete;

    // Bytes between rows: textures over linear memory need rows aligned as the current device asks.
    static int rowBytes(int width);

    // Throws when a buffer cannot be made (the frame is impossible); a missing texture is logged only.
    void ensurePipelineBuffers(int width, int height, int processCount);
    void releasePipelineBuffers();
    // Feeds the next pipeline iteration: the process's output becomes "effectOutput". Logged, never throws.
    void copyPipelineToEffectOutput(int processIndex, gpu::StreamHandle stream);

    // Adds "effectOutput" and "pipelineOutput_<p>" to a frame's texture map.
    void addTextures(std::map<std::string, TovxTexture>& textures) const;
    void* outputBuffer(int processIndex) const { return outputBuffers_[processIndex]; }
    std::size_t processBufferCount() const { return outputBuffers_.size(); }

private:
    int width_ = 0;
    int height_ = 0;
    int count_ = 0;
    void* effectOutputBuffer_ = nullptr;
    TovxTexture effectOutputTexture_ = 0;
    std::vector<void*> outputBuffers_;
    std::vector<TovxTexture> outputTextures_;
};

}  // namespace tovx
