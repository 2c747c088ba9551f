// Temporary folders, environment overrides, log capture and a small definition for the preset tests.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "definition/XMLEffectDefinition.h"
#include "log/Logger.h"
#include "tests/common/TestFiles.h"

namespace presettest {

// Passes the fixed label "tovx-presets" to the shared TempDir, so preset tests can make one
// without naming it.
class TempDir : public testfiles::TempDir {
public:
    TempDir() : testfiles::TempDir("tovx-presets") {}
};
using testfiles::readFile;
using testfiles::ScopedEnv;
using testfiles::writeFile;

// Points the process log at a private folder; text() is everything logged since construction.
class LogCapture {
public:
    LogCapture() {
        // The static initializer runs once per process, so every LogCapture in a run shares one
        // log folder; if mkdtemp fails it falls back to "/tmp".
        static const std::string directory = [] {
            char pattern[] = "/tmp/tovx_presets_log_XXXXXX";
            const char* made = mkdtemp(pattern);
            return std::string(made ? made : "/tmp");
        }();
        Logger& log = Logger::getInstance();
        log.setLogDirectoryForTesting(directory);
        log.setEffectName("presets_test");
        log.setDebugLevel(LOG_DEBUG);
        // Records how long the log already is, so text() skips whatever earlier tests or captures
        // wrote.
        start_ = current().size();
    }
    std::string text() const {
        std::string all = current();
        // If the log is now shorter than at construction, for example because a new file was
        // started, the whole current log is returned; substr past the end would throw.
        return all.size() >= start_ ? all.substr(start_) : all;
    }
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

private:
    static std::string current() {
        // Flushing first puts lines that are still buffered into the file before it is read.
        Logger::getInstance().flush();
        return readFile(Logger::getInstance().getLogPath());
    }
    size_t start_ = 0;
};

// One parameter of every kind the store writes, plus the ones it must leave out.
inline const char* kFixtureDefinition = R"(<?xml version="1.0"?>
<effect name="Test Blur" shipped_name="Test Blur v1" category="Tests" version="2.5">
  <parameters>
    <parameter name="radius" type="float" default="35" min="0" max="200"/>
    <parameter name="gain" type="double" default="1" min="0" max="4"/>
    <parameter name="samples" type="int" default="8" min="1" max="64"/>
    <parameter name="mode" type="choice" default="0"><option value="a"/><option value="b"/><option value="c"/></parameter>
    <parameter name="enabled" type="bool" default="false"/>
    <parameter name="center" type="vec2" default="0,0" min="-1,-1" max="1,1"/>
    <parameter name="axis" type="vec3" default="0,0,1"/>
    <parameter name="tint" type="color" default="1,0.5,0.25"/>
    <parameter name="overlay" type="color_rgba"/>
    <parameter name="title" type="string" default=""/>
    <parameter name="lut" type="filepath" default=""/>
    <parameter name="reset" type="pushbutton"/>
    <parameter name="preset_file" type="string"/>
    <parameter name="save_preset" type="string"/>
    <parameter name="not_in_map" type="float"/>
  </parameters>
  <pipeline><process><cuda file="k.cu"/></process></pipeline>
</effect>
)";

// Parses the fixture on the first call only, through a static initializer; the parse result is
// ignored, and every caller gets the same object, parsed or not.
inline const XMLEffectDefinition& fixtureDefinition() {
    static XMLEffectDefinition definition;
    static bool parsed = definition.parseFromEmbeddedXML(kFixtureDefinition);
    (void)parsed;
    return definition;
}

}  // namespace presettest
