// The direct back-end: the library's own serial driver (a TDisplayDevice of the
// command set chosen in cnf.ini) in place of the display-driver component. Only the direct build (CD_DIRECT_BACKEND) compiles
// DirectBackend.cpp; the other sources reach these names only inside
// `if constexpr (!UseDriverObject)`, so the component build needs no definition.
#pragma once

#include <windows.h>

#include <memory>

#include "DisplayDevice.h"
#include "State.h"

namespace library {

// Created by CreateDLl's start-up and freed by CloseDLl, both on the display thread;
// used by the outputs and timer handlers there.
extern std::unique_ptr<display::TDisplayDevice> DirectDisplay GUARDED_BY(DisplayLock);

// CreateDLl's start of the back-end: creates the display of DisplayCommandSet on
// COM<DisplayPort> and, on a port, queues its start-up sequence (clear, initialise,
// cursor hidden) and, where the set has brightness, DisplayBrightness. A display
// left from an earlier CreateDLl is freed first, so its port can be opened again.
// Only a display on a port makes the outputs work (DirectDisplayCreated,
// DisplayReady); with port 0 it exists without a port and the outputs stay off. The
// customer's screen (set "SCREEN") needs no port: its window opens on this thread, on
// DisplayMonitor, and the outputs work whatever the port number.
// Raises what opening or writing the port raises; the library is then without display.
void StartDirectDisplay();

// The screen's glide timer on the library window, beside the frame timer's identifier,
// and its tick: the screen moves its gliding lines on.
constexpr UINT_PTR kScreenTimerId = 4;
void OnScreenTimer() noexcept;

// CloseDLl's part: brings running programme lines to rest, frees the display (closing
// its port) and ends the error message-box queue the display started, so no window of
// the library outlives the working period. Host thread.
void StopDirectDisplay() noexcept;

// The display for an output; raises EPortNotOpen when it is gone (after CloseDLl).
display::TDisplayDevice& Direct() REQUIRES(DisplayLock);

// DisplayBrightness to the display, where its command set has brightness; false when
// there is no display on a port. Raises what a write to the port raises.
bool ApplyDirectBrightness();

// ShowLineAt's position (0 to 40) as the device's cursor cell: column position mod 20
// + 1, line position div 20 + 1. Position 40 gives line 3, which MoveCursor ignores.
struct CursorCell {
    uint8_t column;
    uint8_t line;
};
constexpr CursorCell CellOf(uint32_t position) {
    return {static_cast<uint8_t>(position % 20 + 1), static_cast<uint8_t>(position / 20 + 1)};
}

}  // namespace library
