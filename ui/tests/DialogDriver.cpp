/*
 * Finds a thread's visible dialog windows by walking that thread's top-level windows, and drives
 * their controls with window messages. WaitForDialogWindow and WaitGone poll every 20 ms, and
 * CloseEverything every 50 ms, until kWaitMs runs out. TakeMessageBox builds on
 * WaitForDialogWindow and IconOf: it reads a box's text, owner and icon, then posts OK and waits
 * until the box is gone. Ui holds one dialog's handle and thread; its sent messages return only
 * after the dialog's thread has handled them, while ClickForBox posts its click so the calling
 * thread stays free to take the box.
 */
#include "DialogDriver.h"

#include <commctrl.h>

#include <cwchar>

namespace dialogdriver {

namespace {

// Search state passed through EnumThreadWindows' LPARAM; found stays null until MatchDialogWindow
// fills it.
struct FoundWindow {
    DWORD thread;
    const wchar_t* caption;
    HWND exclude;
    HWND found;
};

// Returning FALSE stops the enumeration at the first visible window of class #32770 that is not
// exclude and, when a caption is given, has exactly that title.
BOOL CALLBACK MatchDialogWindow(HWND hwnd, LPARAM param) {
    auto* s = reinterpret_cast<FoundWindow*>(param);
    // InternalGetWindowText sends nothing: the dialog's thread may be busy or blocked.
    wchar_t cls[64] = {}, title[256] = {};
    GetClassNameW(hwnd, cls, 64);
    InternalGetWindowText(hwnd, title, 256);
    if (hwnd != s->exclude && IsWindowVisible(hwnd) && wcscmp(cls, L"#32770") == 0 &&
        (!s->caption || wcscmp(title, s->caption) == 0)) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND FindDialogWindow(DWORD thread, const wchar_t* caption, HWND exclude) {
    FoundWindow search{thread, caption, exclude, nullptr};
    EnumThreadWindows(thread, MatchDialogWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForDialogWindow(DWORD thread, const wchar_t* caption, HWND exclude) {
    // Polls every 20 ms; the unsigned difference of two tick counts stays right even when
    // GetTickCount wraps around.
    for (DWORD start = GetTickCount(); GetTickCount() - start < kWaitMs; Sleep(20)) {
        if (HWND hwnd = FindDialogWindow(thread, caption, exclude)) return hwnd;
    }
    return nullptr;
}

// True once the handle no longer names a window; false if the window still exists after kWaitMs.
bool WaitGone(HWND hwnd) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < kWaitMs; Sleep(20)) {
        if (!IsWindow(hwnd)) return true;
    }
    return false;
}


// The first Static child with the SS_ICON style holds the box's icon; STM_GETICON returns it into
// the HICON that the LPARAM points to, and FALSE ends the search.
BOOL CALLBACK MatchIcon(HWND child, LPARAM param) {
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    if (_wcsicmp(cls, L"Static") == 0 && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        *reinterpret_cast<HICON*>(param) = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        return FALSE;
    }
    return TRUE;
}

// Null when the box has no icon control.
HICON IconOf(HWND box) {
    HICON icon = nullptr;
    EnumChildWindows(box, MatchIcon, reinterpret_cast<LPARAM>(&icon));
    return icon;
}

HICON WarningIcon() { return LoadIconW(nullptr, MAKEINTRESOURCEW(32515)); }  // IDI_WARNING
HICON ErrorIcon() { return LoadIconW(nullptr, MAKEINTRESOURCEW(32513)); }    // IDI_ERROR

// When no box appears within kWaitMs, seen.found stays false and nothing is closed.
MessageBoxSeen TakeMessageBox(DWORD thread, const wchar_t* caption, HWND exclude) {
    MessageBoxSeen seen;
    HWND box = WaitForDialogWindow(thread, caption, exclude);
    if (!box) return seen;
    seen.found = true;
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);
    seen.text = text;
    seen.owner = GetWindow(box, GW_OWNER);
    seen.icon = IconOf(box);
    // Posted, not sent, so the box's own thread closes it; WaitGone then holds this thread until
    // the window is destroyed.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    WaitGone(box);
    return seen;
}

// WM_GETTEXT copies at most 4095 characters and the terminator; longer text comes back cut.
std::wstring Ui::Text(int id) const {
    wchar_t text[4096] = {};
    SendMessageW(Item(id), WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text));
    return text;
}
void Ui::Type(int id, const std::wstring& text) {
    SendMessageW(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
// BM_SETCHECK only changes the state; unlike a user's click, it sends the owner no BN_CLICKED.
void Ui::Check(int id, bool on) { SendMessageW(Item(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }
bool Ui::Checked(int id) const { return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
int Ui::Selected(int id) const { return static_cast<int>(SendMessageW(Item(id), CB_GETCURSEL, 0, 0)); }
// CB_SETCURSEL does not notify the owner, so CBN_SELCHANGE is sent by hand; the dialog's handler
// has run by the time Choose returns.
void Ui::Choose(int id, int index) {
    SendMessageW(Item(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Item(id)));
}
// Today's date from GetLocalTime gives the picker a valid date; only the time of day is replaced,
// with the milliseconds cleared.
void Ui::SetTime(int id, int hour, int minute, int second) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    t.wMilliseconds = 0;
    SendMessageW(Item(id), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t));
}
// Formats the picker's time as HH:MM:SS, the form the tests compare against, e.g. "00:02:30".
std::wstring Ui::TimeText(int id) const {
    SYSTEMTIME t{};
    SendMessageW(Item(id), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t));
    wchar_t text[16];
    swprintf(text, 16, L"%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
    return text;
}
// Sent, so this returns only after the button's handler has finished on the dialog's thread; a
// handler that opened a message box would block it.
void Ui::Click(int id) { SendMessageW(Item(id), BM_CLICK, 0, 0); }
// The dialog itself is excluded from the search, so only a box that the click opens is taken.
MessageBoxSeen Ui::ClickForBox(int id, const wchar_t* caption) {
    PostMessageW(Item(id), BM_CLICK, 0, 0);
    MessageBoxSeen seen = TakeMessageBox(thread_, caption, dialog_);
    SendMessageW(dialog_, WM_NULL, 0, 0);  // the handler has finished after the box
    return seen;
}

// Closes whatever the script left open, so that the modal loop always ends.
void CloseEverything(DWORD thread) {
    // Each pass closes one visible dialog window of the thread: the settings dialog with Cancel,
    // so nothing is stored, and any other window, such as a message box, with OK. It returns once
    // none is left, or after kWaitMs.
    for (DWORD start = GetTickCount(); GetTickCount() - start < kWaitMs; Sleep(50)) {
        HWND any = FindDialogWindow(thread, nullptr);
        if (!any) return;
        wchar_t title[64] = {};
        InternalGetWindowText(any, title, 64);
        PostMessageW(any, WM_COMMAND, MAKEWPARAM(wcscmp(title, L"Настройка") == 0 ? IDCANCEL : IDOK, BN_CLICKED), 0);
        WaitGone(any);
    }
}

}  // namespace dialogdriver
