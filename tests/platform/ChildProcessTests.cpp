// ChildProcess: verbatim arguments, output lines, exit status, kill, failures to start and no inherited descriptors,
// on each way a system lets a child drop the host's descriptors.
#include <gtest/gtest.h>

#include "platform/ChildProcess.h"
#include "platform/InheritedDescriptors.h"
#include "tests/platform/PlatformTestUtil.h"

namespace {

using testutil::TempDir;

// A zombie waiting for a reaper no longer runs; containers may have no init that reaps it.
bool isAlive(pid_t pid) {
    // The state letter follows the command name's closing parenthesis and a space; rfind is used
    // because the name itself may contain ')'. A read with no ')', as for a process that no longer
    // exists, counts as not alive.
    std::string stat = testutil::readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// The C library's spawn action where it has one (glibc 2.34), else fork with close_range, /proc/self/fd or every
// number: the last two are what older systems run, forced here.
class ChildProcessTest : public ::testing::TestWithParam<DescriptorClosing> {
protected:
    // Each parameterised test forces one way of closing descriptors in the child, and TearDown
    // puts Best back, so tests that run afterwards see the normal choice.
    void SetUp() override { forceDescriptorClosing(GetParam()); }
    void TearDown() override { forceDescriptorClosing(DescriptorClosing::Best); }
};

TEST_P(ChildProcessTest, PassesArgumentsVerbatimAndReadsLines) {
    TempDir dir;
    std::string args = dir.file("args");
    // The fake tool records its arguments, writes one line to stdout and one to stderr, ends with
    // "tail" without a newline and exits with status 3.
    testutil::writeRecordingScript(dir.file("tool"), args, "echo 'PROGRESS:3/10'\necho oops >&2\nprintf tail\nexit 3");

    // Quotes, a command substitution, shell operators, a glob and an empty string: any shell
    // interpretation would change the recorded list or create the pwned file.
    const std::vector<std::string> argv = {dir.file("tool"),
                                           "--input",
                                           "/music/my song's \"best\".wav",
                                           "$(touch " + dir.file("pwned") + ")",
                                           "a;b|c&&d",
                                           "*",
                                           ""};
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.start(argv, ChildProcess::StderrMode::Merge, &error)) << error;
    std::vector<std::string> lines;
    std::string line;
    while (child.readLine(line) == ChildProcess::ReadResult::Line) lines.push_back(line);
    EXPECT_EQ(child.wait(), 3);

    // Merge sends stderr's "oops" into the same stream, and the unterminated "tail" still comes
    // back as a final line.
    EXPECT_EQ(lines, (std::vector<std::string>{"PROGRESS:3/10", "oops", "tail"}));
    // The script's own path is argv[0], so the recorded list is argv without its first entry.
    EXPECT_EQ(testutil::splitNul(testutil::readFile(args)), std::vector<std::string>(argv.begin() + 1, argv.end()));
    EXPECT_NE(access(dir.file("pwned").c_str(), F_OK), 0) << "an argument was run as a command";
}

TEST_P(ChildProcessTest, DiscardedStderrAndLongLinesInPieces) {
    ChildProcess child;
    ASSERT_TRUE(child.start({"sh", "-c", "echo hidden >&2; head -c 1200 /dev/zero | tr '\\0' x; echo"},
                            ChildProcess::StderrMode::Discard));
    std::vector<size_t> sizes;
    std::string line;
    while (child.readLine(line) == ChildProcess::ReadResult::Line) {
        EXPECT_EQ(line.find("hidden"), std::string::npos);
        sizes.push_back(line.size());
    }
    // The 1200 x's come back in pieces of at most 511 bytes: 511 + 511 + 178 = 1200, and the final
    // echo's newline ends the last piece.
    EXPECT_EQ(sizes, (std::vector<size_t>{511, 511, 178}));
    EXPECT_EQ(child.wait(), 0);
}

TEST_P(ChildProcessTest, TimeoutThenKillEndsTheWholeGroup) {
    ChildProcess child;
    // The helper the tool starts must die with it, or a cancelled analysis keeps running.
    ASSERT_TRUE(child.start({"sh", "-c", "sleep 60 & echo $!; wait"}));
    std::string helperPid;
    ASSERT_EQ(child.readLine(helperPid, 10000), ChildProcess::ReadResult::Line);
    // Nothing more is printed after the pid, so the short bounded read must end in Timeout rather
    // than Line or end of stream.
    EXPECT_EQ(child.readLine(helperPid, 50), ChildProcess::ReadResult::Timeout);
    child.kill();
    // Death by a signal is reported as 128 plus the signal number, 143 for SIGTERM.
    EXPECT_EQ(child.wait(), 128 + SIGTERM);
    EXPECT_FALSE(child.isRunning());
    pid_t helper = static_cast<pid_t>(std::stol(helperPid));
    bool gone = false;
    // Polls up to 500 times with 10 ms pauses, about five seconds, for the helper to exit or to
    // become a zombie.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !isAlive(helper);
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "helper " << helper << " survived";
}

TEST_P(ChildProcessTest, ReadAllAndTryWait) {
    ChildProcess child;
    ASSERT_TRUE(child.start({"printf", "a\\nb"}));
    EXPECT_EQ(child.readAll(), "a\nb");
    int status = -5;
    while (!child.tryWait(status)) usleep(1000);
    EXPECT_EQ(status, 0);
    // Once tryWait has reaped the child, wait has nothing left to wait for and returns -1.
    EXPECT_EQ(child.wait(), -1) << "already reaped";
}

TEST_P(ChildProcessTest, RefusesWhatCannotStart) {
    // An empty argv, an empty program name and a name found nowhere on PATH must each fail with a
    // message and leave no child running.
    const std::vector<std::vector<std::string>> bad = {{}, {""}, {"tovx-no-such-program-anywhere"}};
    for (const auto& argv : bad) {
        ChildProcess child;
        std::string error;
        EXPECT_FALSE(child.start(argv, ChildProcess::StderrMode::Merge, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(child.isRunning());
    }
}

TEST_P(ChildProcessTest, DestructorReapsARunningChild) {
    pid_t pid;
    {
        ChildProcess child;
        ASSERT_TRUE(child.start({"sleep", "60"}));
        pid = child.pid();
    }
    // Signal 0 only checks that the pid exists; a zombie would still answer, so failure here means
    // the destructor both ended and reaped the child.
    EXPECT_NE(::kill(pid, 0), 0) << "child left running or as a zombie";
    EXPECT_FALSE(isAlive(pid));
}

TEST_P(ChildProcessTest, InheritsNoHostDescriptors) {
    testutil::HostDescriptors held;
    ChildProcess child;
    // The held descriptors 57 and 900 are open in the parent; the shell prints any it still has,
    // so output of "end" alone means none was inherited.
    ASSERT_TRUE(child.start({"sh", "-c", testutil::HostDescriptors::listInheritedScript()}));
    EXPECT_EQ(child.readAll(), "end\n");
    EXPECT_EQ(child.wait(), 0);
}

std::string wayName(const ::testing::TestParamInfo<DescriptorClosing>& info) {
    // Names are indexed by the enum's numeric value and become the suffixes of the test names, so
    // their order must follow DescriptorClosing's.
    static const char* const names[] = {"Best", "ListedInProc", "EveryNumber"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, ChildProcessTest,
                         ::testing::Values(DescriptorClosing::Best, DescriptorClosing::ListedInProc,
                                           DescriptorClosing::EveryNumber),
                         wayName);

TEST(FindExecutable, SearchesPathForRegularExecutables) {
    TempDir dir;
    testutil::writeFile(dir.file("runme"), "#!/bin/sh\n");
    chmod(dir.file("runme").c_str(), 0755);
    testutil::writeFile(dir.file("plain"), "x");
    mkdir(dir.file("folder").c_str(), 0755);
    // A PATH entry that does not exist is skipped; a file without execute permission and a folder
    // are not matches, an empty name finds nothing, and a name that already is a path comes back
    // as given.
    testutil::ScopedEnv path("PATH", "/nonexistent:" + dir.path());
    EXPECT_EQ(findExecutable("runme"), dir.file("runme"));
    EXPECT_EQ(findExecutable("plain"), "");
    EXPECT_EQ(findExecutable("folder"), "");
    EXPECT_EQ(findExecutable(""), "");
    EXPECT_EQ(findExecutable(dir.file("runme")), dir.file("runme"));
}

}  // namespace
