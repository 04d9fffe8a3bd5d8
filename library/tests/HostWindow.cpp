/*
 * Counts what reaches a test window and runs hooks from it. The constructor registers one window
 * class and creates either a visible top-level window or a message-only one, passing `this` as the
 * creation parameter. The window procedure stores that pointer on WM_NCCREATE and reads it back
 * for each later message, then counts the double's sends and the paints and runs the hooks.
 */
#include "HostWindow.h"

#include <utility>

#include "DrvDsplControl.h"

namespace testsupport {

namespace {
const wchar_t kClass[] = L"CdTestHostWindow";
constexpr UINT kHookMessage = WM_APP + 7;
}  // namespace

HostWindow::HostWindow(Kind kind) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &Procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&wc);  // already there from an earlier window: fine
    if (kind == Visible) {
        hwnd_ = CreateWindowExW(0, kClass, L"Касса", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 300, 200, nullptr,
                                nullptr, wc.hInstance, this);
    } else {
        hwnd_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
    }
}

HostWindow::~HostWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
}

void HostWindow::PostHook() const { PostMessageW(hwnd_, kHookMessage, 0, 0); }

LRESULT CALLBACK HostWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        // Messages that arrive before this point find no stored pointer and go straight to
        // DefWindowProcW.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
        if (message == DrvDsplSendMessage()) {
            self->lastSender_ = static_cast<DWORD>(wParam);
            ++self->sends_;
            // Clearing the send hook before calling it means it runs only once, even if the hook
            // causes another send.
            if (auto hook = std::exchange(self->sendHook_, nullptr)) hook();
            return 0;
        }
        if (message == WM_PAINT) {
            PAINTSTRUCT paint;
            // Validating the region stops the system from sending WM_PAINT again and again, so
            // each paint counted is a real repaint.
            BeginPaint(hwnd, &paint);
            EndPaint(hwnd, &paint);
            ++self->paints_;
            return 0;
        }
        if (message == kHookMessage) {
            if (self->hook_) self->hook_();
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace testsupport
