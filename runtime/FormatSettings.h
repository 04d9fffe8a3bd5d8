// Number, date and time text conventions: the fixed ones that files use, and the
// user's regional ones that the host's run-time library would apply.
#pragma once

#include <string>

namespace rtl {

struct FormatSettings {
    char decimalSeparator = '.';
    char thousandSeparator = ',';
    char dateSeparator = '.';
    char timeSeparator = ':';

    // '.' for decimals, dates and time separators; nothing from the machine.
    static FormatSettings Fixed() { return FormatSettings{}; }
    // The user's default locale, as the host program sees it at the moment of the call.
    static FormatSettings UserLocale();
};

}  // namespace rtl
