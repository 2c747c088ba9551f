// Sounds synthesised for the analysis tool's tests, running the built tool, and reading what it wrote.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "audio/AudioSidecarFormat.h"
#include "platform/ChildProcess.h"
#include "tests/common/TestFiles.h"

// Needed so environmentWith can start from the test process's own environment.
extern char** environ;

namespace tooltest {

using testfiles::readFile;
using testfiles::TempDir;
using testfiles::writeFile;

constexpr int kRate = 44100;

// A mono signal; written out it becomes a stereo file with the same signal in both channels.
using Signal = std::vector<float>;

// Length truncates, e.g. 3.0 s × 44100 = 132300 samples.
inline Signal silence(double seconds, int rate = kRate) { return Signal(static_cast<size_t>(seconds * rate), 0.0f); }

inline void addAt(Signal& s, double t, const Signal& sound, int rate = kRate) {
    // Rounds to the nearest sample, e.g. t = 0.25 s at 44100 Hz starts at 11025. Samples are
    // added, not replaced, and any part of the sound past the end of `s` is dropped.
    const size_t start = static_cast<size_t>(std::lround(t * rate));
    for (size_t i = 0; i < sound.size() && start + i < s.size(); ++i) s[start + i] += sound[i];
}

// A 10 ms burst of noise: the plainest click.
inline Signal click(int rate = kRate, unsigned seed = 1) {
    // A fixed seed gives the same noise on every call, so signals and results repeat run to run.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1, 1);
    // At 44100 Hz this is 441 samples, and the decay constant is 0.0015 × 44100 ≈ 66 samples,
    // about 1.5 ms.
    Signal s(rate / 100);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = 0.8f * std::exp(-static_cast<float>(i) / (0.0015f * rate)) * noise(rng);
    return s;
}

inline Signal kick(int rate = kRate) {
    Signal s(static_cast<size_t>(0.25 * rate));
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // The pitch falls from 150 Hz at t = 0 toward 50 Hz; accumulating the phase per sample
        // keeps the sweep free of jumps.
        phase += 2 * M_PI * (50 + 100 * std::exp(-t * 40)) / rate;
        s[i] = static_cast<float>(0.9 * std::exp(-t * 18) * std::sin(phase));
    }
    return s;
}

inline Signal snare(int rate = kRate, unsigned seed = 2) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1, 1);
    Signal s(static_cast<size_t>(0.15 * rate));
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        s[i] = static_cast<float>(std::exp(-t * 30) * (0.45 * noise(rng) + 0.25 * std::sin(2 * M_PI * 185 * t)));
    }
    return s;
}

// Closed hi-hat: differenced noise keeps only the top of the spectrum.
inline Signal hat(int rate = kRate, unsigned seed = 3) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1, 1);
    Signal s(static_cast<size_t>(0.04 * rate));
    float previous = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const float n = noise(rng);
        // The first difference n − previous cuts low frequencies, and the envelope decays with an
        // 8 ms time constant.
        s[i] = 0.12f * std::exp(-static_cast<float>(i) / (0.008f * rate)) * (n - previous);
        previous = n;
    }
    return s;
}

inline Signal tone(double hz, double seconds, double amplitude = 0.5, int rate = kRate) {
    Signal s(static_cast<size_t>(seconds * rate));
    const size_t fade = static_cast<size_t>(0.01 * rate);
    for (size_t i = 0; i < s.size(); ++i) {
        // Fades in and out over 10 ms (441 samples at 44100 Hz) to avoid clicks: ramp is 0 at i =
        // 0 and 1/441 at the last sample.
        const double ramp = std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(s.size() - i) / fade});
        s[i] = static_cast<float>(amplitude * ramp * std::sin(2 * M_PI * hz * i / rate));
    }
    return s;
}

struct Rhythm {
    Signal signal;
    std::vector<double> beats;
};

// Clicks on every beat, or a rock pattern: kick on 1 and 3, snare on 2 and 4, hi-hat on every eighth.
inline Rhythm rhythm(bool drums, double bpm, double firstBeat, double seconds, int rate = kRate) {
    // Beats stop 50 ms before the end; at 120 bpm with the first beat at 0.25 s in 3 s this gives
    // 0.25, 0.75, …, 2.75, i.e. six beats.
    Rhythm r{silence(seconds, rate), {}};
    const double period = 60.0 / bpm;
    const Signal clickSound = click(rate), kickSound = kick(rate), snareSound = snare(rate), hatSound = hat(rate);
    int beat = 0;
    for (double t = firstBeat; t < seconds - 0.05; t += period, ++beat) {
        r.beats.push_back(t);
        if (!drums) {
            addAt(r.signal, t, clickSound, rate);
            continue;
        }
        // Even-numbered beats get the kick and odd ones the snare; every beat also gets a hat on
        // it and one half a period later.
        addAt(r.signal, t, beat % 2 == 0 ? kickSound : snareSound, rate);
        addAt(r.signal, t, hatSound, rate);
        addAt(r.signal, t + period / 2, hatSound, rate);
    }
    return r;
}

inline void writeSound(const std::string& path, const Signal& signal, int rate = kRate,
                       int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16, int channels = 2) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    // ASSERT_NE returns from this void function on failure, so nothing is written after a failed
    // open.
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> interleaved;
    interleaved.reserve(signal.size() * channels);
    // Copies the mono signal into every channel, interleaved frame by frame.
    for (float v : signal)
        for (int c = 0; c < channels; ++c) interleaved.push_back(v);
    // sf_writef_float counts frames, not samples, so signal.size() is right whatever the channel
    // count.
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(signal.size()));
    sf_close(file);
}

struct ToolRun {
    int status = -1;
    std::vector<std::string> lines;  // standard output and error, merged
    std::string errorLine() const {
        std::string found;
        for (const std::string& l : lines)
            if (l.rfind("ERROR: ", 0) == 0) found = found.empty() ? l : "more than one error line";
        return found;
    }
};

// The process environment, changed by overrides (an empty value removes the variable).
inline std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        // The name is the text before '='; an entry without '=' is compared whole. Overridden
        // names are dropped here and only non-empty overrides are added back below.
        if (overrides.count(entry.substr(0, entry.find('='))) == 0) environment.push_back(entry);
    }
    for (const auto& [name, value] : overrides)
        if (!value.empty()) environment.push_back(name + "=" + value);
    return environment;
}

inline void startTool(ChildProcess& child, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& overrides = {}) {
    const std::vector<std::string> environment = environmentWith(overrides);
    std::vector<std::string> argv = {TOVX_VANTREL_AUDIO};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    // Merging stderr into stdout lets ToolRun collect both streams in order; EXPECT rather than
    // ASSERT lets the calling test continue after a failed start.
    EXPECT_TRUE(child.start(argv, ChildProcess::StderrMode::Merge, &error, &environment)) << error;
}

// Runs the built tool to its end.
inline ToolRun runTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& overrides = {}) {
    ChildProcess child;
    startTool(child, args, overrides);
    ToolRun run;
    std::string line;
    while (child.readLine(line, -1, 1 << 16) == ChildProcess::ReadResult::Line) run.lines.push_back(line);
    run.status = child.wait();
    return run;
}

// The document in a file the tool wrote, unwrapped from its container when it has one.
inline nlohmann::json loadDocument(const std::string& path) {
    std::string bytes, json, error;
    // On failure the test is marked failed and a null document returned; nlohmann's `at` on it
    // then throws, stopping that test.
    if (!sidecar::readEntireFile(path, bytes, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    // Files in the container format are unwrapped; anything else is parsed as plain JSON, which
    // throws if it is not valid.
    if (sidecar::isQsbMagic(bytes)) {
        if (!sidecar::decodeQsbPayload(bytes, json, error)) {
            ADD_FAILURE() << error;
            return {};
        }
    } else {
        json = bytes;
    }
    return nlohmann::json::parse(json);
}

// One channel of one stem's frames ("mix" for the array form).
inline std::vector<float> channel(const nlohmann::json& doc, const std::string& name, const std::string& stem = "mix") {
    const auto& order = doc.at("channel_order");
    // A name missing from channel_order gives column = order.size(), so `at(column)` throws
    // out_of_range.
    const size_t column = std::find(order.begin(), order.end(), name) - order.begin();
    // The array form carries no stems, so `stem` only matters when frames is an object keyed by
    // stem name.
    const nlohmann::json& frames = doc.at("frames").is_array() ? doc.at("frames") : doc.at("frames").at(stem);
    std::vector<float> values;
    for (const auto& frame : frames) values.push_back(frame.at(column).get<float>());
    return values;
}

// Beats found within the tolerance of a true beat, each true beat matched once: the harmonic mean of
// precision and recall.
inline double beatFMeasure(const std::vector<double>& found, const std::vector<double>& truth, double tolerance) {
    if (found.empty() || truth.empty()) return 0;
    std::vector<bool> used(truth.size(), false);
    size_t hits = 0;
    // Greedy matching: each found beat takes the first unused true beat within tolerance in truth
    // order, not the nearest one.
    for (double t : found) {
        for (size_t k = 0; k < truth.size(); ++k) {
            if (!used[k] && std::fabs(truth[k] - t) <= tolerance) {
                used[k] = true;
                ++hits;
                break;
            }
        }
    }
    // For 4 found, 5 true and 4 hits: precision 1, recall 0.8, F = 2 × 0.8 / 1.8 ≈ 0.889.
    const double precision = static_cast<double>(hits) / found.size(),
                 recall = static_cast<double>(hits) / truth.size();
    // Without the hits == 0 case this would divide 0 by 0.
    return hits == 0 ? 0 : 2 * precision * recall / (precision + recall);
}

inline bool exists(const std::string& path) {
    struct stat st;
    // True for any kind of entry, folders included, since stat follows the path whatever it names.
    return stat(path.c_str(), &st) == 0;
}

// Names in a folder, hidden ones included: a leftover temporary file must show.
inline std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    // Throws if the folder is missing; sorting makes the result comparable with an expected list
    // whatever order the directory yields.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tooltest
