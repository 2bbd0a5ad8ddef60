// The loop filter's strength chosen per picture by the distortion it leaves:
// content with fine detail (or the block structure of an earlier coding)
// keeps more of it with a weaker filter, smooth content gains from the
// standard strength.
#include "deblock_choice.h"

#include <string.h>

#include "metrics.h"

namespace {

/* Offsets tried besides the filter off, weakest first. */
constexpr int offsets_div2[] = {-3, -2, -1, 0, 1};

uint64_t picture_sse(const quill_frame *f, const uint8_t *const src[3], const int src_stride[3],
                     int width, int height)
{
    uint64_t sse = 0;
    for (int p = 0; p < 3; p++)
        sse += quill_plane_sse(src[p], src_stride[p], f->plane[p], f->stride[p],
                               p ? (width + 1) / 2 : width, p ? (height + 1) / 2 : height);
    return sse;
}

void copy_frame(quill_frame *dst, const quill_frame *src)
{
    for (int p = 0; p < 3; p++)
        for (int y = 0; y < src->height[p]; y++)
            memcpy(dst->plane[p] + y * dst->stride[p], src->plane[p] + y * src->stride[p],
                   static_cast<size_t>(src->width[p]));
}

}  // namespace

quill_filter_choice quill_deblock_choose(const quill_dsp *dsp, const quill_frame *rec,
                                         quill_frame *scratch, const quill_mb_info *mbs,
                                         int mb_width, int mb_height, const uint8_t *const src[3],
                                         const int src_stride[3], int width, int height)
{
    quill_filter_choice best{false, 0, 0};
    uint64_t best_sse = picture_sse(rec, src, src_stride, width, height);
    for (int off : offsets_div2) {
        copy_frame(scratch, rec);
        quill_deblock_picture(dsp, scratch, mbs, mb_width, mb_height, 2 * off, 2 * off);
        const uint64_t sse = picture_sse(scratch, src, src_stride, width, height);
        /* Ties go to the standard filter. */
        if (sse < best_sse || (sse == best_sse && off == 0)) {
            best_sse = sse;
            best = quill_filter_choice{true, off, off};
        }
    }
    return best;
}
