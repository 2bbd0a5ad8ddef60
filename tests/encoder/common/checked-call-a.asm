; Calls a kernel the way the harness checks it (x86-64 only).
;
; intptr_t quill_checked_call(const intptr_t args[10], void *func,
;                             intptr_t stack_shift)
;
; Passes args[0..5] in the argument registers and args[6..9] on the
; stack, with the stack pointer at the call 16-byte aligned and, by
; stack_shift (0 or 16), either 32-byte aligned or not. Before the call
; the callee-saved registers hold known values and the direction flag is
; clear; after it, quill_checked_call_fault gets bit 0 when a callee-saved
; register changed, bit 1 when the direction flag is set, bit 2 when the
; stack pointer moved. Returns what the kernel returned.

%include "abi.inc"

%if ARCH_X86_64

section .bss
global quill_checked_call_fault:data hidden
quill_checked_call_fault: resd 1
call_sp: resq 1

section .text

%define MAGIC_RBX 0x5a5a1111deadbee1
%define MAGIC_R12 0x5a5a2222deadbee2
%define MAGIC_R13 0x5a5a3333deadbee3
%define MAGIC_R14 0x5a5a4444deadbee4
%define MAGIC_R15 0x5a5a5555deadbee5

FUNC quill_checked_call
    push rbp
    mov rbp, rsp
    push rbx
    push r12
    push r13
    push r14
    push r15
    mov r10, rsi                        ; the kernel
    and rsp, -32
    sub rsp, rdx                        ; 0 or 16: the alignment mod 32
    sub rsp, 32
    mov rax, [rdi + 72]
    mov [rsp + 24], rax
    mov rax, [rdi + 64]
    mov [rsp + 16], rax
    mov rax, [rdi + 56]
    mov [rsp + 8], rax
    mov rax, [rdi + 48]
    mov [rsp], rax
    mov [rel call_sp], rsp              ; what the kernel must give back
    mov rsi, [rdi + 8]
    mov rdx, [rdi + 16]
    mov rcx, [rdi + 24]
    mov r8, [rdi + 32]
    mov r9, [rdi + 40]
    mov rdi, [rdi]
    mov rbx, MAGIC_RBX
    mov r12, MAGIC_R12
    mov r13, MAGIC_R13
    mov r14, MAGIC_R14
    mov r15, MAGIC_R15
    cld
    call r10
    xor ecx, ecx
    mov rdx, MAGIC_RBX
    cmp rbx, rdx
    jne .regs
    mov rdx, MAGIC_R12
    cmp r12, rdx
    jne .regs
    mov rdx, MAGIC_R13
    cmp r13, rdx
    jne .regs
    mov rdx, MAGIC_R14
    cmp r14, rdx
    jne .regs
    mov rdx, MAGIC_R15
    cmp r15, rdx
    je .flags
.regs:
    or ecx, 1
.flags:
    pushfq
    pop rdx
    test edx, 1 << 10
    jz .stack
    or ecx, 2
    cld
.stack:
    cmp rsp, [rel call_sp]
    je .done
    or ecx, 4
.done:
    mov [rel quill_checked_call_fault], ecx
    lea rsp, [rbp - 40]
    pop r15
    pop r14
    pop r13
    pop r12
    pop rbx
    pop rbp
    ret

; Faulty callees for the harness's check of the trampoline itself.
FUNC quill_checkasm_bad_rbx
    xor ebx, ebx
    ret
FUNC quill_checkasm_bad_r15
    lea r15, [rsp + 1]
    ret
FUNC quill_checkasm_bad_df
    std
    ret
FUNC quill_checkasm_bad_stack
    ret 8

%endif
