// Number <-> text conversions that ignore the process locale, so files read the same in every host.
#pragma once

#include <string>

namespace numtext {

// Like strtod/strtol: skips leading blanks, takes an optional sign and the longest numeric prefix.
// False, with a reason, when there is no number at all or it is out of range.
bool parseDoublePrefix(const std::string& text, double& out, std::string* reason = nullptr);
bool parseIntPrefix(const std::string& text, int& out, std::string* reason = nullptr);

// printf "%.<digits>g" in the C locale (35, 0.381, 1e-05).
std::string formatGeneral(double value, int significantDigits);
// printf "%.<decimals>f" in the C locale.
std::string formatFixed(double value, int decimals);

// The same through the C library in the "C" locale: what the functions above use where the C++ library's <charconv>
// has no floating point (GCC 10's, which the portable build uses). The tests hold both to the same results.
namespace clib {
bool parseDoublePrefix(const std::string& text, double& out, std::string* reason = nullptr);
std::string formatGeneral(double value, int significantDigits);
std::string formatFixed(double value, int decimals);
}  // namespace clib

}  // namespace numtext
