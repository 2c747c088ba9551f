// Preset names, the user and factory folders, and the small file-system helpers the preset flows use.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>

#include <algorithm>

#include "presets/PresetManager.h"
#include "tests/presets/PresetTestSupport.h"

namespace {

using presettest::LogCapture;
using presettest::ScopedEnv;
using presettest::TempDir;

TEST(PresetNames, RefusesNamesThatCouldLeaveTheFolder) {
    // Rows: a trailing lowercase ".xml" is stripped before ".xml" is appended again, but ".XML" is
    // not stripped; a name is refused when it is empty or all dots after that strip, or contains a
    // slash, a backslash or a NUL; shell characters pass through unchanged.
    const struct {
        std::string name;
        std::string path;  // empty: refused
    } cases[] = {
        {"frosted_glass", "/p/frosted_glass.xml"},
        {"frosted_glass.xml", "/p/frosted_glass.xml"},
        {"My Look (v2)", "/p/My Look (v2).xml"},
        {"a.b", "/p/a.b.xml"},
        {".hidden", "/p/.hidden.xml"},
        {"x.XML", "/p/x.XML.xml"},
        {"$(rm -rf ~); `id`", "/p/$(rm -rf ~); `id`.xml"},
        {"", ""},
        {".xml", ""},
        {".", ""},
        {"..", ""},
        {"...", ""},
        {"..xml", ""},
        {"../../etc/passwd", ""},
        {"sub/look", ""},
        {"/abs", ""},
        {"..\\..\\win", ""},
        {"a\\b", ""},
        {std::string("a\0b", 3), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name '" + c.name + "'");
        // A new LogCapture for each row, so the log check sees only that row's messages.
        LogCapture log;
        EXPECT_EQ(PresetManager::isValidPresetName(c.name), !c.path.empty());
        EXPECT_EQ(PresetManager::presetPathForName("/p", c.name), c.path);
        // A refused name logs an error, and an accepted name logs no such error.
        EXPECT_EQ(log.contains("[ERROR] Refused preset name"), c.path.empty());
    }
}

// The user folder is $HOME/.config/ruzadivizi/presets/<effect>; when HOME is unset or empty, /tmp
// is used in its place.
TEST(PresetFolders, UserFolderFollowsHome) {
    {
        ScopedEnv home("HOME", std::string("/home/artist"));
        EXPECT_EQ(PresetManager::getUserPresetDirectory("TOVX Velmoran Lens Blur v1.2"),
                  "/home/artist/.config/ruzadivizi/presets/TOVX Velmoran Lens Blur v1.2");
    }
    {
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(PresetManager::getUserPresetDirectory("Fx"), "/tmp/.config/ruzadivizi/presets/Fx");
    }
    {
        ScopedEnv home("HOME", std::string(""));
        EXPECT_EQ(PresetManager::getUserPresetDirectory("Fx"), "/tmp/.config/ruzadivizi/presets/Fx");
    }
}

TEST(PresetFolders, UserPresetsSaveAndListUnderATemporaryHome) {
    TempDir home;
    // HOME points at a temporary folder, so the user preset folder is created there and not in the
    // real home.
    ScopedEnv env("HOME", home.path());
    std::string dir = PresetManager::getUserPresetDirectory("Test Blur v1");
    EXPECT_FALSE(PresetManager::fileExists(dir));
    ASSERT_TRUE(PresetManager::ensureDirectoryExists(dir));
    for (const char* name : {"zebra", "Alpha", "mid look"})
        ASSERT_TRUE(PresetManager::savePreset(PresetManager::presetPathForName(dir, name), "Test Blur", "1",
                                              {{"radius", ParameterValue(1.0)}}, presettest::fixtureDefinition()));
    // Distractors: an uppercase .XML file, a text file, a file named only ".xml", and a subfolder.
    presettest::writeFile(dir + "/UPPER.XML", "<preset/>");
    presettest::writeFile(dir + "/notes.txt", "x");
    presettest::writeFile(dir + "/.xml", "x");
    mkdir((dir + "/folder").c_str(), 0755);

    // Of the seven entries, only the three saved presets come back, without their extension and in
    // the order shown.
    EXPECT_EQ(PresetManager::listPresetNames(dir), (std::vector<std::string>{"Alpha", "mid look", "zebra"}));
    // listDirectory returns every entry name, files and folders alike; the sort makes the
    // comparison independent of its order.
    std::vector<std::string> entries = PresetManager::listDirectory(dir);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{".xml", "Alpha.xml", "UPPER.XML", "folder", "mid look.xml",
                                                 "notes.txt", "zebra.xml"}));
    // A missing folder gives an empty list instead of a failure.
    EXPECT_TRUE(PresetManager::listDirectory(home.file("missing")).empty());
}

TEST(PresetFolders, DirectoryCreationAndExistence) {
    TempDir dir;
    // Missing intermediate folders are created, and a trailing slash is accepted.
    EXPECT_TRUE(PresetManager::createDirectoryRecursive(dir.file("a/b/c")));
    EXPECT_TRUE(PresetManager::createDirectoryRecursive(dir.file("d/e/")));
    EXPECT_TRUE(PresetManager::fileExists(dir.file("a/b/c")));
    EXPECT_TRUE(PresetManager::fileExists(dir.file("d/e")));
    EXPECT_FALSE(PresetManager::fileExists(dir.file("nothing")));
    presettest::writeFile(dir.file("file"), "x");
    // Creation fails when a path component is an existing file, and also for an empty path.
    EXPECT_FALSE(PresetManager::createDirectoryRecursive(dir.file("file/sub")));
    EXPECT_FALSE(PresetManager::createDirectoryRecursive(""));
}

TEST(PresetHelpers, SplitAndSuffix) {
    using Pieces = std::vector<std::string>;
    // Empty input gives no pieces, and a trailing separator adds no empty piece, but a separator
    // between two pieces does; so "," yields a single empty piece.
    EXPECT_EQ(PresetManager::splitString("", ','), Pieces{});
    EXPECT_EQ(PresetManager::splitString("1,2,", ','), (Pieces{"1", "2"}));
    EXPECT_EQ(PresetManager::splitString("1,,2", ','), (Pieces{"1", "", "2"}));
    EXPECT_EQ(PresetManager::splitString(",", ','), (Pieces{""}));
    EXPECT_EQ(PresetManager::splitString("0.5", ','), (Pieces{"0.5"}));

    // The suffix check is case-sensitive; an empty suffix matches "x", and a suffix longer than
    // the text does not match.
    EXPECT_TRUE(PresetManager::endsWith("look.xml", ".xml"));
    EXPECT_TRUE(PresetManager::endsWith("x", ""));
    EXPECT_FALSE(PresetManager::endsWith("look.XML", ".xml"));
    EXPECT_FALSE(PresetManager::endsWith("ml", ".xml"));

    // double maps to float, color to vec3 and color_rgba to vec4; each of the other listed types
    // maps to itself.
    EXPECT_EQ(PresetManager::getTypeString("double"), "float");
    EXPECT_EQ(PresetManager::getTypeString("color"), "vec3");
    EXPECT_EQ(PresetManager::getTypeString("color_rgba"), "vec4");
    for (const char* same : {"float", "int", "choice", "bool", "vec2", "vec3", "vec4", "string", "filepath"})
        EXPECT_EQ(PresetManager::getTypeString(same), same);
}

TEST(PresetHelpers, CopyFile) {
    TempDir dir;
    // The source holds an embedded NUL, so the copy must follow the byte count rather than stop at
    // a terminator.
    presettest::writeFile(dir.file("src.xml"), std::string("a\0b", 3));
    // The destination starts out longer, so the equality check below shows that it was truncated
    // and not just overwritten from the start.
    presettest::writeFile(dir.file("dst.xml"), "longer old content");
    EXPECT_TRUE(PresetManager::copyFile(dir.file("src.xml"), dir.file("dst.xml")));
    EXPECT_EQ(presettest::readFile(dir.file("dst.xml")), std::string("a\0b", 3));
    // A missing source fails and leaves no destination file behind.
    EXPECT_FALSE(PresetManager::copyFile(dir.file("missing.xml"), dir.file("other.xml")));
    EXPECT_FALSE(PresetManager::fileExists(dir.file("other.xml")));
    // A destination in a missing folder fails; the folder is not created.
    EXPECT_FALSE(PresetManager::copyFile(dir.file("src.xml"), dir.file("no/such/folder.xml")));
    // Copying a file onto itself must not empty it.
    EXPECT_TRUE(PresetManager::copyFile(dir.file("src.xml"), dir.file("src.xml")));
    EXPECT_EQ(presettest::readFile(dir.file("src.xml")), std::string("a\0b", 3));
}

TEST(PresetFolders, InstallFactoryPresetsNeverOverwritesUserFiles) {
    TempDir home, bundle;
    ScopedEnv env("HOME", home.path());
    std::string source = bundle.path() + "/Contents/Resources/presets";
    ASSERT_TRUE(PresetManager::createDirectoryRecursive(source));
    presettest::writeFile(source + "/new.xml", "factory new");
    presettest::writeFile(source + "/mine.xml", "factory mine");
    presettest::writeFile(source + "/readme.txt", "not a preset");
    std::string target = PresetManager::getUserPresetDirectory("Fx v1");
    ASSERT_TRUE(PresetManager::createDirectoryRecursive(target));
    // A user file with the same name as one of the factory presets.
    presettest::writeFile(target + "/mine.xml", "the artist's own");

    LogCapture log;
    // Copies each .xml factory preset that the user folder lacks into it and logs each copy; the
    // existing user file and the non-.xml file are left alone.
    PresetManager::installFactoryPresets(bundle.path(), "Fx v1");
    EXPECT_EQ(presettest::readFile(target + "/new.xml"), "factory new");
    EXPECT_EQ(presettest::readFile(target + "/mine.xml"), "the artist's own");
    EXPECT_FALSE(PresetManager::fileExists(target + "/readme.txt"));
    EXPECT_TRUE(log.contains("[INFO] Installed factory preset: new.xml"));
    // The skipped preset produces no log line at all.
    EXPECT_FALSE(log.contains("mine.xml"));

    // A bundle without presets changes nothing.
    PresetManager::installFactoryPresets(bundle.file("elsewhere"), "Other");
    // Not even the user folder is created when the bundle has no presets.
    EXPECT_FALSE(PresetManager::fileExists(PresetManager::getUserPresetDirectory("Other")));
}

// The bundle is the folder ending in ".ofx.bundle" whose Contents folder holds the platform folder
// that contains the binary; its name need not match the binary's. Double slashes and "./" are
// removed, a relative path stays relative, and any other layout gives "".
TEST(FactoryFolder, BundleOfABinary) {
    const struct {
        const char* binary;
        const char* bundle;
    } cases[] = {
        {"/opt/fx/my.ofx.bundle/Contents/Linux-x86-64/my.ofx", "/opt/fx/my.ofx.bundle"},
        {"/opt/fx/renamed.ofx.bundle/Contents/Linux-x86-64/velmoran.ofx", "/opt/fx/renamed.ofx.bundle"},
        {"/opt//fx/my.ofx.bundle/Contents/./Linux-x86-64/my.ofx", "/opt/fx/my.ofx.bundle"},
        {"rel/my.ofx.bundle/Contents/Linux-x86-64/my.ofx", "rel/my.ofx.bundle"},
        {"/usr/lib/libsomething.so", ""},
        {"/build/tests/presets/presets_tests", ""},
        {"/opt/fx/my.bundle/Contents/Linux-x86-64/my.ofx", ""},
        {"/opt/fx/my.ofx.bundle/Resources/Linux-x86-64/my.ofx", ""},
        {"my.ofx", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PresetManager::bundleDirectoryOfBinary(c.binary), c.bundle) << c.binary;
}

TEST(FactoryFolder, PrefersTheRunningBundleOverTheFixedPath) {
    // setBinaryPathLookup replaces how the running binary's path is found, so the test can pose as
    // a plug-in inside any bundle.
    PresetManager::setBinaryPathLookup(
        [] { return std::string("/studio/plugins/fx.ofx.bundle/Contents/Linux-x86-64/fx.ofx"); });
    EXPECT_EQ(PresetManager::getFactoryPresetDirectory("velmoran_lens_blur_v1_2"),
              "/studio/plugins/fx.ofx.bundle/Contents/Resources/presets");
    // An empty path means no bundle, so the fixed /usr/OFX/Plugins/<name>.ofx.bundle location is
    // used.
    PresetManager::setBinaryPathLookup([] { return std::string(""); });
    EXPECT_EQ(PresetManager::getFactoryPresetDirectory("velmoran_lens_blur_v1_2"),
              "/usr/OFX/Plugins/velmoran_lens_blur_v1_2.ofx.bundle/Contents/Resources/presets");
    // Clears the test lookup before the checks on this program's own location.
    PresetManager::setBinaryPathLookup(nullptr);
    // This test program is no bundle, so the fixed path applies.
    EXPECT_EQ(PresetManager::getRunningBundleDirectory(), "");
    EXPECT_EQ(PresetManager::getFactoryPresetDirectory("b"),
              "/usr/OFX/Plugins/b.ofx.bundle/Contents/Resources/presets");
}

TEST(FactoryFolder, APluginFindsItsOwnBundleWhereverItIsInstalled) {
    // Loads the probe module, which is built into a bundle layout; RTLD_LOCAL keeps its symbols
    // from resolving against this program's.
    void* module = dlopen(TOVX_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Probe = const char* (*)();
    // The probe is exported with extern "C", so it is looked up by its plain name.
    auto probe = reinterpret_cast<Probe>(dlsym(module, "tovx_probe_factory_preset_directory"));
    ASSERT_NE(probe, nullptr) << dlerror();
    char bundle[PATH_MAX];
    // The module reports a resolved path, so the expected bundle path is resolved the same way
    // before the two are compared.
    ASSERT_NE(realpath(TOVX_PROBE_BUNDLE, bundle), nullptr);
    EXPECT_EQ(std::string(probe()), std::string(bundle) + "/Contents/Resources/presets");
    dlclose(module);
}

}  // namespace
