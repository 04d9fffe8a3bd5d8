/*
 * Loads a library by path, binds its eight exports, and calls each one through
 * checkedcall::CallChecked with chosen register values and stack words. Every break of the
 * expected calling rules is recorded in violations_, not thrown: a changed x87 control word, an
 * unmasked exception left pending, EBP/EBX/ESI/EDI not kept, the direction flag left set, the
 * wrong number of stack bytes removed, or a changed reference count on a HostString passed in.
 * PumpUntil and Pump dispatch window messages while waiting, and ThreadCount and HandleCount
 * measure the current process.
 */
#include "TestHost.h"

#include <objbase.h>
#include <tlhelp32.h>

#include <cstring>

#include "Fpu.h"

namespace testhost {

namespace {

using rtl::CurrentFpuControlWord;
using rtl::CurrentFpuStatusWord;
using rtl::SetFpuControlWord;

}  // namespace

// The block holds a 4-byte count at 0, a 4-byte length at 4, then the characters and a closing
// NUL, so "abc" takes 12 bytes.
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

// A null string has no block, so it reads 0 here and in Length instead of touching block_.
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
    // saved_ keeps the caller's control word, and the destructor restores it.
    CallGuard(TestHost& host, const char* name) : host_(host), name_(name), saved_(CurrentFpuControlWord()) {
        SetFpuControlWord(kHostControlWord);
        // Later checks compare against this read-back value rather than kHostControlWord, so a
        // library that leaves the word as it found it passes.
        loaded_ = CurrentFpuControlWord();  // the reserved bit 6 reads back as set
    }
    ~CallGuard() {
        uint16_t cw = CurrentFpuControlWord();
        uint16_t sw = CurrentFpuStatusWord();
        // The caller's word is restored before any violation is recorded.
        SetFpuControlWord(saved_);
        if (cw != loaded_)
            host_.Violation(std::string(name_) + ": control word changed to " + std::to_string(cw));
        // Status bits 0 to 5 flag exceptions, and the same bits of the control word mask them. A
        // flag counts only where its mask bit is clear: a pending flag whose exception the host
        // word masks is not reported.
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
    // SUCCEEDED also covers S_FALSE for an apartment already joined, and that case still needs the
    // matching CoUninitialize.
    if (apartment != Apartment::None)
        comJoined_ = SUCCEEDED(CoInitializeEx(nullptr, apartment == Apartment::SingleThreaded
                                                           ? COINIT_APARTMENTTHREADED
                                                           : COINIT_MULTITHREADED));
    module_ = LoadLibraryA(path.c_str());
    // When loading fails, Loaded reports false because module_ is null.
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

// True only when the module loaded and all eight exports were bound.
bool TestHost::Loaded() const {
    return module_ && getVersion_ && createDLl_ && closeDLl_ && showLineAt_ && scrollLine_ && clear_ && showData_ &&
           setUp_;
}

uint32_t TestHost::Call(const char* name, void* fn, uint32_t eax, uint32_t edx, uint32_t ecx,
                        const std::vector<uint32_t>& words, int32_t removed) {
    checkedcall::CallReport report;
    uint32_t result;
    {
        // The guard's scope closes right after the call, so the control word is checked and
        // restored before the register report is read.
        CallGuard guard(*this, name);
        result = checkedcall::CallChecked(fn, eax, edx, ecx, words.data(), static_cast<uint32_t>(words.size()), report);
    }
    const char* registers[] = {"EBP", "EBX", "ESI", "EDI"};
    // Bits 0 to 3 of report.changed are EBP, EBX, ESI and EDI, in the order of registers.
    for (int i = 0; i < 4; ++i)
        if (report.changed & (1u << i)) Violation(std::string(name) + ": " + registers[i] + " not kept");
    if (report.changed & checkedcall::kDirectionFlagSet) Violation(std::string(name) + ": direction flag left set");
    const int32_t taken = checkedcall::BytesRemoved(report, static_cast<uint32_t>(words.size()));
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
    // The count is read before and after the call; any difference means the export touched the
    // string's header.
    int32_t refs = text.RefCount();
    ShowLineAtPointer(eax, text.Data());
    if (text.RefCount() != refs) Violation("ShowLineAt: reference count changed");
}

void TestHost::ShowLineAtPointer(uint32_t eax, const char* text) {
    // ECX holds a fixed filler value, since ShowLineAt takes only EAX and EDX.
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

// Empties the queue, then checks done. At the timeout it returns done() once more, so a condition
// met by the last dispatch still counts. Waits are at most 10 ms: a 25 ms timeout waits 10, 10,
// then 5. The unsigned subtraction stays right when GetTickCount wraps.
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
    // The predicate is never true, so messages are dispatched for the full ms.
    PumpUntil([] { return false; }, ms);
}

int ThreadCount() {
    // The snapshot lists threads of all processes, hence the filter on the owner ID; -1 means no
    // snapshot could be taken.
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
    // When GetProcessHandleCount fails or reports 0, each multiple of 4 below 0x10000 that
    // GetHandleInformation accepts is counted instead.
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

}  // namespace testhost
