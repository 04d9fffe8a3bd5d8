/*
 * Shows display programmes and runs the after-sale and idle timers that bring them up. Each
 * programme timer keeps its own deadline in due_ and uses a system timer on the library window
 * only as a wake-up: Start and Stop change fields, while Tick, called for each system tick,
 * re-arms the system timer for the time left or reports that Fire should run the handler.
 */
#include "Programmes.h"

#include <cmath>

#include "DirectBackend.h"
#include "DirectProgrammes.h"
#include "Exceptions.h"
#include "Fpu.h"
#include "DisplayThread.h"
#include "MessageWindow.h"
#include "State.h"

namespace library {

namespace {

void AfterSaleTimer() {
    rtl::LockGuard<TDisplayLock> lock(DisplayLock);
    // A tick queued before an export stopped the timer must do nothing.
    if (!tmAfterSale.Enabled()) return;
    ShowProgramme(OnSaleInfo);
    tmAfterSale.Stop();
}

void WaitTimerTimer() {
    rtl::LockGuard<TDisplayLock> lock(DisplayLock);
    if (!tmWaitTimer.Enabled()) return;
    ShowProgramme(TimeOutInfo);
    tmWaitTimer.Stop();
}

}  // namespace

TProgrammeTimer tmAfterSale(kAfterSaleTimerId, 20000, &AfterSaleTimer, "tmAfterSaleTimer: ");
TProgrammeTimer tmWaitTimer(kWaitTimerId, 60000, &WaitTimerTimer, "tmWaitTimerTimer: ");

TProgrammeTimer* ProgrammeTimer(UINT_PTR id) noexcept {
    if (id == kAfterSaleTimerId) return &tmAfterSale;
    if (id == kWaitTimerId) return &tmWaitTimer;
    return nullptr;
}

void StopRunningAndClear() {
    if (!DisplayReady) return;
    rtl::LockGuard<TDisplayLock> lock(DisplayLock);
    // The direct build stops its own running lines and clears through the direct backend instead
    // of the driver.
    if constexpr (!UseDriverObject) {
        StopProgrammeLines();
        Direct().Clear();
        return;
    }
    if (RunStringSupported) {
        Driver.StopRunString(1);
        Driver.StopRunString(2);
    }
    Driver.ClearDispl();
}

void ShowProgramme(TDisplayInfo p) {
    // The direct build shows programmes and moves their running lines itself.
    if constexpr (!UseDriverObject) return ShowDirectProgramme(p);
    if (!DisplayReady) return;
    rtl::LockGuard<TDisplayLock> lock(DisplayLock);
    StopRunningAndClear();
    // Each line either runs as a running string or is written statically, upper at cell 0 and
    // lower at cell 20.
    if (p.OnCyrcle1) {
        // Without running strings the line stays blank.
        if (RunStringSupported) Driver.StartRunString(p.Line1, 1, p.Delay, p.RoundCount1, 0, p.Distance1);
    } else {
        Driver.EnterStr(0, p.Line1, true);
    }
    if (p.OnCyrcle2) {
        if (RunStringSupported) Driver.StartRunString(p.Line2, 2, p.Delay, p.RoundCount2, 0, p.Distance2);
    } else {
        Driver.EnterStr(20, p.Line2, true);
    }
}

TProgrammeTimer::TProgrammeTimer(UINT_PTR id, uint32_t designInterval, void (*handler)(), const char* prefix)
    : id_(id), interval_(designInterval), handler_(handler), prefix_(prefix) {}

void TProgrammeTimer::SetInterval(uint32_t ms) {
    interval_ = ms;
    ++generation_;
    if (enabled_) Start();
}

void TProgrammeTimer::Start() {
    enabled_ = true;
    ++generation_;
    if (interval_ == 0) return;  // enabled, but never fires
    const DWORD now = GetTickCount();
    due_ = now + interval_;
    // A system timer that fires before the deadline will set itself for the rest.
    if (!armed_ || static_cast<int32_t>(fireAt_ - due_) > 0) Arm(now, interval_);
}

void TProgrammeTimer::Stop() {
    enabled_ = false;
    ++generation_;
}

bool TProgrammeTimer::Tick() {
    if (!enabled_ || interval_ == 0) {
        Disarm();
        return false;
    }
    const DWORD now = GetTickCount();
    // The system timer repeats, so after this tick it next fires one period from now.
    if (armed_) fireAt_ = now + period_;
    const int32_t left = static_cast<int32_t>(due_ - now);
    if (left > 0) {
        // Example: armed for 60000 at 0 and restarted at 10000, the tick at 60000 finds 10000 left
        // and re-arms for that; the tick at 70000 then runs the handler and re-arms for the full
        // 60000.
        Arm(now, static_cast<uint32_t>(left));
        return false;
    }
    due_ = now + interval_;
    if (!armed_ || period_ != interval_) Arm(now, interval_);
    return true;
}

void TProgrammeTimer::Arm(DWORD now, uint32_t ms) {
    rtl::StartWindowTimer(LibraryWindow(), id_, ms);
    armed_ = true;
    fireAt_ = now + ms;
    period_ = ms;
}

void TProgrammeTimer::Disarm() {
    // When the window no longer exists there is nothing to kill, and only the flag is cleared.
    if (!armed_) return;
    armed_ = false;
    if (HWND window = ExistingLibraryWindow()) KillTimer(window, id_);
}

void TProgrammeTimer::Fire() { handler_(); }

void StopTimers() {
    tmAfterSale.Stop();
    tmWaitTimer.Stop();
}

void StartTimers() {
    tmAfterSale.Start();
    tmWaitTimer.Start();
}

void ApplyProgrammeIntervals() {
    tmAfterSale.SetInterval(TimeOutToMs(OnSaleInfo.TimeOut));
    tmWaitTimer.SetInterval(TimeOutToMs(TimeOutInfo.TimeOut));
}

}  // namespace library
