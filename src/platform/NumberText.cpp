// Locale-independent number parsing and printing built on <charconv>, or on the C library in the "C" locale where
// <charconv> has no floating point.
#include "platform/NumberText.h"

#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>

namespace numtext {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Skips blanks and a leading '+', which from_chars refuses but strtod accepts.
const char* numberStart(const std::string& text, const char* end) {
    const char* p = text.data();
    while (p != end && isBlank(*p)) ++p;
    if (p != end && *p == '+' && (p + 1 == end || p[1] != '-')) ++p;
    return p;
}

bool refuse(const std::string& text, const char* why, std::string* reason) {
    if (reason) *reason = why + (": '" + text + "'");
    return false;
}

template <typename T>
bool parsePrefix(const std::string& text, T& out, std::string* reason) {
    const char* end = text.data() + text.size();
    const char* start = numberStart(text, end);
    T value{};
    std::from_chars_result result;
#if defined(__cpp_lib_to_chars)
    if constexpr (std::is_floating_point_v<T>) {
        result = std::from_chars(start, end, value, std::chars_format::general);
    } else
#endif
    {
        result = std::from_chars(start, end, value, 10);
    }
    if (result.ec == std::errc::invalid_argument) return refuse(text, "not a number", reason);
    if (result.ec == std::errc::result_out_of_range) return refuse(text, "out of range", reason);
    out = value;
    return true;
}

// Made once and never freed: hosts may call from any thread at any time.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// printf in the "C" locale for this thread alone; the host's locale stays as it was.
template <size_t N>
int printInCLocale(char (&buffer)[N], const char* format, int precision, double value) {
    locale_t previous = uselocale(cLocale());
    int length = snprintf(buffer, N, format, precision, value);
    uselocale(previous);
    return length;
}

}  // namespace

namespace clib {

bool parseDoublePrefix(const std::string& text, double& out, std::string* reason) {
    std::string digits(numberStart(text, text.data() + text.size()), text.data() + text.size());
    // from_chars takes no blank or second '+' after a '+', and reads "0x1p3" as the 0 before the x; strtod takes all.
    if (!digits.empty() && (digits[0] == '+' || isBlank(digits[0]))) return refuse(text, "not a number", reason);
    const size_t sign = !digits.empty() && digits[0] == '-' ? 1 : 0;
    if (digits.size() > sign + 1 && digits[sign] == '0' && (digits[sign + 1] == 'x' || digits[sign + 1] == 'X'))
        digits.resize(sign + 1);
    char* stop = nullptr;
    errno = 0;
    const double value = strtod_l(digits.c_str(), &stop, cLocale());
    if (stop == digits.c_str()) return refuse(text, "not a number", reason);
    // strtod flags subnormal results too; from_chars only values it cannot hold at all.
    if (errno == ERANGE && (std::isinf(value) || value == 0)) return refuse(text, "out of range", reason);
    out = value;
    return true;
}

std::string formatGeneral(double value, int significantDigits) {
    char buffer[64];
    int length = printInCLocale(buffer, "%.*g", significantDigits, value);
    return std::string(buffer, static_cast<size_t>(std::max(0, std::min(length, 63))));
}

std::string formatFixed(double value, int decimals) {
    char buffer[512];
    int length = printInCLocale(buffer, "%.*f", decimals, value);
    if (length < 0 || length >= 512) return formatGeneral(value, 17);
    return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace clib

#if defined(__cpp_lib_to_chars)

bool parseDoublePrefix(const std::string& text, double& out, std::string* reason) {
    return parsePrefix(text, out, reason);
}

std::string formatGeneral(double value, int significantDigits) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significantDigits);
    return std::string(buffer, result.ptr);
}

std::string formatFixed(double value, int decimals) {
    // Fixed notation of 1e308 needs over 300 characters.
    char buffer[512];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return formatGeneral(value, 17);
    return std::string(buffer, result.ptr);
}

#else

bool parseDoublePrefix(const std::string& text, double& out, std::string* reason) {
    return clib::parseDoublePrefix(text, out, reason);
}

std::string formatGeneral(double value, int significantDigits) { return clib::formatGeneral(value, significantDigits); }

std::string formatFixed(double value, int decimals) { return clib::formatFixed(value, decimals); }

#endif

bool parseIntPrefix(const std::string& text, int& out, std::string* reason) { return parsePrefix(text, out, reason); }

}  // namespace numtext
