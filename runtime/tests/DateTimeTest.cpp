/*
 * Checks that dates encode to the host's day numbers, decode back, clamp at the calendar's ends,
 * and format with the given separators and tokens.
 */
#include <gtest/gtest.h>

#include "DateTime.h"

using namespace rtl;

TEST(DateTime, DayNumbersMatchTheHost) {
    EXPECT_EQ(EncodeDateTime({1899, 12, 30}), 0.0);
    EXPECT_EQ(EncodeDateTime({1900, 1, 1}), 2.0);
    EXPECT_EQ(EncodeDateTime({2026, 12, 7}), 46363.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 30, 12, 0, 0, 0}), 0.5);
    // Before day 0 the time is added away from zero: 29 December is day -1 and 06:00 adds 0.25,
    // giving -1.25, not -0.75.
    EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);
}

TEST(DateTime, RoundTripsThroughParts) {
    // These cover a leap day in a year divisible by 400, years near both calendar ends, and single
    // milliseconds that a loose fraction would lose.
    const DateTimeParts samples[] = {
        {2026, 12, 7, 5, 36, 5, 123}, {2000, 2, 29, 23, 59, 59, 999}, {1600, 3, 1, 0, 0, 0, 1}, {9999, 12, 31, 12, 0, 0, 0}};
    for (const auto& p : samples) {
        DateTimeParts q = DecodeDateTime(EncodeDateTime(p));
        EXPECT_EQ(q.year, p.year);
        EXPECT_EQ(q.month, p.month);
        EXPECT_EQ(q.day, p.day);
        EXPECT_EQ(q.hour, p.hour);
        EXPECT_EQ(q.minute, p.minute);
        EXPECT_EQ(q.second, p.second);
        EXPECT_EQ(q.millisecond, p.millisecond);
    }
}

// A day number outside the calendar (a damaged value, or no date at all) decodes to
// the calendar's nearest end, with the time of day it carries.
TEST(DateTime, NumbersOutsideTheCalendarDecodeToItsEnds) {
    // 3e6 + 0.5 is far past 9999 yet keeps its half day as 12:00; -693594.25 is clamped to the
    // first day and keeps 06:00.
    const struct {
        double value;
        int year, month, day, hour;
    } cases[] = {
        {1e300, 9999, 12, 31, 0}, {-1e300, 1, 1, 1, 0}, {3e6 + 0.5, 9999, 12, 31, 12},
        {9.3e18, 9999, 12, 31, 0}, {-9.3e18, 1, 1, 1, 0}, {-693594.25, 1, 1, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const DateTimeParts p = DecodeDateTime(c.value);
        EXPECT_EQ(p.year, c.year);
        EXPECT_EQ(p.month, c.month);
        EXPECT_EQ(p.day, c.day);
        EXPECT_EQ(p.hour, c.hour);
    }
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy", 1e300, FormatSettings::Fixed()), "31.12.9999");
}

TEST(DateTime, FormatsWithTheGivenSeparators) {
    TDateTime t = EncodeDateTime({2026, 12, 7, 5, 36, 5, 123});
    FormatSettings fixed = FormatSettings::Fixed();
    // A '/' in the format stands for the settings' date separator, which is '.' in the fixed
    // settings; 'zzz' and even 'zzzz' give three millisecond digits.
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", t, fixed), "07.12.2026 05:36:05.123");
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzzz", t, fixed), "05:36:05.123");
    FormatSettings slash = fixed;
    slash.dateSeparator = '/';
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy", t, slash), "07/12/2026");
    // Single letters drop the leading zero, 'yy' keeps the last two year digits, and quoted text
    // is copied as it stands.
    EXPECT_EQ(FormatDateTime("d.m.yy 'at' h:mm", t, fixed), "7.12.26 at 5:36");
}

// "m" means minutes only right after an hour token; any other letter ends that, as in
// the host's run-time.
TEST(DateTime, MonthOrMinuteByThePrecedingLetter) {
    TDateTime t = EncodeDateTime({2026, 12, 7, 5, 36, 5, 123});
    // In "hh mm mm" the first mm follows an hour and means minutes; the second follows a minute
    // token, so it means the month, 12.
    const std::pair<const char*, const char*> cases[] = {
        {"hh:nn dd/mm", "05:36 07.12"},
        {"hh:mm dd/mm", "05:36 07.12"},
        {"hh mm mm", "05 36 12"},
        {"h\"h\"m", "5h36"},  // quoted text is no letter
        {"hh x mm", "05 x 12"},
        {"mm/dd hh:mm:ss", "12.07 05:36:05"},
        {"yyyy-m-d", "2026-12-7"},
        {"z|zzz|yy", "123|123|26"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.second, FormatDateTime(c.first, t, FormatSettings::Fixed()));
    }
}

TEST(DateTime, InvalidDatesAreRejected) {
    TDateTime v;
    // The day is checked against its month's length, not just against 1..31.
    EXPECT_FALSE(TryEncodeDateTime({2026, 2, 31}, v));
    EXPECT_FALSE(TryEncodeDateTime({2026, 13, 1}, v));
    EXPECT_FALSE(TryEncodeDateTime({2026, 1, 1, 24, 0, 0, 0}, v));
}
