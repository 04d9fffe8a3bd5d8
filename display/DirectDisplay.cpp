#include "DirectDisplay.h"

#include "ErrorBoxQueue.h"

namespace display {

void SetDisplayLine(serial::TComPort& port) {
    port.SetBaudRate(TCustomerDisplay::kBaudRate);
    port.SetDataBits(TCustomerDisplay::kDataBits);
    port.SetParity(TCustomerDisplay::kParity);
    port.SetStopBits(TCustomerDisplay::kStopBits);
}

TCustomerDisplay::TCustomerDisplay(uint16_t comNumber)
    : TCustomerDisplay(std::make_unique<serial::TComPort>(comNumber)) {}

TCustomerDisplay::TCustomerDisplay(std::unique_ptr<serial::TComPort> port)
    : Port_(std::move(port)), ComNumber_(Port_->ComNumber()) {
    // The port opened at its own default speed; these take effect before any byte.
    SetDisplayLine(*Port_);
    logging::StartErrorBoxQueue();
}

TCustomerDisplay::~TCustomerDisplay() = default;

void TCustomerDisplay::Send(const std::vector<uint8_t>& block) { Port_->PutBlock(block.data(), block.size()); }

void TCustomerDisplay::ClearDisplay() { Send(ClearCommand()); }

void TCustomerDisplay::Initialize() {
    // Two blocks: reset, then the character table R (Russian, code page 866 letters).
    Send(ResetCommand());
    Send(RussianTableCommand());
}

void TCustomerDisplay::SetCursorVisible(bool visible) { Send(CursorVisibleCommand(visible)); }

void TCustomerDisplay::CursorHome() { Send(CursorHomeCommand()); }

void TCustomerDisplay::MoveCursor(uint8_t column, uint8_t line) {
    // Coordinates off the screen are not an error: nothing is sent.
    const std::vector<uint8_t> command = MoveCursorCommand(column, line);
    if (!command.empty()) Send(command);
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
