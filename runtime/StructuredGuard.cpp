#include "StructuredGuard.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "Fpu.h"

#include "Format.h"

// The guard's registration frame, as the dispatcher finds it on the fs:[0] chain.
// The first two fields are the system's EXCEPTION_REGISTRATION_RECORD; the fault
// pointer rides along for the handler.
struct GuardFrame {
    GuardFrame* prev;
    void* handler;
    rtl::StructuredFault* fault;
};

extern "C" int __cdecl rtl_seh_take(const EXCEPTION_RECORD* record, GuardFrame* frame);
extern "C" void __cdecl rtl_seh_landed(rtl::StructuredFault* fault);

// The frame push, the call and the landing are written in assembly: the landing
// sets ESP and EBP from the frame's own address, which no compiled function may
// have done to it, and RtlUnwind is called from here because some Windows versions
// return from it with EBX, ESI and EDI changed.
//
// rtl_seh_call's stack, from its frame pointer down:
//    +16 fault   +12 context   +8 fn   +4 return address   0 caller's EBP
//     -4 EBX      -8 ESI      -12 EDI   -16 x87 control word
//    -20 frame.fault   -24 frame.handler   -28 frame.prev   <- fs:[0] while fn runs
// so the frame is EBP - 28, and EBP is frame + 28 at the landing.
asm(R"(
    .text
    .p2align 4
    .globl _rtl_seh_call
    .def _rtl_seh_call; .scl 2; .type 32; .endef
_rtl_seh_call:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl $4, %esp
    fnstcw (%esp)
    pushl 16(%ebp)
    pushl $_rtl_seh_handler
    pushl %fs:0
    movl %esp, %fs:0
    andl $-16, %esp
    subl $12, %esp
    pushl 12(%ebp)
    call *8(%ebp)
    movl -28(%ebp), %eax
    movl %eax, %fs:0
    movl $1, %eax
_rtl_seh_leave:
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .p2align 4
    .def _rtl_seh_handler; .scl 3; .type 32; .endef
_rtl_seh_handler:
    pushl %ebp
    movl %esp, %ebp
    pushl 12(%ebp)
    pushl 8(%ebp)
    call _rtl_seh_take
    addl $8, %esp
    testl %eax, %eax
    jnz 1f
    movl $1, %eax
    popl %ebp
    ret
1:
    pushl $0
    pushl 8(%ebp)
    pushl $_rtl_seh_land
    pushl 12(%ebp)
    call _RtlUnwind@16
_rtl_seh_land:
    movl 12(%ebp), %esp
    leal 28(%esp), %ebp
    movl (%esp), %eax
    movl %eax, %fs:0
    cld
    fninit
    fldcw -16(%ebp)
    pushl -20(%ebp)
    call _rtl_seh_landed
    xorl %eax, %eax
    jmp _rtl_seh_leave
)");

namespace {

constexpr DWORD kUnwinding = 0x2 | 0x4;  // EH_UNWINDING | EH_EXIT_UNWIND

// Continuable informational codes (thread naming, debug output, Ctrl+C) are raised
// by run-times and debuggers that expect execution to go on after them.
bool Takes(DWORD code, DWORD flags) {
    if (flags & EXCEPTION_NONCONTINUABLE) return true;
    return (code >> 30) != 1;
}

// Codes after which nothing in the process can be trusted: the heap or the stack is
// damaged. Going on to call the same component would spread the damage; the process
// ends as the system ends it.
constexpr DWORD kHeapCorruption = 0xC0000374;
constexpr DWORD kStackBufferOverrun = 0xC0000409;

bool Fatal(DWORD code) {
    return code == kHeapCorruption || code == kStackBufferOverrun || code == EXCEPTION_STACK_OVERFLOW;
}

std::atomic<rtl::FatalFaultObserver> g_fatalObserver{nullptr};
std::atomic<bool> g_fatalReported{false};

// Where the innermost host-code scope of this thread began on its stack: guard frames
// above it (older, higher addresses) were entered before host code could run.
thread_local const void* t_hostCodeMark = nullptr;

const char* KnownName(uint32_t code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return "Access violation";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "Integer division by zero";
        case EXCEPTION_INT_OVERFLOW: return "Integer overflow";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "Array bounds exceeded";
        case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "Floating point division by zero";
        case EXCEPTION_FLT_INVALID_OPERATION: return "Invalid floating point operation";
        case EXCEPTION_FLT_OVERFLOW: return "Floating point overflow";
        case EXCEPTION_FLT_UNDERFLOW: return "Floating point underflow";
        case EXCEPTION_FLT_INEXACT_RESULT: return "Floating point inexact result";
        case EXCEPTION_FLT_DENORMAL_OPERAND: return "Floating point denormal operand";
        case EXCEPTION_FLT_STACK_CHECK: return "Floating point stack check";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "Illegal instruction";
        case EXCEPTION_PRIV_INSTRUCTION: return "Privileged instruction";
        case EXCEPTION_STACK_OVERFLOW: return "Stack overflow";
        case EXCEPTION_IN_PAGE_ERROR: return "In-page error";
        case EXCEPTION_DATATYPE_MISALIGNMENT: return "Datatype misalignment";
        case EXCEPTION_BREAKPOINT: return "Breakpoint";
        case EXCEPTION_SINGLE_STEP: return "Single step";
        case EXCEPTION_GUARD_PAGE: return "Guard page violation";
        case EXCEPTION_INVALID_HANDLE: return "Invalid handle";
        case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "Non-continuable exception";
        case EXCEPTION_INVALID_DISPOSITION: return "Invalid exception disposition";
        default: return nullptr;
    }
}

// " in module 'name.dll'" when the address lies in a loaded module.
std::string ModulePart(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return {};
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    const char* name = std::strrchr(path, '\\');
    return " in module '" + std::string(name ? name + 1 : path) + "'";
}

const char* AccessKind(uintptr_t kind) {
    switch (kind) {
        case 0: return "Read";
        case 1: return "Write";
        case 8: return "Execution";
        default: return "Access";
    }
}

}  // namespace

extern "C" int __cdecl rtl_seh_take(const EXCEPTION_RECORD* record, GuardFrame* frame) {
    if ((record->ExceptionFlags & kUnwinding) || !Takes(record->ExceptionCode, record->ExceptionFlags)) return 0;
    if (Fatal(record->ExceptionCode)) {
        // A stack overflow leaves no room to report it.
        if (record->ExceptionCode != EXCEPTION_STACK_OVERFLOW && !g_fatalReported.exchange(true)) {
            if (rtl::FatalFaultObserver observer = g_fatalObserver) {
                rtl::StructuredFault fault;
                fault.code = record->ExceptionCode;
                fault.flags = record->ExceptionFlags;
                fault.address = record->ExceptionAddress;
                observer(fault);
            }
        }
        return 0;
    }
    // A fault in host code that runs inside a wait of the library is the host's.
    if (t_hostCodeMark && static_cast<const void*>(frame) > t_hostCodeMark) return 0;
    rtl::StructuredFault& fault = *frame->fault;
    fault.code = record->ExceptionCode;
    fault.flags = record->ExceptionFlags;
    fault.address = record->ExceptionAddress;
    fault.paramCount = record->NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS ? record->NumberParameters
                                                                               : EXCEPTION_MAXIMUM_PARAMETERS;
    for (uint32_t i = 0; i < fault.paramCount; ++i) fault.params[i] = record->ExceptionInformation[i];
    return 1;
}

extern "C" void __cdecl rtl_seh_landed(rtl::StructuredFault*) {}

namespace rtl {

static_assert(sizeof(StructuredFault::params) / sizeof(StructuredFault::params[0]) == EXCEPTION_MAXIMUM_PARAMETERS);

std::string DescribeStructuredFault(const StructuredFault& fault) {
    const std::string where = Format("at address %p", {fault.address}) + ModulePart(fault.address);
    const char* name = KnownName(fault.code);
    if (!name) return Format("External exception %.8x %s", {fault.code, where});
    if (fault.code == EXCEPTION_ACCESS_VIOLATION && fault.paramCount >= 2)
        return Format("%s %s. %s of address %p",
                      {name, where, AccessKind(fault.params[0]), reinterpret_cast<const void*>(fault.params[1])});
    return Format("%s %s", {name, where});
}

void SetFatalFaultObserver(FatalFaultObserver observer) noexcept { g_fatalObserver = observer; }

HostCodeScope::HostCodeScope() noexcept : outerMark_(t_hostCodeMark), fpuDepth_(FpuGuard::Depth()) {
    t_hostCodeMark = this;  // frames entered inside the scope lie below its owner's frame
    if (fpuDepth_ > 0) {
        maskedCw_ = CurrentFpuControlWord();
        SetFpuControlWord(FpuGuard::HostControlWord());
    }
}

HostCodeScope::~HostCodeScope() {
    if (fpuDepth_ > 0) SetFpuControlWord(maskedCw_);
    t_hostCodeMark = outerMark_;
}

void RaiseStructuredFault(const StructuredFault& fault) {
    throw EExternalException(DescribeStructuredFault(fault), fault.code, fault.address);
}

}  // namespace rtl
