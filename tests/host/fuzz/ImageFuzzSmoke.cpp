// The image fuzz target's smoke run for the test suite: the corpus as seeds (each must decode), then mutations.
#include <cstddef>
#include <string>

#include "tests/common/FuzzSmoke.h"

extern std::size_t g_imageFuzzDecoded;

namespace {

std::size_t g_seeds = 0;

std::string everySeedDecodes(std::size_t seeds) {
    g_seeds = seeds;
    if (g_imageFuzzDecoded == seeds) return {};
    return "only " + std::to_string(g_imageFuzzDecoded) + " of " + std::to_string(seeds) + " seeds decode";
}

}  // namespace

int main(int argc, char** argv) {
    fuzzsmoke::Setup setup;
    setup.name = "image fuzz";
    setup.crashFile = "image_fuzz_crash.bin";
    setup.numbers = {0,     1,     2,     3,     15,    16,         255,         256,        4095,
                     16383, 16384, 65535, 65536, 65537, 0x7fffffff, 0x80000000u, 0xfffffffe, 0xffffffff};
    setup.checkSeeds = everySeedDecodes;
    setup.summary = [] { return std::to_string(g_imageFuzzDecoded - g_seeds) + " decoded into pictures"; };
    return fuzzsmoke::run(argc, argv, setup);
}
