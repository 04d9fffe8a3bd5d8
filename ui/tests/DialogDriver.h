// Drives a dialog from a second thread the way a user would: finds it by caption,
// types, chooses, clicks, and finds, reads and closes the message boxes it opens, so a
// test never leaves a modal loop waiting. Needs an X display under Wine (xvfb-run).
#pragma once

#include <windows.h>

#include <string>

namespace dialogdriver {

constexpr DWORD kWaitMs = 10000;  // generous: a first Wine window can take seconds

// A visible dialog-class window (#32770) of `thread` with that caption (any when null).
HWND FindDialogWindow(DWORD thread, const wchar_t* caption, HWND exclude = nullptr);
HWND WaitForDialogWindow(DWORD thread, const wchar_t* caption, HWND exclude = nullptr);
bool WaitGone(HWND hwnd);

struct MessageBoxSeen {
    bool found = false;
    std::wstring text;
    HWND owner = nullptr;
    HICON icon = nullptr;
};

HICON IconOf(HWND box);
HICON WarningIcon();
HICON ErrorIcon();

// Reads a message box and closes it with its OK button.
MessageBoxSeen TakeMessageBox(DWORD thread, const wchar_t* caption, HWND exclude);

class Ui {
public:
    Ui(DWORD thread, HWND dialog) : thread_(thread), dialog_(dialog) {}
    HWND dialog() const { return dialog_; }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }

    std::wstring Text(int id) const;
    void Type(int id, const std::wstring& text);
    void Check(int id, bool on);
    bool Checked(int id) const;
    int Selected(int id) const;
    // As the control does it: the selection changes, then the owner hears CBN_SELCHANGE.
    void Choose(int id, int index);
    void SetTime(int id, int hour, int minute, int second);
    std::wstring TimeText(int id) const;
    // A click whose handler does not open a message box.
    void Click(int id);
    // A click that is expected to open a message box: posted, so this thread stays
    // free to find and close the box.
    MessageBoxSeen ClickForBox(int id, const wchar_t* caption);

private:
    DWORD thread_;
    HWND dialog_;
};

// Closes whatever the script left open, so that the modal loop always ends.
void CloseEverything(DWORD thread);

}  // namespace dialogdriver
