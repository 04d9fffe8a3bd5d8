// The 32-bit tick count widened to 64 bits, for systems without GetTickCount64
// (Windows XP).
#pragma once

#include <cstdint>

namespace rtl {

// The next 64-bit tick count after `last` (the last one returned) for the 32-bit
// reading `now`: a fall of the low part by more than half its range is a wrap-around
// of the 32-bit count; a smaller fall is a reading older than `last` (another thread
// was quicker) and gives `last`, so the result never goes back. Right as long as the
// count is read at least once in every 24.8 days.
constexpr uint64_t WidenTickCount(uint64_t last, uint32_t now) {
    uint64_t next = (last & ~uint64_t{0xFFFFFFFF}) | now;
    if (next < last) {
        if (last - next < 0x80000000u) return last;
        next += uint64_t{1} << 32;
    }
    return next;
}

}  // namespace rtl
