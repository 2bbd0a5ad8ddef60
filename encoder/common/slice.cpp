// Slice data row by row on the encoder's threads (slice.h).
#include "slice.h"

#include <errno.h>

#include <functional>
#include <new>
#include <vector>

#include "inter.h"
#include "macroblock.h"
#include "quill.h"
#include "syntax.h"
#include "threads.h"
#include "wavefront.h"

// Per-coder state reused across pictures: the thread pool, the wavefront schedule, one bit buffer
// per macroblock row, and one inter scratch per pool thread, picked by the thread number the
// wavefront passes to each macroblock job.
struct quill_slice_coder {
    quill_pool pool;
    quill_wavefront rows;
    std::vector<quill_row_bits> row_bits;
    std::vector<quill_inter_scratch *> scratch; /* one per thread */

    ~quill_slice_coder()
    {
        for (quill_row_bits &r : row_bits)
            quill_buf_free(&r.buf);
        for (quill_inter_scratch *s : scratch)
            quill_inter_scratch_delete(s);
    }
};

// A skip run goes out as mb_skip_run only from a row's second coded macroblock on. The first one's
// run is held as lead_skips because it may continue the skips that ended earlier rows, and
// join_rows writes the two together.
void quill_row_bits_coded(quill_row_bits *r)
{
    if (r->coded) {
        quill_bits_ue(&r->w, static_cast<uint32_t>(r->skips));
    } else {
        r->lead_skips = r->skips;
        r->coded = true;
    }
    r->skips = 0;
}

namespace {

// Bit writer callback at each byte alignment: records the offset within the row, since the row's
// bits land at an arbitrary offset in the slice. A failed push puts the row's writer in error,
// which join_rows passes on to w.
void note_align(void *row, size_t bit)
{
    try {
        static_cast<quill_row_bits *>(row)->aligns.push_back(bit);
    } catch (const std::bad_alloc &) {
        static_cast<quill_row_bits *>(row)->w.err = -ENOMEM;
    }
}

/* Appends the rows' bits in order; in P slices each coded run starts with
 * the skipped macroblocks before it, those at the ends of rows included. */
void join_rows(quill_bits *w, std::vector<quill_row_bits> &rows, int count, bool p)
{
    // Skips at the ends of earlier rows not yet written. E.g. row 0 ends with 3 skips, row 1 is
    // all 16 skipped and row 2 leads with 2: row 2 writes ue(3 + 16 + 2) = ue(21).
    int carry = 0;
    for (int i = 0; i < count && !w->err; i++) {
        quill_row_bits &r = rows[static_cast<size_t>(i)];
        if (r.w.err) {
            w->err = r.w.err;
            return;
        }
        if (p && !r.coded) {
            carry += r.skips;
            continue;
        }
        if (p)
            quill_bits_ue(w, static_cast<uint32_t>(carry + r.lead_skips));
        /* the row's last partial byte follows its whole ones */
        const size_t whole = r.buf.size;
        const int tail = r.w.n;
        // r.w.n counts bits still in the accumulator. They go left-aligned into one byte past the
        // whole ones, reserved without changing buf.size, so the copy runs to 8 * whole + tail
        // bits.
        if (tail) {
            const int e = quill_buf_reserve(&r.buf, 1);
            if (e < 0) {
                w->err = e;
                return;
            }
            r.buf.data[whole] = static_cast<uint8_t>(r.w.acc << (8 - tail));
        }
        const size_t end = 8 * whole + static_cast<size_t>(tail);
        size_t at = 0;
        // Copies up to each recorded alignment, pads w with zeros to its own byte boundary, then
        // skips the row's padding by rounding the source offset up: an alignment at bit 13 resumes
        // at bit 16.
        for (const size_t align : r.aligns) {
            quill_bits_copy(w, r.buf.data, at, align - at);
            quill_bits_align_zero(w);
            at = (align + 7) & ~static_cast<size_t>(7);
        }
        quill_bits_copy(w, r.buf.data, at, end - at);
        // Only P slices carry skips from one row to the next.
        carry = p ? r.skips : 0;
    }
    if (p && carry && !w->err)
        quill_bits_ue(w, static_cast<uint32_t>(carry));
}

}  // namespace

// On any failure the partly built coder is deleted and *out stays null. Scratch is sized by the
// pool's actual size, which is smaller when the system refuses a thread.
int quill_slice_coder_new(quill_slice_coder **out, int threads, int mb_width, int mb_height)
{
    *out = nullptr;
    quill_slice_coder *sc = new (std::nothrow) quill_slice_coder;
    if (!sc)
        return -ENOMEM;
    int r = 0;
    try {
        sc->row_bits.resize(static_cast<size_t>(mb_height), quill_row_bits{});
        sc->pool.start(quill_thread_count(threads, mb_height));
        if (!sc->rows.reset(mb_height, mb_width, sc->pool.size()))
            r = -ENOMEM;
        sc->scratch.resize(static_cast<size_t>(sc->pool.size()), nullptr);
        for (quill_inter_scratch *&s : sc->scratch)
            if (r == 0 && !(s = quill_inter_scratch_new()))
                r = -ENOMEM;
    } catch (const std::bad_alloc &) {
        r = -ENOMEM;
    }
    if (r < 0) {
        delete sc;
        return r;
    }
    *out = sc;
    return 0;
}

void quill_slice_coder_delete(quill_slice_coder *sc) { delete sc; }

int quill_slice_coder_threads(const quill_slice_coder *sc) { return sc->pool.size(); }

quill_pool *quill_slice_coder_pool(quill_slice_coder *sc) { return &sc->pool; }

void quill_slice_code(quill_slice_coder *sc, quill_bits *w, quill_mb_ctx *ctx, quill_inter *in,
                      const quill_picture *pic, const quill_seq *seq, bool p,
                      const quill_row_hook *hook)
{
    // Each row's writer restarts on its existing buffer, since size 0 keeps the allocation, with
    // its alignment callback pointed at that row.
    const int height = seq->mb_height;
    /* no allocation: the sizes are the coder's */
    sc->rows.reset(height, seq->mb_width, sc->pool.size());
    for (int i = 0; i < height; i++) {
        quill_row_bits &r = sc->row_bits[static_cast<size_t>(i)];
        r.buf.size = 0;
        quill_bits_init(&r.w, &r.buf);
        r.w.on_align = note_align;
        r.w.opaque = &r;
        r.skips = r.lead_skips = 0;
        r.coded = false;
        r.aligns.clear();
    }
    quill_inter_saved saved{};
    if (p)
        saved = quill_inter_begin(ctx);
    auto code = [&](int my, int mx, int thread) {
        quill_row_bits &r = sc->row_bits[static_cast<size_t>(my)];
        if (p) {
            quill_inter_code_mb(in, ctx, sc->scratch[static_cast<size_t>(thread)], &r, pic, seq, mx,
                                my);
            return;
        }
        quill_mb_source src;
        quill_mb_work work;
        quill_mb_coded mb;
        quill_mb_load(ctx, &src, &work, pic->plane, pic->stride, seq->width, seq->height, mx, my);
        quill_mb_analyse(ctx, &src, &work, &mb, mx, my);
        quill_mb_write(ctx, &r.w, &mb, &src, mx, my);
        quill_mb_store(ctx, &work, &mb, mx, my);
    };
    auto row_done = [&](int my, int) {
        if (hook)
            hook->row_coded(hook->opaque, my);
    };
    /* references: std::function allocates nothing */
    sc->rows.run(sc->pool, std::ref(code), std::ref(row_done));
    if (p)
        quill_inter_end(ctx, saved);
    // Runs only after rows.run returns, once every row's bits are final.
    join_rows(w, sc->row_bits, height, p);
}
