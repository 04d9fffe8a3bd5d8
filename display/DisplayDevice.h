// The display as the direct build drives it: one interface over the command sets that
// pole displays speak. Each command set turns the same operations into its own bytes,
// with its own translation of the host's code page 1251 texts.
//
//  - "CD5220": the escape-sequence set with line commands and the device's own running
//    string (TCustomerDisplay; the default, and its bytes are those of earlier versions).
//  - "ESCPOS": the ESC/POS customer-display set ("Epson mode"): cursor moves, overwrite
//    mode, a character table by number, brightness; no running string.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ComPort.h"
#include "CommandSet.h"

namespace display {

class TDisplayDevice {
public:
    virtual ~TDisplayDevice() = default;

    virtual CommandSet Set() const = 0;
    // The start-up sequence: the device reset into the Russian character table, the
    // screen clear, the cursor hidden.
    virtual void StartUp() = 0;
    // Nothing to send at shut-down: what is shown stays.
    virtual void ShutDown() {}
    virtual void Clear() = 0;
    // A whole line (1 upper, 2 lower) showing the text: the line's earlier cells go.
    virtual void ShowLine(int line, const std::string& hostText) = 0;
    // The cursor home, then to the cell (columns 1-20, lines 1-2; another cell sends no
    // move, so the text starts at home), then the text written from there.
    virtual void ShowAt(uint8_t column, uint8_t line, const std::string& hostText) = 0;
    virtual void SetCursorVisible(bool visible) = 0;
    // The device's own running string: the screen cleared, then the text running.
    // Only where HasRunningString; elsewhere the caller moves the text itself.
    virtual bool HasRunningString() const = 0;
    virtual void RunString(const std::string& hostText) = 0;
    // Brightness levels 1..4, where HasBrightness.
    virtual bool HasBrightness() const = 0;
    virtual void SetBrightness(int32_t level) = 0;

    virtual serial::TComPort& Port() = 0;
};

// A device of the set on COM<comNumber> at 9600 8N1 (0: no port; every operation then
// raises EPortNotOpen); `table` is the ESC/POS set's number of its Russian table.
// Raises what opening the port raises.
std::unique_ptr<TDisplayDevice> OpenDisplayDevice(CommandSet set, uint16_t comNumber, uint8_t table);
// The same over a port made by the caller (a recording port in tests).
std::unique_ptr<TDisplayDevice> MakeDisplayDevice(CommandSet set, std::unique_ptr<serial::TComPort> port,
                                                  uint8_t table);

}  // namespace display
