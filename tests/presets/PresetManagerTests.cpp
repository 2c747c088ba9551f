// PresetManager: what a saved file holds, reading it back, malformed files, and saves that fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include <pugixml.hpp>

#include "platform/NumberText.h"
#include "presets/PresetManager.h"
#include "tests/presets/PresetTestSupport.h"

namespace {

using presettest::LogCapture;
using presettest::TempDir;
using Values = std::map<std::string, ParameterValue>;

// These values cover each parameter type, the values that are never written, and framework names
// outside the definition.
Values sampleValues() {
    Values v;
    // This has more digits than the file keeps. It is written as "12.3456789", with ten
    // significant digits.
    v["radius"] = ParameterValue(12.3456789012345);
    v["gain"] = ParameterValue(1e-05);
    v["samples"] = ParameterValue(24);
    v["mode"] = ParameterValue(2);
    v["enabled"] = ParameterValue(true);
    // Vector components are stored at float precision, so 0.1 is written as 0.1000000015.
    v["center"] = ParameterValue(0.1, -0.25);
    v["axis"] = ParameterValue(0.0, 0.5, 1.0);
    v["tint"] = ParameterValue(1.0, 0.1, 0.2);
    v["overlay"] = ParameterValue(0.25, 0.5, 0.75, 1.0);
    // The ampersand, quotes, newline, tab and angle brackets must all survive the XML round trip
    // unchanged.
    v["title"] = ParameterValue("Dusk & \"dawn\"\n\t<one>");
    v["lut"] = ParameterValue("/luts/my look.cube");
    // reset, preset_file and save_preset are given values but produce no row in the saved file.
    v["reset"] = ParameterValue(1);
    v["preset_file"] = ParameterValue("/x.xml");
    v["save_preset"] = ParameterValue("x");
    // Framework controls, written after the declared ones in byte order of their names.
    v["_premultiply_output"] = ParameterValue(true);
    v["_alpha_source"] = ParameterValue(3);
    v["_aux_gain"] = ParameterValue(0.1);
    v["_note"] = ParameterValue("hi");
    // Zeta_vec is written as a row with a name only, with no type or value, and it is not loaded
    // back.
    v["Zeta_vec"] = ParameterValue(1.0, 2.0);
    // Never written.
    for (const char* name : {"audio_file", "audio_status", "preset_list", "factory_preset_list", "preset_name",
                             "load_preset", "delete_preset", "refresh_presets", "Blend", "show_overlays"})
        v[name] = ParameterValue(1.0);
    return v;
}

// hasType tells a missing type attribute apart from an empty one, since both give "" as the value.
struct ParamRow {
    std::string name, type, value;
    bool hasType;
};

// Collects every param row in file order. Attributes must appear in the order name, type, value or
// name, value, and any other order fails the test, naming the param.
std::vector<ParamRow> paramRows(const pugi::xml_document& doc) {
    std::vector<ParamRow> rows;
    for (pugi::xml_node p : doc.child("preset").child("parameters").children("param")) {
        std::vector<std::string> order;
        for (pugi::xml_attribute a : p.attributes()) order.push_back(a.name());
        EXPECT_TRUE(order == (std::vector<std::string>{"name", "type", "value"}) ||
                    order == (std::vector<std::string>{"name", "value"}))
            << p.attribute("name").value();
        rows.push_back({p.attribute("name").value(), p.attribute("type").value(), p.attribute("value").value(),
                        bool(p.attribute("type"))});
    }
    return rows;
}

TEST(PresetSave, WritesTheFileFormat) {
    TempDir dir;
    LogCapture log;
    // The sub/folder part does not exist yet, so the save has to create the missing folders.
    std::string path = dir.file("sub/folder/look.xml");
    ASSERT_TRUE(PresetManager::savePreset(path, "Test Blur", "2.5", sampleValues(), presettest::fixtureDefinition()));
    EXPECT_TRUE(log.contains("[INFO] Preset saved: " + path));

    std::string text = presettest::readFile(path);
    // rfind with position 0 returns 0 only when the text starts with the given prefix, which
    // checks the exact header, indentation and first meta line.
    EXPECT_EQ(
        text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preset>\n\t<meta>\n\t\t<effect>Test Blur</effect>", 0),
        0u)
        << text;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    pugi::xml_node meta = doc.child("preset").child("meta");
    EXPECT_STREQ(meta.child_value("version"), "2.5");
    EXPECT_TRUE(
        std::regex_match(std::string(meta.child_value("created")), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));

    // The declared rows are not in the map's alphabetical order. After them come the other names
    // in byte order, and Zeta_vec comes first because 'Z' (0x5A) sorts before '_' (0x5F).
    const std::vector<ParamRow> expected = {
        {"radius", "float", "12.3456789", true},
        {"gain", "float", "1e-05", true},
        {"samples", "int", "24", true},
        {"mode", "choice", "2", true},
        {"enabled", "bool", "true", true},
        {"center", "vec2", "0.1000000015,-0.25", true},
        {"axis", "vec3", "0,0.5,1", true},
        {"tint", "vec3", "1,0.1000000015,0.200000003", true},
        {"overlay", "vec4", "0.25,0.5,0.75,1", true},
        {"title", "string", "Dusk & \"dawn\"\n\t<one>", true},
        {"lut", "filepath", "/luts/my look.cube", true},
        {"Zeta_vec", "", "", false},
        {"_alpha_source", "int", "3", true},
        {"_aux_gain", "float", "0.1", true},
        {"_note", "string", "hi", true},
        {"_premultiply_output", "bool", "true", true},
    };
    std::vector<ParamRow> rows = paramRows(doc);
    // The size is asserted first so that indexing expected[i] in the loop stays in range.
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].type, expected[i].type);
        EXPECT_EQ(rows[i].value, expected[i].value);
        EXPECT_EQ(rows[i].hasType, expected[i].hasType);
    }
}

TEST(PresetSave, LoadReturnsEveryWrittenValue) {
    TempDir dir;
    std::string path = dir.file("round trip.xml");
    const Values saved = sampleValues();
    ASSERT_TRUE(PresetManager::savePreset(path, "Test Blur", "2.5", saved, presettest::fixtureDefinition()));

    LogCapture log;
    std::string effect = "stale", version = "stale";
    // Starting from NotXml proves that loadPreset overwrites the status.
    PresetManager::PresetLoadStatus status = PresetManager::NotXml;
    Values loaded = PresetManager::loadPreset(path, effect, version, &status);
    EXPECT_EQ(status, PresetManager::Loaded);
    EXPECT_EQ(effect, "Test Blur");
    EXPECT_EQ(version, "2.5");
    // The 15 parameters are the 11 typed declared rows plus the 4 underscore rows. Zeta_vec has no
    // type and is not counted.
    EXPECT_TRUE(log.contains("[INFO] Preset loaded: " + path + " (15 parameters)"));

    // Reproduces the file's rounding by formatting with ten significant digits and parsing back.
    // For example, 12.3456789012345 becomes 12.3456789.
    auto tenDigits = [](double v) {
        double out = 0;
        numtext::parseDoublePrefix(numtext::formatGeneral(v, 10), out);
        return out;
    };
    // A vector component is first narrowed to float and then rounded to ten digits. For example,
    // 0.1 becomes 0.1000000015.
    auto component = [&](double v) { return tenDigits(static_cast<float>(v)); };

    ASSERT_EQ(loaded.size(), 15u);
    EXPECT_EQ(loaded["radius"].getKind(), ParameterValue::DOUBLE);
    EXPECT_EQ(loaded["radius"].asDouble(), tenDigits(12.3456789012345));
    EXPECT_EQ(loaded["gain"].asDouble(), 1e-05);
    EXPECT_EQ(loaded["samples"].getKind(), ParameterValue::INT);
    EXPECT_EQ(loaded["samples"].asInt(), 24);
    EXPECT_EQ(loaded["mode"].asInt(), 2);
    EXPECT_EQ(loaded["enabled"].getKind(), ParameterValue::BOOL);
    EXPECT_TRUE(loaded["enabled"].asBool());
    const struct {
        const char* name;
        int kind;
    } vectors[] = {{"center", ParameterValue::VEC2},
                   {"axis", ParameterValue::VEC3},
                   {"tint", ParameterValue::VEC3},
                   {"overlay", ParameterValue::VEC4}};
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        const ParameterValue& in = saved.at(v.name);
        const ParameterValue& out = loaded[v.name];
        EXPECT_EQ(out.getKind(), v.kind);
        // All four components are compared, even beyond the kind's size, so the unused ones must
        // also match the rounded saved values.
        EXPECT_EQ(out.x, component(in.x));
        EXPECT_EQ(out.y, component(in.y));
        EXPECT_EQ(out.z, component(in.z));
        EXPECT_EQ(out.w, component(in.w));
    }
    EXPECT_EQ(loaded["title"].asString(), "Dusk & \"dawn\"\n\t<one>");
    EXPECT_EQ(loaded["lut"].asString(), "/luts/my look.cube");
    EXPECT_EQ(loaded["_premultiply_output"].asBool(), true);
    EXPECT_EQ(loaded["_alpha_source"].asInt(), 3);
    EXPECT_EQ(loaded["_aux_gain"].asDouble(), 0.1);
    EXPECT_EQ(loaded["_note"].asString(), "hi");
    // The names that were never written, the name never given, and Zeta_vec, which has no type,
    // must all be missing from the loaded map.
    for (const char* absent : {"reset", "preset_file", "save_preset", "not_in_map", "Zeta_vec", "Blend", "audio_file"})
        EXPECT_EQ(loaded.count(absent), 0u) << absent;
}

// Wraps the given param rows in a minimal preset with meta, for loading from a string.
std::string presetWith(const std::string& params) {
    return "<?xml version=\"1.0\"?><preset><meta><effect>E</effect><version>1</version></meta><parameters>" + params +
           "</parameters></preset>";
}

TEST(PresetLoad, DecodesEachTypeAndSkipsBadValuesOneByOne) {
    // The rules these cases set: a number's leading spaces and trailing text are ignored, while
    // overflow, nan and an int outside int's range are rejected. An int value of 3.5 truncates to
    // 3. Only "true" and "1" count as true for a bool. Extra vector components are dropped, but
    // too few drop the value without a log line. color and color_rgba load as VEC3 and VEC4. A
    // missing value becomes an empty string. An unknown type or a missing name or type drops the
    // row. A repeated name keeps the last row and its kind.
    const struct {
        const char* param;
        const char* name;  // nullptr: the value must be absent
        int kind;
        const char* asString;  // the loaded value printed by ParameterValue
        const char* logLine;   // expected log text, or nullptr for none
    } cases[] = {
        {R"(<param name="a" type="float" value="35"/>)", "a", ParameterValue::DOUBLE, "35.000000", nullptr},
        {R"(<param name="a" type="double" value="  2.5xyz"/>)", "a", ParameterValue::DOUBLE, "2.500000", nullptr},
        {R"(<param name="a" type="float" value="abc"/>)", nullptr, 0, nullptr, "Failed to parse preset param 'a': "},
        {R"(<param name="a" type="float" value="1e999"/>)", nullptr, 0, nullptr, "Failed to parse preset param 'a': "},
        {R"(<param name="a" type="float" value="nan"/>)", nullptr, 0, nullptr, "Failed to parse preset param 'a': "},
        {R"(<param name="a" type="int" value="3.5"/>)", "a", ParameterValue::INT, "3", nullptr},
        {R"(<param name="a" type="int" value="letters"/>)", nullptr, 0, nullptr, "Failed to parse preset param 'a': "},
        {R"(<param name="a" type="int" value="99999999999"/>)", nullptr, 0, nullptr,
         "Failed to parse preset param 'a': "},
        {R"(<param name="a" type="choice" value="4"/>)", "a", ParameterValue::INT, "4", nullptr},
        {R"(<param name="a" type="bool" value="true"/>)", "a", ParameterValue::BOOL, "true", nullptr},
        {R"(<param name="a" type="bool" value="1"/>)", "a", ParameterValue::BOOL, "true", nullptr},
        {R"(<param name="a" type="bool" value="yes"/>)", "a", ParameterValue::BOOL, "false", nullptr},
        {R"(<param name="a" type="bool" value="TRUE"/>)", "a", ParameterValue::BOOL, "false", nullptr},
        {R"(<param name="a" type="vec2" value="1,2"/>)", "a", ParameterValue::VEC2, "(1.000000, 2.000000)", nullptr},
        {R"(<param name="a" type="vec2" value="1,2,3"/>)", "a", ParameterValue::VEC2, "(1.000000, 2.000000)", nullptr},
        {R"(<param name="a" type="vec3" value="1,2"/>)", nullptr, 0, nullptr, nullptr},
        {R"(<param name="a" type="vec3" value="1,x,3"/>)", nullptr, 0, nullptr, "Failed to parse preset param 'a': "},
        {R"(<param name="a" type="vec3" value="1,,3"/>)", nullptr, 0, nullptr, "Failed to parse preset param 'a': "},
        {R"(<param name="a" type="color" value="0.5,0.25,1"/>)", "a", ParameterValue::VEC3,
         "(0.500000, 0.250000, 1.000000)", nullptr},
        {R"(<param name="a" type="vec4" value="1,2,3"/>)", nullptr, 0, nullptr, nullptr},
        {R"(<param name="a" type="color_rgba" value="1,2,3,4"/>)", "a", ParameterValue::VEC4,
         "(1.000000, 2.000000, 3.000000, 4.000000)", nullptr},
        {R"(<param name="a" type="string" value="a &amp; b"/>)", "a", ParameterValue::STRING, "a & b", nullptr},
        {R"(<param name="a" type="filepath" value="/x y.wav"/>)", "a", ParameterValue::STRING, "/x y.wav", nullptr},
        {R"(<param name="a" type="string"/>)", "a", ParameterValue::STRING, "", nullptr},
        {R"(<param name="a" type="curve" value="1"/>)", nullptr, 0, nullptr, nullptr},
        {R"(<param name="a" value="1"/>)", nullptr, 0, nullptr, nullptr},
        {R"(<param type="float" value="1"/>)", nullptr, 0, nullptr, nullptr},
        {R"(<param name="a" type="int" value="1"/><param name="a" type="float" value="2"/>)", "a",
         ParameterValue::DOUBLE, "2.000000", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        LogCapture log;
        std::string effect, version;
        PresetManager::PresetLoadStatus status = PresetManager::Loaded;
        // A good neighbour shows that one bad value never spoils the rest of the file.
        Values values = PresetManager::loadPresetFromString(
            presetWith(std::string(c.param) + R"(<param name="zz" type="int" value="7"/>)"), effect, version, &status);
        EXPECT_EQ(status, PresetManager::Loaded);
        EXPECT_EQ(values["zz"].asInt(), 7);
        if (c.name) {
            ASSERT_EQ(values.count(c.name), 1u);
            EXPECT_EQ(values[c.name].getKind(), c.kind);
            EXPECT_EQ(values[c.name].asString(), c.asString);
            // A size of exactly two shows that no other entry was produced besides the case's
            // value and zz.
            EXPECT_EQ(values.size(), 2u);
        } else {
            EXPECT_EQ(values.size(), 1u);
        }
        if (c.logLine) {
            // A value that fails to parse is reported at INFO level and does not fail the load.
            EXPECT_TRUE(log.contains(std::string("[INFO] ") + c.logLine)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("Failed to parse preset param")) << log.text();
        }
    }
}

TEST(PresetLoad, MetaIsOptionalAndAnyLayoutIsAccepted) {
    std::string effect = "x", version = "y";
    Values values = PresetManager::loadPresetFromString(
        "<preset>\n  <parameters>\n    <param   value='2'  type='int'   name='n'></param>\n  </parameters>\n</preset>",
        effect, version);
    // With no meta, effect and version are cleared rather than left at their earlier "x" and "y".
    EXPECT_EQ(effect, "");
    EXPECT_EQ(version, "");
    EXPECT_EQ(values["n"].asInt(), 2);
}

TEST(PresetLoad, MalformedFilesGiveTheirStatusAndChangeNothing) {
    const std::string good = presetWith(R"(<param name="a" type="float" value="1"/>)");
    const struct {
        const char* label;
        std::string content;  // written to the file unless a directory or nothing is wanted
        int status;
        const char* logLine;
    } cases[] = {
        {"missing file", "", PresetManager::ReadFailed, "[ERROR] Failed to load preset file: "},
        {"a folder", "", PresetManager::ReadFailed, "[ERROR] Failed to load preset file: "},
        {"empty file", "", PresetManager::NotXml, "[ERROR] Failed to parse preset XML (from memory)"},
        {"not XML", "just some text < and more", PresetManager::NotXml,
         "[ERROR] Failed to parse preset XML (from memory)"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11), PresetManager::NotXml,
         "[ERROR] Failed to parse preset XML (from memory)"},
        {"truncated", good.substr(0, good.size() / 2), PresetManager::NotXml,
         "[ERROR] Failed to parse preset XML (from memory)"},
        {"wrong root", "<effect><parameters><param name=\"a\" type=\"float\" value=\"1\"/></parameters></effect>",
         PresetManager::NotAPreset, "[ERROR] Invalid preset XML (no <preset> root)"},
        {"preset nested deeper",
         "<root><preset><parameters><param name=\"a\" type=\"float\" value=\"1\"/></parameters></preset></root>",
         PresetManager::NotAPreset, "[ERROR] Invalid preset XML (no <preset> root)"},
        {"no parameters", "<preset><meta><effect>E</effect></meta></preset>", PresetManager::NoValues,
         "(0 parameters)"},
        {"empty parameters", presetWith(""), PresetManager::NoValues, "(0 parameters)"},
        {"only bad numbers",
         presetWith(R"(<param name="a" type="float" value="x"/><param name="b" type="int" value=""/>)"),
         PresetManager::NoValues, "Failed to parse preset param 'b': "},
        {"only unknown types", presetWith(R"(<param name="a" type="matrix" value="1"/>)"), PresetManager::NoValues,
         "(0 parameters)"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = dir.file(std::string(c.label) + ".xml");
        // A directory at the path makes the read fail before any parsing, just like a missing
        // file.
        if (std::string(c.label) == "a folder")
            mkdir(path.c_str(), 0755);
        else if (std::string(c.label) != "missing file")
            presettest::writeFile(path, c.content);
        // This snapshot lets the test prove that loading never changes the file.
        std::string before = presettest::readFile(path);

        LogCapture log;
        std::string effect = "previous", version = "previous";
        PresetManager::PresetLoadStatus status = PresetManager::Loaded;
        Values values = PresetManager::loadPreset(path, effect, version, &status);
        EXPECT_TRUE(values.empty());
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(log.contains(c.logLine)) << log.text();
        // Effect and version must be cleared whenever reading or parsing fails. With NoValues, the
        // meta may already have been read, as in the "no parameters" case, so they are not
        // checked.
        if (c.status != PresetManager::NoValues) {
            EXPECT_EQ(effect, "");
            EXPECT_EQ(version, "");
        }
        EXPECT_EQ(presettest::readFile(path), before);
        // The status pointer is optional.
        PresetManager::loadPreset(path, effect, version, nullptr);
    }
}

// A preset folder can hold anything: a pipe must not block the load, a device must not be read without end,
// and a file far larger than any preset is refused by its size. The good files beside them still load.
TEST(PresetLoad, OnlyRegularFilesOfPresetSizeAreRead) {
    TempDir bundle;
    const std::string dir = bundle.path() + "/Contents/Resources/presets";
    ASSERT_TRUE(PresetManager::createDirectoryRecursive(dir));
    ASSERT_EQ(mkfifo((dir + "/a_fifo.xml").c_str(), 0644), 0);
    // The name looks like a preset, but the link leads to a device. Refusing it as "not a regular
    // file" shows that the check looks at the link's target.
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.xml").c_str()), 0);
    const int fd = open((dir + "/huge.xml").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // 64 << 20 is 67,108,864 bytes, or 64 MiB, and the file is refused with "larger than".
    ASSERT_EQ(ftruncate(fd, 64 << 20), 0);  // sparse: no disk space used
    close(fd);
    const std::string good = presetWith(R"(<param name="a" type="float" value="1"/>)");
    presettest::writeFile(dir + "/good.xml", good);

    const struct {
        const char* file;
        const char* reason;
    } refused[] = {
        {"a_fifo.xml", "not a regular file"}, {"zero.xml", "not a regular file"}, {"huge.xml", "larger than"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        const std::string path = dir + "/" + c.file;
        LogCapture log;
        std::string effect, version;
        PresetManager::PresetLoadStatus status = PresetManager::Loaded;
        EXPECT_TRUE(PresetManager::loadPreset(path, effect, version, &status).empty());
        EXPECT_EQ(status, PresetManager::ReadFailed);
        EXPECT_TRUE(log.contains("[ERROR] Failed to load preset file: " + path)) << log.text();
        EXPECT_TRUE(log.contains(c.reason)) << log.text();
    }

    TempDir home;
    presettest::ScopedEnv env("HOME", home.path());
    LogCapture log;
    // The factory presets are read from Contents/Resources/presets in the bundle and copied into
    // the user preset directory under the temporary HOME. good.xml must arrive byte for byte, and
    // each refused file must be logged and not created.
    PresetManager::installFactoryPresets(bundle.path(), "Fx v1");
    const std::string target = PresetManager::getUserPresetDirectory("Fx v1");
    EXPECT_EQ(presettest::readFile(target + "/good.xml"), good);
    for (const auto& c : refused) {
        EXPECT_FALSE(PresetManager::fileExists(target + "/" + c.file)) << c.file;
        EXPECT_TRUE(log.contains(std::string("[ERROR] Failed to install factory preset: ") + c.file)) << c.file;
    }
}

// Each status has its own message. Values outside the enum, such as 5 and -1, get the generic one.
TEST(PresetLoad, StatusMessages) {
    const struct {
        int status;
        const char* message;
    } cases[] = {
        {PresetManager::Loaded, "Preset loaded."},
        {PresetManager::ReadFailed, "The preset file could not be read."},
        {PresetManager::NotXml, "The file is not valid preset XML."},
        {PresetManager::NotAPreset, "The file is XML but not a preset (no <preset> root)."},
        {PresetManager::NoValues, "The preset contains no parameter values."},
        {5, "Unknown preset load error."},
        {-1, "Unknown preset load error."},
    };
    for (const auto& c : cases) EXPECT_STREQ(PresetManager::presetLoadStatusMessage(c.status), c.message);
}

// A name matches only when it is exactly the plain name or the versioned name, with case counting.
// An empty name never matches, even against empty names.
TEST(PresetLoad, EffectNameMatching) {
    EXPECT_TRUE(PresetManager::effectNameMatches("Blur", "Blur", "Blur v1"));
    EXPECT_TRUE(PresetManager::effectNameMatches("Blur v1", "Blur", "Blur v1"));
    EXPECT_FALSE(PresetManager::effectNameMatches("blur", "Blur", "Blur v1"));
    EXPECT_FALSE(PresetManager::effectNameMatches("", "", ""));
    EXPECT_FALSE(PresetManager::effectNameMatches("Other", "Blur", "Blur v1"));
}

// The entries are sorted so the comparison does not depend on the order listDirectory returns them
// in.
std::vector<std::string> sortedEntries(const std::string& dir) {
    std::vector<std::string> names = PresetManager::listDirectory(dir);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PresetSave, AFailedSaveKeepsTheOldPreset) {
    TempDir dir;
    std::string path = dir.file("look.xml");
    Values first{{"radius", ParameterValue(10.0)}};
    ASSERT_TRUE(PresetManager::savePreset(path, "Test Blur", "2.5", first, presettest::fixtureDefinition()));
    const std::string good = presettest::readFile(path);

    // A full disk, simulated by the file-size limit, which binds root as well. The limit leaves room
    // for the log file to grow; the preset, made large, runs into it.
    LogCapture log;
    Values large = sampleValues();
    // 4 << 20 gives a 4 MiB string, which is far beyond the 1 MiB of headroom set below.
    large["_big"] = ParameterValue(std::string(4 << 20, 'x'));
    std::error_code ec;
    auto logSize = std::filesystem::file_size(Logger::getInstance().getLogPath(), ec);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, going past the file-size limit makes the write fail with an error
    // instead of ending the process.
    sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // The limit is the log's current size plus 1 MiB, or just 1 MiB if the size is unknown. The
    // log can keep growing, but the preset cannot be written.
    tiny.rlim_cur = (ec ? 0 : logSize) + (1 << 20);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    bool written = PresetManager::savePreset(path, "Test Blur", "2.5", large, presettest::fixtureDefinition());
    // The limit and the signal handler are restored before any check runs, so a failing
    // expectation cannot leave them in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_TRUE(log.contains("[ERROR] Failed to save preset: " + path)) << log.text();
    EXPECT_FALSE(log.contains("Preset saved:"));
    EXPECT_EQ(presettest::readFile(path), good);
    // Only look.xml remains in the folder, so the failed save left no extra file behind.
    EXPECT_EQ(sortedEntries(dir.path()), std::vector<std::string>{"look.xml"});
    std::string effect, version;
    EXPECT_EQ(PresetManager::loadPreset(path, effect, version)["radius"].asDouble(), 10.0);
}

TEST(PresetSave, UnwritablePlacesFailWithoutSideEffects) {
    TempDir dir;
    const XMLEffectDefinition& definition = presettest::fixtureDefinition();
    Values values{{"radius", ParameterValue(1.0)}};

    // The target name is taken by a folder: the rename fails and the folder keeps its content.
    std::string folder = dir.file("taken.xml");
    mkdir(folder.c_str(), 0755);
    presettest::writeFile(folder + "/inside.txt", "keep");
    EXPECT_FALSE(PresetManager::savePreset(folder, "E", "1", values, definition));
    EXPECT_EQ(presettest::readFile(folder + "/inside.txt"), "keep");

    // The preset folder cannot be created because a file stands in its way.
    presettest::writeFile(dir.file("blocker"), "data");
    LogCapture log;
    EXPECT_FALSE(PresetManager::savePreset(dir.file("blocker/sub/look.xml"), "E", "1", values, definition));
    EXPECT_TRUE(log.contains("[ERROR] Failed to create preset directory: " + dir.file("blocker/sub"))) << log.text();
    EXPECT_EQ(presettest::readFile(dir.file("blocker")), "data");
    // Only the two entries set up by the test remain, so neither failed save left a file in the
    // folder.
    EXPECT_EQ(sortedEntries(dir.path()), (std::vector<std::string>{"blocker", "taken.xml"}));
}

}  // namespace
