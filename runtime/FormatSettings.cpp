/*
 * Reads the user's default locale one separator at a time, keeping each built-in default where the
 * locale yields no character.
 */
#include "FormatSettings.h"

#include <windows.h>

namespace rtl {

namespace {
char LocaleChar(LCTYPE type, char fallback) {
    char buffer[8] = {};
    // The returned count includes the terminating null, so more than one means at least one
    // character; only its first byte is kept.
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer, sizeof buffer) > 1) return buffer[0];
    return fallback;
}
}  // namespace

FormatSettings FormatSettings::UserLocale() {
    FormatSettings fs;
    fs.decimalSeparator = LocaleChar(LOCALE_SDECIMAL, '.');
    fs.thousandSeparator = LocaleChar(LOCALE_STHOUSAND, ',');
    fs.dateSeparator = LocaleChar(LOCALE_SDATE, '.');
    fs.timeSeparator = LocaleChar(LOCALE_STIME, ':');
    return fs;
}

}  // namespace rtl
