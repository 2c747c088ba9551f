// writeFileAtomically: the old file survives every failure and no temporary file is left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "platform/AtomicFile.h"
#include "tests/platform/PlatformTestUtil.h"

namespace {

using testutil::TempDir;

// Collects the folder's entry names, sorted, so a check can compare against an exact list; a
// temporary file left beside the target would show up as an extra name.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, ReplacesTheFileAndKeepsItsPermissions) {
    TempDir dir;
    std::string path = dir.file("look.xml");
    testutil::writeFile(path, "old");
    // The mode is set to 0640 before the write, so the check below shows that the replacement
    // carries the old file's permission bits rather than fresh defaults.
    chmod(path.c_str(), 0640);
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, "new contents", &error)) << error;
    EXPECT_EQ(testutil::readFile(path), "new contents");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"look.xml"});

    // The target does not exist yet and the contents are empty; both cases must still succeed, and
    // the call omits the error pointer.
    ASSERT_TRUE(writeFileAtomically(dir.file("fresh.xml"), ""));
    EXPECT_EQ(testutil::readFile(dir.file("fresh.xml")), "");
}

// A full disk, simulated with the file-size limit: it stops writes even for root, unlike permissions.
TEST(AtomicFile, FailedWriteKeepsTheOldFile) {
    TempDir dir;
    std::string path = dir.file("look.xml");
    testutil::writeFile(path, "the good preset");

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; with the signal
    // ignored, the write call fails with EFBIG instead, so writeFileAtomically sees an ordinary
    // error.
    sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // A 64-byte soft limit is below the 4096-byte payload, so the write stops partway through the
    // temporary file.
    tiny.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    std::string error;
    bool written = writeFileAtomically(path, std::string(4096, 'x'), &error);
    // The limit and handler are restored straight after the call, before any check, so the rest of
    // the run is not capped at 64 bytes.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_NE(error.find("write"), std::string::npos) << error;
    EXPECT_EQ(testutil::readFile(path), "the good preset");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"look.xml"});
}

TEST(AtomicFile, FailedRenameOrMissingFolderLeavesNothing) {
    TempDir dir;
    std::string occupied = dir.file("occupied.xml");
    // A non-empty directory at the target path lets the temporary file be written and then fails
    // at the last step, because rename cannot put a file over a directory; the directory's
    // contents must survive and the temporary file must be removed.
    mkdir(occupied.c_str(), 0755);
    testutil::writeFile(occupied + "/inside", "keep");
    std::string error;
    EXPECT_FALSE(writeFileAtomically(occupied, "data", &error));
    EXPECT_NE(error.find("rename"), std::string::npos) << error;
    EXPECT_EQ(testutil::readFile(occupied + "/inside"), "keep");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"occupied.xml"});

    // A missing parent folder, an empty path and a path ending in a slash must each fail and leave
    // nothing new in the folder.
    EXPECT_FALSE(writeFileAtomically(dir.file("missing/look.xml"), "data", &error));
    EXPECT_FALSE(writeFileAtomically("", "data", &error));
    EXPECT_FALSE(writeFileAtomically(dir.path() + "/", "data", &error));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"occupied.xml"});
}

// The temporary name is longer than the final one; it must still fit wherever the final name fits, with
// multi-byte characters where a shortened temporary name would be cut.
TEST(AtomicFile, NamesUpToTheFileNameLimitCanBeWritten) {
    TempDir dir;
    const std::string accented = "\xc3\xa9";  // two bytes
    // Byte lengths traced: 251+4 = 255, 230+4 = 234, 240+2+9+4 = 255 and 233+5×2+4 = 247, so two
    // names sit exactly at the usual 255-byte limit and two carry two-byte characters.
    const std::string names[] = {
        std::string(251, 'a') + ".xml",
        std::string(230, 'b') + ".xml",
        std::string(240, 'c') + accented + std::string(9, 'c') + ".xml",
        std::string(233, 'd') + accented + accented + accented + accented + accented + ".xml",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        ASSERT_LE(name.size(), 255u);
        std::string error;
        EXPECT_TRUE(writeFileAtomically(dir.file(name), "kept", &error)) << error;
        EXPECT_EQ(testutil::readFile(dir.file(name)), "kept");
        // Only the one name may remain after each write; it is removed so that the next pass's
        // check sees only its own name.
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{name});
        std::filesystem::remove(dir.file(name));
    }
}

}  // namespace
