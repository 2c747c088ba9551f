// The analysis fuzz targets' smoke run for the test suite: seeds from the corpus, then mutations.
#include "tests/audio/fuzz/AnalysisFuzzCheck.h"

int main(int argc, char** argv) { return fuzzsmoke::run(argc, argv, analysisFuzzSetup()); }
