// Imports that the toolchain's static libraries take from newer systems, served here
// for Windows XP. Linked as an object into every shipped program (cd_shipped).
//
// The thread library (winpthreads) of this toolchain was built for newer systems and
// calls GetTickCount64 through its import pointer; a program that imports it does not
// load on Windows XP. Defining that import pointer here makes the linker take it
// instead of KERNEL32's: it leads to KERNEL32's GetTickCount64 where the system has
// one, else to the 32-bit tick count widened to 64 bits.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "TickCount.h"

namespace {

using TickCount64Function = ULONGLONG(WINAPI*)();

// Plain atomics, no function-local statics: the thread library may call in while the
// run-time's guard of a local static would itself wait in it.
std::atomic<uint64_t> g_lastTick{0};
std::atomic<TickCount64Function> g_systemTickCount64{nullptr};
std::atomic<bool> g_looked{false};

ULONGLONG WINAPI WidenedTickCount() {
    uint64_t last = g_lastTick.load();
    for (;;) {
        const uint64_t next = rtl::WidenTickCount(last, GetTickCount());
        if (next == last || g_lastTick.compare_exchange_weak(last, next)) return next;
    }
}

ULONGLONG WINAPI TickCount64() {
    if (!g_looked.load(std::memory_order_acquire)) {
        // Several threads may look it up at once; they find the same.
        const HMODULE kernel = GetModuleHandleA("kernel32.dll");
        g_systemTickCount64 =
            reinterpret_cast<TickCount64Function>(kernel ? GetProcAddress(kernel, "GetTickCount64") : nullptr);
        g_looked.store(true, std::memory_order_release);
    }
    const TickCount64Function system = g_systemTickCount64.load();
    return system ? system() : WidenedTickCount();
}

}  // namespace

// The import pointer, under the name the import library would give it.
extern "C" {
__attribute__((used)) TickCount64Function cd_GetTickCount64_import __asm__("__imp__GetTickCount64@0") = &TickCount64;
}
