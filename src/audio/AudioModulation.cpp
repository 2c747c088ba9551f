// Audio modulation of one frame: the time base, the monitor block, and every route applied to its target in order.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "audio/AudioChannels.h"
#include "audio/AudioReactiveState.h"
#include "audio/StemLabels.h"
#include "log/Logger.h"

namespace {

constexpr double kDefaultFrameRate = 30.0;
constexpr double kDefaultTapLatency = 0.25;
// The monitor shows level meters for at most this many stems.
constexpr int kShownStems = 16;

// NaN reads as 0, and values outside the int range saturate before truncation: 3.9 gives 3 and
// 1e12 gives INT_MAX.
int toInt(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, double(INT_MIN), double(INT_MAX)));
}

// Route parameters are numbered from 1: slotName("audio_source", 2) gives "audio_source_2".
std::string slotName(const char* base, int slot) { return std::string(base) + "_" + std::to_string(slot); }

// A tap track's keys as the host's parameter suite reports them.
class TapTrackKeys : public TapKeyframes {
public:
    TapTrackKeys(tovx::AudioTarget& target, int tap)
        : target_(target), name_("audio_tap_track_" + std::to_string(tap)) {}
    // A host error while reading keys counts as no key at or before the time, rather than ending
    // the frame.
    bool latestKeyAtOrBefore(double timeFrames, double& keyTime) const override {
        try {
            return target_.latestKeyTime(name_, timeFrames, keyTime);
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    tovx::AudioTarget& target_;
    std::string name_;
};

}  // namespace

// The time base and the frame-wide controls of one call.
struct AudioReactiveState::FrameClock {
    double renderTime = 0.0;  // frames
    double frameRate = kDefaultFrameRate;
    double dt = 1.0 / kDefaultFrameRate;
    double t = 0.0;  // analysis time, seconds
    int pulsesPerMeasure = 4;
    int beatOffset = 0;
    double tapLatency = kDefaultTapLatency;
    std::chrono::steady_clock::time_point now;
    // This is a copy of the live tap markers taken under tapMutex_, so every route of the frame
    // reads one consistent set without holding the lock.
    std::array<TapLiveMarker, 4> markers{};
};

// Returns the fallback when the parameter is absent or its read throws; the exception is logged at
// debug level only.
double AudioReactiveState::numberOr(const std::string& name, double fallback) {
    try {
        double value = 0.0;
        if (target_.readAudioNumber(name, value)) return value;
    } catch (const std::exception& e) {
        Logger::getInstance().logMessage(LOG_DEBUG, "Audio: %s unreadable: %s", name.c_str(), e.what());
    }
    return fallback;
}

// Works like numberOr but reads the parameter's value at the given render time, for animated
// controls.
double AudioReactiveState::numberAtTimeOr(const std::string& name, double time, double fallback) {
    try {
        double value = 0.0;
        if (target_.readAudioNumberAtTime(name, time, value)) return value;
    } catch (const std::exception& e) {
        Logger::getInstance().logMessage(LOG_DEBUG, "Audio: %s unreadable: %s", name.c_str(), e.what());
    }
    return fallback;
}

// Each field keeps its RouteSettings default unless its parameter reads; a throw from the host
// propagates to applyAudioModulation, which then skips the slot.
RouteSettings AudioReactiveState::readRouteSettings(int slot) {
    RouteSettings s;
    double v = 0.0;
    auto number = [&](const char* base, double& field) {
        if (target_.readAudioNumber(slotName(base, slot), v)) field = v;
    };
    auto integer = [&](const char* base, int& field) {
        if (target_.readAudioNumber(slotName(base, slot), v)) field = toInt(v);
    };
    auto flag = [&](const char* base, bool& field) {
        if (target_.readAudioNumber(slotName(base, slot), v)) field = v != 0.0;
    };
    integer("audio_source", s.source);
    integer("audio_stem", s.stem);
    integer("audio_target", s.target);
    integer("audio_operator", s.op);
    flag("audio_mute", s.muted);
    // Amplitude and offset become the high and low ends of the range that mapToRange maps the
    // shaped value into.
    number("audio_amplitude", s.rangeHigh);
    number("audio_offset", s.rangeLow);
    number("audio_delay", s.delay);
    number("audio_threshold", s.threshold);
    number("audio_smoothing", s.smoothing);
    flag("audio_autolevel", s.autoLevel);
    number("audio_autolevel_window", s.levelWindow);
    flag("audio_envelope", s.envelope);
    number("audio_attack", s.attack);
    number("audio_decay", s.decay);
    flag("audio_spring_enable", s.spring);
    number("audio_spring", s.springStrength);
    number("audio_damping", s.damping);
    return s;
}

// Tap channels map to taps from 1 upward: the first tap channel reads audio_tap_track_1 and marker
// 0.
float AudioReactiveState::tapValue(int channel, double timeFrames, const FrameClock& clock) {
    const int tap = channel - AudioChannels::TAP_CHANNEL_START;
    const TapTrackKeys keys(target_, tap + 1);
    return synthesizeTapChannel(&keys, &clock.markers[static_cast<std::size_t>(tap)], timeFrames, clock.frameRate,
                                clock.tapLatency, clock.now);
}

void AudioReactiveState::refreshMonitorSwitches(AudioVisualizerData& visualizer) {
    visualizer.showMonitor = numberOr("audio_show_monitor", 0.0) != 0.0 ? 1 : 0;
    visualizer.showDimmedEffect = numberOr("audio_show_dimmed_effect", 0.0) != 0.0 ? 1 : 0;
}

void AudioReactiveState::fillVisualizer(const AudioDataCache& analysis, const FrameClock& clock,
                                        AudioVisualizerData& vis) {
    // The struct is reset each frame so that entries for routes not filled this time keep no old
    // values; -1 marks route slots with no source or stem.
    vis = AudioVisualizerData{};
    vis.numRoutes = slotCount();
    std::fill(std::begin(vis.routeSources), std::end(vis.routeSources), -1);
    std::fill(std::begin(vis.routeStems), std::end(vis.routeStems), -1);

    vis.numStems = std::min(kShownStems, analysis.numStems());
    // Stem meters read the rms_energy column, or column 1 when the analysis has no column by that
    // name.
    int levelColumn = analysis.getChannelIndex("rms_energy");
    if (levelColumn < 0) levelColumn = 1;
    for (int j = 0; j < vis.numStems; ++j) {
        const std::string& name = analysis.stemNames()[static_cast<std::size_t>(j)];
        vis.stemLevels[j] = analysis.getStemValueAtTime(j, clock.t, levelColumn);
        vis.stemColorIndex[j] = stemNameToColorIndex(name);
        makeStemLabel(name, vis.stemLabels[j]);
    }

    vis.selectedRoute = selectedRoute_;
    vis.selectedSource = -1;
    if (vis.selectedRoute >= 0 && vis.selectedRoute < vis.numRoutes) {
        // Slots are 1-based while selectedRoute_ is 0-based; source option k maps to channel k -
        // 1, and option 0 (None) maps to -1.
        const int slot = vis.selectedRoute + 1;
        vis.selectedStem = toInt(numberOr(slotName("audio_stem", slot), 0.0));
        const int source = toInt(numberOr(slotName("audio_source", slot), 0.0));
        vis.selectedSource = source > 0 ? source - 1 : -1;
    }
    // An unset or out-of-range stem falls back to stem 0; with no stems the lookups still return 0
    // through the cache's range check, and the name below is skipped.
    if (vis.selectedStem < 0 || vis.selectedStem >= vis.numStems) vis.selectedStem = 0;

    vis.channelCount = kAudioChannelCount;
    for (int c = 0; c < kAudioChannelCount; ++c) {
        // Analysis channels read their column from the selected stem (0 when the file has fewer
        // columns), tap channels come from keyframes at render time in frames, and the rest are
        // synthesized at analysis time.
        const int column = analysisColumnOf(c);
        if (column >= 0)
            vis.channelValues[c] =
                column < analysis.numChannels() ? analysis.getStemValueAtTime(vis.selectedStem, clock.t, column) : 0.0f;
        else if (AudioChannels::isTapChannel(c))
            vis.channelValues[c] = tapValue(c, clock.renderTime, clock);
        else
            vis.channelValues[c] =
                synthesizeGlobalChannel(analysis, c, clock.t, clock.pulsesPerMeasure, clock.beatOffset);
    }
    if (vis.numStems > 0)
        makeStemDisplayName(analysis.stemNames()[static_cast<std::size_t>(vis.selectedStem)], vis.selectedStemName);
    refreshMonitorSwitches(vis);
}

void AudioReactiveState::applyAudioModulation(std::map<std::string, ParameterValue>& values, double renderTime,
                                              AudioVisualizerData& visualizer) {
    const std::shared_ptr<const AudioDataCache> loaded = analysis();
    // Without a loaded analysis or any route slot, both the values and the visualizer are left
    // untouched.
    if (!loaded || slotCount() < 1) return;
    const AudioDataCache& analysis = *loaded;

    FrameClock clock;
    clock.renderTime = renderTime;
    const double rate = target_.effectFrameRate();
    // A host rate that is not positive or not finite falls back to 30 fps.
    clock.frameRate = rate > 0.0 && std::isfinite(rate) ? rate : kDefaultFrameRate;
    clock.dt = 1.0 / clock.frameRate;
    const double offset = numberOr("audio_timeline_offset", 0.0);
    // Analysis time in seconds is render frames, minus the timeline start, plus the offset in
    // frames: frame 150 with start 0 and offset 30 at 30 fps gives t = 6 s.
    clock.t = (renderTime - target_.timelineStart() + offset) / clock.frameRate;
    // A value of 0 or below reads as 1 pulse per measure.
    clock.pulsesPerMeasure = std::max(1, toInt(numberAtTimeOr("audio_pulses_per_measure", renderTime, 4.0)));
    clock.beatOffset = toInt(numberAtTimeOr("audio_beat_offset", renderTime, 0.0));
    clock.tapLatency = numberOr("audio_tap_latency", kDefaultTapLatency);
    clock.now = std::chrono::steady_clock::now();
    {
        // The tap markers are copied under the mutex because they are guarded by tapMutex_.
        std::lock_guard<std::mutex> lock(tapMutex_);
        clock.markers = tapMarkers_;
    }
    const bool muteAll = numberOr("audio_mute_all", 0.0) != 0.0;

    // The visualizer is filled before the loop, which then adds route levels to it.
    fillVisualizer(analysis, clock, visualizer);

    const std::vector<XMLEffectDefinition::AudioReactiveTargetDef>& targets = definition_.getAudioReactive().targets;
    for (int slot = 1; slot <= slotCount(); ++slot) {
        const int r = slot - 1;
        RouteSettings s;
        try {
            s = readRouteSettings(slot);
        } catch (const std::exception& e) {
            Logger::getInstance().logMessage(LOG_ERROR, "Audio slot %d: failed to fetch params: %s", slot, e.what());
            continue;
        }
        // Source option 0 is None; option k reads channel k - 1.
        if (s.source <= 0) continue;
        const int channel = s.source - 1;
        const bool muted = s.muted || muteAll;
        const bool global = AudioChannels::isGlobalChannel(channel);
        const int column = analysisColumnOf(channel);
        // An analysis channel whose column the loaded file lacks is skipped entirely, so it also
        // leaves no meter entry.
        if (!global && (column < 0 || column >= analysis.numChannels())) continue;

        double v = 0.0;
        if (AudioChannels::isTapChannel(channel)) {
            // The delay is in seconds; tap keys are in frames, so it is scaled by the frame rate
            // (0.5 s at 30 fps shifts 15 frames), while the other sources shift analysis time
            // directly.
            v = tapValue(channel, renderTime + s.delay * clock.frameRate, clock);
        } else if (global) {
            v = synthesizeGlobalChannel(analysis, channel, clock.t + s.delay, clock.pulsesPerMeasure, clock.beatOffset);
        } else {
            // A stem index outside the file's stems falls back to the mix stem.
            const int stem = s.stem >= 0 && s.stem < analysis.numStems() ? s.stem : analysis.mixStemIndex();
            v = analysis.getSmoothedStemValueAtTime(stem, clock.t + s.delay, column, s.smoothing);
        }
        // Routes past kMaxTrackedRoutes get no dynamics state and no meter entry, but they still
        // modulate their target.
        RouteDynamics* dynamics = r < kMaxTrackedRoutes ? &dynamics_[static_cast<std::size_t>(r)] : nullptr;
        v = shapeRouteValue(v, s, dynamics, clock.t, clock.dt);
        const double output = mapToRange(v, s);

        if (r < kMaxTrackedRoutes) {
            visualizer.routeLevels[r] = static_cast<float>(v);
            visualizer.routeSources[r] = channel;
            visualizer.routeMuted[r] = muted ? 1 : 0;
            visualizer.routeStems[r] = s.stem;
            visualizer.numRoutesFilled = r + 1;
        }
        // Muted routes are still computed and metered but leave the parameter unchanged; a target
        // index outside the definition's list, or a name absent from values, is skipped.
        if (muted || s.target < 0 || s.target >= static_cast<int>(targets.size())) continue;
        auto value = values.find(targets[static_cast<std::size_t>(s.target)].name);
        if (value == values.end()) continue;
        // Each route combines with the value left by earlier routes, so slot order matters when
        // several routes share a target.
        value->second = ParameterValue(applyRouteOperator(s.op, value->second.asDouble(), output));
    }
}
