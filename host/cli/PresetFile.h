// --preset NAME|FILE: a saved preset's values, found where the plug-in keeps its factory and user presets.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ofxhost {

struct PresetValues {
    std::string path;
    std::vector<std::pair<std::string, std::string>> values;  // parameter name, value as --set takes it
};

// A FILE is a path (it holds '/' or ends in .xml); a NAME is looked up among the bundle's factory presets
// (Contents/Resources/presets/NAME.xml), then the user's ($HOME/.config/ruzadivizi/presets/<effect>/NAME.xml,
// preferring the folder named after `effectLabel`). Throws HostError naming what is wrong.
PresetValues readPreset(const std::string& nameOrFile, const std::string& bundlePath, const std::string& effectLabel);

}  // namespace ofxhost
