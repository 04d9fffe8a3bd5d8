// Date-times: any pattern over any date-time number (a finite one, an infinite one, one
// far outside the calendar); the cnf.ini date, time and date-time texts of any bytes;
// and the round trip of a valid moment through its cnf.ini text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DateTime.h"
#include "IniText.h"

namespace {

// Ends the run with abort(), which libFuzzer reports as a crash and saves the input that broke the
// rule.
void Check(bool condition) {
    if (!condition) std::abort();
}

// Compares two moments field by field; with withMs false the millisecond field is ignored, for a
// text that does not carry it.
bool SameMoment(const rtl::DateTimeParts& a, const rtl::DateTimeParts& b, bool withMs) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second && (!withMs || a.millisecond == b.millisecond);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // The first input byte picks one of three checks; the rest of the input feeds only that check.
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {
            double value;
            // Any 64-bit pattern becomes a double, so NaN, both infinities, subnormals and values
            // far outside the calendar all reach the decoder and the formatters.
            const uint64_t bits = in.ConsumeIntegral<uint64_t>();
            std::memcpy(&value, &bits, sizeof value);
            rtl::FormatSettings settings = rtl::FormatSettings::Fixed();
            settings.dateSeparator = static_cast<char>(in.ConsumeIntegral<uint8_t>());
            settings.timeSeparator = static_cast<char>(in.ConsumeIntegral<uint8_t>());
            const std::string pattern = in.ConsumeRemainingBytesAsString();
            const rtl::DateTimeParts p = rtl::DecodeDateTime(value);
            // Whatever the number, the decoded parts must form a real calendar date and an
            // in-range clock time; only their ranges are checked, not their values.
            Check(rtl::IsValidDate(p.year, p.month, p.day));
            Check(p.hour >= 0 && p.hour < 24 && p.minute >= 0 && p.minute < 60 && p.second >= 0 && p.second < 60 &&
                  p.millisecond >= 0 && p.millisecond < 1000);
            // The results of both formatters are discarded; these calls only have to return
            // without a crash or a sanitizer report for any pattern and separators.
            rtl::FormatDateTime(pattern, value, settings);
            config::IniDateTimeToStr(value);
            break;
        }
        case 1: {
            const std::string text = in.ConsumeRemainingBytesAsString();
            rtl::TDateTime value = 0;
            if (config::TryIniStrToDate(text, value)) Check(std::isfinite(value));
            // A time alone is a fraction of a day, so any accepted time text must give a value in
            // [0, 1).
            if (config::TryIniStrToTime(text, value)) Check(value >= 0 && value < 1);
            if (config::TryIniStrToDateTime(text, value)) Check(std::isfinite(value));
            break;
        }
        default: {
            rtl::DateTimeParts p;
            p.year = in.ConsumeIntegralInRange<int>(1, 9999);
            p.month = in.ConsumeIntegralInRange<int>(1, 12);
            // The day goes up to 31 in every month, so impossible dates such as 31 February reach
            // TryEncodeDateTime; a refused date ends this case at the next check.
            p.day = in.ConsumeIntegralInRange<int>(1, 31);
            p.hour = in.ConsumeIntegralInRange<int>(0, 23);
            p.minute = in.ConsumeIntegralInRange<int>(0, 59);
            p.second = in.ConsumeIntegralInRange<int>(0, 59);
            p.millisecond = in.ConsumeIntegralInRange<int>(0, 999);
            rtl::TDateTime value = 0;
            if (!rtl::TryEncodeDateTime(p, value)) break;
            // Encoding and decoding must agree to the millisecond before the text round trip is
            // tried.
            Check(SameMoment(rtl::DecodeDateTime(value), p, true));
            const std::string text = config::IniDateTimeToStr(value);
            rtl::TDateTime back = 0;
            Check(config::TryIniStrToDateTime(text, back));
            // The text leaves the milliseconds out of a moment at 00:00:00.
            const bool withMs = p.hour != 0 || p.minute != 0 || p.second != 0;
            Check(SameMoment(rtl::DecodeDateTime(back), p, withMs));
            break;
        }
    }
    return 0;
}
