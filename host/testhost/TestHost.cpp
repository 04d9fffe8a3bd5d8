#include "TestHost.h"

#include <tlhelp32.h>

#include <cstring>

namespace testhost {

namespace {

uint16_t ControlWord() {
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
uint16_t StatusWord() {
    uint16_t sw;
    asm volatile("fnstsw %0" : "=m"(sw));
    return sw;
}
void LoadControlWord(uint16_t cw) { asm volatile("fnclex\n\tfldcw %0" : : "m"(cw)); }

// Pushes six 32-bit words (the 24 bytes of ShowData, first word lowest), calls `fn`
// and returns how far the stack pointer moved from where it was before the pushes
// (0 when the callee removed exactly 24 bytes). The stack pointer is put back in any case.
int32_t CallStdcall24(void* fn, const uint32_t* words) {
    int32_t moved;
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "pushl 20(%%edi)\n\t"
        "pushl 16(%%edi)\n\t"
        "pushl 12(%%edi)\n\t"
        "pushl 8(%%edi)\n\t"
        "pushl 4(%%edi)\n\t"
        "pushl 0(%%edi)\n\t"
        "call *%%ebx\n\t"
        "movl %%esp, %%eax\n\t"
        "subl %%esi, %%eax\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(moved)
        : "b"(fn), "D"(words)
        : "ecx", "edx", "esi", "memory", "cc");
    return moved;
}

}  // namespace

HostString::HostString(const std::string& text, int32_t refCount) {
    block_.resize(8 + text.size() + 1);
    int32_t length = static_cast<int32_t>(text.size());
    std::memcpy(block_.data(), &refCount, 4);
    std::memcpy(block_.data() + 4, &length, 4);
    if (!text.empty()) std::memcpy(block_.data() + 8, text.data(), text.size());
    block_.back() = '\0';
}

HostString HostString::Null() {
    HostString s;
    s.null_ = true;
    return s;
}

int32_t HostString::RefCount() const {
    int32_t n = 0;
    if (!null_) std::memcpy(&n, block_.data(), 4);
    return n;
}

int32_t HostString::Length() const {
    int32_t n = 0;
    if (!null_) std::memcpy(&n, block_.data() + 4, 4);
    return n;
}

// Puts the host's control word in place for one call and checks afterwards that the
// library gave it back unchanged and left no unmasked exception pending.
class TestHost::CallGuard {
public:
    CallGuard(TestHost& host, const char* name) : host_(host), name_(name), saved_(ControlWord()) {
        LoadControlWord(kHostControlWord);
        loaded_ = ControlWord();  // the reserved bit 6 reads back as set
    }
    ~CallGuard() {
        uint16_t cw = ControlWord();
        uint16_t sw = StatusWord();
        LoadControlWord(saved_);
        if (cw != loaded_)
            host_.Violation(std::string(name_) + ": control word changed to " + std::to_string(cw));
        if (sw & ~kHostControlWord & 0x3F)
            host_.Violation(std::string(name_) + ": unmasked x87 exception pending, status " + std::to_string(sw));
    }

private:
    TestHost& host_;
    const char* name_;
    uint16_t saved_;
    uint16_t loaded_ = 0;
};

TestHost::TestHost(const std::string& path) {
    module_ = LoadLibraryA(path.c_str());
    if (!module_) return;
    getVersion_ = reinterpret_cast<RegisterInt>(reinterpret_cast<void*>(Export("GetVersion")));
    createDLl_ = reinterpret_cast<RegisterPtr>(reinterpret_cast<void*>(Export("CreateDLl")));
    closeDLl_ = reinterpret_cast<RegisterNoArgs>(reinterpret_cast<void*>(Export("CloseDLl")));
    showLineAt_ = reinterpret_cast<RegisterPosText>(reinterpret_cast<void*>(Export("ShowLineAt")));
    scrollLine_ = reinterpret_cast<RegisterText>(reinterpret_cast<void*>(Export("ScrollLine")));
    clear_ = reinterpret_cast<RegisterNoArgs>(reinterpret_cast<void*>(Export("Clear")));
    showData_ = reinterpret_cast<void*>(Export("ShowData"));
}

TestHost::~TestHost() {
    if (module_) FreeLibrary(module_);
}

bool TestHost::Loaded() const {
    return module_ && getVersion_ && createDLl_ && closeDLl_ && showLineAt_ && scrollLine_ && clear_ && showData_;
}

void TestHost::Violation(const std::string& text) { violations_.push_back(text); }

int32_t TestHost::GetVersion() {
    CallGuard guard(*this, "GetVersion");
    return getVersion_();
}

void TestHost::CreateDLl(void* hostApplication) {
    CallGuard guard(*this, "CreateDLl");
    createDLl_(hostApplication);
}

void TestHost::CloseDLl() {
    CallGuard guard(*this, "CloseDLl");
    closeDLl_();
}

void TestHost::ShowLineAt(uint32_t eax, const HostString& text) {
    int32_t refs = text.RefCount();
    {
        CallGuard guard(*this, "ShowLineAt");
        showLineAt_(eax, text.Data());
    }
    if (text.RefCount() != refs) Violation("ShowLineAt: reference count changed");
}

void TestHost::ShowLineAt(uint32_t eax, const std::string& text) { ShowLineAt(eax, HostString(text)); }

void TestHost::ScrollLine(const std::string& text) {
    HostString s(text);
    {
        CallGuard guard(*this, "ScrollLine");
        scrollLine_(s.Data());
    }
    if (s.RefCount() != 1) Violation("ScrollLine: reference count changed");
}

void TestHost::Clear() {
    CallGuard guard(*this, "Clear");
    clear_();
}

void TestHost::ShowData(double litres, double price) {
    // 8 ignored bytes (a recognisable pattern), then litres, then price.
    uint32_t words[6] = {0xDEADBEEF, 0xFEEDFACE, 0, 0, 0, 0};
    std::memcpy(&words[2], &litres, 8);
    std::memcpy(&words[4], &price, 8);
    int32_t moved;
    {
        CallGuard guard(*this, "ShowData");
        moved = CallStdcall24(showData_, words);
    }
    if (moved != 0) Violation("ShowData: stack unbalanced by " + std::to_string(moved) + " bytes");
}

bool TestHost::PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (done()) return true;
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs) return done();
        DWORD wait = timeoutMs - elapsed;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, wait < 10 ? wait : 10, QS_ALLINPUT);
    }
}

void TestHost::Pump(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}

int ThreadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

DWORD HandleCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

}  // namespace testhost
