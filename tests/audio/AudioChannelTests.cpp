// Channels made at render time (beats through the bar, taps), the route chain, and stem names on the monitor.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "audio/AudioChannels.h"
#include "audio/AudioDataCache.h"
#include "audio/AudioPulseChannels.h"
#include "audio/AudioRoute.h"
#include "audio/StemLabels.h"

namespace {

AudioDataCache beatsEverySecond() {
    AudioDataCache cache;
    EXPECT_TRUE(cache.loadFromBytes(R"({"format":"vantrel_vfx_audio_analysis","frames":[[0]],)"
                                    R"("beat_times":[1,2,3,4,5,6,7,8,9]})",
                                    "beats"));
    return cache;
}

// The channel among 11 to 19 lit at time t (-1 for none), with the pulse it gives.
int litBeatChannel(const AudioDataCache& cache, double t, int meter, int offset) {
    int lit = -1;
    for (int c = AudioChannels::DOWNBEAT_CHANNEL; c < AudioChannels::TAP_CHANNEL_START; ++c) {
        if (synthesizeGlobalChannel(cache, c, t, meter, offset) > 0.0f) {
            EXPECT_EQ(lit, -1) << "two beat channels lit at " << t;
            lit = c;
        }
    }
    return lit;
}

TEST(BeatChannels, CountThroughTheBar) {
    const AudioDataCache cache = beatsEverySecond();
    struct Case {
        int beat;  // 1-based, at time beat seconds
        int meter;
        int offset;
        int channel;
    };
    const Case cases[] = {
        {1, 4, 0, 12},
        {2, 4, 0, 13},
        {4, 4, 0, 15},
        {5, 4, 0, 12},
        {6, 4, 0, 13},
        {9, 4, 0, 12},
        // Offset 1 moves the downbeat one beat earlier.
        {4, 4, 1, 12},
        {1, 4, 1, 13},
        // A negative offset wraps; a meter below 1 counts as 1; channels past the meter never fire.
        {1, 4, -1, 15},
        {3, 0, 0, 12},
        {8, 8, 0, 19},
        {3, 3, 0, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "beat " << c.beat << " meter " << c.meter << " offset " << c.offset);
        EXPECT_EQ(litBeatChannel(cache, c.beat + 0.01, c.meter, c.offset), c.channel);
    }
    // The pulse: 1 on the beat, decaying with PULSE_DECAY_SEC; nothing before the first beat.
    EXPECT_FLOAT_EQ(synthesizeGlobalChannel(cache, 11, 2.0, 4, 0), 1.0f);
    EXPECT_NEAR(synthesizeGlobalChannel(cache, 11, 2.05, 4, 0), std::exp(-0.5), 1e-6);
    EXPECT_EQ(synthesizeGlobalChannel(cache, 11, 0.99, 4, 0), 0.0f);
    EXPECT_EQ(litBeatChannel(cache, 0.5, 4, 0), -1);
}

// Keys at the given frames.
class Keys : public TapKeyframes {
public:
    explicit Keys(std::vector<double> frames) : frames_(std::move(frames)) {}
    bool latestKeyAtOrBefore(double time, double& key) const override {
        bool found = false;
        for (double f : frames_)
            if (f <= time && (!found || f > key)) {
                key = f;
                found = true;
            }
        return found;
    }

private:
    std::vector<double> frames_;
};

TEST(TapChannels, PulseAfterTheLatestKey) {
    const Keys keys({40, 100});
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        double frame;
        double latency;
        double expected;
    };
    const Case cases[] = {
        {100, 0, 1.0},
        {105, 0, std::exp(-2.0)},  // 5 frames at 25 fps = 0.2 s = two decay times
        {99, 0, std::exp(-59.0 / 25 / 0.1)},
        {30, 0, 0.0},
        {95, 0.2, 1.0},  // the latency looks 5 frames ahead
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << " latency " << c.latency);
        EXPECT_NEAR(synthesizeTapChannel(&keys, nullptr, c.frame, 25.0, c.latency, now), c.expected, 1e-6);
    }
    EXPECT_EQ(synthesizeTapChannel(nullptr, nullptr, 100, 25.0, 0, now), 0.0f);
    EXPECT_EQ(synthesizeTapChannel(&keys, nullptr, 100, 0.0, 0, now), 0.0f);

    // A key played live a moment ago decays slower; an old press or another key does not.
    const TapLiveMarker fresh{100.2, now - std::chrono::milliseconds(100)};
    const TapLiveMarker stale{100.2, now - std::chrono::milliseconds(600)};
    const TapLiveMarker elsewhere{40, now};
    EXPECT_NEAR(synthesizeTapChannel(&keys, &fresh, 105, 25.0, 0, now), std::exp(-0.2 / 0.3), 1e-6);
    EXPECT_NEAR(synthesizeTapChannel(&keys, &stale, 105, 25.0, 0, now), std::exp(-2.0), 1e-6);
    EXPECT_NEAR(synthesizeTapChannel(&keys, &elsewhere, 105, 25.0, 0, now), std::exp(-2.0), 1e-6);
}

TEST(RouteChain, ThresholdAutoLevelAndRange) {
    RouteSettings s;
    s.threshold = 0.5;
    EXPECT_DOUBLE_EQ(shapeRouteValue(0.75, s, nullptr, 0, 0.04), 0.5);
    EXPECT_DOUBLE_EQ(shapeRouteValue(0.5, s, nullptr, 0, 0.04), 0.0);

    // Auto level stretches what the route has seen between its floor and peak onto 0 to 1.
    RouteSettings level;
    level.autoLevel = true;
    RouteDynamics d;
    EXPECT_DOUBLE_EQ(shapeRouteValue(0.2, level, &d, 0.00, 0.04), 1.0);
    EXPECT_DOUBLE_EQ(shapeRouteValue(0.0, level, &d, 0.04, 0.04), 0.0);
    EXPECT_NEAR(shapeRouteValue(0.1, level, &d, 0.08, 0.04), 0.5, 0.01);
    // Untracked routes (beyond 16) have no level tracking.
    EXPECT_DOUBLE_EQ(shapeRouteValue(0.3, level, nullptr, 0.08, 0.04), 0.3);

    RouteSettings range;
    range.rangeLow = 2;
    range.rangeHigh = 4;
    for (double v : {0.0, 0.25, 1.0}) EXPECT_DOUBLE_EQ(mapToRange(v, range), 2 + 2 * v);

    EXPECT_DOUBLE_EQ(applyRouteOperator(ROUTE_MULTIPLY, applyRouteOperator(ROUTE_ADD, 3, 1), 2), 8);
    EXPECT_DOUBLE_EQ(applyRouteOperator(ROUTE_REPLACE, 3, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(applyRouteOperator(7, 3, 0.5), 3);
}

TEST(RouteChain, EnvelopeSpringAndJumps) {
    const double dt = 1.0 / 25;
    RouteSettings env;
    env.envelope = true;
    env.attack = 0.1;
    env.decay = 0.5;
    RouteDynamics d;
    // Rising follows the attack time, falling the decay time, from 0 before the first frame.
    const double up = shapeRouteValue(1.0, env, &d, 0.0, dt);
    EXPECT_NEAR(up, 1.0 - std::exp(-dt / 0.1), 1e-12);
    const double down = shapeRouteValue(0.0, env, &d, dt, dt);
    EXPECT_NEAR(down, up * std::exp(-dt / 0.5), 1e-12);
    // Frame 10 to frame 200: the envelope starts over at the current value.
    EXPECT_DOUBLE_EQ(shapeRouteValue(0.7, env, &d, 200 * dt, dt), 0.7);
    // The next frame is no jump.
    EXPECT_NEAR(shapeRouteValue(0.0, env, &d, 201 * dt, dt), 0.7 * std::exp(-dt / 0.5), 1e-12);

    RouteSettings spring;
    spring.spring = true;
    spring.springStrength = 850;
    spring.damping = 0.1;
    RouteDynamics s;
    double peak = 0, value = 0;
    for (int f = 0; f < 25; ++f) {
        value = shapeRouteValue(1.0, spring, &s, f * dt, dt);
        peak = std::max(peak, value);
    }
    // A spring overshoots its target, then settles toward it.
    EXPECT_GT(peak, 1.0);
    const double velocity = (1.0 - 0.0) * 850 * dt * std::pow(0.9, dt * 60);
    RouteDynamics first;
    EXPECT_NEAR(shapeRouteValue(1.0, spring, &first, 0, dt), velocity * dt, 1e-12);
}

TEST(StemLabels, NamesAndColours) {
    struct Case {
        std::string name;
        int colour;
        std::string label;
        std::string display;
    };
    const Case cases[] = {
        {"mix", 0, "MIX", "MIX"},
        {"drums", 1, "DRUMS", "DRUMS"},
        {"background_vocals", 11, "BACKG", "BACKGRO"},
        {"TOVX_vocals", 3, "T_VOC", "VOCALS"},
        {"TOVX_", 13 + static_cast<int>(((((('T' * 31u + 'O') * 31u + 'V') * 31u + 'X') * 31u) + '_') & 3u), "TOVX_",
         "TOVX_"},
        {"Drums", 13 + static_cast<int>((('D' * 31u + 'r') * 31u * 31u * 31u + 'u' * 31u * 31u + 'm' * 31u + 's') & 3u),
         "DRUMS", "DRUMS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stemNameToColorIndex(c.name), c.colour);
        char label[6];
        makeStemLabel(c.name, label);
        EXPECT_EQ(std::string(label), c.label);
        char display[8];
        makeStemDisplayName(c.name, display);
        EXPECT_EQ(std::string(display), c.display);
    }
    // Bytes above 127 count as negative in the hash.
    EXPECT_EQ(stemNameToColorIndex("\xc3\xa9"), 13 + static_cast<int>((0xffffffc3u * 31u + 0xffffffa9u) & 3u));
}

}  // namespace
