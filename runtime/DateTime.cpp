/*
 * Converts between the host's date-time numbers and calendar parts, and formats them by pattern.
 * Encoding counts days from 0001-01-01 with DaysFromCivil, moves them to the 1899-12-30 origin and
 * adds the time of day as a fraction of a day. Decoding splits off that fraction, rounds it to
 * milliseconds, clamps the day to the calendar and turns it back into a date with CivilFromDays.
 * FormatDateTime decodes once, then walks the pattern token by token, taking numbers from the
 * decoded parts and separators from the settings.
 */
#include "DateTime.h"

#include <algorithm>
#include <cmath>

#include "Exceptions.h"
#include "Format.h"

namespace rtl {

namespace {
constexpr double kMsPerDay = 86400000.0;
constexpr int64_t kDaysTo18991230 = 693594;  // days from 0001-01-01 (day 1) to 1899-12-30

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, as IsValidDate or CivilFromDays guarantee before calling.
int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

int64_t DaysFromCivil(int y, int m, int d) {  // days since 0001-01-01, that day being 1
    int64_t days = 0;
    int64_t py = y - 1;
    // Whole years before y, at 365 days each plus their Gregorian leap days; for y = 2, py = 1
    // gives 365, so 0002-01-01 is day 366.
    days = py * 365 + py / 4 - py / 100 + py / 400;
    for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
    return days + d;
}

// Peels off 400-year cycles (146097 days), centuries (36524), four-year blocks (1461) and single
// years (365). The last day of a cycle gives y100 == 4, and the last day of a block gives y1 == 4;
// both are held at 3 so the day lands on 31 December of the leap year. Example: day 366 gives n =
// 365, y1 = 1, n = 0, so 0002-01-01.
void CivilFromDays(int64_t days, int& y, int& m, int& d) {  // inverse of DaysFromCivil
    int64_t n = days - 1;
    int64_t y400 = n / 146097;
    n %= 146097;
    int64_t y100 = n / 36524;
    if (y100 == 4) y100 = 3;
    n -= y100 * 36524;
    int64_t y4 = n / 1461;
    n %= 1461;
    int64_t y1 = n / 365;
    if (y1 == 4) y1 = 3;
    n -= y1 * 365;
    y = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
    m = 1;
    // n is now the 0-based day of the year; subtracting month lengths leaves it inside month m.
    while (n >= DaysInMonth(y, m)) {
        n -= DaysInMonth(y, m);
        ++m;
    }
    d = static_cast<int>(n) + 1;
}
}  // namespace

bool IsValidDate(int year, int month, int day) {
    // Same range as the calendar that DecodeDateTime clamps to.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool TryEncodeDateTime(const DateTimeParts& p, TDateTime& value) {
    if (!IsValidDate(p.year, p.month, p.day)) return false;
    if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
        p.millisecond < 0 || p.millisecond > 999)
        return false;
    // Example: 1899-12-30 gives 0, 1900-01-01 gives 2.
    double days = static_cast<double>(DaysFromCivil(p.year, p.month, p.day) - kDaysTo18991230);
    double time = (((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond) / kMsPerDay;
    // Before 1899-12-30 the whole part counts back while the fraction stays the time of day.
    value = days < 0 ? days - time : days + time;
    return true;
}

TDateTime EncodeDateTime(const DateTimeParts& parts) {
    TDateTime value;
    if (!TryEncodeDateTime(parts, value)) throw EConvertError("Invalid argument to date encode");
    return value;
}

DateTimeParts DecodeDateTime(TDateTime value) {
    DateTimeParts p;
    // NaN and infinities give the default parts, 1899-12-30 00:00:00.000.
    if (!std::isfinite(value)) return p;
    // trunc goes toward zero, so -1.25 splits into -1 and 0.25, undoing the encoding of days
    // before the origin.
    double whole = std::trunc(value);
    double frac = std::fabs(value - whole);
    // A fraction within half a millisecond of a whole day would round to 86400000; it is held at
    // 23:59:59.999 instead of moving into the next day.
    int64_t ms = static_cast<int64_t>(std::llround(frac * kMsPerDay));
    if (ms >= 86400000) ms = 86399999;
    // Outside the calendar (0001-01-01 to 9999-12-31) the nearest end of it; the day
    // number is clamped before it becomes an integer, which 1e300 is not.
    static const double kLastDay = static_cast<double>(DaysFromCivil(9999, 12, 31) - kDaysTo18991230);
    // The lower bound makes the day number 1, that is 0001-01-01.
    whole = std::min(std::max(whole, static_cast<double>(1 - kDaysTo18991230)), kLastDay);
    int64_t days = static_cast<int64_t>(whole) + kDaysTo18991230;
    CivilFromDays(days, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    return p;
}

std::string FormatDateTime(const std::string& pattern, TDateTime value, const FormatSettings& settings) {
    DateTimeParts p = DecodeDateTime(value);
    std::string out;
    size_t i = 0;
    const size_t n = pattern.size();
    // "m" means minutes right after an "h" token; like the host's run-time, every
    // letter of the pattern (a literal one too) ends that, so "hh:nn dd/mm" still
    // gives the month at its end.
    bool afterHour = false;
    // Consumes the run of letters equal to c in either case (| 0x20 folds ASCII upper case to
    // lower) and returns its length, so "DD" and "dd" are one token.
    auto run = [&](char c) {
        size_t start = i;
        while (i < n && (pattern[i] | 0x20) == c) ++i;
        return i - start;
    };
    // Two or more letters pad to two digits; one letter gives the number without padding.
    auto number = [](int v, size_t len) { return ZeroPadded(v, len >= 2 ? 2 : 1); };
    while (i < n) {
        char c = pattern[i];
        char lower = static_cast<char>(c | 0x20);
        // An unclosed quote takes the rest of the pattern literally.
        if (c == '"' || c == '\'') {
            size_t end = pattern.find(c, i + 1);
            if (end == std::string::npos) end = n;
            out += pattern.substr(i + 1, end - i - 1);
            i = end < n ? end + 1 : n;
            continue;
        }
        if (c == '/') {
            out += settings.dateSeparator;
            ++i;
            continue;
        }
        if (c == ':') {
            out += settings.timeSeparator;
            ++i;
            continue;
        }
        const bool letter = lower >= 'a' && lower <= 'z';
        // The state is read before this token updates it, so an "m" run sees the letter token
        // before it; ":" and "/" do not reset it, so "hh:mm" gives minutes.
        const bool minutes = afterHour;
        if (letter) afterHour = lower == 'h';
        size_t len;
        switch (lower) {
            case 'd':
                len = run('d');
                out += number(p.day, len);
                break;
            case 'm':
                len = run('m');
                out += number(minutes ? p.minute : p.month, len);
                break;
            case 'y':
                len = run('y');
                // One or two letters give the last two digits ("99" for 1999), three or more the
                // four-digit year.
                out += len <= 2 ? ZeroPadded(p.year % 100, 2) : ZeroPadded(p.year, 4);
                break;
            case 'h':
                len = run('h');
                out += number(p.hour, len);
                break;
            case 'n':
                len = run('n');
                out += number(p.minute, len);
                break;
            case 's':
                len = run('s');
                out += number(p.second, len);
                break;
            case 'z':
                len = run('z');
                // "z" and "zz" give the milliseconds unpadded; three or more letters pad to three
                // digits.
                out += ZeroPadded(p.millisecond, len >= 3 ? 3 : 1);
                break;
            default:
                // Any other character, an unknown letter too, is copied as it stands; a letter has
                // already reset afterHour above.
                out += c;
                ++i;
        }
    }
    return out;
}

}  // namespace rtl
