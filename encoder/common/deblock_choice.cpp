// The loop filter's strength chosen per picture by the distortion it leaves:
// content with fine detail (or the block structure of an earlier coding)
// keeps more of it with a weaker filter, smooth content gains from the
// standard strength.
#include "deblock_choice.h"

#include <string.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <new>

#include "metrics.h"
#include "threads.h"

namespace {

/* Range of the offsets searched (the slice header allows -6..6). */
constexpr int weakest = -6, strongest = 3;

uint64_t picture_sse(const quill_frame *f, const uint8_t *const src[3], const int src_stride[3],
                     int width, int height)
{
    uint64_t sse = 0;
    for (int p = 0; p < 3; p++)
        sse += quill_plane_sse(src[p], src_stride[p], f->plane[p], f->stride[p],
                               p ? (width + 1) / 2 : width, p ? (height + 1) / 2 : height);
    return sse;
}

/* The visible samples of macroblock row `my`. */
uint64_t row_sse(const quill_frame *f, const uint8_t *const src[3], const int src_stride[3],
                 int width, int height, int my)
{
    uint64_t sse = 0;
    for (int p = 0; p < 3; p++) {
        const int rows = p ? 8 : 16, top = my * rows;
        const int h = p ? (height + 1) / 2 : height;
        const int n = h - top < rows ? h - top : rows;
        if (n > 0)
            sse +=
                quill_plane_sse(src[p] + static_cast<ptrdiff_t>(top) * src_stride[p], src_stride[p],
                                f->plane[p] + static_cast<ptrdiff_t>(top) * f->stride[p],
                                f->stride[p], p ? (width + 1) / 2 : width, n);
    }
    return sse;
}

void copy_row(quill_frame *dst, const quill_frame *src, int my)
{
    for (int p = 0; p < 3; p++) {
        const int rows = p ? 8 : 16;
        for (int y = my * rows; y < (my + 1) * rows; y++)
            memcpy(dst->plane[p] + static_cast<ptrdiff_t>(y) * dst->stride[p],
                   src->plane[p] + static_cast<ptrdiff_t>(y) * src->stride[p],
                   static_cast<size_t>(src->width[p]));
    }
}

/* Filters copies of the reconstruction with several settings at once: the
 * macroblock rows of every trial form one wavefront over the pool's
 * threads, each trial a band of its own, so that threads never wait for a
 * whole trial. A row's distortion is final once the row below it has been
 * filtered (that one reaches three luma lines up). */
struct trial_wave {
    const quill_dsp *dsp;
    const quill_frame *rec;
    const quill_mb_info *mbs;
    const quill_mb_strengths *bs;
    const uint8_t *const *src;
    const int *src_stride;
    int mb_width, mb_height, width, height;
    quill_frame *const *frames;
    const int *offsets;
    uint64_t *sse; /* per trial and row */

    void row(int k, quill_rows *rows) const
    {
        const int t = k / mb_height, my = k % mb_height;
        quill_frame *f = frames[t];
        const int off = 2 * offsets[t];
        copy_row(f, rec, my);
        for (int mx = 0; mx < mb_width; mx++) {
            if (rows)
                rows->wait_above(k, mx);
            quill_deblock_mb(dsp, f, mbs, mb_width, bs[my * mb_width + mx], mx, my, off, off);
            if (rows)
                rows->finished(k, mx);
        }
        uint64_t *row_sse_of = sse + static_cast<ptrdiff_t>(t) * mb_height;
        if (my > 0)
            row_sse_of[my - 1] = row_sse(f, src, src_stride, width, height, my - 1);
        if (my == mb_height - 1)
            row_sse_of[my] = row_sse(f, src, src_stride, width, height, my);
    }
};

}  // namespace

quill_filter_choice quill_deblock_choose(const quill_dsp *dsp, const quill_frame *rec,
                                         quill_frame *const *scratch, int frames, quill_pool *pool,
                                         const quill_frame **filtered, const quill_mb_info *mbs,
                                         const quill_deblock_motion *motion, int mb_width,
                                         int mb_height, const uint8_t *const src[3],
                                         const int src_stride[3], int width, int height)
{
    constexpr int settings = strongest - weakest + 1;
    uint64_t sse[settings];
    quill_frame *held[settings] = {}; /* the frame that still holds a setting's result */
    bool known[settings] = {};
    int best_off = 0;
    /* The edge strengths are the same for every setting. */
    const size_t mbs_count = static_cast<size_t>(mb_width) * static_cast<size_t>(mb_height);
    std::unique_ptr<quill_mb_strengths[]> strengths(new (std::nothrow)
                                                        quill_mb_strengths[mbs_count]);
    std::unique_ptr<uint64_t[]> row_sses(
        new (std::nothrow) uint64_t[static_cast<size_t>(frames) * static_cast<size_t>(mb_height)]);
    quill_rows rows;
    const bool wave = strengths && row_sses;
    if (wave) {
        auto fill = [&](int my, int) {
            for (int mx = 0; mx < mb_width; mx++)
                quill_deblock_strengths(mbs, mb_width, motion, mx, my,
                                        strengths[static_cast<size_t>(my * mb_width + mx)]);
        };
        if (pool)
            pool->for_each(mb_height, std::ref(fill));
        else
            for (int my = 0; my < mb_height; my++)
                fill(my, 0);
    }
    /* The distortion of `off`, with the next settings the walk may want in
     * direction `dir` tried beside it; every frame but the best one so far
     * takes a trial. */
    auto distortion = [&](int off, int dir) {
        if (!known[off - weakest]) {
            quill_frame *free_frames[settings];
            int nfree = 0;
            for (int i = 0; i < frames; i++)
                if (!known[best_off - weakest] || scratch[i] != held[best_off - weakest])
                    free_frames[nfree++] = scratch[i];
            int batch[settings];
            int n = 0;
            for (int o = off; n < nfree && o >= weakest && o <= strongest; o += dir)
                if (!known[o - weakest])
                    batch[n++] = o;
            for (int k = 0; k < settings; k++)
                for (int i = 0; i < n; i++)
                    if (held[k] == free_frames[i])
                        held[k] = nullptr;
            if (wave) {
                int offsets[settings];
                for (int i = 0; i < n; i++)
                    offsets[i] = batch[i];
                const trial_wave tw = {
                    dsp,       rec,   mbs,    strengths.get(), src,     src_stride,    mb_width,
                    mb_height, width, height, free_frames,     offsets, row_sses.get()};
                const int total = n * mb_height;
                if (pool && pool->size() > 1 && rows.reset(total, mb_width, mb_height)) {
                    rows.set_polls(1 << 14); /* a row takes microseconds */
                    rows.set_gap(8);
                    auto job = [&](int) {
                        for (int k; (k = rows.claim()) >= 0;)
                            tw.row(k, &rows);
                    };
                    pool->run(std::ref(job));
                } else {
                    for (int k = 0; k < total; k++) /* in order: nothing to wait for */
                        tw.row(k, nullptr);
                }
                for (int i = 0; i < n; i++) {
                    uint64_t d = 0;
                    for (int my = 0; my < mb_height; my++)
                        d += row_sses[static_cast<size_t>(i * mb_height + my)];
                    sse[batch[i] - weakest] = d;
                }
            } else { /* short of memory: one setting after another */
                for (int i = 0; i < n; i++) {
                    quill_frame *f = free_frames[i];
                    quill_frame_copy(f, rec);
                    quill_deblock_picture(dsp, f, mbs, mb_width, mb_height, motion, 2 * batch[i],
                                          2 * batch[i]);
                    sse[batch[i] - weakest] = picture_sse(f, src, src_stride, width, height);
                }
            }
            for (int i = 0; i < n; i++) {
                known[batch[i] - weakest] = true;
                held[batch[i] - weakest] = free_frames[i];
            }
        }
        return sse[off - weakest];
    };
    /* The distortion falls towards one best offset and rises past it: walk
     * from the standard strength in the direction that helps. */
    uint64_t best_sse = distortion(0, -1);
    for (int dir : {-1, 1}) {
        bool moved = false;
        for (int off = dir; off >= weakest && off <= strongest; off += dir) {
            const uint64_t d = distortion(off, dir);
            if (d >= best_sse)
                break;
            best_sse = d;
            best_off = off;
            moved = true;
        }
        if (moved)
            break;
    }
    *filtered = held[best_off - weakest];
    return quill_filter_choice{best_off, best_off};
}
