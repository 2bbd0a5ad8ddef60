// The loop filter's strength chosen per picture by the distortion it leaves:
// content with fine detail (or the block structure of an earlier coding)
// keeps more of it with a weaker filter, smooth content gains from the
// standard strength. Intra pictures also weigh the two offsets apart.
#include "deblock_choice.h"

#include <string.h>

#include <functional>
#include <initializer_list>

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

}  // namespace

quill_filter_choice quill_deblock_choose(const quill_dsp *dsp, const quill_frame *rec,
                                         quill_frame *const *scratch, int frames, quill_pool *pool,
                                         const quill_frame **filtered, const quill_mb_info *mbs,
                                         const quill_deblock_motion *motion, int mb_width,
                                         int mb_height, const uint8_t *const src[3],
                                         const int src_stride[3], int width, int height, bool apart)
{
    constexpr int settings = strongest - weakest + 1;
    uint64_t sse[settings];
    quill_frame *held[settings] = {}; /* the frame that still holds a setting's result */
    bool known[settings] = {};
    int best_off = 0;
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
            auto trial = [&](int i, int) {
                quill_frame *f = free_frames[i];
                quill_frame_copy(f, rec);
                quill_deblock_picture(dsp, f, mbs, mb_width, mb_height, motion, 2 * batch[i],
                                      2 * batch[i]);
                sse[batch[i] - weakest] = picture_sse(f, src, src_stride, width, height);
            };
            if (pool)
                pool->for_each(n, std::ref(trial));
            else
                for (int i = 0; i < n; i++)
                    trial(i, 0);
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
    if (!apart)
        return quill_filter_choice{best_off, best_off};
    /* From the best common offset, the beta offset (which edges count as
     * real ones) walks alone, then the alpha offset (how far samples may
     * move), each as far as the distortion falls. Two frames take the
     * trials in turn: the best one so far and the next trial. */
    quill_frame *best_frame = held[best_off - weakest];
    quill_frame *spare = scratch[0] == best_frame ? scratch[1] : scratch[0];
    int off[2] = {best_off, best_off}; /* alpha, beta */
    auto better = [&](int alpha, int beta) {
        quill_frame_copy(spare, rec);
        quill_deblock_picture(dsp, spare, mbs, mb_width, mb_height, motion, 2 * alpha, 2 * beta);
        const uint64_t d = picture_sse(spare, src, src_stride, width, height);
        if (d >= best_sse)
            return false;
        best_sse = d;
        off[0] = alpha;
        off[1] = beta;
        quill_frame *const t = best_frame;
        best_frame = spare;
        spare = t;
        return true;
    };
    /* One offset walks while the other stays, in turns, until a walk
     * finds nothing better: then neither can move alone. */
    for (int k = 1, walks = 0;; k ^= 1, walks++) {
        bool moved = false;
        for (int dir = -1; dir <= 1 && !moved; dir += 2)
            for (int o = off[k] + dir; o >= -6 && o <= 6; o += dir) {
                if (!(k ? better(off[0], o) : better(o, off[1])))
                    break;
                moved = true;
            }
        if (!moved && walks > 0)
            break;
    }
    *filtered = best_frame;
    return quill_filter_choice{off[0], off[1]};
}
