// Reports, from inside a module laid out as a bundle, where that module finds its factory presets.
#include <string>

#include "presets/PresetManager.h"

extern "C" __attribute__((visibility("default"))) const char* tovx_probe_factory_preset_directory() {
    static std::string directory;
    directory = PresetManager::getFactoryPresetDirectory("some_other_bundle");
    return directory.c_str();
}
