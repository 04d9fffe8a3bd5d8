// The one way the shipped programs run a thread of their own. The thread holds a
// reference to the module its code lives in and drops it as its very last act
// (FreeLibraryAndExitThread), so a host that unloads the library while a thread is
// still inside it (a hung device call) never has code unmapped under that thread.
// Each thread has a stop event the owner sets; the thread's body waits on it beside
// its own events. The owner stops the thread with one wait that takes a limit and
// serves what the waiting thread must serve meanwhile (COM's calls into its
// apartment, messages sent to its windows): a body that sends to the owner's thread
// must not deadlock the stop. A thread that does not stop in time is either left to
// itself (it keeps what it shares with the owner alive) or, where the caller decides
// so and logs it, ended by force.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "Win32.h"

namespace rtl {

class WorkerThread {
public:
    // The body: runs on the new thread, given the stop event (manual-reset). An
    // exception that leaves it ends the thread quietly: a body that must not end on
    // one bad pass catches and logs inside its loop.
    using Body = std::function<void(HANDLE stop)>;

    WorkerThread() = default;
    // Asks a thread still running to stop and forgets it without waiting: what it
    // shares with the owner stays alive until it ends.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    WorkerThread(WorkerThread&&) noexcept = default;
    WorkerThread& operator=(WorkerThread&&) noexcept;

    // Starts `body` on a new thread (`stackSize` 0: the program's default). Raises
    // rtl::EOSError (with the failed call) when the thread cannot be made. An owner
    // holds one thread at a time: start again once the last has stopped or is forgotten.
    void Start(Body body, unsigned stackSize = 0);

    // A thread was started and not yet forgotten.
    explicit operator bool() const noexcept { return shared_ != nullptr; }
    DWORD ThreadId() const noexcept;
    HANDLE Handle() const noexcept;
    // Set once the body has returned; the thread then only leaves the module.
    HANDLE Finished() const noexcept;
    HANDLE StopEvent() const noexcept;

    // Sets the stop event; the body ends at its next wait.
    void RequestStop() noexcept;
    // Waits up to `limitMs` for the body to return, serving meanwhile what the calling
    // thread must serve (WaitLettingHostIn). True when it has returned; the thread is
    // then also given what is left of `limitMs` to leave the module, unless the caller
    // holds the loader lock (no thread can end until it lets go) or `waitForEnd` is
    // false.
    bool Wait(DWORD limitMs, bool waitForEnd = true) noexcept;
    // RequestStop, then Wait. False when the body did not return in time: the thread is
    // still running and still owned here.
    bool Stop(DWORD limitMs) noexcept;
    // Ends the thread without its consent. Only for a thread stuck where nothing else
    // reaches it; the caller decides and logs it. The locks it held stay held; its
    // module reference is given back once it has ended. Waits up to `limitMs` for the
    // end.
    void Terminate(DWORD limitMs) noexcept;
    // Forgets the thread without stopping it: it ends by itself with what it holds.
    void Detach() noexcept { shared_.reset(); }

private:
    struct Shared;
    static DWORD WINAPI Main(void* param);

    std::shared_ptr<Shared> shared_;
};

}  // namespace rtl
