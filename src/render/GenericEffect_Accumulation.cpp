// State that outlives a pass or a frame: accumulation buffers, device buffers, strobe gates and their copies.
#include "effect/GenericEffect.h"
#include "log/Logger.h"
#include "render/framework_passes.h"

namespace gpu = tovx::gpu;

struct FrameState;

namespace {
Logger& logger() { return Logger::getInstance(); }
double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// Element width in bytes from the type name; for example "float3" is 12. A name not listed gives
// 0.
int elementSizeOf(const std::string& type) {
    if (type == "float" || type == "int" || type == "uint32") return 4;
    if (type == "float2" || type == "uint64") return 8;
    if (type == "float3") return 12;
    if (type == "float4") return 16;
    return 0;
}
}  // namespace

void GenericEffect::ensureAccumulationBuffers(int width, int height) {
    // Only full-resolution renders own accumulated history.
    (void)width;
    (void)height;
}

void GenericEffect::releaseAccumulationBuffers() {
    // Every accumulation texture is destroyed and every accumulation buffer freed; the name list
    // is cleared with them so the three stay in step.
    for (TovxTexture t : accumTextures_) gpu::destroyTextureObject(t);
    accumTextures_.clear();
    if (!accumBuffers_.empty()) {
        for (void* b : accumBuffers_) gpu::deviceFree(b);
        logger().logMessage(LOG_DEBUG, "Released %zu accumulation buffer(s)", accumBuffers_.size());
    }
    accumBuffers_.clear();
    accumNames_.clear();
    // Collects and discards the last device error status after the frees.
    gpu::getLastError();
}

// Each definition's count comes from one of three sources. "image" gives width × height, so
// 1920×1080 is 2073600. "param:<name>" reads that parameter at the given time; a value below 1 is
// logged and becomes 1. Any other text is parsed as a number of at least 1, and text that cannot
// be parsed gives 1.
void GenericEffect::ensureDeviceBuffers(int width, int height, double time) {
    const std::vector<DeviceBufferDef>& defs = definition_.getDeviceBuffers();
    std::vector<int> counts;
    bool imageSized = false;
    for (const DeviceBufferDef& def : defs) {
        int count = 1;
        if (def.count == "image") {
            count = width * height;
            imageSized = true;
        } else if (def.count.compare(0, 6, "param:") == 0) {
            const std::string param = def.count.substr(6);
            count = getParameterValue(param, time).asInt();
            if (count < 1) {
                logger().logMessage(LOG_ERROR, "Device buffer '%s': param '%s' resolved to %d (must be > 0)",
                                    def.name.c_str(), param.c_str(), count);
                count = 1;
            }
        } else {
            try {
                count = std::max(1, std::stoi(def.count));
            } catch (const std::exception&) {
                count = 1;
            }
        }
        counts.push_back(count);
    }
    // Buffers are remade when none exist, when any count differs from the last allocation, or when
    // an image-sized buffer sees new dimensions. A parameter-sized buffer is remade only through
    // its count changing.
    const bool remake = deviceBufferPointers_.empty() || counts != deviceBufferCounts_ ||
                        (imageSized && (width != deviceBufferWidth_ || height != deviceBufferHeight_));
    if (remake) {
        releaseDeviceBuffers();
        double total = 0.0;
        bool failed = false;
        for (std::size_t i = 0; i < defs.size(); ++i) {
            const int size = elementSizeOf(defs[i].type);
            // Bytes are count × element size; for example 1000 "float4" elements need 16000 bytes.
            const std::size_t bytes = static_cast<std::size_t>(counts[i]) * static_cast<std::size_t>(size);
            void* p = nullptr;
            const gpu::Status s = gpu::deviceMalloc(&p, bytes);
            if (s != gpu::Status::Success) {
                logger().logMessage(LOG_ERROR, "Failed to allocate device buffer '%s' (%zu bytes): %s",
                                    defs[i].name.c_str(), bytes, gpu::errorString(s));
                gpu::getLastError();
                failed = true;
                // The first failed allocation ends the loop. Everything allocated so far is then
                // released, so the pointer, count, size and name lists are either complete or
                // empty.
                break;
            }
            deviceBufferPointers_.push_back(p);
            deviceBufferCounts_.push_back(counts[i]);
            deviceBufferSizes_.push_back(size);
            deviceBufferNames_.push_back(defs[i].name);
            total += double(bytes);
            logger().logMessage(LOG_INFO, "Device buffer '%s': %d elements x %d bytes = %.2f MB (%s)",
                                defs[i].name.c_str(), counts[i], size, mib(double(bytes)), defs[i].type.c_str());
        }
        if (failed) {
            releaseDeviceBuffers();
            logger().logMessage(LOG_ERROR, "Device buffer allocation failed");
            return;
        }
        // Dimensions are recorded only after every allocation succeeded; a failed attempt leaves
        // them at 0 with no pointers, so the next call tries again.
        deviceBufferWidth_ = width;
        deviceBufferHeight_ = height;
        logger().logMessage(LOG_INFO, "Device buffers ready: %zu buffer(s), %.2f MB total", deviceBufferPointers_.size(),
                            mib(total));
    }
    // The block is rebuilt on every call, even without a remake, and holds at most
    // MAX_DEVICE_BUFFERS entries. Its name pointers point into deviceBufferNames_ and stay valid
    // until the next release.
    deviceBuffersBlock_ = DeviceBuffers{};
    for (std::size_t i = 0; i < deviceBufferPointers_.size() && i < static_cast<std::size_t>(MAX_DEVICE_BUFFERS); ++i) {
        DeviceBufferEntry& e = deviceBuffersBlock_.buffers[i];
        e.data = deviceBufferPointers_[i];
        e.elementCount = deviceBufferCounts_[i];
        e.elementSize = deviceBufferSizes_[i];
        e.name = deviceBufferNames_[i].c_str();
        ++deviceBuffersBlock_.count;
    }
}

void GenericEffect::releaseDeviceBuffers() {
    std::size_t released = 0;
    for (void* p : deviceBufferPointers_) {
        // Null entries are skipped and are not counted as released.
        if (!p) continue;
        gpu::deviceFree(p);
        ++released;
    }
    if (released) logger().logMessage(LOG_DEBUG, "Released %zu device buffer(s) (CUDA)", released);
    deviceBufferPointers_.clear();
    deviceBufferCounts_.clear();
    deviceBufferSizes_.clear();
    deviceBufferNames_.clear();
    // Clearing the dimensions together with the lists makes the next ensureDeviceBuffers call
    // remake the buffers.
    deviceBufferWidth_ = deviceBufferHeight_ = 0;
    gpu::getLastError();
}

void GenericEffect::computeAccumulationState(double time, const OfxPointD& scale, bool& valid) {
    const double last = lastAccumTime_.load();
    const double tolerance = hostCaps_.accumulationTolerance;
    const bool flag = accumValid_.load();
    // History is valid only when the flag is set, time is above 0, and either no last time is
    // recorded (negative) or time is no earlier than last minus the tolerance. For example, with
    // last 10 and tolerance 0.5, time 9.6 is valid and 9.4 is not.
    valid = flag && (last < 0.0 || time >= last - tolerance) && time > 0.0;
    // Every call resets one open gate per accumulation buffer before the empty check, so an effect
    // without accumulation buffers ends with an empty gate list.
    strobeGates_.assign(definition_.getAccumulationBuffers().size(), true);
    strobeState_ = true;
    if (definition_.getAccumulationBuffers().empty()) return;
    // A reset is logged only when the flag said valid but the time test rejected it.
    if (flag && !valid) {
        logger().logMessage(LOG_INFO, "ACCUM RESET [%p]: time=%.3f < last=%.3f (delta=%.3f), scale=%.2f,%.2f",
                            static_cast<void*>(this), time, last, time - last, scale.x, scale.y);
    } else {
        logger().logMessage(LOG_DEBUG, "ACCUM [%p]: valid=%d, bufValid=%d, last=%.1f, time=%.1f, scale=%.2f,%.2f",
                            static_cast<void*>(this), valid ? 1 : 0, flag ? 1 : 0, last, time, scale.x, scale.y);
    }
}

void GenericEffect::deferredAccumulationCopy(const std::string&, int, bool, FrameState&, double) {}

void GenericEffect::endOfFrameAccumulationCopy(FrameState&, const OFX::RenderArguments&) {}
