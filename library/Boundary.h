// The library's outer boundaries: each export, timer handler, probe and dialog action
// catches whatever ends it and writes one log record; nothing reaches the host's frames.
//
// A C++ exception unwinds the library's frames, and their owners release what they
// hold. A hardware exception (an access violation, a division by zero...) does not:
// the structured-exception guard (StructuredGuard.h) leaves the faulting frames
// without running their destructors. So a boundary notes, before it runs its body,
// what the body's frames may take on the calling thread (DisplayLock, the count of
// operations in progress, the component call in progress) and gives back whatever a
// fault left taken before it reports the fault as an rtl::EExternalException.
#pragma once

#include <type_traits>
#include <utility>

#include "Fpu.h"
#include "DisplayThread.h"
#include "LogWriter.h"
#include "StructuredGuard.h"

namespace library {

// What a library operation may hold on the calling thread.
struct HeldState {
    int lockDepth = 0;
    int operationDepth = 0;
    int callDepth = 0;
    int fpuDepth = 0;
};
HeldState CurrentHeldState() noexcept;
// Releases what was taken after `held` was noted.
void RestoreHeldState(const HeldState& held) noexcept;

// Runs fn() under a guard; a hardware fault that ends it gives back what the skipped
// frames held and is raised as rtl::EExternalException. C++ exceptions pass through.
template <class F>
void RunRecovering(F&& fn) {
    const HeldState held = CurrentHeldState();
    rtl::StructuredFault fault;
    if (!rtl::TryCallGuarded(std::forward<F>(fn), fault)) {
        RestoreHeldState(held);
        rtl::RaiseStructuredFault(fault);
    }
}

template <class F>
auto CallRecovering(F&& fn) -> decltype(std::forward<F>(fn)()) {
    using Result = decltype(std::forward<F>(fn)());
    if constexpr (std::is_void_v<Result>) {
        RunRecovering(std::forward<F>(fn));
    } else {
        Result result{};
        RunRecovering([&] { result = std::forward<F>(fn)(); });
        return result;
    }
}

// Raises when another library operation is in progress on the calling thread (the
// display thread): the call came from inside it (a component that pumps messages, a
// handler reached from there), and going on would start a component call inside
// another one.
void RefuseNestedOperation();

// The body of an export, a timer handler or a probe: refused when nested, marked as an
// operation in progress, run under the guard.
template <class F>
void RunOperation(F&& body) {
    RefuseNestedOperation();
    TOperationScope operation;
    RunRecovering(std::forward<F>(body));
}

// The same boundary at its outermost: the x87 exceptions masked, everything caught and
// written as one record, `prefix` + message at `level`.
void LogBoundaryFailure(const char* prefix, logging::LogLevel level) noexcept;

template <class F>
void RunAtBoundary(const char* prefix, logging::LogLevel level, F&& body) noexcept {
    rtl::FpuGuard fpu;
    try {
        RunOperation(std::forward<F>(body));
    } catch (...) {
        LogBoundaryFailure(prefix, level);
    }
}

}  // namespace library

