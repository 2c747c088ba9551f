// The preset store: writes and reads preset XML files and knows where user and factory presets live.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "render/ParameterValue.h"

class XMLEffectDefinition;

class PresetManager {
public:
    // Why a load gave nothing; presetLoadStatusMessage turns it into the sentence users see.
    enum PresetLoadStatus : int {
        Loaded = 0,
        ReadFailed = 1,
        NotXml = 2,
        NotAPreset = 3,
        NoValues = 4,
    };

    // Writes the declared parameters (definition order) and then the framework's own values (name
    // order). The file is replaced atomically: on any failure the previous file stays as it was.
    static bool savePreset(const std::string& path, const std::string& effectName, const std::string& version,
                           const std::map<std::string, ParameterValue>& values, const XMLEffectDefinition& definition);

    static std::map<std::string, ParameterValue> loadPreset(const std::string& path, std::string& effectName,
                                                            std::string& version, PresetLoadStatus* status = nullptr);
    static std::map<std::string, ParameterValue> loadPresetFromString(const std::string& xml, std::string& effectName,
                                                                      std::string& version,
                                                                      PresetLoadStatus* status = nullptr);
    static const char* presetLoadStatusMessage(int status);

    // True when the file names an effect and it is the display name or the persistent name.
    static bool effectNameMatches(const std::string& fileEffectName, const std::string& displayName,
                                  const std::string& persistentName);

    // Preset names as users type them. A trailing ".xml" is dropped; a name that is empty, made only of
    // points, or holds '/', '\' or a NUL byte is refused, so a preset never lands outside its folder.
    static bool isValidPresetName(const std::string& name);
    static std::string stripXmlSuffix(const std::string& name);
    // directory + "/" + name + ".xml", or empty (with an error line) for a refused name.
    static std::string presetPathForName(const std::string& directory, const std::string& name);

    // HOME (or /tmp) + "/.config/ruzadivizi/presets/" + persistent name.
    static std::string getUserPresetDirectory(const std::string& persistentName);
    // "Contents/Resources/presets" of the bundle holding the running plug-in binary; the fixed
    // /usr/OFX/Plugins location of the named bundle only when the binary's bundle cannot be told.
    static std::string getFactoryPresetDirectory(const std::string& bundleName);
    // The ".ofx.bundle" folder that holds the running plug-in binary, or empty.
    static std::string getRunningBundleDirectory();
    // The bundle folder of a binary at <bundle>.ofx.bundle/Contents/<arch>/<name>.ofx, or empty.
    static std::string bundleDirectoryOfBinary(const std::string& binaryPath);
    // Replaces how the running binary's path is found (tests); an empty function restores dladdr.
    static void setBinaryPathLookup(std::function<std::string()> lookup);

    static bool ensureDirectoryExists(const std::string& path);
    // Copies the bundle's factory presets into the user folder; existing user files are never touched.
    static void installFactoryPresets(const std::string& bundlePath, const std::string& persistentName);

    // Local time as "%Y-%m-%dT%H:%M:%S".
    static std::string getCurrentTimestamp();
    // The type name written for a declared type: double -> float, color -> vec3, color_rgba -> vec4.
    static std::string getTypeString(const std::string& declaredType);

    static std::vector<std::string> splitString(const std::string& text, char separator);
    static bool fileExists(const std::string& path);
    static bool createDirectoryRecursive(const std::string& path);
    // Replaces the destination atomically, so a failed copy never leaves half a file.
    static bool copyFile(const std::string& source, const std::string& destination);
    // Entry names except "." and "..", unsorted; empty when the folder cannot be opened.
    static std::vector<std::string> listDirectory(const std::string& path);
    static bool endsWith(const std::string& text, const std::string& suffix);
    // Entries ending in ".xml" (exact case) without that suffix, sorted by bytes.
    static std::vector<std::string> listPresetNames(const std::string& directory);
};
