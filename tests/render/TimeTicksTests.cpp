// Frame times converted to whole numbers for any double a host may send.
#include <gtest/gtest.h>

#include <limits>

#include "render/TimeTicks.h"

namespace {

TEST(TimeTicks, TruncateInRangeAndSaturateBeyond) {
    const double inf = std::numeric_limits<double>::infinity();
    const int most = std::numeric_limits<int>::max();
    const int least = std::numeric_limits<int>::min();
    // Each row carries its own source line through __LINE__, so a failing check names the row;
    // ticks and frame are the expected results of timeTicks and truncatedInt for the same time.
    struct Case {
        int line;
        double time;
        int ticks;
        int frame;
    };
    // The rows imply 24 ticks per second: 1.5 gives 36 and 89478485 gives 2147483640, while
    // 89478486 would give 2147483664, past the int maximum, so its ticks saturate though its whole
    // seconds still fit.
    const Case cases[] = {
        {__LINE__, 0.0, 0, 0},
        {__LINE__, 1.5, 36, 1},
        {__LINE__, -1.5, -36, -1},
        {__LINE__, 1.0 / 48.0, 0, 0},
        {__LINE__, 89478485.0, 2147483640, 89478485},
        {__LINE__, 89478486.0, most, 89478486},
        {__LINE__, -89478486.0, least, -89478486},
        {__LINE__, 1e300, most, most},
        {__LINE__, -1e300, least, least},
        {__LINE__, inf, most, most},
        {__LINE__, -inf, least, least},
        {__LINE__, std::numeric_limits<double>::quiet_NaN(), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tovx::timeTicks(c.time), c.ticks) << "line " << c.line;
        EXPECT_EQ(tovx::truncatedInt(c.time), c.frame) << "line " << c.line;
    }
}

}  // namespace
