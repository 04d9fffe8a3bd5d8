#include "DirectDisplay.h"

#include "ErrorBoxQueue.h"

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

TCustomerDisplay::TCustomerDisplay(uint16_t comNumber)
    : TCustomerDisplay(std::make_unique<serial::TComPort>(comNumber)) {}

TCustomerDisplay::TCustomerDisplay(std::unique_ptr<serial::TComPort> port)
    : Port_(std::move(port)), ComNumber_(Port_->ComNumber()) {
    // The port opened at its own default speed; these take effect before any byte.
    Port_->SetBaudRate(BaudRate_);
    Port_->SetDataBits(DataBits_);
    Port_->SetParity(Parity_);
    Port_->SetStopBits(StopBits_);
    logging::StartErrorBoxQueue();
}

TCustomerDisplay::~TCustomerDisplay() = default;

void TCustomerDisplay::Send(const std::vector<uint8_t>& block) { Port_->PutBlock(block.data(), block.size()); }

void TCustomerDisplay::ClearDisplay() { Send({0x0C}); }

void TCustomerDisplay::Initialize() {
    // Two blocks: reset, then the character table R (Russian, code page 866 letters).
    Send({0x1B, 0x40});
    Send({0x1B, 0x63, 0x52});
}

void TCustomerDisplay::SetCursorVisible(bool visible) { Send({0x1B, 0x5F, static_cast<uint8_t>(visible ? 1 : 0)}); }

void TCustomerDisplay::CursorHome() { Send({0x1B, 0x5B, 0x48, 0x0B}); }

void TCustomerDisplay::MoveCursor(uint8_t column, uint8_t line) {
    // Coordinates off the screen are not an error: nothing is sent.
    if (column < 1 || column > kColumns || line < 1 || line > kLines) return;
    Send({0x1B, 0x6C, column, line});
}

void TCustomerDisplay::WriteText(const std::string& text) { Port_->PutString(text); }

void TCustomerDisplay::WriteHostText(const std::string& text) { Port_->PutString(TranslateCursorText(text)); }

void TCustomerDisplay::ShowUpperLine(const std::string& text) { Send(EncodeLineCommand(LineCommand::Upper, text)); }

void TCustomerDisplay::ShowLowerLine(const std::string& text) { Send(EncodeLineCommand(LineCommand::Lower, text)); }

void TCustomerDisplay::ScrollText(const std::string& text) {
    ClearDisplay();
    Send(EncodeLineCommand(LineCommand::Running, text));
}

}  // namespace display
