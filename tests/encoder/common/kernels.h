// The escape kernels this processor runs, with their run-ahead bounds.
#ifndef QUILL_TEST_KERNELS_H
#define QUILL_TEST_KERNELS_H

#include <vector>

#include "bitstream.h"
#include "dispatch.h"

struct EscapeKernel {
    const char *name;
    quill_escape_fn fn;
    quill_functions table;
    size_t src_pad; /* source bytes readable past the end */
    size_t dst_pad; /* destination bytes writable past the output */
};

inline std::vector<EscapeKernel> available_kernels()
{
    std::vector<EscapeKernel> out;
    for (int level = QUILL_KERNEL_C; level <= quill_kernel_best(); level++) {
        quill_functions f = quill_functions_for(static_cast<quill_kernel_level>(level));
        size_t src_pad = QUILL_ESCAPE_SRC_PAD, dst_pad = QUILL_ESCAPE_DST_PAD;
        if (level == QUILL_KERNEL_MMX2) {
            src_pad = QUILL_ESCAPE_SRC_PAD_MMX2;
            dst_pad = QUILL_ESCAPE_DST_PAD_MMX2;
        } else if (level == QUILL_KERNEL_AVX2) {
            src_pad = QUILL_ESCAPE_SRC_PAD_AVX2;
            dst_pad = QUILL_ESCAPE_DST_PAD_AVX2;
        }
        out.push_back({f.name, f.nal_escape, f, src_pad, dst_pad});
    }
    return out;
}

/* Ends the MMX state after a kernel that leaves it in use. */
inline void finish(const EscapeKernel &k) { quill_functions_finish(&k.table); }

#endif
