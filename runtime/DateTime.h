// The host's date-time numbers: days since 30 December 1899, the fraction being the
// time of day (negative numbers count back, with the fraction still the time of day).
#pragma once

#include <cstdint>
#include <string>

#include "FormatSettings.h"

namespace rtl {

using TDateTime = double;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

bool IsValidDate(int year, int month, int day);
bool TryEncodeDateTime(const DateTimeParts& parts, TDateTime& value);
TDateTime EncodeDateTime(const DateTimeParts& parts);  // raises EConvertError when invalid
DateTimeParts DecodeDateTime(TDateTime value);
TDateTime Now();  // local clock, millisecond resolution

// Patterns: d dd m mm yy yyyy h hh n nn s ss z zzz, "/" and ":" as the separators of
// the settings, text in double or single quotes taken literally. "zzzz" gives three
// digits, like "zzz".
std::string FormatDateTime(const std::string& pattern, TDateTime value, const FormatSettings& settings);

// The user's locale: short date, a blank, long time (the host's DateTimeToStr).
std::string DateTimeToLocaleString(TDateTime value);

}  // namespace rtl
