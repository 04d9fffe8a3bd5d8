/*
 * Support for the log tests, built on plain Win32 calls. ScratchFolder creates a folder under the
 * temp path with a name unique to the process, call and tick, and deletes it with all its contents
 * on destruction. ReadAll, WriteAll, Exists, SizeOf and SplitLines handle whole files and their CR
 * LF lines. NamedEvent gives the parent a uniquely named manual-reset event that it passes to a
 * child by name. ChildProcess starts log_test_child.exe from the test program's folder and waits
 * for its exit code.
 */
#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace logtest {

namespace {
// Expects folder to end with a backslash; deletes the files, recurses into subfolders, then
// removes the folder itself, ignoring every failure.
void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            // Without this skip the recursion would descend into the folder itself and its parent.
            if (name == "." || name == "..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(folder + name + "\\");
            else
                DeleteFileA((folder + name).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}
}  // namespace

std::string TempFolder() {
    char buffer[MAX_PATH + 1] = {};
    // The temp path ends with a backslash; a failed call returns 0 and gives an empty string.
    DWORD len = GetTempPathA(sizeof buffer, buffer);
    return std::string(buffer, len);
}

std::string UniqueName(const std::string& stem) {
    // The process id separates concurrent test processes, the counter separates calls within one,
    // and the tick count separates runs.
    static std::atomic<unsigned> counter{0};
    return stem + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter) + "_" +
           std::to_string(GetTickCount());
}

ScratchFolder::ScratchFolder() : path_(TempFolder() + UniqueName("vezlogtest") + "\\") {
    if (!CreateDirectoryA(path_.c_str(), nullptr)) throw std::runtime_error("cannot create " + path_);
}

ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

std::vector<std::string> ScratchFolder::Names() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path_ + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // Subfolders are left out, and the names are sorted so tests can compare against a
            // fixed list.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadAll(const std::string& path) {
    // The wide sharing lets a file be read while a logger or child still has it open; a missing or
    // unopenable file reads as empty.
    rtl::UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return std::string();
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    return content;
}

void WriteAll(const std::string& path, const std::string& content) {
    // CREATE_ALWAYS truncates an existing file; empty content leaves an empty file without any
    // write.
    rtl::UniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) throw std::runtime_error("cannot create " + path);
    DWORD written = 0;
    if (!content.empty() && (!WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
                             written != content.size()))
        throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

int64_t SizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The piece after the last CR LF is always kept, so "a\r\nb\r\n" gives {"a","b",""} and an empty
// string gives {""}.
std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = content.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            return lines;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
}

NamedEvent::NamedEvent(const std::string& stem)
    : name(UniqueName(stem)), handle(CreateEventA(nullptr, TRUE, FALSE, name.c_str())) {
    if (!handle) throw std::runtime_error("cannot create event " + name);
}

ChildProcess::ChildProcess(const std::string& arguments) {
    std::string commandLine = "\"" + rtl::ExeDirectory() + "log_test_child.exe\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        throw std::runtime_error("cannot start " + commandLine + ": " + rtl::SysErrorMessage(GetLastError()));
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
}

DWORD ChildProcess::Wait(DWORD milliseconds) {
    if (WaitForSingleObject(process_.get(), milliseconds) != WAIT_OBJECT_0) {
        // On time-out or a failed wait the child is killed with code 99, and ~0u is returned so a
        // check for 0 fails.
        TerminateProcess(process_.get(), 99);
        WaitForSingleObject(process_.get(), 5000);
        return ~0u;
    }
    DWORD code = ~0u;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

}  // namespace logtest
