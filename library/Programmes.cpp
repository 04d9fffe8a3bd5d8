#include "Programmes.h"

#include <cmath>
#include <mutex>

#include "DirectBackend.h"
#include "DirectProgrammes.h"
#include "Exceptions.h"
#include "Fpu.h"
#include "State.h"

namespace library {

const char kTimerWindowClass[] = "CustomerDisplayTimerWindow";

namespace {

HWND g_timerWindow = nullptr;       // host thread only
DWORD g_timerWindowThread = 0;
bool g_classRegistered = false;

void AfterSaleTimer();
void WaitTimerTimer();

LRESULT CALLBACK TimerWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_TIMER) return DefWindowProcA(hwnd, message, wParam, lParam);
    // No exception may leave a window procedure: the host's frames are below it.
    rtl::FpuGuard fpu;
    const char* name = wParam == kAfterSaleTimerId ? "tmAfterSaleTimer: " : "tmWaitTimerTimer: ";
    try {
        if (wParam == kAfterSaleTimerId) tmAfterSale.Fire();
        if (wParam == kWaitTimerId) tmWaitTimer.Fire();
    } catch (...) {
        LogCaught(name, logging::llError);
    }
    return 0;
}

HWND TimerWindow() {
    if (g_timerWindow) return g_timerWindow;
    HINSTANCE instance = LibraryInstance;
    if (!instance)
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&TimerWindowProc), &instance);
    if (!g_classRegistered) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = &TimerWindowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kTimerWindowClass;
        if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            throw rtl::EOSError(rtl::SysErrorMessage(GetLastError()));
        g_classRegistered = true;
    }
    g_timerWindow = CreateWindowExA(0, kTimerWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!g_timerWindow) throw rtl::EOSError(rtl::SysErrorMessage(GetLastError()));
    g_timerWindowThread = GetCurrentThreadId();
    return g_timerWindow;
}

void AfterSaleTimer() {
    std::lock_guard<rtl::CriticalSection> lock(DisplayLock);
    // A tick queued before an export stopped the timer must do nothing.
    if (!tmAfterSale.Enabled()) return;
    ShowProgramme(OnSaleInfo);
    tmAfterSale.Stop();
}

void WaitTimerTimer() {
    std::lock_guard<rtl::CriticalSection> lock(DisplayLock);
    if (!tmWaitTimer.Enabled()) return;
    ShowProgramme(TimeOutInfo);
    tmWaitTimer.Stop();
}

}  // namespace

TProgrammeTimer tmAfterSale(kAfterSaleTimerId, 20000, &AfterSaleTimer);
TProgrammeTimer tmWaitTimer(kWaitTimerId, 60000, &WaitTimerTimer);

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
    std::lock_guard<rtl::CriticalSection> lock(DisplayLock);
    if constexpr (!UseDriverObject) {
        StopProgrammeLines();
        Direct().ClearDisplay();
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
    std::lock_guard<rtl::CriticalSection> lock(DisplayLock);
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

TProgrammeTimer::TProgrammeTimer(UINT_PTR id, uint32_t designInterval, void (*handler)())
    : id_(id), interval_(designInterval), handler_(handler) {}

void TProgrammeTimer::SetInterval(uint32_t ms) {
    interval_ = ms;
    if (enabled_) Arm();
}

void TProgrammeTimer::Start() {
    enabled_ = true;
    Arm();
}

void TProgrammeTimer::Stop() {
    enabled_ = false;
    if (g_timerWindow) KillTimer(g_timerWindow, id_);
}

void TProgrammeTimer::Arm() {
    if (interval_ == 0) {
        // Interval 0: enabled but never fires.
        if (g_timerWindow) KillTimer(g_timerWindow, id_);
        return;
    }
    // SetTimer on an existing id restarts its count.
    if (!SetTimer(TimerWindow(), id_, interval_, nullptr)) throw rtl::EOSError(rtl::SysErrorMessage(GetLastError()));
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

void DestroyTimerWindow() noexcept {
    if (g_timerWindow && g_timerWindowThread == GetCurrentThreadId()) {
        DestroyWindow(g_timerWindow);
        g_timerWindow = nullptr;
        g_timerWindowThread = 0;
    }
    if (!g_timerWindow && g_classRegistered && LibraryInstance) {
        UnregisterClassA(kTimerWindowClass, LibraryInstance);
        g_classRegistered = false;
    }
}

}  // namespace library
