// The one kind of window a thread of the library makes for itself: a message-only
// window of the calling thread, of a class registered for this module. Every timer of
// that thread is an id on it (SetTimer with the window), so the thread's own loop
// delivers them to the window procedure, and destroying the window ends them all.
#pragma once

#include <windows.h>

#include "Win32.h"

namespace rtl {

// Registers `className` for this module once (a class left from an earlier start is
// taken as it is), then makes a message-only window of it on the calling thread. The
// window belongs to that thread: only it may destroy it. Raises rtl::EOSError when
// either step fails.
UniqueWindow CreateMessageWindow(const char* className, WNDPROC procedure);

// Unregisters `className` for this module, once no window of it is left (library
// unload); a class still in use stays registered.
void UnregisterMessageWindowClass(const char* className) noexcept;

// Starts or restarts the timer `id` on `window` (an existing id starts its count anew);
// below the system's minimum it runs at the minimum. Raises rtl::EOSError when the
// system refuses.
void StartWindowTimer(HWND window, UINT_PTR id, UINT milliseconds);

}  // namespace rtl
