// Locale-independent number text: prefix parsing like strtod/strtol, printing like printf.
#include <gtest/gtest.h>

#include "platform/NumberText.h"

namespace {

TEST(NumberText, ParsesTheLongestNumericPrefix) {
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
        double v = -7.0;
        std::string reason;
        EXPECT_EQ(numtext::parseDoublePrefix(c.text, v, &reason), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        } else {
            EXPECT_FALSE(reason.empty()) << c.text;
        }
    }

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

TEST(NumberText, PrintsLikePrintfInTheCLocale) {
    EXPECT_EQ(numtext::formatGeneral(35.0, 10), "35");
    EXPECT_EQ(numtext::formatGeneral(0.381, 10), "0.381");
    EXPECT_EQ(numtext::formatGeneral(1e-05, 10), "1e-05");
    EXPECT_EQ(numtext::formatGeneral(static_cast<double>(0.1f), 10), "0.1000000015");
    EXPECT_EQ(numtext::formatFixed(2.9, 6), "2.900000");
    EXPECT_EQ(numtext::formatFixed(-0.5, 6), "-0.500000");
    EXPECT_EQ(numtext::formatFixed(1e300, 6).size(), 301u + 7u);
}

}  // namespace
