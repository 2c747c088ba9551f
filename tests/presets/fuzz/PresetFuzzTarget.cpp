// libFuzzer entry for the preset reader: any bytes give a status and values that keep the reader's promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "log/Logger.h"
#include "presets/PresetManager.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// The log goes to a private folder, errors only: the reader logs every bad input.
void quietLog() {
    static const bool done = [] {
        char pattern[] = "/tmp/tovx_preset_fuzz_XXXXXX";
        const char* dir = mkdtemp(pattern);
        Logger& log = Logger::getInstance();
        if (dir) log.setLogDirectoryForTesting(dir);
        log.setEffectName("preset_fuzz");
        log.setDebugLevel(LOG_ERROR);
        return true;
    }();
    (void)done;
}

}  // namespace

// How many inputs gave values; the smoke driver reports it so a pass that never reaches them is visible.
size_t g_presetFuzzLoaded = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A NUL byte cannot come from the file's text: whatever is left of it was never cleared.
    const std::string stale(1, '\0');
    std::string effect = stale, version = stale;
    PresetManager::PresetLoadStatus status = PresetManager::ReadFailed;
    const std::map<std::string, ParameterValue> values =
        PresetManager::loadPresetFromString(text, effect, version, &status);
    if (values.empty())
        require(status == PresetManager::NotXml || status == PresetManager::NotAPreset ||
                status == PresetManager::NoValues);
    else
        require(status == PresetManager::Loaded);
    require(effect != stale && version != stale);
    if (!values.empty()) ++g_presetFuzzLoaded;
    for (const auto& [name, value] : values) {
        require(!name.empty());
        // Numbers from a preset are finite, and no conversion of any value makes them otherwise.
        require(std::isfinite(value.asDouble()) && std::isfinite(value.asFloat()));
        float c[4];
        value.asVec4(c[0], c[1], c[2], c[3]);
        for (float component : c) require(std::isfinite(component));
        switch (value.getKind()) {
        case ParameterValue::DOUBLE: require(std::isfinite(value.scalar.d)); break;
        case ParameterValue::VEC2:
        case ParameterValue::VEC3:
        case ParameterValue::VEC4:
            require(std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z) &&
                    std::isfinite(value.w));
            break;
        case ParameterValue::INT:
        case ParameterValue::BOOL:
        case ParameterValue::STRING: break;
        default: require(false);
        }
        value.asString();
    }
    return 0;
}
