// Pipeline buffers: allocation, cached textures, release and the feedback copy between pipeline iterations.
#include "render/PipelineBuffers.h"

#include <stdexcept>

#include "log/Logger.h"
#include "render/framework_passes.h"

namespace tovx {

namespace {

// All messages in this file go to the shared logger instance.
Logger& logger() { return Logger::getInstance(); }

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

}  // namespace

// Rounds the packed row size up to the texture pitch alignment; for example, a packed row of 1600
// bytes with an alignment of 256 takes 1792 bytes.
int PipelineBuffers::rowBytes(int width) {
    const int alignment = static_cast<int>(gpu::texturePitchAlignment());
    const int packed = width * static_cast<int>(gpu::kTexelBytes);
    return (packed + alignment - 1) / alignment * alignment;
}

// Keeps one effectOutput buffer plus one buffer per process, each rowBytes(width) × height bytes,
// and returns at once when size and count match the recorded ones.
void PipelineBuffers::ensurePipelineBuffers(int width, int height, int processCount) {
    const std::size_t bytes = static_cast<std::size_t>(rowBytes(width)) * static_cast<std::size_t>(height);
    // Either the effectOutput buffer or the pipeline list being absent counts as a first
    // allocation.
    if (!effectOutputBuffer_ || outputBuffers_.empty()) {
        logger().logMessage(LOG_DEBUG, "Phase 3a.2: First allocation of multi-pipeline buffers (CUDA)");
    } else if (width != width_ || height != height_ || processCount != count_) {
        logger().logMessage(
            LOG_DEBUG,
            "Phase 3a.2: Dimensions/pipeline count changed (%dx%d→%dx%d, %d→%d pipelines) - reallocating (CUDA)",
            width_, height_, width, height, count_, processCount);
    } else {
        logger().logMessage(LOG_DEBUG,
                            "Phase 3a.2: Reusing cached multi-pipeline buffers (CUDA, %d pipelines, %.2f MB)",
                            processCount, mib(static_cast<double>(processCount + 1) * static_cast<double>(bytes)));
        // The cached path leaves buffers and textures untouched, so handles already given out stay
        // valid.
        return;
    }
    // Frees the old buffers and textures and zeroes the recorded sizes, so a throw below leaves
    // the cache marked empty and the next call allocates again.
    releasePipelineBuffers();
    logger().logMessage(LOG_DEBUG,
                        "Phase 3a.2: Allocating CUDA linear buffers for %d pipelines (%.2f MB total) - Metal parity",
                        processCount, mib(static_cast<double>(processCount + 1) * static_cast<double>(bytes)));
    gpu::Status s = gpu::deviceMalloc(&effectOutputBuffer_, bytes);
    if (s != gpu::Status::Success) {
        logger().logMessage(LOG_ERROR, "Phase 3a.2: Failed to allocate effectOutput CUDA buffer: %s",
                            gpu::errorString(s));
        gpu::getLastError();
        effectOutputBuffer_ = nullptr;
        // effectOutputBuffer_ is null and outputBuffers_ empty here, so the next call takes the
        // first-allocation path.
        throw std::runtime_error("Failed to allocate effectOutput CUDA buffer");
    }
    logger().logMessage(LOG_DEBUG, "Phase 3a.2: Allocated effectOutput linear buffer (%.2f MB)", mib(double(bytes)));
    for (int i = 0; i < processCount; ++i) {
        void* buffer = nullptr;
        s = gpu::deviceMalloc(&buffer, bytes);
        if (s != gpu::Status::Success) {
            logger().logMessage(LOG_ERROR, "Phase 3a.2: Failed to allocate pipelineOutput[%d] CUDA buffer: %s", i,
                                gpu::errorString(s));
            gpu::getLastError();
            // Frees effectOutput and every pipeline buffer allocated so far before throwing.
            releasePipelineBuffers();
            throw std::runtime_error("Failed to allocate pipeline CUDA buffer");
        }
        outputBuffers_.push_back(buffer);
        logger().logMessage(LOG_DEBUG, "Phase 3a.2: Allocated pipelineOutput[%d] linear buffer (%.2f MB)", i,
                            mib(double(bytes)));
    }
    // One descriptor serves every texture; only devPtr changes between them, since all buffers
    // share width, height and pitch.
    gpu::ResourceDesc res;
    res.type = gpu::ResourceType::Pitch2D;
    res.width = width;
    res.height = height;
    res.pitchBytes = static_cast<std::size_t>(rowBytes(width));
    res.devPtr = effectOutputBuffer_;
    s = gpu::createTextureObject(&effectOutputTexture_, res, tovxStandardTextureDesc());
    if (s != gpu::Status::Success) {
        logger().logMessage(LOG_ERROR, "Failed to create cached effectOutput pitch2D texture: %s", gpu::errorString(s));
        gpu::getLastError();
        // A texture failure does not fail the call: with effectOutputTexture_ at 0, addTextures
        // publishes nothing.
        effectOutputTexture_ = 0;
    }
    for (std::size_t i = 0; i < outputBuffers_.size(); ++i) {
        res.devPtr = outputBuffers_[i];
        TovxTexture texture = 0;
        s = gpu::createTextureObject(&texture, res, tovxStandardTextureDesc());
        if (s != gpu::Status::Success) {
            logger().logMessage(LOG_ERROR, "Failed to create cached pipelineOutput_%zu pitch2D texture: %s", i,
                                gpu::errorString(s));
            gpu::getLastError();
            // A failed pipeline texture is skipped, so outputTextures_ can hold fewer entries than
            // outputBuffers_.
            continue;
        }
        outputTextures_.push_back(texture);
    }
    logger().logMessage(LOG_DEBUG,
                        "Phase 3a.2: Created %d cached pitch2D texture objects (Metal parity, reused across frames)",
                        static_cast<int>(outputTextures_.size() + 1));
    // Sizes are recorded only after every buffer is allocated, and they drive the reuse check
    // above.
    width_ = width;
    height_ = height;
    count_ = processCount;
    logger().logMessage(LOG_DEBUG,
                        "Phase 3a.2: All CUDA arrays allocated successfully (%d pipeline arrays + 1 effectOutput)",
                        processCount);
}

// With nothing allocated this only resets the sizes, so calling it twice is harmless.
void PipelineBuffers::releasePipelineBuffers() {
    if (effectOutputTexture_) gpu::destroyTextureObject(effectOutputTexture_);
    effectOutputTexture_ = 0;
    for (TovxTexture t : outputTextures_) gpu::destroyTextureObject(t);
    outputTextures_.clear();
    if (effectOutputBuffer_) {
        gpu::deviceFree(effectOutputBuffer_);
        effectOutputBuffer_ = nullptr;
        logger().logMessage(LOG_DEBUG, "Released cached effectOutput CUDA linear buffer");
    }
    if (!outputBuffers_.empty()) {
        for (void* b : outputBuffers_) gpu::deviceFree(b);
        logger().logMessage(LOG_DEBUG, "Released %zu cached pipeline CUDA linear buffers", outputBuffers_.size());
        outputBuffers_.clear();
    }
    // Zero sizes together with a null buffer make the next ensurePipelineBuffers call allocate
    // from scratch.
    width_ = height_ = count_ = 0;
    gpu::getLastError();
}

// Copies one process's output buffer into effectOutput on the given stream and waits for it, so
// the next pipeline iteration reads the finished result.
void PipelineBuffers::copyPipelineToEffectOutput(int processIndex, gpu::StreamHandle stream) {
    // An index outside the allocated buffers, or no effectOutput buffer, only logs and copies
    // nothing.
    if (processIndex < 0 || processIndex >= static_cast<int>(outputBuffers_.size()) || !effectOutputBuffer_) {
        logger().logMessage(LOG_ERROR, "Invalid pipeline index %d for feedback copy", processIndex);
        return;
    }
    // The size comes from the recorded width_ and height_, matching what was allocated, not the
    // current frame.
    const std::size_t bytes = static_cast<std::size_t>(rowBytes(width_)) * static_cast<std::size_t>(height_);
    gpu::Status s = gpu::copyAsync(effectOutputBuffer_, outputBuffers_[processIndex], bytes,
                                   gpu::MemcpyKind::DeviceToDevice, stream);
    if (s != gpu::Status::Success) {
        logger().logMessage(LOG_ERROR, "CUDA feedback copy failed (pipeline %d → effectOutput): %s", processIndex,
                            gpu::errorString(s));
        gpu::getLastError();
        return;
    }
    // Blocks until the copy has finished; a failure here is logged and the method returns without
    // throwing.
    s = gpu::streamSynchronize(stream);
    if (s != gpu::Status::Success) {
        logger().logMessage(LOG_ERROR, "CUDA stream sync after feedback copy failed: %s", gpu::errorString(s));
        gpu::getLastError();
        return;
    }
    logger().logMessage(LOG_ERROR,
                        "✅ Feedback: Copied pipeline %d output to effectOutput (%.2f MB, CUDA, linear buffers)",
                        processIndex, mib(double(bytes)));
}

// Publishes under "effectOutput" and "pipelineOutput_0" onward, overwriting entries of the same
// names; nothing is added unless the effectOutput texture and at least one pipeline texture exist.
void PipelineBuffers::addTextures(std::map<std::string, TovxTexture>& textures) const {
    if (!effectOutputTexture_ || outputTextures_.empty()) return;
    textures["effectOutput"] = effectOutputTexture_;
    for (std::size_t i = 0; i < outputTextures_.size(); ++i)
        textures["pipelineOutput_" + std::to_string(i)] = outputTextures_[i];
    logger().logMessage(LOG_DEBUG, "Phase 3a.3: Using %d cached CUDA texture objects (effectOutput + %d pipelines)",
                        static_cast<int>(outputTextures_.size() + 1), static_cast<int>(outputTextures_.size()));
}

}  // namespace tovx
