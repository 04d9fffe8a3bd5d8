// A module of its own for the guard's tests: faults raised in another image, and
// code that keeps its own structured exception frames as components built by other
// compilers do. Written in assembly so that each frame and each faulting
// instruction is exactly where the tests expect it.
//
// void __cdecl ForeignReadNull(void*);                 faults at ForeignReadNullAt
// void __cdecl ForeignRecoverOwnFault(int* recovered);  faults, its own handler resumes
//                                                       it and it sets *recovered = 1
// void __cdecl ForeignFaultUnderFinally(int* finallyRan); faults below a frame whose
//                                                       handler sets *finallyRan = 1
//                                                       when it is unwound
// void __cdecl ForeignCallUnderHandler(void (*fn)(void*), void* context, DWORD* seen);
//      calls fn(context) below a frame whose handler records the code of the first
//      exception it is offered in *seen and continues execution where it was raised
//      (a stand-in for a debugger or run-time that expects informational codes back).

asm(R"(
    .text
    .globl _ForeignReadNull
    .globl _ForeignReadNullAt
_ForeignReadNull:
    xorl %eax, %eax
_ForeignReadNullAt:
    movl (%eax), %eax
    ret

    .globl _ForeignRecoverOwnFault
_ForeignRecoverOwnFault:
    pushl %ebx
    movl 8(%esp), %ebx
    pushl $_RecoverHandler
    pushl %fs:0
    movl %esp, %fs:0
    xorl %eax, %eax
    movl (%eax), %eax
_RecoverHere:
    movl $1, (%ebx)
    popl %fs:0
    addl $4, %esp
    popl %ebx
    ret

# Resumes after the faulting load: the CONTEXT's Eip is at offset 0xB8.
_RecoverHandler:
    movl 12(%esp), %eax
    movl $_RecoverHere, 0xB8(%eax)
    xorl %eax, %eax
    ret

    .globl _ForeignFaultUnderFinally
_ForeignFaultUnderFinally:
    pushl 4(%esp)
    pushl $_FinallyHandler
    pushl %fs:0
    movl %esp, %fs:0
    xorl %eax, %eax
    movl %eax, (%eax)
    popl %fs:0
    addl $8, %esp
    ret

# Frame: prev, handler, finallyRan. Flags 6 = being unwound.
_FinallyHandler:
    movl 4(%esp), %eax
    testl $6, 4(%eax)
    jz 1f
    movl 8(%esp), %eax
    movl 8(%eax), %eax
    movl $1, (%eax)
1:
    movl $1, %eax
    ret

    .globl _ForeignCallUnderHandler
_ForeignCallUnderHandler:
    pushl %ebp
    movl %esp, %ebp
    pushl 16(%ebp)
    pushl $_RecordHandler
    pushl %fs:0
    movl %esp, %fs:0
    pushl 12(%ebp)
    call *8(%ebp)
    addl $4, %esp
    popl %fs:0
    movl %ebp, %esp
    popl %ebp
    ret

# Frame: prev, handler, seen. Records the first code offered outside an unwind and
# continues a continuable exception; searches on otherwise.
_RecordHandler:
    movl 4(%esp), %eax
    testl $6, 4(%eax)
    jnz 2f
    movl 8(%esp), %ecx
    movl 8(%ecx), %ecx
    cmpl $0, (%ecx)
    jne 1f
    movl (%eax), %edx
    movl %edx, (%ecx)
1:
    testl $1, 4(%eax)
    jnz 2f
    xorl %eax, %eax
    ret
2:
    movl $1, %eax
    ret

    .section .drectve
    .ascii " -export:ForeignReadNull -export:ForeignReadNullAt -export:ForeignRecoverOwnFault"
    .ascii " -export:ForeignFaultUnderFinally -export:ForeignCallUnderHandler"
    .text
)");
