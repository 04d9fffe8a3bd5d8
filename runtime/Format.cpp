/*
 * Formats and parses numbers the host's way without the C run-time's locale. Floating-point output
 * goes through ExactDigits, which gets a double's exact decimal expansion from std::to_chars, and
 * RoundDigits, which rounds half away from zero on that expansion. FixedDigits, GeneralText and
 * ExponentText then lay out the rounded digits as fixed, general or exponent text. Format reads
 * each %-specifier (index, left justification, width, precision, type), takes its argument in
 * order or by explicit index and pads it to the width. TryStrToFloat and TryStrToInt parse by the
 * host's rules and report failure by returning false.
 */
#include "Format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

#include "Exceptions.h"

namespace rtl {

namespace {

[[noreturn]] void InvalidFormat(const std::string& format) {
    throw EConvertError("Format '" + format + "' invalid or incompatible with argument");
}

[[noreturn]] void ArgumentMissing(const std::string& format) {
    throw EConvertError("No argument for format '" + format + "'");
}

// NaN and infinities never reach the digit code; callers return the special text as it is.
bool NonFinite(double value, std::string& out) {
    if (std::isnan(value)) {
        out = "NAN";
        return true;
    }
    if (std::isinf(value)) {
        out = value < 0 ? "-INF" : "INF";
        return true;
    }
    return false;
}

// A finite non-negative number as decimal digits: value = 0.d1d2d3... * 10^point.
// No leading or trailing zeros; zero is the empty digit string.
struct DecimalDigits {
    std::string digits;
    int point = 0;
};

// The exact decimal expansion of the binary value. Digits come from std::to_chars,
// which ignores the C run-time's locale (any module of the host may switch that to a
// comma); asking for as many fraction digits as the binary fraction has makes the
// expansion exact, so rounding below sees the true value and not a rounded text.
DecimalDigits ExactDigits(double magnitude) {
    DecimalDigits d;
    // Zero is empty digits with point 0, which every layout below treats as zero.
    if (magnitude == 0) return d;
    int binaryExponent = 0;
    // frexp gives the exponent e with magnitude in [0.5, 1) * 2^e; a 53-bit mantissa's lowest bit
    // is then worth 2^(e - 53), and 2^-k needs exactly k decimal fraction digits.
    std::frexp(magnitude, &binaryExponent);
    // magnitude = m * 2^(binaryExponent - 53) with an integer m: that many fraction digits.
    const int fractionDigits = std::max(0, 53 - binaryExponent);
    // The 400 extra bytes hold the integer digits, the point and the sign; the largest double has
    // 309 integer digits.
    std::vector<char> buffer(static_cast<size_t>(fractionDigits) + 400);
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::fixed,
                                fractionDigits);
    const char* end = result.ptr;
    int integerDigits = 0;
    bool inFraction = false, leading = true;
    int leadingFractionZeros = 0;
    // Leading zeros are skipped, counting those after the point: 0.00125 gives digits "125" with
    // point -2, and 123.5 gives "1235" with point 3 from the integer-digit count below.
    for (const char* p = buffer.data(); p != end; ++p) {
        if (*p == '.') {
            inFraction = true;
            continue;
        }
        if (leading && *p == '0') {
            if (inFraction) ++leadingFractionZeros;
            continue;
        }
        if (leading) {
            leading = false;
            d.point = inFraction ? -leadingFractionZeros : 0;
        }
        d.digits += *p;
        if (!inFraction) ++integerDigits;
    }
    if (integerDigits > 0) d.point = integerDigits;
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Keeps the first `keep` digits (keep may be 0 or negative: nothing before the cut),
// rounding half away from zero: the first dropped digit of the exact expansion decides.
DecimalDigits RoundDigits(DecimalDigits d, int keep) {
    // Nothing lies past the cut, so there is nothing to round.
    if (keep >= static_cast<int>(d.digits.size())) return d;
    // The first digit lies more than one place past the cut, so the value rounds to zero. With
    // keep == 0, the first digit alone decides: 0.6 to 0 decimals becomes "1" with point 1.
    if (keep < 0) return DecimalDigits{};
    // The digit after the cut comes from the exact expansion, so 2.675, stored as 2.67499...,
    // rounds to 2.67 at two decimals.
    const bool up = d.digits[static_cast<size_t>(keep)] >= '5';
    d.digits.resize(static_cast<size_t>(keep));
    if (up) {
        int i = keep - 1;
        // Trailing nines are dropped while carrying. If every kept digit is a nine, the value
        // becomes "1" one place higher: 9.96 to one decimal becomes digits "1" with point 2, so
        // "10.0".
        for (; i >= 0 && d.digits[static_cast<size_t>(i)] == '9'; --i) d.digits.pop_back();
        if (i >= 0) {
            ++d.digits[static_cast<size_t>(i)];
        } else {
            d.digits = "1";
            ++d.point;
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// The digit at position `index` of the expansion, '0' outside the stored digits.
char DigitAt(const DecimalDigits& d, int index) {
    return index >= 0 && index < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(index)] : '0';
}

// Fixed-point text of |value| with `decimals` fraction digits and '.' as the point.
std::string FixedDigits(double magnitude, int decimals) {
    DecimalDigits d = ExactDigits(magnitude);
    // Keeps the integer digits plus the wanted decimals; 0.05 at one decimal has point -1, so keep
    // is 0 and it becomes "1" with point 0, giving "0.1".
    d = RoundDigits(d, d.point + decimals);
    std::string out;
    if (d.point <= 0) out = "0";
    // DigitAt fills past the stored digits with zeros, so 1.5 at three decimals gives "1.500".
    for (int i = 0; i < d.point; ++i) out += DigitAt(d, i);
    if (decimals > 0) {
        out += '.';
        for (int i = 0; i < decimals; ++i) out += DigitAt(d, d.point + i);
    }
    return out;
}

std::string ExponentDigits(int exponent, int minDigits) { return ZeroPadded(std::abs(exponent), minDigits); }

std::string GeneralText(double value, int precision, char separator) {
    std::string special;
    if (NonFinite(value, special)) return special;
    // A precision outside 1 to 18 falls back to 15.
    if (precision < 1 || precision > 18) precision = 15;
    const DecimalDigits d = RoundDigits(ExactDigits(std::fabs(value)), precision);
    if (d.digits.empty()) return "0";
    const std::string& digits = d.digits;
    const int exponent = d.point;
    std::string out = value < 0 ? "-" : "";
    // Exponent form when there are more integer digits than the precision, or for values below
    // 0.0001: 1e20 gives "1E20", 0.0001 gives "0.0001", 0.00001 gives "1E-5".
    if (exponent > precision || exponent < -3) {
        out += digits[0];
        if (digits.size() > 1) out += separator + digits.substr(1);
        out += 'E';
        // ExponentDigits writes the absolute value, so the sign goes in here; a positive exponent
        // gets no "+".
        if (exponent - 1 < 0) out += '-';
        out += ExponentDigits(exponent - 1, 1);
        return out;
    }
    if (exponent <= 0) {
        out += '0';
        out += separator;
        // Example: 0.0123 has digits "123" with point -1, giving "0.0123".
        out += std::string(static_cast<size_t>(-exponent), '0') + digits;
        return out;
    }
    // All digits lie before the point: 1500 has digits "15" with point 4, so two zeros are added.
    if (static_cast<int>(digits.size()) <= exponent) {
        out += digits + std::string(static_cast<size_t>(exponent) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(exponent)) + separator +
               digits.substr(static_cast<size_t>(exponent));
    }
    return out;
}

// The host's exponent form: `precision` significant digits, all of them written, and
// an exponent of at least three digits ("1.50000000000000E+000").
std::string ExponentText(double value, int precision, char separator) {
    std::string special;
    if (NonFinite(value, special)) return special;
    if (precision < 1 || precision > 18) precision = 15;
    const DecimalDigits d = RoundDigits(ExactDigits(std::fabs(value)), precision);
    // Zero gets exponent 0 and prints as "0.000...E+000".
    const int exponent = d.digits.empty() ? 0 : d.point - 1;
    std::string out = value < 0 ? "-" : "";
    // Every significant digit is written, padded with zeros, so 1.5 at precision 15 gives
    // "1.50000000000000E+000".
    out += DigitAt(d, 0);
    if (precision > 1) {
        out += separator;
        for (int i = 1; i < precision; ++i) out += DigitAt(d, i);
    }
    out += 'E';
    out += exponent < 0 ? '-' : '+';
    out += ExponentDigits(exponent, 3);
    return out;
}

std::string HexDigits(uint32_t value, int minDigits) {
    char buffer[16];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string text(buffer, result.ptr);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // minDigits is a minimum only; longer values are never cut.
    if (static_cast<int>(text.size()) < minDigits) text.insert(0, static_cast<size_t>(minDigits) - text.size(), '0');
    return text;
}

// Groups only the integer part; a zero thousandSeparator leaves it ungrouped. Example with ',':
// "-1234567.50" becomes "-1,234,567.50".
std::string GroupThousands(const std::string& fixed, char decimalSeparator, char thousandSeparator) {
    size_t point = fixed.find(decimalSeparator);
    std::string intPart = point == std::string::npos ? fixed : fixed.substr(0, point);
    std::string rest = point == std::string::npos ? "" : fixed.substr(point);
    bool negative = !intPart.empty() && intPart[0] == '-';
    if (negative) intPart.erase(0, 1);
    std::string grouped;
    int count = 0;
    for (auto it = intPart.rbegin(); it != intPart.rend(); ++it) {
        if (count && count % 3 == 0 && thousandSeparator) grouped.insert(grouped.begin(), thousandSeparator);
        grouped.insert(grouped.begin(), *it);
        ++count;
    }
    return (negative ? "-" : "") + grouped + rest;
}

}  // namespace

std::string FormatFixed(double value, int decimals, char decimalSeparator) {
    std::string special;
    if (NonFinite(value, special)) return special;
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    // Above 18 integer digits the host switches to the exponent form.
    if (std::fabs(value) >= 1e18) return ExponentText(value, 15, decimalSeparator);
    std::string digits = FixedDigits(std::fabs(value), decimals);
    // A negative value that rounds to zero, such as -0.001 at two decimals, prints as "0.00"
    // without a minus.
    bool allZero = digits.find_first_not_of("0.") == std::string::npos;
    if (decimalSeparator != '.') {
        size_t point = digits.find('.');
        if (point != std::string::npos) digits[point] = decimalSeparator;
    }
    return (value < 0 && !allZero ? "-" : "") + digits;
}

std::string FloatToStr(double value, char decimalSeparator) { return GeneralText(value, 15, decimalSeparator); }

std::string Format(const std::string& format, const FormatArgs& args, const FormatSettings& settings) {
    std::string out;
    size_t next = 0;  // index of the next argument without an explicit index
    size_t i = 0;
    const size_t n = format.size();
    // Throws when the format asks for more arguments than were given.
    auto takeArg = [&](size_t index) -> const FormatArg& {
        if (index >= args.size()) ArgumentMissing(format);
        return args[index];
    };
    // A "*" takes the next argument in sequence, so "%*d" takes the width first and then the
    // value.
    auto readNumber = [&](int& value) -> bool {  // digits or "*"; false when none
        if (i < n && format[i] == '*') {
            const FormatArg& a = takeArg(next++);
            if (a.kind() != FormatArg::Kind::Integer) InvalidFormat(format);
            // The same limit as written digits: a width of two billion is no text.
            if (a.integer() > 1000000 || a.integer() < -1000000) InvalidFormat(format);
            value = static_cast<int>(a.integer());
            ++i;
            return true;
        }
        if (i >= n || format[i] < '0' || format[i] > '9') return false;
        long v = 0;
        while (i < n && format[i] >= '0' && format[i] <= '9') {
            v = v * 10 + (format[i] - '0');
            if (v > 1000000) InvalidFormat(format);
            ++i;
        }
        value = static_cast<int>(v);
        return true;
    };

    while (i < n) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= n) InvalidFormat(format);
        if (format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Optional "index:" (digits or "*" followed by a colon).
        size_t look = i;
        while (look < n && format[look] >= '0' && format[look] <= '9') ++look;
        if (look == i && look < n && format[look] == '*') ++look;
        if (look > i && look < n && format[look] == ':') {
            int number = 0;
            readNumber(number);
            // Only a "*" can yield a negative index. Later specifiers without an index continue
            // from the given one: "%1:s %s" takes arguments 1 and then 2.
            if (number < 0) InvalidFormat(format);
            next = static_cast<size_t>(number);
            ++i;
        }
        bool left = false;
        if (i < n && format[i] == '-') {
            left = true;
            ++i;
        }
        int width = -1;
        // A missing width stays -1, and a width at or below the text length adds no padding.
        readNumber(width);
        int precision = -1;
        if (i < n && format[i] == '.') {
            ++i;
            // A "." must be followed by digits or "*".
            if (!readNumber(precision)) InvalidFormat(format);
        }
        if (i >= n) InvalidFormat(format);
        // The type letter is case-insensitive.
        char type = static_cast<char>(format[i] | 0x20);
        ++i;
        const FormatArg& arg = takeArg(next++);
        std::string text;
        switch (type) {
            case 'd':
            case 'u': {
                if (arg.kind() != FormatArg::Kind::Integer) InvalidFormat(format);
                int64_t v = arg.integer();
                // "u" takes the low 32 bits as unsigned: -1 prints as 4294967295.
                if (type == 'u') v = static_cast<int64_t>(static_cast<uint32_t>(v));
                // The precision is a minimum digit count, and -1 pads nothing: "%.4d" gives "0042"
                // for 42 and "-0042" for -42.
                text = ZeroPadded(v, precision);
                break;
            }
            case 'x': {
                if (arg.kind() != FormatArg::Kind::Integer) InvalidFormat(format);
                text = HexDigits(static_cast<uint32_t>(arg.integer()), precision);
                break;
            }
            case 'f':
            case 'n':
            case 'e':
            case 'g': {
                if (arg.kind() != FormatArg::Kind::Float) InvalidFormat(format);
                double v = arg.real();
                // "f" and "n" default to two decimals, "e" and "g" to 15 significant digits.
                if (type == 'f') text = FormatFixed(v, precision < 0 ? 2 : precision, settings.decimalSeparator);
                if (type == 'n')
                    text = GroupThousands(FormatFixed(v, precision < 0 ? 2 : precision, settings.decimalSeparator),
                                          settings.decimalSeparator, settings.thousandSeparator);
                if (type == 'e') text = ExponentText(v, precision < 0 ? 15 : precision, settings.decimalSeparator);
                if (type == 'g') text = GeneralText(v, precision < 0 ? 15 : precision, settings.decimalSeparator);
                break;
            }
            case 's': {
                if (arg.kind() != FormatArg::Kind::String) InvalidFormat(format);
                text = arg.text();
                // The precision cuts strings to at most that many bytes.
                if (precision >= 0 && static_cast<size_t>(precision) < text.size())
                    text.resize(static_cast<size_t>(precision));
                break;
            }
            case 'p': {
                if (arg.kind() != FormatArg::Kind::Pointer) InvalidFormat(format);
                // Pointers always print as eight hex digits of their low 32 bits.
                text = HexDigits(static_cast<uint32_t>(arg.integer()), 8);
                break;
            }
            default:
                InvalidFormat(format);
        }
        // Width pads with blanks, on the right with "-"; longer text is never cut.
        if (width > static_cast<int>(text.size())) {
            std::string pad(static_cast<size_t>(width) - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

// Accepts blanks around the number, an optional sign, digits with the given decimal separator and
// an optional exponent. On any failure it returns false and leaves value unchanged.
bool TryStrToFloat(const std::string& text, double& value, char decimalSeparator) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    // The number is rewritten in the form std::from_chars reads ('.' as the point, no
    // plus sign); the C run-time's strtod would follow its own, process-wide locale.
    std::string normal;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') normal += '-';
        ++i;
    }
    size_t digits = 0;
    // Decimal order of the first significant digit, for telling underflow from overflow.
    long order = 0;
    bool significant = false;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        if (text[i] != '0') significant = true;
        // order counts integer digits from the first nonzero one, and each fraction zero before it
        // lowers order: "120" gives 3, "0.001" gives -2.
        if (significant) ++order;
        normal += text[i++];
        ++digits;
    }
    if (i < n && text[i] == decimalSeparator) {
        normal += '.';
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            if (text[i] != '0') significant = true;
            if (!significant) --order;
            normal += text[i++];
            ++digits;
        }
    }
    // At least one mantissa digit is required, so "." and "e5" fail.
    if (digits == 0) return false;
    long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        normal += 'e';
        ++i;
        bool negative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            if (negative) normal += '-';
            ++i;
        }
        size_t expDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            // The exponent stops growing past 100000, which is still enough to tell overflow from
            // underflow.
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
            normal += text[i++];
            ++expDigits;
        }
        if (expDigits == 0) return false;
        if (negative) exponent = -exponent;
    }
    while (i < n && text[i] == ' ') ++i;
    // Anything after the number and its trailing blanks fails.
    if (i != n) return false;
    double v = 0;
    auto result = std::from_chars(normal.data(), normal.data() + normal.size(), v, std::chars_format::general);
    if (result.ptr != normal.data() + normal.size()) return false;
    if (result.ec == std::errc::result_out_of_range) {
        // Too small for a double: zero, as the host's conversion gives. Too large: not a number.
        if (!significant || order + exponent > 0) return false;
        // The zero keeps the sign of the text.
        v = normal[0] == '-' ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || !std::isfinite(v)) {
        return false;
    }
    value = v;
    return true;
}

// "$" or "0x" selects hexadecimal after an optional sign, so " -$10" gives -16. Only leading
// blanks are allowed; anything after the digits fails.
bool TryStrToInt(const std::string& text, int32_t& value) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it fails, as does empty text.
    if (i >= n) return false;
    uint64_t v = 0;
    for (; i < n; ++i) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Checked after every digit, so the 64-bit accumulator never overflows.
        if (v > 0xFFFFFFFFull) return false;
    }
    if (base == 10) {
        // Decimal values must fit int32 exactly: "-2147483648" is accepted, "2147483648" is
        // refused.
        if (negative ? v > 0x80000000ull : v > 0x7FFFFFFFull) return false;
        value = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    } else {
        // Hexadecimal takes the 32 bits as they are, like the host's Val.
        int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(v));
        // Example: "$FFFFFFFF" gives -1, and "-$FFFFFFFF" gives 1.
        value = negative ? -bits : bits;
    }
    return true;
}

// Any text TryStrToInt refuses gives the fallback.
int32_t StrToIntDef(const std::string& text, int32_t fallback) {
    int32_t v;
    return TryStrToInt(text, v) ? v : fallback;
}

std::string ZeroPadded(int64_t value, int minDigits) {
    char buffer[24];
    // Negating in unsigned arithmetic also gives the magnitude of the most negative int64_t.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    std::string digits(buffer, result.ptr);
    // minDigits counts digits only, and the sign comes on top: -5 with 3 gives "-005".
    if (static_cast<int>(digits.size()) < minDigits)
        digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), '0');
    return (value < 0 ? "-" : "") + digits;
}

}  // namespace rtl
