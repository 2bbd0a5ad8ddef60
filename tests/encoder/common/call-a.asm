; Calling helpers for the probe and kernel tests: a caller that misaligns the
; stack on purpose, a callee that records what it received, and a caller
; that checks the callee-saved registers.

%include "abi.inc"

extern quill_stack_align

; intptr_t quill_test_call_misaligned(intptr_t offset, void *func,
;                                     intptr_t a, intptr_t b, intptr_t c)
; Lowers the stack pointer by offset bytes, then returns
; quill_stack_align(func, a, b, c).
FUNC quill_test_call_misaligned
%if ARCH_X86_64
    push rbp
    mov rbp, rsp
    sub rsp, rdi
    mov rdi, rsi
    mov rsi, rdx
    mov rdx, rcx
    mov rcx, r8
    call quill_stack_align
    leave
    ret
%else
    push ebp
    mov ebp, esp
    sub esp, [ebp + 8]
    push dword [ebp + 24]
    push dword [ebp + 20]
    push dword [ebp + 16]
    push dword [ebp + 12]
    call quill_stack_align
    leave
    ret
%endif

; intptr_t quill_test_record_call(intptr_t *rec, intptr_t b, intptr_t c)
; rec[0] = b, rec[1] = c, rec[2] = stack pointer at the call; returns b - c.
FUNC quill_test_record_call
%if ARCH_X86_64
    mov [rdi], rsi
    mov [rdi + 8], rdx
    lea rax, [rsp + 8]
    mov [rdi + 16], rax
    mov rax, rsi
    sub rax, rdx
    ret
%else
    mov eax, [esp + 4]
    mov ecx, [esp + 8]
    mov [eax], ecx
    mov ecx, [esp + 12]
    mov [eax + 4], ecx
    lea ecx, [esp + 4]
    mov [eax + 8], ecx
    mov eax, [esp + 8]
    sub eax, [esp + 12]
    ret
%endif

; intptr_t quill_test_checked_call(intptr_t *clobbered, void *func,
;                                  intptr_t a, intptr_t b, intptr_t c,
;                                  intptr_t d, intptr_t e)
; Returns func(a, b, c, d, e), called with every callee-saved register set
; to a known value; *clobbered is nonzero when func changed one of them.
%if ARCH_X86_64
    %define MAGIC_RBX 0x3a1f5c0d9e27b461
    %define MAGIC_RBP 0x5b42e8a1c7f30d96
    %define MAGIC_R12 0x0c7d1e9f2a6b4358
    %define MAGIC_R13 0x6e2a9d41b5c8f017
    %define MAGIC_R14 0x1f8b3c6d0e5a7924
    %define MAGIC_R15 0x47d0a2e9c61b85f3
FUNC quill_test_checked_call
    push rbx
    push rbp
    push r12
    push r13
    push r14
    push r15
    push rdi
    mov rax, rsi
    mov rdi, rdx
    mov rsi, rcx
    mov rdx, r8
    mov rcx, r9
    mov r8, [rsp + 64]
    mov rbx, MAGIC_RBX
    mov rbp, MAGIC_RBP
    mov r12, MAGIC_R12
    mov r13, MAGIC_R13
    mov r14, MAGIC_R14
    mov r15, MAGIC_R15
    call rax
    mov rdx, MAGIC_RBX
    xor rdx, rbx
    mov rcx, MAGIC_RBP
    xor rcx, rbp
    or rdx, rcx
    mov rcx, MAGIC_R12
    xor rcx, r12
    or rdx, rcx
    mov rcx, MAGIC_R13
    xor rcx, r13
    or rdx, rcx
    mov rcx, MAGIC_R14
    xor rcx, r14
    or rdx, rcx
    mov rcx, MAGIC_R15
    xor rcx, r15
    or rdx, rcx
    pop rdi
    mov [rdi], rdx
    pop r15
    pop r14
    pop r13
    pop r12
    pop rbp
    pop rbx
    ret
%else
    %define MAGIC_EBX 0x3a1f5c0d
    %define MAGIC_ESI 0x9e27b461
    %define MAGIC_EDI 0x5b42e8a1
    %define MAGIC_EBP 0xc7f30d96
FUNC quill_test_checked_call
    push ebp
    push ebx
    push esi
    push edi
    ; arguments from [esp + 20]: clobbered, func, a, b, c, d, e
    push dword [esp + 44]               ; e
    push dword [esp + 44]               ; d
    push dword [esp + 44]               ; c
    push dword [esp + 44]               ; b
    push dword [esp + 44]               ; a
    mov eax, [esp + 20 + 24]            ; func
    mov ebx, MAGIC_EBX
    mov esi, MAGIC_ESI
    mov edi, MAGIC_EDI
    mov ebp, MAGIC_EBP
    call eax
    add esp, 20
    mov edx, MAGIC_EBX
    xor edx, ebx
    mov ecx, MAGIC_ESI
    xor ecx, esi
    or edx, ecx
    mov ecx, MAGIC_EDI
    xor ecx, edi
    or edx, ecx
    mov ecx, MAGIC_EBP
    xor ecx, ebp
    or edx, ecx
    mov ecx, [esp + 20]
    mov [ecx], edx
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
%endif
