// A call made the way a 32-bit host program makes it, with a check of what the callee
// must keep: for the test host's calls into the library and for the structured guard's
// tests. Known values go into EBX, ESI and EDI (and EBP where asked); afterwards the
// report says which of them came back changed, whether the direction flag was left set
// and how far the stack pointer moved.
#pragma once

#include <cstdint>

namespace checkedcall {

// The host program's x87 control word: invalid operation, zero divide and overflow
// unmasked, 53-bit precision, round to nearest.
constexpr uint16_t kHostControlWord = 0x1332;

enum Changed : uint32_t {
    kEbpChanged = 1,
    kEbxChanged = 2,
    kEsiChanged = 4,
    kEdiChanged = 8,
    kDirectionFlagSet = 16,
};

struct CallReport {
    uint32_t changed = 0;  // Changed bits
    int32_t moved = 0;     // stack pointer after the call minus before the pushes
};

// Pushes `count` words (words[0] lowest), loads EAX, EDX and ECX, calls fn and returns
// its EAX. EBP holds `ebp` during the call, or the caller's frame when it is 0; the
// frame is also kept aside, so a callee that broke EBP is reported rather than
// followed. A call may be made from inside another one (a handler of the callee), on
// one thread at a time.
uint32_t CallChecked(const void* fn, uint32_t eax, uint32_t edx, uint32_t ecx, const uint32_t* words, uint32_t count,
                     CallReport& report, uint32_t ebp = 0);

// Bytes the callee took off the stack: 0 for cdecl, the arguments' size for stdcall.
inline int32_t BytesRemoved(const CallReport& report, uint32_t count) {
    return report.moved + static_cast<int32_t>(count * 4);
}

}  // namespace checkedcall
