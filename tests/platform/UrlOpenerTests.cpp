// openUrl and openLocalPage: only http(s) or an existing page file, passed verbatim to xdg-open, detached, none of
// the host's descriptors inherited, nothing without a display.
#include <gtest/gtest.h>

#include "platform/InheritedDescriptors.h"
#include "platform/UrlOpener.h"
#include "tests/platform/PlatformTestUtil.h"

namespace {

using testutil::TempDir;

// Only http or https, in any letter case, with a host; an empty host, a third slash, other
// schemes, a leading dash that a program could read as an option, a space and a newline are all
// refused.
TEST(UrlOpener, AcceptsOnlyWebAddresses) {
    const struct {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://example.com/docs", true},
        {"http://example.com", true},
        {"HTTPS://Example.com/a?b=c&d=$(e)", true},
        {"https://", false},
        {"https:///path", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {"-https://example.com", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n--x", false},
        {"ftp://example.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isOpenableUrl(c.url), c.ok) << c.url;
}

class FakeOpener : public ::testing::Test {
protected:
    // The fake writes its environment to a .part file and then moves it into place, so a reader
    // never sees a half-written file; it touches done only after two seconds.
    void SetUp() override {
        // Records its arguments, then takes a while before it marks itself done.
        testutil::writeRecordingScript(dir_.file("xdg-open"), dir_.file("args"),
                                       "env > '" + dir_.file("env.part") + "'; mv '" + dir_.file("env.part") + "' '" +
                                           dir_.file("env") + "'; sleep 2; touch '" + done() + "'");
        path_.emplace("PATH", dir_.path() + ":/usr/bin:/bin");
    }
    std::string done() const { return dir_.file("done"); }
    TempDir dir_;
    std::optional<testutil::ScopedEnv> path_;
};

TEST_F(FakeOpener, StartsXdgOpenDetachedWithTheUrlAsOneArgument) {
    testutil::ScopedEnv display("DISPLAY", std::string(":77"));
    testutil::ScopedEnv libs("LD_LIBRARY_PATH", std::string("/opt/host/libs"));
    // Shell characters and quotes in the URL must reach xdg-open as one unchanged argument.
    const std::string url = "https://example.com/help?q=a;b&c=$(touch%20x)'\"";
    ASSERT_TRUE(openUrl(url));
    // openUrl came back while the opener was still busy: the host never waits for a browser.
    EXPECT_NE(access(done().c_str(), F_OK), 0);
    // The opener runs detached and writes its files later, so each file is waited for, within a
    // bound, before it is read.
    ASSERT_TRUE(testutil::waitForFile(dir_.file("args")));
    EXPECT_EQ(testutil::splitNul(testutil::readFile(dir_.file("args"))), std::vector<std::string>{url});
    ASSERT_TRUE(testutil::waitForFile(dir_.file("env")));
    // The browser must not load the host's bundled libraries either.
    std::string env = testutil::readFile(dir_.file("env"));
    // LD_LIBRARY_PATH set by the host must be dropped, while DISPLAY passes through.
    EXPECT_EQ(env.find("LD_LIBRARY_PATH="), std::string::npos);
    EXPECT_NE(env.find("DISPLAY=:77"), std::string::npos);
}

TEST_F(FakeOpener, TheBrowserInheritsNoHostDescriptorsOnAnySystem) {
    testutil::ScopedEnv display("DISPLAY", std::string(":77"));
    const std::string listing = dir_.file("inherited");
    // A replacement fake writes, through a .part file, the list of held descriptors it still has
    // open.
    testutil::writeFile(dir_.file("xdg-open"), "#!/bin/sh\n{ " + testutil::HostDescriptors::listInheritedScript() +
                                                   "; } > '" + listing + ".part'\nmv '" + listing + ".part' '" +
                                                   listing + "'\n");
    testutil::HostDescriptors held;
    // close_range, then what kernels before 5.9 leave: /proc/self/fd, then every number.
    for (DescriptorClosing way :
         {DescriptorClosing::Best, DescriptorClosing::ListedInProc, DescriptorClosing::EveryNumber}) {
        // The previous listing is removed so that waitForFile waits for this pass's run.
        unlink(listing.c_str());
        forceDescriptorClosing(way);
        const bool opened = openUrl("https://example.com");
        // Best is restored before the assertion, so a failure cannot leave a forced way in place
        // for later tests.
        forceDescriptorClosing(DescriptorClosing::Best);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(testutil::waitForFile(listing));
        EXPECT_EQ(testutil::readFile(listing), "end\n") << "way " << static_cast<int>(way);
    }
}

TEST_F(FakeOpener, RefusedOrHeadlessRequestsStartNothing) {
    {
        testutil::LogCapture log;
        testutil::ScopedEnv display("DISPLAY", std::string(":77"));
        EXPECT_FALSE(openUrl("file:///etc/passwd"));
        EXPECT_FALSE(openUrl("--version"));
        // The refusal is logged with the URL that was refused.
        EXPECT_TRUE(log.contains("[ERROR] Refused to open 'file:///etc/passwd'"));
    }
    {
        testutil::ScopedEnv display("DISPLAY", std::nullopt);
        testutil::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
        // With neither DISPLAY nor WAYLAND_DISPLAY set, openUrl fails without starting anything.
        EXPECT_FALSE(openUrl("https://example.com"));
    }
    {
        testutil::ScopedEnv display("DISPLAY", std::string(":77"));
        testutil::ScopedEnv noPath("PATH", dir_.path() + "/none");
        EXPECT_FALSE(openUrl("https://example.com"));
    }
    // A 200 ms pause gives any detached start time to write its args file, which must still be
    // absent.
    usleep(200000);
    EXPECT_NE(access(dir_.file("args").c_str(), F_OK), 0);
}

TEST(UrlOpener, AnInstalledLauncherReceivesOnlyAcceptedUrls) {
    std::vector<std::string> launched;
    // An installed launcher takes the place of starting xdg-open, and it receives only requests
    // that pass the checks; it captures launched by reference and is removed again before launched
    // is read.
    setUrlLauncher([&](const std::string& url) {
        launched.push_back(url);
        return true;
    });
    EXPECT_TRUE(openUrl("https://example.com/docs"));
    EXPECT_FALSE(openUrl("file:///etc/passwd"));
    // A page file goes as its path: only an absolute path to a file that exists.
    TempDir dir;
    const std::string page = dir.file("install me.html");
    testutil::writeFile(page, "<html></html>");
    EXPECT_TRUE(openLocalPage(page));
    // A relative path, a missing file, a folder and an empty path are each refused, and none of
    // them reaches the launcher.
    EXPECT_FALSE(openLocalPage("install me.html"));
    EXPECT_FALSE(openLocalPage(dir.file("missing.html")));
    EXPECT_FALSE(openLocalPage(dir.path()));
    EXPECT_FALSE(openLocalPage(""));
    setUrlLauncher(nullptr);
    // Only the accepted URL and the page file reach the launcher, and the page goes as its plain
    // absolute path.
    EXPECT_EQ(launched, (std::vector<std::string>{"https://example.com/docs", page}));
}

}  // namespace
