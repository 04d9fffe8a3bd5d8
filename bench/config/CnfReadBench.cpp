// Measures what start-up pays to read its settings from cnf.ini: the 4 display
// settings and 4 programmes x 10 keys of section "Port", each value through its own
// TSafeIniFile (mutex open, lock, read, flush, close), against a plain
// GetPrivateProfileStringA loop over the same keys in the same run. Prints both and
// the ratio. The real cnf.ini is used and put back afterwards.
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

    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    std::vector<double> safe, plain;
    size_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        QueryPerformanceCounter(&t0);
        for (const std::string& key : keys) sink += config::ReadCnfQuotedString("Port", key, "").size();
        QueryPerformanceCounter(&t1);
        safe.push_back(Seconds(t0, t1, freq));

        QueryPerformanceCounter(&t0);
        for (const std::string& key : keys) {
            std::string buffer(65535, '\0');
            sink += GetPrivateProfileStringA("Port", key.c_str(), "", &buffer[0], 65535, path.c_str());
        }
        QueryPerformanceCounter(&t1);
        plain.push_back(Seconds(t0, t1, freq));
    }
    PutBack(path, existed, saved);

    std::sort(safe.begin(), safe.end());
    std::sort(plain.begin(), plain.end());
    const double safeMedian = safe[safe.size() / 2] * 1000, plainMedian = plain[plain.size() / 2] * 1000;
    std::printf("cnf.ini start-up read: %u keys, %d rounds (median per round; sink %u)\n",
                static_cast<unsigned>(keys.size()), rounds, static_cast<unsigned>(sink));
    std::printf("  TSafeIniFile per value (ReadCnfQuotedString): %8.3f ms  (%.1f us per key)\n", safeMedian,
                safeMedian * 1000 / keys.size());
    std::printf("  plain GetPrivateProfileStringA loop:          %8.3f ms  (%.1f us per key)\n", plainMedian,
                plainMedian * 1000 / keys.size());
    std::printf("  ratio: %.1fx\n", plainMedian > 0 ? safeMedian / plainMedian : 0.0);
    return 0;
}
