#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "CheckedCall.h"
#include "Exceptions.h"
#include "Format.h"
#include "Fpu.h"
#include "StructuredGuard.h"

using namespace rtl;

// Faulting functions with a label on the faulting instruction, so that the reported
// address can be checked exactly.
extern "C" {
void __cdecl ReadNull(void*);
void __cdecl WriteNull(void*);
void __cdecl DivideByZero(void*);
void __cdecl IllegalInstruction(void*);
void __cdecl PrivilegedInstruction(void*);
void __cdecl Breakpoint(void*);
void __cdecl X87DivideByZero(void*);
void __cdecl ClobberAndFault(void*);
void __cdecl ReturnAtOnce(void*);
extern char ReadNullAt[], WriteNullAt[], DivideByZeroAt[], IllegalInstructionAt[], PrivilegedInstructionAt[],
    BreakpointAt[], X87DivideByZeroAt[];

__declspec(dllimport) void __cdecl ForeignReadNull(void*);
__declspec(dllimport) extern char ForeignReadNullAt[];
__declspec(dllimport) void __cdecl ForeignRecoverOwnFault(int* recovered);
__declspec(dllimport) void __cdecl ForeignFaultUnderFinally(int* finallyRan);
__declspec(dllimport) void __cdecl ForeignCallUnderHandler(void (*fn)(void*), void* context, DWORD* seen);
}

asm(R"(
    .text
    .globl _ReadNull, _ReadNullAt
_ReadNull:
    xorl %eax, %eax
_ReadNullAt:
    movl (%eax), %eax
    ret

    .globl _WriteNull, _WriteNullAt
_WriteNull:
    xorl %eax, %eax
_WriteNullAt:
    movl %eax, (%eax)
    ret

    .globl _DivideByZero, _DivideByZeroAt
_DivideByZero:
    movl $1, %eax
    xorl %ecx, %ecx
    cltd
_DivideByZeroAt:
    idivl %ecx
    ret

    .globl _IllegalInstruction, _IllegalInstructionAt
_IllegalInstruction:
_IllegalInstructionAt:
    ud2
    ret

    .globl _PrivilegedInstruction, _PrivilegedInstructionAt
_PrivilegedInstruction:
_PrivilegedInstructionAt:
    hlt
    ret

    .globl _Breakpoint, _BreakpointAt
_Breakpoint:
_BreakpointAt:
    int3
    ret

# Leaves values on the x87 stack and a zero divide pending, then waits for it.
    .globl _X87DivideByZero, _X87DivideByZeroAt
_X87DivideByZero:
    pushl $0
    pushl $0
    fld1
    fld1
    fld1
_X87DivideByZeroAt:
    fdivl (%esp)
    fwait
    addl $8, %esp
    ret

# Spoils everything the guard restores before it faults.
    .globl _ClobberAndFault
_ClobberAndFault:
    std
    movl $0xBAD1, %ebx
    movl $0xBAD2, %esi
    movl $0xBAD3, %edi
    movl $0xBAD4, %ebp
    pushl $0x037F
    fldcw (%esp)
    subl $64, %esp
    xorl %eax, %eax
    movl (%eax), %eax

    .globl _ReturnAtOnce
_ReturnAtOnce:
    ret

)");

namespace {

// The lowest committed address of this thread's stack, from the thread information block.
void* StackLimit() {
    void* limit;
    asm volatile("movl %%fs:8, %0" : "=r"(limit));
    return limit;
}

void* SehHead() {
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

// The tag word of the x87 environment: 0xFFFF when the register stack is empty.
uint16_t FpuTags() {
    uint32_t env[7];
    asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(env));
    return static_cast<uint16_t>(env[2]);
}

using checkedcall::kHostControlWord;

// Calls rtl_seh_call(fn, context, fault) with known values in EBX, ESI, EDI and EBP
// and returns what differed afterwards: the checked call's bits, and 32 when the stack
// pointer did not come back.
unsigned CallWithKnownRegisters(void (*fn)(void*), void* context, StructuredFault* fault) {
    const uint32_t words[3] = {reinterpret_cast<uint32_t>(fn), reinterpret_cast<uint32_t>(context),
                               reinterpret_cast<uint32_t>(fault)};
    checkedcall::CallReport report;
    checkedcall::CallChecked(reinterpret_cast<const void*>(&rtl_seh_call), 0, 0, 0, words, 3, report, 0x44444444);
    return report.changed | (checkedcall::BytesRemoved(report, 3) != 0 ? 32u : 0u);
}

class HostControlWord {
public:
    HostControlWord() : saved_(CurrentFpuControlWord()) {
        SetFpuControlWord(kHostControlWord);
        loaded_ = CurrentFpuControlWord();  // the x87 reads its reserved bit 6 back as 1
    }
    ~HostControlWord() { SetFpuControlWord(saved_); }
    uint16_t Loaded() const { return loaded_; }

private:
    uint16_t saved_;
    uint16_t loaded_;
};

void RaiseCustom() {
    const ULONG_PTR info[2] = {1, 2};
    RaiseException(0xE0001234, 0, 2, info);
}

void RaiseDelphiLike() {
    const ULONG_PTR info[7] = {};
    RaiseException(0x0EEDFADE, EXCEPTION_NONCONTINUABLE, 7, info);
}

struct FaultCase {
    const char* name;
    void (*fn)(void*);
    uint32_t code;
    const void* at;       // the faulting instruction, or null where it lies in system code
    const char* message;  // Format text with %p for the address; a prefix where `at` is null
};

const FaultCase kFaults[] = {
    {"null read", ReadNull, EXCEPTION_ACCESS_VIOLATION, ReadNullAt,
     "Access violation at address %p in module 'runtime_tests.exe'. Read of address 00000000"},
    {"null write", WriteNull, EXCEPTION_ACCESS_VIOLATION, WriteNullAt,
     "Access violation at address %p in module 'runtime_tests.exe'. Write of address 00000000"},
    {"integer divide", DivideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO, DivideByZeroAt,
     "Integer division by zero at address %p in module 'runtime_tests.exe'"},
    {"ud2", IllegalInstruction, EXCEPTION_ILLEGAL_INSTRUCTION, IllegalInstructionAt,
     "Illegal instruction at address %p in module 'runtime_tests.exe'"},
    {"hlt", PrivilegedInstruction, EXCEPTION_PRIV_INSTRUCTION, PrivilegedInstructionAt,
     "Privileged instruction at address %p in module 'runtime_tests.exe'"},
    {"int3", Breakpoint, EXCEPTION_BREAKPOINT, BreakpointAt,
     "Breakpoint at address %p in module 'runtime_tests.exe'"},
    {"x87 divide", X87DivideByZero, EXCEPTION_FLT_DIVIDE_BY_ZERO, X87DivideByZeroAt,
     "Floating point division by zero at address %p in module 'runtime_tests.exe'"},
    {"other module", ForeignReadNull, EXCEPTION_ACCESS_VIOLATION, ForeignReadNullAt,
     "Access violation at address %p in module 'fault_module.dll'. Read of address 00000000"},
    {"RaiseException", [](void*) { RaiseCustom(); }, 0xE0001234, nullptr, "External exception E0001234 at address %p"},
    {"Delphi exception", [](void*) { RaiseDelphiLike(); }, 0x0EEDFADE, nullptr,
     "External exception 0EEDFADE at address %p"},
};

}  // namespace

// Each fault ends the guarded call with EExternalException naming it and where it
// happened, under the host's control word, and leaves the thread as it found it.
TEST(StructuredGuard, TurnsFaultsIntoExceptions) {
    for (const auto& c : kFaults) {
        SCOPED_TRACE(c.name);
        void* head = SehHead();
        uint16_t controlWord = 0, status = 0, tags = 0, loaded = 0;
        bool thrown = false;
        {
            HostControlWord host;
            loaded = host.Loaded();
            try {
                CallGuarded([&] { c.fn(nullptr); });
            } catch (const EExternalException& e) {
                controlWord = CurrentFpuControlWord();
                status = CurrentFpuStatusWord();
                tags = FpuTags();
                thrown = true;
                EXPECT_EQ(e.Code(), c.code);
                const std::string expected = Format(c.message, {e.Address()});
                if (c.at) {
                    EXPECT_EQ(e.Address(), c.at);
                    EXPECT_EQ(e.Message(), expected);
                } else {
                    EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
                }
                EXPECT_STREQ(e.ClassName(), "EExternalException");
            }
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(controlWord, loaded);
        EXPECT_EQ(status & 0xFF, 0) << "pending x87 exceptions";
        EXPECT_EQ(tags, 0xFFFF) << "x87 register stack left in use";
        EXPECT_EQ(SehHead(), head);
        EXPECT_EQ(CallGuarded([] { return 42; }), 42) << "the next guarded call";
    }
}

// The registers the caller keeps, the stack pointer and the direction flag are as at
// the guard's entry, whatever the faulting code did to them.
TEST(StructuredGuard, RestoresTheCallersRegisters) {
    struct Case {
        const char* name;
        void (*fn)(void*);
        bool faults;
    } cases[] = {{"fault", ClobberAndFault, true}, {"return", ReturnAtOnce, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StructuredFault fault;
        unsigned differed;
        uint16_t controlWord, loaded;
        {
            HostControlWord host;
            loaded = host.Loaded();
            differed = CallWithKnownRegisters(c.fn, nullptr, &fault);
            controlWord = CurrentFpuControlWord();
        }
        EXPECT_EQ(differed, 0u);
        EXPECT_EQ(controlWord, loaded);
        EXPECT_EQ(fault.code, c.faults ? EXCEPTION_ACCESS_VIOLATION : 0u);
    }
}

TEST(StructuredGuard, ReturnsTheResultAndPassesCppExceptionsThrough) {
    EXPECT_EQ(CallGuarded([] { return std::string("done"); }), "done");
    EXPECT_THROW(CallGuarded([] {
                     ReadNull(nullptr);
                     return std::string("never");
                 }),
                 EExternalException);

    void* head = SehHead();
    try {
        CallGuarded([] { throw EConvertError("bad number"); });
        ADD_FAILURE() << "nothing thrown";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "bad number");
    }
    EXPECT_EQ(SehHead(), head);
    try {
        CallGuarded([] { throw 7; });
        ADD_FAILURE() << "nothing thrown";
    } catch (int value) {
        EXPECT_EQ(value, 7);
    }
    EXPECT_EQ(SehHead(), head);

    StructuredFault fault;
    EXPECT_TRUE(TryCallGuarded([] {}, fault));
    EXPECT_FALSE(TryCallGuarded([] { ReadNull(nullptr); }, fault));
    EXPECT_EQ(fault.code, EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(SehHead(), head);
}

// The innermost guard takes a fault; the outer one carries on as if nothing happened,
// and takes a later fault of its own.
TEST(StructuredGuard, Nests) {
    void* head = SehHead();
    bool innerCaught = false, afterInner = false;
    try {
        CallGuarded([&] {
            try {
                CallGuarded([] { WriteNull(nullptr); });
            } catch (const EExternalException&) {
                innerCaught = true;
            }
            afterInner = CallGuarded([] { return true; });
            DivideByZero(nullptr);
        });
        ADD_FAILURE() << "outer fault not reported";
    } catch (const EExternalException& e) {
        EXPECT_EQ(e.Code(), EXCEPTION_INT_DIVIDE_BY_ZERO);
    }
    EXPECT_TRUE(innerCaught);
    EXPECT_TRUE(afterInner);
    EXPECT_EQ(SehHead(), head);
}

// A fault that the code below the guard handles itself never reaches the guard, and a
// fault that the guard takes lets the frames in between run their unwind handlers.
TEST(StructuredGuard, LeavesOtherHandlersTheirPart) {
    int recovered = 0;
    EXPECT_NO_THROW(CallGuarded([&] { ForeignRecoverOwnFault(&recovered); }));
    EXPECT_EQ(recovered, 1);

    int finallyRan = 0;
    void* head = SehHead();
    EXPECT_THROW(CallGuarded([&] { ForeignFaultUnderFinally(&finallyRan); }), EExternalException);
    EXPECT_EQ(finallyRan, 1);
    EXPECT_EQ(SehHead(), head);
}

// Informational codes that debuggers and run-times raise expecting to continue go on
// to whoever is outside the guard, and execution continues after them; the same code
// raised as non-continuable, and any continuable code of another severity, is taken.
TEST(StructuredGuard, LeavesContinuableInformationalCodesToOthers) {
    struct Case {
        DWORD code;
        DWORD flags;
        bool taken;
        bool seenOutside;
    } cases[] = {
        // The thread-run-time's vectored handler continues thread naming before any frame sees it.
        {0x406D1388, 0, false, false},
        {0x40010006, 0, false, true},  // debug output
        {0x4001000A, 0, false, true},  // wide debug output
        {0x40010005, 0, false, true},  // Ctrl+C
        {0x40000001, EXCEPTION_NONCONTINUABLE, true, false},
        {0x00001234, 0, true, false},
        {0x80000001, 0, true, false},
        {0xC0001234, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("%.8x", {c.code}));
        struct Run {
            const Case& c;
            bool taken = false;
            bool continued = false;
        } run{c};
        DWORD seen = 0;
        ForeignCallUnderHandler(
            [](void* p) {
                auto& run = *static_cast<Run*>(p);
                StructuredFault fault;
                const ULONG_PTR info[2] = {};
                run.taken = !TryCallGuarded(
                    [&] {
                        RaiseException(run.c.code, run.c.flags, 2, info);
                        run.continued = true;
                    },
                    fault);
            },
            &run, &seen);
        EXPECT_EQ(run.taken, c.taken);
        EXPECT_EQ(run.continued, !c.taken);
        EXPECT_EQ(seen, c.seenOutside ? c.code : 0u);
    }
    EXPECT_NO_THROW(CallGuarded([] { OutputDebugStringA("guarded debug output\n"); }));
}

TEST(StructuredGuard, WorksOnAWorkerThread) {
    std::string message;
    bool headKept = false;
    std::thread worker([&] {
        void* head = SehHead();
        try {
            CallGuarded([] { ReadNull(nullptr); });
        } catch (const EExternalException& e) {
            message = e.Message();
        }
        headKept = SehHead() == head;
    });
    worker.join();
    EXPECT_EQ(message, Format("Access violation at address %p in module 'runtime_tests.exe'. Read of address 00000000",
                              {static_cast<const void*>(ReadNullAt)}));
    EXPECT_TRUE(headKept);
}

// Each fault leaves the chain and the stack as they were: thousands of them in a row
// neither grow the chain nor consume the stack.
TEST(StructuredGuard, ManyFaultsLeakNothing) {
    StructuredFault fault;
    TryCallGuarded([] { ReadNull(nullptr); }, fault);  // the first dispatch commits its stack pages
    void* head = SehHead();
    void* stackLimit = StackLimit();
    int taken = 0;
    for (int i = 0; i < 10000; ++i) {
        StructuredFault f;
        if (!TryCallGuarded([i] { (i % 2 ? ReadNull : DivideByZero)(nullptr); }, f)) ++taken;
    }
    EXPECT_EQ(taken, 10000);
    EXPECT_EQ(SehHead(), head);
    EXPECT_EQ(StackLimit(), stackLimit);
}

// Heap corruption, a stack buffer overrun and a stack overflow are left to whoever is
// outside the guard (at last the system, which ends the process): nothing can be
// trusted after them. The observer hears of the first heap or buffer fault, once.
std::vector<uint32_t> g_fatalSeen;
void RecordFatal(const StructuredFault& fault) noexcept { g_fatalSeen.push_back(fault.code); }

TEST(StructuredGuard, LeavesFatalCodesToTheSystem) {
    SetFatalFaultObserver(&RecordFatal);
    for (DWORD code : {0xC0000374u, 0xC0000409u, 0xC00000FDu, 0xC0000374u}) {
        SCOPED_TRACE(Format("%.8x", {code}));
        struct Run {
            DWORD code;
            bool taken = false;
            bool continued = false;
        } run{code};
        DWORD seen = 0;
        ForeignCallUnderHandler(
            [](void* p) {
                auto& run = *static_cast<Run*>(p);
                StructuredFault fault;
                run.taken = !TryCallGuarded(
                    [&] {
                        RaiseException(run.code, 0, 0, nullptr);
                        run.continued = true;
                    },
                    fault);
            },
            &run, &seen);
        EXPECT_FALSE(run.taken);
        EXPECT_TRUE(run.continued);
        EXPECT_EQ(seen, code);
    }
    SetFatalFaultObserver(nullptr);
    EXPECT_EQ(g_fatalSeen, std::vector<uint32_t>{0xC0000374u});
}

// Host code that runs inside a library call (a wait that serves sent messages) is the
// host's: a fault there passes the guards entered before, reaches the host's own
// handler, and runs with the host's control word; a guard entered inside, for a nested
// call of the library's, takes its fault as usual.
TEST(StructuredGuard, HostCodeScopeLeavesTheHostsFaultsToTheHost) {
    struct Run {
        bool outerTaken = false;
        bool innerTaken = false;
        uint16_t hostCw = 0;
    } run;
    DWORD seen = 0;
    const uint16_t saved = CurrentFpuControlWord();
    SetFpuControlWord(0x1332);  // the host's, exceptions unmasked
    ForeignCallUnderHandler(
        [](void* p) {
            auto& run = *static_cast<Run*>(p);
            FpuGuard library;
            StructuredFault fault;
            run.outerTaken = !TryCallGuarded(
                [&] {
                    HostCodeScope host;
                    run.hostCw = CurrentFpuControlWord();
                    StructuredFault inner;
                    run.innerTaken = !TryCallGuarded([] { ReadNull(nullptr); }, inner);
                    RaiseException(0xE0000001, 0, 0, nullptr);  // the host's own, continued by its handler
                },
                fault);
        },
        &run, &seen);
    SetFpuControlWord(saved);
    EXPECT_TRUE(run.innerTaken);
    EXPECT_FALSE(run.outerTaken);
    EXPECT_EQ(seen, 0xE0000001u);
    EXPECT_EQ(run.hostCw & 0x1F3F, 0x1332);
}

TEST(StructuredGuard, DescribesFaults) {
    struct Case {
        uint32_t code;
        uintptr_t address;
        std::initializer_list<uintptr_t> params;
        const char* expected;
    } cases[] = {
        {EXCEPTION_ACCESS_VIOLATION, 0x10, {0, 0}, "Access violation at address 00000010. Read of address 00000000"},
        {EXCEPTION_ACCESS_VIOLATION, 0x10, {1, 0x1234}, "Access violation at address 00000010. Write of address 00001234"},
        {EXCEPTION_ACCESS_VIOLATION, 0x10, {8, 0x10}, "Access violation at address 00000010. Execution of address 00000010"},
        {EXCEPTION_ACCESS_VIOLATION, 0x10, {}, "Access violation at address 00000010"},
        {EXCEPTION_INT_OVERFLOW, 0x20, {}, "Integer overflow at address 00000020"},
        {EXCEPTION_STACK_OVERFLOW, 0x20, {}, "Stack overflow at address 00000020"},
        {EXCEPTION_FLT_INVALID_OPERATION, 0x20, {}, "Invalid floating point operation at address 00000020"},
        {0x0EEDFADE, 0x30, {}, "External exception 0EEDFADE at address 00000030"},
        {0xC0000409, 0x30, {}, "External exception C0000409 at address 00000030"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        StructuredFault fault;
        fault.code = c.code;
        fault.address = reinterpret_cast<const void*>(c.address);
        for (uintptr_t p : c.params) fault.params[fault.paramCount++] = p;
        EXPECT_EQ(DescribeStructuredFault(fault), c.expected);
    }
}

// Windows calls a frame's handler only when the image holding it allows handlers
// outside a safe-handler table: no NO_SEH flag and no such table in its load
// configuration. The guard's handler lives in whatever image links this library.
TEST(StructuredGuard, HandlerImageAllowsFrameHandlers) {
    auto base = reinterpret_cast<const BYTE*>(GetModuleHandleA(nullptr));
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH, 0);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
    if (dir.VirtualAddress != 0) {
        auto config = reinterpret_cast<const IMAGE_LOAD_CONFIG_DIRECTORY32*>(base + dir.VirtualAddress);
        if (dir.Size >= offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SEHandlerCount) + sizeof(DWORD)) {
            EXPECT_EQ(config->SEHandlerCount, 0u);
        }
    }
}
