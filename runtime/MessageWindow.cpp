/*
 * Each failing system call is turned into an EOSError carrying that call's name and its last-error
 * code.
 */
#include "MessageWindow.h"

#include "Exceptions.h"

namespace rtl {

UniqueWindow CreateMessageWindow(const char* className, WNDPROC procedure) {
    const HINSTANCE instance = ThisModule();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.lpszClassName = className;
    // An existing class counts as success, so repeated creation reuses the earlier registration.
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        RaiseOSError("RegisterClass", GetLastError());
    // The HWND_MESSAGE parent makes the window message-only; size, style and title stay empty.
    UniqueWindow window(CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr));
    if (!window) RaiseOSError("CreateWindowEx", GetLastError());
    return window;
}

void UnregisterMessageWindowClass(const char* className) noexcept { UnregisterClassA(className, ThisModule()); }

void StartWindowTimer(HWND window, UINT_PTR id, UINT milliseconds) {
    if (milliseconds < USER_TIMER_MINIMUM) milliseconds = USER_TIMER_MINIMUM;
    if (!SetTimer(window, id, milliseconds, nullptr)) RaiseOSError("SetTimer", GetLastError());
}

}  // namespace rtl
