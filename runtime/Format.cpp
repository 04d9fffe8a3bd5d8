#include "Format.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Exceptions.h"

namespace rtl {

namespace {

[[noreturn]] void InvalidFormat(const std::string& format) {
    throw EConvertError("Format '" + format + "' invalid or incompatible with argument");
}

[[noreturn]] void ArgumentMissing(const std::string& format) {
    throw EConvertError("No argument for format '" + format + "'");
}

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

// Digits of |value| with `decimals` fraction digits, rounded half away from zero.
// The exact binary value is printed with plenty of extra digits first, so only the
// first dropped digit decides the rounding.
std::string FixedDigits(double magnitude, int decimals) {
    const int extra = 24;
    int size = std::snprintf(nullptr, 0, "%.*f", decimals + extra, magnitude);
    std::string s(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(&s[0], s.size(), "%.*f", decimals + extra, magnitude);
    s.resize(static_cast<size_t>(size));
    size_t point = s.find('.');
    std::string intPart = s.substr(0, point);
    std::string frac = s.substr(point + 1);
    bool roundUp = frac[static_cast<size_t>(decimals)] >= '5';
    std::string digits = intPart + frac.substr(0, static_cast<size_t>(decimals));
    if (roundUp) {
        int i = static_cast<int>(digits.size()) - 1;
        for (; i >= 0; --i) {
            if (digits[static_cast<size_t>(i)] == '9') {
                digits[static_cast<size_t>(i)] = '0';
            } else {
                ++digits[static_cast<size_t>(i)];
                break;
            }
        }
        if (i < 0) digits.insert(digits.begin(), '1');
    }
    size_t intLen = digits.size() - static_cast<size_t>(decimals);
    std::string result = digits.substr(0, intLen);
    if (decimals > 0) result += '.' + digits.substr(intLen);
    return result;
}

// Significant digits and decimal exponent of |value| rounded to `precision` digits:
// value = 0.d1d2d3... * 10^exponent. Trailing zeros removed; "0" has exponent 0.
void SignificantDigits(double magnitude, int precision, std::string& digits, int& exponent) {
    if (magnitude == 0) {
        digits = "0";
        exponent = 0;
        return;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, magnitude);
    std::string s(buffer);
    size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    exponent = std::atoi(s.c_str() + e + 1) + 1;
    digits.clear();
    for (char c : mantissa)
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

std::string GeneralText(double value, int precision, char separator) {
    std::string special;
    if (NonFinite(value, special)) return special;
    if (precision < 1 || precision > 18) precision = 15;
    std::string digits;
    int exponent = 0;
    SignificantDigits(std::fabs(value), precision, digits, exponent);
    if (digits == "0") return "0";
    std::string out = value < 0 ? "-" : "";
    if (exponent > precision || exponent < -3) {
        out += digits[0];
        if (digits.size() > 1) out += separator + digits.substr(1);
        out += 'E';
        int e = exponent - 1;
        if (e < 0) out += '-';
        out += std::to_string(std::abs(e));
        return out;
    }
    if (exponent <= 0) {
        out += '0';
        out += separator;
        out += std::string(static_cast<size_t>(-exponent), '0') + digits;
        return out;
    }
    if (static_cast<int>(digits.size()) <= exponent) {
        out += digits + std::string(static_cast<size_t>(exponent) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(exponent)) + separator +
               digits.substr(static_cast<size_t>(exponent));
    }
    return out;
}

std::string ExponentText(double value, int precision, char separator) {
    std::string special;
    if (NonFinite(value, special)) return special;
    if (precision < 1 || precision > 18) precision = 15;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, std::fabs(value));
    std::string s(buffer);
    size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    for (char& c : mantissa)
        if (c == '.') c = separator;
    int exponent = std::atoi(s.c_str() + e + 1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "E%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return (value < 0 ? "-" : "") + mantissa + exp;
}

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
    auto takeArg = [&](size_t index) -> const FormatArg& {
        if (index >= args.size()) ArgumentMissing(format);
        return args[index];
    };
    auto readNumber = [&](int& value) -> bool {  // digits or "*"; false when none
        if (i < n && format[i] == '*') {
            const FormatArg& a = takeArg(next++);
            if (a.kind() != FormatArg::Kind::Integer) InvalidFormat(format);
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
        readNumber(width);
        int precision = -1;
        if (i < n && format[i] == '.') {
            ++i;
            if (!readNumber(precision)) InvalidFormat(format);
        }
        if (i >= n) InvalidFormat(format);
        char type = static_cast<char>(format[i] | 0x20);
        ++i;
        const FormatArg& arg = takeArg(next++);
        std::string text;
        switch (type) {
            case 'd':
            case 'u': {
                if (arg.kind() != FormatArg::Kind::Integer) InvalidFormat(format);
                int64_t v = arg.integer();
                if (type == 'u') v = static_cast<int64_t>(static_cast<uint32_t>(v));
                std::string digits = std::to_string(v < 0 ? -(v + 1) + 1ull : static_cast<unsigned long long>(v));
                if (precision > static_cast<int>(digits.size()))
                    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
                text = (v < 0 ? "-" : "") + digits;
                break;
            }
            case 'x': {
                if (arg.kind() != FormatArg::Kind::Integer) InvalidFormat(format);
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, "%llX",
                              static_cast<unsigned long long>(static_cast<uint32_t>(arg.integer())));
                text = buffer;
                if (precision > static_cast<int>(text.size()))
                    text.insert(0, static_cast<size_t>(precision) - text.size(), '0');
                break;
            }
            case 'f':
            case 'n':
            case 'e':
            case 'g': {
                if (arg.kind() != FormatArg::Kind::Float) InvalidFormat(format);
                double v = arg.real();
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
                if (precision >= 0 && static_cast<size_t>(precision) < text.size())
                    text.resize(static_cast<size_t>(precision));
                break;
            }
            case 'p': {
                if (arg.kind() != FormatArg::Kind::Pointer) InvalidFormat(format);
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "%08lX",
                              static_cast<unsigned long>(static_cast<uint32_t>(arg.integer())));
                text = buffer;
                break;
            }
            default:
                InvalidFormat(format);
        }
        if (width > static_cast<int>(text.size())) {
            std::string pad(static_cast<size_t>(width) - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

bool TryStrToFloat(const std::string& text, double& value, char decimalSeparator) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    std::string normal;
    if (i < n && (text[i] == '+' || text[i] == '-')) normal += text[i++];
    size_t digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        normal += text[i++];
        ++digits;
    }
    if (i < n && text[i] == decimalSeparator) {
        normal += '.';
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            normal += text[i++];
            ++digits;
        }
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) normal += text[i++];
        size_t expDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            normal += text[i++];
            ++expDigits;
        }
        if (expDigits == 0) return false;
    }
    while (i < n && text[i] == ' ') ++i;
    if (i != n) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(normal.c_str(), &end);
    if (end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}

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
        if (v > 0xFFFFFFFFull) return false;
    }
    if (base == 10) {
        if (negative ? v > 0x80000000ull : v > 0x7FFFFFFFull) return false;
        value = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    } else {
        // Hexadecimal takes the 32 bits as they are, like the host's Val.
        int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(v));
        value = negative ? -bits : bits;
    }
    return true;
}

int32_t StrToIntDef(const std::string& text, int32_t fallback) {
    int32_t v;
    return TryStrToInt(text, v) ? v : fallback;
}

}  // namespace rtl
