#include "ErrorBoxQueue.h"

#include <process.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "Win32.h"

namespace logging {

namespace {

constexpr UINT kDrainMessage = WM_APP + 0x3B1;
constexpr const char* kWindowClass = "CustomerDisplayErrorBoxQueue";
constexpr DWORD kStopLimitMs = 5000;

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

class TEMThread;

// One running set. The queue and its lock are touched by producers (append) and by the
// drain step on the starting thread (take one); the worker never touches the queue.
struct ErrorBoxQueue {
    rtl::CriticalSection lock;           // guards texts
    std::deque<std::string> texts;       // oldest first
    rtl::UniqueHandle event;             // auto-reset: texts were queued
    rtl::UniqueHandle quit;              // manual-reset: the worker is to end
    HWND window = nullptr;               // message-only, owned by the starting thread
    DWORD ownerThread = 0;
    std::atomic<bool> stopping{false};   // set on the starting thread before the worker is stopped
    std::unique_ptr<TEMThread> worker;
};

std::mutex g_startLock;                  // guards g_queue and g_defaultLogName
ErrorBoxQueue* g_queue = nullptr;
std::string g_defaultLogName;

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
            std::lock_guard<rtl::CriticalSection> guard(q.lock);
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

class TEMThread {
public:
    explicit TEMThread(ErrorBoxQueue& queue) : queue_(queue) {
        unsigned id = 0;
        handle_.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &TEMThread::Entry, this, 0, &id)));
    }
    ~TEMThread() { Stop(); }
    TEMThread(const TEMThread&) = delete;
    TEMThread& operator=(const TEMThread&) = delete;

    // Ends the loop; true when the worker has ended. The worker may be inside
    // SendMessage to this very thread, so the wait lets sent messages through (the
    // drain step returns at once while stopping). It does not end while the drain step
    // it waits for shows a box further down this thread's stack.
    bool Stop() {
        if (!handle_) return true;
        SetEvent(queue_.quit.get());
        const DWORD start = GetTickCount();
        HANDLE thread = handle_.get();
        for (;;) {
            const DWORD elapsed = GetTickCount() - start;  // unsigned: right across the wrap
            const DWORD left = elapsed < kStopLimitMs ? kStopLimitMs - elapsed : 0;
            const DWORD woke = MsgWaitForMultipleObjects(1, &thread, FALSE, left, QS_SENDMESSAGE);
            if (woke == WAIT_OBJECT_0) break;
            if (woke != WAIT_OBJECT_0 + 1) return false;
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        handle_.reset();
        return true;
    }

private:
    static unsigned __stdcall Entry(void* self) {
        static_cast<TEMThread*>(self)->Run();
        return 0;
    }

    void Run() {
        const HANDLE waits[] = {queue_.event.get(), queue_.quit.get()};
        for (;;) {
            try {
                const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                if (woke != WAIT_OBJECT_0) return;
                if (queue_.window)
                    SendMessageA(queue_.window, kDrainMessage, 0, reinterpret_cast<LPARAM>(&queue_));
                else
                    DrainStep(queue_);  // no window could be made: show the boxes from here
            } catch (...) {
                // Keep going: the next text gets its own chance.
            }
        }
    }

    ErrorBoxQueue& queue_;
    rtl::UniqueHandle handle_;
};

std::string LogNameOf(const std::string& exePath) {
    const size_t slash = exePath.find_last_of("\\/");
    const size_t dot = exePath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? exePath.substr(0, dot) : exePath) + ".LOG";
}

}  // namespace

void StartErrorBoxQueue() {
    std::lock_guard<std::mutex> guard(g_startLock);
    g_defaultLogName = LogNameOf(rtl::ExePath());
    if (g_queue) return;

    auto queue = std::make_unique<ErrorBoxQueue>();
    queue->event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    queue->quit.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!queue->event || !queue->quit) return;

    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &QueueWindowProc;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kWindowClass;
    RegisterClassExA(&wc);  // may exist from an earlier start
    queue->window = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    queue->ownerThread = GetCurrentThreadId();
    queue->worker = std::make_unique<TEMThread>(*queue);
    g_queue = queue.release();
}

bool StopErrorBoxQueue() {
    std::unique_ptr<ErrorBoxQueue> queue;
    {
        std::lock_guard<std::mutex> guard(g_startLock);
        queue.reset(std::exchange(g_queue, nullptr));
    }
    if (!queue) return true;
    queue->stopping = true;
    const bool ended = queue->worker->Stop();
    // A worker still waiting in SendMessage sees the window gone and returns.
    if (queue->window) DestroyWindow(queue->window);
    UnregisterClassA(kWindowClass, ThisModule());
    if (!ended) {
        // The worker and a drain step further down this thread's stack still use the
        // set: it stays allocated, deliberately, and the worker ends once the box closes.
        queue.release();
        return false;
    }
    return true;
}

void QueueErrorBox(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_startLock);
    if (!g_queue) return;
    {
        std::lock_guard<rtl::CriticalSection> lock(g_queue->lock);
        g_queue->texts.push_back(text);
    }
    SetEvent(g_queue->event.get());
}

std::string DefaultLogName() {
    std::lock_guard<std::mutex> guard(g_startLock);
    return g_defaultLogName;
}

}  // namespace logging
