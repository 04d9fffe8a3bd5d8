// Display programmes and the two one-shot programme timers.
//
// The timers live on the library window of the display thread (DisplayThread.h), so
// their handlers run there through its message loop, never beside an export's work or
// inside another component call, whatever the host's thread is doing. A timer that is stopped forgets the time it had counted; starting it
// counts its full interval from that moment; an interval of 0 never fires. Each
// handler shows its programme once and stops its timer.
#pragma once

#include <windows.h>

#include <cstdint>

#include "DisplayProgramme.h"
#include "TimeOut.h"

namespace library {

using config::TDisplayInfo;

// Puts `programme` on the display (a copy is taken first). Does nothing while the
// display is not ready. Raises what a driver call raises.
void ShowProgramme(TDisplayInfo programme);
// Stops both running strings (when supported) and blanks the display.
void StopRunningAndClear();

// A one-shot programme timer. It keeps its own deadline, and the system timer on the
// library window only wakes it: an export that stops and restarts it (every output
// does) changes two fields and makes no system call, and a tick that comes before the
// deadline sets the system timer for the rest of the time. A stopped timer lets its
// system timer go at the next tick.
class TProgrammeTimer {
public:
    // `prefix` starts the log record of a failure in the handler ("tmWaitTimerTimer: ").
    TProgrammeTimer(UINT_PTR id, uint32_t designInterval, void (*handler)(), const char* prefix);
    TProgrammeTimer(const TProgrammeTimer&) = delete;
    TProgrammeTimer& operator=(const TProgrammeTimer&) = delete;

    // A running timer restarts with the new interval.
    void SetInterval(uint32_t ms);
    uint32_t Interval() const { return interval_; }
    void Start();
    void Stop();
    bool Enabled() const { return enabled_; }
    UINT_PTR Id() const { return id_; }
    // Changes with every start, stop and new interval: a tick that had to wait for an
    // operation to end runs only if its timer was left alone meanwhile.
    uint32_t Generation() const { return generation_; }
    const char* HandlerPrefix() const { return prefix_; }
    // A tick of the system timer: true when the deadline has come and the handler is
    // to run (the timer then counts a full interval again, so a handler that fails
    // before it stops the timer runs once per interval). Raises when the system timer
    // cannot be set.
    bool Tick();
    void Fire();  // runs the handler
    // The library window is gone, and with it the system timer.
    void WindowGone() noexcept { armed_ = false; }

private:
    void Arm(DWORD now, uint32_t ms);
    void Disarm();

    UINT_PTR id_;
    uint32_t interval_;
    bool enabled_ = false;
    DWORD due_ = 0;        // tick count at which the handler is due, while enabled
    bool armed_ = false;   // a system timer runs for it on the library window
    DWORD fireAt_ = 0;     // when it fires next, at the latest
    uint32_t period_ = 0;  // its period
    uint32_t generation_ = 0;
    void (*handler_)();
    const char* prefix_;
};

// Written and read on the display thread only (or by a test that drives them itself).
extern TProgrammeTimer tmAfterSale;
extern TProgrammeTimer tmWaitTimer;

// Timer identifiers on the library window (class kLibraryWindowClass); tests post
// WM_TIMER with them to play a tick that was already queued.
constexpr UINT_PTR kAfterSaleTimerId = 1;
constexpr UINT_PTR kWaitTimerId = 2;
// The timer with that identifier, or null.
TProgrammeTimer* ProgrammeTimer(UINT_PTR id) noexcept;

// Stops both timers.
void StopTimers();
// Starts both timers, each counting its full interval from now.
void StartTimers();
// Applies the time-outs of the after-sale and idle programmes to the timers.
void ApplyProgrammeIntervals();

}  // namespace library
