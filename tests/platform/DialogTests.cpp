// DesktopDialogs with fake zenity/kdialog programs on PATH: verbatim arguments, answers, no display.
#include <gtest/gtest.h>

#include "platform/Dialogs.h"
#include "platform/ScriptedDialogs.h"
#include "tests/platform/PlatformTestUtil.h"

namespace {

using testutil::TempDir;

// Text a shell would expand or split; a dialog must receive it untouched.
const std::string kHostileTitle = "Save 'it' \"now\" $(touch PWNED) ; rm -rf x | `id` && $HOME \\n";

// The folder goes first on PATH, so the fake zenity or kdialog is found before any installed one;
// DISPLAY names a fake X display and WAYLAND_DISPLAY is removed. The overrides are optionals, so
// they are made in SetUp once dir_ exists and are undone when the fixture is destroyed.
class FakeDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        path_.emplace("PATH", dir_.path() + ":/usr/bin:/bin");
        display_.emplace("DISPLAY", std::string(":77"));
        wayland_.emplace("WAYLAND_DISPLAY", std::nullopt);
    }
    // Each call replaces the named fake, and every run overwrites the args file, so recordedArgs
    // always shows the latest dialog's arguments.
    void fake(const std::string& name, const std::string& body) {
        testutil::writeRecordingScript(dir_.file(name), argsFile(), body);
    }
    std::string argsFile() const { return dir_.file("args"); }
    std::vector<std::string> recordedArgs() const { return testutil::splitNul(testutil::readFile(argsFile())); }
    // Because the fake records its arguments before running its body, the args file exists exactly
    // when some fake has started.
    bool ran() const { return access(argsFile().c_str(), F_OK) == 0; }

    TempDir dir_;
    std::optional<testutil::ScopedEnv> path_, display_, wayland_;
    DesktopDialogs dialogs_;
};

TEST_F(FakeDesktop, ZenitySaveDialogGetsEveryArgumentVerbatim) {
    // The fake prints a path containing a space, and saveFile must return the whole line.
    fake("zenity", "printf '%s\\n' '/home/me/presets/my look.xml'");
    FileDialogRequest request{kHostileTitle, "/home/me/presets/", {"*.xml"}, "Preset files (*.xml)"};
    std::optional<std::string> chosen = dialogs_.saveFile(request);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, "/home/me/presets/my look.xml");
    // zenity receives the title as a single "--title=" argument, unchanged, and the filter as
    // description, " | ", then patterns.
    EXPECT_EQ(recordedArgs(),
              (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--title=" + kHostileTitle,
                                        "--filename=/home/me/presets/", "--file-filter=Preset files (*.xml) | *.xml"}));
    // No PWNED file in the fake's folder or in the working directory shows that no shell ran the
    // title.
    EXPECT_NE(access((dir_.path() + "/PWNED").c_str(), F_OK), 0);
    EXPECT_NE(access("PWNED", F_OK), 0);
}

TEST_F(FakeDesktop, ZenityOpenMessageAndQuestion) {
    fake("zenity", "echo /tmp/a.xml");
    FileDialogRequest request{"Load Preset", "/p/", {"*.xml"}, "Preset files (*.xml)"};
    EXPECT_EQ(dialogs_.openFile(request).value_or(""), "/tmp/a.xml");
    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"--file-selection", "--title=Load Preset", "--filename=/p/",
                                                        "--file-filter=Preset files (*.xml) | *.xml"}));

    // The Error icon selects --error, and --no-markup is added so that text such as "<preset>" is
    // shown literally.
    EXPECT_TRUE(dialogs_.message("Load Preset", "The file is XML but not a preset (no <preset> root).\n/p/x.xml",
                                 MessageIcon::Error));
    EXPECT_EQ(recordedArgs(),
              (std::vector<std::string>{"--error", "--title=Load Preset",
                                        "--text=The file is XML but not a preset (no <preset> root).\n/p/x.xml",
                                        "--no-markup"}));

    // With false as the default answer, --default-cancel is added so that the No button starts
    // focused.
    EXPECT_TRUE(dialogs_.askYesNo("Save Preset", "a.xml already exists.\nReplace it?", MessageIcon::Question, false));
    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"--question", "--title=Save Preset",
                                                        "--text=a.xml already exists.\nReplace it?", "--no-markup",
                                                        "--default-cancel"}));
}

TEST_F(FakeDesktop, CancelAndNoAnswersByExitStatus) {
    // The answer comes from the exit status: 0 with a printed path gives a file; 1, 5 or death by
    // a signal gives nothing even after a printed path; 0 with no output chooses no file but still
    // counts as yes for a question.
    const struct {
        const char* body;
        bool fileChosen;
        bool yes;
    } cases[] = {
        {"echo /x.xml; exit 0", true, true},
        {"exit 1", false, false},               // Cancel / No
        {"echo /x.xml; exit 5", false, false},  // timed out
        {"kill -9 $$", false, false},           // crashed
        {"exit 0", false, true},                // OK with no file: nothing chosen
    };
    for (const auto& c : cases) {
        fake("zenity", c.body);
        FileDialogRequest request{"t", "", {}, ""};
        EXPECT_EQ(dialogs_.saveFile(request).has_value(), c.fileChosen) << c.body;
        // The default answer here is true, yet every cancelling case must still answer false.
        EXPECT_EQ(dialogs_.askYesNo("t", "q", MessageIcon::Question, true), c.yes) << c.body;
    }
}

TEST_F(FakeDesktop, DialogsDoNotInheritTheHostsLibraryPaths) {
    // Hosts point these at their own bundled toolkits, which crash the desktop's programs.
    testutil::ScopedEnv libs("LD_LIBRARY_PATH", std::string("/opt/host/libs"));
    testutil::ScopedEnv qt("QT_PLUGIN_PATH", std::string("/opt/host/qt"));
    testutil::ScopedEnv python("PYTHONPATH", std::string("/opt/host/python"));
    testutil::ScopedEnv keep("TOVX_TEST_KEEP", std::string("kept"));
    fake("zenity", "env > '" + dir_.file("env") + "'");
    EXPECT_TRUE(dialogs_.message("t", "m", MessageIcon::Info));
    // A leading newline lets every variable, the first included, be matched as "\nNAME=" at the
    // start of a line, so a longer name ending in the same text cannot match.
    std::string env = "\n" + testutil::readFile(dir_.file("env"));
    EXPECT_EQ(env.find("\nLD_LIBRARY_PATH="), std::string::npos) << env;
    EXPECT_EQ(env.find("\nQT_PLUGIN_PATH="), std::string::npos);
    EXPECT_EQ(env.find("\nPYTHONPATH="), std::string::npos);
    // Variables unrelated to library loading, and DISPLAY itself, must still reach the dialog.
    EXPECT_NE(env.find("\nTOVX_TEST_KEEP=kept\n"), std::string::npos);
    EXPECT_NE(env.find("\nDISPLAY=:77\n"), std::string::npos);
}

TEST_F(FakeDesktop, KDialogWhenZenityIsMissing) {
    // Only kdialog exists in the fake folder here; it takes the title and its value as separate
    // arguments and the filter as the description alone.
    fake("kdialog", "echo '/home/me/x y.xml'");
    FileDialogRequest request{kHostileTitle, "/home/me/", {"*.xml"}, "Preset files (*.xml)"};
    EXPECT_EQ(dialogs_.saveFile(request).value_or(""), "/home/me/x y.xml");
    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"--title", kHostileTitle, "--getsavefilename", "/home/me/",
                                                        "Preset files (*.xml)"}));
    EXPECT_TRUE(dialogs_.message("Save Preset", "-starts with a dash", MessageIcon::Warning));
    // Warning maps to --sorry, and text that starts with a dash is still passed as it is, as the
    // last argument.
    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"--title", "Save Preset", "--sorry", "-starts with a dash"}));
}

TEST_F(FakeDesktop, NoDisplayOrNoProgramAnswersCancelledAndLogsWhy) {
    // The fake would hang for a minute; it records its arguments first, so any start shows.
    fake("zenity", "sleep 60");
    FileDialogRequest request{"Save Preset", "/p/", {"*.xml"}, "Preset files (*.xml)"};
    {
        testutil::LogCapture log;
        // With DISPLAY empty and WAYLAND_DISPLAY removed in SetUp, there is no display: every call
        // answers cancelled or false, starts nothing and logs why.
        testutil::ScopedEnv noX("DISPLAY", std::string(""));
        EXPECT_FALSE(dialogs_.saveFile(request).has_value());
        EXPECT_FALSE(dialogs_.openFile(request).has_value());
        EXPECT_FALSE(dialogs_.message("t", "m", MessageIcon::Error));
        EXPECT_FALSE(dialogs_.askYesNo("t", "q", MessageIcon::Question, true));
        EXPECT_FALSE(ran());
        EXPECT_TRUE(log.contains("Save-file dialog not shown: no display"));
        EXPECT_TRUE(log.contains("Question dialog not shown: no display"));
    }
    {
        // A Wayland session alone is a display.
        testutil::ScopedEnv noX("DISPLAY", std::nullopt);
        testutil::ScopedEnv wayland("WAYLAND_DISPLAY", std::string("wayland-0"));
        EXPECT_TRUE(DesktopDialogs::hasDisplay());
    }
    testutil::LogCapture log;
    // A PATH naming only a folder that does not exist finds neither program, which is logged as an
    // error.
    testutil::ScopedEnv emptyPath("PATH", dir_.path() + "/none");
    EXPECT_FALSE(dialogs_.saveFile(request).has_value());
    EXPECT_FALSE(dialogs_.message("t", "m", MessageIcon::Info));
    EXPECT_FALSE(ran());
    EXPECT_TRUE(log.contains("[ERROR] Message dialog not shown: neither zenity nor kdialog is on PATH"));
}

TEST(DialogProvider, InstalledProviderIsUsedUntilReset) {
    auto scripted = std::make_shared<ScriptedDialogs>();
    // The scripted provider answers from its queues in order: save gets the path, open gets
    // nothing, the first question gets yes, and the second, with the queue used up, gets no. calls
    // records all four requests, with the folder as the save request's text.
    scripted->fileAnswers = {std::string("/chosen.xml"), std::nullopt};
    scripted->questionAnswers = {true};
    setDialogProvider(scripted);
    FileDialogRequest request{"Save Preset", "/dir/", {"*.xml"}, ""};
    EXPECT_EQ(getDialogProvider()->saveFile(request).value_or(""), "/chosen.xml");
    EXPECT_FALSE(getDialogProvider()->openFile(request).has_value());
    EXPECT_TRUE(getDialogProvider()->askYesNo("Save Preset", "Replace?", MessageIcon::Question, false));
    EXPECT_FALSE(getDialogProvider()->askYesNo("Save Preset", "Again?", MessageIcon::Question, false));
    ASSERT_EQ(scripted->calls.size(), 4u);
    EXPECT_EQ(scripted->calls[0].kind, "save");
    EXPECT_EQ(scripted->calls[0].text, "/dir/");
    // Installing nullptr brings back the desktop provider as the default.
    setDialogProvider(nullptr);
    EXPECT_NE(dynamic_cast<DesktopDialogs*>(getDialogProvider().get()), nullptr);
}

TEST(DialogProvider, IconNames) {
    EXPECT_EQ(messageIconFromName("error"), MessageIcon::Error);
    EXPECT_EQ(messageIconFromName("warning"), MessageIcon::Warning);
    EXPECT_EQ(messageIconFromName("question"), MessageIcon::Question);
    // A name that is not recognised, such as "ok", falls back to Info.
    EXPECT_EQ(messageIconFromName("ok"), MessageIcon::Info);
}

}  // namespace
