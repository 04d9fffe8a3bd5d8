// Library load and unload, CreateDLl and CloseDLl.
//
// Not here yet (the start-up work completes it): the report of a hung shut-down
// from the registry, the display settings and programmes read from cnf.ini, the
// registration retry with regsvr32 when the component cannot be created, the
// Enable check, the checker thread with its start-up brightness probe, and the
// StartUnloadTime marker around its stop. The settings keep their built-in values
// and the programmes their built-in texts until then.
#include <windows.h>

#include <mutex>

#include "Exceptions.h"
#include "Format.h"
#include "Fpu.h"
#include "MainForm.h"
#include "Programmes.h"
#include "State.h"

namespace library {

namespace {

// Creates `folder` and any missing parents; `folder` ends with a backslash.
void ForceDirectories(const std::string& folder) {
    for (size_t i = 0; i < folder.size(); ++i) {
        if (folder[i] != '\\' || i == 0 || folder[i - 1] == ':') continue;
        std::string part = folder.substr(0, i);
        if (part.size() >= 2 && part[0] == '\\' && part[1] == '\\' && part.find('\\', 2) == std::string::npos)
            continue;  // the server part of a UNC path
        CreateDirectoryA(part.c_str(), nullptr);
    }
}

}  // namespace

void LibraryLoad(HINSTANCE instance) noexcept {
    rtl::FpuGuard fpu;
    LibraryInstance = instance;
    try {
        HostDir = rtl::ExeDirectory();
        ForceDirectories(HostDir + "LogFiles\\");
        DisplayLog = new logging::TLDSLogger(HostDir + "LogFiles\\CustomerDisplay.log");
        DisplayLog->SetPrefix(
            rtl::Format("[ver %.2f]", {LibraryVersion / 100.0}, rtl::FormatSettings::UserLocale()));
    } catch (...) {
        // Without a log the library still works; its records are lost.
    }
    CheckerWakeEvent.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

void LibraryUnload(bool processTerminating) noexcept {
    if (processTerminating) return;  // other threads are gone; their objects may be in any state
    delete DisplayLog;
    DisplayLog = nullptr;
    DestroyTimerWindow();
    CheckerWakeEvent.reset();
}

void CreateDLlOp(void* hostApplication) {
    if (!HostApplication) HostApplication = hostApplication;
    if (UseDriverObject) {
        // A driver thread left without an object would keep the library loaded.
        auto stopDriver = rtl::MakeScopeExit([] { Driver.Stop(); });
        Driver.Create(kDriverProgId);
        stopDriver.release();
    }
    DriverCreated = true;
    DisplayReady = true;
    try {
        Driver.GetRunStrState(1);  // only whether the call works matters
        RunStringSupported = true;
    } catch (const rtl::Exception&) {
        RunStringSupported = false;
    }
    PowerOnInfo.Line1 = " ДОБРО ПОЖАЛОВАТЬ!";
    TimeOutInfo.Line1 = "СПАСИБО ЗА ПОКУПКУ!";
    TimeOutInfo.TimeOut = 1.0 / 1440;
    OnSaleInfo.Line1 = "СПАСИБО ЗА ПОКУПКУ!";
    OnSaleInfo.TimeOut = 20.0 / 86400;
    ApplyProgrammeIntervals();
    if (DisplayReady) ShowProgramme(PowerOnInfo);
}

void CloseDLlOp() {
    try {
        ShowProgramme(OnExitInfo);
    } catch (...) {
        // Shut-down goes on: the component must still be released.
        LogCaught("CloseDLL: ", logging::llError);
    }
    // A programme timer firing after the component is gone could only fail.
    StopTimers();
    Driver.Stop();
    HostApplication = nullptr;
}

}  // namespace library
