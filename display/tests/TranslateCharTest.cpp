/*
 * Tests the byte mapping the display commands apply to host text in code page 1251: the
 * single-byte TranslateChar, TranslateText built on it, and TranslateCursorText, which maps only
 * bytes from 0x80 up. The row test names individual bytes, the range test walks all 256 values
 * against five bands, and the text tests check that translation is one byte in, one byte out.
 */
#include <gtest/gtest.h>

#include <string>

#include "DisplayCommands.h"

namespace display {
namespace {

// Each row pairs an input byte with its expected output; the label goes into SCOPED_TRACE so a
// failure names the character rather than a bare number.
TEST(TranslateChar, TellingRows) {
    struct Row {
        uint8_t in, out;
        const char* what;
    } rows[] = {
        {0x20, 0x20, "space"}, {0x7E, 0x7E, "~"},   {0x7F, 0x20, "DEL"}, {0xA8, 0x20, "Ё"},
        {0xB8, 0x20, "ё"},     {0xB9, 0x20, "№"},   {0xC0, 0x80, "А"},   {0xDF, 0x9F, "Я"},
        {0xE0, 0xA0, "а"},     {0xEF, 0xAF, "п"},   {0xF0, 0xE0, "р"},   {0xFF, 0xEF, "я"},
        {0x00, 0x20, "NUL"},   {0x09, 0x20, "tab"}, {0x0A, 0x20, "LF"},  {0x0D, 0x20, "CR"},
        {0x1B, 0x20, "ESC"},   {0x80, 0x20, "Ђ"},   {0x88, 0x20, "€"},   {0x96, 0x20, "–"},
        {0xAB, 0x20, "«"},     {0x41, 0x41, "A"},   {0x30, 0x30, "0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.out, TranslateChar(r.in));
    }
}

// Bands: below 0x20 gives a space, 0x20 to 0x7E is unchanged, 0x7F to 0xBF gives a space, 0xC0 to
// 0xEF drops by 0x40 (0xC0 gives 0x80) and 0xF0 to 0xFF drops by 0x10 (0xF0 gives 0xE0).
TEST(TranslateChar, WholeTableByRange) {
    for (unsigned b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const uint8_t out = TranslateChar(static_cast<uint8_t>(b));
        if (b < 0x20) EXPECT_EQ(0x20, out);
        else if (b <= 0x7E) EXPECT_EQ(b, out);
        else if (b <= 0xBF) EXPECT_EQ(0x20, out);
        else if (b <= 0xEF) EXPECT_EQ(b - 0x40, out);
        else EXPECT_EQ(b - 0x10, out);
        // Only printable ASCII, a letter code or a space can reach the device.
        const bool printable = out >= 0x20 && out <= 0x7E;
        const bool letter = (out >= 0x80 && out <= 0xAF) || (out >= 0xE0 && out <= 0xEF);
        EXPECT_TRUE(printable || letter) << "output " << static_cast<int>(out);
        EXPECT_FALSE(out >= 0xB0 && out <= 0xDF);
        EXPECT_FALSE(out >= 0xF0);
    }
}

// 0xC0 to 0xFF is 64 bytes; the first 48 must fill 0x80 to 0xAF and the last 16 must fill 0xE0 to
// 0xEF, leaving 0xB0 to 0xDF unused.
TEST(TranslateChar, The64LettersLandInOrderWithoutGaps) {
    std::string letters, expected;
    for (unsigned b = 0xC0; b <= 0xFF; ++b) letters += static_cast<char>(b);
    for (unsigned b = 0x80; b <= 0xAF; ++b) expected += static_cast<char>(b);
    for (unsigned b = 0xE0; b <= 0xEF; ++b) expected += static_cast<char>(b);
    EXPECT_EQ(expected, TranslateText(letters));
}

// Tab, CR and LF each become a space instead of being dropped, so every input byte still yields
// exactly one output byte.
TEST(TranslateChar, TextKeepsItsLengthAndLosesLineBreaks) {
    // "Ёлка\tи\r\nёж" in code page 1251.
    const std::string text = "Ёлка\tи\r\nёж";
    const std::string out = TranslateText(text);
    ASSERT_EQ(text.size(), out.size());
    EXPECT_EQ(std::string("\x20\xAB\xAA\xA0\x20\xA8\x20\x20\x20\xA6", 10), out);
    EXPECT_EQ(std::string::npos, out.find('\r'));
}

// Text at the cursor: the upper half of the code page through the table, everything
// below 80 (control bytes included) as the host sent it.
TEST(TranslateCursorText, UpperHalfTranslatedLowerHalfUnchanged) {
    for (unsigned b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string out = TranslateCursorText(std::string(1, static_cast<char>(b)));
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(b < 0x80 ? b : TranslateChar(static_cast<uint8_t>(b)), static_cast<uint8_t>(out[0]));
    }
    // CR, LF, ESC and DEL pass through untouched here because they are below 0x80, while
    // TranslateText would turn each of them into a space.
    EXPECT_EQ(std::string("\x8A\xAE\xAB\xAE\xAD\xAA\xA0 3\r\n\x1B\x7F \xAB\xAA\xA0", 17),
              TranslateCursorText("Колонка 3\r\n\x1B\x7FЁлка"));
}

}  // namespace
}  // namespace display
