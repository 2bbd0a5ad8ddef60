; Helpers for the stack alignment test: a caller that misaligns the stack
; on purpose, and a callee that records what it received.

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
