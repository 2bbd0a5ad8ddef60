; Block comparison kernels: SAD (one block, or one block against three or
; four candidates sharing a stride), SATD and SSD, for SSE2 and AVX2.
; x86-64 only; the 32-bit build keeps the C references.
;
; int quill_<cmp>_<w>x<h>_<isa>(const uint8_t *a, int a_stride,
;                               const uint8_t *b, int b_stride)
; void quill_sad_x3_<w>x<h>_<isa>(const uint8_t *fenc, int fenc_stride,
;                                 const uint8_t *r0, const uint8_t *r1,
;                                 const uint8_t *r2, int ref_stride,
;                                 int scores[3])
; void quill_sad_x4_<w>x<h>_<isa>(const uint8_t *fenc, int fenc_stride,
;                                 const uint8_t *r0, const uint8_t *r1,
;                                 const uint8_t *r2, const uint8_t *r3,
;                                 int ref_stride, int scores[4])
;
; No alignment is required of any pointer or stride.

%include "abi.inc"

%if ARCH_X86_64

section .rodata
align 32
pw_1: times 16 dw 1

section .text

; ---------------------------------------------------------------- SAD

; SAD_16 h: rdi a, rsi a stride, rdx b, rcx b stride
%macro SAD_16 1
FUNC quill_sad_16x%1_sse2
    movsxd rsi, esi
    movsxd rcx, ecx
    pxor xmm0, xmm0
%rep %1 / 2
    movdqu xmm1, [rdi]
    movdqu xmm2, [rdi + rsi]
    movdqu xmm3, [rdx]
    movdqu xmm4, [rdx + rcx]
    psadbw xmm1, xmm3
    psadbw xmm2, xmm4
    paddd xmm0, xmm1
    paddd xmm0, xmm2
    lea rdi, [rdi + 2 * rsi]
    lea rdx, [rdx + 2 * rcx]
%endrep
    movhlps xmm1, xmm0
    paddd xmm0, xmm1
    movd eax, xmm0
    ret
%endmacro
SAD_16 16
SAD_16 8

; SAD_8 h: two rows of 8 per register
%macro SAD_8 1
FUNC quill_sad_8x%1_sse2
    movsxd rsi, esi
    movsxd rcx, ecx
    pxor xmm0, xmm0
%rep %1 / 2
    movq xmm1, [rdi]
    movhps xmm1, [rdi + rsi]
    movq xmm2, [rdx]
    movhps xmm2, [rdx + rcx]
    psadbw xmm1, xmm2
    paddd xmm0, xmm1
    lea rdi, [rdi + 2 * rsi]
    lea rdx, [rdx + 2 * rcx]
%endrep
    movhlps xmm1, xmm0
    paddd xmm0, xmm1
    movd eax, xmm0
    ret
%endmacro
SAD_8 16
SAD_8 8
SAD_8 4

; LOAD4x4 dst, tmp1, tmp2, tmp3, ptr, stride: four rows of 4 bytes from
; ptr into the low dwords of dst; ptr ends two rows on
%macro LOAD4x4 6
    movd %1, [%5]
    movd %2, [%5 + %6]
    lea %5, [%5 + 2 * %6]
    movd %3, [%5]
    movd %4, [%5 + %6]
    punpckldq %1, %2
    punpckldq %3, %4
    punpcklqdq %1, %3
%endmacro

FUNC quill_sad_4x4_sse2
    movsxd rsi, esi
    movsxd rcx, ecx
    LOAD4x4 xmm0, xmm1, xmm2, xmm3, rdi, rsi
    LOAD4x4 xmm4, xmm1, xmm2, xmm3, rdx, rcx
    psadbw xmm0, xmm4
    movhlps xmm1, xmm0
    paddd xmm0, xmm1
    movd eax, xmm0
    ret

FUNC quill_sad_4x8_sse2
    movsxd rsi, esi
    movsxd rcx, ecx
    LOAD4x4 xmm0, xmm1, xmm2, xmm3, rdi, rsi
    LOAD4x4 xmm4, xmm1, xmm2, xmm3, rdx, rcx
    psadbw xmm0, xmm4
    lea rdi, [rdi + 2 * rsi]
    lea rdx, [rdx + 2 * rcx]
    LOAD4x4 xmm5, xmm1, xmm2, xmm3, rdi, rsi
    LOAD4x4 xmm4, xmm1, xmm2, xmm3, rdx, rcx
    psadbw xmm5, xmm4
    paddd xmm0, xmm5
    movhlps xmm1, xmm0
    paddd xmm0, xmm1
    movd eax, xmm0
    ret

; SAD_XN n, w, h: fenc rdi (stride rsi), candidates rdx rcx r8 [r9],
; their stride r9d or [rsp + 8], scores after it.
%macro SAD_XN 3
FUNC quill_sad_x%1_%2x%3_sse2
    movsxd rsi, esi
%if %1 == 3
    movsxd r10, r9d
    mov r11, [rsp + 8]
%else
    movsxd r10, dword [rsp + 8]
    mov r11, [rsp + 16]
%endif
    pxor xmm4, xmm4
    pxor xmm5, xmm5
    pxor xmm6, xmm6
    pxor xmm7, xmm7
%assign y 0
%rep %3
%if %2 == 16
    movdqu xmm0, [rdi]
    movdqu xmm1, [rdx]
    movdqu xmm2, [rcx]
    movdqu xmm3, [r8]
    psadbw xmm1, xmm0
    psadbw xmm2, xmm0
    psadbw xmm3, xmm0
    paddd xmm4, xmm1
    paddd xmm5, xmm2
    paddd xmm6, xmm3
%if %1 == 4
    movdqu xmm1, [r9]
    psadbw xmm1, xmm0
    paddd xmm7, xmm1
%endif
%elif %2 == 8
    movq xmm0, [rdi]
    movq xmm1, [rdx]
    movq xmm2, [rcx]
    movq xmm3, [r8]
    psadbw xmm1, xmm0
    psadbw xmm2, xmm0
    psadbw xmm3, xmm0
    paddd xmm4, xmm1
    paddd xmm5, xmm2
    paddd xmm6, xmm3
%if %1 == 4
    movq xmm1, [r9]
    psadbw xmm1, xmm0
    paddd xmm7, xmm1
%endif
%else
    movd xmm0, [rdi]
    movd xmm1, [rdx]
    movd xmm2, [rcx]
    movd xmm3, [r8]
    psadbw xmm1, xmm0
    psadbw xmm2, xmm0
    psadbw xmm3, xmm0
    paddd xmm4, xmm1
    paddd xmm5, xmm2
    paddd xmm6, xmm3
%if %1 == 4
    movd xmm1, [r9]
    psadbw xmm1, xmm0
    paddd xmm7, xmm1
%endif
%endif
%assign y y + 1
%if y < %3
    add rdi, rsi
    add rdx, r10
    add rcx, r10
    add r8, r10
%if %1 == 4
    add r9, r10
%endif
%endif
%endrep
%if %2 == 16
    movhlps xmm0, xmm4
    paddd xmm4, xmm0
    movhlps xmm0, xmm5
    paddd xmm5, xmm0
    movhlps xmm0, xmm6
    paddd xmm6, xmm0
    movhlps xmm0, xmm7
    paddd xmm7, xmm0
%endif
    movd [r11], xmm4
    movd [r11 + 4], xmm5
    movd [r11 + 8], xmm6
%if %1 == 4
    movd [r11 + 12], xmm7
%endif
    ret
%endmacro
SAD_XN 3, 16, 16
SAD_XN 4, 16, 16
SAD_XN 3, 8, 8
SAD_XN 4, 8, 8
SAD_XN 3, 4, 4
SAD_XN 4, 4, 4

; ---------------------------------------------------------------- SSD

; SSD_ROW8 a, b: adds the squared differences of 8 bytes at a and b to
; xmm0 (xmm7 zero)
%macro SSD_ROW8 2
    movq xmm1, %1
    movq xmm2, %2
    punpcklbw xmm1, xmm7
    punpcklbw xmm2, xmm7
    psubw xmm1, xmm2
    pmaddwd xmm1, xmm1
    paddd xmm0, xmm1
%endmacro

FUNC quill_ssd_16x16_sse2
    movsxd rsi, esi
    movsxd rcx, ecx
    pxor xmm0, xmm0
    pxor xmm7, xmm7
    mov eax, 16
.row:
    movdqu xmm1, [rdi]
    movdqu xmm2, [rdx]
    movdqa xmm3, xmm1
    movdqa xmm4, xmm2
    punpcklbw xmm1, xmm7
    punpcklbw xmm2, xmm7
    punpckhbw xmm3, xmm7
    punpckhbw xmm4, xmm7
    psubw xmm1, xmm2
    psubw xmm3, xmm4
    pmaddwd xmm1, xmm1
    pmaddwd xmm3, xmm3
    paddd xmm0, xmm1
    paddd xmm0, xmm3
    add rdi, rsi
    add rdx, rcx
    dec eax
    jnz .row
    jmp ssd_sum

FUNC quill_ssd_8x8_sse2
    movsxd rsi, esi
    movsxd rcx, ecx
    pxor xmm0, xmm0
    pxor xmm7, xmm7
%rep 8
    SSD_ROW8 [rdi], [rdx]
    add rdi, rsi
    add rdx, rcx
%endrep
    jmp ssd_sum

FUNC quill_ssd_4x4_sse2
    movsxd rsi, esi
    movsxd rcx, ecx
    pxor xmm0, xmm0
    pxor xmm7, xmm7
%rep 4
    movd xmm1, [rdi]
    movd xmm2, [rdx]
    punpcklbw xmm1, xmm7
    punpcklbw xmm2, xmm7
    psubw xmm1, xmm2
    pmaddwd xmm1, xmm1
    paddd xmm0, xmm1
    add rdi, rsi
    add rdx, rcx
%endrep
ssd_sum:
    pshufd xmm1, xmm0, 0x0e
    paddd xmm0, xmm1
    pshufd xmm1, xmm0, 0x01
    paddd xmm0, xmm1
    movd eax, xmm0
    ret

FUNC quill_ssd_16x16_avx2
    movsxd rsi, esi
    movsxd rcx, ecx
    vpxor xmm0, xmm0, xmm0
    mov eax, 8
.row:
    vpmovzxbw ymm1, [rdi]
    vpmovzxbw ymm2, [rdx]
    vpmovzxbw ymm3, [rdi + rsi]
    vpmovzxbw ymm4, [rdx + rcx]
    vpsubw ymm1, ymm1, ymm2
    vpsubw ymm3, ymm3, ymm4
    vpmaddwd ymm1, ymm1, ymm1
    vpmaddwd ymm3, ymm3, ymm3
    vpaddd ymm0, ymm0, ymm1
    vpaddd ymm0, ymm0, ymm3
    lea rdi, [rdi + 2 * rsi]
    lea rdx, [rdx + 2 * rcx]
    dec eax
    jnz .row
    vextracti128 xmm1, ymm0, 1
    vpaddd xmm0, xmm0, xmm1
    vzeroupper
    jmp ssd_sum

; ---------------------------------------------------------------- SATD
;
; The 4x4 Hadamard of the differences, summed as absolute values and
; halved. Every coefficient of one 4x4 block has the parity of the sum of
; its inputs, so the halving is exact per block and the blocks can be
; summed first. The last butterfly stage is folded into the sum:
; |x + y| + |x - y| = 2 max(|x|, |y|).

; Two-operand forms that assemble to SSE2 or, with AVX_ENC 1, to the
; three-operand VEX forms (dst = dst op src).
%macro OP2 3
%if AVX_ENC
    v%1 %2, %2, %3
%else
    %1 %2, %3
%endif
%endmacro
%define VPADDW OP2 paddw,
%define VPSUBW OP2 psubw,
%define VPXOR OP2 pxor,
%define VPMAXSW OP2 pmaxsw,
%define VPUNPCKLWD OP2 punpcklwd,
%define VPUNPCKHWD OP2 punpckhwd,
%define VPUNPCKLDQ OP2 punpckldq,
%define VPUNPCKHDQ OP2 punpckhdq,
%define VPUNPCKLQDQ OP2 punpcklqdq,
%define VPUNPCKHQDQ OP2 punpckhqdq,
%define VPMADDWD OP2 pmaddwd,
%define VPADDD OP2 paddd,
%define VPUNPCKLBW OP2 punpcklbw,

; SUMSUB a, b: a = a + b, b = b - a_old (the sign is irrelevant to the
; sums taken later)
%macro SUMSUB 2
    VPADDW %1, %2
    VPADDW %2, %2
    VPSUBW %2, %1
%endmacro

; ABS a, tmp (SSE2: max(a, -a))
%macro ABSW 2
    VPXOR %2, %2
    VPSUBW %2, %1
    VPMAXSW %1, %2
%endmacro

; SATD_4ROWS: m0..m3 = differences of 4 rows as words (two 4-sample
; blocks side by side per 128 bits); adds the 4x4 sums as dwords to m6.
; Uses m4, m5, m7.
%macro SATD_4ROWS 0
    SUMSUB m0, m1
    SUMSUB m2, m3
    SUMSUB m0, m2
    SUMSUB m1, m3
    ; transpose: columns of both blocks into m0, m2, m1, m4
    MOVA m4, m0
    VPUNPCKLWD m0, m1
    VPUNPCKHWD m4, m1
    MOVA m5, m2
    VPUNPCKLWD m2, m3
    VPUNPCKHWD m5, m3
    MOVA m1, m0
    VPUNPCKLDQ m0, m2
    VPUNPCKHDQ m1, m2
    MOVA m3, m4
    VPUNPCKLDQ m4, m5
    VPUNPCKHDQ m3, m5
    MOVA m2, m0
    VPUNPCKLQDQ m0, m4
    VPUNPCKHQDQ m2, m4
    MOVA m4, m1
    VPUNPCKLQDQ m1, m3
    VPUNPCKHQDQ m4, m3
    SUMSUB m0, m1
    SUMSUB m2, m4
    ABSW m0, m5
    ABSW m1, m5
    ABSW m2, m5
    ABSW m4, m5
    VPMAXSW m0, m2
    VPMAXSW m1, m4
    VPADDW m0, m1
    VPMADDWD m0, [pw_1]
    VPADDD m6, m0
%endmacro

; LOADDIFF8 dst, a, b (m7 zero): 8 differences as words
%macro LOADDIFF8 3
    movq %1, %2
    movq m5, %3
    VPUNPCKLBW %1, m7
    VPUNPCKLBW m5, m7
    VPSUBW %1, m5
%endmacro
%macro LOADDIFF4 3
    movd %1, %2
    movd m5, %3
    VPUNPCKLBW %1, m7
    VPUNPCKLBW m5, m7
    VPSUBW %1, m5
%endmacro

REG_NAMES xmm, 8
%define MOVA movdqa
%define AVX_ENC 0

; satd_8x4 core: rdi, rdx advanced by 4 rows; r8 = 3 * a stride,
; r9 = 3 * b stride
%macro SATD_8x4 0
    LOADDIFF8 m0, [rdi], [rdx]
    LOADDIFF8 m1, [rdi + rsi], [rdx + rcx]
    LOADDIFF8 m2, [rdi + 2 * rsi], [rdx + 2 * rcx]
    LOADDIFF8 m3, [rdi + r8], [rdx + r9]
    SATD_4ROWS
    lea rdi, [rdi + 4 * rsi]
    lea rdx, [rdx + 4 * rcx]
%endmacro

%macro SATD_PROLOGUE 0
    movsxd rsi, esi
    movsxd rcx, ecx
    lea r8, [rsi + 2 * rsi]
    lea r9, [rcx + 2 * rcx]
    pxor m6, m6
    pxor m7, m7
%endmacro

; DIFF4x4 a, b, c, d: the differences of four rows of 4 (rdi and rdx, r8
; and r9 three strides) as words in the low halves of a to d
%macro DIFF4x4 4
    LOADDIFF4 %1, [rdi], [rdx]
    LOADDIFF4 %2, [rdi + rsi], [rdx + rcx]
    LOADDIFF4 %3, [rdi + 2 * rsi], [rdx + 2 * rcx]
    LOADDIFF4 %4, [rdi + r8], [rdx + r9]
%endmacro

FUNC quill_satd_4x4_sse2
    SATD_PROLOGUE
    DIFF4x4 m0, m1, m2, m3
    SATD_4ROWS
    jmp ssd_satd_sum

; Both 4x4 blocks of a 4x8 at once: the top one in the low and the bottom
; one in the high half of each row register.
FUNC quill_satd_4x8_sse2
    SATD_PROLOGUE
    DIFF4x4 m0, m1, m2, m3
    lea rdi, [rdi + 4 * rsi]
    lea rdx, [rdx + 4 * rcx]
    DIFF4x4 xmm8, xmm9, xmm10, xmm11
    punpcklqdq m0, xmm8
    punpcklqdq m1, xmm9
    punpcklqdq m2, xmm10
    punpcklqdq m3, xmm11
    SATD_4ROWS
    jmp ssd_satd_sum

FUNC quill_satd_8x8_sse2
    SATD_PROLOGUE
    SATD_8x4
    SATD_8x4
    jmp ssd_satd_sum

FUNC quill_satd_8x4_sse2
    SATD_PROLOGUE
    SATD_8x4
    jmp ssd_satd_sum

FUNC quill_satd_8x16_sse2
    SATD_PROLOGUE
%rep 4
    SATD_8x4
%endrep
    jmp ssd_satd_sum

FUNC quill_satd_16x8_sse2
    SATD_PROLOGUE
    mov r10, rdi
    mov r11, rdx
    SATD_8x4
    SATD_8x4
    lea rdi, [r10 + 8]
    lea rdx, [r11 + 8]
    SATD_8x4
    SATD_8x4
    jmp ssd_satd_sum

FUNC quill_satd_16x16_sse2
    SATD_PROLOGUE
    mov r10, rdi
    mov r11, rdx
%rep 4
    SATD_8x4
%endrep
    lea rdi, [r10 + 8]
    lea rdx, [r11 + 8]
%rep 4
    SATD_8x4
%endrep
ssd_satd_sum:
    movdqa xmm0, xmm6
    jmp ssd_sum

; AVX2: 16 samples of 4 rows per step (four blocks, two per 128-bit lane).
REG_NAMES ymm, 8
%define MOVA vmovdqa
%define AVX_ENC 1

%macro LOADDIFF16 3
    vpmovzxbw %1, %2
    vpmovzxbw m5, %3
    vpsubw %1, %1, m5
%endmacro

FUNC quill_satd_16x16_avx2
    movsxd rsi, esi
    movsxd rcx, ecx
    lea r8, [rsi + 2 * rsi]
    lea r9, [rcx + 2 * rcx]
    vpxor xmm6, xmm6, xmm6
%rep 4
    LOADDIFF16 m0, [rdi], [rdx]
    LOADDIFF16 m1, [rdi + rsi], [rdx + rcx]
    LOADDIFF16 m2, [rdi + 2 * rsi], [rdx + 2 * rcx]
    LOADDIFF16 m3, [rdi + r8], [rdx + r9]
    SATD_4ROWS
    lea rdi, [rdi + 4 * rsi]
    lea rdx, [rdx + 4 * rcx]
%endrep
    vextracti128 xmm1, ymm6, 1
    vpaddd xmm0, xmm6, xmm1
    vzeroupper
    jmp ssd_sum

; LOADDIFF8x2 ymm, xmm, a row, a row + 4, b row, b row + 4: the
; differences of row y in the low lane and of row y + 4 in the high lane
%macro LOADDIFF8x2 6
    vpmovzxbw %2, %3
    vpmovzxbw xmm5, %4
    vinserti128 %1, %1, xmm5, 1
    vpmovzxbw xmm7, %5
    vpmovzxbw xmm5, %6
    vinserti128 ymm7, ymm7, xmm5, 1
    vpsubw %1, %1, ymm7
%endmacro

; AVX2 8x8: rows 0-3 in the low lanes, rows 4-7 in the high lanes.
FUNC quill_satd_8x8_avx2
    movsxd rsi, esi
    movsxd rcx, ecx
    lea r8, [rsi + 2 * rsi]
    lea r9, [rcx + 2 * rcx]
    lea r10, [rdi + 4 * rsi]
    lea r11, [rdx + 4 * rcx]
    vpxor xmm6, xmm6, xmm6
    LOADDIFF8x2 ymm0, xmm0, [rdi], [r10], [rdx], [r11]
    LOADDIFF8x2 ymm1, xmm1, [rdi + rsi], [r10 + rsi], [rdx + rcx], [r11 + rcx]
    LOADDIFF8x2 ymm2, xmm2, [rdi + 2 * rsi], [r10 + 2 * rsi], [rdx + 2 * rcx], [r11 + 2 * rcx]
    LOADDIFF8x2 ymm3, xmm3, [rdi + r8], [r10 + r8], [rdx + r9], [r11 + r9]
    SATD_4ROWS
    vextracti128 xmm1, ymm6, 1
    vpaddd xmm0, xmm6, xmm1
    vzeroupper
    jmp ssd_sum

; ---------------------------------------------------------------- MC

; pixel_avg: dst rdi (stride rsi), a rdx (stride rcx), b r8 (stride r9),
; w [rsp + 8], h [rsp + 16]; dst = (a + b + 1) >> 1 by pavgb, 16, 8, 4
; and then single samples across each row, never past its width.
FUNC quill_pixel_avg_sse2
    push rbx
    movsxd rsi, esi
    movsxd rcx, ecx
    movsxd r9, r9d
    mov r10d, [rsp + 16]
    mov r11d, [rsp + 24]
    test r11d, r11d
    jle .done
    test r10d, r10d
    jle .done
.row:
    xor eax, eax
.l16:
    lea ebx, [rax + 16]
    cmp ebx, r10d
    jg .l8
    movdqu xmm0, [rdx + rax]
    movdqu xmm1, [r8 + rax]
    pavgb xmm0, xmm1
    movdqu [rdi + rax], xmm0
    mov eax, ebx
    jmp .l16
.l8:
    lea ebx, [rax + 8]
    cmp ebx, r10d
    jg .l4
    movq xmm0, [rdx + rax]
    movq xmm1, [r8 + rax]
    pavgb xmm0, xmm1
    movq [rdi + rax], xmm0
    mov eax, ebx
.l4:
    lea ebx, [rax + 4]
    cmp ebx, r10d
    jg .l1
    movd xmm0, [rdx + rax]
    movd xmm1, [r8 + rax]
    pavgb xmm0, xmm1
    movd [rdi + rax], xmm0
    mov eax, ebx
.l1:
    cmp eax, r10d
    jge .next
    movzx ebx, byte [rdx + rax]
    movd xmm0, ebx
    movzx ebx, byte [r8 + rax]
    movd xmm1, ebx
    pavgb xmm0, xmm1
    movd ebx, xmm0
    mov [rdi + rax], bl
    inc eax
    jmp .l1
.next:
    add rdi, rsi
    add rdx, rcx
    add r8, r9
    dec r11d
    jnz .row
.done:
    pop rbx
    ret

%endif
