// Writes the analysis benchmark's three-minute song to a path, for timing the tool by hand.
#include <cstdio>
#include <exception>

#include "bench/audio/BenchTrack.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_bench_track OUTPUT.wav\n");
        return 2;
    }
    try {
        benchtrack::writeBenchTrack(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_bench_track: %s\n", e.what());
        return 1;
    }
    return 0;
}
