/* Choice of the loop filter's strength for a coded picture. */
#ifndef QUILL_DEBLOCK_CHOICE_H
#define QUILL_DEBLOCK_CHOICE_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <vector>

#include "deblock.h"
#include "dsp.h"
#include "frame.h"
#include "threads.h"
#include "wavefront.h"

/* The slice header's filter offsets. The filter itself stays on in every
 * picture: the weakest offsets leave little more than a switched-off
 * filter would. */
struct quill_filter_choice {
    int alpha_div2, beta_div2;
};

/* Filters copies of the unfiltered reconstruction with candidate settings
 * and chooses the one that brings the picture closest to the source: the
 * least SSD of the three planes over the visible width x height.
 *
 * The first two settings the choice always wants are filtered while the
 * picture is being coded: row_coded() filters each macroblock row, once
 * coded, on the thread that finished it (the first thread there filters
 * the coded rows in order, the others go back to coding), so that this
 * part of the work overlaps the coding. choose() then tries the others the search wants, as one
 * wavefront over the pool's threads. */
class quill_filter_search {
public:
    quill_filter_search() = default;
    quill_filter_search(const quill_filter_search &) = delete;
    quill_filter_search &operator=(const quill_filter_search &) = delete;
    ~quill_filter_search() { free(); }

    /* Two scratch frames of the picture's size; 0 or -ENOMEM. */
    int init(int mb_width, int mb_height);
    void free();

    /* Before coding a picture: what the filter reads, valid until choose()
     * returns. motion is NULL for an intra picture. */
    void begin(const quill_dsp *dsp, const quill_frame *rec, const quill_mb_info *mbs,
               const quill_deblock_motion *motion, const uint8_t *const src[3],
               const int src_stride[3], int width, int height);
    /* Macroblock row `my` of the reconstruction is coded (any thread). */
    void row_coded(int my);
    /* After the picture: the setting, and the frame that holds `rec`
     * filtered with it (one of the scratch frames). The alpha and beta
     * offsets move together; with `apart`, each then moves alone from
     * there (-6..6), in turns, until neither lowers the distortion alone. */
    quill_filter_choice choose(quill_pool *pool, quill_frame **filtered, bool apart);

private:
    struct trial_set;
    void filter_mb(const trial_set &t, int k, int mx);
    void row_filtered(const trial_set &t, int k);
    void filter_row(const trial_set &t, int k);
    void filter_rows(const trial_set &t, quill_pool *pool);

    int mb_width_ = 0, mb_height_ = 0;
    quill_frame frames_[2] = {};
    std::unique_ptr<quill_mb_strengths[]> strengths_;
    std::unique_ptr<uint64_t[]> row_sse_; /* per frame and row */
    quill_wavefront rows_;

    const quill_dsp *dsp_ = nullptr;
    const quill_frame *rec_ = nullptr;
    const quill_mb_info *mbs_ = nullptr;
    const quill_deblock_motion *motion_ = nullptr;
    const uint8_t *src_[3] = {};
    int src_stride_[3] = {};
    int width_ = 0, height_ = 0;

    std::mutex lock_;
    std::vector<char> coded_;  /* per row */
    int coded_through_ = 0;    /* rows 0 .. coded_through_ - 1 are coded */
    int filtered_through_ = 0; /* and this many filtered early */
    bool filtering_ = false;   /* a thread is filtering rows early */
};

#endif
