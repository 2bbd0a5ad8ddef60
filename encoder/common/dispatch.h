/* The library's table of functions, filled from the processor features. */
#ifndef QUILL_DISPATCH_H
#define QUILL_DISPATCH_H

#include <stdint.h>

#include "bitstream.h"
#include "dsp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum quill_kernel_level {
    QUILL_KERNEL_C = 0,
    QUILL_KERNEL_MMX2 = 1,
    QUILL_KERNEL_SSE2 = 2,
    QUILL_KERNEL_AVX = 3,
    QUILL_KERNEL_AVX2 = 4,
} quill_kernel_level;

typedef struct quill_functions {
    quill_escape_fn nal_escape;
    quill_dsp dsp;    /* pixel kernels */
    const char *name; /* "c", "mmx2", "sse2", "avx" or "avx2" */
    quill_kernel_level level;
    int needs_emms; /* leaves the MMX state in use */
} quill_functions;

/* Best level the processor allows. */
quill_kernel_level quill_kernel_best(void);
/* Table for one level; a level above the processor's best is lowered to
 * it. */
quill_functions quill_functions_for(quill_kernel_level level);
/* Level by name ("c", "mmx2", "sse2", "avx", "avx2"); -1 for an unknown name. */
int quill_kernel_level_by_name(const char *name);

/* The table in use: the best level, or the one named by the environment
 * variable QUILL_ESCAPE_KERNEL when that is not above the best. */
const quill_functions *quill_functions_get(void);
/* Forces the table in use to a level (lowered to the best the processor
 * allows), for tests and benchmarks; applies to encoders opened later.
 * Returns the level now in use. */
quill_kernel_level quill_functions_force(quill_kernel_level level);

/* Ends the use of the MMX state after a kernel that needs it. */
void quill_functions_finish(const quill_functions *f);

#ifdef __cplusplus
}
#endif

#endif
