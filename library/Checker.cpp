#include "Checker.h"

#include "Exceptions.h"
#include "DisplayThread.h"
#include "StructuredGuard.h"
#include "State.h"
#include "CnfAndRegistry.h"

namespace library {

namespace {
constexpr DWORD kProbePeriodMs = 10000;
// The thread needs nothing from any other to stop; this only bounds a system that
// does not schedule it.
constexpr DWORD kStopWaitMs = 5000;
constexpr DWORD kThreadEndWaitMs = 2000;
// A failed wait (the event could not be made at load) must not turn the loop into a
// busy one.
constexpr DWORD kFailedWaitPauseMs = 100;
}  // namespace

std::atomic<TDisplayEnabledChecker*> EnabledChecker{nullptr};
const char kCheckerErrorPrefix[] = "Ошибка в потоке TDisplayEnabledChecker: ";

bool ApplyBrightness() {
    try {
        return Driver.PutBrightness(DisplayBrightness) < BrightnessTimeOut;
    } catch (const rtl::EExternalException&) {
        throw;  // a fault in the component is a defect to report, not a display gone quiet
    } catch (...) {
        return false;
    }
}

TDisplayEnabledChecker::TDisplayEnabledChecker() {
    // The thread keeps this module mapped until it has left its code, even if the host
    // unloads the library without CloseDLl.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadMain), &self);
    module_ = self;
    finished_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    DWORD id = 0;
    if (finished_) handle_.reset(CreateThread(nullptr, 0, &ThreadMain, this, 0, &id));
    if (!handle_) {
        DWORD error = GetLastError();
        if (module_) FreeLibrary(module_);
        rtl::RaiseOSError(finished_ ? "CreateThread" : "CreateEvent", error);
    }
    threadId_ = id;
}

TDisplayEnabledChecker::~TDisplayEnabledChecker() { Stop(); }

bool TDisplayEnabledChecker::Stop() noexcept {
    if (stopped_) return true;
    const char* names[] = {"CustomerDisplay", "TThread", "TDisplayEnabledChecker"};
    try {
        config::SetRegistryEvent(names[0], names[1], names[2]);
    } catch (...) {
        LogCaught("TDisplayEnabledChecker: ", logging::llError);
    }
    Terminate();
    if (rtl::WaitLettingHostIn(finished_.get(), kStopWaitMs) != WAIT_OBJECT_0) {
        LogMessage("TDisplayEnabledChecker: поток не остановился вовремя и оставлен", logging::llError);
        return false;  // the marker stays: a thread that hung while being stopped
    }
    stopped_ = true;
    // Its last step, leaving the library, is quick; then the library can be unloaded at
    // once. Under the loader lock the thread cannot end: it is not waited for then.
    if (!rtl::HoldsLoaderLock()) rtl::WaitLettingHostIn(handle_.get(), kThreadEndWaitMs);
    try {
        config::ClearRegistryEvent(names[0], names[1], names[2]);
    } catch (...) {
        LogCaught("TDisplayEnabledChecker: ", logging::llError);
    }
    return true;
}

void TDisplayEnabledChecker::Terminate() noexcept {
    terminated_ = true;
    if (CheckerWakeEvent) SetEvent(CheckerWakeEvent.get());
}

DWORD WINAPI TDisplayEnabledChecker::ThreadMain(void* param) {
    TDisplayEnabledChecker* self = static_cast<TDisplayEnabledChecker*>(param);
    HMODULE module = self->module_;
    self->Execute();
    // The last act on the shared state; the object itself belongs to CloseDLl.
    TDisplayEnabledChecker* expected = self;
    EnabledChecker.compare_exchange_strong(expected, nullptr);
    // The object may be freed as soon as this is set: nothing of it is touched after.
    SetEvent(self->finished_.get());
    if (module) FreeLibraryAndExitThread(module, 0);
    return 0;
}

void TDisplayEnabledChecker::Execute() {
    while (!terminated_) {
        DWORD wait = WaitForSingleObject(CheckerWakeEvent.get(), kProbePeriodMs);
        if (wait == WAIT_FAILED) Sleep(kFailedWaitPauseMs);
        if (wait != WAIT_TIMEOUT) continue;
        // The display thread probes and sets DisplayReady (DisplayThread.cpp); a request
        // it has not served yet is waited for, not repeated.
        try {
            if (DisplayPort > 0 && DisplayEnabled == 1) RequestProbe(CheckerWakeEvent.get());
        } catch (...) {
            LogCaught(kCheckerErrorPrefix, logging::llError);  // one bad pass must not end the thread
        }
    }
}

}  // namespace library
