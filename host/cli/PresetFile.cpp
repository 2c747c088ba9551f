// Preset files are the plug-in's XML snapshots: <preset><parameters><param name type value/>...; the host turns
// each value into the text --set takes, so a preset and a --set reach the plug-in the same way.
#include "host/cli/PresetFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <pugixml.hpp>

#include "host/Host.h"
#include "host/cli/Suggest.h"

namespace ofxhost {

namespace {

// Only a regular file counts, so a directory or a missing path with a preset's name gives false
// and the search moves on to the next folder.
bool isFile(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// A folder that cannot be opened gives an empty list rather than an error. The names are sorted,
// so the order of the other user folders and of the suggested names does not depend on readdir's
// order.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The name must be longer than the suffix, so "soft.xml" (8 characters) passes and a bare ".xml"
// does not.
bool endsWithXml(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0; }

// An unset or empty HOME falls back to /tmp, so a user root is always built.
std::string userPresetRoot() {
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config/ruzadivizi/presets";
}

// Factory folder first, then the user's folder named after the effect, then any other user folder.
std::vector<std::string> presetFolders(const std::string& bundlePath, const std::string& effectLabel) {
    // The factory folder is listed even when the bundle has none; entries() and isFile() simply
    // find nothing in a missing folder.
    std::vector<std::string> folders = {bundlePath + "/Contents/Resources/presets"};
    const std::string root = userPresetRoot();
    // With an empty label no folder is put first, and the loop below keeps every user folder,
    // because no entry name is empty.
    if (!effectLabel.empty()) folders.push_back(root + "/" + effectLabel);
    for (const std::string& name : entries(root))
        if (name != effectLabel) folders.push_back(root + "/" + name);
    return folders;
}

// The value text --set takes for a written type; empty `ok` for types a reader ignores.
std::string valueText(const std::string& type, const std::string& value, bool& ok) {
    ok = true;
    // Only "true" and "1" read as true; any other text, including "TRUE" or an empty value,
    // becomes "false".
    if (type == "bool") return value == "true" || value == "1" ? "true" : "false";
    if (type == "float" || type == "double" || type == "int" || type == "choice" || type == "vec2" || type == "vec3" ||
        type == "color" || type == "vec4" || type == "color_rgba" || type == "string" || type == "filepath")
        return value;
    // An unknown type leaves `ok` false, and readPreset drops that entry without an error.
    ok = false;
    return "";
}

}  // namespace

PresetValues readPreset(const std::string& nameOrFile, const std::string& bundlePath, const std::string& effectLabel) {
    PresetValues preset;
    // "./soft" and "soft.xml" are both read as paths, relative to the working directory, and are
    // never searched for in the preset folders.
    if (nameOrFile.find('/') != std::string::npos || endsWithXml(nameOrFile)) {
        preset.path = nameOrFile;
        if (!isFile(preset.path)) throw HostError("cannot read preset file '" + preset.path + "'");
    } else {
        std::vector<std::string> known;
        for (const std::string& folder : presetFolders(bundlePath, effectLabel)) {
            // The first folder that holds NAME.xml wins, but the loop still lists every folder so
            // the error below can suggest from all known names.
            if (preset.path.empty() && isFile(folder + "/" + nameOrFile + ".xml"))
                preset.path = folder + "/" + nameOrFile + ".xml";
            for (const std::string& entry : entries(folder))
                if (endsWithXml(entry)) known.push_back(entry.substr(0, entry.size() - 4));
        }
        if (preset.path.empty())
            throw HostError(
                "no preset '" + nameOrFile + "' among the factory and user presets" +
                (known.empty() ? std::string(" (there are none)") : suggestName(nameOrFile, known, "presets")));
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(preset.path.c_str());
    if (!parsed) throw HostError("preset '" + preset.path + "' is not valid preset XML: " + parsed.description());
    const pugi::xml_node root = doc.child("preset");
    if (!root) throw HostError("preset '" + preset.path + "' is XML but not a preset (no <preset> root)");
    // A missing <parameters> element gives an empty range, so such a file ends in the "holds no
    // parameter values" error below.
    for (const pugi::xml_node param : root.child("parameters").children("param")) {
        const std::string name = param.attribute("name").value();
        bool ok = false;
        const std::string text = valueText(param.attribute("type").value(), param.attribute("value").value(), ok);
        // Entries without a name, or with a type valueText rejects, are skipped silently.
        if (name.empty() || !ok) continue;
        // A later value of the same name replaces the earlier one.
        auto same =
            std::find_if(preset.values.begin(), preset.values.end(), [&](const auto& v) { return v.first == name; });
        // Erasing and then appending moves the name to the end, so "a, b, a" yields b and then the
        // second a.
        if (same != preset.values.end()) preset.values.erase(same);
        preset.values.emplace_back(name, text);
    }
    if (preset.values.empty()) throw HostError("preset '" + preset.path + "' holds no parameter values");
    return preset;
}

}  // namespace ofxhost
