; NAL escape (emulation prevention) kernels.
;
; uint8_t *quill_nal_escape_<isa>(uint8_t *dst, const uint8_t *src,
;                                 const uint8_t *end)
;
; The first two source bytes are copied as they are. The byte path then
; copies byte by byte, inserting 03 before a byte <= 3 that follows two
; written zeros, until the source address of the byte just written is a
; multiple of the block alignment. The block path restarts at that byte:
; it stores whole blocks, and from each block's zero map (bit set where a
; byte is zero) keeps only the bits whose previous byte is also zero. The
; lowest bit left marks the second byte of a zero pair; the byte path
; resumes right after it. The next block is loaded before the end test,
; so the source is read up to two blocks past its end, and a final block
; may be stored up to one block beyond the escaped output.
;
; Registers on the byte path: r0 output position, r1 source position,
; r2 source end, r3 the byte. On the block path r1 and r2 are kept relative
; to the output position, r3 and r4 hold zero maps and the "previous byte is
; zero" bit, r5 the pairs.

%include "abi.inc"

; BLOCK_STEP store, prev, map, map32: one block of the block path. In: r0 =
; output position, r1 = source - output (the source position r0 + r1 is
; aligned), r2 = source end - r1, m1 and m2 = the block, prev = 1 when
; the output byte before the block is zero. Out: prev for the next block in
; map, the next block in m1 and m2.
%macro BLOCK_STEP 4
    %1 [r0], m1
    %1 [r0 + HALF], m2
    ZERO_MAP %4, m1, m3
    ZERO_MAP r5d, m2, m4
    LOAD m1, [r0 + r1 + BLOCK]          ; run ahead: next block first
    LOAD m2, [r0 + r1 + BLOCK + HALF]
    shl r5d, HALF
    or %4, r5d                          ; zero map of the block
    lea r5, [%2 + %3 * 2]               ; zero bit of each byte's predecessor
    and r5d, %4                         ; second bytes of zero pairs
    jnz .pair
    shr %4, BLOCK - 1                   ; last byte zero, for the next block
    add r0, BLOCK
%endmacro

; BLOCK_LOOP store: the block path with the given stores; r3 = prev. The
; loop body holds two steps so that the prev bit alternates between r3
; and r4 without a move.
%macro BLOCK_LOOP 1
    LOAD m1, [r0 + r1]
    LOAD m2, [r0 + r1 + HALF]
    align 16
%%loop:
    BLOCK_STEP %1, r3, r4, r4d
    cmp r0, r2
    jae .block_end
    BLOCK_STEP %1, r4, r3, r3d
    cmp r0, r2
    jb %%loop
    jmp .block_end
%endmacro

; NAL_ESCAPE isa (mmx2, sse2 or avx)
%macro NAL_ESCAPE 1
FUNC quill_nal_escape_%1
    PROLOGUE 3, 6
    movzx r3d, word [r1]                ; the first two bytes, unchanged
    mov [r0], r3w
    add r1, 2
    add r0, 2
    cmp r1, r2
    jae .tail
.byte:
    movzx r3d, byte [r1]
    cmp r3d, 3
    ja .store
    cmp word [r0 - 2], 0
    jne .store
    mov byte [r0], 3
    add r0, 1
.store:
    mov [r0], r3b
    add r0, 1
    add r1, 1
    cmp r1, r2
    jae .tail
    lea r3, [r1 - 1]
    test r3d, SRC_ALIGN - 1
    jnz .byte
    sub r1, 1                           ; the block path starts at the
    sub r0, 1                           ; aligned byte just written
    xor r3d, r3d
    cmp byte [r0 - 1], 0
    sete r3b
    pxor m0, m0
    sub r1, r0                          ; source relative to the output
    sub r2, r1                          ; end in output positions
%ifidn %1, mmx2
    BLOCK_LOOP movq
%else
    test r0d, 15
    jnz .unaligned
    BLOCK_LOOP STORE_A
.unaligned:
    BLOCK_LOOP STORE_U
%endif
.pair:
    bsf r5d, r5d                        ; k: second byte of the first pair
    add r2, r1                          ; back to source positions
    add r1, r0
    lea r1, [r1 + r5 + 1]
    lea r0, [r0 + r5 + 1]
    cmp r1, r2
    jb .byte
    jmp .tail
.block_end:
    add r2, r1
    add r1, r0
.tail:
    sub r2, r1                          ; nothing was escaped beyond the
    add r0, r2                          ; end: step back to it
%if ARCH_X86_64
    mov rret, r0
%endif
    EPILOGUE
%endmacro

%define HALF 8
%define BLOCK 16
%define SRC_ALIGN 8
REG_NAMES mm, 5
%define LOAD movq
%macro ZERO_MAP 3
    pcmpeqb %2, m0
    pmovmskb %1, %2
%endmacro
NAL_ESCAPE mmx2

%define HALF 16
%define BLOCK 32
%define SRC_ALIGN 16
REG_NAMES xmm, 5
%define LOAD movdqa
%define STORE_A movdqa
%define STORE_U movdqu
NAL_ESCAPE sse2

%unmacro ZERO_MAP 3
%macro ZERO_MAP 3
    vpcmpeqb %3, %2, m0
    vpmovmskb %1, %3
%endmacro
%define LOAD vmovdqa
%define STORE_A vmovdqa
%define STORE_U vmovdqu
NAL_ESCAPE avx
