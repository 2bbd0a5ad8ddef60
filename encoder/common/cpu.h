/* Processor probes (x86/cpu-a.asm) and the feature detection built on them. */
#ifndef QUILL_CPU_H
#define QUILL_CPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QUILL_CPU_MMX2 = 1 << 0, /* MMX with the SSE integer extensions */
    QUILL_CPU_SSE2 = 1 << 1,
    QUILL_CPU_AVX = 1 << 2,  /* AVX with the YMM state saved by the OS */
    QUILL_CPU_AVX2 = 1 << 3, /* AVX2, with QUILL_CPU_AVX */
};

#if QUILL_HAVE_X86ASM
void quill_cpu_cpuid(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx);
void quill_cpu_xgetbv(uint32_t index, uint32_t *lo, uint32_t *hi);
int quill_cpu_cpuid_test(void);
intptr_t quill_stack_align(intptr_t (*func)(intptr_t, intptr_t, intptr_t), intptr_t a, intptr_t b,
                           intptr_t c);
void quill_cpu_emms(void);
void quill_cpu_sfence(void);
/* Sets bit 17 (misaligned SSE mode) of MXCSR where MXCSR accepts it and
 * leaves MXCSR alone on processors that would fault on that bit. */
void quill_cpu_mask_misalign_sse(void);
#endif

/* QUILL_CPU_* bits of the processor, probed in the order CPUID test,
 * CPUID leaf 0 and 1, then XGETBV only when OSXSAVE is reported. */
uint32_t quill_cpu_detect(void);

#ifdef __cplusplus
}
#endif

#endif
