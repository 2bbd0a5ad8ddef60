; NAL escape kernel for AVX2, with a block structure of its own.
;
; uint8_t *quill_nal_escape_avx2(uint8_t *dst, const uint8_t *src,
;                                const uint8_t *end)
;
; The first two source bytes are copied as they are. From then on the
; source is copied in runs, each a step of 128 bytes and then steps of 256
; (128 when fewer are left), with unaligned loads and stores, looking for
; zero pairs among the bytes of each step (the pair of the byte before the
; step with the step's first byte included): a quick test in registers that
; may also fire without a pair (a few steps in a hundred on random bytes).
; When there is none (the usual case) the next step follows. After the
; first step of a run the steps line up with 64-byte lines of the output,
; where stores that straddle two lines cost most, and the last step of a
; run ends at `end`, going back over bytes already copied rather than past
; the end (all of them looked at, none escaped, so they are written again
; unchanged). When a 256-byte step's test fires, a new run starts at the
; step, whose 128-byte steps tell real pairs from the rest with an exact
; test, the bytes loaded one place earlier; from then on the unit goes on
; in 128-byte steps: the wide test folds eight vectors onto one map, and in
; slice data, whose zeros come more often and closer together than in
; random bytes, it fires about one step in six where the narrow one fires
; about one in sixteen. At a pair the first byte p
; after it decides alone: it gets an 03 in front when it is <= 3 and the
; two output bytes written before it are zero (an 03 inserted just before
; cancels the source's pair), and a new run starts right after it. A run
; first looks at the pair just before it, which its first step does not
; see. Nothing is aligned.
;
; Read-ahead: only the first step of a run may pass `end`; it starts at a
; source byte before `end`, so the source is read up to 127 bytes past
; `end` and, for the same reason, the output is written up to 127 bytes
; past the last escaped byte (QUILL_ESCAPE_SRC_PAD_AVX2,
; QUILL_ESCAPE_DST_PAD_AVX2). Nothing before `src` or `dst` is touched: a
; step that goes back stays inside its run.
;
; Steps more than 1 KiB before the end prefetch the source and output
; about 1 KiB ahead.
;
; Registers: r0 output position, r1 source position, r2 source end,
; r3 and r4 scratch; in the 256-byte steps r3 an offset from r4 (source)
; and r5 (output), r0 and r1 scratch; in the 128-byte steps r5 the end of
; the prefetching ones. r6 set once a 256-byte step has fired. ymm0 zero.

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

; BIG_STEP: the same test over 256 bytes, copied from r4 + r3 to r5 + r3,
; the minimum taken over all eight vectors; to .fire when it fires. Fewer
; instructions per byte than two STEPs, the eight vectors in six
; registers (x86 has eight).
%macro BIG_STEP 0
    vmovdqu ymm1, [r4 + r3]
    vmovdqu ymm2, [r4 + r3 + 32]
    vmovdqu ymm3, [r4 + r3 + 64]
    vmovdqu ymm4, [r4 + r3 + 96]
    vpminub ymm5, ymm1, ymm2
    vpminub ymm6, ymm3, ymm4
    vmovdqu [r5 + r3], ymm1
    vmovdqu [r5 + r3 + 32], ymm2
    vmovdqu [r5 + r3 + 64], ymm3
    vmovdqu [r5 + r3 + 96], ymm4
    vpminub ymm5, ymm5, ymm6
    vmovdqu ymm1, [r4 + r3 + 128]
    vmovdqu ymm2, [r4 + r3 + 160]
    vmovdqu ymm3, [r4 + r3 + 192]
    vmovdqu ymm4, [r4 + r3 + 224]
    vmovdqu [r5 + r3 + 128], ymm1
    vmovdqu [r5 + r3 + 160], ymm2
    vmovdqu [r5 + r3 + 192], ymm3
    vmovdqu [r5 + r3 + 224], ymm4
    vpminub ymm1, ymm1, ymm2
    vpminub ymm3, ymm3, ymm4
    vpminub ymm5, ymm5, ymm1
    vpminub ymm5, ymm5, ymm3
    vpcmpeqb ymm5, ymm5, ymm0
    vpmovmskb r0d, ymm5
    lea r1d, [2 * r0 + 1]
    test r1d, r0d
    jnz .fire
%endmacro

FUNC quill_nal_escape_avx2
    PROLOGUE 3, 7
    movzx r3d, word [r1]                ; the first two bytes, unchanged
    mov [r0], r3w
    add r1, 2
    add r0, 2
    cmp r1, r2
    jae .end
    vpxor xmm0, xmm0, xmm0
    xor r6d, r6d                        ; 256-byte steps until one fires
.enter:                                 ; the pair just before the step
    cmp word [r1 - 2], 0
    je .pair0
    STEP
    mov r3, r2
    sub r3, r1                          ; left from the step's start
    cmp r3, 256
    jbe .near_end
    ; Line up with the output's 64-byte lines: move on by
    ; 128 - (r0 mod 64), 65 to 128 bytes, all of them looked at, to
    ; r1 + 128 - (r0 mod 64) = r4 + r3 with r4 = r2 - 256; more than 128
    ; bytes are left there.
    mov r4d, r0d
    and r4d, 63
    test r6d, r6d
    jnz .narrow
    lea r5, [r0 + r2 - 256]             ; output at r5 + r3
    sub r5, r1
    neg r3
    add r3, 384
    sub r3, r4
    lea r4, [r2 - 256]                  ; source at r4 + r3
    cmp r3, 0
    jg .small                           ; fewer than 256 left
    cmp r3, -1024
    jg .big
    align 16
.big_far:                               ; 1280 or more bytes left
    prefetcht0 [r4 + r3 + 1280]         ; four lines of source and output,
    prefetcht0 [r4 + r3 + 1344]         ; 1 KiB past the step (only hints:
    prefetcht0 [r4 + r3 + 1408]         ; they never fault)
    prefetcht0 [r4 + r3 + 1472]
    prefetcht0 [r5 + r3 + 1280]
    prefetcht0 [r5 + r3 + 1344]
    prefetcht0 [r5 + r3 + 1408]
    prefetcht0 [r5 + r3 + 1472]
    BIG_STEP
    add r3, 256
    cmp r3, -1024
    jle .big_far
    align 16
.big:
    BIG_STEP
    add r3, 256
    jle .big
    cmp r3, 128
    jae .big_tail                       ; 128 or fewer left
    xor r3d, r3d                        ; the last step ends at the end,
    BIG_STEP                            ; inside the run: it started no
    mov r3d, 256                        ; later than r2 - 256
    jmp .big_end
.big_tail:
    cmp r3, 256
    je .big_end
    lea r1, [r4 + 128]                  ; one STEP ends at the end
    lea r0, [r5 + 128]
    jmp .last_step
.big_end:
    lea r1, [r4 + r3]
    lea r0, [r5 + r3]
    jmp .done
.fire:                                  ; a new run at the step, in
    lea r1, [r4 + r3]                   ; 128-byte steps to the end
    lea r0, [r5 + r3]
    mov r6d, 1
    jmp .enter
.narrow:                                ; 128-byte steps, lined up the same
    mov r3d, 128                        ; way; more than 256 bytes left
    sub r3d, r4d
    add r1, r3
    add r0, r3
    lea r5, [r2 - 1024 - 128]           ; steps before this one prefetch
    align 16
.narrow_far:
    cmp r1, r5
    jae .narrow_near
    prefetcht0 [r1 + 1024]              ; 8 steps ahead, source and output
    prefetcht0 [r1 + 1088]
    prefetcht0 [r0 + 1024]
    prefetcht0 [r0 + 1088]
    STEP
    add r1, 128
    add r0, 128
    jmp .narrow_far
    align 16
.narrow_near:
    STEP
    add r1, 128
    add r0, 128
    lea r3, [r1 + 128]
    cmp r3, r2
    jbe .narrow_near
    cmp r1, r2
    jb .tail
    jmp .done
.near_end:                              ; 256 or fewer left from r1
    cmp r3, 128
    jbe .done                           ; the step reached the end
    add r1, 128                         ; one more step reaches it
    add r0, 128
    jmp .tail
.small:                                 ; 129 to 255 bytes left
    lea r1, [r4 + r3]
    lea r0, [r5 + r3]
    STEP
    add r1, 128
    add r0, 128
.tail:                                  ; 1 to 128 bytes left: the last
    mov r3, r2                          ; step ends at the end, inside the
    sub r3, r1                          ; run, whose first step ended no
    sub r3, 128                         ; later than r1
    add r1, r3
    add r0, r3
.last_step:
    STEP
    add r1, 128
    add r0, 128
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
