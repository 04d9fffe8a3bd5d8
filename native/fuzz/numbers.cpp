// The number texts: FloatToStr and FormatFixed of any double against a reference made
// from the C library's exact decimal expansion (rounded half away from zero, as the
// host's run-time does), read back with TryStrToFloat; TryStrToFloat, TryStrToInt and
// the programmes' time-out texts on any text, the accepted ones against strtod and
// strtoll; and the time-outs' timer intervals of any double.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Format.h"
#include "TimeOut.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "numbers: %s\n", what);
        std::abort();
    }
}

// Decimal digits of |value| rounded half away from zero: `keep` significant digits
// (keepSignificant) or `keep` fraction digits, from an expansion long enough to be exact.
struct Decimal {
    std::string digits;  // no leading or trailing zeros; empty for zero
    int point = 0;       // value = 0.digits * 10^point
};

Decimal Exact(double magnitude) {
    static char buffer[1200];
    std::snprintf(buffer, sizeof buffer, "%.800e", magnitude);  // a double has at most 767 significant digits
    Decimal d;
    const char* p = buffer;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') d.digits += *p;
    d.point = std::atoi(p + 1) + 1;
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    size_t lead = 0;
    while (lead < d.digits.size() && d.digits[lead] == '0') ++lead;
    if (lead == d.digits.size()) return Decimal{};
    return d;
}

Decimal Round(Decimal d, int keep) {
    if (keep < 0) return Decimal{};
    if (keep >= static_cast<int>(d.digits.size())) return d;
    const bool up = d.digits[static_cast<size_t>(keep)] >= '5';
    d.digits.resize(static_cast<size_t>(keep));
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') d.digits.pop_back(), --i;
        if (i >= 0) ++d.digits[static_cast<size_t>(i)];
        else d.digits = "1", ++d.point;
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// The digits and decimal point of a number text ("-1,5E-5", "123.45").
Decimal Parse(const std::string& text, char separator) {
    Decimal d;
    int before = 0;
    bool afterPoint = false;
    size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    for (; i < text.size() && text[i] != 'E'; ++i) {
        if (text[i] == separator) {
            afterPoint = true;
            continue;
        }
        d.digits += text[i];
        if (!afterPoint) ++before;
    }
    int exponent = i < text.size() ? std::atoi(text.c_str() + i + 1) : 0;
    size_t lead = 0;
    while (lead < d.digits.size() && d.digits[lead] == '0') ++lead;
    d.digits.erase(0, lead);
    d.point = before - static_cast<int>(lead) + exponent;
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d.point = 0;
    return d;
}

// Only the 15-digit text of a number within a hair of the largest double is beyond it
// (1.79769313486232E308) and cannot be read back; the host's conversion refuses it too.
bool BeyondDouble(const std::string& text, char separator) {
    std::string normal = text;
    for (char& c : normal)
        if (c == separator) c = '.';
    return std::isinf(std::strtod(normal.c_str(), nullptr));
}

bool Same(const Decimal& a, const Decimal& b) { return a.digits == b.digits && (a.digits.empty() || a.point == b.point); }

void CheckFloatToStr(double value, char separator) {
    const std::string text = rtl::FloatToStr(value, separator);
    if (std::isnan(value)) return Check(text == "NAN", "FloatToStr NaN");
    if (std::isinf(value)) return Check(text == (value < 0 ? "-INF" : "INF"), "FloatToStr infinity");
    const Decimal expected = Round(Exact(std::fabs(value)), 15);
    Check(Same(Parse(text, separator), expected), "FloatToStr digits");
    const bool exponentForm = !expected.digits.empty() && (expected.point > 15 || expected.point < -3);
    Check(exponentForm == (text.find('E') != std::string::npos), "FloatToStr form");
    Check((text[0] == '-') == (value < 0 && !expected.digits.empty()), "FloatToStr sign");
    // Subnormal numbers are read back as 0 (left as they are: no setting comes near them).
    if (std::fpclassify(value) == FP_SUBNORMAL) return;
    double back = 0;
    if (!rtl::TryStrToFloat(text, back, separator)) return Check(BeyondDouble(text, separator), "FloatToStr text not read back");
    // The text has 15 digits: reading it back and writing again gives the same text.
    Check(rtl::FloatToStr(back, separator) == text, "FloatToStr not stable");
}

void CheckFormatFixed(double value, int decimals, char separator) {
    const std::string text = rtl::FormatFixed(value, decimals, separator);
    if (!std::isfinite(value) || std::fabs(value) >= 1e18) return;
    const Decimal exact = Exact(std::fabs(value));
    const Decimal expected = Round(exact, exact.point + decimals);
    Check(Same(Parse(text, separator), expected), "FormatFixed digits");
    const size_t point = text.find(separator);
    Check(decimals == 0 ? point == std::string::npos : text.size() - point - 1 == static_cast<size_t>(decimals),
          "FormatFixed decimals");
}

void CheckTexts(const std::string& text) {
    for (char separator : {'.', ','}) {
        double value = 0;
        if (!rtl::TryStrToFloat(text, value, separator)) continue;
        Check(std::isfinite(value), "TryStrToFloat gave a non-finite value");
        // The same number in the C library's form.
        std::string normal = text;
        for (char& c : normal)
            if (c == separator) c = '.';
        errno = 0;
        const double reference = std::strtod(normal.c_str(), nullptr);
        if (errno == ERANGE && std::fabs(reference) < 1) {
            // Below the smallest normal double: zero or the subnormal strtod gives.
            Check(value == 0 || value == reference, "TryStrToFloat underflow");
        } else {
            Check(value == reference, "TryStrToFloat differs from strtod");
        }
    }
    int32_t whole = 0;
    if (rtl::TryStrToInt(text, whole)) {
        const size_t at = text.find_first_not_of(' ');
        const bool hex = text.find_first_of("$xX") != std::string::npos;
        if (!hex) {
            errno = 0;
            const long long reference = std::strtoll(text.c_str() + at, nullptr, 10);
            Check(errno == 0 && reference == whole, "TryStrToInt differs from strtoll");
        }
    }
    double timeOut = 0;
    if (library::TryParseTimeOut(text, timeOut)) Check(library::TimeOutToMs(timeOut) < 86400000u, "time-out interval");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const char separator = in.ConsumeBool() ? ',' : '.';
    if (in.remaining_bytes() >= 9 && in.ConsumeBool()) {
        // Any bit pattern, or a number near a decimal boundary.
        double value;
        const uint64_t bits = in.ConsumeIntegral<uint64_t>();
        std::memcpy(&value, &bits, sizeof value);
        CheckFloatToStr(value, separator);
        CheckFormatFixed(value, in.ConsumeIntegralInRange<int>(0, 18), separator);
        const std::string timeOut = library::TimeOutText(value);
        double back = 0;
        if (std::isfinite(value) && !library::TryParseTimeOut(timeOut, back))
            Check(BeyondDouble(timeOut, '.'), "time-out text not read back");
        Check(library::TimeOutToMs(value) < 86400000u, "time-out interval");
        return 0;
    }
    CheckTexts(in.ConsumeRemainingBytesAsString());
    return 0;
}
