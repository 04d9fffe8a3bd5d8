/*
 * Checks that WidenTickCount turns a 32-bit tick reading into a 64-bit count that follows the last
 * widened value. A reading at or above the last moves forward, a fall of up to half the range
 * keeps the last value, and a larger fall counts as one more wrap.
 */
#include <gtest/gtest.h>

#include "TickCount.h"

namespace rtl {
namespace {

TEST(WidenTickCount, FollowsTheCountAcrossItsWrapAndNeverGoesBack) {
    // One full turn of the 32-bit count. For example, a last value of 0xFFFFFF00 and a reading of
    // 0x10 widen to kWrap + 0x10.
    constexpr uint64_t kWrap = uint64_t{1} << 32;
    struct Case {
        const char* name;
        uint64_t last;
        uint32_t now;
        uint64_t expected;
    } cases[] = {
        {"first reading", 0, 1234, 1234},
        {"later reading", 1000, 5000, 5000},
        {"same reading", 5000, 5000, 5000},
        {"just before the wrap", 0xFFFFFF00u, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"across the wrap", 0xFFFFFF00u, 0x10, kWrap + 0x10},
        {"across the second wrap", kWrap + 0xFFFFFFF0u, 5, 2 * kWrap + 5},
        {"an older reading gives the last", kWrap + 5000, 4000, kWrap + 5000},
        {"older by almost half the range", kWrap + 0x7FFFFFFFu, 0, kWrap + 0x7FFFFFFFu},
        {"a fall of more than half the range is a wrap", kWrap + 0x90000000u, 0x10, 2 * kWrap + 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, WidenTickCount(c.last, c.now));
    }
}

}  // namespace
}  // namespace rtl
