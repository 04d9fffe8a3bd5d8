#include "WorkerThread.h"

#include "Exceptions.h"

namespace rtl {

struct WorkerThread::Shared {
    Body body;                // the thread's; destroyed there before it signals finished
    UniqueModule module;      // the thread's, taken over by it as it ends
    UniqueHandle thread;
    UniqueHandle stop;        // manual-reset: set by the owner
    UniqueHandle finished;    // manual-reset: set by the thread when the body returned
    DWORD id = 0;
};

WorkerThread::~WorkerThread() { RequestStop(); }

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
        RequestStop();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

void WorkerThread::Start(Body body, unsigned stackSize) {
    auto shared = std::make_shared<Shared>();
    shared->body = std::move(body);
    shared->module = ReferenceThisModule();
    shared->stop.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    shared->finished.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!shared->stop || !shared->finished) RaiseOSError("CreateEvent", GetLastError());
    auto* held = new std::shared_ptr<Shared>(shared);
    shared->thread.reset(CreateThread(nullptr, stackSize, &Main, held, 0, &shared->id));
    if (!shared->thread) {
        const DWORD error = GetLastError();
        delete held;  // the module reference goes with it
        RaiseOSError("CreateThread", error);
    }
    shared_ = std::move(shared);
}

DWORD WINAPI WorkerThread::Main(void* param) {
    HMODULE module = nullptr;
    {
        std::unique_ptr<std::shared_ptr<Shared>> held(static_cast<std::shared_ptr<Shared>*>(param));
        Shared& self = **held;
        try {
            self.body(self.stop.get());
        } catch (...) {
        }
        self.body = nullptr;
        module = self.module.release();
        SetEvent(self.finished.get());
    }
    // The last act: nothing of the module's code runs after the reference goes.
    if (module) FreeLibraryAndExitThread(module, 0);
    return 0;
}

DWORD WorkerThread::ThreadId() const noexcept { return shared_ ? shared_->id : 0; }
HANDLE WorkerThread::Handle() const noexcept { return shared_ ? shared_->thread.get() : nullptr; }
HANDLE WorkerThread::Finished() const noexcept { return shared_ ? shared_->finished.get() : nullptr; }
HANDLE WorkerThread::StopEvent() const noexcept { return shared_ ? shared_->stop.get() : nullptr; }

void WorkerThread::RequestStop() noexcept {
    if (shared_) SetEvent(shared_->stop.get());
}

bool WorkerThread::Wait(DWORD limitMs, bool waitForEnd) noexcept {
    if (!shared_) return true;
    const DWORD start = GetTickCount();
    if (WaitLettingHostIn(shared_->finished.get(), limitMs) != WAIT_OBJECT_0) return false;
    // Leaving the module is quick, and then the library can be unloaded at once. Under
    // the loader lock the thread cannot end: it is not waited for then.
    if (waitForEnd && !HoldsLoaderLock()) {
        const DWORD elapsed = GetTickCount() - start;  // unsigned: right across the wrap
        const DWORD left = limitMs == INFINITE ? INFINITE : (elapsed < limitMs ? limitMs - elapsed : 0);
        WaitLettingHostIn(shared_->thread.get(), left);
    }
    return true;
}

bool WorkerThread::Stop(DWORD limitMs) noexcept {
    RequestStop();
    return Wait(limitMs);
}

void WorkerThread::Terminate(DWORD limitMs) noexcept {
    if (!shared_) return;
    TerminateThread(shared_->thread.get(), 1);
    // The module reference of a thread that ended before taking it is dropped here;
    // what the thread kept on its stack (its share of the state) is lost with it.
    if (WaitForSingleObject(shared_->thread.get(), limitMs) == WAIT_OBJECT_0) shared_->module.reset();
    shared_.reset();
}

}  // namespace rtl
