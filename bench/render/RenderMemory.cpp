// Renders many frames on one instance and reports resident memory after the first and the last frame.
//
// Usage: render_memory [--echo] [FRAMES] [WIDTH HEIGHT [BLEND]]   (defaults 200, 256 x 144, blend 1)
// --echo renders the temporal test bundle's echo, which keeps an accumulation buffer across frames, instead of
// the shipped lens blur. Prints one JSON line; exits non-zero when a frame fails. Growth after the first frame
// means a leak.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "tests/render/RenderHarness.h"

namespace {

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const bool echo = argc > 1 && std::string(argv[1]) == "--echo";
    if (echo) {
        --argc;
        ++argv;
    }
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    const int width = argc > 3 ? std::atoi(argv[2]) : 256;
    const int height = argc > 3 ? std::atoi(argv[3]) : 144;
    const std::string blend = argc > 4 ? argv[4] : "1";
    if (frames < 2 || width < 16 || height < 16) {
        std::fprintf(stderr, "usage: render_memory [--echo] [FRAMES>=2] [WIDTH HEIGHT [BLEND]]\n");
        return 2;
    }
    tovxtest::Harness h(echo ? TOVX_TEMPORAL_BUNDLE : TOVX_SHIPPED_BUNDLE,
                        {{"Source", tovxtest::patternImage(width, height)}}, width, height);
    if (!echo) {
        // Occlusion animates with time, so every frame does the full work.
        h.set("fg_texture", "3");
        h.set("fg_opacity", "0.8");
    }
    h.set("Blend", blend);
    long afterFirst = 0;
    long peak = 0;
    for (int frame = 0; frame < frames; ++frame) {
        if (h.render(frame) != kOfxStatOK) {
            std::fprintf(stderr, "render_memory: frame %d failed\n", frame);
            return 1;
        }
        const long rss = residentKiB();
        if (frame == 0) afterFirst = rss;
        if (std::getenv("RENDER_MEMORY_TRACE")) std::fprintf(stderr, "frame %d rss %ld\n", frame, rss);
        peak = std::max(peak, rss);
    }
    const long afterLast = residentKiB();
    std::printf(
        "{\"effect\": \"%s\", \"frames\": %d, \"width\": %d, \"height\": %d, \"blend\": %s, \"rssAfterFirstKiB\": %ld, "
        "\"rssAfterLastKiB\": %ld, "
        "\"peakKiB\": %ld, \"growthKiB\": %ld}\n",
        echo ? "echo" : "lens blur", frames, width, height, blend.c_str(), afterFirst, afterLast, peak,
        afterLast - afterFirst);
    return 0;
}
