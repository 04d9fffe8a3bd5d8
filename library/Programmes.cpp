#include "Programmes.h"

#include <cmath>
#include <mutex>

#include "DirectBackend.h"
#include "Exceptions.h"
#include "Fpu.h"
#include "HomeThread.h"
#include "State.h"

namespace library {

namespace {

void AfterSaleTimer() {
    std::lock_guard<TDisplayLock> lock(DisplayLock);
    // A tick queued before an export stopped the timer must do nothing.
    if (!tmAfterSale.Enabled()) return;
    ShowProgramme(OnSaleInfo);
    tmAfterSale.Stop();
}

void WaitTimerTimer() {
    std::lock_guard<TDisplayLock> lock(DisplayLock);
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

uint32_t TimeOutToMs(double timeOut) {
    rtl::FpuGuard fpu;
    if (!std::isfinite(timeOut)) return 0;
    double fraction = timeOut - std::trunc(timeOut);
    int64_t ms = static_cast<int64_t>(fraction * 86400000.0);  // truncates toward zero
    if (ms < 0) ms = -ms;
    return static_cast<uint32_t>(static_cast<uint64_t>(ms) & 0xFFFFFFFFu);
}

void StopRunningAndClear() {
    if (!DisplayReady) return;
    std::lock_guard<TDisplayLock> lock(DisplayLock);
    if constexpr (!UseDriverObject) {
        Direct().ClearDisplay();  // the direct display runs no strings of its own
        return;
    }
    if (RunStringSupported) {
        Driver.StopRunString(1);
        Driver.StopRunString(2);
    }
    Driver.ClearDispl();
}

void ShowProgramme(TDisplayInfo p) {
    // The direct display has no form of the programmes: the timers still run and fire,
    // and nothing is sent.
    if constexpr (!UseDriverObject) return;
    if (!DisplayReady) return;
    std::lock_guard<TDisplayLock> lock(DisplayLock);
    StopRunningAndClear();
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
    if (enabled_) Arm();
}

void TProgrammeTimer::Start() {
    enabled_ = true;
    ++generation_;
    Arm();
}

void TProgrammeTimer::Stop() {
    enabled_ = false;
    ++generation_;
    Disarm();
}

void TProgrammeTimer::Arm() {
    if (interval_ == 0) {
        // Interval 0: enabled but never fires.
        Disarm();
        return;
    }
    // SetTimer on an existing id restarts its count.
    if (!SetTimer(LibraryWindow(), id_, interval_, nullptr)) throw rtl::EOSError(rtl::SysErrorMessage(GetLastError()));
    armed_ = true;
}

void TProgrammeTimer::Disarm() {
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
