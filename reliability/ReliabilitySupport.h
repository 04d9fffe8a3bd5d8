// Helpers of the reliability programs: run sizes from the environment (so that CI runs
// short and a full run is one variable away), the process's handle, thread and memory
// figures, child processes of the worker program, and a temporary folder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestHost.h"

namespace reliability {

// The decimal value of an environment variable, or `fallback` when it is not set or
// not a number. RELIABILITY_FULL=1 makes RunSize pick the long size.
long long EnvNumber(const char* name, long long fallback);
long long RunSize(const char* name, long long ci, long long full);

// Handle and thread counts of this process, as the test host counts them.
using testhost::HandleCount;
using testhost::ThreadCount;
// Private bytes (commit charge) of this process.
size_t PrivateBytes();
// Bytes in allocated blocks of all the process's heaps: unlike private bytes, it falls
// again when memory is given back, so growth means memory still held.
size_t HeapBytesInUse();

std::string ExeDir();  // with a trailing backslash

// A child process of the worker program next to this one; Wait returns its exit code
// or -1 when it did not end within the limit (it is then ended).
class Child {
public:
    explicit Child(const std::string& arguments);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool Started() const { return process_ != nullptr; }
    int Wait(DWORD timeoutMs);
    bool Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

private:
    HANDLE process_ = nullptr;
};

// A named manual-reset event with a name unique to this process and a counter.
class NamedEvent {
public:
    explicit NamedEvent(const std::string& purpose);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    const std::string& Name() const { return name_; }
    HANDLE Get() const { return event_; }
    void Set() const { SetEvent(event_); }
    bool WaitFor(DWORD timeoutMs) const { return WaitForSingleObject(event_, timeoutMs) == WAIT_OBJECT_0; }
    bool IsSet() const { return WaitFor(0); }

private:
    std::string name_;
    HANDLE event_ = nullptr;
};

// A folder of its own under the temporary folder, removed with what is in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }  // with a trailing backslash

private:
    std::string path_;
};

std::string FileContent(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& content);

}  // namespace reliability
