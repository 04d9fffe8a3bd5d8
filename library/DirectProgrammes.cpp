#include "DirectProgrammes.h"

#include <algorithm>

#include "Boundary.h"
#include "DisplayThread.h"
#include "DirectBackend.h"
#include "Exceptions.h"
#include "Fpu.h"
#include "MessageWindow.h"
#include "Programmes.h"
#include "RunningLine.h"
#include "State.h"
#include "Win32.h"

namespace library {

namespace {

// The display thread only.
TRunningLines g_lines GUARDED_BY(DisplayLock);

void Disarm() noexcept {
    if (HWND window = ExistingLibraryWindow()) KillTimer(window, kFrameTimerId);
}

// Time the port still needs for what its transmit ring holds, at 9600 baud.
uint32_t PendingLineMs(size_t pending) {
    return static_cast<uint32_t>((pending * 10 * 1000 + 9599) / 9600);
}

// Sets the frame timer for the next frame due; a frame that is due but waits for the
// transmit ring is looked at again once the ring's bytes can have left.
void Rearm(DWORD now) REQUIRES(DisplayLock) {
    const std::optional<uint32_t> ms = g_lines.MsUntilDue(now);
    if (!ms) {
        Disarm();
        return;
    }
    uint32_t wait = *ms;
    if (wait == 0) wait = std::max(PendingLineMs(Direct().PendingBytes()), kFrameLineMs / 2);
    rtl::StartWindowTimer(LibraryWindow(), kFrameTimerId, wait);
}

void Send(int line, const std::string& text) REQUIRES(DisplayLock) { Direct().ShowLine(line, text); }

void ShowLine(int line, const std::string& text, bool running, int32_t delay, int32_t roundCount, int32_t distance,
              DWORD now) REQUIRES(DisplayLock) {
    if (running && g_lines.Start(line, text, delay, roundCount, distance, now))
        Direct().ShowMovingFrame(line, RestingLine(text), RunningFrame(text, distance, roundCount, 1),
                                 RunningStepMs(delay));  // a running line's first frame
    else
        Send(line, RestingLine(text));  // a static line
}

}  // namespace

void ShowDirectProgramme(const config::TDisplayInfo& p) {
    if (!DisplayReady) return;
    rtl::LockGuard lock(DisplayLock);
    StopRunningAndClear();
    // A programme that could not be shown whole runs none of its lines.
    auto stop = rtl::MakeScopeExit([] { StopProgrammeLines(); });
    const DWORD now = GetTickCount();
    ShowLine(1, p.Line1, p.OnCyrcle1, p.Delay, p.RoundCount1, p.Distance1, now);
    ShowLine(2, p.Line2, p.OnCyrcle2, p.Delay, p.RoundCount2, p.Distance2, now);
    Rearm(now);
    stop.release();
}

void RunDirectScrollLine(const std::string& text) {
    rtl::LockGuard lock(DisplayLock);
    auto stop = rtl::MakeScopeExit([] { StopProgrammeLines(); });
    const DWORD now = GetTickCount();
    ShowLine(kScrollLineNumber, text, true, kScrollLineStepMs, -1, 0, now);
    Rearm(now);
    stop.release();
}

void StopProgrammeLines() noexcept {
    rtl::LockGuard lock(DisplayLock);
    g_lines.StopAll();
    Disarm();
}

void DriveProgrammeLines(DWORD now) {
    rtl::LockGuard lock(DisplayLock);
    if (!DisplayReady || !DirectDisplay) {
        StopProgrammeLines();
        return;
    }
    display::TDisplayDevice& device = Direct();
    while (auto frame = g_lines.Next(now, device.PendingBytes() == 0)) {
        if (frame->next.empty())
            Send(frame->line, frame->text);
        else
            device.ShowMovingFrame(frame->line, frame->text, frame->next, frame->stepMs);
    }
    Rearm(now);
}

void SettleProgrammeLines() noexcept {
    rtl::LockGuard lock(DisplayLock);
    for (const TRunningLines::Frame& frame : g_lines.Settle()) {
        try {
            if (DirectDisplay) Send(frame.line, frame.text);
        } catch (...) {
            // A line that does not take the frame keeps what it showed.
        }
    }
    g_lines.StopAll();
    Disarm();
}

void OnFrameTimer() noexcept {
    // No exception may leave a window procedure.
    rtl::FpuGuard fpu;
    try {
        RunRecovering([] { DriveProgrammeLines(GetTickCount()); });  // a hardware fault too
    } catch (...) {
        // One record, not one a frame: the lines stop until the next programme.
        StopProgrammeLines();
        LogCaught("tmProgrammeLinesTimer: ", logging::llError);
    }
}

}  // namespace library
