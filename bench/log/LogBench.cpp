// Records per second of TLDSLogger::Log against two plain loops that open the same
// kind of file, append the same line and close it again, in the same run, with 1 and
// with 4 threads: one loop without any lock, one holding the log's named mutex around
// each record as the log's protocol between processes requires. Then the same with 2
// processes of one thread each, the program starting itself as the second writer
// (started and waiting before the clock runs).
// Usage: log_bench [records per thread] [rounds] [folder]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogWriter.h"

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

// The plain loop under the lock every writer of a shared log takes: the named mutex of
// the file, as the logger names and creates it.
class MutexedAppend {
public:
    explicit MutexedAppend(const std::string& fileName)
        : fileName_(fileName),
          mutex_(logging::CreateLogMutex(logging::MutexNameFromFileName(fileName))) {}
    void operator()(const std::string& line) {
        WaitForSingleObject(mutex_.get(), INFINITE);
        PlainAppend(fileName_, line);
        ReleaseMutex(mutex_.get());
    }

private:
    std::string fileName_;
    rtl::UniqueHandle mutex_;
};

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

// A writer process: "--child logger|plain <file> <records> <readyEvent> <goEvent> <id>".
int Child(char** argv) {
    const std::string kind = argv[2], file = argv[3];
    const int records = std::atoi(argv[4]);
    const int id = std::atoi(argv[7]);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[5]);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[6]);
    if (!ready || !go) return 2;
    const std::string head = "07.12.2026 05:36:05.123 [инф] ";
    std::unique_ptr<logging::TLDSLogger> logger;
    std::unique_ptr<MutexedAppend> mutexed;
    if (kind == "logger") logger = std::make_unique<logging::TLDSLogger>(file);
    if (kind == "mutexed") mutexed = std::make_unique<MutexedAppend>(file);
    SetEvent(ready);
    if (WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) return 3;
    for (int n = 0; n < records; ++n) {
        if (logger)
            logger->Log(Message(id, n), logging::llInfo);
        else if (mutexed)
            (*mutexed)(head + Message(id, n) + "\r\n");
        else
            PlainAppend(file, head + Message(id, n) + "\r\n");
    }
    CloseHandle(ready);
    CloseHandle(go);
    return 0;
}

// Records per second of `processes` writer processes, timed from the moment all of
// them are ready until the last has ended.
double ProcessRecordsPerSecond(const std::string& kind, const std::string& file, int processes, int records) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    const std::string tag = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, ("log_bench_go_" + tag).c_str());
    std::vector<HANDLE> children, readies;
    for (int p = 0; p < processes; ++p) {
        std::string readyName = "log_bench_ready_" + tag + "_" + std::to_string(p);
        readies.push_back(CreateEventA(nullptr, TRUE, FALSE, readyName.c_str()));
        std::string command = "\"" + std::string(self) + "\" --child " + kind + " \"" + file + "\" " +
                              std::to_string(records) + " " + readyName + " log_bench_go_" + tag + " " +
                              std::to_string(p);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0;
        CloseHandle(pi.hThread);
        children.push_back(pi.hProcess);
    }
    WaitForMultipleObjects(static_cast<DWORD>(readies.size()), readies.data(), TRUE, 60000);
    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    SetEvent(go);
    WaitForMultipleObjects(static_cast<DWORD>(children.size()), children.data(), TRUE, INFINITE);
    QueryPerformanceCounter(&stop);
    for (HANDLE h : children) CloseHandle(h);
    for (HANDLE h : readies) CloseHandle(h);
    CloseHandle(go);
    double seconds = static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    return processes * records / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::string(argv[1]) == "--child") return Child(argv);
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

    const std::string mutexedName = folder + "log_bench_mutexed.log";
    auto clear = [&] {
        DeleteFileA(logName.c_str());
        DeleteFileA(plainName.c_str());
        DeleteFileA(mutexedName.c_str());
    };

    std::printf("%d records per thread, %d rounds, files in %s\n", records, rounds, folder.c_str());
    std::printf("%-9s %11s %11s %11s %10s %10s\n", "writers", "Log rec/s", "mutex rec/s", "plain rec/s",
                "Log/mutex", "Log/plain");
    // Each round times the three writers one after the other, in an order that turns
    // from round to round; a ratio is taken within each round, where the machine's
    // other load is much the same for the three, and the median over the rounds is
    // printed. The rates are the best of the rounds.
    auto measure = [&](const char* writers, const std::function<double(int kind)>& rate) {
        double best[3] = {0, 0, 0};
        std::vector<double> toMutex, toPlain;
        for (int round = 0; round < rounds; ++round) {
            clear();
            double r[3];
            for (int k = 0; k < 3; ++k) {
                const int kind = (round + k) % 3;
                r[kind] = rate(kind);
                best[kind] = std::max(best[kind], r[kind]);
            }
            toMutex.push_back(r[0] / r[1]);
            toPlain.push_back(r[0] / r[2]);
        }
        auto median = [](std::vector<double>& v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("%-9s %11.0f %11.0f %11.0f %10.2f %10.2f\n", writers, best[0], best[1], best[2], median(toMutex),
                    median(toPlain));
    };
    // The same line text the logger writes: a timestamp-sized head, the tag, the message.
    const std::string head = "07.12.2026 05:36:05.123 [инф] ";
    for (int threads : {1, 4}) {
        measure(threads == 1 ? "1 thread" : "4 threads", [&](int kind) {
            if (kind == 0) {
                logging::TLDSLogger logger(logName);
                return RecordsPerSecond(threads, records,
                                        [&](int t, int n) { logger.Log(Message(t, n), logging::llInfo); });
            }
            if (kind == 1) {
                MutexedAppend append(mutexedName);
                return RecordsPerSecond(threads, records,
                                        [&](int t, int n) { append(head + Message(t, n) + "\r\n"); });
            }
            return RecordsPerSecond(threads, records,
                                    [&](int t, int n) { PlainAppend(plainName, head + Message(t, n) + "\r\n"); });
        });
    }
    measure("2 procs", [&](int kind) {
        const char* kinds[] = {"logger", "mutexed", "plain"};
        const std::string* names[] = {&logName, &mutexedName, &plainName};
        return ProcessRecordsPerSecond(kinds[kind], *names[kind], 2, records);
    });
    clear();
    return 0;
}
