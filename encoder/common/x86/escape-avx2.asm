; NAL escape kernel for AVX2, with a block structure of its own.
;
; uint8_t *quill_nal_escape_avx2(uint8_t *dst, const uint8_t *src,
;                                const uint8_t *end)
;
; The first two source bytes are copied as they are. From then on each
; step copies 128 source bytes with unaligned loads and stores and looks
; for zero pairs among them (the pair of the byte before the step with the
; step's first byte included): a quick test in registers that may also
; fire without a pair (a few steps in a hundred on random bytes), then an
; exact one with the bytes loaded one place earlier. When there is none
; (the usual case) the next step follows; after the first step, the steps
; line up with 64-byte lines of the output, or of the source when less than
; 2 KiB are left. Otherwise the
; first byte p after a source zero pair decides alone: it gets an 03 in
; front when it is <= 3 and the two output bytes written before it are
; zero (an 03 inserted just before cancels the source's pair), and the
; steps resume right after it. A step entered that way first looks at the
; pair just before it, which the step itself does not see. Nothing is
; aligned.
;
; Read-ahead: a step starts at a source byte before `end`, so the source
; is read up to 127 bytes past `end` and, for the same reason, the output
; is written up to 127 bytes past the last escaped byte
; (QUILL_ESCAPE_SRC_PAD_AVX2, QUILL_ESCAPE_DST_PAD_AVX2). Nothing before
; `src` or `dst` is touched.
;
; Steps more than 1 KiB before the end prefetch the source and output
; 1 KiB ahead.
;
; Registers: r0 output position, r1 source position, r2 source end,
; r3 and r4 scratch, r5 the end of the prefetching steps; ymm0 zero.

%include "abi.inc"

; STEP: copies 128 bytes from r1 to r0; to .pair when a zero pair
; may lie among the source bytes r1 - 1 to r1 + 127. The bytewise minimum
; of the four 32-byte vectors is zero wherever one of them has a zero; its
; zero map (a bit per byte) AND'ed with itself shifted up one bit, with the
; lowest bit kept, is non-zero where two neighbouring bytes are (a pair, or
; zeros in two vectors at neighbouring places) or where the first byte is
; (a pair may end there, its first byte in the vector or the step before).
; .pair tells real pairs from the rest. No load but the data's four, and
; the neighbours are paired in a general register, not a vector one.
%macro STEP 0
    vmovdqu ymm1, [r1]
    vmovdqu ymm2, [r1 + 32]
    vmovdqu ymm3, [r1 + 64]
    vmovdqu ymm4, [r1 + 96]
    vpminub ymm5, ymm1, ymm2
    vpminub ymm6, ymm3, ymm4
    vmovdqu [r0], ymm1
    vmovdqu [r0 + 32], ymm2
    vpminub ymm5, ymm5, ymm6
    vmovdqu [r0 + 64], ymm3
    vmovdqu [r0 + 96], ymm4
    vpcmpeqb ymm5, ymm5, ymm0
    vpmovmskb r3d, ymm5
    lea r4d, [2 * r3 + 1]
    test r4d, r3d
    jnz .pair
%endmacro

FUNC quill_nal_escape_avx2
    PROLOGUE 3, 6
    movzx r3d, word [r1]                ; the first two bytes, unchanged
    mov [r0], r3w
    add r1, 2
    add r0, 2
    cmp r1, r2
    jae .end
    vpxor xmm0, xmm0, xmm0
    lea r5, [r2 - 1024 - 128]           ; steps before this one prefetch
.enter:                                 ; the pair just before the step
    cmp word [r1 - 2], 0
    je .pair0
    STEP
    ; The next steps line up with 64-byte lines: of the output when 2 KiB
    ; or more are left (there stores that straddle two lines cost most),
    ; of the source when less is (there loads that do cost more). Move on
    ; by 128 - (address mod 64), 65 to 128 bytes, all of them looked at.
    mov r3, r2
    sub r3, r1
    cmp r3, 2048
    mov r3d, r0d
    cmovb r3d, r1d
    and r3d, 63
    mov r4d, 128
    sub r4d, r3d
    add r1, r4
    add r0, r4
    cmp r1, r2
    jae .done
    align 16
.step_far:
    cmp r1, r5
    jae .step
    prefetcht0 [r1 + 1024]              ; 8 steps ahead, source and output
    prefetcht0 [r1 + 1088]              ; (only hints: they never fault)
    prefetcht0 [r0 + 1024]
    prefetcht0 [r0 + 1088]
    STEP
    add r1, 128
    add r0, 128
    jmp .step_far
    align 16
.step:
    STEP
    add r1, 128
    add r0, 128
    cmp r1, r2
    jb .step
.done:
    vzeroupper
.end:
    sub r2, r1                          ; nothing was escaped beyond the
    add r0, r2                          ; end: step back to it
%if ARCH_X86_64
    mov rret, r0
%endif
    EPILOGUE

; The first pair of the step: in quarter q, bit b of the zero map of the
; data OR'ed with the bytes one place earlier marks a pair ending at offset
; 32 q + b. r3 = k, the offset of the first byte after a pair (1 to 128).
.pair:
%assign q 0
%rep 4
    vpor ymm5, ymm %+ %eval(q + 1), [r1 + %eval(32 * q - 1)]
    vpcmpeqb ymm5, ymm5, ymm0
    vpmovmskb r3d, ymm5
    test r3d, r3d
    jz .not %+ q
    bsf r3d, r3d
    add r3d, 32 * q + 1
    jmp .found
.not %+ q:
%assign q q + 1
%endrep
    ; none (the quick test fired without a pair): the next step follows
    add r1, 128
    add r0, 128
    cmp r1, r2
    jb .enter
    jmp .done
.pair0:
    xor r3d, r3d
.found:                                 ; r3 = k, the byte after the pair
    add r1, r3
    add r0, r3
    cmp r1, r2
    jae .done                           ; the pair ends the source
    movzx r3d, byte [r1]
    add r1, 1
    add r0, 1
    mov [r0 - 1], r3b
    cmp r3d, 3
    ja .resume
    cmp word [r0 - 3], 0
    jne .resume
    mov byte [r0 - 1], 3
    mov [r0], r3b
    add r0, 1
.resume:
    cmp r1, r2
    jb .enter
    jmp .done
