// A host for tests that calls CustomerDisplay.dll the way the Delphi point-of-sale
// program does: register-convention exports through regparm(3) pointers, texts as
// the host's reference-counted strings, ShowData through stdcall with its 24 bytes of
// arguments, the host's x87 control word around every call, and a pumped message
// loop while it waits so that the library's timers fire.
//
// Every call checks what the host relies on and records a violation (text) instead
// of failing at once: the reference count of each text unchanged, the stack pointer
// balanced after ShowData, the control word restored and no unmasked x87 exception
// left pending.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testhost {

// The host program's x87 control word: invalid operation, zero divide and overflow
// unmasked, 53-bit precision, round to nearest.
constexpr uint16_t kHostControlWord = 0x1332;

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

class TestHost {
public:
    // Loads the library from `path`; Loaded() tells whether that worked.
    explicit TestHost(const std::string& path);
    ~TestHost();  // FreeLibrary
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
    void ScrollLine(const std::string& text);
    void Clear();
    void ShowData(double litres, double price);

    // Dispatches the thread's messages until `done` returns true or `timeoutMs`
    // passes; returns the last value of `done`.
    static bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
    // Dispatches messages for at least `ms` milliseconds.
    static void Pump(DWORD ms);

    const std::vector<std::string>& Violations() const { return violations_; }

private:
    class CallGuard;
    void Violation(const std::string& text);

    HMODULE module_ = nullptr;
    typedef void(__attribute__((regparm(3))) * RegisterNoArgs)();
    typedef int32_t(__attribute__((regparm(3))) * RegisterInt)();
    typedef void(__attribute__((regparm(3))) * RegisterPtr)(void*);
    typedef void(__attribute__((regparm(3))) * RegisterPosText)(uint32_t, const char*);
    typedef void(__attribute__((regparm(3))) * RegisterText)(const char*);
    RegisterInt getVersion_ = nullptr;
    RegisterPtr createDLl_ = nullptr;
    RegisterNoArgs closeDLl_ = nullptr;
    RegisterPosText showLineAt_ = nullptr;
    RegisterText scrollLine_ = nullptr;
    RegisterNoArgs clear_ = nullptr;
    void* showData_ = nullptr;
    std::vector<std::string> violations_;
};

}  // namespace testhost
