// Slider-step rules: an authored "inc" when it is a clean positive number, else a 1-2-5 step from the display range.
#pragma once

#include <string>

// Largest step that derivation may produce.
constexpr double kMaxDerivedIncrement = 0.5;

// 10^n built by repeated multiplication, so exact powers stay exact.
double pow10i(int n);

// For x > 0: the largest of d, 2d, 5d (d = 10^k) that is not above x.
double snapDown125(double x);

// Whole text (surrounding white space allowed) is one finite number > 0.
bool parseStrictPositive(const char* text, double& out);

// range / 200 snapped to 1-2-5 and capped; false when the range is unusable.
bool deriveIncrement(double range, double& step);

// text is the "inc" attribute or null when absent; name is only for log lines.
double resolveIncrement(const char* text, double range, double legacy, const std::string& name);
