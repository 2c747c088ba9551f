// PresetManager: preset XML through pugixml, atomic saves, and the preset folders.
#include "presets/PresetManager.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

#include <pugixml.hpp>

#include "definition/XMLEffectDefinition.h"
#include "log/Logger.h"
#include "platform/AtomicFile.h"
#include "platform/NumberText.h"

namespace {

// Names that are never written as undeclared extras; declared parameters are filtered separately
// in savePreset.
const char* const kNeverWrittenFrameworkNames[] = {
    "audio_file",      "audio_status", "preset_list",   "factory_preset_list",
    "preset_name",     "save_preset",  "load_preset",   "delete_preset",
    "refresh_presets", "Blend",        "show_overlays",
};

// A linear scan over the fixed list; the match is exact and case-sensitive.
bool isNeverWritten(const std::string& name) {
    for (const char* excluded : kNeverWrittenFrameworkNames)
        if (name == excluded) return true;
    return false;
}

// Joins the components with commas and no spaces, each formatted by numtext::formatGeneral with
// the argument 10.
std::string formatComponents(const float* components, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i) out += ',';
        out += numtext::formatGeneral(static_cast<double>(components[i]), 10);
    }
    return out;
}

// The value text of a declared parameter always follows its declared type.
std::string encodeDeclared(const std::string& type, const ParameterValue& value) {
    if (type == "float" || type == "double") return numtext::formatGeneral(value.asDouble(), 10);
    if (type == "int" || type == "choice") return std::to_string(value.asInt());
    if (type == "bool") return value.asBool() ? "true" : "false";
    // Zeroed first, so a component the value does not fill is written as 0. Any type not matched
    // below falls through to the value's string form.
    float c[4] = {0, 0, 0, 0};
    if (type == "vec2") {
        value.asVec2(c[0], c[1]);
        return formatComponents(c, 2);
    }
    if (type == "vec3" || type == "color") {
        value.asVec3(c[0], c[1], c[2]);
        return formatComponents(c, 3);
    }
    if (type == "vec4" || type == "color_rgba") {
        value.asVec4(c[0], c[1], c[2], c[3]);
        return formatComponents(c, 4);
    }
    return value.asString();
}

// Passing a null type leaves out the type attribute entirely.
void appendParam(pugi::xml_node parameters, const std::string& name, const char* type, const std::string& value) {
    pugi::xml_node param = parameters.append_child("param");
    param.append_attribute("name").set_value(name.c_str());
    if (type) param.append_attribute("type").set_value(type);
    param.append_attribute("value").set_value(value.c_str());
}

// A number that does not parse, or is not finite, fails: NaN or infinity would reach the kernels.
bool parseFiniteDouble(const std::string& text, double& out, std::string& reason) {
    // parseDoublePrefix supplies the reason for text that does not parse; the finiteness check
    // adds its own reason.
    if (!numtext::parseDoublePrefix(text, out, &reason)) return false;
    if (!std::isfinite(out)) {
        reason = "not a finite number: '" + text + "'";
        return false;
    }
    return true;
}

// A result of 0 means the type is not a vector, which lets the loader use the count directly as a
// condition.
int componentCount(const std::string& type) {
    if (type == "vec2") return 2;
    if (type == "vec3" || type == "color") return 3;
    if (type == "vec4" || type == "color_rgba") return 4;
    return 0;
}

// Far above any preset (a few kilobytes), far below what would strain a host's memory.
constexpr size_t kMaxPresetFileBytes = 1 << 20;

// POSIX reads: a stream reading a folder throws from inside the library, and nothing may throw here. A
// folder can hold pipes and devices too: opening does not wait for a writer, and anything that is not a
// regular file (checked on the opened descriptor, so a swapped path cannot slip past) or too large is
// refused with the reason.
bool readWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
    bytes.clear();
    // O_NONBLOCK keeps open from waiting on a pipe that has no writer; O_CLOEXEC keeps the
    // descriptor out of child processes.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = strerror(errno);
        return false;
    }
    struct stat st;
    // fstat checks the descriptor that is already open, so the checked file is the one that will
    // be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        close(fd);
        return false;
    }
    const std::string tooLarge = "larger than the " + std::to_string(kMaxPresetFileBytes) + " bytes a preset may have";
    // 1 << 20 is 1048576 bytes; anything larger is refused before any byte is read.
    if (static_cast<unsigned long long>(st.st_size) > kMaxPresetFileBytes) {
        reason = tooLarge;
        close(fd);
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = strerror(errno);
            close(fd);
            return false;
        }
        // A read of zero bytes is end of file. Every path out of this loop closes the descriptor.
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        // The cap is checked again while reading, so a file that grows after fstat is still
        // refused, and no partial bytes are returned.
        if (bytes.size() > kMaxPresetFileBytes) {  // a file that grows while it is read
            reason = tooLarge;
            bytes.clear();
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

// Guards the replaceable lookup, which can be set from one thread while another reads it.
std::mutex binaryLookupMutex;
std::function<std::string()> binaryLookup;

// dladdr needs an address inside this binary; any function of ours will do.
std::string pathOfThisBinary() {
    Dl_info info;
    // Returns an empty string when dladdr cannot place the address; the caller then finds no
    // bundle.
    if (dladdr(reinterpret_cast<void*>(&pathOfThisBinary), &info) == 0 || !info.dli_fname) return "";
    char resolved[PATH_MAX];
    // Uses the resolved path when realpath succeeds and the name dladdr reported otherwise.
    if (realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
}

}  // namespace

bool PresetManager::savePreset(const std::string& path, const std::string& effectName, const std::string& version,
                               const std::map<std::string, ParameterValue>& values,
                               const XMLEffectDefinition& definition) {
    Logger& log = Logger::getInstance();
    size_t separator = path.find_last_of("/\\");
    // A separator at index 0, as in "/x.xml", means the file is directly under the root, so no
    // folder is created.
    if (separator != std::string::npos && separator > 0) {
        std::string directory = path.substr(0, separator);
        if (!createDirectoryRecursive(directory)) {
            log.logMessage(LOG_ERROR, "Failed to create preset directory: %s", directory.c_str());
            return false;
        }
    }

    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("UTF-8");
    // The document layout is preset, then meta with effect, version and created, then parameters
    // holding one param element per value.
    pugi::xml_node preset = doc.append_child("preset");
    pugi::xml_node meta = preset.append_child("meta");
    meta.append_child("effect").text().set(effectName.c_str());
    meta.append_child("version").text().set(version.c_str());
    meta.append_child("created").text().set(getCurrentTimestamp().c_str());
    pugi::xml_node parameters = preset.append_child("parameters");

    std::set<std::string> declared;
    for (const ParameterDef& def : definition.getParameters()) {
        declared.insert(def.name);
        // Declared parameters are written in definition order, with their type normalised by
        // getTypeString and their text following the declared type. The names in this check,
        // pushbuttons and declared names with no value in the map are left out.
        if (def.name == "preset_file" || def.name == "load_preset" || def.name == "save_preset" ||
            def.type == "pushbutton")
            continue;
        auto it = values.find(def.name);
        if (it == values.end()) continue;
        appendParam(parameters, def.name, getTypeString(def.type).c_str(), encodeDeclared(def.type, it->second));
    }
    // std::map iterates in byte order of the names.
    for (const auto& [name, value] : values) {
        // Extras get their type from the value's kind. Any other kind is written with no type and
        // an empty value; the loader skips such an entry, because an empty type matches none of
        // its branches.
        if (declared.count(name) || isNeverWritten(name)) continue;
        switch (value.getKind()) {
        case ParameterValue::DOUBLE:
            appendParam(parameters, name, "float", numtext::formatGeneral(value.asDouble(), 10));
            break;
        case ParameterValue::INT: appendParam(parameters, name, "int", std::to_string(value.asInt())); break;
        case ParameterValue::BOOL: appendParam(parameters, name, "bool", value.asBool() ? "true" : "false"); break;
        case ParameterValue::STRING: appendParam(parameters, name, "string", value.text); break;
        default: appendParam(parameters, name, nullptr, ""); break;
        }
    }

    std::ostringstream text;
    doc.save(text, "\t", pugi::format_default, pugi::encoding_utf8);
    std::string error;
    // The text is written atomically, so on failure the error is logged and any earlier file at
    // the path is left unchanged.
    if (!writeFileAtomically(path, text.str(), &error)) {
        log.logMessage(LOG_ERROR, "Failed to save preset: %s", path.c_str());
        log.logMessage(LOG_ERROR, "  %s (any previous preset file was left unchanged)", error.c_str());
        return false;
    }
    log.logMessage(LOG_INFO, "Preset saved: %s", path.c_str());
    return true;
}

std::map<std::string, ParameterValue> PresetManager::loadPreset(const std::string& path, std::string& effectName,
                                                                std::string& version, PresetLoadStatus* status) {
    Logger& log = Logger::getInstance();
    // The outputs are cleared first, so on a read failure the caller sees empty names rather than
    // values from an earlier call.
    effectName.clear();
    version.clear();
    std::string bytes, reason;
    if (!readWholeFile(path, bytes, reason)) {
        log.logMessage(LOG_ERROR, "Failed to load preset file: %s", path.c_str());
        log.logMessage(LOG_ERROR, "  %s", reason.c_str());
        if (status) *status = ReadFailed;
        return {};
    }
    std::map<std::string, ParameterValue> values = loadPresetFromString(bytes, effectName, version, status);
    log.logMessage(LOG_INFO, "Preset loaded: %s (%zu parameters)", path.c_str(), values.size());
    return values;
}

std::map<std::string, ParameterValue> PresetManager::loadPresetFromString(const std::string& xml,
                                                                          std::string& effectName, std::string& version,
                                                                          PresetLoadStatus* status) {
    Logger& log = Logger::getInstance();
    effectName.clear();
    version.clear();
    std::map<std::string, ParameterValue> values;

    pugi::xml_document doc;
    // The parse result works as a boolean; its description and offset are logged only at debug
    // level.
    pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
    if (!parsed) {
        log.logMessage(LOG_ERROR, "Failed to parse preset XML (from memory)");
        log.logMessage(LOG_DEBUG, "  %s at offset %td", parsed.description(), parsed.offset);
        if (status) *status = NotXml;
        return values;
    }
    pugi::xml_node preset = doc.child("preset");
    if (!preset) {
        log.logMessage(LOG_ERROR, "Invalid preset XML (no <preset> root)");
        if (status) *status = NotAPreset;
        return values;
    }
    // meta is optional; without it, effectName and version stay empty.
    if (pugi::xml_node meta = preset.child("meta")) {
        effectName = meta.child("effect").text().get();
        version = meta.child("version").text().get();
    }

    for (pugi::xml_node param : preset.child("parameters").children("param")) {
        std::string name = param.attribute("name").value();
        std::string type = param.attribute("type").value();
        std::string text = param.attribute("value").value();
        // A param without a name is skipped. A repeated name overwrites the earlier value, because
        // map assignment keeps the last one.
        if (name.empty()) continue;
        std::string reason;
        if (type == "float" || type == "double") {
            double v = 0.0;
            if (!parseFiniteDouble(text, v, reason)) {
                log.logMessage(LOG_INFO, "Failed to parse preset param '%s': %s", name.c_str(), reason.c_str());
                continue;
            }
            values[name] = ParameterValue(v);
        } else if (type == "int" || type == "choice") {
            int v = 0;
            if (!numtext::parseIntPrefix(text, v, &reason)) {
                log.logMessage(LOG_INFO, "Failed to parse preset param '%s': %s", name.c_str(), reason.c_str());
                continue;
            }
            values[name] = ParameterValue(v);
        } else if (type == "bool") {
            // Only "true" or "1" give true; any other text, including an empty one, gives false
            // rather than a parse error.
            values[name] = ParameterValue(text == "true" || text == "1");
        } else if (int count = componentCount(type)) {
            std::vector<std::string> pieces = splitString(text, ',');
            // Fewer pieces than the type needs skips the parameter; extra pieces are ignored, so
            // "1,2,3" for a vec2 gives (1, 2).
            if (static_cast<int>(pieces.size()) < count) continue;
            double c[4] = {0, 0, 0, 0};
            bool ok = true;
            for (int i = 0; i < count && ok; ++i) ok = parseFiniteDouble(pieces[i], c[i], reason);
            if (!ok) {
                log.logMessage(LOG_INFO, "Failed to parse preset param '%s': %s", name.c_str(), reason.c_str());
                continue;
            }
            if (count == 2)
                values[name] = ParameterValue(c[0], c[1]);
            else if (count == 3)
                values[name] = ParameterValue(c[0], c[1], c[2]);
            else
                values[name] = ParameterValue(c[0], c[1], c[2], c[3]);
        } else if (type == "string" || type == "filepath") {
            // Params of any other type are dropped without a log line.
            values[name] = ParameterValue(text);
        }
    }
    // Reaching this point means the XML parsed, so an empty map is reported as NoValues rather
    // than as a read error.
    if (status) *status = values.empty() ? NoValues : Loaded;
    return values;
}

// Takes an int, so any value outside the listed statuses maps to the unknown-error text.
const char* PresetManager::presetLoadStatusMessage(int status) {
    switch (status) {
    case Loaded: return "Preset loaded.";
    case ReadFailed: return "The preset file could not be read.";
    case NotXml: return "The file is not valid preset XML.";
    case NotAPreset: return "The file is XML but not a preset (no <preset> root).";
    case NoValues: return "The preset contains no parameter values.";
    default: return "Unknown preset load error.";
    }
}

bool PresetManager::effectNameMatches(const std::string& fileEffectName, const std::string& displayName,
                                      const std::string& persistentName) {
    // An empty name in the file never matches, even if the display name or persistent name were
    // also empty.
    return !fileEffectName.empty() && (fileEffectName == displayName || fileEffectName == persistentName);
}

std::string PresetManager::stripXmlSuffix(const std::string& name) {
    // The suffix check is case-sensitive: "Look.XML" is returned unchanged.
    return endsWith(name, ".xml") ? name.substr(0, name.size() - 4) : name;
}

bool PresetManager::isValidPresetName(const std::string& name) {
    std::string stem = stripXmlSuffix(name);
    if (stem.empty()) return false;
    // The three-character string includes the NUL byte, which a plain C string literal would cut
    // off.
    if (stem.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
    // A stem made only of points is refused, so "." and ".." can never name a file; for example
    // "..xml" strips to "." and is refused.
    return stem.find_first_not_of('.') != std::string::npos;
}

std::string PresetManager::presetPathForName(const std::string& directory, const std::string& name) {
    if (!isValidPresetName(name)) {
        Logger::getInstance().logMessage(
            LOG_ERROR, "Refused preset name '%s': a name must not be empty, only points, or contain '/' or '\\'",
            name.c_str());
        return "";
    }
    // The suffix is normalised, so both "Warm" and "Warm.xml" give "<directory>/Warm.xml".
    return directory + "/" + stripXmlSuffix(name) + ".xml";
}

std::string PresetManager::getUserPresetDirectory(const std::string& persistentName) {
    const char* home = getenv("HOME");
    // An unset or empty HOME falls back to /tmp.
    std::string base = home && *home ? home : "/tmp";
    return base + "/.config/ruzadivizi/presets/" + persistentName;
}

std::string PresetManager::bundleDirectoryOfBinary(const std::string& binaryPath) {
    namespace fs = std::filesystem;
    if (binaryPath.empty()) return "";
    // Expects <name>.ofx.bundle/Contents/<folder>/<binary>. For example,
    // "/p/X.ofx.bundle/Contents/Linux-x86-64/X.ofx" gives "/p/X.ofx.bundle"; any other shape gives
    // an empty string.
    fs::path binary = fs::path(binaryPath).lexically_normal();
    fs::path contents = binary.parent_path().parent_path();
    fs::path bundle = contents.parent_path();
    if (contents.filename() != "Contents" || !endsWith(bundle.filename().string(), ".ofx.bundle")) return "";
    return bundle.string();
}

void PresetManager::setBinaryPathLookup(std::function<std::string()> lookup) {
    std::lock_guard<std::mutex> lock(binaryLookupMutex);
    binaryLookup = std::move(lookup);
}

std::string PresetManager::getRunningBundleDirectory() {
    std::function<std::string()> lookup;
    {
        std::lock_guard<std::mutex> lock(binaryLookupMutex);
        // The lookup is copied under the lock and called after it is released, so a slow lookup
        // never holds the mutex.
        lookup = binaryLookup;
    }
    return bundleDirectoryOfBinary(lookup ? lookup() : pathOfThisBinary());
}

std::string PresetManager::getFactoryPresetDirectory(const std::string& bundleName) {
    std::string bundle = getRunningBundleDirectory();
    // Presets inside the running bundle take precedence; the fixed install path is used only when
    // no bundle is found.
    if (!bundle.empty()) return bundle + "/Contents/Resources/presets";
    return "/usr/OFX/Plugins/" + bundleName + ".ofx.bundle/Contents/Resources/presets";
}

bool PresetManager::ensureDirectoryExists(const std::string& path) { return createDirectoryRecursive(path); }

void PresetManager::installFactoryPresets(const std::string& bundlePath, const std::string& persistentName) {
    Logger& log = Logger::getInstance();
    std::string source = bundlePath + "/Contents/Resources/presets";
    // A bundle without a presets folder installs nothing.
    if (!fileExists(source)) return;
    std::string target = getUserPresetDirectory(persistentName);
    if (!createDirectoryRecursive(target)) {
        log.logMessage(LOG_ERROR, "Failed to create preset directory: %s", target.c_str());
        return;
    }
    for (const std::string& entry : listDirectory(source)) {
        if (!endsWith(entry, ".xml")) continue;
        std::string destination = target + "/" + entry;
        // Existing user files are never replaced, so a user's edits to a copied factory preset
        // survive a later install.
        if (fileExists(destination)) continue;
        if (copyFile(source + "/" + entry, destination))
            log.logMessage(LOG_INFO, "Installed factory preset: %s", entry.c_str());
        else
            log.logMessage(LOG_ERROR, "Failed to install factory preset: %s", entry.c_str());
    }
}

std::string PresetManager::getCurrentTimestamp() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char buffer[32];
    // Local time with no zone suffix; if strftime fails it returns 0 and the timestamp is empty.
    size_t n = strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(buffer, n);
}

std::string PresetManager::getTypeString(const std::string& declaredType) {
    // Aliases are written under one type name, so "double" is stored as "float" and colours as
    // their vector types.
    if (declaredType == "double") return "float";
    if (declaredType == "color") return "vec3";
    if (declaredType == "color_rgba") return "vec4";
    return declaredType;
}

// getline drops a trailing empty piece, so "1,2," gives {"1", "2"} and an empty text gives no
// pieces.
std::vector<std::string> PresetManager::splitString(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, separator)) pieces.push_back(piece);
    return pieces;
}

bool PresetManager::fileExists(const std::string& path) {
    struct stat st;
    // Any existing entry counts, including a folder.
    return stat(path.c_str(), &st) == 0;
}

bool PresetManager::createDirectoryRecursive(const std::string& path) {
    std::string prefix;
    for (size_t i = 0; i < path.size(); ++i) {
        prefix += path[i];
        // Calls mkdir on each prefix that ends at a '/', plus the full path, and ignores their
        // results; for "/a/b" it tries "/", "/a/" and "/a/b". Success is judged only by whether
        // the path exists afterwards.
        if (path[i] == '/' || i + 1 == path.size()) mkdir(prefix.c_str(), 0755);
    }
    return !path.empty() && fileExists(path);
}

bool PresetManager::copyFile(const std::string& source, const std::string& destination) {
    std::string bytes, reason;
    // The copy goes through the same size-capped read and atomic write as presets.
    return readWholeFile(source, bytes, reason) && writeFileAtomically(destination, bytes);
}

std::vector<std::string> PresetManager::listDirectory(const std::string& path) {
    std::vector<std::string> entries;
    DIR* dir = opendir(path.c_str());
    // A folder that cannot be opened yields an empty list rather than an error.
    if (!dir) return entries;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // Entries come in readdir order, unsorted, and may be of any kind.
        if (name != "." && name != "..") entries.push_back(name);
    }
    closedir(dir);
    return entries;
}

bool PresetManager::endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> PresetManager::listPresetNames(const std::string& directory) {
    std::vector<std::string> names;
    for (const std::string& entry : listDirectory(directory)) {
        // Only names ending in lowercase ".xml" that pass validation are kept, with the suffix
        // stripped.
        if (endsWith(entry, ".xml") && isValidPresetName(entry)) names.push_back(stripXmlSuffix(entry));
    }
    // Sorted by byte order, so dropdown positions are stable between reads of an unchanged folder.
    std::sort(names.begin(), names.end());
    return names;
}
