// CPU kernel launch: every thread of a CUDA-style grid runs the kernel's per-thread function,
// rows (and row segments for narrow grids) spread over the worker pool.
#pragma once

#include "gpu/cpu/worker_pool.h"
#include "gpu/gpu_runtime.h"

namespace tovx {
namespace gpu {
namespace cpu {

// How a grid is cut into pool items.
struct GridShape {
    int threadsX = 0;  // grid.x * block.x
    int threadsY = 0;  // grid.y * block.y
    int rows = 0;      // threadsY * grid.z * block.z
    int segments = 1;  // pieces of one row
    int segmentWidth = 0;
    int items = 0;
};

// Checks the configuration against CUDA's limits and the stream, and lets the active back end see the launch;
// fills the shape.
Status prepareLaunch(const LaunchConfig& config, const char* kernelName, GridShape* shape);
// Reports a fault recorded during the launch: logged, and pending on the stream until it is synchronised.
Status finishLaunch(const LaunchState& state, const LaunchConfig& config, const char* kernelName);

// True for live handles of this back end (checked once per launch, never per sample).
bool isLiveTexture(TextureObject texture);
bool isLiveSurface(SurfaceObject surface);
// True when [ptr, ptr + bytes) lies inside one device allocation.
bool isDeviceRange(const void* ptr, std::size_t bytes);

// Runs rowFn(y, x0, x1) for every pool item: threads x0 to x1 - 1 of grid row y, so that work shared by a row is
// done once.
template <class RowFn>
Status launchRows(const LaunchConfig& config, const char* kernelName, const RowFn& rowFn) {
    GridShape shape;
    const Status status = prepareLaunch(config, kernelName, &shape);
    if (status != Status::Success) return status;
    struct Context {
        const RowFn* fn;
        GridShape shape;
    } context{&rowFn, shape};
    LaunchState state;
    WorkerPool::instance().run(
        shape.items,
        [](void* raw, int item) {
            const Context& c = *static_cast<const Context*>(raw);
            const int row = item / c.shape.segments;
            const int y = row % c.shape.threadsY;
            const int x0 = (item % c.shape.segments) * c.shape.segmentWidth;
            const int x1 = x0 + c.shape.segmentWidth < c.shape.threadsX ? x0 + c.shape.segmentWidth : c.shape.threadsX;
            (*c.fn)(y, x0, x1);
        },
        &context, &state);
    return finishLaunch(state, config, kernelName);
}

template <class ThreadFn>
Status launchGrid(const LaunchConfig& config, const char* kernelName, const ThreadFn& threadFn) {
    return launchRows(config, kernelName, [&threadFn](int y, int x0, int x1) {
        for (int x = x0; x < x1; ++x) threadFn(x, y);
    });
}

}  // namespace cpu
}  // namespace gpu
}  // namespace tovx
