/*
 * These functions note and give back what a library operation holds on the calling thread:
 * DisplayLock's depth, the operation count, the FPU guard's depth and the component call depth.
 * RestoreHeldState lowers each one only if it has grown, and the lock through UnlockTo.
 */
#include "Boundary.h"

#include "Exceptions.h"
#include "State.h"

namespace library {

HeldState CurrentHeldState() noexcept {
    HeldState held;
    held.lockDepth = DisplayLock.HeldDepth();
    held.operationDepth = OperationDepth();
    held.fpuDepth = rtl::FpuGuard::Depth();
    // The call depth is noted only on the driver's home thread; elsewhere it stays 0.
    if (Driver.HomeThread() == GetCurrentThreadId()) held.callDepth = Driver.CallDepth();
    return held;
}

void RestoreHeldState(const HeldState& held) noexcept {
    DisplayLock.UnlockTo(held.lockDepth);
    if (Driver.HomeThread() == GetCurrentThreadId() && Driver.CallDepth() > held.callDepth)
        Driver.RestoreCallDepth(held.callDepth);
    if (OperationDepth() > held.operationDepth) RestoreOperationDepth(held.operationDepth);
    if (rtl::FpuGuard::Depth() > held.fpuDepth) rtl::FpuGuard::RestoreDepth(held.fpuDepth);
}

void RefuseNestedOperation() {
    if (OperationInProgress()) throw rtl::Exception(kOperationInProgress);
}

void LogBoundaryFailure(const char* prefix, logging::LogLevel level) noexcept { LogCaught(prefix, level); }

}  // namespace library
