// Records per second of TLDSLogger::Log against a plain loop that opens the same
// kind of file, appends the same line and closes it again, in the same run, with 1 and
// with 4 threads. Each figure is the best of several alternating rounds, so that a
// burst of other work on the machine does not decide the comparison.
// Usage: log_bench [records per thread] [rounds] [folder]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "VEZLogger.h"

namespace {

std::string Message(int thread, int n) {
    return "Цена 52.90 Л 20.00 Сумма 1058.00 thread " + std::to_string(thread) + " record " + std::to_string(n);
}

void PlainAppend(const std::string& fileName, const std::string& line) {
    HANDLE file = CreateFileA(fileName.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

template <typename Body>
double RecordsPerSecond(int threads, int records, Body body) {
    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int n = 0; n < records; ++n) body(t, n);
        });
    for (auto& worker : workers) worker.join();
    QueryPerformanceCounter(&stop);
    double seconds = static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    return threads * records / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::string folder;
    if (argc > 3) {
        folder = argv[3];
        if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    } else {
        char buffer[MAX_PATH + 1] = {};
        folder.assign(buffer, GetTempPathA(sizeof buffer, buffer));
    }
    const std::string logName = folder + "log_bench_logger.log";
    const std::string plainName = folder + "log_bench_plain.log";

    std::printf("%d records per thread, best of %d rounds, files in %s\n", records, rounds, folder.c_str());
    std::printf("%-8s %18s %18s %8s\n", "threads", "Log rec/s", "plain rec/s", "ratio");
    for (int threads : {1, 4}) {
        double logged = 0, plain = 0;
        // The same line text the logger writes: a timestamp-sized head, the tag, the message.
        const std::string head = "07.12.2026 05:36:05.123 [инф] ";
        for (int round = 0; round < rounds; ++round) {
            DeleteFileA(logName.c_str());
            DeleteFileA(plainName.c_str());
            {
                logging::TLDSLogger logger(logName);
                logged = std::max(logged, RecordsPerSecond(threads, records, [&](int t, int n) {
                                      logger.Log(Message(t, n), logging::llInfo);
                                  }));
            }
            plain = std::max(plain, RecordsPerSecond(threads, records, [&](int t, int n) {
                                 PlainAppend(plainName, head + Message(t, n) + "\r\n");
                             }));
        }
        std::printf("%-8d %18.0f %18.0f %8.2f\n", threads, logged, plain, logged / plain);
    }
    DeleteFileA(logName.c_str());
    DeleteFileA(plainName.c_str());
    return 0;
}
