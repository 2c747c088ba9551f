// The ofxhost command line: sub-commands, options, JSON on stdout and one-line errors on stderr.
#pragma once

namespace ofxhost {

// Returns the process exit code: 0 on success, 1 when something failed, 2 for a usage error.
int runCli(int argc, char** argv);

}  // namespace ofxhost
