// Measures what start-up pays to read its settings from cnf.ini: the 4 display
// settings and 4 programmes x 10 keys of section "Port", as start-up reads them (one
// TSafeIniFile, the section as one snapshot under one hold of the lock, the values
// looked up in it, one flush), against a plain GetPrivateProfileStringA loop over the
// same keys in the same run. For comparison also each value through its own
// TSafeIniFile (mutex open, lock, read, flush, close), and the snapshot with
// start-up's write-back of one key in the same hold. The real cnf.ini is used and put
// back afterwards.
//
//   wine config_cnf_read_bench.exe [rounds]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../StartupKeys.h"
#include "CnfAndRegistry.h"
#include "SafeIniFiles.h"
#include "SharedMutex.h"

namespace {

double Seconds(const LARGE_INTEGER& a, const LARGE_INTEGER& b, const LARGE_INTEGER& f) {
    return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

bool ReadFile(const std::string& path, std::string& content) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD got;
    while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
    CloseHandle(h);
    return true;
}

void PutBack(const std::string& path, bool existed, const std::string& content) {
    if (!existed) {
        DeleteFileA(path.c_str());
        return;
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    if (h != INVALID_HANDLE_VALUE) {
        WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(h);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const std::string path = config::CnfFileName();
    std::string saved;
    const bool existed = ReadFile(path, saved);
    const std::vector<std::string> keys = StartupKeys();

    // A realistic file: every start-up key present, the programme texts quoted in
    // back-quotes, plus some unrelated sections of the other programs.
    for (int s = 0; s < 5; ++s)
        for (int k = 0; k < 20; ++k)
            config::WriteCnfString("Other" + std::to_string(s), "Key" + std::to_string(k), "value " + std::to_string(k));
    for (const std::string& key : keys)
        config::WriteCnfString("Port", key, key.find("Line") != std::string::npos ? "`Добро пожаловать`" : "1");

    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    size_t sink = 0;
    auto time = [&](auto body) {
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        body();
        QueryPerformanceCounter(&t1);
        return Seconds(t0, t1, freq);
    };
    auto snapshotRead = [&](bool writeBack) {
        config::TSafeIniFile ini(path);
        config::MutexLock hold(ini.LockHandle());
        const config::TIniSectionSnapshot cnf = ini.ReadSectionSnapshot("Port");
        for (const std::string& key : keys) sink += cnf.ReadQuotedString(key, "", '`').size();
        if (writeBack) ini.WriteString("Port", "CustDisplayBrightnessTimeOut", "50");
    };
    // Alternating rounds, so that a burst of other work on the machine hits all alike.
    std::vector<double> snapshot, snapshotWrite, perValue, plain;
    for (int r = 0; r < rounds; ++r) {
        snapshot.push_back(time([&] { snapshotRead(false); }));
        snapshotWrite.push_back(time([&] { snapshotRead(true); }));
        perValue.push_back(time([&] {
            for (const std::string& key : keys) sink += config::ReadCnfQuotedString("Port", key, "").size();
        }));
        plain.push_back(time([&] {
            for (const std::string& key : keys) {
                std::string buffer(65535, '\0');
                sink += GetPrivateProfileStringA("Port", key.c_str(), "", &buffer[0], 65535, path.c_str());
            }
        }));
    }
    PutBack(path, existed, saved);

    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2] * 1000;
    };
    const double plainMs = median(plain);
    std::printf("cnf.ini start-up read: %u keys, %d rounds (median per round; sink %u)\n",
                static_cast<unsigned>(keys.size()), rounds, static_cast<unsigned>(sink));
    auto print = [&](const char* what, double ms) {
        std::printf("  %-52s %8.3f ms  (%6.1f us per key)  ratio %.2f\n", what, ms, ms * 1000 / keys.size(),
                    plainMs > 0 ? ms / plainMs : 0.0);
    };
    print("one snapshot under one hold (start-up's reads)", median(snapshot));
    print("the same with the probe limit written back", median(snapshotWrite));
    print("TSafeIniFile per value (ReadCnfQuotedString)", median(perValue));
    print("plain GetPrivateProfileStringA loop", plainMs);
    return 0;
}
