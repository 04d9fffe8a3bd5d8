// Display programmes and the two one-shot programme timers.
//
// The timers live on a message-only window that is created on the host's thread the
// first time a timer is started, so their handlers run on that thread through its
// message loop, never beside an export. A timer that is stopped forgets the time it
// had counted; starting it counts its full interval from that moment; an interval of
// 0 never fires. Each handler shows its programme once and stops its timer.
#pragma once

#include <windows.h>

#include <cstdint>

#include "DisplayProgramme.h"

namespace library {

using config::TDisplayInfo;

// A programme time-out (fraction of a day) as a timer interval: the fractional part,
// times 86 400 000, truncated toward zero, absolute value, low 32 bits. Never rounded:
// a stored 0.000694444444444444 gives 59999. Not a number or infinite gives 0.
uint32_t TimeOutToMs(double timeOut);

// Puts `programme` on the display (a copy is taken first). Does nothing while the
// display is not ready. Raises what a driver call raises.
void ShowProgramme(TDisplayInfo programme);
// Stops both running strings (when supported) and blanks the display.
void StopRunningAndClear();

class TProgrammeTimer {
public:
    TProgrammeTimer(UINT_PTR id, uint32_t designInterval, void (*handler)());
    TProgrammeTimer(const TProgrammeTimer&) = delete;
    TProgrammeTimer& operator=(const TProgrammeTimer&) = delete;

    // A running timer restarts with the new interval.
    void SetInterval(uint32_t ms);
    uint32_t Interval() const { return interval_; }
    void Start();
    void Stop();
    bool Enabled() const { return enabled_; }
    UINT_PTR Id() const { return id_; }
    void Fire();  // called by the window procedure

private:
    void Arm();

    UINT_PTR id_;
    uint32_t interval_;
    bool enabled_ = false;
    void (*handler_)();
};

// Written and read on the host thread only.
extern TProgrammeTimer tmAfterSale;
extern TProgrammeTimer tmWaitTimer;

// Timer identifiers on the timer window (class kTimerWindowClass, a message-only
// window); tests post WM_TIMER with them to play a tick that was already queued.
constexpr UINT_PTR kAfterSaleTimerId = 1;
constexpr UINT_PTR kWaitTimerId = 2;
extern const char kTimerWindowClass[];

// Stops both timers.
void StopTimers();
// Starts both timers, each counting its full interval from now.
void StartTimers();
// Applies the time-outs of the after-sale and idle programmes to the timers.
void ApplyProgrammeIntervals();
// Destroys the timer window if it exists and belongs to the calling thread.
void DestroyTimerWindow() noexcept;

}  // namespace library
