// The library's entry point and its exports. DllMain runs under the loader lock: it
// creates the log, the lock and the checker's event, nothing that waits, no windows
// and no COM; the timer window and the driver thread are made on first need on the
// host's thread.
//
// Each export is a thin shim in the host's binary interface: register convention
// (EAX, EDX, ECX, GCC's regparm(3)) for all but ShowData, which is stdcall and
// removes its 24 bytes. A shim converts the arguments, masks the x87 exceptions the
// host leaves unmasked, calls the operation, and catches and logs everything: no
// C++ exception and no floating-point trap reaches the host.
#include <windows.h>

#include <cstdint>
#include <mutex>

#include "Fpu.h"
#include "DisplayCalls.h"
#include "Programmes.h"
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
    rtl::FpuGuard fpu;
    try {
        CreateDLlOp(hostApplication);
    } catch (...) {
        LogCaught("CreateDLL: ", logging::llError);
    }
}

REGISTER_CALL void CloseDLl() {
    rtl::FpuGuard fpu;
    try {
        CloseDLlOp();
    } catch (...) {
        LogCaught("CloseDLL: ", logging::llError);
    }
}

// The first 8 bytes have no meaning here; they are only removed with the rest.
void __stdcall ShowData(uint32_t, uint32_t, double litres, double price) {
    rtl::FpuGuard fpu;
    try {
        ShowDataOp(litres, price);
    } catch (...) {
        LogCaught("ShowData: ", logging::llNone);
    }
}

REGISTER_CALL void ShowLineAt(uint32_t position, const char* text) {
    rtl::FpuGuard fpu;
    try {
        ShowLineAtOp(position & 0xFFFF, HostText(text));
    } catch (...) {
        LogCaught("ShowLineAt: ", logging::llNone);
    }
}

REGISTER_CALL void ScrollLine(const char* text) {
    rtl::FpuGuard fpu;
    try {
        ScrollLineOp(HostText(text));
    } catch (...) {
        LogCaught("ScrollLine: ", logging::llNone);
    }
}

REGISTER_CALL void Clear() {
    rtl::FpuGuard fpu;
    try {
        ClearOp();
    } catch (...) {
        LogCaught("Clear: ", logging::llNone);
    }
}

// Shows the settings dialog modally; its failures are shown in a message box.
REGISTER_CALL void SetUp() {
    rtl::FpuGuard fpu;
    try {
        SetUpOp();
    } catch (...) {
        LogCaught("SetUp: ", logging::llError);
    }
}

}  // extern "C"
