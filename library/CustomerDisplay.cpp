// The library's entry point and its exports. DllMain runs under the loader lock: it
// creates the log and the checker's event, nothing that waits, no windows and no COM;
// the library window is made on the host's thread by CreateDLl.
//
// Each export is a thin shim in the host's binary interface: register convention
// (EAX, EDX, ECX, GCC's regparm(3)) for all but ShowData, which is stdcall and
// removes its 24 bytes. A shim converts the arguments inside its boundary (Boundary.h):
// the x87 exceptions the host leaves unmasked are masked, the call is refused when it
// comes from inside another library operation, hardware faults are caught by a
// structured-exception frame, and every failure is one log record. No C++ exception,
// no fault and no floating-point trap reaches the host.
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
    RunAtBoundary("ShowData: ", logging::llNone, [&] { ShowDataOp(litres, price); });
}

REGISTER_CALL void ShowLineAt(uint32_t position, const char* text) {
    RunAtBoundary("ShowLineAt: ", logging::llNone, [&] { ShowLineAtOp(position & 0xFFFF, HostText(text)); });
}

REGISTER_CALL void ScrollLine(const char* text) {
    RunAtBoundary("ScrollLine: ", logging::llNone, [&] { ScrollLineOp(HostText(text)); });
}

REGISTER_CALL void Clear() {
    RunAtBoundary("Clear: ", logging::llNone, [] { ClearOp(); });
}

// Shows the settings dialog modally; its failures are shown in a message box. The
// modal loop is not an operation in progress: the timers and probes run during it, and
// each of the dialog's actions is a boundary of its own.
REGISTER_CALL void SetUp() {
    rtl::FpuGuard fpu;
    try {
        RefuseNestedOperation();
        RunRecovering([] { SetUpOp(); });
    } catch (...) {
        LogBoundaryFailure("SetUp: ", logging::llError);
    }
}

}  // extern "C"
