// Stand-in for libFuzzer when it is not available: mutates a seed corpus for a fixed number of rounds.
// Usage: definition_fuzz_smoke [--iterations N] [--seed S] FILE_OR_DIR...
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "definition/EmbeddedDefinition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern size_t g_definitionFuzzParsed;

namespace {

const std::string* g_current = nullptr;

// Leaves the input that crashed next to the working directory, then dies as before.
void onFatalSignal(int sig) {
    if (g_current != nullptr) {
        const int fd = ::open("definition_fuzz_crash.xml", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, g_current->data(), g_current->size());
            (void)ignored;
            ::close(fd);
        }
        const char note[] = "definition fuzz: crashing input written to definition_fuzz_crash.xml\n";
        ssize_t ignored = ::write(2, note, sizeof note - 1);
        (void)ignored;
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

void addSeeds(const std::string& path, std::vector<std::string>& seeds) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "definition fuzz: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    if (S_ISDIR(info.st_mode)) {
        DIR* dir = ::opendir(path.c_str());
        std::vector<std::string> names;
        while (dir != nullptr) {
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                break;
            }
            if (entry->d_name[0] != '.') {
                names.push_back(path + "/" + entry->d_name);
            }
        }
        if (dir != nullptr) {
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());  // same corpus order on every machine
        for (const std::string& name : names) {
            addSeeds(name, seeds);
        }
        return;
    }
    std::string text;
    if (readFile(path, text)) {
        seeds.push_back(text);
    }
}

// Fragments that steer mutations toward the parser's interesting paths.
const char* const kTokens[] = {
    "<",
    ">",
    "</",
    "/>",
    "\"",
    "'",
    "=",
    "&amp;",
    "&#0;",
    "&#xFFFFFFFF;",
    "<![CDATA[",
    "]]>",
    "<!--",
    "-->",
    "<!DOCTYPE x [",
    "<?x ?>",
    "nan",
    "inf",
    "-inf",
    "1e999",
    "-1e999",
    "1e-400",
    "0",
    "-1",
    "2147483648",
    "99999999999999999999",
    " (2)",
    ",",
    ",,",
    "param:",
    "<parameter name=\"p\" type=\"vec2\" default=\"1,2\"/>",
    "<group name=\"G\"><parameter>p</parameter></group>",
    "<page name=\"P\"><group>G</group></page>",
    "<top-level/>",
    "<process><cuda file=\"k\" dispatch=\"count\"/></process>",
    "<buffer name=\"b\" type=\"float\" count=\"1\"/>",
    "<vector center=\"c\"><radius param=\"r\"/></vector>",
    "type=\"choice\"",
    "type=\"vec2\"",
    "resolution_scaled=\"1\"",
    "#0F8",
    "slots=\"2\"",
    "<target name=\"p\"/>",
    "inc=\"0\"",
    "displayMax=\"1e308\"",
    "displayMin=\"-1e308\"",
};

std::string mutate(const std::string& input, const std::vector<std::string>& seeds, std::mt19937& rng) {
    std::string out = input;
    auto pick = [&rng](size_t n) { return n == 0 ? size_t(0) : std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const int rounds = 1 + static_cast<int>(pick(3));
    for (int r = 0; r < rounds; ++r) {
        const size_t pos = pick(out.size() + 1);
        switch (pick(7)) {
        case 0:  // flip a byte
            if (!out.empty()) out[pick(out.size())] = static_cast<char>(pick(256));
            break;
        case 1:  // delete a run
            if (!out.empty()) out.erase(pos > 0 ? pos - 1 : 0, 1 + pick(64));
            break;
        case 2:  // insert a token, often between elements so the document stays well-formed
        {
            size_t at = pos;
            if (pick(2) == 0) {
                const size_t gt = out.find('>', pos);
                at = gt == std::string::npos ? pos : gt + 1;
            }
            out.insert(at, kTokens[pick(sizeof kTokens / sizeof kTokens[0])]);
            break;
        }
        case 3:  // duplicate a run
            if (!out.empty()) {
                const size_t start = pick(out.size());
                out.insert(pos, out.substr(start, 1 + pick(256)));
            }
            break;
        case 4:  // splice in part of another seed
        {
            const std::string& other = seeds[pick(seeds.size())];
            if (!other.empty()) {
                const size_t start = pick(other.size());
                out.insert(pos, other.substr(start, 1 + pick(512)));
            }
            break;
        }
        case 5:  // truncate
            out.resize(pick(out.size() + 1));
            break;
        default:  // repeat a token many times (deep nesting, long lists)
        {
            const std::string token = kTokens[pick(sizeof kTokens / sizeof kTokens[0])];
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

int main(int argc, char** argv) {
    long iterations = 2000;
    unsigned seed = 12345;
    std::vector<std::string> seeds;
    seeds.emplace_back(tovx::embeddedDefinitionXML());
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

    std::signal(SIGSEGV, onFatalSignal);
    std::signal(SIGABRT, onFatalSignal);
    std::signal(SIGBUS, onFatalSignal);
    std::signal(SIGFPE, onFatalSignal);

    // Every seed as it is, then mutations.
    for (const std::string& input : seeds) {
        g_current = &input;
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    std::mt19937 rng(seed);
    std::string input;
    for (long i = 0; i < iterations; ++i) {
        input = mutate(seeds[std::uniform_int_distribution<size_t>(0, seeds.size() - 1)(rng)], seeds, rng);
        g_current = &input;
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    g_current = nullptr;
    std::printf("definition fuzz: %zu seeds, %ld mutated inputs (%zu parsed as definitions), seed %u, no crash\n",
                seeds.size(), iterations, g_definitionFuzzParsed, seed);
    return 0;
}
