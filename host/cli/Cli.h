// The ofxhost command line: sub-commands, options, JSON on stdout and one-line errors on stderr.
#pragma once

#include <string>
#include <vector>

namespace ofxhost {

// Sub-commands an option applies to.
enum CommandBit : unsigned { kList = 1, kDescribe = 2, kRender = 4, kOverlay = 8, kParams = 16 };

struct OptionSpec {
    const char* name;   // "--input"
    const char* value;  // what follows it in help ("CLIP=FILE"); null for a flag
    unsigned commands;  // CommandBit mask
    const char* help;
};

// Every option the parser accepts, in the order --help lists them.
const std::vector<OptionSpec>& optionTable();
std::string helpText();
// One sub-command's usage and options; empty for an unknown sub-command.
std::string helpText(const std::string& command);
// Parses a command line given without the program name ("render", "B", "--time", "1"); returns an empty string
// when the parser accepts it, else the usage error.
std::string checkCommandLine(const std::vector<std::string>& args);

// Returns the process exit code: 0 on success, 1 when something failed, 2 for a usage error.
int runCli(int argc, char** argv);

}  // namespace ofxhost
