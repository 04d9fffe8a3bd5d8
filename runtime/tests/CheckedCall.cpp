/*
 * Makes one call with chosen register values and reports what the callee failed to preserve;
 * CallChecked only forwards to the assembly routine, which keeps its state in the three globals
 * below.
 */
#include "CheckedCall.h"

namespace checkedcall {

namespace {

// The frame of the innermost call in progress, and the callee and result of the last one.
extern "C" {
// Saved on each entry and restored on each exit, so a call nested inside a callee leaves the outer
// frame's value in place; it is reread after the call because the callee may have broken EBP.
uint32_t cd_checked_frame = 0;
// Held in memory because EAX, EDX, ECX and the sentinel registers are all loaded before the call,
// leaving no register free for it.
uint32_t cd_checked_fn = 0;
uint32_t cd_checked_result = 0;
}

// cdecl (fn, eax, edx, ecx, words, count, report, ebp).
extern "C" uint32_t __cdecl cd_call_checked(const void* fn, uint32_t eax, uint32_t edx, uint32_t ecx,
                                            const uint32_t* words, uint32_t count, CallReport* report, uint32_t ebp);
// Arguments start 24 bytes above the frame: fn at 24, report at 48, ebp at 52. Moved is ESP after
// the call minus the EBP slot at -4, so three cdecl words give -12 and a stdcall callee gives 0.
asm(R"(
    .text
    .globl _cd_call_checked
_cd_call_checked:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl _cd_checked_frame
    movl %esp, %ebp
    movl %ebp, _cd_checked_frame
    movl 52(%ebp), %eax
    testl %eax, %eax
    jnz 0f
    movl %ebp, %eax
0:  pushl %eax
    movl 44(%ebp), %ecx
    movl 40(%ebp), %esi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl 24(%ebp), %eax
    movl %eax, _cd_checked_fn
    movl 28(%ebp), %eax
    movl 32(%ebp), %edx
    movl 36(%ebp), %ecx
    movl $0x5EB0B0B0, %ebx
    movl $0x51515151, %esi
    movl $0xD1D1D1D1, %edi
    movl -4(%ebp), %ebp
    call *_cd_checked_fn
    movl %eax, _cd_checked_result
    movl _cd_checked_frame, %ecx
    xorl %eax, %eax
    cmpl -4(%ecx), %ebp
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
7:  movl _cd_checked_frame, %ebp
    movl 48(%ebp), %ecx
    movl %eax, (%ecx)
    leal -4(%ebp), %edx
    movl %esp, %eax
    subl %edx, %eax
    movl %eax, 4(%ecx)
    movl %ebp, %esp
    popl _cd_checked_frame
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    movl _cd_checked_result, %eax
    ret
)");

}  // namespace

uint32_t CallChecked(const void* fn, uint32_t eax, uint32_t edx, uint32_t ecx, const uint32_t* words, uint32_t count,
                     CallReport& report, uint32_t ebp) {
    return cd_call_checked(fn, eax, edx, ecx, words, count, &report, ebp);
}

}  // namespace checkedcall
