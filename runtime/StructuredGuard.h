// A boundary for structured (hardware and RaiseException) exceptions. In this
// toolchain C++ exceptions unwind by DWARF tables and `catch (...)` never sees an
// access violation, a division by zero or a Delphi exception escaping a component:
// without a frame on the thread's fs:[0] chain such a fault goes to the process's
// unhandled filter and ends the host.
//
// A guard pushes one registration frame and calls the function. When a structured
// exception raised below it is not handled by anything nearer to the fault, the
// guard's handler unwinds the frames in between with RtlUnwind (so their own SEH
// handlers and finally blocks run), and execution continues at the guard with its
// stack, frame pointer, EBX/ESI/EDI and x87 control word as they were when it was
// entered, the x87 register stack empty with no exception pending, and the
// direction flag clear. No compiler flag is needed: the frame, the call and the
// landing are one assembly routine that no optimisation reaches into.
//
// What a fault skips: C++ destructors and catch blocks between the guard and the
// fault do NOT run; the DWARF unwinder never sees the fault. Locks held, objects
// half-built and memory allocated in those frames stay as they were. So put the
// guard tightly around a call into code the library does not control, or around a
// region whose shared state the caller knows how to recover (TryCallGuarded returns
// false and leaves the recovery to it). A fault inside a C++ catch block or while a
// C++ exception is in flight leaves that exception's bookkeeping behind (leaked).
//
// Guards nest, and work on any thread: the innermost active guard of the faulting
// thread takes the fault. C++ exceptions thrown inside pass through unchanged.
//
// Codes taken: every exception raised as non-continuable, and every continuable one
// whose severity is not informational: access violations, breakpoints, divisions by
// zero, stack overflow, custom codes, an MSVC C++ exception or a Delphi exception
// (0EEDFADE) escaping a component. Left to whoever is outside the guard: continuable
// informational codes, which debuggers and run-times raise and expect to continue
// after (thread naming 406D1388, debug output 40010006/4001000A, Ctrl+C 40010005).
//
// Left to the system, whatever the flags: heap corruption (C0000374), a stack buffer
// overrun (C0000409) and a stack overflow (C00000FD). After them the process's memory
// cannot be trusted, and going on to call the same code would spread the damage; the
// process ends as the system ends it, after the fatal-fault observer has heard of the
// first heap or buffer fault (a stack overflow leaves no room for it).
//
// Host code that the library lets run inside one of its calls (a wait that serves
// sent messages and COM calls, a message box's loop) runs inside a HostCodeScope: a
// fault there belongs to the host's own handlers, never to a guard entered before the
// scope, and the host's x87 control word is in force meanwhile.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Exceptions.h"

namespace rtl {

// What ended a guarded call: a copy of the exception record's fields.
struct StructuredFault {
    std::uint32_t code = 0;
    std::uint32_t flags = 0;
    const void* address = nullptr;  // where it was raised
    std::uint32_t paramCount = 0;
    std::uintptr_t params[15] = {};  // EXCEPTION_MAXIMUM_PARAMETERS
};

// Thrown by CallGuarded after the faulting frames are left.
class EExternalException : public Exception {
public:
    explicit EExternalException(std::string message, std::uint32_t code = 0, const void* address = nullptr)
        : Exception(std::move(message)), code_(code), address_(address) {}
    std::uint32_t Code() const noexcept { return code_; }
    const void* Address() const noexcept { return address_; }
    const char* ClassName() const noexcept override { return "EExternalException"; }
    [[noreturn]] void RaiseWithMessage(const std::string& message) const override {
        throw EExternalException(message, code_, address_);
    }

private:
    std::uint32_t code_;
    const void* address_;
};

// "Access violation at address 6A41B2C3 in module 'drv.dll'. Read of address 00000000",
// "Integer division by zero at address 0040A1B2 in module 'host.exe'",
// "External exception 0EEDFADE at address 0040A1B2"... The module part is there when
// the address lies in a loaded module.
std::string DescribeStructuredFault(const StructuredFault& fault);
[[noreturn]] void RaiseStructuredFault(const StructuredFault& fault);

// Hears of the first heap corruption or stack buffer overrun that passes a guard, once
// per process, on the faulting thread, just before the system ends the process.
using FatalFaultObserver = void (*)(const StructuredFault& fault) noexcept;
void SetFatalFaultObserver(FatalFaultObserver observer) noexcept;

// Host code may run on this thread while the scope lives (see above). Scopes nest.
class HostCodeScope {
public:
    HostCodeScope() noexcept;
    ~HostCodeScope();
    HostCodeScope(const HostCodeScope&) = delete;
    HostCodeScope& operator=(const HostCodeScope&) = delete;

private:
    const void* outerMark_;
    int fpuDepth_;
    std::uint16_t maskedCw_ = 0;
};

// The frame itself: calls fn(context) under a guard. Returns true when fn returned,
// false when a structured exception ended it (fault filled in). fn must not let a
// C++ exception out: nothing between it and the guard can unwind through.
extern "C" bool __cdecl rtl_seh_call(void(__cdecl* fn)(void*), void* context, StructuredFault* fault) noexcept;

// Runs fn() under a guard. Returns true when it returned, false when a structured
// exception ended it (fault says which; the caller recovers what the skipped frames
// held). A C++ exception from fn is caught inside the guard, the frame popped, and
// the same exception object rethrown here.
template <class F>
bool TryCallGuarded(F&& fn, StructuredFault& fault) {
    fault = StructuredFault{};
    struct Call {
        F& fn;
        std::exception_ptr error;
    } call{fn, nullptr};
    const bool completed = rtl_seh_call(
        [](void* p) noexcept {
            auto& c = *static_cast<Call*>(p);
            try {
                std::forward<F>(c.fn)();
            } catch (...) {
                c.error = std::current_exception();
            }
        },
        &call, &fault);
    if (call.error) std::rethrow_exception(call.error);
    return completed;
}

// Runs fn() under a guard and returns its result; a structured exception that ends
// it is thrown from here as EExternalException.
template <class F>
auto CallGuarded(F&& fn) -> decltype(std::forward<F>(fn)()) {
    using Result = decltype(std::forward<F>(fn)());
    StructuredFault fault;
    if constexpr (std::is_void_v<Result>) {
        if (!TryCallGuarded(std::forward<F>(fn), fault)) RaiseStructuredFault(fault);
    } else {
        static_assert(!std::is_reference_v<Result>, "return a pointer or a value from a guarded call");
        std::optional<Result> result;
        if (!TryCallGuarded([&] { result.emplace(std::forward<F>(fn)()); }, fault)) RaiseStructuredFault(fault);
        return std::move(*result);
    }
}

}  // namespace rtl
