/*
 * Converts programme time-outs between their stored text, written and parsed with the user's
 * decimal separator, and timer intervals in milliseconds.
 */
#include "TimeOut.h"

#include <cmath>

#include "Format.h"
#include "FormatSettings.h"
#include "Fpu.h"

namespace library {

std::string TimeOutText(double value) {
    return rtl::FloatToStr(value, rtl::FormatSettings::UserLocale().decimalSeparator);
}

bool TryParseTimeOut(const std::string& text, double& value) {
    return rtl::TryStrToFloat(text, value, rtl::FormatSettings::UserLocale().decimalSeparator);
}

uint32_t TimeOutToMs(double timeOut) {
    rtl::FpuGuard fpu;
    if (!std::isfinite(timeOut)) return 0;
    // Whole days are dropped: 1.25 leaves 0.25, which gives 21 600 000 ms; -0.5 gives -43 200 000
    // before the sign is removed.
    double fraction = timeOut - std::trunc(timeOut);
    int64_t ms = static_cast<int64_t>(fraction * 86400000.0);  // truncates toward zero
    if (ms < 0) ms = -ms;
    return static_cast<uint32_t>(static_cast<uint64_t>(ms) & 0xFFFFFFFFu);
}

}  // namespace library
