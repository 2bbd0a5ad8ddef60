/*
 * Chooses the processor's best kernel level from the detected feature flags and builds a function
 * table for any level by filling the C references and then laying the vector kernels over them.
 * One process-wide table is built on first use by a function-local static; the QUILL_ESCAPE_KERNEL
 * environment variable can only lower its level. quill_functions_force rebuilds that same table in
 * place, so a pointer from quill_functions_get sees the new contents. quill_functions_finish
 * clears the MMX state only when the table says its kernels leave it in use.
 */
#include "dispatch.h"

#include <stdlib.h>
#include <string.h>

#include "cpu.h"
#include "dsp_x86.h"
#include "quill.h"

// Indexed by quill_kernel_level, so the order must match the enum values 0..4.
static const char *const level_names[] = {"c", "mmx2", "sse2", "avx", "avx2"};

extern "C" quill_kernel_level quill_kernel_best(void)
{
    // Detection runs once, on the first call; C++ makes the static's initialisation happen exactly
    // once even across threads.
    static const uint32_t flags = quill_cpu_detect();
    if (flags & QUILL_CPU_AVX2)
        return QUILL_KERNEL_AVX2;
    if (flags & QUILL_CPU_AVX)
        return QUILL_KERNEL_AVX;
    if (flags & QUILL_CPU_SSE2)
        return QUILL_KERNEL_SSE2;
    if (flags & QUILL_CPU_MMX2)
        return QUILL_KERNEL_MMX2;
    return QUILL_KERNEL_C;
}

extern "C" int quill_kernel_level_by_name(const char *name)
{
    // A NULL name, as getenv gives for an unset variable, returns -1 without calling strcmp.
    for (int i = 0; i <= QUILL_KERNEL_AVX2; i++)
        if (name && strcmp(name, level_names[i]) == 0)
            return i;
    return -1;
}

extern "C" quill_functions quill_functions_for(quill_kernel_level level)
{
    // Only levels above the best are clamped; on a processor whose best is SSE2, asking for AVX2
    // gives SSE2.
    if (level > quill_kernel_best())
        level = quill_kernel_best();
    quill_functions f = {};
    f.nal_escape = quill_nal_escape_c;
    f.name = level_names[level];
    f.level = level;
    // Every entry first gets its C reference, so anything the x86 code does not replace stays
    // valid.
    quill_dsp_init_c(&f.dsp);
    quill_dsp_init_x86(&f.dsp, level);
#if QUILL_HAVE_X86ASM
    switch (level) {
    case QUILL_KERNEL_AVX2:
        f.nal_escape = quill_nal_escape_avx2;
        break;
    case QUILL_KERNEL_AVX:
        f.nal_escape = quill_nal_escape_avx;
        break;
    case QUILL_KERNEL_SSE2:
        f.nal_escape = quill_nal_escape_sse2;
        break;
    case QUILL_KERNEL_MMX2:
        f.nal_escape = quill_nal_escape_mmx2;
        // Only the MMX2 escape is marked as leaving the MMX state in use.
        f.needs_emms = 1;
        break;
    case QUILL_KERNEL_C:
        break;
    }
#else
    // Without assembly, the table reports C whatever level was asked for.
    f.level = QUILL_KERNEL_C;
    f.name = level_names[0];
#endif
    return f;
}

static quill_functions *table()
{
    static quill_functions t = [] {
        quill_kernel_level level = quill_kernel_best();
        int wanted = quill_kernel_level_by_name(getenv("QUILL_ESCAPE_KERNEL"));
        // Only a strictly lower level is taken, and an unknown name (-1) is ignored; with a best
        // of AVX2 (4), "sse2" gives 2 and "avx2" leaves 4.
        if (wanted >= 0 && wanted < level)
            level = static_cast<quill_kernel_level>(wanted);
        return quill_functions_for(level);
    }();
    return &t;
}

extern "C" const quill_functions *quill_functions_get(void) { return table(); }

extern "C" quill_kernel_level quill_functions_force(quill_kernel_level level)
{
    *table() = quill_functions_for(level);
    return table()->level;
}

extern "C" void quill_functions_finish(const quill_functions *f)
{
#if QUILL_HAVE_X86ASM
    if (f->needs_emms)
        quill_cpu_emms();
#else
    (void)f;
#endif
}

extern "C" const char *quill_escape_kernel_name(void) { return quill_functions_get()->name; }
