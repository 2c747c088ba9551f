// Device buffers: element counts, allocation when a count or the image size changes, release, and the block.
#include "render/DeviceBufferStore.h"

#include <algorithm>

#include "definition/XMLEffectDefinition.h"
#include "gpu/gpu_runtime.h"
#include "log/Logger.h"
#include "render/PersistentBufferAllocator.h"

namespace tovx {

namespace {
Logger& logger() { return Logger::getInstance(); }
// Converts bytes to MiB for the logs: 33177600 bytes gives 31.64.
double mib(double bytes) { return bytes / (1024.0 * 1024.0); }
}  // namespace

// Returns the bytes per element of a buffer type. An unknown type gives 0, so its buffer is
// allocated with zero bytes.
int DeviceBufferStore::elementSizeOf(const std::string& type) {
    if (type == "float" || type == "int" || type == "uint32") return 4;
    if (type == "float2" || type == "uint64") return 8;
    if (type == "float3") return 12;
    if (type == "float4") return 16;
    return 0;
}

void DeviceBufferStore::ensureDeviceBuffers(const std::vector<DeviceBufferDef>& defs, int width, int height,
                                            const std::function<int(const std::string&)>& parameterCount) {
    std::vector<int> counts;
    bool imageSized = false;
    for (const DeviceBufferDef& def : defs) {
        int count = 1;
        // Example: "image" at 1920x1080 gives 2073600 elements and marks the set as depending on
        // the frame size.
        if (def.count == "image") {
            count = width * height;
            imageSized = true;
        } else if (def.count.compare(0, 6, "param:") == 0) {
            const std::string param = def.count.substr(6);
            count = parameterCount(param);
            if (count < 1) {
                logger().logMessage(LOG_ERROR, "Device buffer '%s': param '%s' resolved to %d (must be > 0)",
                                    def.name.c_str(), param.c_str(), count);
                count = 1;
            }
        } else {
            try {
                // A literal count: std::stoi reads a leading number, so "12abc" gives 12. A value
                // below 1 becomes 1, and text that is not a number or is out of int range throws
                // and becomes 1.
                count = std::max(1, std::stoi(def.count));
            } catch (const std::exception&) {
                count = 1;
            }
        }
        counts.push_back(count);
    }
    // Buffers are remade when none exist yet, when any count or the number of buffers changed
    // (vector comparison), or when an image-sized buffer meets a new frame size. A new size alone
    // leaves fixed-count buffers in place.
    const bool remake =
        pointers_.empty() || counts != counts_ || (imageSized && (width != width_ || height != height_));
    if (remake) {
        // Every buffer is freed and allocated again, not only the one whose count changed.
        releaseDeviceBuffers();
        double total = 0.0;
        bool failed = false;
        for (std::size_t i = 0; i < defs.size(); ++i) {
            const int size = elementSizeOf(defs[i].type);
            const std::size_t bytes = static_cast<std::size_t>(counts[i]) * static_cast<std::size_t>(size);
            void* p = nullptr;
            const gpu::Status s = allocatePersistentBuffer(&p, bytes, defs[i].name.c_str());
            if (s != gpu::Status::Success) {
                logger().logMessage(LOG_ERROR, "Failed to allocate device buffer '%s' (%zu bytes): %s",
                                    defs[i].name.c_str(), bytes, gpu::errorString(s));
                gpu::getLastError();
                failed = true;
                // The first failure stops the loop. The buffers made so far are released, leaving
                // none and width_/height_ at zero.
                break;
            }
            // The four vectors are pushed together, so index i describes the same buffer in each,
            // and release clears them together.
            pointers_.push_back(p);
            counts_.push_back(counts[i]);
            sizes_.push_back(size);
            names_.push_back(defs[i].name);
            total += double(bytes);
            logger().logMessage(LOG_INFO, "Device buffer '%s': %d elements x %d bytes = %.2f MB (%s)",
                                defs[i].name.c_str(), counts[i], size, mib(double(bytes)), defs[i].type.c_str());
        }
        if (failed) {
            releaseDeviceBuffers();
            logger().logMessage(LOG_ERROR, "Device buffer allocation failed");
            return;
        }
        width_ = width;
        height_ = height;
        logger().logMessage(LOG_INFO, "Device buffers ready: %zu buffer(s), %.2f MB total", pointers_.size(),
                            mib(total));
    }
    // The block is rebuilt on every call, remade or not, and holds at most MAX_DEVICE_BUFFERS
    // entries. Its names point into names_ and stay valid until the next release.
    block_ = DeviceBuffers{};
    for (std::size_t i = 0; i < pointers_.size() && i < static_cast<std::size_t>(MAX_DEVICE_BUFFERS); ++i) {
        DeviceBufferEntry& e = block_.buffers[i];
        e.data = pointers_[i];
        e.elementCount = counts_[i];
        e.elementSize = sizes_[i];
        e.name = names_[i].c_str();
        ++block_.count;
    }
}

void DeviceBufferStore::releaseDeviceBuffers() {
    std::size_t released = 0;
    for (void* p : pointers_) {
        if (!p) continue;
        gpu::deviceFree(p);
        ++released;
    }
    if (released) logger().logMessage(LOG_DEBUG, "Released %zu device buffer(s) (CUDA)", released);
    pointers_.clear();
    counts_.clear();
    sizes_.clear();
    names_.clear();
    width_ = height_ = 0;
    gpu::getLastError();
}

}  // namespace tovx
