// One route's chain from a channel value to what it does to its target: threshold, auto level, envelope, spring,
// range and operator.
#pragma once

// Routes beyond this many still modulate, without auto level or dynamics, and are not shown on the monitor.
constexpr int kMaxTrackedRoutes = 16;

enum RouteOperator { ROUTE_ADD = 0, ROUTE_MULTIPLY = 1, ROUTE_REPLACE = 2 };

// A route's controls; the defaults stand for controls the instance does not have.
struct RouteSettings {
    int source = 0;  // 0 none, else channel + 1
    int stem = 0;
    int target = 0;
    int op = ROUTE_ADD;
    bool muted = false;
    double rangeHigh = 1.0;
    double rangeLow = 0.0;
    double delay = 0.0;
    double threshold = 0.0;
    double smoothing = 0.0;
    bool autoLevel = false;
    double levelWindow = 4.0;
    bool envelope = false;
    double attack = 0.01;
    double decay = 0.3;
    bool spring = false;
    double springStrength = 850.0;
    double damping = 0.1;
};

// What a tracked route carries from frame to frame.
struct RouteDynamics {
    double springPos = 0.0;  // the route's value before range mapping
    double envelope = 0.0;
    double springVel = 0.0;
    double levelPeak = 0.0;
    double levelFloor = 0.0;
    double lastTime = -1.0;  // analysis time of the previous frame; -1 before the first
};

// Threshold, then (with dynamics) auto level, envelope and spring, at analysis time t with frame step dt.
// Null dynamics (an untracked route) skip auto level and dynamics.
double shapeRouteValue(double value, const RouteSettings& settings, RouteDynamics* dynamics, double t, double dt);

// Range Low at 0, Range High at 1.
inline double mapToRange(double value, const RouteSettings& settings) {
    return settings.rangeLow + (settings.rangeHigh - settings.rangeLow) * value;
}

// Add, Multiply or Replace; any other operator leaves the base as it is.
double applyRouteOperator(int op, double base, double output);
