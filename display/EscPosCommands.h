// The ESC/POS customer-display command set as bytes (the mode many pole displays call
// "Epson mode"), and the translation of the host's code page 1251 texts into the
// display's code page 866 character table.
//
// This set has no line command and no running string: a line is written at the cursor
// after the cursor has been put at its start, in overwrite mode, and running lines are
// moved by whoever drives the display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace display::escpos {

// The table number of code page 866 (PC866, Cyrillic) in the published ESC/POS tables.
// Some displays number their tables differently; the number is then a setting.
constexpr uint8_t kRussianTable = 17;

// Host byte (code page 1251) to the byte of code page 866: printable ASCII unchanged,
// the Russian letters, Ё and ё and the few symbols both code pages have (Є Ї Ў °, ·, №,
// ¤, the no-break space) where code page 866 has them; every other byte, control bytes
// included, a space, so that no text can act as a command. Total and pure.
uint8_t TranslateChar(uint8_t hostByte);
std::string TranslateText(const std::string& hostText);

std::vector<uint8_t> InitializeCommand();                        // 1B 40
std::vector<uint8_t> CharacterTableCommand(uint8_t table);       // 1B 74 n
std::vector<uint8_t> ClearCommand();                             // 0C
std::vector<uint8_t> OverwriteModeCommand();                     // 1F 01
std::vector<uint8_t> CursorVisibleCommand(bool visible);         // 1F 43 01 / 1F 43 00
std::vector<uint8_t> HomeCommand();                              // 0B
std::vector<uint8_t> ClearCursorLineCommand();                   // 18
// 1F 24 column line; nothing for a place off the screen (columns 1-20, lines 1-2).
std::vector<uint8_t> MoveCursorCommand(uint8_t column, uint8_t line);
// 1F 58 n with the level taken into 1..4, the device's only levels.
std::vector<uint8_t> BrightnessCommand(int32_t level);

// One line of the display (1 upper, 2 lower) as one block: the cursor to the line's
// start (1F 24 01 line), the line cleared (18) unless the text fills it, and the
// translated text cut to the line's 20 cells (in overwrite mode a longer text would run
// on into the other line). At most 24 bytes, as long as the other set's line command.
std::vector<uint8_t> EncodeLine(int line, const std::string& hostText);

}  // namespace display::escpos
