// Locale-independent number parsing and printing built on <charconv>.
#include "platform/NumberText.h"

#include <charconv>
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

template <typename T>
bool parsePrefix(const std::string& text, T& out, std::string* reason) {
    const char* end = text.data() + text.size();
    const char* start = numberStart(text, end);
    T value{};
    std::from_chars_result result;
    if constexpr (std::is_floating_point_v<T>) {
        result = std::from_chars(start, end, value, std::chars_format::general);
    } else {
        result = std::from_chars(start, end, value, 10);
    }
    if (result.ec == std::errc::invalid_argument) {
        if (reason) *reason = "not a number: '" + text + "'";
        return false;
    }
    if (result.ec == std::errc::result_out_of_range) {
        if (reason) *reason = "out of range: '" + text + "'";
        return false;
    }
    out = value;
    return true;
}

}  // namespace

bool parseDoublePrefix(const std::string& text, double& out, std::string* reason) {
    return parsePrefix(text, out, reason);
}

bool parseIntPrefix(const std::string& text, int& out, std::string* reason) { return parsePrefix(text, out, reason); }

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

}  // namespace numtext
