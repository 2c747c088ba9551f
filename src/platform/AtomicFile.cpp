// writeFileAtomically: exclusive temporary file, write, fsync, rename, fsync of the folder.
#include "platform/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace {

// Returns two lowercase hex digits per random byte, at most 16 bytes (32 digits); randomHex(8)
// gives the 16 digits the temporary name's decoration counts on. When getrandom fails or returns
// fewer bytes, which GRND_NONBLOCK allows before the pool is ready, every byte is refilled from
// std::random_device.
std::string randomHex(size_t bytes) {
    unsigned char raw[16] = {};
    if (bytes > sizeof raw) bytes = sizeof raw;
    if (getrandom(raw, bytes, GRND_NONBLOCK) != static_cast<ssize_t>(bytes)) {
        std::random_device device;
        for (size_t i = 0; i < bytes; ++i) raw[i] = static_cast<unsigned char>(device());
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        // High half of the byte first, so a byte of value 171 becomes "ab".
        out += digits[raw[i] >> 4];
        out += digits[raw[i] & 15];
    }
    return out;
}

// Loops because write may take fewer bytes than asked; an interrupted call is retried, and any
// other error returns false with errno left for the caller. Empty input writes nothing and
// succeeds.
bool writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The final name as far as the temporary one ("." + stem + ".<16 hex>.tmp") still fits the folder's name
// limit, cut before a UTF-8 continuation byte so the shortened name stays readable.
std::string temporaryStem(const std::string& dir, const std::string& base) {
    // One leading dot, one dot before the digits, 16 hex digits and ".tmp": 22 bytes, so a limit
    // of 255 leaves 233 bytes of the final name.
    const size_t decoration = 1 + 1 + 16 + 4;
    long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 when the limit is unknown or the call fails.
    if (limit <= 0) limit = NAME_MAX;
    // A limit of 22 or less still keeps one byte of the name.
    const size_t room = static_cast<size_t>(limit) > decoration ? static_cast<size_t>(limit) - decoration : 1;
    if (base.size() <= room) return base;
    // cut indexes the first byte dropped; stepping back while it is a continuation byte (10xxxxxx)
    // keeps a multibyte character whole.
    size_t cut = room;
    while (cut > 1 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    return base.substr(0, cut);
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
    auto fail = [&](const std::string& step, int err) {
        if (error) *error = step + ": " + strerror(err);
        return false;
    };
    if (path.empty()) return fail("no path", EINVAL);

    size_t slash = path.rfind('/');
    // "a/b" gives folder "a", "/x" gives "/", "x" gives "."; a path ending in '/' has an empty
    // base and fails.
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return fail("no file name in " + path, EINVAL);

    const std::string stem = temporaryStem(dir, base);
    std::string tempPath;
    int fd = -1;
    // Up to 16 random names: O_EXCL makes a name clash fail with EEXIST and try another,
    // O_NOFOLLOW refuses a symbolic link at that name, and any other error stops at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // Built from the path's own prefix, so "cfg/p.xml" becomes "cfg/.p.xml.<16 hex>.tmp" in
        // the same folder, which keeps the later rename on one file system.
        tempPath = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + stem + "." +
                   randomHex(8) + ".tmp";
        fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) return fail("create " + tempPath, errno);
    }
    // Reached only when all 16 names already existed.
    if (fd < 0) return fail("create temporary file beside " + path, EEXIST);

    // A replaced file keeps its permissions.
    struct stat old;
    // Only a regular file's permission bits are copied; a failing fchmod leaves the mode open
    // gave.
    if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);

    // The first failure is kept; close still runs after a failed write so the descriptor is not
    // left open, and its own error counts only when nothing failed before.
    int err = 0;
    std::string step;
    if (!writeAll(fd, bytes)) {
        err = errno;
        step = "write " + tempPath;
    } else if (fsync(fd) != 0) {
        err = errno;
        step = "flush " + tempPath;
    }
    if (close(fd) != 0 && err == 0) {
        err = errno;
        step = "close " + tempPath;
    }
    if (err == 0 && rename(tempPath.c_str(), path.c_str()) != 0) {
        err = errno;
        step = "rename onto " + path;
    }
    if (err != 0) {
        // The old file was never touched, so removing the temporary one is all the cleanup needed.
        unlink(tempPath.c_str());
        return fail(step, err);
    }

    // Makes the rename itself durable; the new file is in place either way.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failing folder open or fsync is not reported.
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}
