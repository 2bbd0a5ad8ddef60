; 4x4 transforms and the inverse scaling for SSE2 (x86-64 only).
;
; void quill_add4x4_idct_sse2(uint8_t *dst, int stride, const int16_t coef[16])
;   The decoder's inverse transform: the first pass keeps 16-bit
;   intermediates (wrapping like the decoder's storage), the second works
;   on 32 bits, rounds with the 32 added to the DC first, and the result
;   is added to dst with clipping.
; void quill_dequant4x4_sse2(int16_t coef[16], const uint16_t scale[16],
;                            int shift, int first)
;   coef[i] = (coef[i] * scale[i]) << shift, kept to 16 bits, from
;   position `first` (0 or 1) up.
; void quill_sub4x4_dct_sse2(int16_t out[16], const uint8_t *src,
;                            int src_stride, const uint8_t *pred,
;                            int pred_stride)
;   The forward core transform of src - pred.

%include "abi.inc"

%if ARCH_X86_64

section .rodata
align 16
pw_32_0: dw 32, 0, 0, 0, 0, 0, 0, 0

section .text

; TRANSPOSE4W a, b, c, d, t: the low four words of four registers
; transposed; the result's rows are in the low halves of a, b, c, d.
%macro TRANSPOSE4W 5
    punpcklwd %1, %2                    ; a0 b0 a1 b1 a2 b2 a3 b3
    punpcklwd %3, %4                    ; c0 d0 ...
    movdqa %5, %1
    punpckldq %1, %3                    ; a0 b0 c0 d0 a1 b1 c1 d1
    punpckhdq %5, %3                    ; a2 b2 c2 d2 a3 b3 c3 d3
    movdqa %2, %1
    punpckhqdq %2, %2
    movdqa %3, %5
    movdqa %4, %5
    punpckhqdq %4, %4
%endmacro

FUNC quill_add4x4_idct_sse2
    movsxd rsi, esi
    movq xmm0, [rdx]
    movq xmm1, [rdx + 8]
    movq xmm2, [rdx + 16]
    movq xmm3, [rdx + 24]
    paddw xmm0, [pw_32_0]               ; the rounding, in the DC
    TRANSPOSE4W xmm0, xmm1, xmm2, xmm3, xmm4
    ; first pass on 16 bits: xmm0..3 hold element 0..3 of the four rows
    movdqa xmm4, xmm0
    paddw xmm0, xmm2                    ; z0
    psubw xmm4, xmm2                    ; z1
    movdqa xmm5, xmm1
    psraw xmm5, 1
    psubw xmm5, xmm3                    ; z2
    psraw xmm3, 1
    paddw xmm3, xmm1                    ; z3
    movdqa xmm1, xmm0
    paddw xmm0, xmm3                    ; row element 0
    psubw xmm1, xmm3                    ; row element 3
    movdqa xmm2, xmm4
    paddw xmm4, xmm5                    ; row element 1
    psubw xmm2, xmm5                    ; row element 2
    ; back to rows: xmm0, xmm4, xmm2, xmm1 = elements 0..3
    TRANSPOSE4W xmm0, xmm4, xmm2, xmm1, xmm3
    ; second pass on 32 bits: rows 0..3 in xmm0, xmm4, xmm2, xmm1
    punpcklwd xmm0, xmm0
    psrad xmm0, 16
    punpcklwd xmm4, xmm4
    psrad xmm4, 16
    punpcklwd xmm2, xmm2
    psrad xmm2, 16
    punpcklwd xmm1, xmm1
    psrad xmm1, 16
    movdqa xmm3, xmm0
    paddd xmm0, xmm2                    ; z0
    psubd xmm3, xmm2                    ; z1
    movdqa xmm5, xmm4
    psrad xmm5, 1
    psubd xmm5, xmm1                    ; z2
    psrad xmm1, 1
    paddd xmm1, xmm4                    ; z3
    movdqa xmm2, xmm0
    paddd xmm0, xmm1                    ; row 0
    psubd xmm2, xmm1                    ; row 3
    movdqa xmm4, xmm3
    paddd xmm3, xmm5                    ; row 1
    psubd xmm4, xmm5                    ; row 2
    psrad xmm0, 6
    psrad xmm3, 6
    psrad xmm4, 6
    psrad xmm2, 6
    packssdw xmm0, xmm3                 ; rows 0, 1
    packssdw xmm4, xmm2                 ; rows 2, 3
    pxor xmm7, xmm7
    movd xmm1, [rdi]
    movd xmm3, [rdi + rsi]
    punpckldq xmm1, xmm3
    punpcklbw xmm1, xmm7
    paddw xmm0, xmm1
    packuswb xmm0, xmm0
    movd [rdi], xmm0
    psrlq xmm0, 32
    movd [rdi + rsi], xmm0
    lea rdi, [rdi + 2 * rsi]
    movd xmm1, [rdi]
    movd xmm3, [rdi + rsi]
    punpckldq xmm1, xmm3
    punpcklbw xmm1, xmm7
    paddw xmm4, xmm1
    packuswb xmm4, xmm4
    movd [rdi], xmm4
    psrlq xmm4, 32
    movd [rdi + rsi], xmm4
    ret

FUNC quill_dequant4x4_sse2
    movzx eax, word [rdi]               ; kept when first is 1
    movdqu xmm0, [rdi]
    movdqu xmm1, [rdi + 16]
    movdqu xmm2, [rsi]
    movdqu xmm3, [rsi + 16]
    pmullw xmm0, xmm2                   ; the low 16 bits are the product's
    pmullw xmm1, xmm3
    movd xmm4, edx
    psllw xmm0, xmm4
    psllw xmm1, xmm4
    movdqu [rdi], xmm0
    movdqu [rdi + 16], xmm1
    test ecx, ecx
    jz .done
    mov [rdi], ax
.done:
    ret

; Forward core transform: rows then columns, on 16 bits (|difference| <=
; 255, after the rows <= 6 x 255, after the columns <= 36 x 255).
FUNC quill_sub4x4_dct_sse2
    movsxd rdx, edx
    movsxd r8, r8d
    pxor xmm7, xmm7
%assign y 0
%rep 4
    movd xmm %+ y, [rsi]
    movd xmm4, [rcx]
    punpcklbw xmm %+ y, xmm7
    punpcklbw xmm4, xmm7
    psubw xmm %+ y, xmm4
%if y < 3
    add rsi, rdx
    add rcx, r8
%endif
%assign y y + 1
%endrep
    ; twice: transpose (each register then holds one element of every
    ; row, then one row of the first pass's results), butterflies across
    ; the registers
%rep 2
    TRANSPOSE4W xmm0, xmm1, xmm2, xmm3, xmm4
    movdqa xmm4, xmm0
    paddw xmm0, xmm3                    ; s03
    psubw xmm4, xmm3                    ; m03
    movdqa xmm5, xmm1
    paddw xmm1, xmm2                    ; s12
    psubw xmm5, xmm2                    ; m12
    movdqa xmm2, xmm0
    paddw xmm0, xmm1                    ; out 0 = s03 + s12
    psubw xmm2, xmm1                    ; out 2 = s03 - s12
    movdqa xmm1, xmm4
    paddw xmm1, xmm4
    paddw xmm1, xmm5                    ; out 1 = 2 m03 + m12
    movdqa xmm3, xmm4
    psubw xmm3, xmm5
    psubw xmm3, xmm5                    ; out 3 = m03 - 2 m12
%endrep
    movq [rdi], xmm0
    movq [rdi + 8], xmm1
    movq [rdi + 16], xmm2
    movq [rdi + 24], xmm3
    ret

%endif
