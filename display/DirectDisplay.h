// TCustomerDisplay: the two-line, twenty-cell customer display driven directly over a
// serial line with its escape-sequence command set.
//
// Every operation builds the bytes of one device command and queues them with one
// PutBlock of its port; nothing is read back, nothing waits for the device, and the
// driver keeps no copy of the screen. Text inside the line commands goes through
// TranslateChar (host code page 1251 to the device's letter codes); WriteText sends its
// bytes as they are, WriteHostText translates the upper half of the code page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ComPort.h"
#include "DisplayCommands.h"

namespace display {

// The display's fixed line settings on a port that has just opened at its own default
// speed: 9600 baud, 8 data bits, no parity, 1 stop bit, before any byte is sent.
void SetDisplayLine(serial::TComPort& port);

class TCustomerDisplay {
public:
    // Opens COM<comNumber> (0: no port, every operation then raises EPortNotOpen),
    // sets 9600 baud, 8 data bits, no parity, 1 stop bit before any byte is sent, and
    // starts the error message-box queue. Port exceptions (EOpenPortFail,
    // ENotSupported) leave the constructor with nothing held.
    explicit TCustomerDisplay(uint16_t comNumber);
    // The same over a port made by the caller (a recording port in tests).
    explicit TCustomerDisplay(std::unique_ptr<serial::TComPort> port);
    ~TCustomerDisplay();
    TCustomerDisplay(const TCustomerDisplay&) = delete;
    TCustomerDisplay& operator=(const TCustomerDisplay&) = delete;

    void ClearDisplay();                   // 0C
    void Initialize();                     // 1B 40, then 1B 63 52 (the Russian table)
    void SetCursorVisible(bool visible);   // 1B 5F 01 / 1B 5F 00
    void CursorHome();                     // 1B 5B 48 0B, one block
    void MoveCursor(uint8_t column, uint8_t line);  // 1B 6C column line; only for 1-20, 1-2
    void WriteText(const std::string& text);        // the bytes unchanged
    void WriteHostText(const std::string& text);    // TranslateCursorText of the text
    void ShowUpperLine(const std::string& text);    // 1B 51 41 text 0D
    void ShowLowerLine(const std::string& text);    // 1B 51 42 text 0D
    void ScrollText(const std::string& text);       // 0C; then 1B 51 44 text 0D

    static uint8_t TranslateChar(uint8_t hostByte) { return display::TranslateChar(hostByte); }

    serial::TComPort& Port() { return *Port_; }
    uint16_t ComNumber() const { return ComNumber_; }

    // Fixed line settings of the display.
    static constexpr uint32_t kBaudRate = 9600;
    static constexpr uint8_t kDataBits = 8;
    static constexpr uint8_t kStopBits = 1;
    static constexpr uint8_t kParity = 0;
    static constexpr uint8_t kColumns = 20;
    static constexpr uint8_t kLines = 2;

private:
    void Send(const std::vector<uint8_t>& block);

    std::unique_ptr<serial::TComPort> Port_;
    uint32_t BaudRate_ = kBaudRate;
    uint8_t DataBits_ = kDataBits;
    uint8_t StopBits_ = kStopBits;
    uint8_t Parity_ = kParity;
    uint16_t ComNumber_ = 0;
};

}  // namespace display
