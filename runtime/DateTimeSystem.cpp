// Date-times from the system: the local clock and the user's date and time formats.
#include "DateTime.h"

#include <windows.h>

namespace rtl {

// The milliseconds come from the clock too, so the value keeps millisecond resolution.
TDateTime Now() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    DateTimeParts p{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
    return EncodeDateTime(p);
}

// The decoded parts go back into a SYSTEMTIME for the locale's formatting calls; milliseconds stay
// zero, since neither format shows them. Both buffers start zeroed.
std::string DateTimeToLocaleString(TDateTime value) {
    DateTimeParts p = DecodeDateTime(value);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(p.year);
    st.wMonth = static_cast<WORD>(p.month);
    st.wDay = static_cast<WORD>(p.day);
    st.wHour = static_cast<WORD>(p.hour);
    st.wMinute = static_cast<WORD>(p.minute);
    st.wSecond = static_cast<WORD>(p.second);
    char date[128] = {}, time[128] = {};
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, sizeof date);
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, sizeof time);
    return std::string(date) + " " + time;
}

}  // namespace rtl
