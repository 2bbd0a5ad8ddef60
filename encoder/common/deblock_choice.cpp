// The loop filter's strength chosen per picture by the distortion it leaves:
// content with fine detail (or the block structure of an earlier coding)
// keeps more of it with a weaker filter, smooth content gains from the
// standard strength.
#include "deblock_choice.h"

#include <string.h>

#include <initializer_list>

#include "metrics.h"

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
                                         quill_frame *const scratch[2],
                                         const quill_frame **filtered, const quill_mb_info *mbs,
                                         const quill_deblock_motion *motion, int mb_width,
                                         int mb_height, const uint8_t *const src[3],
                                         const int src_stride[3], int width, int height)
{
    /* The best filtering so far stays in one scratch frame while the next
     * trial goes into the other. */
    quill_frame *best = scratch[0], *trial_frame = scratch[1];
    auto trial = [&](int off) {
        quill_frame_copy(trial_frame, rec);
        quill_deblock_picture(dsp, trial_frame, mbs, mb_width, mb_height, motion, 2 * off, 2 * off);
        return picture_sse(trial_frame, src, src_stride, width, height);
    };
    auto keep = [&] {
        quill_frame *t = best;
        best = trial_frame;
        trial_frame = t;
    };
    /* The distortion falls towards one best offset and rises past it: walk
     * from the standard strength in the direction that helps. */
    int best_off = 0;
    uint64_t best_sse = trial(0);
    keep();
    for (int dir : {-1, 1}) {
        bool moved = false;
        for (int off = dir; off >= weakest && off <= strongest; off += dir) {
            const uint64_t sse = trial(off);
            if (sse >= best_sse)
                break;
            keep();
            best_sse = sse;
            best_off = off;
            moved = true;
        }
        if (moved)
            break;
    }
    *filtered = best;
    return quill_filter_choice{best_off, best_off};
}
