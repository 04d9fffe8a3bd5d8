// Test-only entry of CustomerDisplay.dll: replaces a display programme after CreateDLl
// and applies the programme time-outs to the timers, so tests can run the after-sale
// and idle sequence in a second instead of a minute. The host never calls it.
#pragma once

#include <cstdint>

extern "C" {

struct CdTestProgramme {
    const char* line1;  // code page 1251, zero-terminated; null = empty
    const char* line2;
    int32_t onCyrcle1;
    int32_t onCyrcle2;
    int32_t roundCount1;
    int32_t roundCount2;
    int32_t distance1;
    int32_t distance2;
    int32_t delay;
    double timeOut;  // fraction of a day
};

// which: 0 greeting, 1 idle, 2 after sale, 3 farewell.
typedef void(__stdcall* CdTest_SetProgramme_t)(int32_t which, const CdTestProgramme* programme);
}
