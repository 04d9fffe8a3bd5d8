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
// does not schedule it (and then the thread's end, which is quick).
constexpr DWORD kStopWaitMs = 5000;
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
    thread_.Start([this](HANDLE stop) { ThreadMain(stop); });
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
    if (!thread_.Wait(kStopWaitMs)) {
        LogMessage("TDisplayEnabledChecker: поток не остановился вовремя и оставлен", logging::llError);
        return false;  // the marker stays: a thread that hung while being stopped
    }
    stopped_ = true;
    try {
        config::ClearRegistryEvent(names[0], names[1], names[2]);
    } catch (...) {
        LogCaught("TDisplayEnabledChecker: ", logging::llError);
    }
    return true;
}

void TDisplayEnabledChecker::Terminate() noexcept {
    terminated_ = true;
    thread_.RequestStop();
}

void TDisplayEnabledChecker::ThreadMain(HANDLE stop) {
    Execute(stop);
    // The last act on the shared state; the object itself belongs to CloseDLl and may be
    // freed as soon as the body has returned: nothing of it is touched after.
    TDisplayEnabledChecker* expected = this;
    EnabledChecker.compare_exchange_strong(expected, nullptr);
}

void TDisplayEnabledChecker::Execute(HANDLE stop) {
    while (!terminated_) {
        DWORD wait = WaitForSingleObject(stop, kProbePeriodMs);
        if (wait == WAIT_FAILED) Sleep(kFailedWaitPauseMs);
        if (wait != WAIT_TIMEOUT) continue;
        // The display thread probes and sets DisplayReady (DisplayThread.cpp); a request
        // it has not served yet is waited for, not repeated.
        try {
            if (DisplayPort > 0 && DisplayEnabled == 1) RequestProbe(stop);
        } catch (...) {
            LogCaught(kCheckerErrorPrefix, logging::llError);  // one bad pass must not end the thread
        }
    }
}

}  // namespace library
