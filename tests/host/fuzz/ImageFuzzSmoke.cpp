// Stand-in for libFuzzer when it is not available: mutates the image seed corpus for a fixed number of rounds.
// Usage: image_fuzz_smoke [--iterations N] [--seed S] FILE_OR_DIR...
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern std::size_t g_imageFuzzDecoded;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes* g_current = nullptr;

// Leaves the input that crashed in the working directory, then dies as before.
void onFatalSignal(int sig) {
    if (g_current) {
        const int fd = ::open("image_fuzz_crash.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, g_current->data(), g_current->size());
            (void)ignored;
            ::close(fd);
        }
        const char note[] = "image fuzz: crashing input written to image_fuzz_crash.bin\n";
        ssize_t ignored = ::write(2, note, sizeof note - 1);
        (void)ignored;
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void addSeeds(const std::string& path, std::vector<Bytes>& seeds) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "image fuzz: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    if (S_ISDIR(info.st_mode)) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.') names.push_back(path + "/" + entry->d_name);
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());  // same corpus order on every machine
        for (const std::string& name : names) addSeeds(name, seeds);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sizes and counts that headers lie about.
const std::uint32_t kNumbers[] = {0,     1,     2,     3,     15,    16,         255,         256,        4095,
                                  16383, 16384, 65535, 65536, 65537, 0x7fffffff, 0x80000000u, 0xfffffffe, 0xffffffff};

Bytes mutate(const Bytes& input, const std::vector<Bytes>& seeds, std::mt19937& rng) {
    Bytes out = input;
    auto pick = [&rng](std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const int rounds = 1 + static_cast<int>(pick(3));
    for (int r = 0; r < rounds; ++r) {
        const std::size_t pos = pick(out.size() + 1);
        switch (pick(6)) {
        case 0:  // change a byte
            if (!out.empty()) out[pick(out.size())] = static_cast<std::uint8_t>(pick(256));
            break;
        case 1:  // a number where a size might be, in either byte order
            if (out.size() >= 4) {
                const std::uint32_t v = kNumbers[pick(sizeof kNumbers / sizeof kNumbers[0])];
                const std::size_t at = pick(out.size() - 3);
                const bool big = pick(2) == 0;
                for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (big ? 24 - 8 * i : 8 * i));
            }
            break;
        case 2:  // delete a run
            if (!out.empty())
                out.erase(out.begin() + static_cast<long>(std::min(pos, out.size() - 1)),
                          out.begin() + static_cast<long>(std::min(out.size(), pos + 1 + pick(64))));
            break;
        case 3:  // duplicate a run
            if (!out.empty()) {
                const std::size_t start = pick(out.size());
                const std::size_t n = std::min(out.size() - start, 1 + pick(256));
                const Bytes run(out.begin() + static_cast<long>(start), out.begin() + static_cast<long>(start + n));
                out.insert(out.begin() + static_cast<long>(pos), run.begin(), run.end());
            }
            break;
        case 4:  // splice in part of another seed
        {
            const Bytes& other = seeds[pick(seeds.size())];
            if (!other.empty()) {
                const std::size_t start = pick(other.size());
                const std::size_t n = std::min(other.size() - start, 1 + pick(512));
                out.insert(out.begin() + static_cast<long>(pos), other.begin() + static_cast<long>(start),
                           other.begin() + static_cast<long>(start + n));
            }
            break;
        }
        default:  // truncate
            out.resize(pick(out.size() + 1));
            break;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    long iterations = 2000;
    unsigned seed = 12345;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--iterations" && i + 1 < argc) {
            iterations = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            addSeeds(arg, seeds);
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "image fuzz: no seed files\n");
        return 2;
    }
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) std::signal(sig, onFatalSignal);

    // Every seed as it is (each must decode), then mutations.
    for (const Bytes& input : seeds) {
        g_current = &input;
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    if (g_imageFuzzDecoded != seeds.size()) {
        std::fprintf(stderr, "image fuzz: only %zu of %zu seeds decode\n", g_imageFuzzDecoded, seeds.size());
        return 1;
    }
    std::mt19937 rng(seed);
    Bytes input;
    for (long i = 0; i < iterations; ++i) {
        input = mutate(seeds[std::uniform_int_distribution<std::size_t>(0, seeds.size() - 1)(rng)], seeds, rng);
        g_current = &input;
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    g_current = nullptr;
    std::printf("image fuzz: %zu seeds, %ld mutated inputs (%zu decoded into pictures), seed %u, no crash\n",
                seeds.size(), iterations, g_imageFuzzDecoded - seeds.size(), seed);
    return 0;
}
