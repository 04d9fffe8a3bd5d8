/*
 * Drives the decoder with raw byte streams and checks what it ends up with: the two 20-column
 * lines, the cursor, its flags and its list of unrecognised bytes. Each table case runs twice,
 * once as one block and once with one Feed per byte, so any state kept between feeds must give the
 * same lines. The remaining tests feed bytes built by display::EncodeLineCommand, move the running
 * string with Tick, and compare an ESC/POS decoder, built with table 17, against the default
 * Cd5220 one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DisplayCommands.h"
#include "DisplayDecoder.h"

namespace emulator {
namespace {

// LineText always returns 20 columns, so expected texts are padded to match; since 20 -
// text.size() is unsigned, every expected text here stays within 20 characters.
std::wstring Padded(const std::wstring& text) { return text + std::wstring(20 - text.size(), L' '); }

// One stream and what it must leave behind. The lines are given unpadded, the cursor as a 1-based
// column and line, and unknownCount is how many reports the stream must produce.
struct StreamCase {
    const char* name;
    std::string stream;
    std::wstring line1, line2;
    int cursorColumn, cursorLine;
    size_t unknownCount;
};

TEST(DisplayDecoder, CommandStreamsGiveTheLinesABuyerSees) {
    const StreamCase cases[] = {
        {"nothing", "", L"", L"", 1, 1, 0},
        {"start-up", std::string("\x0C\x1B\x40\x1B\x63\x52\x1B\x5F\x00", 9), L"", L"", 1, 1, 0},
        {"price and sum", "\x0C\x1B\x51\x41\x96\xA5\xAD\xA0 50.10\x0D\x1B\x51\x42\x91\xE3\xAC\xAC\xA0 100\x0D",
         L"Цена 50.10", L"Сумма 100", 1, 1, 0},
        {"text at a position", "\x0C\x1B\x5B\x48\x0B\x1B\x6C\x03\x02ok", L"", L"  ok", 5, 2, 0},
        {"invalid position keeps the cursor home", "\x0C\x1B\x5B\x48\x0B\x1B\x6C\x15\x01Hi", L"Hi", L"", 3, 1, 1},
        {"text wraps to line 2", "\x0C" "ABCDEFGHIJKLMNOPQRSTUV", L"ABCDEFGHIJKLMNOPQRST", L"UV", 3, 2, 0},
        {"line 2 wraps back to line 1", "\x0C\x1B\x6C\x13\x02" "abcd", L"cd", L"                  ab", 3, 1, 0},
        {"long line is cut", "\x1B\x51\x41" "123456789012345678901234\x0D", L"12345678901234567890", L"", 1, 1, 0},
        {"empty line command clears the line", "X\x1B\x51\x41\x0D", L"", L"", 2, 1, 0},
        {"clear", "\x1B\x51\x41" "a\x0D\x1B\x51\x42" "b\x0D\x0C", L"", L"", 1, 1, 0},
        {"raw 1251 text shows 866 glyphs", "\x0C\xD6\xE5", L"╓х", L"", 3, 1, 0},
        {"unknown escape", "\x1B\x7A" "A", L"A", L"", 2, 1, 1},
        {"stray control byte", "A\x01" "B", L"AB", L"", 3, 1, 1},
        {"line command cut by a new escape", "\x1B\x51\x41" "ab\x1B\x51\x42" "cd\x0D", L"", L"cd", 1, 1, 1},
        {"unknown table", "\x1B\x63\x41", L"", L"", 1, 1, 1},
        {"CR and LF", "abc\x0D\x0A" "x", L"abc", L"x", 2, 2, 0},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayDecoder decoder;
        decoder.Feed(c.stream);
        EXPECT_EQ(Padded(c.line1), decoder.LineText(0));
        EXPECT_EQ(Padded(c.line2), decoder.LineText(1));
        EXPECT_EQ(c.cursorColumn, decoder.CursorColumn());
        EXPECT_EQ(c.cursorLine, decoder.CursorLine());
        EXPECT_EQ(c.unknownCount, decoder.Unknown().size());
        // Each report is added as trace context when listing what the decoder did not understand.
        for (const auto& u : decoder.Unknown()) SCOPED_TRACE(DescribeUnknown(u));

        // The same stream one byte at a time decodes the same.
        DisplayDecoder bytewise;
        // Feeding one byte at a time splits every escape from its parameter bytes, so the decoder
        // must carry a half-read command across calls. Only the lines and the report count are
        // compared, not the cursor.
        for (char b : c.stream) bytewise.Feed(std::string(1, b));
        EXPECT_EQ(decoder.LineText(0), bytewise.LineText(0));
        EXPECT_EQ(decoder.LineText(1), bytewise.LineText(1));
        EXPECT_EQ(decoder.Unknown().size(), bytewise.Unknown().size());
    }
}

// Offsets count from the start of everything fed. AB takes 0 and 1, so 1B 7A is at 2; C is at 4;
// and 1B 6C 00 05, whose column 0 is off the screen, is reported whole from 5.
TEST(DisplayDecoder, UnknownBytesAreReportedWithOffsetAndBytes) {
    DisplayDecoder decoder;
    decoder.Feed(std::string("AB\x1B\x7A" "C\x1B\x6C\x00\x05", 9));
    // ASSERT stops the test here if the count is wrong, so indexing the two reports below stays in
    // range.
    ASSERT_EQ(2u, decoder.Unknown().size());
    EXPECT_EQ(2u, decoder.Unknown()[0].offset);
    EXPECT_EQ("\x1B\x7A", decoder.Unknown()[0].bytes);
    EXPECT_EQ("at 2: 1B 7A (unknown escape command)", DescribeUnknown(decoder.Unknown()[0]));
    EXPECT_EQ(5u, decoder.Unknown()[1].offset);
    EXPECT_EQ(std::string("\x1B\x6C\x00\x05", 4), decoder.Unknown()[1].bytes);
}

TEST(DisplayDecoder, StateFlags) {
    DisplayDecoder decoder;
    EXPECT_FALSE(decoder.RussianTable());
    decoder.Feed(std::string("\x1B\x63\x52\x1B\x5F\x00", 6));
    EXPECT_TRUE(decoder.RussianTable());
    EXPECT_FALSE(decoder.CursorVisible());
    decoder.Feed("\x1B\x5F\x01");
    EXPECT_TRUE(decoder.CursorVisible());
    // 1B 40 drops the Russian table chosen earlier.
    decoder.Feed("\x1B\x40");
    EXPECT_FALSE(decoder.RussianTable());
}

TEST(DisplayDecoder, RunningStringMovesOnTheChosenLineAndStops) {
    for (ScreenLine where : {ScreenLine::Lower, ScreenLine::Upper}) {
        // The enum's value is used as the line index, so other is the line that must keep its
        // text.
        const int running = static_cast<int>(where), other = 1 - running;
        SCOPED_TRACE(running);
        DisplayDecoder decoder(where);
        decoder.Feed("\x1B\x51\x41" "top\x0D\x1B\x51\x42" "bottom\x0D");
        const auto command = display::EncodeLineCommand(display::LineCommand::Running, "Добро пожаловать");
        decoder.Feed(command.data(), command.size());
        EXPECT_TRUE(decoder.Running());
        EXPECT_EQ(Padded(L"Добро пожаловать"), decoder.LineText(running));
        EXPECT_EQ(Padded(running == 0 ? L"bottom" : L"top"), decoder.LineText(other));
        EXPECT_TRUE(decoder.Tick());
        EXPECT_EQ(Padded(L"обро пожаловать"), decoder.LineText(running));
        for (int i = 0; i < 15; ++i) decoder.Tick();
        EXPECT_EQ(Padded(L""), decoder.LineText(running));
        // The text is 16 characters long, so it has gone after 16 ticks. 19 more bring its start
        // to the second column, and the 36th tick puts it back at the first: one cycle is the
        // text's length plus the 20 columns.
        for (int i = 0; i < 19; ++i) decoder.Tick();  // the text comes back in from the right
        EXPECT_EQ(L" Добро пожаловать   ", decoder.LineText(running));
        decoder.Tick();
        EXPECT_EQ(Padded(L"Добро пожаловать"), decoder.LineText(running));
        // A clear stops the running string, and Tick then returns false.
        decoder.Feed("\x0C");
        EXPECT_FALSE(decoder.Running());
        EXPECT_FALSE(decoder.Tick());
    }
}

// A line command is one block of the port, as long as its transmit ring allows (4096
// bytes with the 0D): decoded whole. A longer one is no command of the driver: one
// report, and its text is not drawn.
TEST(DisplayDecoder, LineCommandsAsLongAsTheTransmitRingDecodeWhole) {
    // 4092 text bytes, plus the three-byte prefix and the closing 0D, make exactly 4096.
    for (size_t length : {size_t{1021}, size_t{1024}, size_t{2000}, size_t{4092}}) {
        SCOPED_TRACE(length);
        std::string text(length, 'a');
        text.replace(0, 5, "Start");
        text.replace(length - 3, 3, "end");
        DisplayDecoder decoder;
        const auto running = display::EncodeLineCommand(display::LineCommand::Running, text);
        decoder.Feed(running.data(), running.size());
        const auto upper = display::EncodeLineCommand(display::LineCommand::Upper, text);
        decoder.Feed(upper.data(), upper.size());
        EXPECT_TRUE(decoder.Unknown().empty()) << DescribeUnknown(decoder.Unknown().front());
        EXPECT_TRUE(decoder.Running());
        // RunningText keeps the whole text, while the upper line shows only its first 20 columns:
        // Start and 15 of the a's.
        EXPECT_EQ(text, decoder.RunningText());
        EXPECT_EQ(L"Startaaaaaaaaaaaaaaa", decoder.LineText(0));
    }

    DisplayDecoder decoder;
    // This command is 4097 bytes, one over. It gives one report, whose description lists only 16
    // of them, and a following command still decodes normally.
    decoder.Feed("\x1B\x51\x44" + std::string(4093, 'b') + "\x0D" + "\x1B\x51\x41" "next\x0D");
    ASSERT_EQ(1u, decoder.Unknown().size());
    EXPECT_EQ("at 0: 1B 51 44 62 62 62 62 62 62 62 62 62 62 62 62 62 (line command longer than the transmit ring)",
              DescribeUnknown(decoder.Unknown()[0]));
    EXPECT_FALSE(decoder.Running());
    EXPECT_EQ(Padded(L"next"), decoder.LineText(0));
    EXPECT_EQ(Padded(L""), decoder.LineText(1));
}

TEST(EscPosDecoder, TheDevicesOwnRules) {
    // The 17 given here must match the table byte 11 that follows for RussianTable to turn true.
    DisplayDecoder d(Protocol::EscPos, 17);
    d.Feed(std::string("\x1B\x40\x1B\x74\x11\x1F\x01", 7));
    EXPECT_TRUE(d.RussianTable());
    EXPECT_TRUE(d.Overwrite());
    d.Feed("ABCDEFGHIJKLMNOPQRSTUV");  // the cursor runs on into line 2
    EXPECT_EQ("ABCDEFGHIJKLMNOPQRST", d.LineBytes(0));
    EXPECT_EQ(std::wstring(L"UV") + std::wstring(18, L' '), d.LineText(1));
    d.Feed(std::string("\x1F\x24\x05\x01\x18", 5));  // clears line 1, cursor to its start
    EXPECT_EQ(std::string(20, ' '), d.LineBytes(0));
    EXPECT_EQ(1, d.CursorColumn());
    EXPECT_EQ(1, d.CursorLine());
    // 1F 58 03 sets brightness 3, and 1F 43 01 shows the cursor.
    d.Feed(std::string("\x1F\x58\x03\x1F\x43\x01", 6));
    EXPECT_EQ(3, d.Brightness());
    EXPECT_TRUE(d.CursorVisible());
    EXPECT_TRUE(d.Unknown().empty());
    // Another table shows other glyphs for the upper half.
    d.Feed(std::string("\x1B\x74\x00\x0B\x80\xF0", 6));
    EXPECT_FALSE(d.RussianTable());
    EXPECT_EQ(std::wstring(L"??") + std::wstring(18, L' '), d.LineText(0));
    // Commands the set does not have.
    d.Feed(std::string("\x1F\x58\x05\x1F\x24\x15\x01\x1F\x07\x1B\x51", 11));
    // ASSERT guards the four indexed reads below.
    ASSERT_EQ(4u, d.Unknown().size());
    EXPECT_EQ("brightness other than 1 to 4", d.Unknown()[0].reason);
    EXPECT_EQ("cursor position off the screen", d.Unknown()[1].reason);
    EXPECT_EQ("unknown 1F command", d.Unknown()[2].reason);
    EXPECT_EQ("unknown escape command", d.Unknown()[3].reason);
    // The other set's decoder knows none of the 1F commands.
    DisplayDecoder cd5220;
    cd5220.Feed(std::string("\x1F\x01\x18", 3));
    // The Cd5220 decoder reports each of the three bytes on its own.
    EXPECT_EQ(3u, cd5220.Unknown().size());  // 1F, 01 and 18: control bytes it does not know
}

}  // namespace
}  // namespace emulator
