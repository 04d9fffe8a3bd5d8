// A type-checked counterpart of the host's Format function: "%" [index ":"] ["-"]
// [width] ["." precision] type, with the types d u x e f g n p s and "%%". Index,
// width and precision may be "*" (taken from the next argument). An argument of the
// wrong kind, a missing argument or a malformed directive raises EConvertError and
// produces nothing, so a bad format never reaches a file or a display half-written.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "FormatSettings.h"

namespace rtl {

class FormatArg {
public:
    enum class Kind { Integer, Float, String, Pointer };

    FormatArg(int v) : kind_(Kind::Integer), int_(v) {}
    FormatArg(unsigned v) : kind_(Kind::Integer), int_(v) {}
    FormatArg(long v) : kind_(Kind::Integer), int_(v) {}
    FormatArg(unsigned long v) : kind_(Kind::Integer), int_(static_cast<int64_t>(v)) {}
    FormatArg(long long v) : kind_(Kind::Integer), int_(v) {}
    FormatArg(unsigned long long v) : kind_(Kind::Integer), int_(static_cast<int64_t>(v)) {}
    FormatArg(double v) : kind_(Kind::Float), float_(v) {}
    FormatArg(const std::string& v) : kind_(Kind::String), string_(v) {}
    FormatArg(const char* v) : kind_(Kind::String), string_(v ? v : "") {}
    FormatArg(const void* v) : kind_(Kind::Pointer), int_(reinterpret_cast<intptr_t>(v)) {}
    FormatArg(bool) = delete;  // the host's Format has no boolean directive

    Kind kind() const { return kind_; }
    int64_t integer() const { return int_; }
    double real() const { return float_; }
    const std::string& text() const { return string_; }

private:
    Kind kind_;
    int64_t int_ = 0;
    double float_ = 0;
    std::string string_;
};

using FormatArgs = std::vector<FormatArg>;

std::string Format(const std::string& format, const FormatArgs& args,
                   const FormatSettings& settings = FormatSettings::Fixed());

// Fixed-point text with `decimals` digits, rounded half away from zero as the host's
// run-time library does; no thousands separator. NaN and infinities give NAN, INF, -INF.
std::string FormatFixed(double value, int decimals, char decimalSeparator);

// The host's FloatToStr: general form, at most 15 significant digits, no trailing
// zeros; exponent form (1.5E-5, 1E15) below 0.0001 and from 1E15 up. Like every
// number text here, rounded half away from zero on the exact binary value, and made
// without the C run-time, whose decimal point any module of the process may change.
std::string FloatToStr(double value, char decimalSeparator);

// The host's StrToFloat: optional blanks around, sign, digits with the given decimal
// separator only, optional exponent. False when the text is not such a number.
bool TryStrToFloat(const std::string& text, double& value, char decimalSeparator);

// Decimal digits of an integer, at least minDigits of them after the sign ("-007").
std::string ZeroPadded(int64_t value, int minDigits = 0);

// The host's StrToIntDef rules: optional leading blanks, sign, decimal digits or a
// "$"/"0x" hexadecimal number, inside the signed 32-bit range.
bool TryStrToInt(const std::string& text, int32_t& value);
int32_t StrToIntDef(const std::string& text, int32_t fallback);

}  // namespace rtl
