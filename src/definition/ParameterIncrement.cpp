// Slider-step derivation on a 1-2-5 grid.
#include "definition/ParameterIncrement.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "log/Logger.h"

// Each multiplication by 10 is exact while the result is representable, so 10^n stays exact for
// small n >= 0. A negative n takes a single division, rounded once.
double pow10i(int n) {
    double result = 1.0;
    const int count = n < 0 ? -n : n;
    for (int i = 0; i < count; ++i) {
        result *= 10.0;
    }
    return n < 0 ? 1.0 / result : result;
}

double snapDown125(double x) {
    // Zero, negative, NaN and infinite inputs all give 0.0, which deriveIncrement rejects.
    if (!(x > 0.0) || !std::isfinite(x)) {
        return 0.0;
    }
    int k = static_cast<int>(std::floor(std::log10(x)));
    // log10 can land one off near exact powers of ten; settle k with exact powers.
    while (pow10i(k) > x) {
        --k;
    }
    while (pow10i(k + 1) <= x) {
        ++k;
    }
    const double d = pow10i(k);
    // Example: x = 0.37 gives k = -1 and d = 0.1. Since 0.37 is below 0.5 but at least 0.2, the
    // result is 0.2.
    if (x >= 5.0 * d) {
        return 5.0 * d;
    }
    if (x >= 2.0 * d) {
        return 2.0 * d;
    }
    return d;
}

bool parseStrictPositive(const char* text, double& out) {
    if (text == nullptr) {
        return false;
    }
    // Leading white space is skipped so that an empty or all-blank text is refused before strtod
    // runs.
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    if (*text == '\0') {
        return false;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text) {
        return false;
    }
    // Trailing white space is allowed, but anything else after the number fails: "0.25 " passes,
    // "0.25x" does not. "inf", "nan" and "0" then fail the finiteness or sign test.
    while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) {
        ++end;
    }
    if (*end != '\0' || !std::isfinite(value) || value <= 0.0) {
        return false;
    }
    out = value;
    return true;
}

bool deriveIncrement(double range, double& step) {
    if (!std::isfinite(range) || range <= 0.0) {
        return false;
    }
    // Example: range 3 gives raw 0.015, which snaps to 0.01; range 1000 gives 5, which is capped
    // to 0.5.
    const double raw = range / 200.0;
    // A positive but tiny range can underflow to 0 in the division, so raw is checked again.
    if (!std::isfinite(raw) || raw <= 0.0) {
        return false;
    }
    double snapped = snapDown125(raw);
    if (snapped > kMaxDerivedIncrement) {
        snapped = kMaxDerivedIncrement;
    }
    if (!std::isfinite(snapped) || snapped <= 0.0) {
        return false;
    }
    step = snapped;
    return true;
}

double resolveIncrement(const char* text, double range, double legacy, const std::string& name) {
    if (text != nullptr) {
        double authored = 0.0;
        // A well-formed authored step is used as written, even when it is above
        // kMaxDerivedIncrement.
        if (parseStrictPositive(text, authored)) {
            return authored;
        }
        // A malformed inc is logged and then treated like an absent one.
        Logger::getInstance().logMessage(LOG_ERROR,
                                         "Parameter '%s': malformed inc=\"%s\" ignored, deriving increment from range",
                                         name.c_str(), text);
    }
    double step = 0.0;
    if (deriveIncrement(range, step)) {
        return step;
    }
    Logger::getInstance().logMessage(LOG_ERROR,
                                     "Parameter '%s': cannot derive increment from range %g, using legacy %g",
                                     name.c_str(), range, legacy);
    // The caller's legacy value is the last resort, used when the range is not a positive finite
    // number.
    return legacy;
}
