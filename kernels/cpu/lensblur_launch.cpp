// CPU launch of the lens blur and post blur fast paths.
#include "kernels/cpu/lensblur_launch.h"

#include <mutex>

#include "gpu/cpu/cpu_launch.h"
#include "gpu/cpu/cpu_texture.h"

namespace tovx {
namespace kernels {
namespace cpu {

namespace {

// One set of planes for the process, reused frame after frame: the worker pool runs one launch at a time
// anyway, so launches from several render threads only wait for each other here instead of each thread
// keeping a frame-sized copy.
std::mutex planesMutex;
PlanarImage sharedPlanes;

// Runs fn(item) for items 0 .. count - 1 over the worker pool, one item at a time per worker. The items are
// laid out as a grid whose y extent stays within a launch's limit of 65535, whatever the frame size.
template <class Fn>
gpu::Status launchItems(const gpu::LaunchConfig& config, const char* kernelName, int count, const Fn& fn) {
    const int perRow = (count + 65534) / 65535;
    gpu::LaunchConfig items;
    items.stream = config.stream;
    items.block = gpu::Dim3{1, 1, 1};
    items.grid = gpu::Dim3{static_cast<unsigned>(perRow), static_cast<unsigned>((count + perRow - 1) / perRow), 1};
    return gpu::cpu::launchGrid(items, kernelName, [&](int x, int y) {
        const int item = y * perRow + x;
        if (item < count) fn(item);
    });
}

}  // namespace

bool fastLaunchApplies(const gpu::LaunchConfig& config, const SystemParameters& system, TovxTexture sampled,
                       TovxSurface output) {
    if (gpu::activeBackend() != gpu::Backend::Cpu || simdLevel() == SimdLevel::None) return false;
    if (system.dispatchCount >= 1 || system.width <= 0 || system.height <= 0) return false;
    const unsigned long long threadsX = 1ull * config.grid.x * config.block.x;
    const unsigned long long threadsY = 1ull * config.grid.y * config.block.y;
    if (config.grid.z != 1 || config.block.z != 1 || threadsX < static_cast<unsigned>(system.width) ||
        threadsY < static_cast<unsigned>(system.height))
        return false;
    if (!gpu::cpu::isLiveTexture(sampled) || !fastPathTextureSupported(sampled)) return false;
    if (!gpu::cpu::isLiveSurface(output)) return false;
    const TovxCpuSurface* s = reinterpret_cast<const TovxCpuSurface*>(output);
    return s->width >= system.width && s->height >= system.height;
}

gpu::Status launchFastGroups(const gpu::LaunchConfig& config, const char* kernelName, BlockFunction block,
                             const SystemParameters& system, const SourceConnections& sources,
                             const AnimatedParameters& animated, const BundledResources& bundled, TovxTexture input,
                             TovxTexture sampled, TovxSurface output) {
    std::lock_guard<std::mutex> lock(planesMutex);
    PlanarImage& planes = sharedPlanes;
    preparePlanarImage(sampled, planes);

    // The copy takes a moment next to the groups: left out of the progress the render's watch reports.
    const gpu::BatchWatch* watch = gpu::setBatchWatch(nullptr);
    gpu::Status status = launchItems(config, kernelName, planes.height + 2,
                                     [&](int row) { fillPlanarRows(sampled, planes, row - 1, row); });
    gpu::setBatchWatch(watch);
    if (status != gpu::Status::Success) return status;

    FastPassArgs args;
    args.system = system;
    args.sources = sources;
    args.params = animated;
    args.bundled = bundled;
    args.input = input;
    args.output = output;
    args.planar = &planes;
    // Tiles of 4 groups x 16 rows (64 x 16 pixels), walked along each band of rows, so the texels a tile's
    // bokeh discs reach stay in the core's cache instead of whole image rows.
    constexpr int kTileGroups = 4, kTileRows = kMaxBlockRows;
    const int groups = (system.width + kGroupWidth - 1) / kGroupWidth;
    const int tilesX = (groups + kTileGroups - 1) / kTileGroups;
    const int tilesY = (system.height + kTileRows - 1) / kTileRows;
    return launchItems(config, kernelName, tilesX * tilesY, [&](int tile) {
        const int g0 = (tile % tilesX) * kTileGroups, y0 = (tile / tilesX) * kTileRows;
        const int rows = system.height - y0 < kTileRows ? system.height - y0 : kTileRows;
        for (int g = g0; g < g0 + kTileGroups && g < groups; ++g) block(args, g * kGroupWidth, y0, rows);
    });
}

gpu::Status launchPostBlur(const gpu::LaunchConfig& config, const char* kernelName, const SystemParameters& system,
                           const SourceConnections& sources, const AnimatedParameters& animated, TovxTexture input,
                           TovxSurface output) {
    FastPassArgs args;
    args.system = system;
    args.sources = sources;
    args.params = animated;
    args.bundled = BundledResources{};
    args.input = input;
    args.output = output;
    args.planar = nullptr;
    PostBlurPlan plan;
    preparePostBlur(args, plan);

    if (plan.horizontal) {
        // A few rows per item: their lines stay in the core's cache while each group's taps read them.
        constexpr int kRows = 4;
        const int bands = (system.height + kRows - 1) / kRows;
        return launchItems(config, kernelName, bands, [&](int band) {
            const int y0 = band * kRows;
            postBlurRows(args, plan, y0, system.height - y0 < kRows ? system.height - y0 : kRows);
        });
    }
    // Tiles of one group by kPostBlurTileRows rows, walked along the band so its texel rows stay in cache.
    constexpr int kRows = kPostBlurTileRows;
    const int bands = (system.height + kRows - 1) / kRows;
    return launchItems(config, kernelName, bands * plan.groups, [&](int tile) {
        const int x0 = (tile % plan.groups) * plan.lanes, y0 = (tile / plan.groups) * kRows;
        postBlurTile(args, plan, x0, y0, system.height - y0 < kRows ? system.height - y0 : kRows);
    });
}

}  // namespace cpu
}  // namespace kernels
}  // namespace tovx
