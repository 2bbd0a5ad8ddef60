; Forward quantisation for SSE2 (x86-64 only).
;
; int quill_quant4x4_sse2(int16_t coef[16], const uint16_t mf[16],
;                         const int32_t bias[16], int shift)
;   coef[i] = sign(coef[i]) * min((|coef[i]| * mf[i] + bias[i]) >> shift,
;   QUILL_LEVEL_MAX); returns the number of non-zero levels. The products
;   are below 2^31, so with 0 <= bias < 2^31 the sums fit 32 unsigned bits;
;   with shift >= 1 the shifted sums are below 2^31 and saturate to 16 bits
;   before the limit is applied.

%include "abi.inc"

%if ARCH_X86_64

section .rodata
align 16
pw_level_max: times 8 dw 2063
pb_1: times 16 db 1

section .text

; QUANT8 offset: eight coefficients; their zero map (words) in xmm %2
%macro QUANT8 2
    movdqu xmm0, [rdi + %1]
    movdqa xmm1, xmm0
    psraw xmm1, 15                      ; sign
    pxor xmm0, xmm1
    psubw xmm0, xmm1                    ; |c|, 32768 as unsigned
    movdqu xmm2, [rsi + %1]
    movdqa xmm3, xmm0
    pmullw xmm3, xmm2
    pmulhuw xmm0, xmm2
    movdqa xmm4, xmm3
    punpcklwd xmm3, xmm0                ; |c| * mf, 32 bits
    punpckhwd xmm4, xmm0
    movdqu xmm5, [rdx + 2 * %1]
    paddd xmm3, xmm5
    movdqu xmm5, [rdx + 2 * %1 + 16]
    paddd xmm4, xmm5
    psrld xmm3, xmm7
    psrld xmm4, xmm7
    packssdw xmm3, xmm4
    pminsw xmm3, [pw_level_max]
    pxor xmm3, xmm1
    psubw xmm3, xmm1                    ; the sign back
    movdqu [rdi + %1], xmm3
    pcmpeqw xmm3, xmm6
    movdqa %2, xmm3
%endmacro

FUNC quill_quant4x4_sse2
    movd xmm7, ecx
    pxor xmm6, xmm6
    QUANT8 0, xmm8
    QUANT8 16, xmm9
    packsswb xmm8, xmm9                 ; 0xff for every zero level
    pand xmm8, [pb_1]
    psadbw xmm8, xmm6
    movhlps xmm0, xmm8
    paddd xmm8, xmm0
    movd ecx, xmm8
    mov eax, 16
    sub eax, ecx
    ret

%endif
