/* The slice data of a coded picture, its macroblock rows coded in a
 * wavefront on the encoder's threads (wavefront.h). Each macroblock starts
 * once the row above has finished the macroblock above-right of it, so it
 * sees the neighbours a single pass in raster order gives it, and the
 * stream is the same for any number of threads. Each row writes its own bits; they are joined in
 * order, the runs of skipped macroblocks carried across rows. */
#ifndef QUILL_SLICE_H
#define QUILL_SLICE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "bitwriter.h"
#include "buffer.h"

struct quill_inter;
struct quill_mb_ctx;
struct quill_picture;
struct quill_seq;

/* The bits of one macroblock row. */
struct quill_row_bits {
    quill_buf buf;
    quill_bits w;
    int skips;      /* skipped macroblocks since the last coded one */
    int lead_skips; /* skipped macroblocks before the row's first coded one */
    bool coded;     /* whether any macroblock of the row is coded */
    /* Where I_PCM samples were aligned to a byte in the row's bits: the
     * join aligns them again where the row lands. */
    std::vector<size_t> aligns;
};

/* A coded macroblock follows (P slices): writes the skip run before it,
 * or keeps it as the row's lead when it is the row's first. */
void quill_row_bits_coded(quill_row_bits *r);

struct quill_slice_coder;

/* A coder on `threads` threads (0: one per processor) for pictures of
 * mb_width x mb_height macroblocks; 0 or -ENOMEM. */
int quill_slice_coder_new(quill_slice_coder **out, int threads, int mb_width, int mb_height);
void quill_slice_coder_delete(quill_slice_coder *sc);
/* Threads the coder runs on, and their pool for other work of the
 * picture. */
int quill_slice_coder_threads(const quill_slice_coder *sc);
class quill_pool;
quill_pool *quill_slice_coder_pool(quill_slice_coder *sc);

/* Called once a macroblock row is coded, on the thread that coded its
 * last macroblock. */
struct quill_row_hook {
    void (*row_coded)(void *opaque, int my);
    void *opaque;
};

/* Codes every macroblock of the picture, as a P slice over `in`'s
 * references when `p`, and appends the slice data to w; tells `hook`
 * (when given) of each row. */
void quill_slice_code(quill_slice_coder *sc, quill_bits *w, quill_mb_ctx *ctx, quill_inter *in,
                      const quill_picture *pic, const quill_seq *seq, bool p,
                      const quill_row_hook *hook = nullptr);

#endif
