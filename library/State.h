// The process-wide state of the library, in one place. Each field says which thread
// writes it and what guards it. "Host thread" is the host's user-interface thread: the
// exports and the settings dialog run there. "Display thread" is the library's own
// (DisplayThread.h): every call to the component, the programmes and their timers, the
// direct build's port and the probes run there. Flags that several threads read are
// atomics.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "CommandSet.h"
#include "DisplayProgramme.h"
#include "EscPosCommands.h"
#include "DriverObject.h"
#include "LogWriter.h"
#include "Version.h"
#include "Win32.h"

namespace library {

using config::TDisplayInfo;

// Back-end choice, fixed at build time: true = the automation component, false = the
// direct serial driver (the library's sources compiled with CD_DIRECT_BACKEND). The
// component calls of the exports go through Driver only, the direct ones through
// DirectDisplay (DirectBackend.h).
#ifdef CD_DIRECT_BACKEND
constexpr bool UseDriverObject = false;
#else
constexpr bool UseDriverObject = true;
#endif

// Version 2.00 times 100: GetVersion's answer and the log prefix.
constexpr int32_t LibraryVersion = CD_LIBRARY_VERSION;

// The component's ProgID.
extern const wchar_t kDriverProgId[];

// Written by the start-up on the display thread and cleared by CloseDLl; read by the
// exports.
extern std::atomic<bool> DriverCreated;
// The direct build's counterpart of DriverCreated: the direct display was created on a
// port and its start-up sequence was queued. DriverCreated stays false in that build,
// so nothing that needs the component believes there is one.
extern std::atomic<bool> DirectDisplayCreated;
// Some back-end exists to send output to: the component or the direct display.
inline bool BackEndCreated() { return DriverCreated || DirectDisplayCreated; }
// Written by the start-up and the probes (display thread) and cleared by CloseDLl; read
// by every output without a lock: an output that sees false does nothing.
extern std::atomic<bool> DisplayReady;
// Written by the start-up; read by the programme routines (display thread).
extern std::atomic<bool> RunStringSupported;
// Settings: written by CreateDLl and SetUp on the host thread, read by the checker thread.
extern std::atomic<uint16_t> DisplayPort;
extern std::atomic<int32_t> DisplayEnabled;
extern std::atomic<int32_t> DisplayBrightness;
extern std::atomic<uint32_t> BrightnessTimeOut;  // milliseconds
// The direct build's command set and, for the ESC/POS set, the number of its Russian
// character table: written by CreateDLl (host thread), read by the start-up.
extern std::atomic<display::CommandSet> DisplayCommandSet;
extern std::atomic<uint8_t> DisplayCharTable;
// The customer's screen: its monitor and its window's size on a shared monitor; written
// by CreateDLl (host thread), read by the start-up.
extern std::atomic<int32_t> DisplayMonitor;
extern std::atomic<int32_t> ScreenWindowWidth;
extern std::atomic<int32_t> ScreenWindowHeight;

// A recursive lock that knows how deep the calling thread holds it, so that a boundary
// can give back what a hardware fault made the skipped frames keep.
class CAPABILITY("mutex") TDisplayLock {
public:
    TDisplayLock() = default;
    TDisplayLock(const TDisplayLock&) = delete;
    TDisplayLock& operator=(const TDisplayLock&) = delete;
    // The inner section is this lock's own business: the analysis sees the outer one.
    void lock() noexcept ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
        section_.lock();
        owner_ = GetCurrentThreadId();
        ++depth_;
    }
    void unlock() noexcept RELEASE() NO_THREAD_SAFETY_ANALYSIS {
        if (--depth_ == 0) owner_ = 0;
        section_.unlock();
    }
    // How many times the calling thread holds the lock now.
    int HeldDepth() const noexcept { return owner_ == GetCurrentThreadId() ? depth_ : 0; }
    // Gives back what the calling thread holds beyond `depth` (a boundary after a
    // hardware fault skipped the frames that held it): by count, which the analysis
    // cannot follow.
    void UnlockTo(int depth) noexcept NO_THREAD_SAFETY_ANALYSIS {
        while (HeldDepth() > depth) unlock();
    }

private:
    rtl::CriticalSection section_;
    std::atomic<DWORD> owner_{0};
    int depth_ = 0;  // changed by the owner only
};

// Guards the display's state in the library: the direct build's display and its port
// (DirectDisplay, DirectBackend.h), the running lines the library moves itself
// (DirectProgrammes.cpp), and what the component shows, which each output redraws as
// one sequence of calls. Held on the display thread for each such sequence; never held
// while waiting for another thread.
extern TDisplayLock DisplayLock;

// Created at load and freed at unload, both under the loader lock on the loading
// thread; the logger itself is safe for any thread. Null when it could not be made.
extern logging::TLDSLogger* DisplayLog;

// Set at load, read-only afterwards: folder of the host's executable, with a
// trailing backslash, and this module's handle.
extern std::string HostDir;
extern HINSTANCE LibraryInstance;

// The four programmes: written by the start-up and by SetUp's OK (through the display
// thread while a working period is open), read by the programme routines there.
extern TDisplayInfo PowerOnInfo, TimeOutInfo, OnSaleInfo, OnExitInfo;

// The host's application object as passed to CreateDLl, kept from CreateDLl to
// CloseDLl (host thread only). The library has no application object of its own.
extern void* HostApplication;
// Owner for the library's windows and message boxes: the host's active window while
// the host's application object is installed, else none.
HWND OwnerWindow() noexcept;

// The component: created by the start-up and released by CloseDLl on the display
// thread, which is its home: every call is made there (DriverObject.h).
extern TDriver Driver;

// DisplayLog->Log when there is a log; never raises.
void LogMessage(const std::string& message, logging::LogLevel level) noexcept;
// The message of the exception being handled, with `prefix` in front, as one record.
// Call only inside a catch block.
void LogCaught(const std::string& prefix, logging::LogLevel level) noexcept;

}  // namespace library
