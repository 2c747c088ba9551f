// A stand-in for libFuzzer where it is not available: every seed, then a fixed number of mutations of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzsmoke {

struct Setup {
    const char* name;                     // "preset fuzz": the prefix of every line printed
    const char* crashFile;                // where an input that crashes is left, in the working directory
    std::vector<std::string> tokens;      // fragments that steer mutations toward the target's paths
    std::vector<std::string> extraSeeds;  // seeds besides the files given on the command line
    std::vector<std::uint32_t> numbers;   // written over four bytes, in either byte order: sizes headers lie about
    std::string (*summary)() = nullptr;   // what the run reached, appended to the closing line
    // Checked after the seeds ran unmutated: a message ends the run with a failure (for example a seed that no
    // longer reaches the code under test).
    std::string (*checkSeeds)(std::size_t seeds) = nullptr;
};

// Markup that steers mutations of XML text: tags, quotes, entities, comments, CDATA and a doctype.
std::vector<std::string> xmlMarkupTokens();

// Usage: PROGRAM [--iterations N] [--seed S] FILE_OR_DIR... Feeds every input to LLVMFuzzerTestOneInput.
int run(int argc, char** argv, const Setup& setup);

}  // namespace fuzzsmoke
