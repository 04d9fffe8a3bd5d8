/*
 * Checks Format, FloatToStr and the text-to-number parsers against the host's texts: padding,
 * rounding of exact ties, separators from FormatSettings, and EConvertError for bad formats,
 * arguments and sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Exceptions.h"
#include "Format.h"

using namespace rtl;

namespace {
// Comma as the decimal separator and a blank as the thousands separator, as in "%n" turning
// 1234567.5 into "1 234 567,50".
FormatSettings Comma() {
    FormatSettings fs;
    fs.decimalSeparator = ',';
    fs.thousandSeparator = ' ';
    return fs;
}
}  // namespace

struct FormatCase {
    const char* format;
    FormatArgs args;
    bool comma;
    const char* expected;
};

TEST(Format, ProducesTheHostsTexts) {
    // An index moves the position the next plain spec reads: in "%1:s %0:s %s" the last %s follows
    // index 0 and prints "b". "%u" reads -1 as its 32-bit pattern, a result that rounds to zero
    // drops its sign, and "%e" gives 15 significant digits with a signed three-digit exponent.
    const FormatCase cases[] = {
        {"[ver %.2f]", {2.0}, false, "[ver 2.00]"},
        {"[ver %.2f]", {2.0}, true, "[ver 2,00]"},
        {"Цена %5.2f Л %4.2f", {45.5, 10.0}, true, "Цена 45,50 Л 10,00"},
        {"Цена %5.2f Л %4.2f", {0.0, 0.0}, true, "Цена  0,00 Л 0,00"},
        {"Сумма %8.2f", {455.0}, true, "Сумма   455,00"},
        {"%5.2f", {123456.789}, false, "123456.79"},  // a wider number is not cut
        {"%.2f", {0.125}, false, "0.13"},              // half away from zero
        {"%.2f", {-0.125}, false, "-0.13"},
        {"%.2f", {-0.001}, false, "0.00"},
        {"%.2f", {std::numeric_limits<double>::quiet_NaN()}, false, "NAN"},
        {"%.2f", {-std::numeric_limits<double>::infinity()}, false, "-INF"},
        {"%d мс", {501}, false, "501 мс"},
        {"%5d|%-5d|%.3d", {42, 42, 7}, false, "   42|42   |007"},
        {"%d", {-2147483647 - 1}, false, "-2147483648"},
        {"%u", {-1}, false, "4294967295"},
        {"%x", {255}, false, "FF"},
        {"%s_%s_%s (%d, %d)", {"A", "B", "C", 12, 34}, false, "A_B_C (12, 34)"},
        {"%1:s %0:s %s", {"a", "b"}, false, "b a b"},
        {"%0:s-%0:s", {"x"}, false, "x-x"},
        {"%.3s|%5s|%-5s|", {"abcdef", "ab", "ab"}, false, "abc|   ab|ab   |"},
        {"%*d", {4, 7}, false, "   7"},
        {"100%%", {}, false, "100%"},
        {"%g", {0.000694444444444444}, false, "0.000694444444444444"},
        {"%n", {1234567.5}, true, "1 234 567,50"},
        {"%e", {1.5}, false, "1.50000000000000E+000"},
        {"%.3e", {-0.00012345}, true, "-1,23E-004"},
        {"%e", {0.0}, false, "0.00000000000000E+000"},
        // Exact ties of the binary value round away from zero in every form.
        {"%.0f|%.1f|%.2f", {2.5, -0.25, 1.125}, false, "3|-0.3|1.13"},
        {"%.2e|%.1g", {1.25, 2.5}, false, "1.3E+000|3"},
        {"%.2f", {1.005}, false, "1.00"},  // 1.00499999999999989...: not a tie
        {"%.2f", {0.995}, false, "0.99"},  // 0.99499999999999999555...
        {"%.2f", {999.995}, false, "1000.00"},  // 999.9950000000000045...
        {"%x|%.4x|%p", {0xBEEF, 10, reinterpret_cast<const void*>(0x1234)}, false, "BEEF|000A|00001234"},
        {"%.3d|%d", {-7, 0}, false, "-007|0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // The flag picks the comma settings, or the fixed ones with '.' as the decimal separator.
        EXPECT_EQ(Format(c.format, c.args, c.comma ? Comma() : FormatSettings::Fixed()), c.expected);
    }
}

// A width or precision taken from an argument has the written digits' limit: two
// billion blanks or zeros would exhaust the process instead of making a text.
TEST(Format, HugeWidthsFromArgumentsAreRefused) {
    // Each exceeds the limit: the full 32-bit width, a precision of two billion, the most negative
    // width, and a precision of 1000001 for a float.
    const std::pair<const char*, FormatArgs> cases[] = {
        {"%*d", {2147483647, 1}}, {"%.*d", {2000000000, 1}}, {"%*s", {-2147483647 - 1, "a"}}, {"%.*f", {1000001, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_THROW(Format(c.first, c.second), EConvertError);
    }
    // A negative width from an argument adds no padding: -3 gives a bare "7", while a precision of
    // 3 gives "007".
    EXPECT_EQ(Format("%*d|%.*d", {-3, 7, 3, 7}), "7|007");
}

TEST(Format, MismatchedArgumentsRaiseConvertError) {
    const std::pair<const char*, FormatArgs> cases[] = {
        {"%d", {"text"}}, {"%s", {5}}, {"%f", {5}}, {"%d %d", {1}}, {"%", {}}, {"%5", {1}}, {"%q", {1}},
        {"%2:s", {"a"}}, {"%.f", {1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_THROW(Format(c.first, c.second), EConvertError);
    }
}

TEST(FloatToStr, GeneralFormWithFifteenDigits) {
    // Fifteen significant digits; numbers below 0.0001 switch to the exponent form, as 0.00005
    // gives "5E-5", and so does 1E15, the first value with sixteen integer digits.
    const std::pair<double, const char*> cases[] = {
        {1.0 / 1440, "0.000694444444444444"},
        {20.0 / 86400, "0.000231481481481481"},
        {1.5, "1.5"},
        {0, "0"},
        {-2.25, "-2.25"},
        {100, "100"},
        {0.0001, "0.0001"},
        {0.00005, "5E-5"},
        {1.0 / 86400, "1.15740740740741E-5"},
        {1e15, "1E15"},
        {123456789012345.0, "123456789012345"},
        // An exact tie at the 16th digit rounds away from zero, as the host does.
        {100000000000000.5, "100000000000001"},
        {-100000000000000.5, "-100000000000001"},
        {100000000000001.5, "100000000000002"},
        {999999999999999.5, "1E15"},  // rounding carries into the exponent form
        {0.1, "0.1"},
        {1e-300, "1E-300"},
        {1.7976931348623157e308, "1.79769313486232E308"},
        {4.9406564584124654e-324, "4.94065645841247E-324"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(FloatToStr(c.first, '.'), c.second);
    }
    EXPECT_EQ(FloatToStr(1.0 / 1440, ','), "0,000694444444444444");
}

TEST(FloatToStr, TextsReadBackToTheSameNumber) {
    // Fifteen digits can lose the last bits, so the value read back need only agree within a
    // relative 1e-14.
    for (double v : {1.0 / 1440, 20.0 / 86400, 0.00005, 1.0 / 86400, 12345.678, -3.5e-9, 1e15}) {
        double back = 0;
        ASSERT_TRUE(TryStrToFloat(FloatToStr(v, ','), back, ',')) << FloatToStr(v, ',');
        EXPECT_NEAR(back, v, std::fabs(v) * 1e-14);
    }
}

TEST(StrToFloat, AcceptsOnlyTheGivenSeparator) {
    double v = 0;
    EXPECT_TRUE(TryStrToFloat("0,5", v, ','));
    EXPECT_EQ(v, 0.5);
    EXPECT_FALSE(TryStrToFloat("0.5", v, ','));
    // Blanks around the number and a signed exponent are accepted.
    EXPECT_TRUE(TryStrToFloat(" -1.5E-5 ", v, '.'));
    EXPECT_EQ(v, -1.5e-5);
    EXPECT_TRUE(TryStrToFloat("+2,5e+1", v, ','));
    EXPECT_EQ(v, 25.0);
    EXPECT_TRUE(TryStrToFloat("1e-400", v, '.'));  // below the smallest double: zero
    EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(TryStrToFloat("0.000001e-320", v, '.'));
    EXPECT_EQ(v, 0.0);
    // Overflow fails though underflow succeeds; names such as nan and inf, hex, and the other
    // separator are refused.
    for (const char* bad : {"", " ", "abc", "1e", "1.2.3", "nan", "inf", "0x10", "1,5", "1e400", "+-1", ".", "-"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(TryStrToFloat(bad, v, '.'));
    }
}

TEST(StrToInt, HostRules) {
    // Hex is accepted with '$' or '0x'; a leading blank is skipped but a trailing one fails, and
    // 2147483648 overflows the 32-bit range.
    const std::pair<const char*, int32_t> good[] = {
        {"0", 0}, {"50", 50}, {"-1", -1}, {" 7", 7}, {"+3", 3}, {"$1F", 31}, {"0x10", 16},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.first);
        int32_t v = 0;
        EXPECT_TRUE(TryStrToInt(c.first, v));
        EXPECT_EQ(v, c.second);
    }
    for (const char* bad : {"", "abc", "1 ", "2147483648", "1.0", "true", "-"}) {
        SCOPED_TRACE(bad);
        // StrToIntDef returns the given default, 4, for any text that fails.
        EXPECT_EQ(StrToIntDef(bad, 4), 4);
    }
}
