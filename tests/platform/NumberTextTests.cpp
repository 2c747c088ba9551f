// Locale-independent number text: prefix parsing like strtod/strtol, printing like printf, through <charconv> and
// through the C library that builds without floating-point <charconv> use.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/NumberText.h"

namespace {

// Bundles one implementation's parse and format functions with a name that becomes the test
// suffix, so both implementations run the same checks.
struct Conversions {
    const char* name;
    bool (*parseDouble)(const std::string&, double&, std::string*);
    std::string (*general)(double, int);
    std::string (*fixed)(double, int);
};

class NumberText : public ::testing::TestWithParam<Conversions> {};

TEST_P(NumberText, ParsesTheLongestNumericPrefix) {
    // Leading blanks are skipped and trailing text is ignored; "1,5" stops at the comma and gives
    // 1 whatever the locale; a doubled sign, an empty or blank text and the out-of-range 1e999 all
    // fail.
    const struct {
        const char* text;
        bool ok;
        double value;
    } doubles[] = {
        {"35", true, 35.0},    {"  0.381", true, 0.381}, {"\t-1e-05", true, -1e-05}, {"+2.5", true, 2.5},
        {"3.5abc", true, 3.5}, {"1,5", true, 1.0},       {"", false, 0.0},           {"abc", false, 0.0},
        {"+-3", false, 0.0},   {"1e999", false, 0.0},    {" ", false, 0.0},
    };
    for (const auto& c : doubles) {
        // v starts at a marker value, and its value is checked only on success; on failure only a
        // non-empty reason is required.
        double v = -7.0;
        std::string reason;
        EXPECT_EQ(GetParam().parseDouble(c.text, v, &reason), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        } else {
            EXPECT_FALSE(reason.empty()) << c.text;
        }
    }

    // Integers also stop at the first character that cannot continue them, so "3.5" gives 3, while
    // 2147483648, one more than the largest 32-bit int, fails rather than wrapping.
    const struct {
        const char* text;
        bool ok;
        int value;
    } ints[] = {
        {"42", true, 42}, {" -7", true, -7}, {"3.5", true, 3},         {"+9x", true, 9},
        {"x9", false, 0}, {"", false, 0},    {"2147483648", false, 0},
    };
    for (const auto& c : ints) {
        int v = -1;
        EXPECT_EQ(numtext::parseIntPrefix(c.text, v), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST_P(NumberText, PrintsLikePrintfInTheCLocale) {
    EXPECT_EQ(GetParam().general(35.0, 10), "35");
    EXPECT_EQ(GetParam().general(0.381, 10), "0.381");
    EXPECT_EQ(GetParam().general(1e-05, 10), "1e-05");
    // The float 0.1 widened to double shows its float rounding error at 10 significant digits.
    EXPECT_EQ(GetParam().general(static_cast<double>(0.1f), 10), "0.1000000015");
    EXPECT_EQ(GetParam().fixed(2.9, 6), "2.900000");
    EXPECT_EQ(GetParam().fixed(-0.5, 6), "-0.500000");
    // 1e300 printed with six decimals has 301 integer digits, a point and 6 decimals: 308
    // characters.
    EXPECT_EQ(GetParam().fixed(1e300, 6).size(), 301u + 7u);
}

INSTANTIATE_TEST_SUITE_P(Both, NumberText,
                         ::testing::Values(Conversions{"charconv", numtext::parseDoublePrefix, numtext::formatGeneral,
                                                       numtext::formatFixed},
                                           Conversions{"clib", numtext::clib::parseDoublePrefix,
                                                       numtext::clib::formatGeneral, numtext::clib::formatFixed}),
                         [](const ::testing::TestParamInfo<Conversions>& info) { return info.param.name; });

// The C library's conversions give what <charconv> gives, also where strtod and from_chars part ways: hexadecimal,
// a second sign, subnormal and underflowing values, infinities and NaN.
TEST(NumberTextClib, AgreesWithCharconvWhereStrtodDiffers) {
    // Hexadecimal, doubled or detached signs, the subnormals 1e-310 and 4.9e-324, underflow to
    // 1e-400, overflow to -1e400, infinity and NaN spellings, an incomplete exponent and a bare
    // point.
    for (const char* text :
         {"0x1p3", "-0X10",     "0x",  "++1",      "+ 1", "- 1", "1e-310", "1e-400", "-1e400",  "4.9e-324",
          "inf",   "-Infinity", "nan", "nan(12)x", "1e",  ".5",  ".",      "-.e1",   "1.5e+3x", "007"}) {
        double a = -7, b = -7;
        std::string whyA, whyB;
        const bool okA = numtext::parseDoublePrefix(text, a, &whyA),
                   okB = numtext::clib::parseDoublePrefix(text, b, &whyB);
        EXPECT_EQ(okA, okB) << text;
        EXPECT_EQ(whyA, whyB) << text;
        // Beyond success and reason, both values must match, with NaN accepted against NaN, and
        // their sign bits must agree, so -0 and 0 are told apart.
        EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << text << ": " << a << " and " << b;
        EXPECT_EQ(std::signbit(a), std::signbit(b)) << text;
    }
    for (double value :
         {0.0, -0.0, 1e-320, 123456789.0, 0.1, 2.5, 1e300, -1e308, double(INFINITY), -double(INFINITY), double(NAN)})
        for (int digits : {0, 1, 6, 10, 17}) {
            EXPECT_EQ(numtext::formatGeneral(value, digits), numtext::clib::formatGeneral(value, digits))
                << value << " to " << digits;
            EXPECT_EQ(numtext::formatFixed(value, digits), numtext::clib::formatFixed(value, digits))
                << value << " to " << digits;
        }
    // Fixed output of 1e308 with 400 decimals gives a result over 700 characters long, which both
    // implementations must produce identically.
    EXPECT_EQ(numtext::formatFixed(1e308, 400), numtext::clib::formatFixed(1e308, 400));
}

}  // namespace
