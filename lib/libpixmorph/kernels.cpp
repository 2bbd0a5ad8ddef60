// The table of row kernels, chosen by what the processor runs.
#include "pixel-kernels.h"

namespace {

// Indexed by pixmorph_kernel_level, so the order of the names has to follow the enum's values: C
// 0, SSE2 1, AVX2 2.
const char *const level_names[] = {"c", "sse2", "avx2"};

pixmorph_kernels *table()
{
    // Built on the first call at the processor's best level. pixmorph_kernels_force overwrites
    // this same object, so every later pixmorph_kernels_get returns the forced table.
    static pixmorph_kernels t = pixmorph_kernels_for(pixmorph_kernel_best());
    return &t;
}

}  // namespace

pixmorph_kernel_level pixmorph_kernel_best(void)
{
#if PIXMORPH_HAVE_X86
    // The probe runs once and the result is cached. __builtin_cpu_init has to run before the
    // __builtin_cpu_supports checks, and the checks go from the highest level down.
    static const pixmorph_kernel_level best = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2"))
            return PIXMORPH_KERNEL_AVX2;
        if (__builtin_cpu_supports("sse2"))
            return PIXMORPH_KERNEL_SSE2;
        return PIXMORPH_KERNEL_C;
    }();
    return best;
#else
    return PIXMORPH_KERNEL_C;
#endif
}

pixmorph_kernels pixmorph_kernels_for(pixmorph_kernel_level level)
{
    // An over-high request is lowered, not refused. For example, AVX2 asked for on an SSE2-only
    // machine yields the SSE2 table.
    if (level > pixmorph_kernel_best())
        level = pixmorph_kernel_best();
    pixmorph_kernels k = {level_names[PIXMORPH_KERNEL_C],
                          PIXMORPH_KERNEL_C,
                          pixmorph_yuv2rgb_c,
                          pixmorph_unpack422_c,
                          pixmorph_pack420_c,
                          pixmorph_vfilter_c,
                          pixmorph_split_c};
#if PIXMORPH_HAVE_X86
    // The AVX2 table reuses the SSE2 vfilter and split, because no AVX2 versions of those two
    // exist.
    if (level == PIXMORPH_KERNEL_SSE2)
        k = {level_names[level],    level,
             pixmorph_yuv2rgb_sse2, pixmorph_unpack422_sse2,
             pixmorph_pack420_sse2, pixmorph_vfilter_sse2,
             pixmorph_split_sse2};
    else if (level == PIXMORPH_KERNEL_AVX2)
        k = {level_names[level],    level,
             pixmorph_yuv2rgb_avx2, pixmorph_unpack422_avx2,
             pixmorph_pack420_avx2, pixmorph_vfilter_sse2,
             pixmorph_split_sse2};
#endif
    return k;
}

const pixmorph_kernels *pixmorph_kernels_get(void) { return table(); }

pixmorph_kernel_level pixmorph_kernels_force(pixmorph_kernel_level level)
{
    *table() = pixmorph_kernels_for(level);
    // Reads the level back from the table, so the caller sees the lowered level when the request
    // was too high.
    return table()->level;
}
