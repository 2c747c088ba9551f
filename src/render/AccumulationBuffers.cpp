// Accumulation buffers: making and releasing them, the validity rule, the strobe gates and the copies into them.
#include "render/AccumulationBuffers.h"

#include <algorithm>

#include "definition/XMLEffectDefinition.h"
#include "log/Logger.h"
#include "render/PersistentBufferAllocator.h"
#include "render/PipelineBuffers.h"
#include "render/TimeTicks.h"
#include "render/framework_passes.h"

namespace tovx {

namespace {

// Every log line in this file goes through the one shared logger instance.
Logger& logger() { return Logger::getInstance(); }

// Converts a byte count to mebibytes for the log lines; for example, 8388608 bytes gives 8.00.
double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// Reads and clears the runtime's last error before naming the given status, so that an already
// reported error does not turn up again in a later status check.
const char* takeError(gpu::Status status) {
    gpu::getLastError();
    return gpu::errorString(status);
}

// Pixels the runtime knows as device or managed memory are copied device-to-device; any other pointer is host
// memory (pageable host memory is not known to the runtime at all).
gpu::MemcpyKind kindForSource(const void* source, int* memoryType) {
    // Starting from Unregistered means pointers that no allocation call ever made are treated as
    // host memory.
    gpu::MemoryType type = gpu::MemoryType::Unregistered;
    // When the query itself fails, the error is cleared and the pointer is assumed to be device
    // memory, so the copy is tried device-to-device.
    if (gpu::pointerMemoryType(source, &type) != gpu::Status::Success) {
        gpu::getLastError();
        type = gpu::MemoryType::Device;
    }
    *memoryType = static_cast<int>(type);
    return type == gpu::MemoryType::Device || type == gpu::MemoryType::Managed ? gpu::MemcpyKind::DeviceToDevice
                                                                               : gpu::MemcpyKind::HostToDevice;
}

}  // namespace

// Runs at the start of each frame. It resets the per-frame copy-failure flag, then allocates only
// on the first call or when the size changes. At the same size it returns without touching the
// buffers or their validity. Proxy renders and effects with no accumulation buffers return before
// anything is allocated.
void AccumulationBuffers::ensureAccumulationBuffers(const std::vector<AccumulationBufferDef>& defs, int width,
                                                    int height, const OfxPointD& scale) {
    copyFailedThisFrame_ = false;
    // Only full-resolution renders own accumulated history.
    if (defs.empty() || !isFullResolution(scale)) return;
    if (buffers_.empty()) {
        logger().logMessage(LOG_INFO, "Accumulation buffers: First allocation (%zu buffers)", defs.size());
    } else if (width != width_ || height != height_) {
        logger().logMessage(LOG_INFO, "Accumulation buffers: Resolution changed (%dx%d → %dx%d) - reallocating", width_,
                            height_, width, height);
    } else {
        return;
    }
    // The old buffers are dropped before reallocating, because history at another resolution
    // cannot be read at the new one.
    releaseAccumulationBuffers();
    const std::size_t pitch = static_cast<std::size_t>(PipelineBuffers::rowBytes(width));
    // One buffer holds the padded row pitch times the height, so every buffer in the set has the
    // same byte size.
    const std::size_t bytes = pitch * static_cast<std::size_t>(height);
    bool failed = false;
    for (const AccumulationBufferDef& def : defs) {
        void* buffer = nullptr;
        gpu::Status s = allocatePersistentBuffer(&buffer, bytes, def.name.c_str());
        // On any failure the loop stops. Buffers already pushed are freed by the release below,
        // while the buffer being set up is freed here because it is not in buffers_ yet.
        if (s != gpu::Status::Success) {
            logger().logMessage(LOG_ERROR, "Failed to allocate accumulation buffer '%s': %s", def.name.c_str(),
                                takeError(s));
            failed = true;
            break;
        }
        // A new history starts black, never with whatever the memory held.
        s = gpu::memsetAsync(buffer, 0, bytes);
        // Waits for the zero fill to finish before the buffer is used or reported as allocated.
        if (s == gpu::Status::Success) s = gpu::streamSynchronize(gpu::kDefaultStream);
        if (s != gpu::Status::Success) {
            logger().logMessage(LOG_ERROR, "Failed to allocate accumulation buffer '%s': %s", def.name.c_str(),
                                takeError(s));
            gpu::deviceFree(buffer);
            failed = true;
            break;
        }
        gpu::ResourceDesc res;
        res.type = gpu::ResourceType::Pitch2D;
        res.devPtr = buffer;
        res.width = width;
        res.height = height;
        res.pitchBytes = pitch;
        TovxTexture texture = 0;
        s = gpu::createTextureObject(&texture, res, tovxStandardTextureDesc());
        if (s != gpu::Status::Success) {
            logger().logMessage(LOG_ERROR, "Failed to create texture for accumulation buffer '%s': %s",
                                def.name.c_str(), takeError(s));
            gpu::deviceFree(buffer);
            failed = true;
            break;
        }
        // buffers_, textures_ and names_ are pushed together, so index i names the same buffer in
        // all three and in defs.
        buffers_.push_back(buffer);
        textures_.push_back(texture);
        names_.push_back(def.name);
        logger().logMessage(LOG_INFO, "Accumulation buffer '%s' allocated: %dx%d (%.2f MB)", def.name.c_str(), width,
                            height, mib(double(bytes)));
    }
    if (failed) {
        releaseAccumulationBuffers();
        // Nothing accumulated survives: kernels must not be told there is history.
        invalidate();
        logger().logMessage(LOG_ERROR, "Accumulation buffer allocation failed - temporal effects will not work");
        return;
    }
    // The size is recorded only after every buffer succeeded; after a failure the release has left
    // it at zero.
    width_ = width;
    height_ = height;
    pitch_ = pitch;
    // Freshly zeroed buffers hold no history yet, so the first full frame after reallocation
    // reports them as invalid.
    invalidate();
    logger().logMessage(LOG_INFO, "Accumulation buffers ready: %zu buffer(s), %.2f MB total", buffers_.size(),
                        mib(double(bytes) * double(buffers_.size())));
}

// Texture objects are destroyed before the memory they read is freed. Any error from these calls
// is cleared at the end so that it does not leak into later checks.
void AccumulationBuffers::releaseAccumulationBuffers() {
    for (TovxTexture t : textures_) gpu::destroyTextureObject(t);
    textures_.clear();
    if (!buffers_.empty()) {
        for (void* b : buffers_) gpu::deviceFree(b);
        logger().logMessage(LOG_DEBUG, "Released %zu accumulation buffer(s)", buffers_.size());
    }
    buffers_.clear();
    names_.clear();
    width_ = height_ = 0;
    pitch_ = 0;
    gpu::getLastError();
}

// Clears both validity and the last rendered time, so the next state check treats the next frame
// as a first frame.
void AccumulationBuffers::invalidate() {
    valid_ = false;
    hasLastTime_ = false;
    lastTime_ = -1.0;
}

// History is valid when it was marked valid, the time is greater than zero, and the time is not
// earlier than the last rendered time minus the tolerance. For example, with last=10 and
// tolerance=0.5, time 9.6 is valid but time 9 is not. Every call also reopens every strobe gate
// before any closing is decided.
bool AccumulationBuffers::computeAccumulationState(const std::vector<AccumulationBufferDef>& defs, double time,
                                                   const OfxPointD& scale, double tolerance,
                                                   const ParameterInt& parameterInt, const void* owner) {
    const double last = lastTime_.load();
    const bool hasLast = hasLastTime_.load();
    const bool flag = valid_.load();
    const bool valid = flag && (!hasLast || time >= last - tolerance) && time > 0.0;
    strobeGates_.assign(defs.size(), true);
    strobeState_ = true;
    if (defs.empty()) return valid;
    if (flag && !valid) {
        logger().logMessage(LOG_INFO, "ACCUM RESET [%p]: time=%.3f < last=%.3f (delta=%.3f), scale=%.2f,%.2f", owner,
                            time, last, time - last, scale.x, scale.y);
    } else {
        logger().logMessage(LOG_DEBUG, "ACCUM [%p]: valid=%d, bufValid=%d, last=%.1f, time=%.1f, scale=%.2f,%.2f",
                            owner, valid ? 1 : 0, flag ? 1 : 0, last, time, scale.x, scale.y);
    }

    // On a backwards jump, every gate stays open, so the end-of-frame copy rewrites every buffer
    // from this frame.
    if (hasLast && time < last - tolerance) {
        logger().logMessage(LOG_INFO,
                            "ACCUM FORCE COPY [%p]: backwards jump (last=%.1f → current=%.1f), overriding strobe gate",
                            owner, last, time);
        return valid;
    }
    // Without valid history, every gate also stays open, so that the first copy fills every
    // buffer.
    if (!flag) {
        logger().logMessage(LOG_INFO,
                            "ACCUM FORCE COPY [%p]: first frame (buffer not yet valid), overriding strobe gate", owner);
        return valid;
    }
    // The strobe interval is checked against the time cut to a whole frame number.
    const int frame = truncatedInt(time);
    bool anyOpen = false;
    for (std::size_t i = 0; i < defs.size(); ++i) {
        if (!defs[i].strobe_param.empty()) {
            // An interval read below 1 is clamped to 1, which keeps the gate open. With interval
            // 3, frames 0, 3 and 6 copy, while frame 4 keeps the buffer's older content.
            const int interval = std::max(1, parameterInt(defs[i].strobe_param));
            strobeGates_[i] = interval < 2 || frame % interval == 0;
            if (!strobeGates_[i]) {
                logger().logMessage(LOG_DEBUG, "ACCUM STROBE SKIP [%p]: buffer '%s', frame=%d, interval=%d", owner,
                                    defs[i].name.c_str(), frame, interval);
            }
        }
        anyOpen = anyOpen || strobeGates_[i];
    }
    // True when at least one buffer will take a copy this frame.
    strobeState_ = anyOpen;
    return valid;
}

// Queues one asynchronous 2D copy of width_ texels by height_ rows from the source pitch into the
// buffer's pitch. The caller must synchronize the stream before relying on the copy.
bool AccumulationBuffers::copyInto(std::size_t index, const void* source, std::size_t sourcePitch, gpu::MemcpyKind kind,
                                   gpu::StreamHandle stream, gpu::Status* status) const {
    *status = gpu::copy2DAsync(buffers_[index], pitch_, source, sourcePitch,
                               static_cast<std::size_t>(width_) * gpu::kTexelBytes, static_cast<std::size_t>(height_),
                               kind, stream);
    return *status == gpu::Status::Success;
}

// A failed copy anywhere in the frame leaves the history invalid, so that no kernel reads a half-written buffer.
void AccumulationBuffers::recordCopies(bool failed, double time) {
    // The failure flag is sticky within a frame. A later successful copy cannot revalidate history
    // once an earlier copy in the same frame failed; the flag clears only at the next
    // ensureAccumulationBuffers call.
    copyFailedThisFrame_ = copyFailedThisFrame_ || failed;
    valid_ = !copyFailedThisFrame_;
    // The time advances even on failure, so the next frame's backwards-jump check compares against
    // this frame.
    lastTime_ = time;
    hasLastTime_ = true;
}

// Fills each buffer whose source process matches the named process, straight from that process's
// output. Each buffer is synchronized and recorded on its own, separately from the end-of-frame
// copy.
void AccumulationBuffers::deferredAccumulationCopy(const std::vector<AccumulationBufferDef>& defs,
                                                   const std::string& processName, int processIndex, const void* source,
                                                   std::size_t sourcePitch, double time,
                                                   const StreamChooser& chooseStream) {
    for (std::size_t i = 0; i < defs.size() && i < buffers_.size(); ++i) {
        if (defs[i].source_process.empty() || defs[i].source_process != processName) continue;
        logger().logMessage(LOG_INFO, "ACCUM DEFERRED COPY: buffer '%s' <- process '%s' (pipeline %d), frame=%.0f",
                            defs[i].name.c_str(), processName.c_str(), processIndex, time);
        int memoryType = 0;
        const gpu::MemcpyKind kind = kindForSource(source, &memoryType);
        const gpu::StreamHandle stream = chooseStream(kind == gpu::MemcpyKind::DeviceToDevice);
        gpu::Status s;
        // The stream is synchronized only when the copy was queued; otherwise s already holds the
        // copy's error.
        if (copyInto(i, source, sourcePitch, kind, stream, &s)) s = gpu::streamSynchronize(stream);
        if (s != gpu::Status::Success) {
            logger().logMessage(LOG_ERROR, "ACCUM DEFERRED COPY FAILED: buffer '%s': %s", defs[i].name.c_str(),
                                takeError(s));
        }
        recordCopies(s != gpu::Status::Success, time);
    }
}

void AccumulationBuffers::endOfFrameAccumulationCopy(const std::vector<AccumulationBufferDef>& defs,
                                                     const void* destination, std::size_t destinationRowBytes,
                                                     int width, int height, double time, const OfxPointD& scale,
                                                     const StreamChooser& chooseStream, const void* owner) {
    // Proxy renders leave the buffers, their validity and the last time untouched.
    if (!isFullResolution(scale)) {
        logger().logMessage(LOG_INFO,
                            "ACCUM SKIP [%p]: proxy render frame=%.1f, renderScale=%.2f,%.2f, valid=%d, "
                            "lastRendered=%.1f",
                            owner, time, scale.x, scale.y, valid_.load() ? 1 : 0, lastTime_.load());
        return;
    }
    // Without buffers (their allocation failed) there is no history to validate.
    if (buffers_.empty() || !destination) return;
    int memoryType = 0;
    const gpu::MemcpyKind kind = kindForSource(destination, &memoryType);
    if (kind == gpu::MemcpyKind::HostToDevice) {
        logger().logMessage(LOG_DEBUG, "Accumulation copy: source is host memory (type=%d), using HostToDevice",
                            memoryType);
    }
    const gpu::StreamHandle stream = chooseStream(kind == gpu::MemcpyKind::DeviceToDevice);
    // When the output size differs from the buffers, no copy is attempted and s keeps
    // InvalidValue, which counts as a failure.
    const bool sameSize = width == width_ && height == height_;
    bool failed = false;
    int copies = 0;
    for (std::size_t i = 0; i < defs.size() && i < buffers_.size(); ++i) {
        // Buffers with a source process are filled by the deferred copy instead.
        if (!defs[i].source_process.empty()) continue;
        // A closed strobe gate keeps the buffer's previous content and is not a failure.
        if (i < strobeGates_.size() && !strobeGates_[i]) continue;
        gpu::Status s = gpu::Status::InvalidValue;
        if (sameSize && copyInto(i, destination, destinationRowBytes, kind, stream, &s)) {
            ++copies;
            continue;
        }
        logger().logMessage(LOG_ERROR, "Accumulation buffer copy failed for '%s': %s", names_[i].c_str(), takeError(s));
        failed = true;
    }
    // All queued copies share one stream, so a single synchronization covers them; it is skipped
    // when nothing was queued.
    if (copies > 0 && !TOVX_GPU_CHECK(gpu::streamSynchronize(stream))) failed = true;
    if (failed) logger().logMessage(LOG_ERROR, "Accumulation copy failed — buffer remains invalid");
    // The copies are recorded even when every gate was closed, which keeps validity and the last
    // time moving forward.
    recordCopies(failed, time);
    logger().logMessage(LOG_INFO, "ACCUM COPY [%p]: frame=%.1f, valid=%d, renderScale=%.2f,%.2f", owner, time,
                        valid_.load() ? 1 : 0, scale.x, scale.y);
}

// Each texture is exposed under "accum_" plus its buffer name, replacing any entry already stored
// under that key.
void AccumulationBuffers::addTextures(std::map<std::string, TovxTexture>& textures) const {
    for (std::size_t i = 0; i < textures_.size() && i < names_.size(); ++i) {
        textures["accum_" + names_[i]] = textures_[i];
        logger().logMessage(LOG_DEBUG, "Added accumulation buffer '%s' to texture map", names_[i].c_str());
    }
}

}  // namespace tovx
