// The cnf.ini keys that start-up reads: the four display settings and ten per
// programme. The benchmarks time reading them against plain profile reads.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> StartupKeys() {
    std::vector<std::string> keys = {"CustDisplayPortNum", "CustDisplayEnabled", "CustDisplayBrightness",
                                     "CustDisplayBrightnessTimeOut"};
    for (const char* programme : {"PowerOn", "TimeOut", "OnSale", "OnExit"})
        for (const char* suffix : {"Line1", "Line2", "OnCyrcle1", "OnCyrcle2", "RoundCount1", "RoundCount2",
                                   "Distance1", "Distance2", "Delay", "TimeOut"})
            keys.push_back(std::string("CustomerDisplay_") + programme + suffix);
    return keys;
}
