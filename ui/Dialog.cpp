#include "Dialog.h"

#include "Exceptions.h"
#include "Fpu.h"
#include "StructuredGuard.h"
#include "Win32.h"

namespace ui {

INT_PTR Dialog::RunModal(HINSTANCE instance, int templateId, HWND owner) {
    SetLastError(0);
    showing_ = true;
    INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(templateId), owner, &Dialog::Procedure,
                                     reinterpret_cast<LPARAM>(this));
    showing_ = false;
    if (result == -1 || (result == 0 && GetLastError() != 0)) {
        DWORD code = GetLastError();
        rtl::RaiseOSError("DialogBoxParam", code, "DialogBoxParam: " + rtl::SysErrorMessage(code));
    }
    return result;
}

INT_PTR CALLBACK Dialog::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Dialog* self;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<Dialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->hwnd_ = hwnd;
    } else {
        self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    // Messages before WM_INITDIALOG (WM_SETFONT, WM_GETMINMAXINFO...) have no object yet.
    if (!self) return FALSE;

    INT_PTR handled = FALSE;
    {
        // The host runs with floating-point exceptions unmasked; time-outs are doubles.
        // A hardware fault in a handler, or in the driver's code it calls, ends the
        // handler like any other error instead of the host's process.
        rtl::FpuGuard fpu;
        try {
            handled = rtl::CallGuarded([&] { return self->HandleMessage(message, wParam, lParam); });
        } catch (...) {
            self->HandleError();
            handled = TRUE;
        }
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->hwnd_ = nullptr;
    }
    return handled;
}

}  // namespace ui
