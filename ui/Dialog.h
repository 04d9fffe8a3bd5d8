// A modal dialog from a resource template: the window procedure finds the object
// through the pointer stored on WM_INITDIALOG and forwards every message to
// HandleMessage. The procedure is the outer boundary for C++ exceptions and hardware
// faults alike: whatever ends a handler ends in HandleError, never in the caller's
// frames.
#pragma once

#include <windows.h>

#include <string>

#include "Win32.h"

namespace ui {

class Dialog {
public:
    Dialog() = default;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    virtual ~Dialog() = default;

    HWND Handle() const noexcept { return hwnd_; }
    // The modal loop of RunModal is running.
    bool Showing() const noexcept { return showing_; }

protected:
    // Runs the modal loop; returns the EndDialog result. Raises EOSError when the
    // dialog cannot be created.
    INT_PTR RunModal(HINSTANCE instance, int templateId, HWND owner);

    // Return TRUE when the message was handled (the dialog manager's convention).
    virtual INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Called inside the catch block of the window procedure.
    virtual void HandleError() noexcept {}

    HWND Item(int id) const noexcept { return GetDlgItem(hwnd_, id); }

private:
    static INT_PTR CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr;
    bool showing_ = false;
};

// The module that holds this code and so the dialog's resources (the DLL, or a test
// program that links the dialog in).
using rtl::ThisModule;

using rtl::UniqueFont;

}  // namespace ui
