/*
 * Small Windows helpers for the reliability tests: numeric settings read from the environment,
 * process memory and heap figures, the executable's folder, a worker child process, and named
 * events and temporary folders whose names are unique per process and per object. The temporary
 * folder is deleted with everything inside it when the object is destroyed.
 */
#include "ReliabilitySupport.h"

#include <psapi.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace reliability {

long long EnvNumber(const char* name, long long fallback) {
    char buffer[64] = {};
    DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    // A zero result means the variable is unset or empty; a result at least the buffer size means
    // the value did not fit into 63 characters.
    if (n == 0 || n >= sizeof buffer) return fallback;
    char* end = nullptr;
    long long value = std::strtoll(buffer, &end, 10);
    // Only a value that is a base-10 number throughout counts, so "12x" gives the fallback.
    return end && *end == '\0' ? value : fallback;
}

// RELIABILITY_FULL, when nonzero, switches the default from the ci size to the full size, and the
// named variable overrides either; with RELIABILITY_FULL=1 and the name unset, the result is full.
long long RunSize(const char* name, long long ci, long long full) {
    return EnvNumber(name, EnvNumber("RELIABILITY_FULL", 0) ? full : ci);
}

size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return 0;
    // Uses PagefileUsage when PrivateUsage reads zero, and returns 0 when the query fails.
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

// Adds up the busy blocks of every process heap, walking each heap under its lock.
size_t HeapBytesInUse() {
    std::vector<HANDLE> heaps(64);
    DWORD n = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    // With more than 64 heaps, the first call returns the number needed, so the list is fetched
    // again; the bound on i covers heaps that appear between the two calls.
    if (n > heaps.size()) {
        heaps.resize(n);
        n = GetProcessHeaps(n, heaps.data());
    }
    size_t total = 0;
    for (DWORD i = 0; i < n && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

std::string ExeDir() {
    char buffer[MAX_PATH] = {};
    std::string path(buffer, GetModuleFileNameA(nullptr, buffer, MAX_PATH));
    // The result keeps the trailing slash; a path with no slash gives npos + 1 = 0, an empty
    // string.
    return path.substr(0, path.find_last_of("\\/") + 1);
}

Child::Child(const std::string& arguments) {
    std::string command = "\"" + ExeDir() + "reliability_worker.exe\" " + arguments;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // The command sits in a writable string because CreateProcessA may modify its command line.
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
}

Child::~Child() {
    if (!process_) return;
    // A child still running is terminated with exit code 99, then given up to ten seconds to end.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
}

// Returns -1 on a time-out, after killing the child, or when no process is held; otherwise returns
// the exit code.
int Child::Wait(DWORD timeoutMs) {
    if (!process_) return -1;
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, 10000);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
}

NamedEvent::NamedEvent(const std::string& purpose) {
    static std::atomic<int> counter{0};
    name_ = "cd_reliability_" + purpose + "_" + std::to_string(GetCurrentProcessId()) + "_" +
            std::to_string(counter++);
    // The event is manual-reset and starts unsignalled.
    event_ = CreateEventA(nullptr, TRUE, FALSE, name_.c_str());
}

NamedEvent::~NamedEvent() {
    if (event_) CloseHandle(event_);
}

namespace {
// The folder must end in a backslash. The read-only attribute is cleared before each delete, and
// the directory itself is removed last.
void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(folder + name + "\\");
            } else {
                SetFileAttributesA((folder + name).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA((folder + name).c_str());
            }
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    RemoveDirectoryA(folder.c_str());
}
}  // namespace

TempFolder::TempFolder() {
    static std::atomic<int> counter{0};
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + "cd_rel_" + std::to_string(GetCurrentProcessId()) + "_" +
            std::to_string(counter++) + "\\";
    CreateDirectoryA(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(path_); }


std::string FileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

}  // namespace reliability
