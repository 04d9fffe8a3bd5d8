// One display programme: what the display shows on both lines, each line static or a
// running string. A plain value type; copying it copies its texts.
#pragma once

#include <cstdint>
#include <string>

namespace config {

struct TDisplayInfo {
    std::string Line1;  // code page 1251
    std::string Line2;
    bool OnCyrcle1 = false;  // line 1 runs as a running string
    bool OnCyrcle2 = false;
    int32_t RoundCount1 = 0;  // passed to the driver unchanged; -1 when not configured
    int32_t RoundCount2 = 0;
    int32_t Distance1 = 0;
    int32_t Distance2 = 0;
    int32_t Delay = 0;     // of both running strings
    double TimeOut = 0;    // timer period as a fraction of a day (1 minute = 1/1440)
};

}  // namespace config
