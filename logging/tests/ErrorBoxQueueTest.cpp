// The error message-box queue with real message boxes (under xvfb-run). A closer
// thread finds each box of this process, records its text and presses OK; the test's
// main thread, which started the queue, pumps messages as the host's thread does.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ErrorBoxQueue.h"

namespace logging {
namespace {

struct FoundBox {
    HWND window = nullptr;
    std::string text;
    LONG style = 0;
};

BOOL CALLBACK FindBoxProc(HWND window, LPARAM param) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
    char cls[32] = {}, title[64] = {};
    GetClassNameA(window, cls, sizeof cls);
    GetWindowTextA(window, title, sizeof title);
    if (std::string(cls) != "#32770" || std::string(title) != kErrorBoxCaption) return TRUE;
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
}

HWND FindErrorBox() {
    HWND found = nullptr;
    EnumWindows(&FindBoxProc, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Closes boxes as they appear and records their texts; onBox runs while a box is open.
class BoxCloser {
public:
    explicit BoxCloser(size_t expected, std::function<void(size_t)> onBox = nullptr)
        : expected_(expected), onBox_(std::move(onBox)), thread_([this] { Run(); }) {}
    ~BoxCloser() {
        quit_ = true;
        thread_.join();
    }
    bool Done() const { return done_; }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> guard(lock_);
        return texts_;
    }

private:
    void Run() {
        const ULONGLONG end = GetTickCount64() + 30000;
        while (!quit_ && GetTickCount64() < end) {
            HWND box = FindErrorBox();
            if (!box) {
                Sleep(20);
                continue;
            }
            char text[256] = {};
            GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the message box's text control
            size_t index;
            {
                std::lock_guard<std::mutex> guard(lock_);
                texts_.push_back(text);
                index = texts_.size();
            }
            if (onBox_) onBox_(index);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            // Wait until this box is gone, so that it is not counted twice.
            const ULONGLONG gone = GetTickCount64() + 10000;
            while (IsWindow(box) && GetTickCount64() < gone) Sleep(10);
            if (index >= expected_) {
                done_ = true;
                return;
            }
        }
    }

    size_t expected_;
    std::function<void(size_t)> onBox_;
    std::mutex lock_;
    std::vector<std::string> texts_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Runs the thread's message loop until cond holds or 30 s have passed.
bool PumpUntil(const std::function<bool()>& cond) {
    const ULONGLONG end = GetTickCount64() + 30000;
    while (!cond()) {
        if (GetTickCount64() > end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return true;
}

class ErrorBoxQueueTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "message boxes need an X display (run under xvfb-run)";
        StartErrorBoxQueue();
    }
    void TearDown() override { StopErrorBoxQueue(); }
};

TEST_F(ErrorBoxQueueTest, TextsQueuedQuicklyAppearInOrderOneBoxEach) {
    BoxCloser closer(3);
    QueueErrorBox("first");
    QueueErrorBox("second");
    QueueErrorBox("third");
    EXPECT_TRUE(PumpUntil([&] { return closer.Done(); }));
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), closer.Texts());
}

TEST_F(ErrorBoxQueueTest, TextQueuedWhileABoxIsOpenFollowsIt) {
    // Queued from the closer's thread while the first box is open.
    BoxCloser closer(3, [](size_t index) {
        if (index == 1) QueueErrorBox("queued while open");
    });
    QueueErrorBox("one");
    QueueErrorBox("two");
    EXPECT_TRUE(PumpUntil([&] { return closer.Done(); }));
    EXPECT_EQ((std::vector<std::string>{"one", "two", "queued while open"}), closer.Texts());
}

TEST_F(ErrorBoxQueueTest, RepeatedStartReusesTheRunningQueue) {
    StartErrorBoxQueue();  // must not start a second worker that would show each text twice
    StartErrorBoxQueue();
    BoxCloser closer(2);
    QueueErrorBox("only once");
    QueueErrorBox("end");
    EXPECT_TRUE(PumpUntil([&] { return closer.Done(); }));
    EXPECT_EQ((std::vector<std::string>{"only once", "end"}), closer.Texts());
}

TEST_F(ErrorBoxQueueTest, BoxesAreOwnedByTheWindowSet) {
    HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(nullptr, owner);
    SetErrorBoxOwner(owner);
    std::atomic<HWND> seenOwner{nullptr};
    BoxCloser closer(1, [&](size_t) { seenOwner = GetWindow(FindErrorBox(), GW_OWNER); });
    QueueErrorBox("owned");
    EXPECT_TRUE(PumpUntil([&] { return closer.Done(); }));
    EXPECT_EQ(owner, seenOwner.load());
    SetErrorBoxOwner(nullptr);
    DestroyWindow(owner);
}

TEST(ErrorBoxQueueName, DefaultLogNameIsTheProgramWithLogExtension) {
    StartErrorBoxQueue();
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string expected(path);
    expected = expected.substr(0, expected.find_last_of('.')) + ".LOG";
    EXPECT_EQ(expected, DefaultLogName());
    StopErrorBoxQueue();
}

}  // namespace
}  // namespace logging
