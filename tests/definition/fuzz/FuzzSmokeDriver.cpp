// The definition fuzz target's smoke run for the test suite: the embedded definition and the corpus as seeds,
// then mutations.
#include <cstddef>
#include <string>

#include "definition/EmbeddedDefinition.h"
#include "tests/common/FuzzSmoke.h"

// Defined alongside the fuzz target; the summary lambda below reads it to report how many inputs
// parsed as definitions.
extern size_t g_definitionFuzzParsed;

int main(int argc, char** argv) {
    // Every setting is filled in before the single call to fuzzsmoke::run, which receives argc and
    // argv unchanged.
    fuzzsmoke::Setup setup;
    setup.name = "definition fuzz";
    setup.crashFile = "definition_fuzz_crash.xml";
    // The tokens start from the shared XML markup set; the definition-specific ones are appended
    // after it, so both sets are offered.
    setup.tokens = fuzzsmoke::xmlMarkupTokens();
    // Appended tokens include non-finite and out-of-range numbers, 2147483648 (one above the
    // largest 32-bit signed int), list separators, and whole or partial parameter, group, page,
    // process and buffer elements and attributes.
    setup.tokens.insert(setup.tokens.end(), {"<?x ?>",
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
                                             "displayMin=\"-1e308\""});
    // The embedded definition is added as an extra seed, so a well-formed definition is among the
    // seeds next to the corpus.
    setup.extraSeeds = {tovx::embeddedDefinitionXML()};
    // The lambda reads the counter only when it is called, so it reports the count at that moment
    // rather than at setup time.
    setup.summary = [] { return std::to_string(g_definitionFuzzParsed) + " parsed as definitions"; };
    // Whatever fuzzsmoke::run returns becomes the process exit status seen by the test suite.
    return fuzzsmoke::run(argc, argv, setup);
}
