#include "ErrorBoxQueue.h"

#include <atomic>
#include <deque>
#include <memory>

#include "MessageWindow.h"
#include "ThreadSafety.h"
#include "Win32.h"
#include "WorkerThread.h"

namespace logging {

namespace {

constexpr UINT kDrainMessage = WM_APP + 0x3B1;
constexpr const char* kWindowClass = "CustomerDisplayErrorBoxQueue";
constexpr DWORD kStopLimitMs = 5000;

// One running set. The queue and its lock are touched by producers (append) and by the
// drain step on the starting thread (take one); the worker never touches the queue.
struct ErrorBoxQueue {
    rtl::CriticalSection lock;
    std::deque<std::string> texts GUARDED_BY(lock);  // oldest first
    rtl::UniqueHandle event;             // auto-reset: texts were queued; made before the worker starts
    rtl::UniqueWindow window;            // message-only, the starting thread's (made and destroyed there)
    std::atomic<bool> stopping{false};   // set on the starting thread before the worker is stopped
    rtl::WorkerThread worker;            // started and stopped by the starting thread
};

rtl::Mutex g_startLock;
ErrorBoxQueue* g_queue GUARDED_BY(g_startLock) = nullptr;
std::string g_defaultLogName GUARDED_BY(g_startLock);

// The box's owner: the showing thread's active window as it is now (the window active
// when the queue started may be gone, or another may be in front), if it still is one.
HWND BoxOwner() {
    HWND active = GetActiveWindow();
    return active && IsWindow(active) ? active : nullptr;
}

// Shows every queued text, oldest first; a text queued while a box is open is shown
// after it within the same step. Runs on the starting thread.
void DrainStep(ErrorBoxQueue& q) {
    for (;;) {
        if (q.stopping) return;
        std::string text;
        {
            rtl::LockGuard<rtl::CriticalSection> guard(q.lock);
            if (q.texts.empty()) return;
            text = std::move(q.texts.front());
            q.texts.pop_front();
        }
        // Outside the lock: producers never wait for the operator.
        MessageBoxA(BoxOwner(), text.c_str(), kErrorBoxCaption, MB_ICONWARNING | MB_OK);
    }
}

LRESULT CALLBACK QueueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kDrainMessage) {
        try {
            DrainStep(*reinterpret_cast<ErrorBoxQueue*>(lParam));
        } catch (...) {
            // A window procedure is an outer boundary: nothing may leave it.
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The worker: sleeps until texts are queued and then has the starting thread show them
// (it sends the drain step there), so a box is owned by the windows of the thread that
// runs the host's user interface.
void RunWorker(ErrorBoxQueue& queue, HANDLE stop) {
    const HANDLE waits[] = {queue.event.get(), stop};
    for (;;) {
        try {
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (woke != WAIT_OBJECT_0) return;
            if (queue.window)
                SendMessageA(queue.window.get(), kDrainMessage, 0, reinterpret_cast<LPARAM>(&queue));
            else
                DrainStep(queue);  // no window could be made: show the boxes from here
        } catch (...) {
            // Keep going: the next text gets its own chance.
        }
    }
}

std::string LogNameOf(const std::string& exePath) {
    const size_t slash = exePath.find_last_of("\\/");
    const size_t dot = exePath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? exePath.substr(0, dot) : exePath) + ".LOG";
}

}  // namespace

void StartErrorBoxQueue() {
    rtl::LockGuard<rtl::Mutex> guard(g_startLock);
    g_defaultLogName = LogNameOf(rtl::ExePath());
    if (g_queue) return;

    auto queue = std::make_unique<ErrorBoxQueue>();
    queue->event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!queue->event) return;
    try {
        queue->window = rtl::CreateMessageWindow(kWindowClass, &QueueWindowProc);
    } catch (...) {
        // Without the window the worker shows the boxes itself.
    }
    ErrorBoxQueue& q = *queue;
    try {
        queue->worker.Start([&q](HANDLE stop) { RunWorker(q, stop); });
    } catch (...) {
        // Without a worker the texts stay queued, as before any start.
    }
    g_queue = queue.release();
}

bool StopErrorBoxQueue() {
    std::unique_ptr<ErrorBoxQueue> queue;
    {
        rtl::LockGuard<rtl::Mutex> guard(g_startLock);
        queue.reset(std::exchange(g_queue, nullptr));
    }
    if (!queue) return true;
    queue->stopping = true;
    // The worker may be inside SendMessage to this very thread, so the wait lets sent
    // messages through (the drain step returns at once while stopping). It does not end
    // while the drain step it waits for shows a box further down this thread's stack.
    const bool ended = queue->worker.Stop(kStopLimitMs);
    // A worker still waiting in SendMessage sees the window gone and returns.
    queue->window.reset();
    rtl::UnregisterMessageWindowClass(kWindowClass);
    if (!ended) {
        // The worker and a drain step further down this thread's stack still use the
        // set: it stays allocated, deliberately, and the worker ends once the box closes.
        queue.release();
        return false;
    }
    return true;
}

void QueueErrorBox(const std::string& text) {
    rtl::LockGuard<rtl::Mutex> guard(g_startLock);
    if (!g_queue) return;
    {
        rtl::LockGuard<rtl::CriticalSection> lock(g_queue->lock);
        g_queue->texts.push_back(text);
    }
    SetEvent(g_queue->event.get());
}

std::string DefaultLogName() {
    rtl::LockGuard<rtl::Mutex> guard(g_startLock);
    return g_defaultLogName;
}

}  // namespace logging
