#include "DisplayCommands.h"

namespace display {

uint8_t TranslateChar(uint8_t b) {
    if (b >= 0x20 && b <= 0x7E) return b;          // printable ASCII
    if (b >= 0xC0 && b <= 0xEF) return b - 0x40;   // А..Я, а..п -> 80..AF
    if (b >= 0xF0) return b - 0x10;                // р..я -> E0..EF
    // Control codes (a CR must not end a line command early), DEL, and the upper
    // symbols of 1251, Ё and ё included: the table gives them a blank. (Code page 866
    // has Ё and ё at F0 and F1; the table does not use them.)
    return 0x20;
}

std::string TranslateText(const std::string& hostText) {
    std::string out(hostText.size(), '\0');
    for (size_t i = 0; i < hostText.size(); ++i)
        out[i] = static_cast<char>(TranslateChar(static_cast<uint8_t>(hostText[i])));
    return out;
}

std::string TranslateCursorText(const std::string& hostText) {
    std::string out(hostText);
    for (char& c : out)
        if (static_cast<uint8_t>(c) >= 0x80) c = static_cast<char>(TranslateChar(static_cast<uint8_t>(c)));
    return out;
}

std::vector<uint8_t> EncodeLineCommand(LineCommand command, const std::string& hostText) {
    std::vector<uint8_t> block;
    block.reserve(hostText.size() + 4);
    block.push_back(0x1B);
    block.push_back(0x51);
    block.push_back(static_cast<uint8_t>(command));
    for (char c : hostText) block.push_back(TranslateChar(static_cast<uint8_t>(c)));
    block.push_back(0x0D);
    return block;
}

std::vector<uint8_t> ClearCommand() { return {0x0C}; }

std::vector<uint8_t> ResetCommand() { return {0x1B, 0x40}; }

std::vector<uint8_t> RussianTableCommand() { return {0x1B, 0x63, 0x52}; }

std::vector<uint8_t> CursorVisibleCommand(bool visible) { return {0x1B, 0x5F, static_cast<uint8_t>(visible ? 1 : 0)}; }

std::vector<uint8_t> CursorHomeCommand() { return {0x1B, 0x5B, 0x48, 0x0B}; }

std::vector<uint8_t> MoveCursorCommand(uint8_t column, uint8_t line) {
    if (column < 1 || column > 20 || line < 1 || line > 2) return {};
    return {0x1B, 0x6C, column, line};
}

}  // namespace display
