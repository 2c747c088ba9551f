// The kernel registry: one launch function and one row per effect kernel built into the plug-in, in registry order.
#include "render/kernel_registry.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "log/Logger.h"

// effect_kernel_rows.inc is generated: one TOVX_KERNEL_ROW(base, numInputs) per effect kernel whose sources exist.
#define TOVX_KERNEL_ROW(base, numInputs) TOVX_EFFECT_PASS(base, numInputs)
#include "effect_kernel_rows.inc"
#undef TOVX_KERNEL_ROW

namespace {

// This is the second expansion of the same generated list. Each row becomes a name-and-function
// pair in list order, and the closing null pair ends the search loop in getKernelPassFunction.
#define TOVX_KERNEL_ROW(base, numInputs) {#base, &call_##base##_kernel_Pass},
const KernelRegistryEntry kRegistry[] = {
#include "effect_kernel_rows.inc"
    {nullptr, nullptr}};
#undef TOVX_KERNEL_ROW

// Elapsed time in whole microseconds, on the monotonic clock.
long long microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

const KernelRegistryEntry* tovxKernelRegistry(int* count) {
    *count = static_cast<int>(sizeof(kRegistry) / sizeof(kRegistry[0])) - 1;
    return kRegistry;
}

KernelPassFunction getKernelPassFunction(const char* kernelFile) {
    if (!kernelFile) return nullptr;
    // The name is cut at the first ".cu", then at the first ".metal" of what remains.
    std::size_t length = std::strlen(kernelFile);
    // For example, "blur.cu" and "blur.metal" both become "blur", and a name with neither suffix
    // is used whole.
    if (const char* cu = std::strstr(kernelFile, ".cu")) length = static_cast<std::size_t>(cu - kernelFile);
    const char* metal = std::strstr(kernelFile, ".metal");
    if (metal && static_cast<std::size_t>(metal - kernelFile) < length)
        length = static_cast<std::size_t>(metal - kernelFile);
    for (const KernelRegistryEntry* row = kRegistry; row->name; ++row)
        if (std::strlen(row->name) == length && std::strncmp(row->name, kernelFile, length) == 0) return row->function;
    return nullptr;
}

bool RunGenericCudaKernelPass(tovx::gpu::StreamHandle stream, const SystemParameters& system,
                              const PipelineParameters& pipeline, const SourceConnections& sources,
                              const AnimatedParameters& animated, const BundledResources& bundled,
                              const DeviceBuffers& deviceBuffers, const char* effectName, const char* kernelFile,
                              TovxTexture inputTexture, TovxSurface outputSurface, tovx::gpu::Status* failure) {
    Logger& log = Logger::getInstance();
    // A null name is printed as "(null)" rather than passed to %s.
    const char* file = kernelFile ? kernelFile : "(null)";
    try {
        log.logMessage(LOG_DEBUG, "Calling CUDA kernel: %s (pass %d/%d, %d sources)", file, system.currentPass,
                       system.totalPasses, sources.count);
        const auto lookupStart = std::chrono::steady_clock::now();
        const KernelPassFunction function = getKernelPassFunction(kernelFile);
        // A failed lookup returns false without setting *failure; only a launch error sets it.
        if (!function) {
            log.logMessage(LOG_ERROR, "No multi-pass kernel function found for kernel: %s (effect: %s)", file,
                           effectName ? effectName : "(null)");
            return false;
        }
        log.logMessage(LOG_DEBUG, "[TIMING] Kernel lookup: %lld μs", microsecondsSince(lookupStart));
        log.logMessage(LOG_DEBUG, "Executing kernel pass: kernel=%s, execution=%d/%d, pass=%d/%d", file,
                       system.currentExecution, system.totalExecutions, system.currentPass, system.totalPasses);
        const auto launchStart = std::chrono::steady_clock::now();
        // The status the launch function returns is not read. The outcome is taken from
        // getLastError just below.
        function(stream, system, pipeline, sources, animated, bundled, deviceBuffers, kernelFile, inputTexture,
                 outputSurface);
        log.logMessage(LOG_DEBUG, "[TIMING] Kernel launch+exec: %lld μs", microsecondsSince(launchStart));
        // No synchronisation per pass: the passes are ordered on the stream, and what goes wrong while they run
        // surfaces at the frame's final copy, which waits for the stream.
        const tovx::gpu::Status launchStatus = tovx::gpu::getLastError();
        if (launchStatus != tovx::gpu::Status::Success) {
            log.logMessage(LOG_ERROR, "❌ CUDA kernel LAUNCH error (pass %d): %s", system.currentPass,
                           tovx::gpu::errorString(launchStatus));
            if (failure) *failure = launchStatus;
            return false;
        }
        log.logMessage(LOG_DEBUG, "✅ Kernel pass %d launched", system.currentPass);
        return true;
    } catch (const std::exception& e) {
        log.logMessage(LOG_ERROR, "Exception in CUDA kernel pass: %s", e.what());
    } catch (...) {
        log.logMessage(LOG_ERROR, "Unknown exception in CUDA kernel pass");
    }
    return false;
}
