// Owners for Win32 resources: one template, one line per kind of resource (its type,
// the call that lets it go, and its invalid value). Two handle families, because Win32
// has two "invalid" values: kernel objects (events, mutexes, threads, processes) are
// null when invalid, files, devices (the COM port) and find handles are
// INVALID_HANDLE_VALUE. Mixing them up is how a failed CreateEvent gets mistaken for a
// handle, so each family has its own type. Null is never a resource of any kind.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <utility>

#include "Exceptions.h"
#include "ThreadSafety.h"

namespace rtl {

template <typename T>
T NullValue() noexcept {
    return T();
}
inline HANDLE InvalidHandleValue() noexcept { return INVALID_HANDLE_VALUE; }

template <typename T, auto Close, T (*Invalid)() = &NullValue<T>>
class UniqueAny {
public:
    using pointer = T;
    UniqueAny() noexcept : value_(Invalid()) {}
    explicit UniqueAny(T value) noexcept : value_(Normal(value)) {}
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& other) noexcept : value_(other.release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueAny() { reset(); }

    T get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return Valid(value_); }
    T release() noexcept { return std::exchange(value_, Invalid()); }
    void reset(T value = Invalid()) noexcept {
        if (Valid(value_)) Close(value_);
        value_ = Normal(value);
    }
    // For the calls that return the resource through an out parameter.
    T* put() noexcept {
        reset();
        return &value_;
    }

private:
    static bool Valid(T value) noexcept { return value != Invalid() && value != T(); }
    static T Normal(T value) noexcept { return value == T() ? Invalid() : value; }

    T value_;
};

using UniqueHandle = UniqueAny<HANDLE, &CloseHandle>;                                // kernel objects
using UniqueFile = UniqueAny<HANDLE, &CloseHandle, &InvalidHandleValue>;            // files and devices
using UniqueFindHandle = UniqueAny<HANDLE, &FindClose, &InvalidHandleValue>;        // FindFirstFile
using UniqueRegKey = UniqueAny<HKEY, &RegCloseKey>;
using UniqueWindow = UniqueAny<HWND, &DestroyWindow>;                               // the owning thread only
using UniqueModule = UniqueAny<HMODULE, &FreeLibrary>;                              // a module reference
using UniqueFont = UniqueAny<HFONT, &DeleteObject>;

// The module (DLL or program) this code is linked into.
HMODULE ThisModule() noexcept;
// A reference of its own to that module: it stays mapped until the reference goes, even
// when its loader unloads it meanwhile. Empty when none could be taken.
UniqueModule ReferenceThisModule() noexcept;

// Creates or opens a machine-wide named mutex without taking ownership, with a null
// access list so that every account may open it: in the "Global\" namespace where that
// is available, else in the session's. Empty when neither could be made (GetLastError
// tells why); raises rtl::Exception when the access list cannot be set up.
UniqueHandle CreateMachineWideMutex(const std::string& name);

// A recursive in-process lock.
class CAPABILITY("mutex") CriticalSection {
public:
    CriticalSection() noexcept { InitializeCriticalSection(&cs_); }
    ~CriticalSection() { DeleteCriticalSection(&cs_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void lock() noexcept ACQUIRE() { EnterCriticalSection(&cs_); }
    bool try_lock() noexcept TRY_ACQUIRE(true) { return TryEnterCriticalSection(&cs_) != FALSE; }
    void unlock() noexcept RELEASE() { LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_;
};

// A plain (not recursive) in-process lock, usable from static initialisation on (its
// std::mutex is constant-initialised).
class CAPABILITY("mutex") Mutex {
public:
    Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Holds a lock for one scope: the guard the analysis knows (std::lock_guard it does not).
template <typename Lock>
class SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(Lock& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() RELEASE() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock_;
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
