// The worker-thread owner, the message-only window of a thread and the owner template,
// with real threads, windows and handles. Waits have generous limits; nothing sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "MessageWindow.h"
#include "Win32.h"
#include "WorkerThread.h"

namespace rtl {
namespace {

constexpr DWORD kGenerousMs = 10000;

UniqueHandle NewEvent(bool manual) { return UniqueHandle(CreateEventA(nullptr, manual, FALSE, nullptr)); }

bool Signalled(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

TEST(WorkerThread, RunsTheBodyOnAThreadOfItsOwnAndStopsItThroughTheStopEvent) {
    std::atomic<DWORD> bodyThread{0};
    UniqueHandle running = NewEvent(true);
    WorkerThread worker;
    worker.Start([&](HANDLE stop) {
        bodyThread = GetCurrentThreadId();
        SetEvent(running.get());
        WaitForSingleObject(stop, INFINITE);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(running.get(), kGenerousMs));
    EXPECT_EQ(worker.ThreadId(), bodyThread.load());
    EXPECT_NE(GetCurrentThreadId(), bodyThread.load());
    EXPECT_FALSE(Signalled(worker.Finished()));

    EXPECT_TRUE(worker.Stop(kGenerousMs));
    EXPECT_TRUE(Signalled(worker.Finished()));
    // The thread itself has ended too: the wait covers its leaving the module.
    EXPECT_TRUE(Signalled(worker.Handle()));
}

// A body that ignores the stop is not waited for beyond the limit; forgotten, it ends by
// itself later with what it shares, and the owner's object can go meanwhile.
TEST(WorkerThread, ABodyThatDoesNotStopIsGivenUpAfterTheLimitAndEndsLaterByItself) {
    UniqueHandle release = NewEvent(true);
    UniqueHandle finished;
    {
        WorkerThread worker;
        const HANDLE gate = release.get();
        worker.Start([gate](HANDLE) { WaitForSingleObject(gate, INFINITE); });
        const DWORD start = GetTickCount();
        EXPECT_FALSE(worker.Stop(50));
        EXPECT_GE(GetTickCount() - start, 40u);
        HANDLE copy = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), worker.Finished(), GetCurrentProcess(), &copy, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
        finished.reset(copy);
        worker.Detach();
    }
    SetEvent(release.get());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(finished.get(), kGenerousMs));
}

// The body sends to a window of the stopping thread while that thread waits for it: the
// stop serves the message instead of both threads waiting for each other.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
        ++*reinterpret_cast<int*>(lParam);
        return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(WorkerThread, TheStopServesWhatTheBodySendsToTheStoppingThread) {
    UniqueWindow window = CreateMessageWindow("CdWorkerThreadTestWindow", &CountingProc);
    ASSERT_TRUE(window);
    int served = 0;
    WorkerThread worker;
    const HWND target = window.get();
    worker.Start([target, &served](HANDLE stop) {
        WaitForSingleObject(stop, INFINITE);
        SendMessageA(target, WM_APP, 0, reinterpret_cast<LPARAM>(&served));
    });
    EXPECT_TRUE(worker.Stop(kGenerousMs));
    EXPECT_EQ(1, served);
    window.reset();
    UnregisterMessageWindowClass("CdWorkerThreadTestWindow");
}

TEST(WorkerThread, AnExceptionLeavingTheBodyEndsTheThreadQuietly) {
    WorkerThread worker;
    worker.Start([](HANDLE) { throw std::runtime_error("one bad pass"); });
    EXPECT_TRUE(worker.Wait(kGenerousMs));
    EXPECT_TRUE(Signalled(worker.Finished()));
}

TEST(WorkerThread, TerminateEndsAThreadStuckWhereNothingReachesIt) {
    UniqueHandle never = NewEvent(true);
    WorkerThread worker;
    const HANDLE gate = never.get();
    worker.Start([gate](HANDLE) { WaitForSingleObject(gate, INFINITE); });
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), worker.Handle(), GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    UniqueHandle thread(copy);
    EXPECT_FALSE(worker.Stop(20));
    worker.Terminate(kGenerousMs);
    EXPECT_FALSE(worker);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.get(), kGenerousMs));
}

TEST(WorkerThread, ANeverStartedOwnerStopsAtOnce) {
    WorkerThread worker;
    EXPECT_FALSE(worker);
    EXPECT_TRUE(worker.Stop(0));
    EXPECT_EQ(0u, worker.ThreadId());
}

// Every timer of the thread is an id on its window, delivered by the thread's own loop.
LRESULT CALLBACK TimerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        KillTimer(window, wParam);
        PostThreadMessageA(GetCurrentThreadId(), WM_APP + 1, wParam, 0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(MessageWindow, ATimerIdOnTheThreadsWindowArrivesThroughItsLoop) {
    UniqueWindow window = CreateMessageWindow("CdMessageWindowTestWindow", &TimerProc);
    ASSERT_TRUE(window);
    // The class is registered once; a second window of it is made all the same.
    UniqueWindow second = CreateMessageWindow("CdMessageWindowTestWindow", &TimerProc);
    ASSERT_TRUE(second);
    // Message-only: found among the message-only windows.
    EXPECT_NE(nullptr, FindWindowExA(HWND_MESSAGE, nullptr, "CdMessageWindowTestWindow", nullptr));
    StartWindowTimer(window.get(), 7, 0);  // below the minimum: runs at the minimum
    const DWORD start = GetTickCount();
    UINT_PTR fired = 0;
    MSG msg;
    while (!fired && GetTickCount() - start < kGenerousMs) {
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            continue;
        }
        if (msg.message == WM_APP + 1) fired = msg.wParam;
        DispatchMessageA(&msg);
    }
    EXPECT_EQ(7u, fired);
    window.reset();
    second.reset();
    UnregisterMessageWindowClass("CdMessageWindowTestWindow");
}

TEST(UniqueAny, NullAndTheFamilysInvalidValueHoldNothingAndEveryHeldHandleIsClosedOnce) {
    UniqueFile none(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(none);
    UniqueFile null(nullptr);
    EXPECT_FALSE(null);
    EXPECT_EQ(INVALID_HANDLE_VALUE, null.get());
    UniqueHandle empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(nullptr, empty.get());

    HANDLE raw = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD flags = 0;
    {
        UniqueHandle owner(raw);
        EXPECT_TRUE(owner);
        UniqueHandle moved(std::move(owner));
        EXPECT_FALSE(owner);
        EXPECT_EQ(raw, moved.get());
        EXPECT_TRUE(GetHandleInformation(raw, &flags));
    }
    EXPECT_FALSE(GetHandleInformation(raw, &flags)) << "closed when its owner went";

    raw = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    UniqueHandle kept(raw);
    HANDLE released = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_TRUE(GetHandleInformation(released, &flags)) << "released, not closed";
    CloseHandle(released);

    UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, key.put()));
    EXPECT_TRUE(key);

    WIN32_FIND_DATAA found;
    UniqueFindHandle missing(FindFirstFileA("C:\\no such folder here\\*", &found));
    EXPECT_FALSE(missing);
}

TEST(ThisModule, IsTheModuleThatHoldsTheCallingCode) {
    EXPECT_EQ(GetModuleHandleA(nullptr), ThisModule());
    UniqueModule reference = ReferenceThisModule();
    EXPECT_EQ(ThisModule(), reference.get());
}

}  // namespace
}  // namespace rtl
