// Renders many frames on one instance and reports resident memory (and, when soaking, open descriptors).
//
// Usage: render_memory [--echo] [FRAMES] [WIDTH HEIGHT [BLEND]]   (defaults 200, 256 x 144, blend 1)
//        render_memory --soak [FRAMES [WIDTH HEIGHT]]               (defaults 1000, 256 x 144)
// --echo renders the temporal test bundle's echo, which keeps an accumulation buffer across frames, instead of
// the shipped lens blur. --soak changes parameters every frame (radius, blades, cat's eye, occlusion, falloff,
// quality) and the image size every 50 frames, as an artist scrubbing a comp would, and reports first, last and
// maximum of resident memory and open descriptors after a warm-up of one full size cycle. Prints one JSON line;
// exits non-zero when a frame fails. Growth after the first frame (after the warm-up when soaking) means a leak.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

long openDescriptors() {
    long count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count - 1;  // the listing's own descriptor
}

// Gives the instance new Source and output images of another size, as a host does when the comp changes.
void resize(tovxtest::Harness& h, int width, int height) {
    h.width = width;
    h.height = height;
    h.output = std::make_shared<ofxhost::PixelBuffer>(width, height, ofxhost::BitDepth::Float, 0);
    auto source = std::make_shared<ofxhost::PixelBuffer>(width, height, ofxhost::BitDepth::Float, 0);
    source->fill(tovxtest::patternImage(width, height));
    h.inputs["Source"] = source;
    const double size[2] = {double(width), double(height)};
    h.instance->props().setDoubleN(kOfxImageEffectPropProjectSize, 2, size);
    h.instance->props().setDoubleN(kOfxImageEffectPropProjectExtent, 2, size);
    for (const auto& clip : h.instance->clips()) {
        if (clip->name() == kOfxImageEffectOutputClipName) clip->connect(h.output, {0, 0, size[0], size[1]});
        if (clip->name() == "Source") clip->connect(source, {0, 0, size[0], size[1]});
    }
}

struct Reading {
    long first = 0, last = 0, max = 0;
    void add(long value, bool isFirst) {
        if (isFirst) first = value;
        last = value;
        max = std::max(max, value);
    }
};

int soak(int frames, int width, int height) {
    tovxtest::Harness h(TOVX_SHIPPED_BUNDLE, {{"Source", tovxtest::patternImage(width, height)}}, width, height);
    const int sizeEvery = 50;
    const int sizes[][2] = {{width, height}, {width * 5 / 4, height * 5 / 4}, {width * 3 / 4, height * 3 / 4}};
    const int sizeCount = 3;
    const int warmUp = sizeEvery * sizeCount;  // every size and texture has been made once
    if (frames <= warmUp) {
        std::fprintf(stderr, "render_memory: --soak needs more than %d frames\n", warmUp);
        return 2;
    }
    Reading rss, fds;
    for (int frame = 0; frame < frames; ++frame) {
        if (frame % sizeEvery == 0) {
            const int* size = sizes[(frame / sizeEvery) % sizeCount];
            resize(h, size[0], size[1]);
        }
        h.set("blur_radius", std::to_string(5 + (frame * 7) % 60));
        h.set("blade_count", std::to_string(3 + frame % 10));
        h.set("aperture_enable", frame % 4 == 0 ? "false" : "true");
        h.set("catseye_enable", frame % 3 == 0 ? "true" : "false");
        h.set("catseye_strength", std::to_string((frame % 11) / 10.0));
        h.set("fg_texture", std::to_string(frame % 6));
        h.set("fg_opacity", std::to_string((frame % 5) / 4.0));
        h.set("falloff_enable", frame % 2 == 0 ? "true" : "false");
        h.set("falloff_type", std::to_string(frame % 3));  // the blur-map type with no map connected too
        h.set("falloff_strength", std::to_string((frame % 7) / 6.0));
        h.set("quality_preset", std::to_string(frame % 2));  // draft qualities keep a thousand frames to minutes
        if (h.render(frame) != kOfxStatOK) {
            std::fprintf(stderr, "render_memory: frame %d failed\n", frame);
            return 1;
        }
        if (frame < warmUp) continue;
        rss.add(residentKiB(), frame == warmUp);
        fds.add(openDescriptors(), frame == warmUp);
        if (std::getenv("RENDER_MEMORY_TRACE"))
            std::fprintf(stderr, "frame %d rss %ld fds %ld\n", frame, rss.last, fds.last);
    }
    std::printf("{\"effect\": \"lens blur soak\", \"frames\": %d, \"warmUpFrames\": %d, \"sizeChangeEvery\": %d, "
                "\"rssFirstKiB\": %ld, \"rssLastKiB\": %ld, \"rssMaxKiB\": %ld, \"fdsFirst\": %ld, \"fdsLast\": %ld, "
                "\"fdsMax\": %ld}\n",
                frames, warmUp, sizeEvery, rss.first, rss.last, rss.max, fds.first, fds.last, fds.max);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--soak") {
        const int frames = argc > 2 ? std::atoi(argv[2]) : 1000;
        const int width = argc > 4 ? std::atoi(argv[3]) : 256;
        const int height = argc > 4 ? std::atoi(argv[4]) : 144;
        if (width < 16 || height < 16) {
            std::fprintf(stderr, "usage: render_memory --soak [FRAMES [WIDTH>=16 HEIGHT>=16]]\n");
            return 2;
        }
        return soak(frames, width, height);
    }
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
