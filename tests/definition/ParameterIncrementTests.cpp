// Slider steps: the 1-2-5 snapping, strict parsing of authored steps and derivation from display ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "definition/ParameterIncrement.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// EXPECT_EQ demands bit-exact results, so pow10i must not pick up rounding error; 1e22 is the
// largest power of ten a double holds exactly, which makes it the top of that promise.
TEST(ParameterIncrement, Pow10IsExact) {
    EXPECT_EQ(pow10i(0), 1.0);
    EXPECT_EQ(pow10i(3), 1000.0);
    EXPECT_EQ(pow10i(-2), 1.0 / 100.0);
    EXPECT_EQ(pow10i(22), 1e22);
}

// Each value snaps to the largest 1, 2 or 5 times a power of ten not above it: 4.99 falls to 2.0,
// 7.5e6 to 5e6, and 0.0999999, just under 0.1, drops to 0.05 rather than rounding up.
TEST(ParameterIncrement, SnapDown125) {
    const struct {
        double x;
        double snapped;
    } cases[] = {
        {1.0, 1.0},        {0.001, 0.001}, {1000.0, 1000.0}, {0.1, 0.1},  // exact powers stay put
        {0.0999999, 0.05}, {1.9999, 1.0},  {2.0, 2.0},       {4.99, 2.0},  {5.0, 5.0},   {9.99, 5.0},  {0.015, 0.01},
        {0.005, 0.005},    {1.5, 1.0},     {1e-12, 1e-12},   {1e15, 1e15}, {3e-7, 2e-7}, {7.5e6, 5e6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(snapDown125(c.x), c.snapped);
    }
}

// The expected steps fit range / 200 snapped down and capped at 0.5: 3.0 gives 0.015, then 0.01,
// while 300 would give 1.5 but expects 0.5. Zero, negative, NaN, infinite and subnormal ranges
// must report failure.
TEST(ParameterIncrement, DeriveFromRange) {
    const struct {
        double range;
        bool ok;
        double step;
    } cases[] = {
        {100.0, true, 0.5}, {300.0, true, 0.5}, {1.0, true, 0.005}, {3.0, true, 0.01}, {0.4, true, 0.002},
        {360.0, true, 0.5}, {2.0, true, 0.01},  {1e308, true, 0.5}, {0.0, false, 0},   {-1.0, false, 0},
        {kNaN, false, 0},   {kInf, false, 0},   {1e-320, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        double step = -1.0;
        EXPECT_EQ(deriveIncrement(c.range, step), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(step, c.step);
        }
    }
}

// Only a whole, finite, positive number passes. Surrounding whitespace is allowed, but trailing
// text, a second number, overflow such as 1e999 and a null pointer all fail.
TEST(ParameterIncrement, StrictPositiveParse) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"0.01", true, 0.01}, {"  0.25\t", true, 0.25}, {"1e-3", true, 0.001}, {"0", false, 0},     {"-0.1", false, 0},
        {"abc", false, 0},    {"0.1x", false, 0},       {"", false, 0},        {"   ", false, 0},   {"nan", false, 0},
        {"inf", false, 0},    {"1e999", false, 0},      {"0.1 0.2", false, 0}, {nullptr, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        double value = -1.0;
        EXPECT_EQ(parseStrictPositive(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value);
        }
    }
}

// A valid authored step wins outright. A missing or invalid one such as "-1" falls to the
// range-derived step, so 1.0 gives 0.005. When the range also fails (0 or NaN), the third argument
// comes back unchanged.
TEST(ParameterIncrement, ResolvePrefersAuthoredThenDerivedThenLegacy) {
    EXPECT_DOUBLE_EQ(resolveIncrement("0.001", 100.0, 0.1, "p"), 0.001);
    EXPECT_DOUBLE_EQ(resolveIncrement(nullptr, 100.0, 0.1, "p"), 0.5);
    EXPECT_DOUBLE_EQ(resolveIncrement("-1", 1.0, 0.1, "p"), 0.005);
    EXPECT_DOUBLE_EQ(resolveIncrement(nullptr, 0.0, 0.1, "p"), 0.1);
    EXPECT_DOUBLE_EQ(resolveIncrement("junk", kNaN, 0.01, "p"), 0.01);
}

}  // namespace
