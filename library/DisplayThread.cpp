#include "DisplayThread.h"

#include <objbase.h>

#include <atomic>
#include <deque>
#include <exception>
#include <utility>

#include "Boundary.h"
#include "Checker.h"
#include "DirectBackend.h"
#include "DirectProgrammes.h"
#include "Exceptions.h"
#include "Format.h"
#include "MessageWindow.h"
#include "Programmes.h"
#include "State.h"
#include "Win32.h"
#include "WorkerThread.h"

namespace library {

const char kLibraryWindowClass[] = "CustomerDisplayTimerWindow";
const char kOperationInProgress[] =
    "Обращение к дисплею отклонено: предыдущее обращение к нему ещё не завершено";

namespace {

const char kDisplayNotAnswering[] = "Дисплей покупателя не ответил за %d мс";
const char kNoWorkingPeriod[] = "Дисплей покупателя не подключён: CreateDLl не вызван или уже вызван CloseDLl";
const char kQueueFull[] = "Дисплей покупателя занят: очередь обращений к нему заполнена";

constexpr UINT kRunDeferredMessage = WM_APP + 2;  // what waited for an operation to end
// Jobs besides the outputs (which supersede each other) that may wait at once.
constexpr size_t kMaxQueued = 32;
// How long CloseDLl waits for the display thread to end after its last job.
constexpr DWORD kThreadEndWaitMs = 2000;

// Waits of the calling thread for the display thread in progress: host code that runs
// inside one of them (a handler of a message the component sent) cannot wait for the
// display thread, which waits for that handler.
thread_local int t_waitsInProgress = 0;

template <typename Wait>
auto CountedWait(Wait wait) {
    ++t_waitsInProgress;
    const auto result = wait();
    --t_waitsInProgress;
    return result;
}

DWORD WaitForDisplayThread(HANDLE handle, DWORD ms) {
    return CountedWait([&] { return rtl::WaitLettingHostIn(handle, ms); });
}

// ---- the library window and the operations on its thread ----------------------------

// Made and destroyed on the window's thread; read by every boundary that asks whether
// it runs on that thread.
std::atomic<HWND> g_window{nullptr};
std::atomic<DWORD> g_windowThread{0};
bool g_classRegistered = false;  // the window's thread, and the unloading one

// The window's thread only; each display thread has its own, so that one left behind
// in a call cannot block the next.
thread_local int g_operations = 0;
struct DeferredTick {
    bool pending = false;
    uint32_t generation = 0;  // of the timer when its tick arrived
};
thread_local DeferredTick g_deferredTicks[kWaitTimerId + 1];
thread_local bool g_runPosted = false;

bool OnWindowThread() noexcept {
    const DWORD thread = g_windowThread;
    return thread != 0 && thread == GetCurrentThreadId();
}

bool AnythingDeferred() noexcept {
    for (const DeferredTick& tick : g_deferredTicks)
        if (tick.pending) return true;
    return false;
}

void PostDeferredRun() noexcept {
    if (g_runPosted || !AnythingDeferred()) return;
    if (PostMessageA(g_window, kRunDeferredMessage, 0, 0)) g_runPosted = true;
}

// ---- the display thread ----------------------------------------------------------------

// Ends when the job has run, was superseded or was dropped; what it raised is kept for
// a caller that asked for it and still waits.
struct Ticket {
    rtl::UniqueHandle done{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    bool wantsError = false;
    bool abandoned = false;  // the caller stopped waiting; guarded by the thread's mutex
    std::exception_ptr error;
};

struct Item {
    enum Kind { Job, Probe } kind = Job;
    TJob job;
    std::shared_ptr<Ticket> ticket;
};

void Finish(const std::shared_ptr<Ticket>& ticket) noexcept {
    if (ticket && ticket->done) SetEvent(ticket->done.get());
}

class TDisplayThread : public std::enable_shared_from_this<TDisplayThread> {
public:
    // Starts the thread, which holds the object as long as it runs.
    static std::shared_ptr<TDisplayThread> Start() {
        auto thread = std::make_shared<TDisplayThread>();
        thread->Launch();
        return thread;
    }
    TDisplayThread() = default;

private:
    void Launch() {
        wake_.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        ready_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        lastRun_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        probeAnswered_.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        if (!wake_ || !ready_ || !lastRun_ || !probeAnswered_) rtl::RaiseOSError("CreateEvent", GetLastError());
        // The thread holds the object as long as it runs; its own reference to this
        // module keeps the code mapped even if the host unloads the library while a
        // component call hangs.
        worker_.Start([self = shared_from_this()](HANDLE) { self->Run(); });
        threadId_ = worker_.ThreadId();
        // Only the apartment and the window are waited for: the thread runs nothing else yet.
        rtl::WaitHandlingSentMessages(ready_.get());
        if (!started_) {
            worker_.Wait(INFINITE);
            rtl::RaiseOSError(startError_.failedCall.c_str(), startError_.errorCode, startError_.message);
        }
    }

public:
    TDisplayThread(const TDisplayThread&) = delete;
    TDisplayThread& operator=(const TDisplayThread&) = delete;

    DWORD ThreadId() const noexcept { return threadId_; }

    bool BusyTooLong() const noexcept {
        if (!busy_) return false;
        return GetTickCount() - busySince_.load() > BrightnessTimeOut.load();
    }

    // False when the queue is full. Work handed over while the thread is ending is
    // dropped with the rest of the working period (its ticket ends at once).
    bool Enqueue(Item item) {
        rtl::LockGuard<rtl::Mutex> guard(mutex_);
        if (stopping_) {
            Finish(item.ticket);
            return true;
        }
        TJob& job = item.job;
        if (item.kind == Item::Job) {
            for (auto it = queue_.begin(); it != queue_.end();) {
                TJob& pending = it->job;
                if (it->kind == Item::Job && job.output && pending.output) {
                    // Redrawn whole by the new output: only its timers are left to run.
                    pending.draw = nullptr;
                    pending.output = false;
                    Finish(it->ticket);
                }
                // A job that sets the timers sets them whatever came before.
                if (it->kind == Item::Job && !pending.draw && (job.timers || !pending.timers)) {
                    Finish(it->ticket);
                    it = queue_.erase(it);
                    continue;
                }
                ++it;
            }
            if (!job.output && queue_.size() >= kMaxQueued) return false;
        }
        queue_.push_back(std::move(item));
        SetEvent(wake_.get());
        return true;
    }

    // The caller stops waiting for `ticket`: an error it raises later is logged.
    void Abandon(const std::shared_ptr<Ticket>& ticket) {
        rtl::LockGuard<rtl::Mutex> guard(mutex_);
        ticket->abandoned = true;
    }

    bool RequestProbe(HANDLE wake) {
        {
            rtl::LockGuard<rtl::Mutex> guard(mutex_);
            if (stopping_) return false;
            if (!probeOutstanding_) {
                Item probe;
                probe.kind = Item::Probe;
                queue_.push_back(std::move(probe));
                probeOutstanding_ = true;
                SetEvent(wake_.get());
            }
        }
        HANDLE handles[2] = {probeAnswered_.get(), wake};
        return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
    }

    // `waitMs` 0: the thread ends by itself once it is free, without anybody waiting.
    bool Stop(std::function<void()> last, DWORD waitMs) {
        std::deque<Item> dropped;
        {
            rtl::LockGuard<rtl::Mutex> guard(mutex_);
            dropped.swap(queue_);
            last_ = std::move(last);
            stopping_ = true;
        }
        for (Item& item : dropped) Finish(item.ticket);
        SetEvent(wake_.get());
        if (waitMs == 0) return false;
        if (WaitForDisplayThread(lastRun_.get(), waitMs) != WAIT_OBJECT_0) {
            rtl::LockGuard<rtl::Mutex> guard(mutex_);
            abandoned_ = true;
            return false;
        }
        // Leaving the apartment is quick, and then the library can be unloaded at once.
        // Under the loader lock the thread cannot end: it is not waited for then.
        if (!rtl::HoldsLoaderLock()) CountedWait([&] { return worker_.Wait(kThreadEndWaitMs); });
        return true;
    }

private:
    void Run() {
        const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(init)) {
            const DWORD code = static_cast<DWORD>(init);
            startError_ = {"CoInitializeEx: " + rtl::SysErrorMessage(code), "EOSError", code, "CoInitializeEx"};
            SetEvent(ready_.get());
            return;
        }
        try {
            LibraryWindow();
            started_ = true;
        } catch (...) {
            startError_ = rtl::DescribeCurrentException();
        }
        SetEvent(ready_.get());
        if (started_) Loop();
        // A component that CloseDLl had to let go while this thread was in one of its
        // calls is released here, where it lives.
        if constexpr (UseDriverObject) Driver.ReleaseOrphans();
        DestroyLibraryWindow();
        // After the last job (the component is released): a CloseDLl that waits for it
        // under the loader lock returns before the apartment is left, which may unload
        // modules and so needs that lock.
        SetEvent(lastRun_.get());
        CoUninitialize();
    }

    void Loop() {
        for (;;) {
            Item item;
            bool have = false, stopping = false;
            {
                rtl::LockGuard<rtl::Mutex> guard(mutex_);
                stopping = stopping_;
                if (!stopping && !queue_.empty()) {
                    item = std::move(queue_.front());
                    queue_.pop_front();
                    have = true;
                }
            }
            if (stopping) {
                RunLast();
                return;
            }
            if (have) {
                Serve(item);
                // A host that calls without pause must not starve the timers and COM.
                DispatchPending();
                continue;
            }
            // The apartment's messages (COM's calls, the component's windows) and the
            // library window's timers flow while the thread waits for work.
            HANDLE wake = wake_.get();
            const DWORD wait = MsgWaitForMultipleObjectsEx(1, &wake, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            if (wait == WAIT_OBJECT_0 + 1)
                DispatchPending();
            else if (wait == WAIT_FAILED)
                Sleep(10);  // not a busy loop, whatever the system does
        }
    }

    static void DispatchPending() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    void Serve(Item& item) {
        busySince_ = GetTickCount();
        busy_ = true;
        if (item.kind == Item::Probe)
            ServeProbe();
        else
            RunJob(item);
        busy_ = false;
    }

    void RunJob(Item& item) {
        TJob& job = item.job;
        const std::shared_ptr<Ticket>& ticket = item.ticket;
        std::exception_ptr error;
        {
            rtl::FpuGuard fpu;
            try {
                RunOperation([&] {
                    if (job.draw) job.draw();
                    if (job.timers) job.timers();
                });
            } catch (...) {
                error = std::current_exception();
            }
        }
        bool report = error != nullptr;
        if (error && ticket && ticket->wantsError) {
            rtl::LockGuard<rtl::Mutex> guard(mutex_);
            if (!ticket->abandoned) {
                ticket->error = error;
                report = false;
            }
        }
        if (report) {
            try {
                std::rethrow_exception(error);
            } catch (...) {
                LogBoundaryFailure(job.prefix, job.level);
            }
        }
        Finish(ticket);
    }

    void ServeProbe() {
        // The settings may have changed since the checker looked at them. A probe that
        // does not finish is a display that did not answer.
        RunAtBoundary(kCheckerErrorPrefix, logging::llError, [] {
            if (DisplayPort > 0 && DisplayEnabled == 1) {
                DisplayReady = false;
                DisplayReady = ApplyBrightness();
            }
        });
        {
            rtl::LockGuard<rtl::Mutex> guard(mutex_);
            probeOutstanding_ = false;
        }
        SetEvent(probeAnswered_.get());
    }

    void RunLast() {
        std::function<void()> last;
        {
            rtl::LockGuard<rtl::Mutex> guard(mutex_);
            last = std::move(last_);
            // CloseDLl stopped waiting: the working period is over, and what it left
            // (the component) is no longer this thread's.
            if (abandoned_) last = nullptr;
        }
        busySince_ = GetTickCount();
        busy_ = true;
        if (last) RunAtBoundary("CloseDLL: ", logging::llError, last);
        busy_ = false;
    }

    rtl::WorkerThread worker_;  // the starting thread's; its stop is CloseDLl's
    DWORD threadId_ = 0;        // written before the thread can be asked anything
    rtl::UniqueHandle wake_;           // auto-reset: the queue changed, or the stop
    rtl::UniqueHandle ready_;          // the apartment and the window exist (or could not be made)
    rtl::UniqueHandle lastRun_;        // the last job has run and the window is gone
    rtl::UniqueHandle probeAnswered_;  // auto-reset
    // Written by the thread before it sets ready_, read by the starter after it.
    bool started_ = false;
    rtl::CaughtError startError_;
    // The operation in progress on the thread, for the host's side to see.
    std::atomic<bool> busy_{false};
    std::atomic<DWORD> busySince_{0};

    rtl::Mutex mutex_;
    std::deque<Item> queue_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    bool abandoned_ GUARDED_BY(mutex_) = false;  // CloseDLl gave up waiting for the last job
    bool probeOutstanding_ GUARDED_BY(mutex_) = false;
    std::function<void()> last_ GUARDED_BY(mutex_);
};

// The display thread of the open working period, or null; any thread may look (the
// std::atomic_load/atomic_store of shared pointers). A thread left behind by CloseDLl
// is forgotten here and holds its object itself.
std::shared_ptr<TDisplayThread> g_current;

std::shared_ptr<TDisplayThread> Current() noexcept { return std::atomic_load(&g_current); }

// ---- the library window's messages -------------------------------------------------

void FireTimer(TProgrammeTimer& timer) {
    RunAtBoundary(timer.HandlerPrefix(), logging::llError, [&timer] { timer.Fire(); });
}

void OnTimer(UINT_PTR id) {
    if constexpr (!UseDriverObject) {
        if (id == kFrameTimerId) return OnFrameTimer();
        if (id == kScreenTimerId) return OnScreenTimer();
    }
    TProgrammeTimer* timer = ProgrammeTimer(id);
    if (!timer) return;
    // Only the timer's own state and the system timer: safe inside an operation too.
    bool due = false;
    try {
        due = timer->Tick();
    } catch (...) {
        LogCaught(timer->HandlerPrefix(), logging::llError);
    }
    if (!due) return;
    if (g_operations > 0) {
        // Its programme would start component calls inside the ones in progress.
        g_deferredTicks[id] = {true, timer->Generation()};
        return;
    }
    FireTimer(*timer);
}

void RunDeferred() {
    g_runPosted = false;
    if (g_operations > 0) return;  // posted again when that operation ends
    for (UINT_PTR id = 0; id <= kWaitTimerId; ++id) {
        DeferredTick& tick = g_deferredTicks[id];
        if (!tick.pending) continue;
        tick.pending = false;
        TProgrammeTimer* timer = ProgrammeTimer(id);
        // A timer stopped or started again since its tick came has forgotten that tick.
        if (timer && timer->Generation() == tick.generation) FireTimer(*timer);
    }
}

LRESULT CALLBACK LibraryWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER: OnTimer(wParam); return 0;
    case kRunDeferredMessage: RunDeferred(); return 0;
    default: return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

}  // namespace

HWND LibraryWindow() {
    const DWORD self = GetCurrentThreadId();
    if (HWND window = g_window) {
        if (g_windowThread == self) return window;
        rtl::RaiseOSError("LibraryWindow", ERROR_WINDOW_OF_OTHER_THREAD,
                          rtl::Format("Окно библиотеки создано в потоке %u, обращение из потока %u невозможно",
                                      {static_cast<unsigned long>(g_windowThread.load()),
                                       static_cast<unsigned long>(self)}));
    }
    // From here on the window is this thread's, destroyed by DestroyLibraryWindow on it
    // (or with the thread, when CloseDLl left it behind).
    HWND window = rtl::CreateMessageWindow(kLibraryWindowClass, &LibraryWindowProc).release();
    g_classRegistered = true;
    g_windowThread = self;
    g_window = window;
    return window;
}

HWND ExistingLibraryWindow() noexcept { return g_window; }

void DestroyLibraryWindow(bool unregister) noexcept {
    if (g_window && OnWindowThread()) {
        HWND window = g_window.exchange(nullptr);
        g_windowThread = 0;
        DestroyWindow(window);
        tmAfterSale.WindowGone();
        tmWaitTimer.WindowGone();
        for (DeferredTick& tick : g_deferredTicks) tick.pending = false;
        g_runPosted = false;
        g_operations = 0;
    }
    if (unregister && !g_window && g_classRegistered) {
        rtl::UnregisterMessageWindowClass(kLibraryWindowClass);
        g_classRegistered = false;
    }
}

TOperationScope::TOperationScope() noexcept : counted_(OnWindowThread()) {
    if (counted_) ++g_operations;
}

TOperationScope::~TOperationScope() {
    if (counted_ && --g_operations == 0) PostDeferredRun();
}

bool OperationInProgress() noexcept { return OnWindowThread() && g_operations > 0; }

int OperationDepth() noexcept { return OnWindowThread() ? g_operations : 0; }

void RestoreOperationDepth(int depth) noexcept {
    if (!OnWindowThread()) return;
    g_operations = depth;
    if (depth == 0) PostDeferredRun();
}

void StartDisplayThread() {
    if (Current()) return;
    std::atomic_store(&g_current, TDisplayThread::Start());
}

bool DisplayThreadRunning() noexcept { return Current() != nullptr; }

bool OnDisplayThread() noexcept {
    const std::shared_ptr<TDisplayThread> thread = Current();
    return thread && thread->ThreadId() == GetCurrentThreadId();
}

bool WaitingForDisplayThread() noexcept { return t_waitsInProgress > 0; }

bool DisplayBusyTooLong() noexcept {
    const std::shared_ptr<TDisplayThread> thread = Current();
    return thread && thread->BusyTooLong();
}

bool RunOnDisplayThread(TJob job, DWORD waitMs) {
    const std::shared_ptr<TDisplayThread> thread = Current();
    if (!thread) return false;
    Item item;
    item.job = std::move(job);
    item.ticket = std::make_shared<Ticket>();
    if (!item.ticket->done) rtl::RaiseOSError("CreateEvent", GetLastError());
    std::shared_ptr<Ticket> ticket = item.ticket;
    const bool known = thread->BusyTooLong();
    if (!thread->Enqueue(std::move(item))) throw rtl::Exception(kQueueFull);
    if (known) return false;
    return WaitForDisplayThread(ticket->done.get(), waitMs) == WAIT_OBJECT_0;
}

void AskDisplayThread(const std::function<void()>& body, DWORD waitMs, const char* prefix) {
    const std::shared_ptr<TDisplayThread> thread = Current();
    if (!thread) throw rtl::Exception(kNoWorkingPeriod);
    if (thread->ThreadId() == GetCurrentThreadId()) return body();
    Item item;
    item.job.prefix = prefix;
    item.job.draw = body;
    item.ticket = std::make_shared<Ticket>();
    item.ticket->wantsError = true;
    if (!item.ticket->done) rtl::RaiseOSError("CreateEvent", GetLastError());
    std::shared_ptr<Ticket> ticket = item.ticket;
    if (!thread->Enqueue(std::move(item))) throw rtl::Exception(kQueueFull);
    if (WaitForDisplayThread(ticket->done.get(), waitMs) != WAIT_OBJECT_0) {
        thread->Abandon(ticket);
        // It may have ended just now; what it raised is then still ours.
        if (WaitForSingleObject(ticket->done.get(), 0) != WAIT_OBJECT_0)
            throw EDisplayNotAnswering(rtl::Format(kDisplayNotAnswering, {static_cast<unsigned long>(waitMs)}));
    }
    if (ticket->error) std::rethrow_exception(ticket->error);
}

bool RequestProbe(HANDLE wake) {
    const std::shared_ptr<TDisplayThread> thread = Current();
    return thread && thread->RequestProbe(wake);
}

bool StopDisplayThread(std::function<void()> last, DWORD waitMs) {
    const std::shared_ptr<TDisplayThread> thread = std::atomic_exchange(&g_current, std::shared_ptr<TDisplayThread>());
    if (!thread) return true;
    if (t_waitsInProgress > 0) {
        // Called from host code inside a wait for the display thread: the last job runs
        // as soon as the work in progress ends, and the thread then ends by itself.
        thread->Stop(std::move(last), 0);
        return true;
    }
    if (thread->Stop(std::move(last), waitMs)) return true;
    // The thread keeps its window; a later working period must not find it.
    g_window = nullptr;
    g_windowThread = 0;
    return false;
}

}  // namespace library
