// The route chain: threshold, auto level, envelope follower, spring, and the operators.
#include "audio/AudioRoute.h"

#include <algorithm>
#include <cmath>

namespace {

void followLevel(double value, double window, double dt, RouteDynamics& d) {
    // The time constant is the level window, at least 0.1 s; with a 4 s window at 30 fps, keep is
    // about 0.992, so each frame moves less than 1% of the gap.
    const double keep = std::exp(-dt / std::max(window, 0.1));
    // The peak jumps up to a higher value at once and falls back slowly; the floor does the
    // opposite.
    d.levelPeak = value > d.levelPeak ? value : d.levelPeak + (value - d.levelPeak) * (1.0 - keep);
    d.levelFloor = value < d.levelFloor ? value : d.levelFloor + (value - d.levelFloor) * (1.0 - keep);
}

}  // namespace

double shapeRouteValue(double value, const RouteSettings& s, RouteDynamics* d, double t, double dt) {
    double v = value;
    // Values at or below the threshold become 0 and the rest are stretched back to 0..1: threshold
    // 0.2 turns 0.6 into 0.5.
    if (s.threshold > 0.0) v = v <= s.threshold ? 0.0 : (v - s.threshold) / (1.0 - s.threshold);
    if (!d) return v;

    if (s.autoLevel) {
        followLevel(v, s.levelWindow, dt, *d);
        const double span = d->levelPeak - d->levelFloor;
        // A span of 0.001 or less is too narrow to normalise by, so the value passes through
        // unchanged.
        if (span > 0.001) v = std::clamp((v - d->levelFloor) / span, 0.0, 1.0);
    }
    if (!s.envelope && !s.spring) return v;

    // Scrubbing or a cut: start from the current value rather than carry motion from elsewhere in the track.
    if (d->lastTime >= 0.0 && std::fabs(t - d->lastTime) > 2.0 * dt) {
        d->springPos = d->envelope = d->levelPeak = d->levelFloor = v;
        d->springVel = 0.0;
    }
    d->lastTime = t;

    if (s.envelope) {
        // Attack is used while the value rises above the envelope, decay while it falls.
        const double time = v > d->envelope ? s.attack : s.decay;
        const double keep = std::exp(-dt / std::max(time, 0.001));
        d->envelope += (v - d->envelope) * (1.0 - keep);
    } else {
        d->envelope = v;
    }
    if (s.spring) {
        d->springVel += (d->envelope - d->springPos) * s.springStrength * dt;
        // Damping is given per 1/60 s, so it is raised to dt * 60 to stay the same at any frame
        // rate.
        d->springVel *= std::pow(1.0 - s.damping, dt * 60.0);
        d->springPos += d->springVel * dt;
    } else {
        d->springPos = d->envelope;
    }
    return d->springPos;
}

double applyRouteOperator(int op, double base, double output) {
    switch (op) {
    case ROUTE_ADD: return base + output;
    case ROUTE_MULTIPLY: return base * output;
    case ROUTE_REPLACE: return output;
    default: return base;
    }
}
