// The tool's options: which sound to analyse, whether to separate or re-analyse stems, and where to write.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct ToolOptions {
    std::string input;
    std::string output;  // empty: the sound file's companion path
    bool stems = false;
    std::string model;  // empty: the default model, or for --analyze-stems the newest stem folder
    bool analyzeStems = false;
    bool incremental = false;
    bool help = false;
};

// A mistake on the command line, as opposed to a failure of the analysis.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

ToolOptions parseCommandLine(const std::vector<std::string>& args);
const char* usageText();
