// The host runs with x87 exceptions for invalid operation, zero divide and overflow
// unmasked. Floating-point work inside the library runs under this guard: all
// exceptions masked on entry, pending flags cleared, the host's control word restored
// on exit, so a NaN price or a huge product never traps in the host's frames.
#pragma once

#include <cstdint>

namespace rtl {

class FpuGuard {
public:
    FpuGuard() noexcept {
        asm volatile("fnstcw %0" : "=m"(saved_));
        if (depth_++ == 0) hostCw_ = saved_;
        uint16_t masked = static_cast<uint16_t>(saved_ | 0x3F);
        asm volatile("fnclex\n\tfldcw %0" : : "m"(masked));
    }
    ~FpuGuard() {
        --depth_;
        asm volatile("fnclex\n\tfldcw %0" : : "m"(saved_));
    }
    FpuGuard(const FpuGuard&) = delete;
    FpuGuard& operator=(const FpuGuard&) = delete;

    // Guards active on the calling thread, and the control word the outermost one
    // found: the host's, for host code that runs inside a library call.
    static int Depth() noexcept { return depth_; }
    static uint16_t HostControlWord() noexcept { return hostCw_; }
    // For a boundary after a hardware fault skipped the destructors of guards.
    static void RestoreDepth(int depth) noexcept { depth_ = depth; }

private:
    uint16_t saved_ = 0;
    static inline thread_local int depth_ = 0;
    static inline thread_local uint16_t hostCw_ = 0;
};

inline uint16_t CurrentFpuControlWord() {
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
inline uint16_t CurrentFpuStatusWord() {
    uint16_t sw;
    asm volatile("fnstsw %0" : "=m"(sw));
    return sw;
}
inline void SetFpuControlWord(uint16_t cw) {
    asm volatile("fnclex\n\tfldcw %0" : : "m"(cw));
}

}  // namespace rtl
