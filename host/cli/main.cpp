// ofxhost: loads OFX bundles and lists, describes or renders their plug-ins from the command line.
#include "host/cli/Cli.h"

int main(int argc, char** argv) { return ofxhost::runCli(argc, argv); }
