// Values written by the storm children and checked by the tests: each names its
// writer and round or record, so a reader can rebuild what a whole one looks like.
#pragma once

#include <string>

namespace reliability {

constexpr char kStormSection[] = "RelStorm";

inline std::string StormKey(int writer, int round) {
    return "W" + std::to_string(writer) + "_R" + std::to_string(round);
}

// Lengths from a few bytes to past two chunks of the long-value layout, CR LF line
// breaks, Russian letters, blanks at both ends.
inline std::string StormValue(int writer, int round) {
    static const size_t lengths[] = {12, 700, 65540, 3000, 140000, 90};
    const size_t length = lengths[(writer + round) % 6];
    std::string value = " Цена W" + std::to_string(writer) + " R" + std::to_string(round) + "\r\n";
    while (value.size() < length) {
        value += static_cast<char>('a' + (value.size() * 7 + static_cast<size_t>(writer)) % 26);
        if (value.size() % 97 == 0) value += "\r\nСтрока ";
    }
    return value + " ";
}

// "LS p=<process> t=<thread> n=<record> len=<n> " then n filler bytes then " |E".
inline std::string LogStormMessage(int process, int thread, int record, unsigned fill) {
    std::string text = "LS p=" + std::to_string(process) + " t=" + std::to_string(thread) +
                       " n=" + std::to_string(record) + " len=" + std::to_string(fill) + " ";
    for (unsigned i = 0; i < fill; ++i) text += static_cast<char>(i % 50 == 49 ? ' ' : 'а' + i % 32);
    return text + " |E";
}

}  // namespace reliability

#include <random>
#include <vector>

namespace reliability {

// One thread's records of the log storm: level and filler length of each, the same
// sequence the child draws from the same seed.
struct LogStormRecord {
    unsigned level;
    unsigned fill;
};
inline std::vector<LogStormRecord> LogStormPlan(unsigned seed, int process, int thread, int records) {
    std::mt19937 rng(seed * 131 + static_cast<unsigned>(process * 17 + thread));
    std::vector<LogStormRecord> plan;
    for (int n = 0; n < records; ++n) {
        LogStormRecord r;
        r.level = rng() % 10;
        r.fill = rng() % 4000;
        plan.push_back(r);
    }
    return plan;
}

}  // namespace reliability
