; Loop filter across one edge, SSE2 (x86-64 only; the 32-bit build keeps
; the C references).
;
; void quill_deblock_<luma|chroma>_<v|h>_sse2(uint8_t *pix, int stride,
;                                            int alpha, int beta,
;                                            const int8_t tc0[4])
; void quill_deblock_<luma|chroma>_intra_<v|h>_sse2(uint8_t *pix, int stride,
;                                                  int alpha, int beta)
;
; pix is the first q0 sample; _v filters a vertical edge (p samples to the
; left, 16 luma or 8 chroma rows), _h a horizontal one (p rows above).
; tc0 holds one value per 4 luma (2 chroma) samples, negative for a segment
; left alone. alpha and beta are the table values (0 to 255).
;
; The arithmetic is on 16-bit words, 8 samples at a time, which leaves
; room for every intermediate sum; the masks are words of all ones where
; the condition fails, so that a segment is filtered where no mask is set.
; Vertical edges are turned into horizontal ones: 16 (8) rows of 8 (4)
; samples around the edge are transposed, filtered, and transposed back.
; A luma edge stores 8 samples per row (the outermost two unchanged), a
; chroma edge only the samples it may change.

%include "abi.inc"

%if ARCH_X86_64

section .rodata
align 16
pw_1: times 8 dw 1
pw_2: times 8 dw 2
pw_4: times 8 dw 4

section .text

REG_NAMES xmm, 10
%define m10 xmm10
%define m11 xmm11
%define m12 xmm12
%define m13 xmm13
%define m14 xmm14
%define m15 xmm15

; SPLATW dst, gpr32: the low word of a general register in every word.
%macro SPLATW 2
    movd %1, %2
    pshuflw %1, %1, 0
    punpcklqdq %1, %1
%endmacro

; ABSDW dst, a, b, tmp: |a - b| in words.
%macro ABSDW 4
    movdqa %1, %2
    psubw %1, %3
    movdqa %4, %3
    psubw %4, %2
    pmaxsw %1, %4
%endmacro

; LOADW dst, mem: 8 samples widened to words (m0 is zero).
%macro LOADW 2
    movq %1, %2
    punpcklbw %1, m0
%endmacro

; STOREW mem, src: words back to 8 samples, clipped to 0..255.
%macro STOREW 2
    packuswb %2, %2
    movq %1, %2
%endmacro

; BLEND dst, new, fail, tmp: dst = new where fail is clear. new is lost.
%macro BLEND 4
    pxor %2, %1
    movdqa %4, %3
    pandn %4, %2
    pxor %1, %4
%endmacro

; ---------------------------------------------------------------- luma

; LUMA_LOAD q0 row, stride, offset: p2..q2 of 8 samples as words into m1..m6
; (m0 zero), alpha - 1 and beta - 1 into m8 and m9; r10 is the p2 row.
%macro LUMA_LOAD 3
    pxor m0, m0
    LOADW m1, [r10 + %3]                ; p2
    LOADW m2, [r10 + %2 + %3]           ; p1
    LOADW m3, [r10 + 2 * %2 + %3]       ; p0
    LOADW m4, [%1 + %3]                 ; q0
    LOADW m5, [%1 + %2 + %3]            ; q1
    LOADW m6, [%1 + 2 * %2 + %3]        ; q2
    lea eax, [rdx - 1]
    SPLATW m8, eax                      ; alpha - 1
    lea eax, [rcx - 1]
    SPLATW m9, eax                      ; beta - 1
%endmacro

; The normal luma filter on 8 samples along the edge: rows around the q0
; row at %1 (stride %2), from byte offset %3; r10 is the p2 row. edx alpha,
; ecx beta, r8 tc0; %3 / 8 picks the half of tc0.
%macro LUMA_NORMAL_HALF 3
    LUMA_LOAD %1, %2, %3
    movd m10, [r8]
    punpcklbw m10, m10
    punpcklwd m10, m10                  ; tc0 per sample, bytes
%if %3
    punpckhbw m10, m10
%else
    punpcklbw m10, m10
%endif
    psraw m10, 8                        ; tc0 per sample, words
    ABSDW m7, m3, m4, m11
    pcmpgtw m7, m8                      ; |p0 - q0| >= alpha
    ABSDW m11, m2, m3, m12
    pcmpgtw m11, m9
    por m7, m11                         ; |p1 - p0| >= beta
    ABSDW m11, m5, m4, m12
    pcmpgtw m11, m9
    por m7, m11                         ; |q1 - q0| >= beta
    pxor m11, m11
    pcmpgtw m11, m10
    por m7, m11                         ; tc0 < 0: m7 = not filtered
    ABSDW m11, m1, m3, m12
    pcmpgtw m11, m9
    por m11, m7                         ; p1 not changed
    ABSDW m12, m6, m4, m13
    pcmpgtw m12, m9
    por m12, m7                         ; q1 not changed
    movdqa m13, m3
    pavgw m13, m4                       ; (p0 + q0 + 1) >> 1
    pxor m14, m14
    psubw m14, m10                      ; -tc0
    ; p1 += clip(-tc0, tc0, ((p2 + avg) >> 1) - p1)
    movdqa m15, m1
    paddw m15, m13
    psrlw m15, 1
    psubw m15, m2
    pmaxsw m15, m14
    pminsw m15, m10
    movdqa m8, m11
    pandn m8, m15
    paddw m8, m2
    STOREW [r10 + %2 + %3], m8
    ; q1 likewise from q2
    movdqa m15, m6
    paddw m15, m13
    psrlw m15, 1
    psubw m15, m5
    pmaxsw m15, m14
    pminsw m15, m10
    movdqa m8, m12
    pandn m8, m15
    paddw m8, m5
    STOREW [%1 + %2 + %3], m8
    ; tc = tc0 + 1 for each side whose p1 / q1 filter applies
    pcmpeqw m11, m0
    pcmpeqw m12, m0
    psubw m10, m11
    psubw m10, m12
    pxor m14, m14
    psubw m14, m10
    ; delta = clip(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3)
    movdqa m15, m4
    psubw m15, m3
    psllw m15, 2
    paddw m15, m2
    psubw m15, m5
    paddw m15, [pw_4]
    psraw m15, 3
    pmaxsw m15, m14
    pminsw m15, m10
    pandn m7, m15
    paddw m3, m7
    psubw m4, m7
    STOREW [r10 + 2 * %2 + %3], m3
    STOREW [%1 + %3], m4
%endmacro

; STRONG_SIDE x1, x0, y0, y1, x2, mask, @x0, @x1, @x3, @x2: one side of the
; strong luma filter, x the side's samples from the edge out (x0 the
; nearest), y the other side's; where `mask` (words) is clear, x0..x2 take
; the strong filter's values, else x0 the weak form's where m7 is clear.
; m8 to m11 are destroyed.
%macro STRONG_SIDE 10
    movdqa m8, %1
    paddw m8, %2
    paddw m8, %3                        ; x1 + x0 + y0
    movdqa m9, %1
    paddw m9, %1
    paddw m9, %2
    paddw m9, %4
    paddw m9, [pw_2]
    psrlw m9, 2                         ; (2 x1 + x0 + y1 + 2) >> 2
    movdqa m10, %2
    BLEND m10, m9, m7, m11
    movdqa m9, m8
    paddw m9, m8
    paddw m9, %5
    paddw m9, %4
    paddw m9, [pw_4]
    psrlw m9, 3                         ; (x2 + 2 x1 + 2 x0 + 2 y0 + y1 + 4) >> 3
    BLEND m10, m9, %6, m11
    STOREW %7, m10
    movdqa m9, m8
    paddw m9, %5
    paddw m9, [pw_2]
    psrlw m9, 2                         ; (x2 + x1 + x0 + y0 + 2) >> 2
    movdqa m10, %1
    BLEND m10, m9, %6, m11
    STOREW %8, m10
    LOADW m9, %9                        ; x3
    paddw m9, m9
    paddw m9, %5
    paddw m9, %5
    paddw m9, %5
    paddw m9, m8
    paddw m9, [pw_4]
    psrlw m9, 3                         ; (2 x3 + 3 x2 + x1 + x0 + y0 + 4) >> 3
    movdqa m10, %5
    BLEND m10, m9, %6, m11
    STOREW %10, m10
%endmacro

; The strong (intra) luma filter on 8 samples; same registers as above.
%macro LUMA_INTRA_HALF 3
    LUMA_LOAD %1, %2, %3
    mov eax, edx
    shr eax, 2
    inc eax
    SPLATW m10, eax                     ; (alpha >> 2) + 2 - 1
    ABSDW m11, m3, m4, m12
    movdqa m7, m11
    pcmpgtw m7, m8                      ; |p0 - q0| >= alpha
    pcmpgtw m11, m10                    ; |p0 - q0| >= (alpha >> 2) + 2
    ABSDW m12, m2, m3, m13
    pcmpgtw m12, m9
    por m7, m12
    ABSDW m12, m5, m4, m13
    pcmpgtw m12, m9
    por m7, m12                         ; m7 = not filtered
    por m11, m7
    ABSDW m12, m1, m3, m13
    pcmpgtw m12, m9
    por m12, m11                        ; m12 = no strong filter on p
    ABSDW m13, m6, m4, m14
    pcmpgtw m13, m9
    por m13, m11                        ; m13 = no strong filter on q
    mov rax, r10
    sub rax, %2
    STRONG_SIDE m2, m3, m4, m5, m1, m12, [r10 + 2 * %2 + %3], [r10 + %2 + %3], [rax + %3], \
        [r10 + %3]
    lea rax, [%1 + 2 * %2]
    STRONG_SIDE m5, m4, m3, m2, m6, m13, [%1 + %3], [%1 + %2 + %3], [rax + %2 + %3], \
        [%1 + 2 * %2 + %3]
%endmacro

; TRANSPOSE8x8 src, src_stride, dst, dst_stride: 8 rows of 8 samples at
; src become 8 rows of 8 samples at dst (m0..m7, r11).
%macro TRANSPOSE8x8 4
    movq m0, [%1]
    movq m1, [%1 + %2]
    movq m2, [%1 + 2 * %2]
    lea r11, [%1 + 2 * %2]
    movq m3, [r11 + %2]
    movq m4, [r11 + 2 * %2]
    lea r11, [r11 + 2 * %2]
    movq m5, [r11 + %2]
    movq m6, [r11 + 2 * %2]
    lea r11, [r11 + 2 * %2]
    movq m7, [r11 + %2]
    punpcklbw m0, m1                    ; word k: column k of rows 0, 1
    punpcklbw m2, m3
    punpcklbw m4, m5
    punpcklbw m6, m7
    movdqa m1, m0
    punpcklwd m0, m2                    ; dword k: column k of rows 0..3
    punpckhwd m1, m2                    ; columns 4..7
    movdqa m3, m4
    punpcklwd m4, m6                    ; rows 4..7
    punpckhwd m3, m6
    movdqa m2, m0
    punpckldq m0, m4                    ; columns 0, 1
    punpckhdq m2, m4                    ; columns 2, 3
    movdqa m5, m1
    punpckldq m1, m3                    ; columns 4, 5
    punpckhdq m5, m3                    ; columns 6, 7
    movq [%3], m0
    movhps [%3 + %4], m0
    movq [%3 + 2 * %4], m2
    lea r11, [%3 + 2 * %4]
    movhps [r11 + %4], m2
    movq [r11 + 2 * %4], m1
    lea r11, [r11 + 2 * %4]
    movhps [r11 + %4], m1
    movq [r11 + 2 * %4], m5
    lea r11, [r11 + 2 * %4]
    movhps [r11 + %4], m5
%endmacro

; Horizontal edges: r10 = pix - 3 stride.
%macro LUMA_H 2
FUNC quill_deblock_%1_h_sse2
    movsxd rsi, esi
    lea r10, [rsi + 2 * rsi]
    neg r10
    add r10, rdi
    %2 rdi, rsi, 0
    %2 rdi, rsi, 8
    ret
%endmacro

; Vertical edges: the 16 x 8 samples around the edge, transposed into
; 8 rows of 16 in the red zone below the stack pointer (column k at
; rsp - 128 + 16 k), filtered there and transposed back.
%macro LUMA_V 2
FUNC quill_deblock_%1_v_sse2
    movsxd rsi, esi
    sub rdi, 4
    mov r9d, 16
    lea rax, [rsp - 128]
    TRANSPOSE8x8 rdi, rsi, rax, r9
    lea rax, [rsp - 120]
    lea r10, [rdi + 8 * rsi]
    TRANSPOSE8x8 r10, rsi, rax, r9
    lea r10, [rsp - 128 + 16]
    lea r11, [rsp - 128 + 64]
    %2 r11, r9, 0
    %2 r11, r9, 8
    lea rax, [rsp - 128]
    TRANSPOSE8x8 rax, r9, rdi, rsi
    lea rax, [rsp - 120]
    lea r10, [rdi + 8 * rsi]
    TRANSPOSE8x8 rax, r9, r10, rsi
    ret
%endmacro

LUMA_H luma, LUMA_NORMAL_HALF
LUMA_H luma_intra, LUMA_INTRA_HALF
LUMA_V luma, LUMA_NORMAL_HALF
LUMA_V luma_intra, LUMA_INTRA_HALF

; ---------------------------------------------------------------- chroma

; The chroma filters on 8 samples: m1 p1, m2 p0, m3 q0, m4 q1 in words
; (m0 zero); the new p0 and q0 come back in m2 and m3. edx alpha, ecx
; beta, r8 tc0 (normal form).
%macro CHROMA_MASK 0
    lea eax, [rdx - 1]
    SPLATW m8, eax                      ; alpha - 1
    lea eax, [rcx - 1]
    SPLATW m9, eax                      ; beta - 1
    ABSDW m7, m2, m3, m10
    pcmpgtw m7, m8
    ABSDW m10, m1, m2, m11
    pcmpgtw m10, m9
    por m7, m10
    ABSDW m10, m4, m3, m11
    pcmpgtw m10, m9
    por m7, m10                         ; m7 = not filtered
%endmacro

%macro CHROMA_NORMAL 0
    CHROMA_MASK
    movd m10, [r8]
    punpcklbw m10, m10
    punpcklbw m10, m10
    psraw m10, 8                        ; tc0 per sample
    pxor m11, m11
    pcmpgtw m11, m10
    por m7, m11                         ; tc0 < 0
    paddw m10, [pw_1]                   ; tc
    pxor m11, m11
    psubw m11, m10
    movdqa m12, m3
    psubw m12, m2
    psllw m12, 2
    paddw m12, m1
    psubw m12, m4
    paddw m12, [pw_4]
    psraw m12, 3
    pmaxsw m12, m11
    pminsw m12, m10
    pandn m7, m12
    paddw m2, m7
    psubw m3, m7
%endmacro

%macro CHROMA_INTRA 0
    CHROMA_MASK
    movdqa m8, m1
    paddw m8, m1
    paddw m8, m2
    paddw m8, m4
    paddw m8, [pw_2]
    psrlw m8, 2                         ; (2 p1 + p0 + q1 + 2) >> 2
    BLEND m2, m8, m7, m11
    movdqa m8, m4
    paddw m8, m4
    paddw m8, m3
    paddw m8, m1
    paddw m8, [pw_2]
    psrlw m8, 2                         ; (2 q1 + q0 + p1 + 2) >> 2
    BLEND m3, m8, m7, m11
%endmacro

%macro CHROMA_H 2
FUNC quill_deblock_%1_h_sse2
    movsxd rsi, esi
    mov r10, rdi
    sub r10, rsi
    sub r10, rsi
    pxor m0, m0
    LOADW m1, [r10]                     ; p1
    LOADW m2, [r10 + rsi]               ; p0
    LOADW m3, [rdi]                     ; q0
    LOADW m4, [rdi + rsi]               ; q1
    %2
    STOREW [r10 + rsi], m2
    STOREW [rdi], m3
    ret
%endmacro

; Vertical chroma edges: 8 rows of 4 samples (p1 p0 q0 q1) transposed;
; only p0 and q0 are stored back.
%macro CHROMA_V 2
FUNC quill_deblock_%1_v_sse2
    movsxd rsi, esi
    sub rdi, 2
    lea r10, [rsi + 2 * rsi]
    lea r11, [rdi + 4 * rsi]
    movd m1, [rdi]
    movd m5, [rdi + rsi]
    movd m2, [rdi + 2 * rsi]
    movd m6, [rdi + r10]
    movd m3, [r11]
    movd m7, [r11 + rsi]
    movd m4, [r11 + 2 * rsi]
    movd m8, [r11 + r10]
    punpcklbw m1, m5                    ; rows 0, 1
    punpcklbw m2, m6                    ; rows 2, 3
    punpcklbw m3, m7
    punpcklbw m4, m8
    punpcklwd m1, m2                    ; dword k: column k of rows 0..3
    punpcklwd m3, m4                    ; rows 4..7
    movdqa m2, m1
    punpckldq m1, m3                    ; p1 | p0
    punpckhdq m2, m3                    ; q0 | q1
    pxor m0, m0
    movdqa m4, m2
    punpckhbw m4, m0                    ; q1
    movdqa m3, m2
    punpcklbw m3, m0                    ; q0
    movdqa m2, m1
    punpckhbw m2, m0                    ; p0
    punpcklbw m1, m0                    ; p1
    %2
    packuswb m2, m2
    packuswb m3, m3
    punpcklbw m2, m3                    ; word k: p0, q0 of row k
%assign k 0
%rep 8
    %if k == 4
    mov rdi, r11
    %endif
    %if k % 4 == 0
    pextrw eax, m2, k
    mov [rdi + 1], ax
    %elif k % 4 == 1
    pextrw eax, m2, k
    mov [rdi + rsi + 1], ax
    %elif k % 4 == 2
    pextrw eax, m2, k
    mov [rdi + 2 * rsi + 1], ax
    %else
    pextrw eax, m2, k
    mov [rdi + r10 + 1], ax
    %endif
    %assign k k + 1
%endrep
    ret
%endmacro

CHROMA_H chroma, CHROMA_NORMAL
CHROMA_H chroma_intra, CHROMA_INTRA
CHROMA_V chroma, CHROMA_NORMAL
CHROMA_V chroma_intra, CHROMA_INTRA

%endif
