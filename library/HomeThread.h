// The host's thread as the component's home, and the library window on it.
//
// The library window is a message-only window on the thread that calls CreateDLl (made
// on first need: a programme timer started by the settings dialog before CreateDLl
// makes it too). It carries the two programme timers and the checker thread's probe
// requests, so the timer handlers and the probes run on that thread through the host's
// own message loop, like the exports, and every call to the component is made there.
//
// Library operations in progress on that thread (an export, a timer handler, a probe,
// a component call from the dialog) are counted. A component may run a message loop
// inside a call; a timer tick or a probe request that arrives meanwhile waits until the
// operation in progress has ended, and then runs from the host's loop, so the library
// never starts a component call inside another one.
#pragma once

#include <windows.h>

#include <cstdint>

namespace library {

// Class name of the library window (a message-only window; tests find it and post
// WM_TIMER to it).
extern const char kLibraryWindowClass[];

// The refusal of an export, or of a component call, that arrives while another
// library operation is in progress on the host's thread.
extern const char kOperationInProgress[];

// The library window on the calling thread, made if missing. Raises rtl::EOSError when
// it cannot be made, or when it exists on another thread.
HWND LibraryWindow();
// The window if it exists (any thread may ask), else null.
HWND ExistingLibraryWindow() noexcept;
// The thread of the library window, 0 when there is none.
DWORD LibraryWindowThread() noexcept;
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

// Called by the checker thread: asks the library window's thread to probe the display
// and waits until it has, or until `wake` is signalled. True when the probe ran. A
// request that the host's thread has not served yet stays outstanding: the next call
// waits for it instead of asking again, so a host busy elsewhere only delays probes.
bool RequestProbe(HANDLE wake);
// Forgets an outstanding request; CreateDLl starts a checker with none.
void ResetProbeRequests() noexcept;

}  // namespace library
