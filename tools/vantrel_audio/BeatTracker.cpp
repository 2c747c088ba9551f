// Onset functions through aubio's FFT and spectral flux; a tempo path over the sound; beats by dynamic programming.
#include "tools/vantrel_audio/BeatTracker.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>

namespace {

constexpr double kOnsetFramesPerSecond = 172.0;
// The power rise in three bands, kick and bass, snare and the rest of the body, and cymbals, each weighed by its
// spread over the sound; cymbals mark the subdivisions more than the beat and count half.
constexpr double kBandEdgesHz[] = {200.0, 4000.0};
constexpr double kBandWeights[] = {1.0, 1.0, 0.5};
constexpr double kQuietBand = 0.1;
// The range of the beat; relatives of a periodicity outside it are never chosen.
constexpr double kMinBpm = 40.0;
constexpr double kMaxBpm = 240.0;
// The local tempo: autocorrelation of windows this long, one every hop.
constexpr double kTempoWindowSeconds = 8.0;
constexpr double kTempoHopSeconds = 1.0;
// Along the tempo path a drift of one step between windows costs the drift cost (in normalised autocorrelation,
// squared steps); drifts beyond the largest are jumps, and a jump (a new song, a sudden change) costs the jump cost.
constexpr double kDriftStep = 0.02;
constexpr double kDriftCost = 0.05;
constexpr double kLargestDrift = 0.06;
constexpr double kJumpCost = 1.0;
// A path step larger than this starts a new stretch, whose metrical level is chosen anew.
constexpr double kNewStretch = 0.08;
// How strongly beat spacing is held to the local period (larger: steadier tempo, less following of onsets), and
// the longest and shortest gap considered, as a ratio to the period.
constexpr double kTightness = 100.0;
constexpr double kGapRange = 1.5;
// Beats placed to judge a metrical level keep closer to its period, so they cannot bend to a rhythm that is not theirs.
constexpr double kTrialTightness = 400.0;
// Where listeners could tap at several levels of one rhythm, they favour tempi near 120 BPM; the prior is broad,
// so it only settles levels the music leaves close.
constexpr double kPriorBpm = 120.0;
constexpr double kPriorOctaves = 1.5;
// How much a level's score rises with the strength of its beats, with how clear the stretches between them are, and
// with how evenly strong its odd and even beats are (beats alternating with much weaker ones are beats and off-beats).
constexpr double kAccentExponent = 3.0;
constexpr double kClearExponent = 2.0;
constexpr double kBalanceExponent = 1.0;
// Frames within which an onset peak belongs to a beat (about 12 ms either side).
constexpr long kBeatReach = 2;
// Beats at least as strong as this share of all beats get full confidence.
constexpr double kOrdinaryBeatQuantile = 0.25;
// Leading and trailing beats weaker than this share of the median beat fall in silence and are dropped.
constexpr double kEdgeBeatFloor = 0.15;

template <typename T>
double deviation(const std::vector<T>& values) {
    if (values.empty()) return 0;
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    double variance = 0;
    for (T v : values) variance += (v - mean) * (v - mean);
    return std::sqrt(variance / values.size());
}

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    const auto at = values.begin() + static_cast<long>(q * (values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The strongest onset within reach of a frame.
double strengthNear(const std::vector<double>& onset, long i) {
    double s = 0;
    const long last = static_cast<long>(onset.size()) - 1;
    for (long k = std::max(0L, i - kBeatReach); k <= std::min(last, i + kBeatReach); ++k) s = std::max(s, onset[k]);
    return s;
}

double tempoPrior(double bpm) {
    const double octaves = std::log2(bpm / kPriorBpm) / kPriorOctaves;
    return std::exp(-0.5 * octaves * octaves);
}

// The onset function's periodicity, window by window, and the smoothest strong path of beat periods through it.
class TempoPath {
public:
    TempoPath(const std::vector<double>& onset, double rate)
        : hop_(std::max(1L, std::lround(kTempoHopSeconds * rate))),
          shortestLag_(static_cast<int>(std::floor(60.0 * rate / kMaxBpm))),
          longestLag_(static_cast<int>(std::ceil(60.0 * rate / kMinBpm))) {
        const long n = static_cast<long>(onset.size());
        const long half = std::lround(kTempoWindowSeconds * rate / 2);
        const long windows = (n - 1) / hop_ + 1;
        const int lags = longestLag_ - shortestLag_ + 1;
        correlation_.assign(windows, std::vector<double>(lags + 2, 0.0));
        std::vector<double> centred;
        for (long w = 0; w < windows; ++w) {
            const long from = std::max(0L, w * hop_ - half), to = std::min(n, w * hop_ + half);
            centred.assign(onset.begin() + from, onset.begin() + to);
            const double mean = std::accumulate(centred.begin(), centred.end(), 0.0) / centred.size();
            double energy = 0;
            for (double& v : centred) v -= mean, energy += v * v;
            if (!(energy > 1e-9)) continue;
            // One lag either side of the range, for the peak's interpolation.
            for (int k = 0; k < lags + 2; ++k) {
                const long lag = shortestLag_ - 1 + k;
                double sum = 0;
                for (long i = lag; i < static_cast<long>(centred.size()); ++i) sum += centred[i] * centred[i - lag];
                correlation_[w][k] = sum / energy;
            }
        }
        followPath();
    }

    long hop() const { return hop_; }
    size_t windows() const { return period_.size(); }
    // Beat period in frames at a window, to a fraction of a frame.
    double period(size_t w) const { return period_[w]; }

private:
    double at(size_t w, int lag) const { return correlation_[w][lag - shortestLag_ + 1]; }

    // Viterbi over the lags: each window adds its autocorrelation at the path's lag, and each step pays for its change.
    void followPath() {
        const size_t windows = correlation_.size();
        const int lags = longestLag_ - shortestLag_ + 1;
        std::vector<std::vector<int>> from(windows, std::vector<int>(lags, -1));
        std::vector<double> score(lags), next(lags);
        for (int s = 0; s < lags; ++s) score[s] = at(0, shortestLag_ + s);
        for (size_t w = 1; w < windows; ++w) {
            const int leader = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
            for (int s = 0; s < lags; ++s) {
                const double lag = shortestLag_ + s;
                double best = score[leader] - kJumpCost;
                int origin = leader;
                const int lo = std::max(0, static_cast<int>(std::floor(lag * (1 - kLargestDrift))) - shortestLag_);
                const int hi =
                    std::min(lags - 1, static_cast<int>(std::ceil(lag * (1 + kLargestDrift))) - shortestLag_);
                for (int p = lo; p <= hi; ++p) {
                    const double steps = std::log(lag / (shortestLag_ + p)) / kDriftStep;
                    const double v = score[p] - kDriftCost * steps * steps;
                    if (v > best) best = v, origin = p;
                }
                next[s] = best + at(w, shortestLag_ + s);
                from[w][s] = origin;
            }
            score.swap(next);
        }
        period_.assign(windows, 0);
        int s = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
        for (size_t w = windows; w-- > 0;) {
            const int lag = shortestLag_ + s;
            const double a = at(w, lag - 1), b = at(w, lag), c = at(w, lag + 1);
            const double curvature = a - 2 * b + c;
            const double shift = curvature < 0 ? std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
            period_[w] = lag + shift;
            if (w > 0) s = from[w][s];
        }
    }

    long hop_;
    int shortestLag_, longestLag_;
    std::vector<std::vector<double>> correlation_;  // per window, lags shortestLag_ - 1 to longestLag_ + 1
    std::vector<double> period_;
};

// The period at every frame, linear between the window centres.
std::vector<double> framePeriods(const std::vector<double>& windowPeriods, long hop, size_t frames) {
    std::vector<double> periods(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double x = static_cast<double>(i) / hop;
        const size_t w = std::min(static_cast<size_t>(x), windowPeriods.size() - 1);
        const size_t next = std::min(w + 1, windowPeriods.size() - 1);
        const double f = std::min(1.0, x - w);
        periods[i] = windowPeriods[w] + (windowPeriods[next] - windowPeriods[w]) * f;
    }
    return periods;
}

// Dynamic programming over the frames [from, to): each beat adds its onset value and pays for any departure of its
// spacing from the local period; the best chain ending in the last period is traced back.
std::vector<long> placeBeats(const std::vector<double>& onset, const std::vector<double>& periods, long from, long to,
                             double tightness = kTightness) {
    const long n = to - from;
    if (n <= 0) return {};
    const long longest =
        static_cast<long>(std::ceil(*std::max_element(periods.begin() + from, periods.begin() + to) * kGapRange));
    std::vector<double> logGap(longest + 1, 0.0);
    for (long d = 1; d <= longest; ++d) logGap[d] = std::log(static_cast<double>(d));
    std::vector<double> score(n);
    std::vector<long> previous(n, -1);
    for (long i = 0; i < n; ++i) {
        const double period = periods[from + i], logPeriod = std::log(period);
        const long lo = std::max(1L, static_cast<long>(std::floor(period / kGapRange)));
        const long hi = std::min(i, static_cast<long>(std::ceil(period * kGapRange)));
        double best = 0;
        long origin = -1;
        for (long d = lo; d <= hi; ++d) {
            const double r = logGap[d] - logPeriod;
            const double v = score[i - d] - tightness * r * r;
            if (v > best) best = v, origin = i - d;
        }
        score[i] = onset[from + i] + best;
        previous[i] = origin;
    }
    long last = n - 1;
    for (long i = std::max(0L, n - static_cast<long>(std::ceil(periods[to - 1]))); i < n; ++i)
        if (score[i] > score[last]) last = i;
    std::vector<long> beats;
    for (long i = last; i >= 0; i = previous[i]) beats.push_back(from + i);
    std::reverse(beats.begin(), beats.end());
    return beats;
}

// The beats without those before the music starts and after it ends.
std::vector<long> withoutSilentEdges(const std::vector<double>& onset, const std::vector<long>& beats) {
    std::vector<double> strengths;
    for (long b : beats) strengths.push_back(strengthNear(onset, b));
    const double floor = kEdgeBeatFloor * quantile(strengths, 0.5);
    size_t first = 0, end = beats.size();
    while (first < end && strengths[first] < floor) ++first;
    while (end > first && strengths[end - 1] < floor) --end;
    return {beats.begin() + first, beats.begin() + end};
}

// How well beats at one metrical level fit the music: strong beats, and nothing as strong between them. A level
// too fast puts some of its beats on subdivisions; a level too slow finds strong onsets between its beats.
double levelScore(const std::vector<double>& onset, std::vector<long> beats, double bpm) {
    beats = withoutSilentEdges(onset, beats);
    if (beats.size() < 2) return 0;
    double onBeats = 0, between = 0, phase[2] = {0, 0};
    for (size_t i = 0; i < beats.size(); ++i) {
        onBeats += strengthNear(onset, beats[i]);
        phase[i % 2] += strengthNear(onset, beats[i]) / ((beats.size() + 1 - i % 2) / 2);
        if (i + 1 == beats.size()) break;
        double strongest = 0;
        for (long k = beats[i] + 2 * kBeatReach + 1; k < beats[i + 1] - 2 * kBeatReach; ++k)
            strongest = std::max(strongest, onset[k]);
        between += strongest;
    }
    onBeats /= beats.size();
    between /= beats.size() - 1;
    if (!(onBeats > 0)) return 0;
    const double clear = 1 - std::min(1.0, between / onBeats);
    const double balance = std::min(phase[0], phase[1]) / std::max(phase[0], phase[1]);
    const double score = tempoPrior(bpm) * std::pow(onBeats, kAccentExponent) * std::pow(clear, kClearExponent) *
                         std::pow(balance, kBalanceExponent);
    return score;
}

// Each stretch of the tempo path may have settled on the beat or on a relative of it: halves and doubles, thirds
// and triples, the 3:2 pair of duple against triple groupings, and the bar of four beats or its quarter. Each relative within the beat's range is tried
// on the stretch's own music and the best kept.
std::vector<double> chooseMetricalLevels(const std::vector<double>& onset, const TempoPath& path, double rate) {
    static constexpr double kRelatives[] = {1.0, 2.0, 0.5, 3.0, 1.0 / 3.0, 1.5, 2.0 / 3.0, 4.0, 0.25};
    const long n = static_cast<long>(onset.size()), hop = path.hop();
    std::vector<double> periods(path.windows());
    for (size_t w = 0; w < path.windows(); ++w) periods[w] = path.period(w);
    std::vector<double> chosen(periods.size());
    size_t start = 0;
    while (start < periods.size()) {
        size_t end = start + 1;
        while (end < periods.size() && std::fabs(std::log(periods[end] / periods[end - 1])) <= kNewStretch) ++end;
        const long from = std::max(0L, static_cast<long>(start) * hop - hop / 2);
        const long to = std::min(n, static_cast<long>(end) * hop - hop / 2);
        std::vector<double> stretch(periods.begin() + start, periods.begin() + end);
        const double median = quantile(stretch, 0.5);
        double bestScore = -1, bestRelative = 1;
        for (double relative : kRelatives) {
            const double bpm = 60.0 * rate / (median * relative);
            if (bpm < kMinBpm || bpm > kMaxBpm) continue;
            std::vector<double> scaled(periods);
            for (double& p : scaled) p *= relative;
            const std::vector<double> framePeriod = framePeriods(scaled, hop, onset.size());
            const double score = levelScore(onset, placeBeats(onset, framePeriod, from, to, kTrialTightness), bpm);
            if (score > bestScore) bestScore = score, bestRelative = relative;
        }
        for (size_t w = start; w < end; ++w) chosen[w] = periods[w] * bestRelative;
        start = end;
    }
    return chosen;
}

// A beat's frame, to a fraction, from the peak of its onset: the highest value within reach, refined by a parabola.
// A beat without a peak near it (in a quiet stretch) stays on its frame.
double beatFrame(const std::vector<double>& onset, long beat) {
    const long last = static_cast<long>(onset.size()) - 1;
    long m = beat;
    for (long k = std::max(1L, beat - kBeatReach); k <= std::min(last - 1, beat + kBeatReach); ++k)
        if (onset[k] > onset[m]) m = k;
    if (m <= 0 || m >= last || !(onset[m] > onset[m - 1]) || onset[m] < onset[m + 1]) return static_cast<double>(beat);
    const double a = onset[m - 1], b = onset[m], c = onset[m + 1];
    const double curvature = a - 2 * b + c;
    return m + (curvature < 0 ? std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0);
}

}  // namespace

OnsetAnalyser::OnsetAnalyser(double sampleRate)
    : sampleRate_(sampleRate), hop_(nearestPowerOfTwo(sampleRate / kOnsetFramesPerSecond, 32)), spectrum_(4 * hop_),
      flux_(new_aubio_specdesc("specflux", 4 * hop_)), value_(new_fvec(1)) {}

OnsetEnvelope OnsetAnalyser::envelope(const std::vector<float>& mono) {
    OnsetEnvelope envelope;
    envelope.frameRate = sampleRate_ / hop_;
    const size_t count = mono.size() / hop_ + 1;
    envelope.flux.resize(count);
    const unsigned bins = spectrum_.window() / 2 + 1;
    std::vector<unsigned> bandOf(bins);
    for (unsigned k = 0; k < bins; ++k) {
        const double hz = k * sampleRate_ / spectrum_.window();
        bandOf[k] = static_cast<unsigned>(std::upper_bound(std::begin(kBandEdgesHz), std::end(kBandEdgesHz), hz) -
                                          std::begin(kBandEdgesHz));
    }
    std::vector<std::vector<float>> rises(std::size(kBandWeights), std::vector<float>(count));
    std::vector<float> previousPower(bins, 0.0f);
    const long half = spectrum_.window() / 2;
    for (size_t j = 0; j < count; ++j) {
        const cvec_t& magnitudes = spectrum_.of(mono, static_cast<long>(j * hop_) - half);
        aubio_specdesc_do(flux_.get(), &magnitudes, value_.get());
        envelope.flux[j] = std::max(0.0f, value_->data[0]);
        double rise[std::size(kBandWeights)] = {};
        for (unsigned k = 0; k < magnitudes.length; ++k) {
            const float power = magnitudes.norm[k] * magnitudes.norm[k];
            rise[bandOf[k]] += std::max(0.0f, power - previousPower[k]);
            previousPower[k] = power;
        }
        // The square root keeps the function proportional to amplitude, like the flux.
        for (size_t b = 0; b < std::size(kBandWeights); ++b) rises[b][j] = static_cast<float>(std::sqrt(rise[b]));
    }
    // Each band counts by its own spread, so a kick does not drown a snare; a band far quieter than the loudest
    // keeps its small share, so dither in an empty band does not become a rhythm.
    std::vector<double> spread(rises.size());
    for (size_t b = 0; b < rises.size(); ++b) spread[b] = deviation(rises[b]);
    const double loudest = *std::max_element(spread.begin(), spread.end());
    envelope.powerRise.assign(count, 0.0f);
    if (!(loudest > 0)) return envelope;
    for (size_t b = 0; b < rises.size(); ++b) {
        const float scale = static_cast<float>(kBandWeights[b] / std::max(spread[b], kQuietBand * loudest));
        for (size_t j = 0; j < count; ++j) envelope.powerRise[j] += scale * rises[b][j];
    }
    return envelope;
}

BeatTrack trackBeats(const OnsetEnvelope& envelope, double durationSeconds) {
    BeatTrack track;
    const std::vector<float>& values = envelope.powerRise;
    const size_t n = values.size();
    const double rate = envelope.frameRate;
    if (n < 8 || !(rate > 0)) return track;
    const double spread = deviation(values);
    if (!(spread > 1e-9)) return track;
    std::vector<double> onset(n);
    for (size_t i = 0; i < n; ++i) onset[i] = values[i] / spread;

    const TempoPath path(onset, rate);
    const std::vector<double> periods = framePeriods(chooseMetricalLevels(onset, path, rate), path.hop(), n);
    const std::vector<long> beats = withoutSilentEdges(onset, placeBeats(onset, periods, 0, static_cast<long>(n)));
    if (beats.empty()) return track;
    std::vector<double> strengths;
    for (long b : beats) strengths.push_back(strengthNear(onset, b));

    // Kick and snare differ in strength but are equally sure beats: three beats in four count as ordinary.
    const double ordinary = quantile(strengths, kOrdinaryBeatQuantile);
    for (size_t b = 0; b < beats.size(); ++b) {
        const double t = beatFrame(onset, beats[b]) / rate;
        if (t > durationSeconds) break;
        if (!track.times.empty() && t <= track.times.back()) continue;
        track.times.push_back(t);
        track.strengths.push_back(static_cast<float>(ordinary > 0 ? std::min(1.0, strengths[b] / ordinary) : 0));
    }
    return track;
}
