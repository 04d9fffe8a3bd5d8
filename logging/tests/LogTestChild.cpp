// Helper program of the log writer tests, started as a separate process.
//
//   storm <log> <maxSize> <process> <threads> <records> <readyEvent> <goEvent>
//     Signals ready, waits for go, then appends records from several threads at once:
//     "storm p=<process> t=<thread> n=<record> " followed by (n % 13) * 20 letters x.
//   hold <file> <holdMs> <openedEvent> <releaseEvent or -> <closedEvent>
//     Opens the file without sharing, signals opened, keeps the file holdMs longer (and
//     until release is signalled, if named), closes it, signals closed.
//   trim <log> <maxSize> <stopAtStep> <reachedEvent>
//     Writes one record "child record" with the given limit, which trims the log; at
//     the given step of the trim (from 1) signals reached and waits to be ended. Exit
//     code 0 when the trim ended before that step.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LogWriter.h"

namespace {

constexpr DWORD kLimitMs = 60000;

HANDLE OpenNamedEvent(const char* name) { return OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name); }

int Storm(char** argv) {
    const std::string logName = argv[2];
    const long long maxSize = std::atoll(argv[3]);
    const int process = std::atoi(argv[4]);
    const int threads = std::atoi(argv[5]);
    const int records = std::atoi(argv[6]);
    rtl::UniqueHandle ready(OpenNamedEvent(argv[7]));
    rtl::UniqueHandle go(OpenNamedEvent(argv[8]));
    if (!ready || !go) return 2;

    logging::TLDSLogger logger(logName);
    logger.MaxSize = maxSize;
    logger.ShowProcessId = true;
    logger.ShowThreadId = true;
    SetEvent(ready.get());
    if (WaitForSingleObject(go.get(), kLimitMs) != WAIT_OBJECT_0) return 3;

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&logger, process, records, t] {
            for (int n = 0; n < records; ++n)
                logger.Log("storm p=" + std::to_string(process) + " t=" + std::to_string(t) + " n=" + std::to_string(n) +
                               " " + std::string(static_cast<size_t>(n % 13) * 20, 'x'),
                           logging::llInfo);
        });
    for (auto& worker : workers) worker.join();
    return 0;
}

int Hold(char** argv) {
    const std::string fileName = argv[2];
    const DWORD holdMs = static_cast<DWORD>(std::atol(argv[3]));
    rtl::UniqueHandle opened(OpenNamedEvent(argv[4]));
    rtl::UniqueHandle release;
    if (std::string(argv[5]) != "-") release.reset(OpenNamedEvent(argv[5]));
    rtl::UniqueHandle closed(OpenNamedEvent(argv[6]));
    if (!opened || !closed) return 2;

    rtl::UniqueFile file(CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 4;
    SetEvent(opened.get());
    Sleep(holdMs);
    if (release && WaitForSingleObject(release.get(), kLimitMs) != WAIT_OBJECT_0) return 3;
    file.reset();
    SetEvent(closed.get());
    return 0;
}

int g_trimStep = 0;
int g_stopAtStep = 0;
HANDLE g_reached = nullptr;

int Trim(char** argv) {
    rtl::UniqueHandle reached(OpenNamedEvent(argv[5]));
    if (!reached) return 2;
    g_stopAtStep = std::atoi(argv[4]);
    g_reached = reached.get();
    logging::TrimStepHook = [] {
        if (++g_trimStep != g_stopAtStep) return;
        SetEvent(g_reached);
        Sleep(INFINITE);  // ended here by the test
    };
    logging::TLDSLogger logger(argv[2]);
    logger.MaxSize = std::atoll(argv[3]);
    logger.Log("child record", logging::llInfo);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "storm" && argc == 9) return Storm(argv);
    if (mode == "hold" && argc == 7) return Hold(argv);
    if (mode == "trim" && argc == 6) return Trim(argv);
    return 1;
}
