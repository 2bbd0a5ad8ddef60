/*
 * Builds the QUILL_CPU_* flags from CPUID and XGETBV, setting AVX only when the OS saves the YMM
 * state and AVX2 only on top of AVX; without the x86 assembly probes it reports no features.
 */
#include "cpu.h"

extern "C" uint32_t quill_cpu_detect(void)
{
    uint32_t flags = 0;
#if QUILL_HAVE_X86ASM
    // Returns 0 when CPUID is unavailable, before any leaf is queried.
    if (!quill_cpu_cpuid_test())
        return 0;
    uint32_t max_leaf, b, c, d;
    quill_cpu_cpuid(0, &max_leaf, &b, &c, &d);
    if (max_leaf < 1)
        return 0;
    uint32_t a;
    quill_cpu_cpuid(1, &a, &b, &c, &d);
    const bool mmx = d & (1u << 23), sse = d & (1u << 25), sse2 = d & (1u << 26);
    if (mmx && sse)
        flags |= QUILL_CPU_MMX2;
    if (sse2)
        flags |= QUILL_CPU_SSE2;
    const bool osxsave = c & (1u << 27), avx = c & (1u << 28);
    if (osxsave && avx) {
        uint32_t lo, hi;
        quill_cpu_xgetbv(0, &lo, &hi);
        if ((lo & 6) == 6) /* XMM and YMM state saved */
            flags |= QUILL_CPU_AVX;
    }
    // AVX2 is only probed once AVX is usable, so QUILL_CPU_AVX2 always comes with QUILL_CPU_AVX.
    if ((flags & QUILL_CPU_AVX) && max_leaf >= 7) {
        uint32_t b7, c7, d7;
        quill_cpu_cpuid(7, &a, &b7, &c7, &d7);
        if (b7 & (1u << 5))
            flags |= QUILL_CPU_AVX2;
    }
    /* AMD's MMX extensions without SSE. */
    uint32_t max_ext;
    quill_cpu_cpuid(0x80000000u, &max_ext, &b, &c, &d);
    if (mmx && max_ext >= 0x80000001u) {
        quill_cpu_cpuid(0x80000001u, &a, &b, &c, &d);
        if (d & (1u << 22))
            flags |= QUILL_CPU_MMX2;
    }
#endif
    return flags;
}
