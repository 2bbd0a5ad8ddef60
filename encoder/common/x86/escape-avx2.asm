; NAL escape kernel for AVX2, with a block structure of its own.
;
; uint8_t *quill_nal_escape_avx2(uint8_t *dst, const uint8_t *src,
;                                const uint8_t *end)
;
; The first two source bytes are copied as they are. From then on each
; step copies 64 source bytes with unaligned loads and stores, and looks
; at the source bytes one and two places before every copied byte: when
; no pair of them is 00 00 (the usual case), the step's 64 bytes need no
; escape and the next step follows. Otherwise the first byte p preceded
; in the source by a zero pair decides alone: it gets an 03 in front when
; it is <= 3 and the two output bytes written before it are zero (an 03
; inserted just before cancels the source's pair), and the steps resume
; right after it. Nothing is aligned.
;
; Read-ahead: a step starts at a source byte before `end`, so the source
; is read up to 63 bytes past `end` and, for the same reason, the output
; is written up to 63 bytes past the last escaped byte
; (QUILL_ESCAPE_SRC_PAD_AVX2, QUILL_ESCAPE_DST_PAD_AVX2). Nothing before
; `src` or `dst` is touched.
;
; Registers: r0 output position, r1 source position, r2 source end,
; r3 to r5 scratch; ymm0 zero.

%include "abi.inc"

FUNC quill_nal_escape_avx2
    PROLOGUE 3, 6
    movzx r3d, word [r1]                ; the first two bytes, unchanged
    mov [r0], r3w
    add r1, 2
    add r0, 2
    cmp r1, r2
    jae .done
    vpxor xmm0, xmm0, xmm0
    align 16
.step:
    vmovdqu ymm1, [r1]
    vmovdqu ymm2, [r1 + 32]
    vmovdqu ymm3, [r1 - 1]
    vmovdqu ymm4, [r1 + 31]
    vpor ymm3, ymm3, [r1 - 2]           ; zero where both bytes before are
    vpor ymm4, ymm4, [r1 + 30]
    vmovdqu [r0], ymm1
    vmovdqu [r0 + 32], ymm2
    vpminub ymm5, ymm3, ymm4
    vpcmpeqb ymm5, ymm5, ymm0
    vpmovmskb r3d, ymm5
    test r3d, r3d
    jnz .pair
    add r1, 64
    add r0, 64
    cmp r1, r2
    jb .step
.done:
    vzeroupper
    sub r2, r1                          ; nothing was escaped beyond the
    add r0, r2                          ; end: step back to it
%if ARCH_X86_64
    mov rret, r0
%endif
    EPILOGUE

.pair:
    vpcmpeqb ymm3, ymm3, ymm0
    vpmovmskb r3d, ymm3
    test r3d, r3d
    jnz .first_half
    vpcmpeqb ymm4, ymm4, ymm0
    vpmovmskb r3d, ymm4
    bsf r3d, r3d
    add r3d, 32
    jmp .found
.first_half:
    bsf r3d, r3d
.found:                                 ; r3 = k, the byte after the pair
    add r1, r3
    add r0, r3
    cmp r1, r2
    jae .done                           ; the pair ends the source
    movzx r3d, byte [r1]
    add r1, 1
    add r0, 1                           ; byte k is already in place
    cmp r3d, 3
    ja .resume
    cmp word [r0 - 3], 0
    jne .resume
    mov byte [r0 - 1], 3
    mov [r0], r3b
    add r0, 1
.resume:
    cmp r1, r2
    jb .step
    jmp .done
