// The display as the direct build drives it: one interface over the command sets that
// pole displays speak. Each command set turns the same operations into its own bytes,
// with its own translation of the host's code page 1251 texts.
//
//  - "CD5220": the escape-sequence set with line commands and the device's own running
//    string (TCustomerDisplay; the default, and its bytes are those of earlier versions).
//  - "ESCPOS": the ESC/POS customer-display set ("Epson mode"): cursor moves, overwrite
//    mode, a character table by number, brightness; no running string.
//  - "SCREEN": a window on a monitor that faces the buyer (ScreenDevice.h); no port.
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

    // A moving frame of a line that the caller moves cell by cell: `next` is the frame
    // it will show `stepMs` later. A device that can move the text between the two
    // glides it there; the others show the frame as a line.
    virtual void ShowMovingFrame(int line, const std::string& hostText, const std::string& next, uint32_t stepMs) {
        (void)next;
        (void)stepMs;
        ShowLine(line, hostText);
    }

    // A tick of the frame timer that a device which glides asked its owner for.
    virtual void Animate(uint32_t now) { (void)now; }

    // The serial line, where the device has one (the screen has none).
    virtual bool HasPort() const { return true; }
    virtual serial::TComPort& Port() = 0;
    // Bytes still waiting to go out to the device: none where there is no line.
    virtual size_t PendingBytes() { return Port().TxPending(); }
};

// A device of the set on COM<comNumber> at 9600 8N1 (0: no port; every operation then
// raises EPortNotOpen); `table` is the ESC/POS set's number of its Russian table.
// Raises what opening the port raises.
std::unique_ptr<TDisplayDevice> OpenDisplayDevice(CommandSet set, uint16_t comNumber, uint8_t table);
// The same over a port made by the caller (a recording port in tests).
std::unique_ptr<TDisplayDevice> MakeDisplayDevice(CommandSet set, std::unique_ptr<serial::TComPort> port,
                                                  uint8_t table);

}  // namespace display
