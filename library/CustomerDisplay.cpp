// The library's entry point and its exports. DllMain runs under the loader lock: it
// creates the log and the checker's event, nothing that waits, no windows, no threads
// and no COM; CreateDLl starts the display thread.
//
// Each export is a thin shim in the host's binary interface: register convention
// (EAX, EDX, ECX, GCC's regparm(3)) for all but ShowData, which is stdcall and
// removes its 24 bytes. A shim converts the arguments inside its boundary (Boundary.h):
// the x87 exceptions the host leaves unmasked are masked, hardware faults are caught by
// a structured-exception frame, and every failure is one log record. The display's
// work is handed to the display thread and waited for only as long as the display may
// take to answer (DisplayThread.h); host code that runs during that wait runs as the
// host's own. No C++ exception, no fault and no floating-point trap reaches the host.
#include <windows.h>

#include <cstdint>
#include <mutex>

#include "Boundary.h"
#include "DisplayCalls.h"
#include "SetUp.h"
#include "State.h"

#define REGISTER_CALL __attribute__((regparm(3)))

using namespace library;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        LibraryLoad(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        LibraryUnload(reserved != nullptr);
    }
    return TRUE;
}

// Exported as GetVersion (the C++ name would collide with KERNEL32's).
REGISTER_CALL int32_t CdGetVersion() { return GetVersionOp(); }

REGISTER_CALL void CreateDLl(void* hostApplication) {
    RunAtBoundary("CreateDLL: ", logging::llError, [&] { CreateDLlOp(hostApplication); });
}

REGISTER_CALL void CloseDLl() {
    RunAtBoundary("CloseDLL: ", logging::llError, [] { CloseDLlOp(); });
}

// The first 8 bytes have no meaning here; they are only removed with the rest.
void __stdcall ShowData(uint32_t, uint32_t, double litres, double price) {
    RunAtBoundary("ShowData: ", logging::llNone, [&] { ShowDataExport(litres, price); });
}

REGISTER_CALL void ShowLineAt(uint32_t position, const char* text) {
    RunAtBoundary("ShowLineAt: ", logging::llNone, [&] { ShowLineAtExport(position & 0xFFFF, HostText(text)); });
}

REGISTER_CALL void ScrollLine(const char* text) {
    RunAtBoundary("ScrollLine: ", logging::llNone, [&] { ScrollLineExport(HostText(text)); });
}

REGISTER_CALL void Clear() {
    RunAtBoundary("Clear: ", logging::llNone, [] { ClearExport(); });
}

// Shows the settings dialog modally on the host's thread; its failures are shown in a
// message box. The modal loop runs the host's code as the host's own (the dialog's
// handlers are boundaries of their own), and what the dialog asks of the display is
// asked of the display thread.
REGISTER_CALL void SetUp() {
    rtl::FpuGuard fpu;
    try {
        RunRecovering([] { SetUpOp(); });
    } catch (...) {
        LogBoundaryFailure("SetUp: ", logging::llError);
    }
}

}  // extern "C"
