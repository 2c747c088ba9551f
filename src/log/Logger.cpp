// The process-wide diagnostic log: one file per effect, three levels, size-based rotation.
#include "log/Logger.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMessagesBetweenSizeChecks = 100;
// ftell must exceed 2097151, so a position of 2,097,152 bytes rotates the file and 2,097,151 does
// not.
constexpr long kRotateAbovePosition = 2097151;  // rotate once a file reaches 2 MiB
// These two constants are only written into the session header. They do not drive rotation.
constexpr size_t kMaxLogSizeMB = 2;
constexpr int kBackupCount = 2;

std::string timestamp() {
    char buffer[80];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a local struct, so concurrent callers share no static result.
    localtime_r(&now, &local);
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

// The log sits in a world-writable directory: never follow a planted symbolic link, never write
// through a hard link to someone else's file, and keep what we write private to the artist.
std::FILE* openPrivateLogFile(const std::string& path) {
    // O_TRUNC is left out so that an existing file is emptied only after the checks below pass.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    // Each test rejects a different case: a file that is not regular, one owned by another user,
    // or one with more than one link. fchmod is needed because open's mode applies only when the
    // file is created.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1 ||
        ::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w");
    // A failed fdopen leaves the descriptor open, so it is closed here.
    if (!file) ::close(fd);
    return file;
}

void shiftBackups(const std::string& path) {
    // The oldest backup is dropped first, so at most .1 and .2 survive. lstat tests the name
    // itself, so a symbolic link is moved aside rather than followed.
    std::remove((path + ".2").c_str());
    std::rename((path + ".1").c_str(), (path + ".2").c_str());
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) std::rename(path.c_str(), (path + ".1").c_str());
}

const char* prefixFor(LogLevel level) {
    switch (level) {
    case LOG_ERROR: return "[ERROR] ";
    case LOG_INFO: return "[INFO] ";
    default: return "[DEBUG] ";
    }
}

}  // namespace

Logger& Logger::getInstance() {
    static Logger instance;
    return instance;
}

Logger::~Logger() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    // The closing line is written only at INFO or DEBUG level.
    if (level_ >= LOG_INFO) {
        std::fputs("[INFO] === Logger Destroyed ===\n", file_);
    }
    std::fclose(file_);
    file_ = nullptr;
}

void Logger::setLogDirectoryForTesting(const std::string& directory) {
    std::lock_guard<std::mutex> lock(mutex_);
    directory_ = directory;
}

std::string Logger::getLogPath() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logPath_;
}

bool Logger::isOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_ != nullptr;
}

void Logger::setEffectName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    effectName_ = name;
    // The count restarts so the first size check falls 100 messages into the new file.
    messageCounter_ = 0;
    if (file_) {
        std::fprintf(file_, "[INFO] === Switching to new effect: %s ===\n", name.c_str());
        std::fflush(file_);
        std::fclose(file_);
        file_ = nullptr;
    }
    // For example, the name "Blur" in the default directory gives "/tmp/Blur_plugin_log.txt". The
    // earlier session then becomes ".1".
    logPath_ = directory_ + "/" + name + "_plugin_log.txt";
    shiftBackups(logPath_);
    file_ = openPrivateLogFile(logPath_);
    // If the open fails, file_ stays null and every later message is dropped until a new effect
    // name opens a file.
    if (!file_) return;
    std::fprintf(file_, "=== %s Plugin Session Started ===\n", effectName_.c_str());
    std::fprintf(file_, "Session time: %s\n", timestamp().c_str());
    std::fprintf(file_, "Log file: %s\n", logPath_.c_str());
    std::fprintf(file_, "Max log size: %zu MB, backups: %d\n", kMaxLogSizeMB, kBackupCount);
    std::fflush(file_);
}

void Logger::setDebugLevel(LogLevel level) {
    std::lock_guard<std::mutex> lock(mutex_);
    level_ = level;
    if (!file_) return;
    const char* name = level == LOG_DEBUG ? "DEBUG" : level == LOG_INFO ? "INFO" : "ERROR";
    std::fprintf(file_, "Debug level: %s\n", name);
    std::fflush(file_);
}

void Logger::setDebugLevel(const std::string& level) {
    std::string lower;
    for (char c : level) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    level_ = lower == "debug" ? LOG_DEBUG : lower == "info" ? LOG_INFO : LOG_ERROR;
}

void Logger::logMessage(LogLevel level, const char* format, ...) {
    std::lock_guard<std::mutex> lock(mutex_);
    // LOG_ERROR is 0, so errors pass at every level. A debug message passes only when level_ is
    // LOG_DEBUG.
    if (level > level_ || !file_) return;
    va_list args;
    va_start(args, format);
    writeLocked(level, format, args);
    va_end(args);
}

void Logger::logMessage(const char* format, ...) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Writes only when level_ is LOG_DEBUG, matching the level overload for LOG_DEBUG.
    if (level_ <= LOG_INFO || !file_) return;
    va_list args;
    va_start(args, format);
    writeLocked(LOG_DEBUG, format, args);
    va_end(args);
}

void Logger::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) std::fflush(file_);
}

void Logger::writeLocked(LogLevel level, const char* format, va_list args) {
    checkAndRotate();
    if (!file_) return;
    std::fputs(prefixFor(level), file_);
    std::vfprintf(file_, format, args);
    std::fputc('\n', file_);
    // Only errors are flushed at once. Info and debug lines wait for flush, rotation or close.
    if (level == LOG_ERROR) std::fflush(file_);
}

void Logger::checkAndRotate() {
    // The size is measured on every 100th message, counted since the last check or the last effect
    // switch.
    if (++messageCounter_ < kMessagesBetweenSizeChecks) return;
    messageCounter_ = 0;
    if (!file_ || logPath_.empty()) return;
    long position = std::ftell(file_);
    if (position <= kRotateAbovePosition) return;

    std::fprintf(file_, "[INFO] === Log rotation triggered (size: %ld bytes) ===\n", position);
    std::fflush(file_);
    std::fclose(file_);
    file_ = nullptr;
    shiftBackups(logPath_);
    // If reopening fails, logging stops until setEffectName opens a file again.
    file_ = openPrivateLogFile(logPath_);
    if (!file_) return;
    std::fprintf(file_, "=== %s Plugin Log Continued (rotation) ===\n", effectName_.c_str());
    std::fprintf(file_, "Rotation time: %s\n", timestamp().c_str());
    std::fprintf(file_, "Previous log backed up to: %s.1\n", logPath_.c_str());
    std::fflush(file_);
}
