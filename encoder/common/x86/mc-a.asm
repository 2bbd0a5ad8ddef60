; Motion compensation kernels: the half-sample planes of a reference
; picture (SSE2, AVX2), block copies and eighth-sample chroma prediction
; (SSE2, and AVX2 for chroma). x86-64 only; the 32-bit build keeps the C references.
;
; void quill_hpel_filter_<isa>(uint8_t *h, uint8_t *v, uint8_t *c,
;                              int dst_stride, const uint8_t *src,
;                              int src_stride, int width, int height,
;                              int16_t *tmp)
;   Row by row: tmp[i] = the unrounded vertical six-tap sum of column
;   i - 2, for i in [0, width + 5); then h from the source row, v from
;   tmp[x + 2] and c from tmp[x .. x + 5]. The source is read exactly
;   over rows -2 .. height + 2 and columns -2 .. width + 2, the planes
;   exactly over width x height and tmp over its first width + 5 values:
;   the last vector of a row starts earlier and overlaps the one before,
;   and widths below one vector take a sample-by-sample path.
; void quill_copy_block_sse2(uint8_t *dst, int dst_stride,
;                            const uint8_t *src, int src_stride, int w, int h)
; void quill_mc_chroma_<isa>(uint8_t *dst, int dst_stride,
;                            const uint8_t *src, int src_stride, int dx,
;                            int dy, int w, int h)
;   SSE2: columns in strips of 8, 4, 2 and 1, each reading its own width
;   plus one column, so that exactly (w + 1) x (h + 1) samples are read.
;   AVX2: blocks 8 or 4 wide by byte multiplies of sample pairs (other
;   widths take the SSE2 path).
;
; No alignment is required of any pointer or stride.

%include "abi.inc"

%if ARCH_X86_64

section .rodata
align 32
pw_16: times 16 dw 16
pw_32: times 16 dw 32
pw_3: times 16 dw 3
pw_512: times 8 dw 512

section .text

; ---------------------------------------------------------------- hpel_filter

; Registers of both versions: rdi h, rsi v, rdx c, rcx dst stride, r8 src,
; r9 src stride, r12d width, r13 tmp, r14d rows left, rax x, rbx the last
; x of a pass, r10 / r11 the source at rows -2 / +1 and column -2; rbp,
; r15 scratch.
%define HP_PUSHED 48
%define HP_WIDTH [rsp + 8 + HP_PUSHED]
%define HP_HEIGHT [rsp + 16 + HP_PUSHED]
%define HP_TMP [rsp + 24 + HP_PUSHED]

%macro HP_ENTER 0
    push rbx
    push rbp
    push r12
    push r13
    push r14
    push r15
    movsxd rcx, ecx
    movsxd r9, r9d
    mov r12d, HP_WIDTH
    mov r14d, HP_HEIGHT
    mov r13, HP_TMP
%endmacro

%macro HP_LEAVE 0
    pop r15
    pop r14
    pop r13
    pop r12
    pop rbp
    pop rbx
%endmacro

; TAP6W dst, a, b, c, t: dst = a - 5b + 20c with a = r0 + r5, b = r1 + r4,
; c = r2 + r3 already summed (words); c is destroyed.
%macro TAP6W 4
    psllw %4, 2
    psubw %4, %3
    paddw %2, %4
    psllw %4, 2
    paddw %2, %4
%endmacro

; TAP6_16_SSE2: the unrounded six-tap sums of 16 columns of samples r0..r5
; in xmm0..xmm5 (xmm15 zero): the low 8 as words into xmm6, the high 8 into
; xmm0; xmm1 to xmm5 and xmm7 to xmm9 are destroyed.
%macro TAP6_16_SSE2 0
    movdqa xmm6, xmm0
    movdqa xmm7, xmm5
    punpcklbw xmm6, xmm15
    punpcklbw xmm7, xmm15
    paddw xmm6, xmm7
    movdqa xmm7, xmm1
    movdqa xmm8, xmm4
    punpcklbw xmm7, xmm15
    punpcklbw xmm8, xmm15
    paddw xmm7, xmm8
    movdqa xmm8, xmm2
    movdqa xmm9, xmm3
    punpcklbw xmm8, xmm15
    punpcklbw xmm9, xmm15
    paddw xmm8, xmm9
    TAP6W xmm6, xmm6, xmm7, xmm8
    punpckhbw xmm0, xmm15
    punpckhbw xmm5, xmm15
    paddw xmm0, xmm5
    punpckhbw xmm1, xmm15
    punpckhbw xmm4, xmm15
    paddw xmm1, xmm4
    punpckhbw xmm2, xmm15
    punpckhbw xmm3, xmm15
    paddw xmm2, xmm3
    TAP6W xmm0, xmm0, xmm1, xmm2
%endmacro

; The unrounded vertical sums of 16 columns from row pointers r15 (row -2)
; and rbp (row +1) into tmp at rax.
%macro HP_V16_SSE2 0
    movdqu xmm0, [r15]
    movdqu xmm1, [r15 + r9]
    movdqu xmm2, [r15 + 2 * r9]
    movdqu xmm3, [rbp]
    movdqu xmm4, [rbp + r9]
    movdqu xmm5, [rbp + 2 * r9]
    TAP6_16_SSE2
    movdqu [r13 + 2 * rax], xmm6
    movdqu [r13 + 2 * rax + 16], xmm0
%endmacro

; HP_C8_SSE2 dst, offset: c of 8 samples from tmp at rax + offset / 2
; (words), and v of the same samples into xmm13 (rounded, not packed).
; c = (A - 5B + 20C + 512) >> 10 computed in 16 bits exactly as
; floor((floor((A - 5B + 4C) / 16) + C + 32) / 64), where
; floor((A - 5B + 4C) / 16) = floor(D / 4) + floor((u + (D & 3)) / 4)
; with u = floor((A - B) / 4) and D = C - B, every term within 16 bits.
%macro HP_C8_SSE2 2
    movdqu %1, [r13 + 2 * rax + %2]
    movdqu xmm9, [r13 + 2 * rax + %2 + 10]
    paddw %1, xmm9                      ; A
    movdqu xmm10, [r13 + 2 * rax + %2 + 2]
    movdqu xmm9, [r13 + 2 * rax + %2 + 8]
    paddw xmm10, xmm9                   ; B
    movdqu xmm11, [r13 + 2 * rax + %2 + 4]
    movdqu xmm9, [r13 + 2 * rax + %2 + 6]
    movdqa xmm13, xmm11
    paddw xmm13, [pw_16]
    psraw xmm13, 5                      ; v
    paddw xmm11, xmm9                   ; C
    psubw %1, xmm10
    psraw %1, 2                         ; u
    movdqa xmm12, xmm11
    psubw xmm12, xmm10                  ; D
    movdqa xmm9, xmm12
    pand xmm9, [pw_3]
    paddw %1, xmm9
    psraw %1, 2
    psraw xmm12, 2
    paddw %1, xmm12
    paddw %1, xmm11
    paddw %1, [pw_32]
    psraw %1, 6
%endmacro

; h, v and c of 16 samples at rax.
%macro HP_OUT16_SSE2 0
    movdqu xmm0, [r8 + rax - 2]
    movdqu xmm5, [r8 + rax + 3]
    movdqu xmm1, [r8 + rax - 1]
    movdqu xmm4, [r8 + rax + 2]
    movdqu xmm2, [r8 + rax]
    movdqu xmm3, [r8 + rax + 1]
    TAP6_16_SSE2
    movdqa xmm1, [pw_16]
    paddw xmm6, xmm1
    paddw xmm0, xmm1
    psraw xmm6, 5
    psraw xmm0, 5
    packuswb xmm6, xmm0
    movdqu [rdi + rax], xmm6
    HP_C8_SSE2 xmm0, 0
    movdqa xmm14, xmm13
    HP_C8_SSE2 xmm1, 16
    packuswb xmm14, xmm13
    movdqu [rsi + rax], xmm14
    packuswb xmm0, xmm1
    movdqu [rdx + rax], xmm0
%endmacro

; HP_PASS width_of_pass, step, body, name: runs body at rax = 0, step,
; 2 step, ... and last at rax = width_of_pass - step (overlapping the one
; before); its labels are .name and .name_done, seen by profilers.
%macro HP_PASS 4
    lea ebx, [%1 - %2]
    xor eax, eax
.%4:
    cmp eax, ebx
    cmovg eax, ebx
    %3
    cmp eax, ebx
    je .%4_done
    add eax, %2
    jmp .%4
.%4_done:
%endmacro

%macro HP_PASS1_BODY_SSE2 0
    lea r15, [r10 + rax]
    lea rbp, [r11 + rax]
    HP_V16_SSE2
%endmacro

; CLIP8 reg, scratch: reg = min(max(reg, 0), 255)
%macro CLIP8 2
    xor %2, %2
    test %1, %1
    cmovs %1, %2
    mov %2, 255
    cmp %1, %2
    cmovg %1, %2
%endmacro

; HP_ROWS step, pass 1 body, pass 2 body: every row of the planes, `step`
; samples at a time.
%macro HP_ROWS 3
.row:
    lea r10, [r8 - 2]
    sub r10, r9
    sub r10, r9
    lea r11, [r8 + r9 - 2]
    HP_PASS r12 + 5, %1, %2, vsums
    HP_PASS r12, %1, %3, planes
    add rdi, rcx
    add rsi, rcx
    add rdx, rcx
    add r8, r9
    dec r14d
    jnz .row
%endmacro

FUNC quill_hpel_filter_sse2
    HP_ENTER
    test r14d, r14d
    jle .done
    cmp r12d, 16
    jl .narrow
    pxor xmm15, xmm15
    HP_ROWS 16, HP_PASS1_BODY_SSE2, HP_OUT16_SSE2
.done:
    HP_LEAVE
    ret

    ; Fewer than 16 samples a row: one sample at a time.
.narrow:
    test r12d, r12d
    jle .done
.nrow:
    lea r10, [r8 - 2]
    sub r10, r9
    sub r10, r9
    xor eax, eax
.ntmp:
    lea r15, [r10 + rax]
    lea rbp, [r15 + 4 * r9]
    movzx ebx, byte [rbp + r9]          ; row 3
    movzx r11d, byte [r15]              ; row -2
    add ebx, r11d
    movzx r11d, byte [rbp]              ; row 2
    movzx ebp, byte [r15 + r9]          ; row -1
    add r11d, ebp
    movzx ebp, byte [r15 + 2 * r9]      ; row 0
    lea r15, [r15 + 2 * r9]
    movzx r15d, byte [r15 + r9]         ; row 1
    add ebp, r15d
    shl ebp, 2
    sub ebp, r11d
    lea ebp, [rbp + 4 * rbp]
    add ebx, ebp
    mov [r13 + 2 * rax], bx
    inc eax
    lea r11d, [r12 + 5]
    cmp eax, r11d
    jl .ntmp
    xor eax, eax
.nout:
    movzx ebx, byte [r8 + rax - 2]
    movzx r11d, byte [r8 + rax + 3]
    add ebx, r11d
    movzx r11d, byte [r8 + rax - 1]
    movzx ebp, byte [r8 + rax + 2]
    add r11d, ebp
    movzx ebp, byte [r8 + rax]
    movzx r15d, byte [r8 + rax + 1]
    add ebp, r15d
    shl ebp, 2
    sub ebp, r11d
    lea ebp, [rbp + 4 * rbp]
    add ebx, ebp
    add ebx, 16
    sar ebx, 5
    CLIP8 ebx, r11d
    mov [rdi + rax], bl
    movsx ebx, word [r13 + 2 * rax + 4]
    add ebx, 16
    sar ebx, 5
    CLIP8 ebx, r11d
    mov [rsi + rax], bl
    movsx ebx, word [r13 + 2 * rax]
    movsx r11d, word [r13 + 2 * rax + 10]
    add ebx, r11d
    movsx r11d, word [r13 + 2 * rax + 2]
    movsx ebp, word [r13 + 2 * rax + 8]
    add r11d, ebp
    movsx ebp, word [r13 + 2 * rax + 4]
    movsx r15d, word [r13 + 2 * rax + 6]
    add ebp, r15d
    shl ebp, 2
    sub ebp, r11d
    lea ebp, [rbp + 4 * rbp]
    add ebx, ebp
    add ebx, 512
    sar ebx, 10
    CLIP8 ebx, r11d
    mov [rdx + rax], bl
    inc eax
    cmp eax, r12d
    jl .nout
    add rdi, rcx
    add rsi, rcx
    add rdx, rcx
    add r8, r9
    dec r14d
    jnz .nrow
    jmp .done

; ---- AVX2: 32 samples a step; rows narrower than that take the SSE2 path.

; TAP6Y dst, a, b, c (ymm; c destroyed)
%macro TAP6Y 4
    vpsllw %4, %4, 2
    vpsubw %4, %4, %3
    vpaddw %2, %2, %4
    vpsllw %4, %4, 2
    vpaddw %2, %2, %4
%endmacro

; HP_TAPB_AVX2 dst, base: the six-tap sum (words) of 16 samples whose taps
; are at base, base + s, ..., given as six memory operands.
%macro HP_TAPB_AVX2 7
    vpmovzxbw %1, %2
    vpmovzxbw ymm9, %7
    vpaddw %1, %1, ymm9
    vpmovzxbw ymm10, %3
    vpmovzxbw ymm9, %6
    vpaddw ymm10, ymm10, ymm9
    vpmovzxbw ymm11, %4
    vpmovzxbw ymm9, %5
    vpaddw ymm11, ymm11, ymm9
    TAP6Y %1, %1, ymm10, ymm11
%endmacro

%macro HP_PASS1_BODY_AVX2 0
    lea r15, [r10 + rax]
    lea rbp, [r11 + rax]
    HP_TAPB_AVX2 ymm0, [r15], [r15 + r9], [r15 + 2 * r9], [rbp], [rbp + r9], [rbp + 2 * r9]
    HP_TAPB_AVX2 ymm1, [r15 + 16], [r15 + r9 + 16], [r15 + 2 * r9 + 16], [rbp + 16], [rbp + r9 + 16], [rbp + 2 * r9 + 16]
    vmovdqu [r13 + 2 * rax], ymm0
    vmovdqu [r13 + 2 * rax + 32], ymm1
%endmacro

; HP_C16_AVX2 dst, offset: c of 16 samples from tmp at rax + offset / 2,
; and their v into ymm13 (as in HP_C8_SSE2).
%macro HP_C16_AVX2 2
    vmovdqu %1, [r13 + 2 * rax + %2]
    vpaddw %1, %1, [r13 + 2 * rax + %2 + 10]           ; A
    vmovdqu ymm10, [r13 + 2 * rax + %2 + 2]
    vpaddw ymm10, ymm10, [r13 + 2 * rax + %2 + 8]      ; B
    vmovdqu ymm11, [r13 + 2 * rax + %2 + 4]
    vpaddw ymm13, ymm11, ymm14
    vpsraw ymm13, ymm13, 5                             ; v
    vpaddw ymm11, ymm11, [r13 + 2 * rax + %2 + 6]      ; C
    vpsubw %1, %1, ymm10
    vpsraw %1, %1, 2                                   ; u
    vpsubw ymm12, ymm11, ymm10                         ; D
    vpand ymm9, ymm12, ymm15
    vpaddw %1, %1, ymm9
    vpsraw %1, %1, 2
    vpsraw ymm12, ymm12, 2
    vpaddw %1, %1, ymm12
    vpaddw %1, %1, ymm11
    vpaddw %1, %1, [pw_32]
    vpsraw %1, %1, 6
%endmacro

; Packs words of samples 0..15 (%1) and 16..31 (%2) into bytes in order.
%macro PACK32 2
    vpackuswb %1, %1, %2
    vpermq %1, %1, 0xd8
%endmacro

%macro HP_OUT32_AVX2 0
    HP_TAPB_AVX2 ymm0, [r8 + rax - 2], [r8 + rax - 1], [r8 + rax], [r8 + rax + 1], [r8 + rax + 2], [r8 + rax + 3]
    HP_TAPB_AVX2 ymm1, [r8 + rax + 14], [r8 + rax + 15], [r8 + rax + 16], [r8 + rax + 17], [r8 + rax + 18], [r8 + rax + 19]
    vpaddw ymm0, ymm0, ymm14
    vpaddw ymm1, ymm1, ymm14
    vpsraw ymm0, ymm0, 5
    vpsraw ymm1, ymm1, 5
    PACK32 ymm0, ymm1
    vmovdqu [rdi + rax], ymm0
    HP_C16_AVX2 ymm0, 0
    vmovdqa ymm2, ymm13
    HP_C16_AVX2 ymm1, 32
    PACK32 ymm2, ymm13
    vmovdqu [rsi + rax], ymm2
    PACK32 ymm0, ymm1
    vmovdqu [rdx + rax], ymm0
%endmacro

FUNC quill_hpel_filter_avx2
    cmp dword [rsp + 8], 32             ; width
    jl quill_hpel_filter_sse2
    HP_ENTER
    test r14d, r14d
    jle .done
    vmovdqa ymm14, [pw_16]
    vmovdqa ymm15, [pw_3]
    HP_ROWS 32, HP_PASS1_BODY_AVX2, HP_OUT32_AVX2
    vzeroupper
.done:
    HP_LEAVE
    ret

; ---------------------------------------------------------------- copy_block

; rdi dst, rsi dst stride, rdx src, rcx src stride, r8d w, r9d h
FUNC quill_copy_block_sse2
    movsxd rsi, esi
    movsxd rcx, ecx
    test r9d, r9d
    jle .done
    cmp r8d, 16
    je .w16
    cmp r8d, 8
    je .w8
    cmp r8d, 4
    je .w4
    test r8d, r8d
    jle .done
.row:
    xor eax, eax
.l16:
    lea r10d, [rax + 16]
    cmp r10d, r8d
    jg .l8
    movdqu xmm0, [rdx + rax]
    movdqu [rdi + rax], xmm0
    mov eax, r10d
    jmp .l16
.l8:
    lea r10d, [rax + 8]
    cmp r10d, r8d
    jg .l4
    movq xmm0, [rdx + rax]
    movq [rdi + rax], xmm0
    mov eax, r10d
.l4:
    lea r10d, [rax + 4]
    cmp r10d, r8d
    jg .l1
    mov r10d, [rdx + rax]
    mov [rdi + rax], r10d
    add eax, 4
.l1:
    cmp eax, r8d
    jge .next
    movzx r10d, byte [rdx + rax]
    mov [rdi + rax], r10b
    inc eax
    jmp .l1
.next:
    add rdi, rsi
    add rdx, rcx
    dec r9d
    jnz .row
.done:
    ret
.w16:
    movdqu xmm0, [rdx]
    movdqu [rdi], xmm0
    add rdi, rsi
    add rdx, rcx
    dec r9d
    jnz .w16
    ret
.w8:
    movq xmm0, [rdx]
    movq [rdi], xmm0
    add rdi, rsi
    add rdx, rcx
    dec r9d
    jnz .w8
    ret
.w4:
    mov eax, [rdx]
    mov [rdi], eax
    add rdi, rsi
    add rdx, rcx
    dec r9d
    jnz .w4
    ret

; ---------------------------------------------------------------- mc_chroma

; dst = (A s[x] + B s[x + 1] + C s[x + s] + D s[x + s + 1] + 32) >> 6 with
; A = (8 - dx)(8 - dy), B = dx (8 - dy), C = (8 - dx) dy, D = dx dy: every
; product and the sum stay below 2^14, so words hold them.
;
; Registers: rdi dst, rsi dst stride, rdx src, rcx src stride, r10d w
; left, r11d h; in a strip rax the source row, r8 the destination row,
; r9d rows left. xmm4..xmm7 the weights A..D, xmm3 32 (words), xmm15 zero.

; CH_LOAD kind, mem, s0, s1: the samples of one row of a strip at x
; (words in s0) and x + 1 (words in s1).
%macro CH_LOAD 4
%if %1 == 8
    movq %3, [%2]
    movq %4, [%2 + 1]
    punpcklbw %3, xmm15
    punpcklbw %4, xmm15
%elif %1 == 4
    movd %3, [%2]
    movd %4, [%2 + 1]
    punpcklbw %3, xmm15
    punpcklbw %4, xmm15
%elif %1 == 2
    movzx ebx, word [%2]
    movzx ebp, byte [%2 + 2]
    shl ebp, 16
    or ebx, ebp
    movd %3, ebx
    punpcklbw %3, xmm15
    pshuflw %4, %3, 0xf9
%else
    movzx ebx, word [%2]
    movd %3, ebx
    punpcklbw %3, xmm15
    pshuflw %4, %3, 0xf9
%endif
%endmacro

; CH_STORE kind, mem, src (packed bytes)
%macro CH_STORE 3
%if %1 == 8
    movq [%2], %3
%elif %1 == 4
    movd [%2], %3
%elif %1 == 2
    movd ebx, %3
    mov [%2], bx
%else
    movd ebx, %3
    mov [%2], bl
%endif
%endmacro

; CH_STRIP kind: the strip of `kind` columns at rdi / rdx over h rows.
%macro CH_STRIP 1
    mov rax, rdx
    mov r8, rdi
    mov r9d, r11d
    CH_LOAD %1, rax, xmm0, xmm1
.w%1:
    add rax, rcx
    CH_LOAD %1, rax, xmm8, xmm9
    movdqa xmm10, xmm0
    pmullw xmm10, xmm4
    movdqa xmm11, xmm1
    pmullw xmm11, xmm5
    paddw xmm10, xmm11
    movdqa xmm0, xmm8
    pmullw xmm8, xmm6
    movdqa xmm1, xmm9
    pmullw xmm9, xmm7
    paddw xmm8, xmm9
    paddw xmm10, xmm3
    paddw xmm10, xmm8
    psrlw xmm10, 6
    packuswb xmm10, xmm10
    CH_STORE %1, r8, xmm10
    add r8, rsi
    dec r9d
    jnz .w%1
    add rdx, %1
    add rdi, %1
    sub r10d, %1
%endmacro

; BCAST_W xmm, reg32: the low word of reg in every word of xmm
%macro BCAST_W 2
    movd %1, %2
    pshuflw %1, %1, 0
    punpcklqdq %1, %1
%endmacro

FUNC quill_mc_chroma_sse2
    push rbx
    push rbp
    movsxd rsi, esi
    movsxd rcx, ecx
    mov r10d, [rsp + 8 + 16]
    mov r11d, [rsp + 16 + 16]
    test r11d, r11d
    jle .done
    mov eax, 8
    sub eax, r8d                        ; 8 - dx
    mov ebx, 8
    sub ebx, r9d                        ; 8 - dy
    mov ebp, eax
    imul ebp, ebx
    BCAST_W xmm4, ebp                   ; A
    imul ebx, r8d
    BCAST_W xmm5, ebx                   ; B
    imul eax, r9d
    BCAST_W xmm6, eax                   ; C
    imul r8d, r9d
    BCAST_W xmm7, r8d                   ; D
    movdqa xmm3, [pw_32]
    pxor xmm15, xmm15
.s8:
    cmp r10d, 8
    jl .s4
    CH_STRIP 8
    jmp .s8
.s4:
    cmp r10d, 4
    jl .s2
    CH_STRIP 4
.s2:
    cmp r10d, 2
    jl .s1
    CH_STRIP 2
.s1:
    cmp r10d, 1
    jl .done
    CH_STRIP 1
.done:
    pop rbp
    pop rbx
    ret

; Rows of (s[x], s[x + 1]) byte pairs times the byte weights (A, B) of the
; row and (C, D) of the row below, summed; (sum + 32) >> 6 as the rounded
; high half of sum * 512. xmm4 (A, B), xmm5 (C, D), xmm6 512 (words).
%macro CH_AVX2_LOOP 1
%if %1 == 8
    %define CH_LD vmovq
%else
    %define CH_LD vmovd
%endif
    CH_LD xmm0, [rdx]
    CH_LD xmm1, [rdx + 1]
    vpunpcklbw xmm0, xmm0, xmm1
.w%1:
    add rdx, rcx
    CH_LD xmm1, [rdx]
    CH_LD xmm2, [rdx + 1]
    vpunpcklbw xmm1, xmm1, xmm2
    vpmaddubsw xmm2, xmm0, xmm4
    vpmaddubsw xmm3, xmm1, xmm5
    vpaddw xmm2, xmm2, xmm3
    vpmulhrsw xmm2, xmm2, xmm6
    vpackuswb xmm2, xmm2, xmm2
    CH_LD [rdi], xmm2
    vmovdqa xmm0, xmm1
    add rdi, rsi
    dec r11d
    jnz .w%1
    ret
%endmacro

FUNC quill_mc_chroma_avx2
    mov eax, [rsp + 8]                  ; w
    cmp eax, 8
    je .go
    cmp eax, 4
    jne quill_mc_chroma_sse2
.go:
    movsxd rsi, esi
    movsxd rcx, ecx
    mov r10d, 8
    sub r10d, r8d                       ; 8 - dx
    mov r11d, 8
    sub r11d, r9d                       ; 8 - dy
    mov eax, r10d
    imul eax, r11d                      ; A
    imul r11d, r8d                      ; B
    shl r11d, 8
    or eax, r11d
    vmovd xmm4, eax
    vpbroadcastw xmm4, xmm4
    imul r10d, r9d                      ; C
    imul r8d, r9d                       ; D
    shl r8d, 8
    or r8d, r10d
    vmovd xmm5, r8d
    vpbroadcastw xmm5, xmm5
    vmovdqa xmm6, [pw_512]
    mov r11d, [rsp + 16]                ; h
    test r11d, r11d
    jle .done
    cmp dword [rsp + 8], 8
    je .eight
    CH_AVX2_LOOP 4
.eight:
    CH_AVX2_LOOP 8
.done:
    ret

%endif
