// Hosts may run with a comma-decimal locale; preset files and value text must not change meaning.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "platform/ChildProcess.h"
#include "presets/PresetManager.h"
#include "tests/presets/PresetTestSupport.h"

namespace {

using presettest::ScopedEnv;
using presettest::TempDir;

// Builds de_DE.UTF-8 into a private folder, so the test needs no locale installed system-wide.
bool useGermanNumbers(const TempDir& dir, std::string& why) {
    // localedef compiles the de_DE definition into a file inside the temporary folder. stderr is
    // merged into the output so that any complaint ends up in why.
    ChildProcess localedef;
    if (!localedef.start({"localedef", "-i", "de_DE", "-f", "UTF-8", dir.file("de_DE.UTF-8")},
                         ChildProcess::StderrMode::Merge, &why))
        return false;
    // The output is read before waiting, so why holds localedef's own text if the later steps
    // fail.
    why = localedef.readAll();
    localedef.wait();
    // LOCPATH makes glibc's setlocale look for locales in the private folder.
    setenv("LOCPATH", dir.path().c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) return false;
    // Formatting 0.5 gives "0,5" only when the comma-decimal locale really took effect. Any other
    // result means the test is skipped.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    why = "the locale did not switch the decimal point";
    return std::string(probe) == "0,5";
}

TEST(PresetLocale, FilesReadTheSameUnderACommaDecimalLocale) {
    TempDir dir;
    // This scope guards LOCPATH, which useGermanNumbers overwrites with setenv.
    ScopedEnv locpath("LOCPATH", std::nullopt);
    std::string why;
    if (!useGermanNumbers(dir, why)) {
        // The locale may already have switched even though the probe failed, so it is reset before
        // skipping.
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "cannot build a comma-decimal locale: " << why;
    }

    std::string path = dir.file("look.xml");
    std::map<std::string, ParameterValue> values{{"radius", ParameterValue(0.381)},
                                                 {"center", ParameterValue(0.5, -0.25)}};
    bool saved = PresetManager::savePreset(path, "Test Blur", "1", values, presettest::fixtureDefinition());
    std::string text = presettest::readFile(path);
    std::string effect, version;
    std::map<std::string, ParameterValue> loaded = PresetManager::loadPreset(path, effect, version);
    std::string asText = ParameterValue(2.5).asString();
    double parsed = ParameterValue("2.5").asDouble();
    std::setlocale(LC_ALL, "C");

    ASSERT_TRUE(saved);
    EXPECT_NE(text.find(R"(value="0.381")"), std::string::npos) << text;
    // A vec2 is written with a comma between its components and a dot as the decimal point,
    // whatever the locale.
    EXPECT_NE(text.find(R"(value="0.5,-0.25")"), std::string::npos) << text;
    EXPECT_EQ(loaded["radius"].asDouble(), 0.381);
    EXPECT_EQ(loaded["center"].x, 0.5);
    EXPECT_EQ(loaded["center"].y, -0.25);
    // asString prints six decimals with a dot, here "2.500000".
    EXPECT_EQ(asText, "2.500000");
    EXPECT_EQ(parsed, 2.5);
}

}  // namespace
