// The loop filter's strength chosen per picture by the distortion it leaves:
// content with fine detail (or the block structure of an earlier coding)
// keeps more of it with a weaker filter, smooth content gains from the
// standard strength. Intra pictures also weigh the two offsets apart.
#include "deblock_choice.h"

#include <errno.h>
#include <stddef.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>

#include "metrics.h"

namespace {

/* Range of the offsets searched (the slice header allows -6..6). */
constexpr int weakest = -6, strongest = 3;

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

}  // namespace

/* Settings filtered together: frames_[slot[i]] gets the slice header's
 * offsets alpha[i] and beta[i], its row distortions the slot's half of
 * row_sse_. */
struct quill_filter_search::trial_set {
    int n;
    int slot[2];
    int alpha[2], beta[2];
};

int quill_filter_search::init(int mb_width, int mb_height)
{
    mb_width_ = mb_width;
    mb_height_ = mb_height;
    const size_t mbs = static_cast<size_t>(mb_width) * static_cast<size_t>(mb_height);
    strengths_.reset(new (std::nothrow) quill_mb_strengths[mbs]);
    row_sse_.reset(new (std::nothrow) uint64_t[2 * static_cast<size_t>(mb_height)]);
    if (!strengths_ || !row_sse_)
        return -ENOMEM;
    try {
        coded_.assign(static_cast<size_t>(mb_height), 0);
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
    for (quill_frame &f : frames_) {
        const int r = quill_frame_alloc(&f, mb_width, mb_height);
        if (r < 0)
            return r;
    }
    return 0;
}

void quill_filter_search::free()
{
    for (quill_frame &f : frames_)
        quill_frame_free(&f);
}

void quill_filter_search::begin(const quill_dsp *dsp, const quill_frame *rec,
                                const quill_mb_info *mbs, const quill_deblock_motion *motion,
                                const uint8_t *const src[3], const int src_stride[3], int width,
                                int height)
{
    dsp_ = dsp;
    rec_ = rec;
    mbs_ = mbs;
    motion_ = motion;
    for (int p = 0; p < 3; p++) {
        src_[p] = src[p];
        src_stride_[p] = src_stride[p];
    }
    width_ = width;
    height_ = height;
    std::fill(coded_.begin(), coded_.end(), 0);
    coded_through_ = filtered_through_ = 0;
    filtering_ = false;
}

/* Macroblock mx of row my of the trial set's k / mb_height-th setting
 * (k % mb_height is my). The row above must be filtered up to the
 * macroblock above-right first. */
void quill_filter_search::filter_mb(const trial_set &t, int k, int mx)
{
    const int i = k / mb_height_, my = k % mb_height_;
    quill_frame *f = &frames_[t.slot[i]];
    if (mx == 0)
        quill_frame_copy_mb_row(f, rec_, my);
    quill_deblock_mb(dsp_, f, mbs_, mb_width_,
                     strengths_[static_cast<size_t>(my) * static_cast<size_t>(mb_width_) +
                                static_cast<size_t>(mx)],
                     mx, my, 2 * t.alpha[i], 2 * t.beta[i]);
}

/* Row k is filtered: the distortion of the row above it is final now (the
 * filter reaches three luma lines up), and the last row's too. */
void quill_filter_search::row_filtered(const trial_set &t, int k)
{
    const int i = k / mb_height_, my = k % mb_height_;
    const quill_frame *f = &frames_[t.slot[i]];
    uint64_t *sse = row_sse_.get() + static_cast<ptrdiff_t>(t.slot[i]) * mb_height_;
    if (my > 0)
        sse[my - 1] = row_sse(f, src_, src_stride_, width_, height_, my - 1);
    if (my == mb_height_ - 1)
        sse[my] = row_sse(f, src_, src_stride_, width_, height_, my);
}

void quill_filter_search::filter_row(const trial_set &t, int k)
{
    for (int mx = 0; mx < mb_width_; mx++)
        filter_mb(t, k, mx);
    row_filtered(t, k);
}

void quill_filter_search::row_coded(int my)
{
    const trial_set first = {2, {0, 1}, {0, -1}, {0, -1}};
    std::unique_lock<std::mutex> hold(lock_);
    coded_[static_cast<size_t>(my)] = 1;
    while (coded_through_ < mb_height_ && coded_[static_cast<size_t>(coded_through_)])
        coded_through_++;
    if (filtering_)
        return; /* the thread filtering takes this row too */
    filtering_ = true;
    while (filtered_through_ < coded_through_) {
        const int r = filtered_through_;
        hold.unlock();
        for (int mx = 0; mx < mb_width_; mx++)
            quill_deblock_strengths(mbs_, mb_width_, motion_, mx, r,
                                    strengths_[static_cast<size_t>(r * mb_width_ + mx)]);
        /* in order, on one thread: nothing to wait for */
        filter_row(first, r);
        filter_row(first, mb_height_ + r);
        hold.lock();
        filtered_through_++;
    }
    filtering_ = false;
}

/* Every row of the set's settings: a wavefront over the pool's threads for
 * each setting, a row kept 8 macroblocks behind the one above so that the
 * threads do not fight over cache lines. */
void quill_filter_search::filter_rows(const trial_set &t, quill_pool *pool)
{
    if (pool && pool->size() > 1 && rows_.reset(mb_height_, mb_width_, pool->size())) {
        rows_.set_gap(8);
        for (int i = 0; i < t.n; i++) {
            const int first = i * mb_height_;
            auto filter = [&](int my, int mx, int) { filter_mb(t, first + my, mx); };
            auto filtered = [&](int my, int) { row_filtered(t, first + my); };
            if (i > 0)
                rows_.reset(mb_height_, mb_width_, pool->size());
            /* references: std::function allocates nothing */
            rows_.run(*pool, std::ref(filter), std::ref(filtered));
        }
    } else {
        for (int k = 0; k < t.n * mb_height_; k++) /* in order: nothing to wait for */
            filter_row(t, k);
    }
}

quill_filter_choice quill_filter_search::choose(quill_pool *pool, quill_frame **filtered,
                                                bool apart)
{
    constexpr int settings = strongest - weakest + 1;
    uint64_t sse[settings];
    quill_frame *held[settings] = {}; /* the frame that still holds a setting's result */
    bool known[settings] = {};
    auto total = [&](int slot) {
        uint64_t d = 0;
        for (int my = 0; my < mb_height_; my++)
            d += row_sse_[static_cast<size_t>(slot * mb_height_ + my)];
        return d;
    };
    /* 0 and -1 were filtered while the picture was coded */
    for (int i = 0; i < 2; i++) {
        const int off = -i;
        sse[off - weakest] = total(i);
        known[off - weakest] = true;
        held[off - weakest] = &frames_[i];
    }
    int best_off = 0;
    /* The distortion of `off`, filtered in the frame that does not hold the
     * best setting so far. */
    auto distortion = [&](int off) {
        if (!known[off - weakest]) {
            const int slot = held[best_off - weakest] == &frames_[0] ? 1 : 0;
            for (quill_frame *&h : held)
                if (h == &frames_[slot])
                    h = nullptr;
            filter_rows(trial_set{1, {slot, 0}, {off, 0}, {off, 0}}, pool);
            sse[off - weakest] = total(slot);
            known[off - weakest] = true;
            held[off - weakest] = &frames_[slot];
        }
        return sse[off - weakest];
    };
    /* The distortion falls towards one best offset and rises past it: walk
     * from the standard strength in the direction that helps. */
    uint64_t best_sse = sse[0 - weakest];
    for (int dir : {-1, 1}) {
        bool moved = false;
        for (int off = dir; off >= weakest && off <= strongest; off += dir) {
            const uint64_t d = distortion(off);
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
     * move), each as far as the distortion falls. The two frames take the
     * trials in turn: the best one so far and the next trial. */
    int best_slot = *filtered == &frames_[0] ? 0 : 1;
    int off[2] = {best_off, best_off}; /* alpha, beta */
    auto better = [&](int alpha, int beta) {
        const int slot = 1 - best_slot;
        filter_rows(trial_set{1, {slot, 0}, {alpha, 0}, {beta, 0}}, pool);
        const uint64_t d = total(slot);
        if (d >= best_sse)
            return false;
        best_sse = d;
        off[0] = alpha;
        off[1] = beta;
        best_slot = slot;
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
    *filtered = &frames_[best_slot];
    return quill_filter_choice{off[0], off[1]};
}
