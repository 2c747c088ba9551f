// The preset fuzz target's smoke run for the test suite: seeds from the corpus, then mutations.
#include <cstddef>
#include <string>

#include "tests/common/FuzzSmoke.h"

// Defined in the fuzz target, which counts the inputs that produced at least one value.
extern size_t g_presetFuzzLoaded;

// Fills in a Setup and hands it, with the command line, to fuzzsmoke::run, whose result becomes
// the exit status.
int main(int argc, char** argv) {
    fuzzsmoke::Setup setup;
    setup.name = "preset fuzz";
    setup.crashFile = "preset_fuzz_crash.xml";
    setup.tokens = fuzzsmoke::xmlMarkupTokens();
    // Adds tokens that push mutations into the reader's number and type handling: non-finite
    // words, exponents that overflow or underflow, a value just above the largest float,
    // 2147483648 one past the largest 32-bit int, empty and doubled vector separators, preset
    // markup, and one type attribute per kind.
    setup.tokens.insert(setup.tokens.end(), {"<?xml version=\"1.0\"?>",
                                             "nan",
                                             "-nan",
                                             "inf",
                                             "-inf",
                                             "Infinity",
                                             "1e999",
                                             "-1e999",
                                             "1e-400",
                                             "3.4028236e38",
                                             "0",
                                             "-1",
                                             "2147483648",
                                             ",",
                                             ",,",
                                             "<preset>",
                                             "</preset>",
                                             "<meta>",
                                             "<effect>E</effect>",
                                             "<parameters>",
                                             "</parameters>",
                                             "<param name=\"a\" type=\"float\" value=\"1\"/>",
                                             "<param name=\"v\" type=\"vec4\" value=\"1,2,3,4\"/>",
                                             "type=\"float\"",
                                             "type=\"int\"",
                                             "type=\"choice\"",
                                             "type=\"bool\"",
                                             "type=\"vec2\"",
                                             "type=\"vec3\"",
                                             "type=\"color\"",
                                             "type=\"vec4\"",
                                             "type=\"color_rgba\"",
                                             "type=\"string\"",
                                             "type=\"filepath\"",
                                             "name=\"\"",
                                             "value=\"\""});
    // The summary prints the count of inputs that gave values, so a run whose mutations never get
    // past the reader's early rejections shows a count of zero.
    setup.summary = [] { return std::to_string(g_presetFuzzLoaded) + " gave values"; };
    return fuzzsmoke::run(argc, argv, setup);
}
