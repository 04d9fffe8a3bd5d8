/*
 * Builds the two port-driven devices behind TDisplayDevice and chooses one by command set.
 * TCd5220Device hands each operation to a TCustomerDisplay that owns the port. TEscPosDevice owns
 * the port itself and writes the escpos byte blocks to it, one PutBlock per block.
 * MakeDisplayDevice passes the port's ownership on to the device, and any set other than EscPos,
 * Screen included, gets the CD5220 device.
 */
#include "DisplayDevice.h"

#include <algorithm>

#include "DirectDisplay.h"
#include "ErrorBoxQueue.h"
#include "EscPosCommands.h"

namespace display {

namespace {

// The set of earlier versions, byte for byte: TCustomerDisplay's operations.
class TCd5220Device final : public TDisplayDevice {
public:
    explicit TCd5220Device(std::unique_ptr<serial::TComPort> port) : display_(std::move(port)) {}

    CommandSet Set() const override { return CommandSet::Cd5220; }
    void StartUp() override {
        display_.ClearDisplay();
        display_.Initialize();
        display_.SetCursorVisible(false);
    }
    void Clear() override { display_.ClearDisplay(); }
    void ShowLine(int line, const std::string& text) override {
        // Any line number other than 1 (0, 3, a negative) goes to the lower line.
        if (line == 1)
            display_.ShowUpperLine(text);
        else
            display_.ShowLowerLine(text);
    }
    void ShowAt(uint8_t column, uint8_t line, const std::string& text) override {
        display_.CursorHome();
        display_.MoveCursor(column, line);
        // The host's Russian letters are translated, its bytes below 80 go out as they are.
        display_.WriteHostText(text);
    }
    void SetCursorVisible(bool visible) override { display_.SetCursorVisible(visible); }
    // Callers check these flags before RunString and SetBrightness; here SetBrightness is accepted
    // and sends nothing.
    bool HasRunningString() const override { return true; }
    void RunString(const std::string& text) override { display_.ScrollText(text); }
    bool HasBrightness() const override { return false; }
    void SetBrightness(int32_t) override {}
    serial::TComPort& Port() override { return display_.Port(); }

private:
    TCustomerDisplay display_;
};

class TEscPosDevice final : public TDisplayDevice {
public:
    // port_ is moved in by the initializer list before the body runs, so *port_ is valid for
    // SetDisplayLine.
    TEscPosDevice(std::unique_ptr<serial::TComPort> port, uint8_t table) : port_(std::move(port)), table_(table) {
        SetDisplayLine(*port_);
        logging::StartErrorBoxQueue();
    }

    CommandSet Set() const override { return CommandSet::EscPos; }
    void StartUp() override {
        // The reset clears the screen and forgets the table; overwrite mode keeps a
        // full line from scrolling the screen.
        Send(escpos::InitializeCommand());
        Send(escpos::CharacterTableCommand(table_));
        Send(escpos::OverwriteModeCommand());
        Send(escpos::ClearCommand());
        Send(escpos::CursorVisibleCommand(false));
    }
    void Clear() override { Send(escpos::ClearCommand()); }
    void ShowLine(int line, const std::string& text) override { Send(escpos::EncodeLine(line, text)); }
    void ShowAt(uint8_t column, uint8_t line, const std::string& text) override {
        Send(escpos::HomeCommand());
        const std::vector<uint8_t> move = escpos::MoveCursorCommand(column, line);
        // An off-screen cell such as column 21 gives an empty move, so the text starts at the home
        // just sent.
        if (!move.empty()) Send(move);
        // Every byte translated: a control byte of the host's would be a command here.
        if (!text.empty()) port_->PutString(escpos::TranslateText(text));
    }
    void SetCursorVisible(bool visible) override { Send(escpos::CursorVisibleCommand(visible)); }
    bool HasRunningString() const override { return false; }
    void RunString(const std::string&) override {}
    bool HasBrightness() const override { return true; }
    void SetBrightness(int32_t level) override { Send(escpos::BrightnessCommand(level)); }
    serial::TComPort& Port() override { return *port_; }

private:
    // Each command goes out whole in one PutBlock, never split into single bytes.
    void Send(const std::vector<uint8_t>& block) { port_->PutBlock(block.data(), block.size()); }

    std::unique_ptr<serial::TComPort> port_;
    uint8_t table_;
};

}  // namespace

std::unique_ptr<TDisplayDevice> MakeDisplayDevice(CommandSet set, std::unique_ptr<serial::TComPort> port,
                                                  uint8_t table) {
    // Only EscPos uses `table`; every other set drops it.
    if (set == CommandSet::EscPos) return std::make_unique<TEscPosDevice>(std::move(port), table);
    return std::make_unique<TCd5220Device>(std::move(port));
}

std::unique_ptr<TDisplayDevice> OpenDisplayDevice(CommandSet set, uint16_t comNumber, uint8_t table) {
    // The port is opened here from its number, before any device exists, so a failure to open
    // raises before a device is built.
    return MakeDisplayDevice(set, std::make_unique<serial::TComPort>(comNumber), table);
}

}  // namespace display
