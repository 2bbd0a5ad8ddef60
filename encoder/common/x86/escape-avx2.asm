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
; where stores that straddle two lines cost most, and the bytes after a
; run's last whole step go as the fewest 32-byte vectors (or, when their
; test fires, one more step) that end at `end`, going back over bytes
; already copied rather than past the end (all of them looked at, none
; escaped, so they are written again unchanged). A 256-byte step tests its
; two halves apart. When a test fires, an exact one, the bytes loaded one
; place earlier, tells real pairs from the rest; without a pair a new run
; starts after the 128 bytes tested. At a pair the first byte p after it
; decides alone: it gets an 03 in front when it is <= 3 and the
; two output bytes written before it are zero (an 03 inserted just before
; cancels the source's pair), and a new run starts right after it. A run
; first looks at the pair just before it, which its first step does not
; see. Nothing is aligned.
;
; After an escape with more zero pairs close ahead, bytes go one at a time
; for a while (see .dense).
;
; Read-ahead: only the first step of a run may pass `end`; it starts at a
; source byte before `end`, so the source is read up to 127 bytes past
; `end` and, for the same reason, the output is written up to 127 bytes
; past the last escaped byte (QUILL_ESCAPE_SRC_PAD_AVX2,
; QUILL_ESCAPE_DST_PAD_AVX2). The look for zero pairs after an escape
; reads 32 bytes from a source byte before `end`, and writes nothing.
; Nothing before `src` or `dst` is touched: a step that goes back stays
; inside its run.
;
; Steps more than 1 KiB before the end prefetch the source and output
; about 1 KiB ahead.
;
; Registers: r0 output position, r1 source position, r2 source end,
; r3 and r4 scratch; in the 256-byte steps r3 an offset from r4 (source)
; and r5 (output), r0 and r1 scratch; taking bytes one at a time, r4 where
; that ends, r5 the zeros at the end of the output, r6 scratch. ymm0 zero.

%include "abi.inc"

; COPY_TEST src, dst, map, map32, scratch32, label: copies 128 bytes from
; address src to address dst; to label when a zero pair may lie among the
; source bytes src - 1 to src + 127. The bytewise minimum of the four
; 32-byte vectors is zero wherever one of them has a zero; its zero map (a
; bit per byte, in register map, map32 its low half) AND'ed with itself
; shifted up one bit, with the lowest bit kept, is non-zero where two
; neighbouring bytes are (a pair, or zeros in two vectors at neighbouring
; places) or where the first byte is (a pair may end there, its first byte
; in the vector or the step before).
; .pair tells real pairs from the rest, with the data still in ymm1-ymm4.
; No load but the data's four, and the neighbours are paired in a general
; register, not a vector one.
%macro COPY_TEST 6
    vmovdqu ymm1, [%1]
    vmovdqu ymm2, [%1 + 32]
    vmovdqu ymm3, [%1 + 64]
    vmovdqu ymm4, [%1 + 96]
    vpminub ymm5, ymm1, ymm2
    vpminub ymm6, ymm3, ymm4
    vmovdqu [%2], ymm1
    vmovdqu [%2 + 32], ymm2
    vpminub ymm5, ymm5, ymm6
    vmovdqu [%2 + 64], ymm3
    vmovdqu [%2 + 96], ymm4
    vpcmpeqb ymm5, ymm5, ymm0
    vpmovmskb %4, ymm5
    lea %5, [2 * %3 + 1]
    test %5, %4
    jnz %6
%endmacro

; STEP: 128 bytes from r1 to r0, r3 and r4 scratch.
%define STEP COPY_TEST r1, r0, r3, r3d, r4d, .pair

; BIG_STEP: 256 bytes from r4 + r3 to r5 + r3 as two such steps in one
; loop turn, r0 and r1 scratch; to .fire_lo or .fire_hi when the test of
; the first or the second half fires. (One test over all eight vectors
; would save an instruction, but in slice data, whose zeros come more
; often and closer together than in random bytes, it fires about one step
; in six where a test over four fires about one in sixteen.)
%macro BIG_STEP 0
    COPY_TEST r4 + r3, r5 + r3, r0, r0d, r1d, .fire_lo
    COPY_TEST r4 + r3 + 128, r5 + r3 + 128, r0, r0d, r1d, .fire_hi
%endmacro

; TAIL k: the last 1 to 32 k bytes (r3 of them, r1 and r0 where they
; start) as the k vectors that end at `end`, going back over bytes already
; copied; the same quick test as a step's (a zero in the first byte
; counts). When it fires, the last step below takes the bytes instead.
%macro TAIL 1
    sub r3, 32 * %1
    add r1, r3
    add r0, r3
    vmovdqu ymm1, [r1]
%if %1 >= 2
    vmovdqu ymm2, [r1 + 32]
    vpminub ymm5, ymm1, ymm2
%endif
%if %1 >= 3
    vmovdqu ymm3, [r1 + 64]
    vpminub ymm5, ymm5, ymm3
%endif
%if %1 == 1
    vpcmpeqb ymm5, ymm1, ymm0
%else
    vpcmpeqb ymm5, ymm5, ymm0
%endif
    vpmovmskb r3d, ymm5
    lea r4d, [2 * r3 + 1]
    test r4d, r3d
    jnz .tail
    vmovdqu [r0], ymm1
%if %1 >= 2
    vmovdqu [r0 + 32], ymm2
%endif
%if %1 >= 3
    vmovdqu [r0 + 64], ymm3
%endif
    add r1, 32 * %1
    add r0, 32 * %1
    jmp .done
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
    lea r1, [r4 + r3]
    lea r0, [r5 + r3]
    cmp r3, 128
    jae .short_tail                     ; 128 or fewer left
    STEP                                ; 129 to 255: one more step, in line
    add r1, 128
    add r0, 128
    jmp .short_tail
.fire_hi:
    add r3, 128
.fire_lo:                               ; the half's data in ymm1-ymm4
    lea r1, [r4 + r3]
    lea r0, [r5 + r3]
    jmp .pair
.near_end:                              ; 256 or fewer left from r1
    cmp r3, 128
    jbe .done                           ; the step reached the end
    add r1, 128                         ; one more step reaches it
    add r0, 128
    jmp .short_tail
.small:                                 ; 129 to 255 bytes left
    lea r1, [r4 + r3]
    lea r0, [r5 + r3]
    STEP
    add r1, 128
    add r0, 128
.short_tail:                            ; 0 to 128 bytes left from r1: the
    mov r3, r2                          ; fewest vectors that end at the
    sub r3, r1                          ; end, going back as the last step
    jz .done                            ; below does
    cmp r3, 32
    jbe .tail1
    cmp r3, 64
    jbe .tail2
    cmp r3, 96
    ja .tail
    TAIL 3
.tail2:
    TAIL 2
.tail1:
    TAIL 1
.tail:                                  ; 1 to 128 bytes left: the last
    mov r3, r2                          ; step ends at the end, inside the
    sub r3, r1                          ; run, whose first step ended no
    sub r3, 128                         ; later than r1
    add r1, r3
    add r0, r3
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
    jae .done
; After an escape: with zero pairs among the next 32 source bytes, the
; bytes up to the one after the last of them go one at a time, as the C
; reference takes them (a run started at each pair would copy and test a
; whole step for every two or three bytes of zero-rich data, such as flat
; black I_PCM samples); else a run starts.
.dense:
    vpcmpeqb ymm1, ymm0, [r1]           ; up to 31 bytes past the end
    vpmovmskb r3d, ymm1
    mov r4d, r3d
    shr r4d, 1
    and r4d, r3d                        ; bit i: zeros at i and i + 1
    jz .enter
    bsr r4d, r4d
    lea r4, [r1 + r4 + 3]
    cmp r4, r2
    cmova r4, r2
    xor r5d, r5d                        ; zeros at the end of the output
    cmp byte [r0 - 1], 0
    jne .byte
    inc r5d
    cmp byte [r0 - 2], 0
    jne .byte
    inc r5d
.byte:
    movzx r3d, byte [r1]
    add r1, 1
    cmp r3d, 3
    ja .byte_high
    cmp r5d, 2
    je .byte_escaped
    cmp r3d, 1                          ; 0 to 3, no escape: one zero more,
    sbb r6d, r6d                        ; or none after 1 to 3
    inc r5d
    and r5d, r6d
    mov [r0], r3b
    add r0, 1
    cmp r1, r4
    jb .byte
    jmp .bytes_end
.byte_escaped:                          ; 00 00 before a byte <= 3
    mov byte [r0], 3
    mov [r0 + 1], r3b
    add r0, 2
    xor r5d, r5d
    cmp r3d, 1
    adc r5d, 0                          ; the byte is the one zero after 03
    cmp r1, r4
    jb .byte
    jmp .bytes_end
.byte_high:
    xor r5d, r5d
    mov [r0], r3b
    add r0, 1
    cmp r1, r4
    jb .byte
.bytes_end:
    cmp r1, r2
    jb .dense
    jmp .done
