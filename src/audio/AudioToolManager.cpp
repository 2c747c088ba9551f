// Locating the audio-analysis tool under the user's configuration folder.
#include "audio/AudioToolManager.h"

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

std::string AudioToolManager::getToolPath() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::string();
    }
    const std::string path = std::string(home) + "/.config/ruzadivizi/tools/vantrel_audio";
    // A folder of that name opens on Linux but is no tool.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::string();
    }
    std::ifstream probe(path, std::ios::binary);
    return probe.is_open() ? path : std::string();
}

bool AudioToolManager::isInstalled() { return !getToolPath().empty(); }
