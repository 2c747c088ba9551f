// The analysis of one sound: eleven channels at 86 frames per second, each scaled to 0..1 for the sound, and its beats.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "audio/AudioSidecarFormat.h"

constexpr double kAnalysisRate = 86.0;
constexpr size_t kChannelCount = sidecar::kKnownOrder.size();

// Column of each channel in a frame, in the document's channel order (the channel table's analysis channels).
enum AnalysisChannel : size_t {
    kOnsetStrength,
    kRmsEnergy,
    kBeatConfidence,
    kSubBass,
    kBass,
    kLowMid,
    kMid,
    kHighMid,
    kHighs,
    kBrilliance,
    kSpectralCentroid,
    kComputedChannels,
};
static_assert(kComputedChannels == kChannelCount, "the analysis computes every analysis channel of the channel table");

using AnalysisFrame = std::array<float, kChannelCount>;

struct SoundAnalysis {
    double durationSeconds = 0;
    std::vector<AnalysisFrame> frames;  // frame i describes the instant i / kAnalysisRate
    std::vector<double> beatTimes;
};

// The sound must hold at least one sample.
SoundAnalysis analyseSound(const std::vector<float>& mono, double sampleRate);
