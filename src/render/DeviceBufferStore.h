// A definition's device buffers: typed element arrays the kernels read and write, sized by a number, a parameter
// or the image, kept across frames and remade when a size changes; handed to kernels as the DeviceBuffers block.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kernels/kernel_args.h"

struct DeviceBufferDef;

namespace tovx {

class DeviceBufferStore {
public:
    DeviceBufferStore() = default;
    ~DeviceBufferStore() { releaseDeviceBuffers(); }
    DeviceBufferStore(const DeviceBufferStore&) = delete;
    DeviceBufferStore& operator=(const DeviceBufferStore&) = delete;

    // Bytes of one element of a declared type ("float" ... "float4", "int", "uint32", "uint64"); 0 if unknown.
    static int elementSizeOf(const std::string& type);

    // parameterCount reads a "param:<name>" count. A failed allocation is logged and leaves no buffers.
    void ensureDeviceBuffers(const std::vector<DeviceBufferDef>& defs, int width, int height,
                             const std::function<int(const std::string&)>& parameterCount);
    void releaseDeviceBuffers();
    // The block of this frame: empty until ensureDeviceBuffers fills it.
    void resetBlock() { block_ = DeviceBuffers{}; }
    const DeviceBuffers& block() const { return block_; }

private:
    std::vector<void*> pointers_;
    std::vector<int> counts_;
    std::vector<int> sizes_;
    std::vector<std::string> names_;
    int width_ = 0;
    int height_ = 0;
    DeviceBuffers block_{};
};

}  // namespace tovx
