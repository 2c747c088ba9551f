// The log's levels, rotation and backups, and its refusal to write through planted links.
#include "log/Logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. If the file cannot be opened the string is empty, so find()
// reports npos.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LoggerTest : public ::testing::Test {
protected:
    // mkdtemp fills in the X's in place and creates the directory, giving each test its own
    // directory for the shared logger.
    void SetUp() override {
        char pattern[] = "/tmp/tovx_log_test_XXXXXX";
        dir_ = mkdtemp(pattern);
        logger().setLogDirectoryForTesting(dir_.string());
    }
    void TearDown() override {
        logger().setDebugLevel(LOG_ERROR);
        logger().setEffectName("unused");  // closes whatever the test opened
        // The directory is pointed away before it is removed, because the singleton logger
        // outlives the test.
        logger().setLogDirectoryForTesting("/tmp");
        fs::remove_all(dir_);
    }
    static Logger& logger() { return Logger::getInstance(); }
    fs::path logPath(const std::string& name) const { return dir_ / (name + "_plugin_log.txt"); }

    fs::path dir_;
};

// At INFO, ERROR and INFO messages are written while DEBUG is dropped. The overload without a
// level is dropped too, and the later "[DEBUG]" line shows it logs at DEBUG. Opening the file also
// writes the session header lines checked below.
TEST_F(LoggerTest, SessionHeaderAndLevelsFilterMessages) {
    logger().setEffectName("levels");
    logger().setDebugLevel(LOG_INFO);
    logger().logMessage(LOG_ERROR, "error %d", 1);
    logger().logMessage(LOG_INFO, "info %s", "two");
    logger().logMessage(LOG_DEBUG, "debug three");
    logger().logMessage("plain debug four");
    logger().flush();

    const std::string text = readFile(logPath("levels"));
    EXPECT_NE(text.find("=== levels Plugin Session Started ===\n"), std::string::npos);
    EXPECT_NE(text.find("Log file: " + logPath("levels").string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("Max log size: 2 MB, backups: 2\n"), std::string::npos);
    EXPECT_NE(text.find("Debug level: INFO\n"), std::string::npos);
    EXPECT_NE(text.find("[ERROR] error 1\n"), std::string::npos);
    EXPECT_NE(text.find("[INFO] info two\n"), std::string::npos);
    EXPECT_EQ(text.find("three"), std::string::npos);
    EXPECT_EQ(text.find("four"), std::string::npos);

    logger().setDebugLevel(LOG_DEBUG);
    logger().logMessage("plain debug five");
    logger().flush();
    EXPECT_NE(readFile(logPath("levels")).find("[DEBUG] plain debug five\n"), std::string::npos);
}

// Matching ignores case, and unknown or empty strings fall back to ERROR. The string setter writes
// no "Debug level" line, unlike the header seen in the first test.
TEST_F(LoggerTest, StringLevelsMapWithoutWritingALine) {
    const struct {
        const char* text;
        LogLevel level;
    } cases[] = {
        {"debug", LOG_DEBUG}, {"DEBUG", LOG_DEBUG},   {"Info", LOG_INFO},
        {"error", LOG_ERROR}, {"verbose", LOG_ERROR}, {"", LOG_ERROR},
    };
    logger().setEffectName("strings");
    for (const auto& c : cases) {
        logger().setDebugLevel(std::string(c.text));
        EXPECT_EQ(logger().getDebugLevel(), c.level) << c.text;
    }
    logger().flush();
    EXPECT_EQ(readFile(logPath("strings")).find("Debug level"), std::string::npos);
}

// Reopening under the same name shifts the current file to .1 and .1 to .2. Four sessions
// therefore leave 4, 3 and 2, and session 1 is gone.
TEST_F(LoggerTest, ReopeningKeepsTwoBackups) {
    for (int session = 1; session <= 4; ++session) {
        logger().setEffectName("backups");
        logger().logMessage(LOG_ERROR, "session %d", session);
    }
    logger().flush();
    EXPECT_NE(readFile(logPath("backups")).find("session 4"), std::string::npos);
    EXPECT_NE(readFile(logPath("backups").string() + ".1").find("session 3"), std::string::npos);
    EXPECT_NE(readFile(logPath("backups").string() + ".2").find("session 2"), std::string::npos);
    EXPECT_FALSE(fs::exists(logPath("backups").string() + ".3"));
}

// Brings the file to exactly `position` bytes after 99 messages, so the 100th runs the size check.
void fillTo(const fs::path& path, long position) {
    Logger::getInstance().flush();
    const long header = static_cast<long>(fs::file_size(path));
    const long perLine = 20000;
    const std::string line(perLine - 8, 'x');  // "[INFO] " + text + "\n"
    for (int i = 0; i < 98; ++i) Logger::getInstance().logMessage(LOG_INFO, "%s", line.c_str());
    const std::string last(position - header - 98 * perLine - 8, 'y');
    Logger::getInstance().logMessage(LOG_INFO, "%s", last.c_str());
    Logger::getInstance().flush();
    ASSERT_EQ(static_cast<long>(fs::file_size(path)), position);
}

// 2097152 is 2 MiB. The size check on the 100th message rotates at that size but not one byte
// below it. The rotation notice ends the backup and the continuation header starts the new file.
TEST_F(LoggerTest, RotatesOnlyPastTwoMebibytesAtTheHundredthMessage) {
    logger().setEffectName("limit");
    logger().setDebugLevel(LOG_INFO);
    fillTo(logPath("limit"), 2097151);
    logger().logMessage(LOG_INFO, "hundredth");
    logger().flush();
    EXPECT_FALSE(fs::exists(logPath("limit").string() + ".1"));

    logger().setEffectName("rotate");
    logger().setDebugLevel(LOG_INFO);
    fillTo(logPath("rotate"), 2097152);
    logger().logMessage(LOG_INFO, "hundredth");
    logger().flush();
    const std::string backup = readFile(logPath("rotate").string() + ".1");
    const std::string current = readFile(logPath("rotate"));
    EXPECT_NE(backup.find("[INFO] === Log rotation triggered (size: 2097152 bytes) ===\n"), std::string::npos);
    EXPECT_NE(current.find("=== rotate Plugin Log Continued (rotation) ===\n"), std::string::npos);
    EXPECT_NE(current.find("Previous log backed up to: " + logPath("rotate").string() + ".1\n"), std::string::npos);
    EXPECT_NE(current.find("[INFO] hundredth\n"), std::string::npos);
}

// The ten messages dropped by level do not count, so the next written message is still the 100th
// and rotates.
TEST_F(LoggerTest, DroppedMessagesDoNotAdvanceTheCounter) {
    logger().setEffectName("counter");
    logger().setDebugLevel(LOG_INFO);
    fillTo(logPath("counter"), 2097152);
    logger().setDebugLevel(LOG_ERROR);
    for (int i = 0; i < 10; ++i) logger().logMessage(LOG_INFO, "dropped");
    logger().setDebugLevel(LOG_INFO);
    logger().logMessage(LOG_INFO, "hundredth");
    logger().flush();
    EXPECT_TRUE(fs::exists(logPath("counter").string() + ".1"));
}

TEST_F(LoggerTest, CreatesAPrivateFile) {
    logger().setEffectName("private");
    struct stat info {};
    ASSERT_EQ(::stat(logPath("private").c_str(), &info), 0);
    // Only owner read and write are allowed.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Non-empty directories at .1 and .2 cannot be renamed over, so the link stays at the log path.
// The logger must then stay closed, leave the target untouched and leave the link where it is.
TEST_F(LoggerTest, NeverWritesThroughAPlantedSymbolicLink) {
    const fs::path victim = dir_ / "victim.txt";
    { std::ofstream(victim) << "precious"; }
    // Backups that cannot be rotated away leave the planted link in place, as in a sticky /tmp
    // where another user's link cannot be renamed.
    const fs::path path = logPath("planted");
    fs::create_directories(path.string() + ".1/keep");
    fs::create_directories(path.string() + ".2/keep");
    fs::create_symlink(victim, path);

    logger().setEffectName("planted");
    logger().setDebugLevel(LOG_DEBUG);
    logger().logMessage(LOG_ERROR, "must go nowhere");
    logger().flush();

    EXPECT_FALSE(logger().isOpen());
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(path));
}

// Opening fails because the directory does not exist. Logging then stays off, and later calls
// write nothing and do not crash.
TEST_F(LoggerTest, UnopenableFileTurnsLoggingOffQuietly) {
    logger().setLogDirectoryForTesting((dir_ / "missing" / "dir").string());
    logger().setEffectName("nowhere");
    logger().setDebugLevel(LOG_DEBUG);
    logger().logMessage(LOG_ERROR, "dropped");
    logger().logMessage("dropped too");
    logger().flush();
    EXPECT_FALSE(logger().isOpen());
}

}  // namespace
