#include "TestHost.h"

#include <objbase.h>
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

// The frame of the innermost call in progress (a call may come from a handler that
// runs inside another one) and the result of the last one; calls are made on one
// thread at a time.
extern "C" {
uint32_t cd_host_frame = 0;
uint32_t cd_host_result = 0;
}

struct CallReport {
    uint32_t changed;  // 1 EBP, 2 EBX, 4 ESI, 8 EDI, 16 direction flag set
    int32_t moved;     // stack pointer after the call minus before the pushes
};

// cdecl (fn, eax, edx, ecx, words, count, report): pushes `count` words (words[0]
// lowest), loads EAX, EDX, ECX and known values into EBX, ESI, EDI, calls, and reports
// which of the registers the callee must keep came back changed and how far the stack
// pointer moved. EBP holds the frame address during the call; the frame is also kept
// in cd_host_frame, so a callee that broke EBP is reported rather than followed.
extern "C" uint32_t __cdecl cd_host_call_checked(void* fn, uint32_t eax, uint32_t edx, uint32_t ecx,
                                                 const uint32_t* words, uint32_t count, CallReport* report);
asm(R"(
    .text
    .globl _cd_host_call_checked
_cd_host_call_checked:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl _cd_host_frame
    movl %esp, %ebp
    movl %ebp, _cd_host_frame
    movl 44(%ebp), %ecx
    movl 40(%ebp), %esi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl 28(%ebp), %eax
    movl 32(%ebp), %edx
    movl 36(%ebp), %ecx
    movl $0x5EB0B0B0, %ebx
    movl $0x51515151, %esi
    movl $0xD1D1D1D1, %edi
    call *24(%ebp)
    movl %eax, _cd_host_result
    xorl %eax, %eax
    cmpl _cd_host_frame, %ebp
    je 3f
    orl $1, %eax
3:  cmpl $0x5EB0B0B0, %ebx
    je 4f
    orl $2, %eax
4:  cmpl $0x51515151, %esi
    je 5f
    orl $4, %eax
5:  cmpl $0xD1D1D1D1, %edi
    je 6f
    orl $8, %eax
6:  pushfl
    popl %edx
    testl $0x400, %edx
    jz 7f
    orl $16, %eax
    cld
7:  movl _cd_host_frame, %ebp
    movl 48(%ebp), %ecx
    movl %eax, (%ecx)
    movl %esp, %eax
    subl %ebp, %eax
    movl %eax, 4(%ecx)
    movl %ebp, %esp
    popl _cd_host_frame
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    movl _cd_host_result, %eax
    ret
)");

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

TestHost::TestHost(const std::string& path, Apartment apartment) {
    if (apartment != Apartment::None)
        comJoined_ = SUCCEEDED(CoInitializeEx(nullptr, apartment == Apartment::SingleThreaded
                                                           ? COINIT_APARTMENTTHREADED
                                                           : COINIT_MULTITHREADED));
    module_ = LoadLibraryA(path.c_str());
    if (!module_) return;
    auto bind = [&](const char* name) { return reinterpret_cast<void*>(Export(name)); };
    getVersion_ = bind("GetVersion");
    createDLl_ = bind("CreateDLl");
    closeDLl_ = bind("CloseDLl");
    showLineAt_ = bind("ShowLineAt");
    scrollLine_ = bind("ScrollLine");
    clear_ = bind("Clear");
    showData_ = bind("ShowData");
    setUp_ = bind("SetUp");
}

TestHost::~TestHost() {
    if (module_) FreeLibrary(module_);
    if (comJoined_) CoUninitialize();
}

bool TestHost::Loaded() const {
    return module_ && getVersion_ && createDLl_ && closeDLl_ && showLineAt_ && scrollLine_ && clear_ && showData_ &&
           setUp_;
}

uint32_t TestHost::Call(const char* name, void* fn, uint32_t eax, uint32_t edx, uint32_t ecx,
                        const std::vector<uint32_t>& words, int32_t removed) {
    CallReport report = {};
    uint32_t result;
    {
        CallGuard guard(*this, name);
        result = cd_host_call_checked(fn, eax, edx, ecx, words.data(), static_cast<uint32_t>(words.size()), &report);
    }
    const char* registers[] = {"EBP", "EBX", "ESI", "EDI"};
    for (int i = 0; i < 4; ++i)
        if (report.changed & (1u << i)) Violation(std::string(name) + ": " + registers[i] + " not kept");
    if (report.changed & 16) Violation(std::string(name) + ": direction flag left set");
    const int32_t taken = report.moved + static_cast<int32_t>(words.size() * 4);
    if (taken != removed)
        Violation(std::string(name) + ": stack unbalanced, " + std::to_string(taken) + " bytes removed instead of " +
                  std::to_string(removed));
    return result;
}

void TestHost::Violation(const std::string& text) { violations_.push_back(text); }

int32_t TestHost::GetVersion() { return static_cast<int32_t>(Call("GetVersion", getVersion_, 0, 0, 0)); }

void TestHost::CreateDLl(void* hostApplication) {
    Call("CreateDLl", createDLl_, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hostApplication)), 0, 0);
}

void TestHost::CloseDLl() { Call("CloseDLl", closeDLl_, 0, 0, 0); }

// EDX and ECX carry garbage where the export takes fewer arguments: it must not look.
void TestHost::ShowLineAt(uint32_t eax, const HostString& text) {
    int32_t refs = text.RefCount();
    ShowLineAtPointer(eax, text.Data());
    if (text.RefCount() != refs) Violation("ShowLineAt: reference count changed");
}

void TestHost::ShowLineAtPointer(uint32_t eax, const char* text) {
    Call("ShowLineAt", showLineAt_, eax, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text)), 0xBADC0DE5);
}

void TestHost::ShowLineAt(uint32_t eax, const std::string& text) { ShowLineAt(eax, HostString(text)); }

void TestHost::ScrollLine(const std::string& text) {
    HostString s(text);
    Call("ScrollLine", scrollLine_, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.Data())), 0xBADC0DE5,
         0xBADC0DE5);
    if (s.RefCount() != 1) Violation("ScrollLine: reference count changed");
}

void TestHost::Clear() { Call("Clear", clear_, 0xBADC0DE5, 0xBADC0DE5, 0xBADC0DE5); }

void TestHost::ShowData(double litres, double price) {
    // 8 ignored bytes (a recognisable pattern), then litres, then price.
    std::vector<uint32_t> words = {0xDEADBEEF, 0xFEEDFACE, 0, 0, 0, 0};
    std::memcpy(&words[2], &litres, 8);
    std::memcpy(&words[4], &price, 8);
    Call("ShowData", showData_, 0xBADC0DE5, 0xBADC0DE5, 0xBADC0DE5, words, 24);
}

void TestHost::SetUp() { Call("SetUp", setUp_, 0xBADC0DE5, 0xBADC0DE5, 0xBADC0DE5); }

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
