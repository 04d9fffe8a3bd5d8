// The display-enabled checker: a background thread that has the display probed every
// ten seconds by writing the brightness and timing the call, and switches every output
// on or off through DisplayReady. A display that does not answer in time is left alone
// until a later probe succeeds.
//
// The component is called on the display thread only (DriverObject.h): the checker asks
// that thread for each probe and waits for it to be served (DisplayThread.h). Only the
// brightness write itself is timed, so nothing else the display thread does makes a
// live display look dead. The checker never waits for the display thread without also
// waiting for its own wake event, so CloseDLl can stop it plainly.
#pragma once

#include <windows.h>

#include <atomic>

#include "WorkerThread.h"

namespace library {

// Writes DisplayBrightness to the component; true when the write itself took less than
// BrightnessTimeOut. A failing write is a display that does not answer: false, and
// nothing is logged. Only a hardware fault inside the component is raised (as
// rtl::EExternalException), for the caller's boundary to report. Display thread.
bool ApplyBrightness();

// Starts the record of a failure in a probe.
extern const char kCheckerErrorPrefix[];

class TDisplayEnabledChecker {
public:
    // Starts the thread at once.
    TDisplayEnabledChecker();
    // Asks the thread to stop and waits until it has left the library's work (it never
    // waits for a probe without its wake event, so this is quick). The wait is marked
    // in the registry events (CustomerDisplay_TThread_TDisplayEnabledChecker) and the
    // marker is removed after it, so a marker left behind shows a thread that hung while
    // being stopped. It waits for the thread's last signal rather than for the thread's
    // end, which needs the loader lock: CloseDLl may be called under it.
    ~TDisplayEnabledChecker();
    // The same stop; false when the thread did not stop in time, and the object must
    // then be left to it (never freed).
    bool Stop() noexcept;
    TDisplayEnabledChecker(const TDisplayEnabledChecker&) = delete;
    TDisplayEnabledChecker& operator=(const TDisplayEnabledChecker&) = delete;

    // The terminate flag, then the thread's stop event so a wait in progress ends at once.
    void Terminate() noexcept;
    DWORD ThreadId() const { return thread_.ThreadId(); }

private:
    void ThreadMain(HANDLE stop);
    void Execute(HANDLE stop);

    std::atomic<bool> terminated_{false};  // set by the host thread, read by the checker
    bool stopped_ = false;                 // the stopping thread only
    // Started by the constructor (the start-up, display thread), stopped by CloseDLl
    // (host thread); a thread left behind keeps its own share of it.
    rtl::WorkerThread thread_;
};

// The running checker: set by CreateDLl's start-up; the checker thread clears
// it as its last act. Observers only: the object is owned and freed by the working
// period (Lifecycle.cpp), never through this pointer.
extern std::atomic<TDisplayEnabledChecker*> EnabledChecker;

}  // namespace library
