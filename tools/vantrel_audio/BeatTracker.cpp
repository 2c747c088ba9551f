// Onset functions through aubio's FFT and spectral flux; tempo from aubio, refined; beats by dynamic programming.
#include "tools/vantrel_audio/BeatTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "tools/vantrel_audio/AubioHandles.h"

namespace {

constexpr double kOnsetFramesPerSecond = 172.0;
// aubio's tempo tracker needs no high frequencies: faster sounds are halved first, which halves its cost.
constexpr double kTempoMaxRate = 32000.0;
constexpr double kMinBpm = 40.0;
constexpr double kMaxBpm = 250.0;
// How far the refined period may move from aubio's, whose period is counted in whole 11.6 ms hops.
constexpr double kPeriodSearch = 0.08;
// How strongly beat spacing is held to the period (larger: steadier tempo, less following of onsets).
constexpr double kTightness = 100.0;
// Beats that alternate strong and weak below this ratio of power rise are beats and off-beats: the tempo is
// half. Kick and snare in turn stay well above it (about 0.4 to 0.6); a beat against an off-beat hi-hat
// falls well below (about 0.15).
constexpr double kOffBeatRatio = 0.25;
// Onsets between the beats nearly as strong as on them mean the beats are every other one: the tempo is double.
constexpr double kMissedBeatRatio = 0.75;
// Beats at least as strong as this share of all beats get full confidence.
constexpr double kOrdinaryBeatQuantile = 0.25;
// Leading and trailing beats weaker than this share of the median beat fall in silence and are dropped.
constexpr double kEdgeBeatFloor = 0.15;

double autocorrelation(const std::vector<double>& x, int lag) {
    if (lag <= 0 || static_cast<size_t>(lag) >= x.size()) return 0;
    double sum = 0;
    for (size_t i = lag; i < x.size(); ++i) sum += x[i] * x[i - lag];
    return sum / static_cast<double>(x.size() - lag);
}

// The lag of the highest autocorrelation between two lags, to a fraction of a frame.
double peakLag(const std::vector<double>& centred, int lo, int hi, double (*weight)(double, double), double rate) {
    lo = std::max(lo, 2);
    hi = std::min<int>(hi, static_cast<int>(centred.size()) - 2);
    if (hi < lo) return 0;
    int best = lo;
    double bestValue = -std::numeric_limits<double>::infinity();
    for (int lag = lo; lag <= hi; ++lag) {
        const double v = autocorrelation(centred, lag) * weight(lag, rate);
        if (v > bestValue) bestValue = v, best = lag;
    }
    const double a = autocorrelation(centred, best - 1), b = autocorrelation(centred, best),
                 c = autocorrelation(centred, best + 1);
    const double curvature = a - 2 * b + c;
    const double shift = curvature < 0 ? 0.5 * (a - c) / curvature : 0.0;
    return best + std::clamp(shift, -0.5, 0.5);
}

double flat(double, double) { return 1.0; }

// Listeners tap near 120 BPM when a rhythm allows several tempi.
double tempoPrior(double lag, double rate) {
    const double octaves = std::log2(60.0 * rate / lag / 120.0);
    return std::exp(-0.5 * octaves * octaves);
}

// Beat period in onset frames: aubio's tempo refined on the onset function, or the onset function's own
// strongest periodicity when aubio found no beat.
double beatPeriod(const std::vector<double>& centred, double rate, double aubioBpm) {
    if (aubioBpm >= kMinBpm && aubioBpm <= kMaxBpm) {
        const double period = 60.0 * rate / aubioBpm;
        const double refined = peakLag(centred, static_cast<int>(std::floor(period * (1 - kPeriodSearch))),
                                       static_cast<int>(std::ceil(period * (1 + kPeriodSearch))), flat, rate);
        if (refined > 0) return refined;
    }
    return peakLag(centred, static_cast<int>(60.0 * rate / kMaxBpm), static_cast<int>(60.0 * rate / kMinBpm),
                   tempoPrior, rate);
}

// Dynamic programming over the onset function: each beat adds its onset value and pays for any departure
// of its spacing from the period; the best chain ending in the last period is traced back.
std::vector<int> placeBeats(const std::vector<double>& onset, double period) {
    const int n = static_cast<int>(onset.size());
    const int minGap = std::max(1, static_cast<int>(std::floor(period / 2)));
    const int maxGap = static_cast<int>(std::ceil(period * 2));
    std::vector<double> penalty(maxGap + 1, 0.0);
    for (int d = minGap; d <= maxGap; ++d) {
        const double r = std::log(d / period);
        penalty[d] = kTightness * r * r;
    }
    std::vector<double> score(n);
    std::vector<int> previous(n, -1);
    for (int i = 0; i < n; ++i) {
        double best = 0;
        int from = -1;
        for (int d = minGap; d <= maxGap && i - d >= 0; ++d) {
            const double v = score[i - d] - penalty[d];
            if (v > best) best = v, from = i - d;
        }
        score[i] = onset[i] + best;
        previous[i] = from;
    }
    int last = n - 1;
    for (int i = std::max(0, n - static_cast<int>(std::ceil(period))); i < n; ++i)
        if (score[i] > score[last]) last = i;
    std::vector<int> beats;
    for (int i = last; i >= 0; i = previous[i]) beats.push_back(i);
    std::reverse(beats.begin(), beats.end());
    return beats;
}

double quantile(std::vector<double> values, double q) {
    const auto at = values.begin() + static_cast<long>(q * (values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The strongest onset within two frames (about 12 ms) of a frame.
double strengthNear(const std::vector<double>& onset, long i) {
    double s = 0;
    const long last = static_cast<long>(onset.size()) - 1;
    for (long k = std::max(0L, i - 2); k <= std::min(last, i + 2); ++k) s = std::max(s, onset[k]);
    return s;
}

// aubio may lock onto the eighth notes of a pattern with off-beat hi-hats, or onto every other beat of a
// plain pulse. Beats tracked at the proposed period tell which: strong and weak beats in turn mean the
// weak ones are off-beats; onsets halfway between the beats as strong as the beats mean beats were skipped.
double chooseMetricalLevel(const std::vector<double>& onset, double period, double rate) {
    const std::vector<int> beats = placeBeats(onset, period);
    if (beats.size() < 8) return period;
    double even = 0, odd = 0, between = 0;
    for (size_t i = 0; i < beats.size(); ++i) {
        (i % 2 ? odd : even) += strengthNear(onset, beats[i]);
        if (i + 1 < beats.size()) between += strengthNear(onset, (beats[i] + beats[i + 1]) / 2);
    }
    even /= (beats.size() + 1) / 2;
    odd /= beats.size() / 2;
    between /= beats.size() - 1;
    const double onBeats = (even + odd) / 2;
    if (std::min(even, odd) < kOffBeatRatio * std::max(even, odd) && 60.0 * rate / (2 * period) >= kMinBpm)
        return 2 * period;
    if (between > kMissedBeatRatio * onBeats && 60.0 * rate / (period / 2) <= kMaxBpm) return period / 2;
    return period;
}

}  // namespace

AubioTempo::AubioTempo(double sampleRate)
    : decimation_(sampleRate > kTempoMaxRate ? 2 : 1), hop_(nearestPowerOfTwo(sampleRate / decimation_ / 86.0, 32)),
      tempo_(new_aubio_tempo("default", 2 * hop_, hop_, static_cast<uint_t>(std::lround(sampleRate / decimation_)))),
      in_(new_fvec(hop_)), out_(new_fvec(2)) {}

double AubioTempo::medianBpm(const std::vector<float>& mono) {
    if (!tempo_) return 0;
    std::vector<double> bpms;
    const size_t step = static_cast<size_t>(hop_) * decimation_;
    for (size_t start = 0; start + step <= mono.size(); start += step) {
        // Averaging pairs halves the rate; what it lets alias above a quarter of the rate does not move a tempo.
        for (unsigned i = 0; i < hop_; ++i)
            in_->data[i] = decimation_ == 2 ? 0.5f * (mono[start + 2 * i] + mono[start + 2 * i + 1]) : mono[start + i];
        aubio_tempo_do(tempo_.get(), in_.get(), out_.get());
        if (out_->data[0] != 0) {
            const double bpm = aubio_tempo_get_bpm(tempo_.get());
            if (bpm > 0) bpms.push_back(bpm);
        }
    }
    if (bpms.empty()) return 0;
    std::nth_element(bpms.begin(), bpms.begin() + bpms.size() / 2, bpms.end());
    return bpms[bpms.size() / 2];
}

OnsetAnalyser::OnsetAnalyser(double sampleRate)
    : sampleRate_(sampleRate), hop_(nearestPowerOfTwo(sampleRate / kOnsetFramesPerSecond, 32)), spectrum_(4 * hop_),
      flux_(new_aubio_specdesc("specflux", 4 * hop_)), value_(new_fvec(1)) {}

OnsetEnvelope OnsetAnalyser::envelope(const std::vector<float>& mono) {
    OnsetEnvelope envelope;
    envelope.frameRate = sampleRate_ / hop_;
    const size_t count = mono.size() / hop_ + 1;
    envelope.flux.resize(count);
    envelope.powerRise.resize(count);
    std::vector<float> previousPower(spectrum_.window() / 2 + 1, 0.0f);
    const long half = spectrum_.window() / 2;
    for (size_t j = 0; j < count; ++j) {
        const cvec_t& magnitudes = spectrum_.of(mono, static_cast<long>(j * hop_) - half);
        aubio_specdesc_do(flux_.get(), &magnitudes, value_.get());
        envelope.flux[j] = std::max(0.0f, value_->data[0]);
        double rise = 0;
        for (unsigned k = 0; k < magnitudes.length; ++k) {
            const float power = magnitudes.norm[k] * magnitudes.norm[k];
            rise += std::max(0.0f, power - previousPower[k]);
            previousPower[k] = power;
        }
        // The square root keeps the function proportional to amplitude, like the flux.
        envelope.powerRise[j] = static_cast<float>(std::sqrt(rise));
    }
    return envelope;
}

BeatTrack trackBeats(const OnsetEnvelope& envelope, double aubioBpm, double durationSeconds) {
    BeatTrack track;
    const std::vector<float>& values = envelope.powerRise;
    const size_t n = values.size();
    if (n < 8) return track;
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
    double variance = 0;
    for (float v : values) variance += (v - mean) * (v - mean);
    const double deviation = std::sqrt(variance / n);
    if (!(deviation > 1e-9)) return track;

    std::vector<double> onset(n), centred(n);
    for (size_t i = 0; i < n; ++i) {
        onset[i] = values[i] / deviation;
        centred[i] = (values[i] - mean) / deviation;
    }
    const double rate = envelope.frameRate;
    const double proposed = beatPeriod(centred, rate, aubioBpm);
    if (!(proposed > 1)) return track;
    const double period = chooseMetricalLevel(onset, proposed, rate);
    const std::vector<int> beats = placeBeats(onset, period);

    std::vector<double> strengths;
    for (int b : beats) strengths.push_back(strengthNear(onset, b));
    if (strengths.empty()) return track;
    const double floor = kEdgeBeatFloor * quantile(strengths, 0.5);
    size_t first = 0, end = beats.size();
    while (first < end && strengths[first] < floor) ++first;
    while (end > first && strengths[end - 1] < floor) --end;
    if (first == end) return track;

    // Kick and snare differ in strength but are equally sure beats: three beats in four count as ordinary.
    const double ordinary = quantile({strengths.begin() + first, strengths.begin() + end}, kOrdinaryBeatQuantile);
    for (size_t b = first; b < end; ++b) {
        const double t = beats[b] / rate;
        if (t > durationSeconds) break;
        track.times.push_back(t);
        track.strengths.push_back(static_cast<float>(ordinary > 0 ? std::min(1.0, strengths[b] / ordinary) : 0));
    }
    return track;
}
