// An effect instance for the audio state as plain values, and definitions with audio routes: for tests and
// benchmarks of the audio state without a host.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "audio/AudioTarget.h"
#include "definition/XMLEffectDefinition.h"

namespace audiotest {

// The parameters of an instance as plain values; choices keep their options.
class FakeInstance : public tovx::AudioTarget {
public:
    // A choice parameter, with its option list and selected index.
    struct Choice {
        std::vector<std::string> options;
        int value = 0;
        bool refuses = false;  // the host refuses new options
    };
    std::map<std::string, double> numbers;
    std::map<std::string, std::function<double(double)>> animated;  // values that change with time
    std::map<std::string, std::string> texts;
    std::map<std::string, Choice> choices;
    // Key times per parameter name, in any order; latestKeyTime scans them all.
    std::map<std::string, std::vector<double>> keys;
    double start = 0.0;
    double fps = 25.0;
    bool toolRunning = false;
    // One entry per launchAnalysisTool call, holding the sound path and the extra arguments in
    // call order, so tests can compare whole launch sequences.
    std::vector<std::pair<std::string, std::string>> launches;
    // How many times pokeAudioSwitch was called for each name.
    std::map<std::string, int> pokes;

    // A choice hides a number of the same name and yields its index as a double; a name found in
    // neither map returns false and leaves value unchanged.
    bool readAudioNumber(const std::string& name, double& value) override {
        if (auto c = choices.find(name); c != choices.end()) {
            value = c->second.value;
            return true;
        }
        auto it = numbers.find(name);
        if (it == numbers.end()) return false;
        value = it->second;
        return true;
    }
    // Animated values depend on time; any other name falls back to its constant value, whatever
    // the time.
    bool readAudioNumberAtTime(const std::string& name, double time, double& value) override {
        if (auto a = animated.find(name); a != animated.end()) {
            value = a->second(time);
            return true;
        }
        return readAudioNumber(name, value);
    }
    bool readAudioText(const std::string& name, std::string& text) override {
        auto it = texts.find(name);
        if (it == texts.end()) return false;
        text = it->second;
        return true;
    }
    // Only names that already exist are written: an unknown name returns false and is not created,
    // so describe must add audio_status before the state can report to it.
    bool writeAudioText(const std::string& name, const std::string& text) override {
        auto it = texts.find(name);
        if (it == texts.end()) return false;
        it->second = text;
        return true;
    }
    // Picks the largest key at or before time: with keys {1, 3, 5} and time 4 it yields 3; with
    // time 0.5 it returns false and leaves keyTime alone.
    bool latestKeyTime(const std::string& name, double time, double& keyTime) override {
        bool found = false;
        for (double k : keys[name])
            if (k <= time && (!found || k > keyTime)) {
                keyTime = k;
                found = true;
            }
        return found;
    }
    // Returns -1 for an unknown name so callers can tell a missing choice from one with no
    // options.
    int audioChoiceOptionCount(const std::string& name) override {
        auto it = choices.find(name);
        return it == choices.end() ? -1 : static_cast<int>(it->second.options.size());
    }
    // Through operator[], an unknown name is added as an empty choice and reads as index 0.
    int audioChoiceValue(const std::string& name) override { return choices[name].value; }
    void setAudioChoiceValue(const std::string& name, int index) override { choices[name].value = index; }
    void setAudioChoiceOptions(const std::string& name, const std::vector<std::string>& options) override {
        Choice& c = choices[name];
        // A refusing choice throws before assigning, so its old options stay in place.
        if (c.refuses) throw std::runtime_error("options are fixed");
        c.options = options;
    }
    double timelineStart() override { return start; }
    double effectFrameRate() override { return fps; }
    void launchAnalysisTool(const std::string& soundPath, const std::string& extraArguments) override {
        launches.emplace_back(soundPath, extraArguments);
    }
    bool analysisToolRunning() override { return toolRunning; }
    void pokeAudioSwitch(const std::string& name) override { ++pokes[name]; }

    // The controls a described audio-reactive effect has: globals and every route at its defaults.
    void describe(int slots) {
        // Each route slot gets the suffix "_1", "_2" and so on. The stem choice holds "Mix" plus
        // 15 numbered stems, 16 options in all, and the target options match the two targets in
        // definitionWithSlots.
        texts["audio_file"] = "";
        texts["audio_status"] = "";
        numbers["audio_mute_all"] = 0;
        numbers["audio_timeline_offset"] = 0;
        numbers["audio_tap_latency"] = 0;
        for (int j = 1; j <= slots; ++j) {
            const std::string n = "_" + std::to_string(j);
            Choice stems{{"Mix"}, 0, false};
            for (int s = 1; s < 16; ++s) stems.options.push_back("Stem " + std::to_string(s));
            choices["audio_stem" + n] = stems;
            choices["audio_source" + n] = Choice{std::vector<std::string>(25, "x"), 0, false};
            choices["audio_target" + n] = Choice{{"gain", "lift"}, 0, false};
            choices["audio_operator" + n] = Choice{{"Add", "Multiply", "Replace"}, 0, false};
            numbers["audio_mute" + n] = 0;
            numbers["audio_amplitude" + n] = 1;
            numbers["audio_offset" + n] = 0;
        }
    }
    // low goes to the route's offset and high to its amplitude; the defaults 0 and 1 match the
    // values describe sets.
    void route(int slot, int source, int target, int op, double low = 0, double high = 1) {
        const std::string n = "_" + std::to_string(slot);
        choices["audio_source" + n].value = source;
        choices["audio_target" + n].value = target;
        choices["audio_operator" + n].value = op;
        numbers["audio_offset" + n] = low;
        numbers["audio_amplitude" + n] = high;
    }
};

// Declares gain and lift both as float parameters and as audio targets with the given slot count;
// a parse failure throws, so a broken definition stops the test instead of leaving an empty one.
inline XMLEffectDefinition definitionWithSlots(int slots) {
    XMLEffectDefinition definition;
    const std::string xml =
        R"(<?xml version="1.0"?><effect name="E" category="C"><parameters>)"
        R"(<parameter name="gain" type="float" default="1"/><parameter name="lift" type="float" default="0"/>)"
        R"(</parameters><audio_reactive slots=")" +
        std::to_string(slots) +
        R"("><target name="gain"/><target name="lift"/></audio_reactive>)"
        R"(<pipeline><process name="p"><cuda file="k.cu"/></process></pipeline></effect>)";
    if (!definition.parseFromEmbeddedXML(xml.c_str())) throw std::runtime_error("the route definition does not parse");
    return definition;
}

}  // namespace audiotest
