// A window of the host's thread, like the till's own windows: it counts what the
// component double sends to it (DrvDsplSendMessage) and its paints, and runs a hook
// for a message posted to it, as a host's handler that calls an export would.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

namespace testsupport {

class HostWindow {
public:
    enum Kind { MessageOnly, Visible };
    explicit HostWindow(Kind kind = MessageOnly);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND Handle() const { return hwnd_; }
    // Sends of the double handled so far, and the thread the last one came from.
    int Sends() const { return sends_; }
    DWORD LastSender() const { return lastSender_; }
    // WM_PAINT messages handled.
    int Paints() const { return paints_; }
    // `hook` runs on the window's thread each time PostHook's message is dispatched.
    void SetHook(std::function<void()> hook) { hook_ = std::move(hook); }
    void PostHook() const;
    // `hook` runs on the window's thread when the double's next send is handled, once.
    void SetSendHook(std::function<void()> hook) { sendHook_ = std::move(hook); }

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr;
    std::atomic<int> sends_{0};
    std::atomic<DWORD> lastSender_{0};
    std::atomic<int> paints_{0};
    std::function<void()> hook_;
    std::function<void()> sendHook_;
};

}  // namespace testsupport
