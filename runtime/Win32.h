// Owners for Win32 resources. Two handle families, because Win32 has two "invalid"
// values: kernel objects (events, mutexes, threads, processes) are null when invalid,
// files and devices (the COM port) are INVALID_HANDLE_VALUE. Mixing them up is how a
// failed CreateEvent gets mistaken for a handle, so each family has its own type.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "Exceptions.h"

namespace rtl {

template <HANDLE (*Invalid)()>
class BasicHandle {
public:
    BasicHandle() noexcept : h_(Invalid()) {}
    explicit BasicHandle(HANDLE h) noexcept : h_(h ? h : Invalid()) {}
    BasicHandle(const BasicHandle&) = delete;
    BasicHandle& operator=(const BasicHandle&) = delete;
    BasicHandle(BasicHandle&& other) noexcept : h_(other.release()) {}
    BasicHandle& operator=(BasicHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~BasicHandle() { reset(); }

    HANDLE get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != Invalid() && h_ != nullptr; }
    HANDLE release() noexcept { return std::exchange(h_, Invalid()); }
    void reset(HANDLE h = Invalid()) noexcept {
        if (h_ != Invalid() && h_ != nullptr) CloseHandle(h_);
        h_ = h ? h : Invalid();
    }

private:
    HANDLE h_;
};

inline HANDLE NullHandleValue() { return nullptr; }
inline HANDLE InvalidHandleValue() { return INVALID_HANDLE_VALUE; }

using UniqueHandle = BasicHandle<NullHandleValue>;    // kernel objects: null when invalid
using UniqueFile = BasicHandle<InvalidHandleValue>;   // files and devices

class UniqueRegKey {
public:
    UniqueRegKey() = default;
    explicit UniqueRegKey(HKEY key) noexcept : key_(key) {}
    UniqueRegKey(const UniqueRegKey&) = delete;
    UniqueRegKey& operator=(const UniqueRegKey&) = delete;
    UniqueRegKey(UniqueRegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    UniqueRegKey& operator=(UniqueRegKey&& other) noexcept {
        if (this != &other) reset(std::exchange(other.key_, nullptr));
        return *this;
    }
    ~UniqueRegKey() { reset(); }
    HKEY get() const noexcept { return key_; }
    HKEY* put() noexcept {
        reset();
        return &key_;
    }
    explicit operator bool() const noexcept { return key_ != nullptr; }
    void reset(HKEY key = nullptr) noexcept {
        if (key_) RegCloseKey(key_);
        key_ = key;
    }

private:
    HKEY key_ = nullptr;
};

// A recursive in-process lock that works with std::lock_guard / std::unique_lock.
class CriticalSection {
public:
    CriticalSection() noexcept { InitializeCriticalSection(&cs_); }
    ~CriticalSection() { DeleteCriticalSection(&cs_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void lock() noexcept { EnterCriticalSection(&cs_); }
    bool try_lock() noexcept { return TryEnterCriticalSection(&cs_) != FALSE; }
    void unlock() noexcept { LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_;
};

// Runs a clean-up on scope exit unless release() was called: the acquire-step-by-step,
// undo-on-failure shape.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F f) noexcept : f_(std::move(f)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (armed_) f_();
    }
    void release() noexcept { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};
template <typename F>
ScopeExit<F> MakeScopeExit(F f) {
    return ScopeExit<F>(std::move(f));
}

// The system's text for an error code, in the ANSI code page, without the trailing
// line break and full stop (the host's SysErrorMessage).
std::string SysErrorMessage(DWORD code);

// The one way to raise a failed system call: E (EOSError unless a subsystem has a class
// of its own) carrying the call's name and the system's error code. The message is the
// system's text of the code, or the caller's own where people and programs know it.
template <class E = EOSError>
[[noreturn]] void RaiseOSError(const char* call, DWORD code) {
    throw E(SysErrorMessage(code), code, call);
}
template <class E = EOSError>
[[noreturn]] void RaiseOSError(const char* call, DWORD code, std::string message) {
    throw E(std::move(message), code, call);
}

// Folder of the process's executable (not of this library), with a trailing backslash.
std::string ExeDirectory();
// Full path of the process's executable.
std::string ExePath();
// True when `path` names a file (not a folder).
bool FileExists(const std::string& path);

// True when the process runs under Wine rather than Windows: its ntdll exports
// wine_get_version. For working around the compatibility layer's own faults only.
bool RunningOnWine();

// Waits for `handle` while handling the messages sent to the calling thread's windows
// and their paints: a thread that waits for another one which may send to it (a
// component owning its windows by the host's, a child process broadcasting) must go on
// serving those sends, or both stop. Posted messages stay queued. Returns
// WAIT_OBJECT_0 once the handle is signalled, WAIT_FAILED when the wait fails.
DWORD WaitHandlingSentMessages(HANDLE handle) noexcept;

// Waits up to `ms` milliseconds for `handle` on a thread of the host's, letting in
// what the host's thread must serve while it waits: calls of COM into its apartment (a
// component that COM keeps there), messages sent to its windows and their paints.
// Posted messages stay queued. The host code that runs meanwhile runs as the host's
// own (HostCodeScope). Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitLettingHostIn(HANDLE handle, DWORD ms) noexcept;

// True when the calling thread holds the loader lock (it runs inside a module's
// DllMain, or a package's finalisation): no thread can end, or load or unload a module,
// until it lets go, so waiting for any of that would only run out its time.
bool HoldsLoaderLock() noexcept;

}  // namespace rtl
