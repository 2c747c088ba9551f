// Points the process log at a private temporary directory so tests can read what the parser logged.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <stdlib.h>

#include "log/Logger.h"

class LogCapture {
public:
    LogCapture() {
        static const std::string directory = [] {
            char pattern[] = "/tmp/tovx_definition_test_XXXXXX";
            const char* made = mkdtemp(pattern);
            return std::string(made ? made : "/tmp");
        }();
        Logger& log = Logger::getInstance();
        log.setLogDirectoryForTesting(directory);
        log.setEffectName("definition_test");
        log.setDebugLevel(LOG_DEBUG);
        start_ = currentText().size();
    }

    // Everything logged since this capture began.
    std::string text() const {
        Logger::getInstance().flush();
        const std::string all = currentText();
        return all.size() >= start_ ? all.substr(start_) : all;
    }

    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

private:
    static std::string currentText() {
        std::ifstream in(Logger::getInstance().getLogPath());
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    size_t start_ = 0;
};
