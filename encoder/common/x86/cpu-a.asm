; Processor probes and processor-state operations.

%include "abi.inc"

; void quill_cpu_cpuid(uint32_t leaf, uint32_t *eax, uint32_t *ebx,
;                      uint32_t *ecx, uint32_t *edx)
FUNC quill_cpu_cpuid
%if ARCH_X86_64
    push rbx
    mov r10, rdx
    mov r11, rcx
    mov eax, edi
    xor ecx, ecx
    cpuid
    mov [rsi], eax
    mov [r10], ebx
    mov [r11], ecx
    mov [r8], edx
    pop rbx
    ret
%else
    SAVE ebx, esi
    mov eax, ARG(0)
    xor ecx, ecx
    cpuid
    mov esi, ARG(1)
    mov [esi], eax
    mov esi, ARG(2)
    mov [esi], ebx
    mov esi, ARG(3)
    mov [esi], ecx
    mov esi, ARG(4)
    mov [esi], edx
    RESTORE ebx, esi
    ret
%endif

; void quill_cpu_xgetbv(uint32_t index, uint32_t *lo, uint32_t *hi)
FUNC quill_cpu_xgetbv
%if ARCH_X86_64
    mov ecx, edi
    mov r8, rdx
    xgetbv
    mov [rsi], eax
    mov [r8], edx
%else
    mov ecx, ARG(0)
    xgetbv
    mov ecx, ARG(1)
    mov [ecx], eax
    mov ecx, ARG(2)
    mov [ecx], edx
%endif
    ret

; int quill_cpu_cpuid_test(void): the flag bits that the attempt to
; invert the ID flag (bit 21) changed; the flags are restored.
FUNC quill_cpu_cpuid_test
%if ARCH_X86_64
    pushfq
    pop rcx
    mov rax, rcx
    xor rax, 0x200000
    push rax
    popfq
    pushfq
    pop rax
    xor rax, rcx
    push rcx
    popfq
%else
    pushfd
    pop ecx
    mov eax, ecx
    xor eax, 0x200000
    push eax
    popfd
    pushfd
    pop eax
    xor eax, ecx
    push ecx
    popfd
%endif
    ret

; intptr_t quill_stack_align(intptr_t (*func)(intptr_t, intptr_t, intptr_t),
;                            intptr_t a, intptr_t b, intptr_t c)
; Calls func(a, b, c) with the stack 16-byte aligned at the call.
FUNC quill_stack_align
%if ARCH_X86_64
    push rbp
    mov rbp, rsp
    and rsp, ~15
    mov rax, rdi
    mov rdi, rsi
    mov rsi, rdx
    mov rdx, rcx
    call rax
    leave
    ret
%else
    push ebp
    mov ebp, esp
    and esp, ~15
    sub esp, 16
    mov eax, [ebp + 12]
    mov [esp], eax
    mov eax, [ebp + 16]
    mov [esp + 4], eax
    mov eax, [ebp + 20]
    mov [esp + 8], eax
    call [ebp + 8]
    leave
    ret
%endif

; void quill_cpu_emms(void)
FUNC quill_cpu_emms
    emms
    ret

; void quill_cpu_sfence(void)
FUNC quill_cpu_sfence
    sfence
    ret

; void quill_cpu_mask_misalign_sse(void)
; Sets MXCSR bit 17 (misaligned SSE mode). Processors without that mode
; raise #GP when a reserved MXCSR bit is loaded, so the bit is set only
; when the MXCSR mask that FXSAVE reports allows it; MXCSR is otherwise
; left as it is.
FUNC quill_cpu_mask_misalign_sse
%if ARCH_X86_64
    push rbp
    mov rbp, rsp
    sub rsp, 512
    and rsp, ~15
    fxsave [rsp]
    mov eax, [rsp + 28]                 ; MXCSR_MASK, 0 meaning 0xffbf
    test eax, 0x20000
    jz .done
    stmxcsr [rsp]
    or dword [rsp], 0x20000
    ldmxcsr [rsp]
.done:
    leave
%else
    push ebp
    mov ebp, esp
    sub esp, 512
    and esp, ~15
    fxsave [esp]
    mov eax, [esp + 28]
    test eax, 0x20000
    jz .done
    stmxcsr [esp]
    or dword [esp], 0x20000
    ldmxcsr [esp]
.done:
    leave
%endif
    ret
