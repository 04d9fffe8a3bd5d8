/*
 * Turns the display operations into ESC/POS byte blocks and turns host text into the device's
 * character table. TranslateChar tests its ranges first and then a table of single bytes;
 * TranslateText and EncodeLine apply it one byte at a time. EncodeLine builds a whole line from
 * MoveCursorCommand, the line-clear byte and the translated cells.
 */
#include "EscPosCommands.h"

#include <algorithm>

namespace display::escpos {

namespace {

constexpr uint8_t kColumns = 20;

}  // namespace

uint8_t TranslateChar(uint8_t b) {
    if (b >= 0x20 && b <= 0x7E) return b;          // printable ASCII
    // 0xC0 gives 0x80 and 0xEF gives 0xAF. The range tests run before the switch, so only bytes 00
    // to 1F, 7F and 80 to BF reach it.
    if (b >= 0xC0 && b <= 0xEF) return b - 0x40;   // А..Я, а..п -> 80..AF
    // 0xF0 gives 0xE0 and 0xFF gives 0xEF.
    if (b >= 0xF0) return b - 0x10;                // р..я -> E0..EF
    switch (b) {
    case 0xA8: return 0xF0;  // Ё
    case 0xB8: return 0xF1;  // ё
    case 0xAA: return 0xF2;  // Є
    case 0xBA: return 0xF3;  // є
    case 0xAF: return 0xF4;  // Ї
    case 0xBF: return 0xF5;  // ї
    case 0xA1: return 0xF6;  // Ў
    case 0xA2: return 0xF7;  // ў
    case 0xB0: return 0xF8;  // °
    case 0xB7: return 0xFA;  // ·
    case 0xB9: return 0xFC;  // №
    case 0xA4: return 0xFD;  // ¤
    case 0xA0: return 0xFF;  // no-break space
    default: return 0x20;    // control bytes, DEL, symbols code page 866 lacks
    }
}

std::string TranslateText(const std::string& hostText) {
    // Sized like the source, so byte i of the output is the translation of byte i; a zero byte
    // becomes a space.
    std::string out(hostText.size(), '\0');
    for (size_t i = 0; i < hostText.size(); ++i)
        out[i] = static_cast<char>(TranslateChar(static_cast<uint8_t>(hostText[i])));
    return out;
}

std::vector<uint8_t> InitializeCommand() { return {0x1B, 0x40}; }

std::vector<uint8_t> CharacterTableCommand(uint8_t table) { return {0x1B, 0x74, table}; }

std::vector<uint8_t> ClearCommand() { return {0x0C}; }

std::vector<uint8_t> OverwriteModeCommand() { return {0x1F, 0x01}; }

std::vector<uint8_t> CursorVisibleCommand(bool visible) { return {0x1F, 0x43, static_cast<uint8_t>(visible ? 1 : 0)}; }

std::vector<uint8_t> HomeCommand() { return {0x0B}; }

std::vector<uint8_t> ClearCursorLineCommand() { return {0x18}; }

std::vector<uint8_t> MoveCursorCommand(uint8_t column, uint8_t line) {
    if (column < 1 || column > kColumns || line < 1 || line > 2) return {};
    return {0x1F, 0x24, column, line};
}

std::vector<uint8_t> BrightnessCommand(int32_t level) {
    // Out-of-range levels are clamped, not refused: 0 gives 1 and 7 gives 4.
    return {0x1F, 0x58, static_cast<uint8_t>(std::clamp<int32_t>(level, 1, 4))};
}

std::vector<uint8_t> EncodeLine(int line, const std::string& hostText) {
    std::vector<uint8_t> block = MoveCursorCommand(1, line == 1 ? 1 : 2);
    // A 5-byte text gives 4 move bytes, 18 and 5 cells, 10 bytes in all. A 25-byte text is cut to
    // 20 with no 18, 24 bytes.
    const size_t cells = std::min<size_t>(hostText.size(), kColumns);
    if (cells < kColumns) block.push_back(0x18);
    for (size_t i = 0; i < cells; ++i) block.push_back(TranslateChar(static_cast<uint8_t>(hostText[i])));
    return block;
}

}  // namespace display::escpos
