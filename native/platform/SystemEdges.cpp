// The native build's edges: what the Windows build asks the system for (the local
// clock, the user's number format, the letter case of code page 1251), answered on
// Linux, so that the pure code links and runs under the sanitizers.
#include <ctime>

#include <chrono>

#include "DateTime.h"
#include "FormatSettings.h"
#include "Text.h"

namespace rtl {

TDateTime Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    DateTimeParts p{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                    local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ms)};
    return EncodeDateTime(p);
}

// An English user's settings: the fixed forms.
FormatSettings FormatSettings::UserLocale() { return Fixed(); }

// Code page 1251: ASCII, the Russian letters, and the upper half's other capitals.
std::string AnsiLowerCase(std::string text) {
    for (char& c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        unsigned char lower = b;
        if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDF)) lower = static_cast<unsigned char>(b + 0x20);
        else if (b == 0x80) lower = 0x90;                      // Ђ
        else if (b == 0x81) lower = 0x83;                      // Ѓ
        else if (b >= 0x8A && b <= 0x8F && b != 0x8B) lower = static_cast<unsigned char>(b + 0x10);  // Љ Њ Ќ Ћ Џ
        else if (b == 0xA1) lower = 0xA2;                      // Ў
        else if (b == 0xA3) lower = 0xBC;                      // Ј
        else if (b == 0xA5) lower = 0xB4;                      // Ґ
        else if (b == 0xA8 || b == 0xAA || b == 0xAF) lower = static_cast<unsigned char>(b + 0x10);  // Ё Є Ї
        else if (b == 0xB2) lower = 0xB3;                      // І
        else if (b == 0xBD) lower = 0xBE;                      // Ѕ
        c = static_cast<char>(lower);
    }
    return text;
}

bool SameTextAnsi(const std::string& a, const std::string& b) { return AnsiLowerCase(a) == AnsiLowerCase(b); }

}  // namespace rtl
