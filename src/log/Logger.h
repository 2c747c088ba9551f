// The process-wide diagnostic log: one file per effect under /tmp, three levels, size-based rotation.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

enum LogLevel : int {
    LOG_ERROR = 0,
    LOG_INFO = 1,
    LOG_DEBUG = 2,
};

class Logger {
public:
    static Logger& getInstance();

    // Opens "/tmp/<name>_plugin_log.txt" after rotating older sessions into .1 and .2.
    void setEffectName(const std::string& name);
    void setDebugLevel(LogLevel level);
    // "debug", "info", anything else is error; writes no line (used while the factory is built).
    void setDebugLevel(const std::string& level);

    void logMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // A debug-level message.
    void logMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void flush();

    LogLevel getDebugLevel() const { return level_; }
    std::string getLogPath();
    bool isOpen();

    // Where log files go; "/tmp" unless a test points it elsewhere.
    void setLogDirectoryForTesting(const std::string& directory);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger() = default;
    ~Logger();

    void writeLocked(LogLevel level, const char* format, va_list args);
    void checkAndRotate();

    std::FILE* file_ = nullptr;
    std::string effectName_ = "UnknownEffect";
    std::string logPath_;
    std::string directory_ = "/tmp";
    LogLevel level_ = LOG_ERROR;
    std::mutex mutex_;
    int messageCounter_ = 0;
};
