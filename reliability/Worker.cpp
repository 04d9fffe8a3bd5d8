// Child program of the reliability suite, started as a separate process.
//
//   cnf <writer> <rounds> <goEvent>
//     After go: per round writes its own key of cnf.ini section "RelStorm" (a long,
//     multi-line tagged value), reads it back, and reads another writer's latest key;
//     prints "written W read R torn T" and exits 1 when anything was torn or lost.
//   session <rounds> <goEvent>
//     After go: per round loads CustomerDisplay.dll next to this program through the
//     test host, CreateDLl, one ShowLineAt, CloseDLl, unload; exits 1 on a host
//     violation.
//   log <file> <process> <threads> <records> <seed> <goEvent>
//     After go: appends records of mixed length and level (0-9) from several threads;
//     prints how many were meant to be written (levels 0-7).
//   holdcnf <readyEvent> <releasingEvent> <holdMs>
//     Takes cnf.ini's lock, rewrites a key of its own straight through the profile
//     functions, signals ready, keeps the lock holdMs, signals releasing, lets go.
//   lockfile <path> <readyEvent> <holdMs>
//     Opens the file without sharing, signals ready, keeps it holdMs, closes it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SafeIniFiles.h"
#include "SharedMutex.h"
#include "TestHost.h"
#include "LogWriter.h"
#include "WorkerValues.h"
#include "CnfAndRegistry.h"

namespace {

constexpr DWORD kGoLimitMs = 60000;

bool WaitGo(const char* name) {
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (!go) return false;
    bool ok = WaitForSingleObject(go, kGoLimitMs) == WAIT_OBJECT_0;
    CloseHandle(go);
    return ok;
}

void Signal(const char* name) {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    if (event) {
        SetEvent(event);
        CloseHandle(event);
    }
}

std::string ExeDir() {
    char buffer[MAX_PATH] = {};
    std::string path(buffer, GetModuleFileNameA(nullptr, buffer, MAX_PATH));
    return path.substr(0, path.find_last_of("\\/") + 1);
}

int Cnf(int writer, int rounds, const char* go) {
    if (!WaitGo(go)) return 2;
    int written = 0, read = 0, torn = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string own = reliability::StormKey(writer, round);
        const std::string value = reliability::StormValue(writer, round);
        config::WriteCnfString(reliability::kStormSection, own, value);
        ++written;
        std::string back = config::ReadCnfQuotedString(reliability::kStormSection, own, "");
        ++read;
        if (back != value) {
            ++torn;
            std::printf("writer %d round %d: own value came back with %u of %u bytes\n", writer, round,
                        static_cast<unsigned>(back.size()), static_cast<unsigned>(value.size()));
        }
        // Another writer's key of an earlier round: absent yet, or whole.
        const int other = (writer + 1 + round) % 8;
        std::string seen = config::ReadCnfQuotedString(reliability::kStormSection, reliability::StormKey(other, round / 2), "");
        ++read;
        if (!seen.empty() && seen != reliability::StormValue(other, round / 2)) {
            ++torn;
            std::printf("writer %d: key of writer %d torn (%u bytes)\n", writer, other, static_cast<unsigned>(seen.size()));
        }
    }
    std::printf("writer %d: written %d read %d torn %d\n", writer, written, read, torn);
    return torn ? 1 : 0;
}

int Session(int rounds, const char* go) {
    if (!WaitGo(go)) return 2;
    int violations = 0;
    for (int round = 0; round < rounds; ++round) {
        testhost::TestHost host(ExeDir() + "CustomerDisplay.dll");
        if (!host.Loaded()) return 3;
        host.CreateDLl(reinterpret_cast<void*>(0x1000));
        host.ShowLineAt(20, "СЕАНС " + std::to_string(round));
        host.CloseDLl();
        for (const auto& v : host.Violations()) std::printf("violation: %s\n", v.c_str());
        violations += static_cast<int>(host.Violations().size());
    }
    std::printf("sessions %d violations %d\n", rounds, violations);
    return violations ? 1 : 0;
}

int Log(const std::string& file, int process, int threads, int records, unsigned seed, const char* go) {
    logging::TLDSLogger logger(file);
    logger.MaxSize = 0;  // every record must stay
    logger.ShowProcessId = process % 2 == 1;
    logger.ShowThreadId = process % 3 == 1;
    if (!WaitGo(go)) return 2;
    std::vector<int> meant(static_cast<size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            const auto plan = reliability::LogStormPlan(seed, process, t, records);
            for (int n = 0; n < records; ++n) {
                const auto& r = plan[static_cast<size_t>(n)];
                logger.Log(reliability::LogStormMessage(process, t, n, r.fill), static_cast<logging::LogLevel>(r.level));
                if (r.level <= logging::llOther) ++meant[static_cast<size_t>(t)];
            }
        });
    for (auto& w : workers) w.join();
    int total = 0;
    for (int m : meant) total += m;
    std::printf("process %d meant %d\n", process, total);
    return 0;
}

int HoldCnf(const char* ready, const char* releasing, DWORD holdMs) {
    const std::string file = config::CnfFileName();
    rtl::UniqueHandle mutex = config::CreateSharedMutex(config::MakeLockName(config::IniLockPrefix, file));
    if (!mutex) return 2;
    {
        config::MutexLock lock(mutex.get());
        WritePrivateProfileStringA("RelHolder", "Held", "yes", file.c_str());
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
        Signal(ready);
        Sleep(holdMs);
        WritePrivateProfileStringA("RelHolder", "Released", "yes", file.c_str());
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
        Signal(releasing);
    }
    return 0;
}

int LockFile(const char* path, const char* ready, DWORD holdMs) {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    Signal(ready);
    Sleep(holdMs);
    CloseHandle(file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "cnf" && argc == 5) return Cnf(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (mode == "session" && argc == 4) return Session(std::atoi(argv[2]), argv[3]);
    if (mode == "log" && argc == 8)
        return Log(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                   static_cast<unsigned>(std::atoll(argv[6])), argv[7]);
    if (mode == "holdcnf" && argc == 5) return HoldCnf(argv[2], argv[3], static_cast<DWORD>(std::atoi(argv[4])));
    if (mode == "lockfile" && argc == 5) return LockFile(argv[2], argv[3], static_cast<DWORD>(std::atoi(argv[4])));
    std::fprintf(stderr, "unknown mode\n");
    return 64;
}
