// Measures how soon a heavy frame returns after the host asks it to abort, on the CPU back end.
//
// Usage: abort_latency [WIDTH HEIGHT [REPEATS]]   (defaults 1920 x 1080, 3)
// The frame uses the heaviest sampling in range. Another thread asks for the abort at a few moments into the
// frame, as a host's cancel button would; prints one JSON line with each delay's latencies in milliseconds (from
// the request to the render's return). Exits non-zero when an aborted frame does not fail.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/render/RenderHarness.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 1920;
    const int height = argc > 2 ? std::atoi(argv[2]) : 1080;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
    if (width < 16 || height < 16 || repeats < 1) {
        std::fprintf(stderr, "usage: abort_latency [WIDTH HEIGHT [REPEATS]]\n");
        return 2;
    }
    tovxtest::Harness h(TOVX_SHIPPED_BUNDLE, {{"Source", tovxtest::patternImage(width, height)}}, width, height);
    h.set("blur_radius", "200");
    h.set("min_samples", "512");
    h.set("max_samples", "1024");
    h.set("oversample", "4");
    h.set("sample_divisor", "1");

    std::string json =
        "{\"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height) + ", \"latencies_ms\": {";
    const int delaysMs[] = {200, 1000, 3000};
    for (std::size_t d = 0; d < sizeof delaysMs / sizeof delaysMs[0]; ++d) {
        std::vector<double> latencies;
        for (int r = 0; r < repeats; ++r) {
            h.instance->startAbortCount(0);
            Clock::time_point asked;
            std::thread canceller([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs[d]));
                asked = Clock::now();
                h.instance->startAbortCount(1);
            });
            const OfxStatus status = h.render(0.0);
            const Clock::time_point returned = Clock::now();
            canceller.join();
            if (status == kOfxStatOK) {
                std::fprintf(stderr, "abort_latency: the frame finished before the abort at %d ms\n", delaysMs[d]);
                return 1;
            }
            latencies.push_back(millisecondsBetween(asked, returned));
        }
        std::sort(latencies.begin(), latencies.end());
        char entry[160];
        std::snprintf(entry, sizeof entry, "%s\"%d\": {\"median\": %.1f, \"max\": %.1f}", d ? ", " : "", delaysMs[d],
                      latencies[latencies.size() / 2], latencies.back());
        json += entry;
    }
    json += "}}";
    std::printf("%s\n", json.c_str());
    return 0;
}
