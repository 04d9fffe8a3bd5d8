// The ESC/POS set's bytes and translation as a table, without a device.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CommandSet.h"
#include "DisplayCommands.h"
#include "EscPosCommands.h"

namespace display {
namespace {

using Bytes = std::vector<uint8_t>;

// Spot checks of single bytes. Letters move into the device table, bytes that would be commands
// and characters the table lacks become blanks, and plain ASCII is kept.
TEST(EscPosTranslate, TellingRows) {
    struct Row {
        uint8_t in, out;
        const char* what;
    } rows[] = {
        {0xA8, 0xF0, "Ё"}, {0xB8, 0xF1, "ё"}, {0xB9, 0xFC, "№"}, {0xC0, 0x80, "А"}, {0xDF, 0x9F, "Я"},
        {0xE0, 0xA0, "а"}, {0xEF, 0xAF, "п"}, {0xF0, 0xE0, "р"}, {0xFF, 0xEF, "я"}, {0x0D, 0x20, "CR"},
        {0x18, 0x20, "CAN"}, {0x1B, 0x20, "ESC"}, {0x1F, 0x20, "US"}, {0x0C, 0x20, "FF"}, {0xAB, 0x20, "«"},
        {0x88, 0x20, "€"}, {0x7F, 0x20, "DEL"}, {0x41, 0x41, "A"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.out, escpos::TranslateChar(r.in));
    }
    // The other set keeps its table: a blank for Ё.
    EXPECT_EQ(0x20, TranslateChar(0xA8));
}

// Each builder is called once in the table. An empty expected list means the builder refused its
// arguments, while brightness clamps into 1..4 instead: 0 and −5 give 1, and 9 gives 4.
TEST(EscPosCommands, BytesOfEachCommand) {
    struct Case {
        const char* name;
        Bytes got, expected;
    } cases[] = {
        {"initialise", escpos::InitializeCommand(), {0x1B, 0x40}},
        {"table 17", escpos::CharacterTableCommand(17), {0x1B, 0x74, 0x11}},
        {"table 59", escpos::CharacterTableCommand(59), {0x1B, 0x74, 0x3B}},
        {"clear", escpos::ClearCommand(), {0x0C}},
        {"overwrite", escpos::OverwriteModeCommand(), {0x1F, 0x01}},
        {"cursor on", escpos::CursorVisibleCommand(true), {0x1F, 0x43, 0x01}},
        {"cursor off", escpos::CursorVisibleCommand(false), {0x1F, 0x43, 0x00}},
        {"home", escpos::HomeCommand(), {0x0B}},
        {"clear line", escpos::ClearCursorLineCommand(), {0x18}},
        {"move 1,1", escpos::MoveCursorCommand(1, 1), {0x1F, 0x24, 0x01, 0x01}},
        {"move 20,2", escpos::MoveCursorCommand(20, 2), {0x1F, 0x24, 0x14, 0x02}},
        {"move 0,1", escpos::MoveCursorCommand(0, 1), {}},
        {"move 21,1", escpos::MoveCursorCommand(21, 1), {}},
        {"move 1,0", escpos::MoveCursorCommand(1, 0), {}},
        {"move 1,3", escpos::MoveCursorCommand(1, 3), {}},
        {"brightness 1", escpos::BrightnessCommand(1), {0x1F, 0x58, 0x01}},
        {"brightness 4", escpos::BrightnessCommand(4), {0x1F, 0x58, 0x04}},
        {"brightness 0", escpos::BrightnessCommand(0), {0x1F, 0x58, 0x01}},
        {"brightness -5", escpos::BrightnessCommand(-5), {0x1F, 0x58, 0x01}},
        {"brightness 9", escpos::BrightnessCommand(9), {0x1F, 0x58, 0x04}},
        {"line 1 short", escpos::EncodeLine(1, "Hi \xA8\xB8"), {0x1F, 0x24, 0x01, 0x01, 0x18, 'H', 'i', ' ', 0xF0, 0xF1}},
        {"line 2 empty", escpos::EncodeLine(2, ""), {0x1F, 0x24, 0x01, 0x02, 0x18}},
        {"line 2 control bytes", escpos::EncodeLine(2, "a\x0D\x1B\x1F" "b"),
         {0x1F, 0x24, 0x01, 0x02, 0x18, 'a', 0x20, 0x20, 0x20, 'b'}},
    };
    // SCOPED_TRACE names the failing case, since every row shares one EXPECT.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.got);
    }
}

// A line of exactly 20 cells is the move command plus its text, without the clear-line byte that
// shorter lines carry, because full text overwrites every cell.
TEST(EscPosCommands, ALineIsCutToTwentyCellsAndNeedsNoClearWhenFull) {
    const std::string full(20, 'x'), longer = std::string(20, 'y') + "OVERFLOW";
    Bytes expected{0x1F, 0x24, 0x01, 0x01};
    expected.insert(expected.end(), 20, 'x');
    EXPECT_EQ(expected, escpos::EncodeLine(1, full));
    // Text past 20 cells is dropped: 4 command bytes plus 20 of text make 24.
    Bytes cut = escpos::EncodeLine(2, longer);
    EXPECT_EQ(24u, cut.size());
    EXPECT_EQ(std::string(20, 'y'), std::string(cut.begin() + 4, cut.end()));
    // No line is longer than the other set's line command of 20 cells (24 bytes).
    for (size_t n = 0; n <= 40; ++n) EXPECT_LE(escpos::EncodeLine(1, std::string(n, 'z')).size(), 24u);
}

// Parsing ignores case and surrounding blanks and takes several names per set. Anything else, the
// empty text included, gives nullopt.
TEST(CommandSetNames, ParseAndName) {
    struct Case {
        const char* text;
        std::optional<CommandSet> set;
    } cases[] = {
        {"CD5220", CommandSet::Cd5220}, {"cd5220", CommandSet::Cd5220}, {" ESCPOS ", CommandSet::EscPos},
        {"escpos", CommandSet::EscPos}, {"ESC/POS", CommandSet::EscPos}, {"Epson", CommandSet::EscPos},
        {"SCREEN", CommandSet::Screen}, {"Monitor", CommandSet::Screen}, {" screen", CommandSet::Screen},
        {"", std::nullopt}, {"CD 5220x", std::nullopt}, {"DSP800", std::nullopt}, {"1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.set, ParseCommandSet(c.text));
    }
    // Each set's name is its upper-case form.
    EXPECT_STREQ("CD5220", CommandSetName(CommandSet::Cd5220));
    EXPECT_STREQ("ESCPOS", CommandSetName(CommandSet::EscPos));
    EXPECT_STREQ("SCREEN", CommandSetName(CommandSet::Screen));
    // Every name CommandSetName writes must parse back to the same set.
    for (CommandSet set : {CommandSet::Cd5220, CommandSet::EscPos, CommandSet::Screen})
        EXPECT_EQ(set, ParseCommandSet(CommandSetName(set)));
}

}  // namespace
}  // namespace display
