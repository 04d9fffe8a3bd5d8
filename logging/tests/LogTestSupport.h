// Shared helpers of the log writer tests: a scratch folder per test, whole-file reads
// and writes, and child processes with named events to synchronise with.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Win32.h"

namespace logtest {

// A fresh folder under the temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // Folder with a trailing backslash.
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }
    // Names of the files in the folder, sorted.
    std::vector<std::string> Names() const;

private:
    std::string path_;
};

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
int64_t SizeOf(const std::string& path);

// Record lines of a log, split at CR LF; the last element is what follows the last
// CR LF (empty for a well-formed file).
std::vector<std::string> SplitLines(const std::string& content);

// A name unique to this process and call, for events and files.
std::string UniqueName(const std::string& stem);

// A named manual-reset event created by the test, for a child to open.
struct NamedEvent {
    explicit NamedEvent(const std::string& stem);
    std::string name;
    rtl::UniqueHandle handle;
};

// The helper program built next to the tests, started with the given arguments.
class ChildProcess {
public:
    explicit ChildProcess(const std::string& arguments);
    // Exit code, or ~0u if the child did not end within the limit.
    DWORD Wait(DWORD milliseconds);
    HANDLE Handle() const { return process_.get(); }

private:
    rtl::UniqueHandle process_;
};

// Temporary folder as the platform reports it, with its trailing separator.
std::string TempFolder();

}  // namespace logtest
