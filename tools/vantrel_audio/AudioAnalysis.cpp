// analyseSound: a windowed spectrum per frame for loudness, bands and centroid; onsets and beats beside it.
#include "tools/vantrel_audio/AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <iterator>

#include "tools/vantrel_audio/AubioHandles.h"
#include "tools/vantrel_audio/BeatTracker.h"

namespace {

struct Band {
    AnalysisChannel channel;
    double lowHz, highHz;
};
constexpr Band kBands[] = {
    {kSubBass, 20, 60},     {kBass, 60, 250},     {kLowMid, 250, 500},        {kMid, 500, 2000},
    {kHighMid, 2000, 4000}, {kHighs, 4000, 6000}, {kBrilliance, 6000, 20000},
};

// About 46 ms (2048 samples at 44.1 kHz): bins of 21.5 Hz still separate the sub-bass from the bass.
constexpr double kSpectrumSeconds = 0.0464;
// Below -100 dBFS a sound is digital silence or dither: it has no loudness, bands or beats worth scaling up.
constexpr double kSilentRms = 1e-5;
// Frames 60 dB below the loudest have no meaningful centroid.
constexpr double kQuietFrameRatio = 1e-3;
// A band more than 40 dB below the sound's strongest band holds nothing audible; scaled to its own peak
// it would turn leakage and noise into full-scale movement, so its scale stops at this share of the strongest.
constexpr float kBandFloor = 0.01f;
// Width of the bump the beat confidence channel shows at each beat.
constexpr double kBeatBumpSeconds = 0.025;

size_t frameCount(size_t samples, double sampleRate) {
    return static_cast<size_t>(std::ceil(samples * kAnalysisRate / sampleRate - 1e-9));
}

// Loudness, band amplitudes and the centroid (as log2 Hz, scaled later) from one spectrum per frame.
class SpectrumMeter {
public:
    explicit SpectrumMeter(double sampleRate)
        : sampleRate_(sampleRate), spectrum_(nearestPowerOfTwo(sampleRate * kSpectrumSeconds, 256)),
          centroid_(new_aubio_specdesc("centroid", spectrum_.window())), value_(new_fvec(1)) {
        // Each band's bins: those whose centre frequency lies in [low, high).
        const unsigned window = spectrum_.window(), bins = window / 2 + 1;
        for (const Band& band : kBands) {
            const auto binAt = [&](double hz) {
                return std::clamp(static_cast<unsigned>(std::ceil(hz * window / sampleRate)), 1u, bins);
            };
            bandBins_.emplace_back(binAt(band.lowHz), binAt(band.highHz));
        }
    }

    void measure(const std::vector<float>& mono, std::vector<AnalysisFrame>& frames) {
        const long half = spectrum_.window() / 2;
        for (size_t i = 0; i < frames.size(); ++i) {
            const cvec_t& magnitudes = spectrum_.of(mono, std::lround(i * sampleRate_ / kAnalysisRate) - half);
            aubio_specdesc_do(centroid_.get(), &magnitudes, value_.get());
            const fvec_t& frame = spectrum_.frame();
            float energy = 0;
            for (unsigned k = 0; k < frame.length; ++k) energy += frame.data[k] * frame.data[k];

            AnalysisFrame& out = frames[i];
            out.fill(0);
            out[kRmsEnergy] = static_cast<float>(std::sqrt(energy / spectrum_.windowEnergy()));
            for (size_t b = 0; b < std::size(kBands); ++b) {
                float power = 0;
                for (unsigned k = bandBins_[b].first; k < bandBins_[b].second; ++k)
                    power += magnitudes.norm[k] * magnitudes.norm[k];
                out[kBands[b].channel] = std::sqrt(power);
            }
            const double hz = value_->data[0] * sampleRate_ / spectrum_.window();
            out[kSpectralCentroid] = hz > 1 ? static_cast<float>(std::log2(hz)) : 0.0f;
        }
    }

private:
    double sampleRate_;
    MagnitudeSpectrum spectrum_;
    SpecdescPtr centroid_;
    FvecPtr value_;
    std::vector<std::pair<unsigned, unsigned>> bandBins_;
};

// The strongest onset within half a frame of each frame's instant.
void sampleOnsets(const OnsetEnvelope& envelope, std::vector<AnalysisFrame>& frames) {
    const double reach = 0.5 / kAnalysisRate;
    const long last = static_cast<long>(envelope.flux.size()) - 1;
    for (size_t i = 0; i < frames.size(); ++i) {
        const double t = i / kAnalysisRate;
        const long from = std::max(0L, static_cast<long>(std::ceil((t - reach) * envelope.frameRate)));
        const long to = std::min(last, static_cast<long>(std::floor((t + reach) * envelope.frameRate)));
        float strongest = 0;
        for (long j = from; j <= to; ++j) strongest = std::max(strongest, envelope.flux[j]);
        frames[i][kOnsetStrength] = strongest;
    }
}

// A bump at each beat, as high as the beat is sure.
void drawBeatConfidence(const BeatTrack& beats, std::vector<AnalysisFrame>& frames) {
    const double reach = 3 * kBeatBumpSeconds;
    for (size_t b = 0; b < beats.times.size(); ++b) {
        const double t = beats.times[b];
        const long from = std::max(0L, static_cast<long>(std::ceil((t - reach) * kAnalysisRate)));
        const long to = std::min(static_cast<long>(frames.size()) - 1, static_cast<long>((t + reach) * kAnalysisRate));
        for (long i = from; i <= to; ++i) {
            const double d = (i / kAnalysisRate - t) / kBeatBumpSeconds;
            const float v = static_cast<float>(beats.strengths[b] * std::exp(-0.5 * d * d));
            frames[i][kBeatConfidence] = std::max(frames[i][kBeatConfidence], v);
        }
    }
}

float peakOf(const std::vector<AnalysisFrame>& frames, size_t channel) {
    float peak = 0;
    for (const AnalysisFrame& f : frames) peak = std::max(peak, f[channel]);
    return peak;
}

void scaleToUnit(std::vector<AnalysisFrame>& frames, size_t channel, float floor = 0) {
    const float peak = std::max(peakOf(frames, channel), floor);
    if (!(peak > 0)) return;
    for (AnalysisFrame& f : frames) f[channel] = std::min(1.0f, f[channel] / peak);
}

// The centroid on a log-frequency scale from the lowest to the highest it reaches in the audible frames;
// quiet frames read 0.
void scaleCentroid(std::vector<AnalysisFrame>& frames, float loudestRms) {
    const float audible = std::max(static_cast<float>(kSilentRms), loudestRms * static_cast<float>(kQuietFrameRatio));
    float low = INFINITY, high = -INFINITY;
    for (const AnalysisFrame& f : frames) {
        if (f[kRmsEnergy] < audible || f[kSpectralCentroid] <= 0) continue;
        low = std::min(low, f[kSpectralCentroid]);
        high = std::max(high, f[kSpectralCentroid]);
    }
    for (AnalysisFrame& f : frames) {
        if (f[kRmsEnergy] < audible || f[kSpectralCentroid] <= 0)
            f[kSpectralCentroid] = 0;
        else
            f[kSpectralCentroid] = high > low ? (f[kSpectralCentroid] - low) / (high - low) : 0.5f;
    }
}

}  // namespace

SoundAnalysis analyseSound(const std::vector<float>& mono, double sampleRate) {
    SoundAnalysis analysis;
    analysis.durationSeconds = mono.size() / sampleRate;
    analysis.frames.resize(frameCount(mono.size(), sampleRate));
    // Every FFT plan is made here, on one thread; the two passes over the sound then run side by side.
    SpectrumMeter spectra(sampleRate);
    OnsetAnalyser onsets(sampleRate);
    std::future<OnsetEnvelope> envelope = std::async(std::launch::async, [&] { return onsets.envelope(mono); });
    spectra.measure(mono, analysis.frames);

    float loudest = 0;
    for (const AnalysisFrame& f : analysis.frames) loudest = std::max(loudest, f[kRmsEnergy]);
    if (loudest < kSilentRms) {
        for (AnalysisFrame& f : analysis.frames) f.fill(0);
        return analysis;
    }

    const OnsetEnvelope onsetFunctions = envelope.get();
    sampleOnsets(onsetFunctions, analysis.frames);
    const BeatTrack beats = trackBeats(onsetFunctions, analysis.durationSeconds);
    analysis.beatTimes = beats.times;
    drawBeatConfidence(beats, analysis.frames);

    scaleCentroid(analysis.frames, loudest);
    for (AnalysisChannel c : {kOnsetStrength, kRmsEnergy, kBeatConfidence}) scaleToUnit(analysis.frames, c);
    float strongestBand = 0;
    for (const Band& band : kBands) strongestBand = std::max(strongestBand, peakOf(analysis.frames, band.channel));
    for (const Band& band : kBands) scaleToUnit(analysis.frames, band.channel, kBandFloor * strongestBand);
    return analysis;
}
