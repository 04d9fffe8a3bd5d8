#include "HomeThread.h"

#include <atomic>
#include <mutex>

#include "Boundary.h"
#include "Checker.h"
#include "Exceptions.h"
#include "Format.h"
#include "Programmes.h"
#include "State.h"
#include "Win32.h"

namespace library {

const char kLibraryWindowClass[] = "CustomerDisplayTimerWindow";
const char kOperationInProgress[] =
    "Обращение к дисплею отклонено: предыдущее обращение к нему ещё не завершено";

namespace {

constexpr UINT kProbeMessage = WM_APP + 1;        // the checker asks for a probe
constexpr UINT kRunDeferredMessage = WM_APP + 2;  // what waited for an operation to end

// Made and destroyed on the window's thread; read by the checker thread, which posts
// to the window, and by every boundary that asks whether it runs on that thread.
std::atomic<HWND> g_window{nullptr};
std::atomic<DWORD> g_windowThread{0};
bool g_classRegistered = false;  // the window's thread, and the unloading one

// The window's thread only.
int g_operations = 0;
struct DeferredTick {
    bool pending = false;
    uint32_t generation = 0;  // of the timer when its tick arrived
};
DeferredTick g_deferredTicks[kWaitTimerId + 1];
bool g_deferredProbe = false;
bool g_runPosted = false;

// The checker's request: `outstanding` from the moment it is posted until the window's
// thread has served it; `answered` is set then (auto-reset).
std::mutex g_probeMutex;
bool g_probeOutstanding = false;  // guarded by g_probeMutex
rtl::UniqueHandle g_probeAnswered;  // made by CreateDLl before the checker starts

bool OnWindowThread() noexcept {
    const DWORD thread = g_windowThread;
    return thread != 0 && thread == GetCurrentThreadId();
}

bool AnythingDeferred() noexcept {
    for (const DeferredTick& tick : g_deferredTicks)
        if (tick.pending) return true;
    return g_deferredProbe;
}

void PostDeferredRun() noexcept {
    if (g_runPosted || !AnythingDeferred()) return;
    if (PostMessageA(g_window, kRunDeferredMessage, 0, 0)) g_runPosted = true;
}

void FireTimer(TProgrammeTimer& timer) {
    RunAtBoundary(timer.HandlerPrefix(), logging::llError, [&timer] { timer.Fire(); });
}

void OnTimer(UINT_PTR id) {
    TProgrammeTimer* timer = ProgrammeTimer(id);
    if (!timer) return;
    // Only the timer's own state and the system timer: safe inside an operation too.
    bool due = false;
    try {
        due = timer->Tick();
    } catch (...) {
        LogCaught(timer->HandlerPrefix(), logging::llError);
    }
    if (!due) return;
    if (g_operations > 0) {
        // Its programme would start component calls inside the ones in progress.
        g_deferredTicks[id] = {true, timer->Generation()};
        return;
    }
    FireTimer(*timer);
}

void ServeProbe() {
    {
        std::lock_guard<std::mutex> guard(g_probeMutex);
        if (!g_probeOutstanding) return;
    }
    // The settings may have changed since the checker looked at them. A probe that
    // does not finish is a display that did not answer.
    RunAtBoundary(kCheckerErrorPrefix, logging::llError, [] {
        if (DisplayPort > 0 && DisplayEnabled == 1) {
            DisplayReady = false;
            DisplayReady = ApplyBrightness();
        }
    });
    {
        std::lock_guard<std::mutex> guard(g_probeMutex);
        g_probeOutstanding = false;
    }
    SetEvent(g_probeAnswered.get());
}

void OnProbe() {
    if (g_operations > 0)
        g_deferredProbe = true;
    else
        ServeProbe();
}

void RunDeferred() {
    g_runPosted = false;
    if (g_operations > 0) return;  // posted again when that operation ends
    for (UINT_PTR id = 0; id <= kWaitTimerId; ++id) {
        DeferredTick& tick = g_deferredTicks[id];
        if (!tick.pending) continue;
        tick.pending = false;
        TProgrammeTimer* timer = ProgrammeTimer(id);
        // A timer stopped or started again since its tick came has forgotten that tick.
        if (timer && timer->Generation() == tick.generation) FireTimer(*timer);
    }
    if (g_deferredProbe) {
        g_deferredProbe = false;
        ServeProbe();
    }
}

LRESULT CALLBACK LibraryWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER: OnTimer(wParam); return 0;
    case kProbeMessage: OnProbe(); return 0;
    case kRunDeferredMessage: RunDeferred(); return 0;
    default: return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

HINSTANCE WindowInstance() {
    if (LibraryInstance) return LibraryInstance;
    HINSTANCE instance = nullptr;  // linked into a test program
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&LibraryWindowProc), &instance);
    return instance;
}

}  // namespace

HWND LibraryWindow() {
    const DWORD self = GetCurrentThreadId();
    if (HWND window = g_window) {
        if (g_windowThread == self) return window;
        throw rtl::EOSError(rtl::Format("Окно библиотеки создано в потоке %u, обращение из потока %u невозможно",
                                        {static_cast<unsigned long>(g_windowThread.load()),
                                         static_cast<unsigned long>(self)}));
    }
    HINSTANCE instance = WindowInstance();
    if (!g_classRegistered) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = &LibraryWindowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kLibraryWindowClass;
        if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            throw rtl::EOSError(rtl::SysErrorMessage(GetLastError()));
        g_classRegistered = true;
    }
    HWND window = CreateWindowExA(0, kLibraryWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!window) throw rtl::EOSError(rtl::SysErrorMessage(GetLastError()));
    g_windowThread = self;
    g_window = window;
    return window;
}

HWND ExistingLibraryWindow() noexcept { return g_window; }

DWORD LibraryWindowThread() noexcept { return g_windowThread; }

void DestroyLibraryWindow(bool unregister) noexcept {
    if (g_window && OnWindowThread()) {
        HWND window = g_window.exchange(nullptr);
        g_windowThread = 0;
        DestroyWindow(window);
        tmAfterSale.WindowGone();
        tmWaitTimer.WindowGone();
        for (DeferredTick& tick : g_deferredTicks) tick.pending = false;
        g_deferredProbe = false;
        g_runPosted = false;
    }
    if (unregister && !g_window && g_classRegistered) {
        UnregisterClassA(kLibraryWindowClass, WindowInstance());
        g_classRegistered = false;
    }
}

TOperationScope::TOperationScope() noexcept : counted_(OnWindowThread()) {
    if (counted_) ++g_operations;
}

TOperationScope::~TOperationScope() {
    if (counted_ && --g_operations == 0) PostDeferredRun();
}

bool OperationInProgress() noexcept { return OnWindowThread() && g_operations > 0; }

int OperationDepth() noexcept { return OnWindowThread() ? g_operations : 0; }

void RestoreOperationDepth(int depth) noexcept {
    if (!OnWindowThread()) return;
    g_operations = depth;
    if (depth == 0) PostDeferredRun();
}

bool RequestProbe(HANDLE wake) {
    HANDLE answered = g_probeAnswered.get();
    if (!answered) return false;
    {
        std::lock_guard<std::mutex> guard(g_probeMutex);
        if (!g_probeOutstanding) {
            HWND window = g_window;
            if (!window || !PostMessageA(window, kProbeMessage, 0, 0)) return false;
            g_probeOutstanding = true;
        }
    }
    HANDLE handles[2] = {answered, wake};
    return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
}

void ResetProbeRequests() noexcept {
    std::lock_guard<std::mutex> guard(g_probeMutex);
    g_probeOutstanding = false;
    if (!g_probeAnswered) g_probeAnswered.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (g_probeAnswered) ResetEvent(g_probeAnswered.get());
}

}  // namespace library
