// The display thread: a thread of the library's own, in a single-threaded apartment of
// its own, with its own message loop and message-only library window. CreateDLl starts
// it and CloseDLl ends it. It creates, calls and releases the component, runs the
// programme timers and the direct build's running lines, and makes the probes. The
// host's thread never calls the component: an export hands its work over as a job and
// waits for it only as long as the display may take to answer, letting in meanwhile
// what the host's thread must serve (COM's calls, sent messages), so a slow or hung
// display never holds the till.
//
// Jobs run one at a time, in the order they were handed over. A component may run a
// message loop inside a call; a timer tick or a probe that arrives meanwhile waits
// until the operation in progress has ended (jobs are never run from inside one), so
// the library never starts a component call inside another one.
//
// While the display is slow, outputs queue up; each output redraws the whole display,
// so an output that has not started yet is superseded by a later one: only its effect
// on the programme timers is kept. So the queue holds at most one pending drawing and
// one pending timer change besides the other jobs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "Exceptions.h"
#include "LogWriter.h"

namespace library {

// Class name of the library window (a message-only window; tests find it and post
// WM_TIMER to it).
extern const char kLibraryWindowClass[];

// The refusal of a component call that arrives while another library operation is in
// progress on the display thread (a component that pumps messages, and a handler
// reached from there).
extern const char kOperationInProgress[];

// ---- the library window, on the thread that makes it (the display thread) ----------

// The library window on the calling thread, made if missing. Raises rtl::EOSError when
// it cannot be made, or when it exists on another thread.
HWND LibraryWindow();
// The window if it exists (any thread may ask), else null.
HWND ExistingLibraryWindow() noexcept;
// Destroys the window when it belongs to the calling thread; what waited in it is
// dropped. With `unregister`, the window class goes too (library unload).
void DestroyLibraryWindow(bool unregister = false) noexcept;

// Marks a library operation in progress on the library window's thread for its
// lifetime. On other threads it counts nothing.
class TOperationScope {
public:
    TOperationScope() noexcept;
    ~TOperationScope();
    TOperationScope(const TOperationScope&) = delete;
    TOperationScope& operator=(const TOperationScope&) = delete;

private:
    bool counted_;
};

// True when a library operation is in progress on the calling thread.
bool OperationInProgress() noexcept;
// The depth of operations on the library window's thread, for a boundary that gives
// back what a hardware fault left counted.
int OperationDepth() noexcept;
void RestoreOperationDepth(int depth) noexcept;

// ---- the display thread, asked from any other thread --------------------------------

// Starts the display thread of a new working period and waits until its apartment and
// window exist; a running one is kept. Raises when it cannot be started.
void StartDisplayThread();
// A working period is open: the display thread runs and takes jobs.
bool DisplayThreadRunning() noexcept;
// True on the display thread itself.
bool OnDisplayThread() noexcept;
// True while the calling thread waits for the display thread (host code runs inside
// such a wait).
bool WaitingForDisplayThread() noexcept;
// The display is busy with one operation for longer than it may take to answer
// (BrightnessTimeOut): it is known not to answer for now.
bool DisplayBusyTooLong() noexcept;

// A piece of work for the display thread. `draw` is what it does on the display; an
// output's drawing is superseded by a later output that has not started either, and
// then only `timers` (its effect on the programme timers) runs. A failure is one log
// record, `prefix` + message at `level`, as at every boundary.
struct TJob {
    const char* prefix = "";
    logging::LogLevel level = logging::llError;
    bool output = false;
    std::function<void()> draw;
    std::function<void()> timers;
};

// Hands `job` over and waits until it has run, or `waitMs` have passed, or at once
// when the display is known not to answer. True when it has run (or was superseded).
// Nothing is handed over when no working period is open (false).
bool RunOnDisplayThread(TJob job, DWORD waitMs);

// The display did not finish what it was asked in time; the work still runs later.
class EDisplayNotAnswering : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// Runs `body` on the display thread and waits up to `waitMs` for it; what it raised is
// raised here (and logged with `prefix` when it comes after the wait). Raises
// EDisplayNotAnswering when the display did not finish it in time, rtl::Exception when
// no working period is open. For the calls that need an answer: the settings dialog's.
// On the display thread itself, runs `body` in place.
void AskDisplayThread(const std::function<void()>& body, DWORD waitMs, const char* prefix = "TPropForm: ");

// Called by the checker thread: asks the display thread to probe the display and
// waits until it has, or until `wake` is signalled. True when the probe ran. A request
// that has not been served yet stays outstanding: the next call waits for it instead
// of asking again, so a busy display only delays probes.
bool RequestProbe(HANDLE wake);

// Ends the working period: the pending jobs are dropped, `last` runs (the farewell
// and the release of the component), the window goes and the thread leaves its
// apartment. Waits up to `waitMs` for `last` to have run. False when it did not: the
// thread is left behind, holding its own reference to the library until it returns,
// and a later working period gets a new one. Called from host code that runs inside a
// wait for the display thread, it does not wait: `last` runs once the work in progress
// is done.
bool StopDisplayThread(std::function<void()> last, DWORD waitMs);

}  // namespace library
