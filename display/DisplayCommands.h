// The display's escape-sequence command set as bytes: what the direct driver sends,
// and the translation of the host's code page 1251 texts into the display's letters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace display {

// Host byte (code page 1251) to device byte: printable ASCII unchanged, the Russian
// letters where code page 866 has them, every other byte a space. Total and pure: a
// translated text has exactly as many bytes as its source.
uint8_t TranslateChar(uint8_t hostByte);
std::string TranslateText(const std::string& hostText);
// A host's text for the cursor: bytes 80 to FF (the Russian letters, Ё, ё and the code
// page's symbols) through TranslateChar, bytes below 80 unchanged, so that Latin
// letters, digits and any control bytes a host puts into such a text act as before.
std::string TranslateCursorText(const std::string& hostText);

// The device's command letters of the line command 1B 51 x ... 0D.
enum class LineCommand : uint8_t { Upper = 0x41, Lower = 0x42, Running = 0x44 };

// The bytes of one line command: 1B 51 letter, the translated text, 0D. Neither
// padded nor cut: the callers keep lines to what the device needs.
std::vector<uint8_t> EncodeLineCommand(LineCommand command, const std::string& hostText);

// The bytes of the other commands, each one block as the driver sends it.
std::vector<uint8_t> ClearCommand();                             // 0C
std::vector<uint8_t> ResetCommand();                             // 1B 40
std::vector<uint8_t> RussianTableCommand();                      // 1B 63 52
std::vector<uint8_t> CursorVisibleCommand(bool visible);         // 1B 5F 01 / 1B 5F 00
std::vector<uint8_t> CursorHomeCommand();                        // 1B 5B 48 0B
// 1B 6C column line; nothing for a place off the screen (columns 1-20, lines 1-2).
std::vector<uint8_t> MoveCursorCommand(uint8_t column, uint8_t line);

}  // namespace display
