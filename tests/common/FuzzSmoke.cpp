// The mutation driver behind the fuzz smoke tests: deterministic for a seed, so a failing run repeats.
#include "tests/common/FuzzSmoke.h"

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
#include <random>
#include <sstream>

// Defined by whichever fuzz target is linked in. run feeds every seed and every mutation through
// it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzzsmoke {
namespace {

// The input being fed right now, read by the signal handler. It is null outside a feed, so a
// signal after the run writes no crash file.
const std::string* g_current = nullptr;
// Set once by run, before the handlers are installed.
const Setup* g_setup = nullptr;

// Leaves the input that crashed in the working directory, then dies as before.
void onFatalSignal(int sig) {
    // A signal that arrives before run has set both pointers only re-raises.
    if (g_current != nullptr && g_setup != nullptr) {
        // O_TRUNC replaces any crash file from an earlier run, so the file holds exactly this
        // input.
        const int fd = ::open(g_setup->crashFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, g_current->data(), g_current->size());
            (void)ignored;
            ::close(fd);
        }
        const char note[] = "fuzz smoke: the crashing input is in the working directory\n";
        ssize_t ignored = ::write(2, note, sizeof note - 1);
        (void)ignored;
    }
    // Restoring the default action and raising again ends the process with the original signal, so
    // the test runner still sees a crash.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// A directory adds every file beneath it, in sorted path order. An unreadable path exits with
// status 2 before any input runs.
void addSeeds(const std::string& path, std::vector<std::string>& seeds, const char* name) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "%s: cannot read %s\n", name, path.c_str());
        std::exit(2);
    }
    if (S_ISDIR(info.st_mode)) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(path.c_str())) {
            // Names starting with a dot are skipped, which drops "." and ".." as well as hidden
            // files.
            while (const dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.') names.push_back(path + "/" + entry->d_name);
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());  // same corpus order on every machine
        for (const std::string& n : names) addSeeds(n, seeds, name);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    seeds.push_back(buffer.str());
}

// Applies one to three random edits to a copy of input. Every size and offset comes from rng, so
// the same seed gives the same sequence of inputs.
std::string mutate(const std::string& input, const std::vector<std::string>& seeds, const Setup& setup,
                   std::mt19937& rng) {
    const std::vector<std::string>& tokens = setup.tokens;
    std::string out = input;
    // Uniform in [0, n-1]. When n is 0 it yields 0 instead of drawing over an empty range.
    auto pick = [&rng](size_t n) { return n == 0 ? size_t(0) : std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const int rounds = 1 + static_cast<int>(pick(3));
    for (int r = 0; r < rounds; ++r) {
        // Insert position in [0, size], so an edit can also append at the end.
        const size_t pos = pick(out.size() + 1);
        // Without numbers, pick returns 0..6, and 6 falls through to the repeat-token default.
        // With numbers, 7 also reaches the four-byte overwrite.
        switch (pick(setup.numbers.empty() ? 7 : 8)) {
        case 0:  // flip a byte
            if (!out.empty()) out[pick(out.size())] = static_cast<char>(pick(256));
            break;
        case 1:  // delete a run
            // Removes up to 64 bytes starting one before pos, and erase clips the run at the end.
            // For example, pos 3 on "abcd" with length 10 leaves "ab".
            if (!out.empty()) out.erase(pos > 0 ? pos - 1 : 0, 1 + pick(64));
            break;
        case 2: {  // insert a token, often between elements so the document stays well-formed
            size_t at = pos;
            if (pick(2) == 0) {
                // Half the time the token goes right after the next '>', which in XML text places
                // it between tags.
                const size_t gt = out.find('>', pos);
                at = gt == std::string::npos ? pos : gt + 1;
            }
            if (!tokens.empty()) out.insert(at, tokens[pick(tokens.size())]);
            break;
        }
        case 3:  // duplicate a run
            if (!out.empty()) out.insert(pos, out.substr(pick(out.size()), 1 + pick(256)));
            break;
        case 4: {  // splice in part of another seed
            const std::string& other = seeds[pick(seeds.size())];
            // Takes up to 512 bytes from a random offset of any seed, possibly the one being
            // mutated.
            if (!other.empty()) out.insert(pos, other.substr(pick(other.size()), 1 + pick(512)));
            break;
        }
        case 5:  // truncate
            // New length in [0, size]. A pick of zero empties the input.
            out.resize(pick(out.size() + 1));
            break;
        case 7:  // a number where a size might be, in either byte order
            if (out.size() >= 4) {
                const std::uint32_t v = setup.numbers[pick(setup.numbers.size())];
                // at is at most size-4, so all four bytes stay inside the input. For size 4, at is
                // always 0.
                const size_t at = pick(out.size() - 3);
                const bool big = pick(2) == 0;
                // Big-endian order writes the high byte first: v = 0x01020304 gives bytes 01 02 03
                // 04, while little-endian gives 04 03 02 01.
                for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (big ? 24 - 8 * i : 8 * i));
            }
            break;
        default: {  // repeat a token many times (deep nesting, long lists)
            if (tokens.empty()) break;
            const std::string& token = tokens[pick(tokens.size())];
            // Inserts 1 to 2000 copies, long enough to build deep nesting or very long lists.
            const size_t count = 1 + pick(2000);
            std::string run;
            run.reserve(token.size() * count);
            for (size_t i = 0; i < count; ++i) run += token;
            out.insert(pos, run);
            break;
        }
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> xmlMarkupTokens() {
    return {"<",         ">",   "</",   "/>",  "\"",           "'", "=", "&amp;", "&#0;", "&#xFFFFFFFF;",
            "<![CDATA[", "]]>", "<!--", "-->", "<!DOCTYPE x ["};
}

// Returns 0 when nothing crashed and 1 when checkSeeds reports a problem. A crash ends the process
// from the signal handler instead.
int run(int argc, char** argv, const Setup& setup) {
    long iterations = 2000;
    unsigned seed = 12345;
    std::vector<std::string> seeds = setup.extraSeeds;
    // Any argument other than the two flags is a seed file or folder. A flag with no value after
    // it is read as a path.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--iterations" && i + 1 < argc)
            iterations = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--seed" && i + 1 < argc)
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else
            addSeeds(arg, seeds, setup.name);
    }
    // An empty seed keeps the seed picks below from drawing over an empty range.
    if (seeds.empty()) seeds.emplace_back();

    g_setup = &setup;
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) std::signal(sig, onFatalSignal);
    // Seeds run unmutated first: extraSeeds, then the command-line files in order.
    for (const std::string& input : seeds) {
        g_current = &input;
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    // Runs after the plain seeds and before any mutation. The count it gets includes the empty
    // seed added when none were given.
    if (setup.checkSeeds) {
        const std::string problem = setup.checkSeeds(seeds.size());
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: %s\n", setup.name, problem.c_str());
            return 1;
        }
    }
    // Mutations get their own generator from seed, so --seed 7 replays the same inputs for the
    // same corpus.
    std::mt19937 rng(seed);
    std::string input;
    for (long i = 0; i < iterations; ++i) {
        input = mutate(seeds[std::uniform_int_distribution<size_t>(0, seeds.size() - 1)(rng)], seeds, setup, rng);
        g_current = &input;
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    // Cleared before printing, so the handler no longer points at input.
    g_current = nullptr;
    // The summary string is a temporary that lives until printf returns, so its c_str stays valid
    // during the call.
    std::printf("%s: %zu seeds, %ld mutated inputs%s, seed %u, no crash\n", setup.name, seeds.size(), iterations,
                setup.summary ? (" (" + setup.summary() + ")").c_str() : "", seed);
    return 0;
}

}  // namespace fuzzsmoke
