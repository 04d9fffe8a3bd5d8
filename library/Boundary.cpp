#include "Boundary.h"

#include "Exceptions.h"
#include "State.h"

namespace library {

HeldState CurrentHeldState() noexcept {
    HeldState held;
    held.lockDepth = DisplayLock.HeldDepth();
    held.operationDepth = OperationDepth();
    if (Driver.HomeThread() == GetCurrentThreadId()) held.callDepth = Driver.CallDepth();
    return held;
}

void RestoreHeldState(const HeldState& held) noexcept {
    DisplayLock.UnlockTo(held.lockDepth);
    if (Driver.HomeThread() == GetCurrentThreadId() && Driver.CallDepth() > held.callDepth)
        Driver.RestoreCallDepth(held.callDepth);
    if (OperationDepth() > held.operationDepth) RestoreOperationDepth(held.operationDepth);
}

void RefuseNestedOperation() {
    if (OperationInProgress()) throw rtl::Exception(kOperationInProgress);
}

void LogBoundaryFailure(const char* prefix, logging::LogLevel level) noexcept { LogCaught(prefix, level); }

}  // namespace library
