// A host for tests that calls CustomerDisplay.dll the way the Delphi point-of-sale
// program does: register-convention exports through regparm(3) pointers, texts as
// the host's reference-counted strings, ShowData through stdcall with its 24 bytes of
// arguments, the host's x87 control word around every call, and a pumped message
// loop while it waits so that the library's timers fire.
//
// Like the Delphi host, the thread that loads the library has joined COM as a
// single-threaded apartment first (or, for tests of other hosts, the multithreaded
// apartment, or none).
//
// Every call checks what the host relies on and records a violation (text) instead
// of failing at once: the reference count of each text unchanged, EBX, ESI, EDI and
// EBP kept, the stack pointer balanced (24 bytes removed by ShowData, none by the
// others), the direction flag clear, the control word restored and no unmasked x87
// exception left pending.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CheckedCall.h"

namespace testhost {

using checkedcall::kHostControlWord;

// A host string: reference count, length, characters, terminating zero. Data() is
// what the host passes (a pointer to the first character, or null for the empty
// text when made with Null()).
class HostString {
public:
    explicit HostString(const std::string& text, int32_t refCount = 1);
    static HostString Null();
    HostString(const HostString&) = delete;
    HostString& operator=(const HostString&) = delete;
    HostString(HostString&&) = default;
    HostString& operator=(HostString&&) = default;

    const char* Data() const { return null_ ? nullptr : block_.data() + 8; }
    int32_t RefCount() const;
    int32_t Length() const;

private:
    HostString() = default;
    std::vector<char> block_;
    bool null_ = false;
};

// Threads of this process, from a tool-help snapshot (-1 when it cannot be taken).
int ThreadCount();
// Open handles of this process. Wine answers GetProcessHandleCount with 0, so there the
// handle values are probed one by one (the table hands out the lowest free values).
DWORD HandleCount();

// The apartment the host's thread joins before it loads the library.
enum class Apartment { SingleThreaded, MultiThreaded, None };

class TestHost {
public:
    // Joins COM as `apartment` says, then loads the library from `path`; Loaded() tells
    // whether that worked.
    explicit TestHost(const std::string& path, Apartment apartment = Apartment::SingleThreaded);
    ~TestHost();  // FreeLibrary, then leaves COM
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    bool Loaded() const;
    HMODULE Module() const { return module_; }
    FARPROC Export(const char* name) const { return GetProcAddress(module_, name); }

    int32_t GetVersion();
    void CreateDLl(void* hostApplication = nullptr);
    void CloseDLl();
    // `eax` is the whole register: the library must use only its lower 16 bits.
    void ShowLineAt(uint32_t eax, const HostString& text);
    void ShowLineAt(uint32_t eax, const std::string& text);
    // A text pointer as it stands, for a host that passes garbage.
    void ShowLineAtPointer(uint32_t eax, const char* text);
    void ScrollLine(const std::string& text);
    void Clear();
    void ShowData(double litres, double price);
    void SetUp();

    // Dispatches the thread's messages until `done` returns true or `timeoutMs`
    // passes; returns the last value of `done`.
    static bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
    // Dispatches messages for at least `ms` milliseconds.
    static void Pump(DWORD ms);

    const std::vector<std::string>& Violations() const { return violations_; }

private:
    class CallGuard;
    void Violation(const std::string& text);
    // Calls `fn` with EAX, EDX, ECX and `words` on the stack (first word lowest);
    // `removed` is how many bytes the callee must take off. Returns EAX.
    uint32_t Call(const char* name, void* fn, uint32_t eax, uint32_t edx, uint32_t ecx,
                  const std::vector<uint32_t>& words = {}, int32_t removed = 0);

    bool comJoined_ = false;
    HMODULE module_ = nullptr;
    void* getVersion_ = nullptr;
    void* createDLl_ = nullptr;
    void* closeDLl_ = nullptr;
    void* showLineAt_ = nullptr;
    void* scrollLine_ = nullptr;
    void* clear_ = nullptr;
    void* showData_ = nullptr;
    void* setUp_ = nullptr;
    std::vector<std::string> violations_;
};

}  // namespace testhost
