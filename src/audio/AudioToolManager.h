// Finds the external audio-analysis tool; whether it is installed decides which audio controls exist.
#pragma once

#include <string>

class AudioToolManager {
public:
    // HOME + "/.config/ruzadivizi/tools/vantrel_audio" when that file can be read, else empty.
    static std::string getToolPath();
    static bool isInstalled();
};
