// A three-minute stereo 44.1 kHz song for timing the analysis tool: drums, a bass line and chords at 124 BPM.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchtrack {

constexpr int kRate = 44100;
constexpr double kSeconds = 180.0;
constexpr double kBpm = 124.0;

// Writes the song as 16-bit WAV; the same bytes every time.
inline void writeBenchTrack(const std::string& path) {
    // 7,938,000 frames per channel; both channels are summed in float and only limited and
    // converted at the end.
    const size_t frames = static_cast<size_t>(kSeconds * kRate);
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    // The fixed seed and the fixed order in which the voices below draw noise make the output
    // repeat byte for byte; adding, removing or reordering a noisy voice changes every later
    // sample.
    std::mt19937 rng(124);
    std::uniform_real_distribution<float> noise(-1, 1);
    const double beat = 60.0 / kBpm;
    // Mixes a voice that starts at t seconds and lasts the given length, passing it the time since
    // its onset; pan scales left by 1 - pan and right by 1 + pan, so pan -0.4 gives 1.4 left and
    // 0.6 right. Samples past the song's end are dropped.
    auto add = [&](double t, double seconds, double pan, auto&& sample) {
        const size_t start = static_cast<size_t>(t * kRate);
        const size_t count = static_cast<size_t>(seconds * kRate);
        for (size_t i = 0; i < count && start + i < frames; ++i) {
            const float v = sample(static_cast<double>(i) / kRate);
            left[start + i] += static_cast<float>(v * (1 - pan));
            right[start + i] += static_cast<float>(v * (1 + pan));
        }
    };
    const double roots[] = {55.0, 43.65, 65.41, 49.0};  // A, F, C, G
    int step = 0;
    // Each step is half a beat (about 0.242 s), eight to a bar; the last onset falls before 179 s.
    for (double t = 0.1; t < kSeconds - 1; t += beat / 2, ++step) {
        const int inBar = step % 8;
        // The root moves every 16 steps (two bars), and the four roots repeat every eight bars.
        const double root = roots[(step / 16) % 4];
        if (inBar == 0 || inBar == 4 || inBar == 5)
            add(t, 0.3, 0, [](double s) {
                // Kick: a sine whose pitch falls from 140 Hz toward 50 Hz as it decays.
                return 0.8 * std::exp(-s * 16) * std::sin(2 * M_PI * (50 + 90 * std::exp(-s * 35)) * s);
            });
        if (inBar == 2 || inBar == 6)
            add(t, 0.2, 0.1,
                [&](double s) { return std::exp(-s * 25) * (0.4 * noise(rng) + 0.2 * std::sin(2 * M_PI * 190 * s)); });
        add(t, 0.05, -0.4, [&](double s) { return 0.1 * std::exp(-s * 120) * noise(rng); });
        add(t, beat / 2, 0, [&](double s) {
            const double phase = std::fmod(root * 2 * s, 1.0);
            return 0.25 * std::exp(-s * 4) * (2 * phase - 1);
        });
        if (inBar == 0)
            add(t, beat * 4, 0.2, [&](double s) {
                return 0.05 * (std::sin(2 * M_PI * root * 4 * s) + std::sin(2 * M_PI * root * 5 * s) +
                               std::sin(2 * M_PI * root * 6 * s));
            });
    }

    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    std::vector<float> interleaved(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        // tanh soft-limits mixed peaks above 1 before the 16-bit conversion.
        interleaved[2 * i] = std::tanh(left[i]);
        interleaved[2 * i + 1] = std::tanh(right[i]);
    }
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

}  // namespace benchtrack
