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

// A visible top-level window of this thread, made active.
HWND ActiveWindow(const char* title) {
    HWND window = CreateWindowExA(0, "STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window) {
        SetActiveWindow(window);
        SetForegroundWindow(window);
    }
    return window;
}

// Each box belongs to the window that is active when it is shown: the window of the
// start may be gone, or another one in front. With none active, the box has no owner.
TEST_F(ErrorBoxQueueTest, BoxesAreOwnedByTheActiveWindowWhenShown) {
    std::atomic<HWND> seenOwner{nullptr};
    auto showOne = [&](const char* text) {
        seenOwner = reinterpret_cast<HWND>(-1);
        BoxCloser closer(1, [&](size_t) { seenOwner = GetWindow(FindErrorBox(), GW_OWNER); });
        QueueErrorBox(text);
        EXPECT_TRUE(PumpUntil([&] { return closer.Done(); })) << text;
        return seenOwner.load();
    };
    HWND first = ActiveWindow("first");
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(first, GetActiveWindow());
    EXPECT_EQ(first, showOne("owned by the first"));

    DestroyWindow(first);
    HWND second = ActiveWindow("second");
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(second, GetActiveWindow());
    EXPECT_EQ(second, showOne("owned by the second"));

    DestroyWindow(second);
    ASSERT_EQ(nullptr, GetActiveWindow());
    EXPECT_EQ(nullptr, showOne("no owner"));
}

std::atomic<int> g_stopResult{-1};

void CALLBACK StopFromTimer(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    g_stopResult = StopErrorBoxQueue() ? 1 : 0;
}

// The host closes the library while a box is still open (a timer of its own runs in
// the box's message loop): the worker waits for that box and cannot end in time, so
// the stop leaves its set allocated; once the box is closed the worker ends on its
// own, and a new start works.
TEST_F(ErrorBoxQueueTest, StopWhileABoxIsOpenLeavesTheSetToItsWorker) {
    std::atomic<int>& stopResult = g_stopResult;
    stopResult = -1;
    BoxCloser closer(1, [&](size_t) {
        // Keep the box open until the stop inside its message loop has returned.
        const ULONGLONG end = GetTickCount64() + 20000;
        while (stopResult < 0 && GetTickCount64() < end) Sleep(20);
    });
    const UINT_PTR timer = SetTimer(nullptr, 0, 200, &StopFromTimer);
    ASSERT_NE(0u, timer);
    QueueErrorBox("open while the library closes");
    EXPECT_TRUE(PumpUntil([&] { return closer.Done(); }));
    EXPECT_EQ(0, stopResult.load()) << "the stop reported a worker that ended while it waited for an open box";

    StartErrorBoxQueue();
    BoxCloser next(1);
    QueueErrorBox("after a new start");
    EXPECT_TRUE(PumpUntil([&] { return next.Done(); }));
    EXPECT_EQ((std::vector<std::string>{"after a new start"}), next.Texts());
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
