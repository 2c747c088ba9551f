// Temporary folders, fake programs on PATH and environment overrides for the platform tests.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/Logger.h"
#include "tests/common/TestFiles.h"

namespace testutil {

class TempDir : public testfiles::TempDir {
public:
    TempDir() : testfiles::TempDir("tovx-platform") {}
};
using testfiles::readFile;
using testfiles::ScopedEnv;
using testfiles::writeFile;

// An executable script that records its arguments, NUL-separated, into argsFile and then runs body.
inline void writeRecordingScript(const std::string& path, const std::string& argsFile, const std::string& body) {
    writeFile(path, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + argsFile + ".part'\nmv '" + argsFile + ".part' '" +
                        argsFile + "'\n" + body + "\n");
    chmod(path.c_str(), 0755);
}

inline std::vector<std::string> splitNul(const std::string& bytes) {
    std::vector<std::string> out;
    std::string current;
    for (char c : bytes) {
        if (c == '\0') {
            out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return out;
}

// Waits for a file a detached process writes; bounded so a broken launch fails instead of hanging.
inline bool waitForFile(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Descriptors a host holds open without close-on-exec, at numbers no test opens otherwise, for the time of a test;
// a child must inherit none of them.
class HostDescriptors {
public:
    static constexpr int numbers[] = {57, 900};
    HostDescriptors() {
        int source = open("/dev/null", O_RDONLY);
        for (int fd : numbers) dup2(source, fd);
        close(source);
    }
    ~HostDescriptors() {
        for (int fd : numbers) close(fd);
    }
    HostDescriptors(const HostDescriptors&) = delete;
    HostDescriptors& operator=(const HostDescriptors&) = delete;
    // Shell commands that print each of them the shell itself has open, one a line, then "end".
    static std::string listInheritedScript() {
        std::string list;
        for (int fd : numbers) list += " " + std::to_string(fd);
        return "for fd in" + list + "; do [ -e /proc/$$/fd/$fd ] && echo $fd; done; echo end";
    }
};

// Points the process log at a private folder; text() is everything logged since construction.
class LogCapture {
public:
    LogCapture() {
        static const std::string directory = [] {
            char pattern[] = "/tmp/tovx_platform_log_XXXXXX";
            const char* made = mkdtemp(pattern);
            return std::string(made ? made : "/tmp");
        }();
        Logger& log = Logger::getInstance();
        log.setLogDirectoryForTesting(directory);
        log.setEffectName("platform_test");
        log.setDebugLevel(LOG_DEBUG);
        start_ = current().size();
    }
    bool contains(const std::string& needle) const {
        std::string all = current();
        return all.size() >= start_ && all.find(needle, start_) != std::string::npos;
    }

private:
    static std::string current() {
        Logger::getInstance().flush();
        return readFile(Logger::getInstance().getLogPath());
    }
    size_t start_ = 0;
};

}  // namespace testutil
