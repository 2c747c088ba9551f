// The shared part of every effect kernel's launch function.
#include "render/effect_pass.h"

#include <algorithm>
#include <cstdint>

#include "log/Logger.h"

namespace {

// Handles are 64-bit integers. This turns one into a pointer only so that %p can print it in the
// log lines below.
void* handlePtr(std::uint64_t handle) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle)); }

// Bounds a list count to 0..capacity. Against a capacity of 32, a count of -3 gives 0 and a count
// of 40 gives 32.
int clampCount(int count, int capacity) { return std::min(std::max(count, 0), capacity); }

// On the CPU back end a handle is a pointer: refuse the launch rather than follow a stale or foreign one,
// and refuse device buffers that are not the device memory they claim to be.
bool handlesAreLive(const char* kernelName, TovxTexture workingImage, const SourceConnections& sources,
                    const BundledResources& bundled, const DeviceBuffers& deviceBuffers, TovxSurface outputSurface) {
    using tovx::gpu::cpu::isLiveSurface;
    using tovx::gpu::cpu::isLiveTexture;
    Logger& log = Logger::getInstance();
    // A zero handle means "no texture" and passes. Only a nonzero handle that the CPU back end
    // does not know refuses the launch.
    auto badTexture = [&](const char* what, int index, TovxTexture t) {
        if (t == 0 || isLiveTexture(t)) return false;
        log.logMessage(LOG_ERROR, "❌ Kernel %s: %s %d holds an unknown texture handle %p; launch refused", kernelName,
                       what, index, handlePtr(t));
        return true;
    };
    if (badTexture("working image", 0, workingImage)) return false;
    for (int i = 0; i < sources.count; ++i)
        if (badTexture("source", i, sources.sources[i].texture)) return false;
    for (int i = 0; i < bundled.count; ++i)
        if (badTexture("bundled resource", i, bundled.resources[i].texture)) return false;
    for (int i = 0; i < deviceBuffers.count; ++i) {
        const DeviceBufferEntry& b = deviceBuffers.buffers[i];
        // The size is multiplied in long long so that two large int fields cannot overflow. A slot
        // with null data and zero bytes is unused and is skipped. A negative size is refused like
        // memory that is not on the device.
        const long long bytes = static_cast<long long>(b.elementCount) * b.elementSize;
        if (b.data == nullptr && bytes == 0) continue;
        if (bytes < 0 || !tovx::gpu::cpu::isDeviceRange(b.data, static_cast<std::size_t>(bytes))) {
            log.logMessage(LOG_ERROR,
                           "❌ Kernel %s: device buffer %d (%p, %d x %d bytes) is not device memory; launch refused",
                           kernelName, i, b.data, b.elementCount, b.elementSize);
            return false;
        }
    }
    // As with textures, a zero output surface means there is none and passes the check.
    if (outputSurface != 0 && !isLiveSurface(outputSurface)) {
        log.logMessage(LOG_ERROR, "❌ Kernel %s: unknown output surface handle %p; launch refused", kernelName,
                       handlePtr(outputSurface));
        return false;
    }
    return true;
}

}  // namespace

TovxTexture tovxSelectWorkingImage(int numInputs, const SystemParameters& system, const SourceConnections& sources,
                                   TovxTexture inputTexture) {
    if (inputTexture != 0) return inputTexture;
    // The count is clamped here so that an oversized sources.count cannot make the lambda below
    // index past the list.
    const long long count = clampCount(sources.count, MAX_SOURCE_CONNECTIONS);
    const long long n = numInputs;
    const long long cp = system.currentPipeline;
    // Any index outside 0..count-1 yields texture 0, so each branch below is bounds-checked
    // through this lambda.
    auto source = [&](long long index) -> TovxTexture {
        return index >= 0 && index < count ? sources.sources[index].texture : 0;
    };
    // Take numInputs 2 and five sources. A repeated process execution on pipeline 1 reads index
    // 2+1+1 = 4. A repeated pipeline execution on pipeline 0 reads index 2. Pipeline 3 would need
    // index 5, which is out of range, so it falls back to source 0.
    if (system.currentProcessExecution >= 1) return source(n + 1 + cp);             // the process's own previous output
    if (system.currentPipelineExecution >= 1 && cp == 0) return source(n);          // "effectOutput"
    if (cp > 0) return n + cp >= 0 && n + cp < count ? source(n + cp) : source(0);  // the previous process's output
    return source(0);
}

tovx::gpu::LaunchConfig tovxPassLaunchConfig(const SystemParameters& system, tovx::gpu::StreamHandle stream) {
    tovx::gpu::LaunchConfig config;
    config.stream = stream;
    // Ceiling division, with zero blocks for a zero or negative extent. For example, 1920 x 1080
    // gives 120 x 68 blocks (1080/16 = 67.5, rounded up), and a dispatchCount of 1000 gives 4
    // blocks of 256.
    auto blocks = [](long long extent, long long size) {
        return extent > 0 ? static_cast<unsigned>((extent + size - 1) / size) : 0u;
    };
    // A positive dispatchCount switches to a one-dimensional launch over elements, and width and
    // height are then ignored.
    if (system.dispatchCount >= 1) {
        config.block = {256, 1, 1};
        config.grid = {blocks(system.dispatchCount, 256), 1, 1};
    } else {
        config.block = {16, 16, 1};
        config.grid = {blocks(system.width, 16), blocks(system.height, 16), 1};
    }
    return config;
}

tovx::gpu::Status tovxLaunchEffectPass(const char* kernelName, EffectKernelLauncher launcher, int numInputs,
                                       tovx::gpu::StreamHandle stream, const SystemParameters& system,
                                       const PipelineParameters& pipeline, const SourceConnections& sources,
                                       const AnimatedParameters& animated, const BundledResources& bundled,
                                       const DeviceBuffers& deviceBuffers, TovxTexture inputTexture,
                                       TovxSurface outputSurface) {
    Logger& log = Logger::getInstance();
    // The working image is chosen from the caller's sources; tovxSelectWorkingImage clamps the
    // count on its own.
    const TovxTexture workingImage = tovxSelectWorkingImage(numInputs, system, sources, inputTexture);

    // Kernels index these lists by their counts; keep the counts within the lists.
    SourceConnections safeSources = sources;
    safeSources.count = clampCount(sources.count, MAX_SOURCE_CONNECTIONS);
    BundledResources safeBundled = bundled;
    safeBundled.count = clampCount(bundled.count, MAX_BUNDLED_RESOURCES);
    DeviceBuffers safeBuffers = deviceBuffers;
    safeBuffers.count = clampCount(deviceBuffers.count, MAX_DEVICE_BUFFERS);

    log.logMessage(LOG_DEBUG,
                   "[SMART DEBUG] pipelineExec=%d processExec=%d currentPipeline=%d: workingImageTex=%p "
                   "(numInputs=%d, sourceCount=%d)",
                   system.currentPipelineExecution, system.currentProcessExecution, system.currentPipeline,
                   handlePtr(workingImage), numInputs, sources.count);
    // This loop runs over the clamped count, so it logs at most the capacity's worth of sources,
    // even though the line above prints the raw count.
    for (int i = 0; i < safeSources.count; ++i)
        log.logMessage(LOG_DEBUG, "[SMART DEBUG]   sources[%d].textureObject = %p", i,
                       handlePtr(sources.sources[i].texture));

    // Handles are checked only when launches do not run on a device. On a refusal the launcher is
    // never called, and InvalidResourceHandle is reported through recordError.
    if (!tovx::gpu::launchesRunOnDevice() &&
        !handlesAreLive(kernelName, workingImage, safeSources, safeBundled, safeBuffers, outputSurface))
        return tovx::gpu::recordError(tovx::gpu::Status::InvalidResourceHandle);

    // The launcher gets the clamped copies, never the caller's lists.
    return launcher(tovxPassLaunchConfig(system, stream), system, pipeline, workingImage, safeSources, outputSurface,
                    animated, safeBundled, safeBuffers);
}
