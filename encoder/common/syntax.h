/* H.264 parameter sets and slice headers. */
#ifndef QUILL_SYNTAX_H
#define QUILL_SYNTAX_H

#include <stdint.h>

#include "bitwriter.h"

struct quill_seq {
    int width, height;           /* visible size */
    int mb_width, mb_height;     /* coded size in macroblocks */
    int crop_right, crop_bottom; /* in 2-sample units (4:2:0) */
    int level_idc;
    uint32_t fps_num, fps_den;
    int log2_max_frame_num;
    int max_refs; /* max_num_ref_frames: reference pictures of P slices */
    /* VUI video signal description; see quill_param. */
    int range;
    uint32_t sar_num, sar_den;
    int colour_primaries, transfer_characteristics, matrix_coefficients;
    int field_order; /* enum quill_field_order */
};

struct quill_param;
/* Copies the video signal description of `param` into `seq`, bringing the
 * sample aspect ratio into 16 bits and dropping code points outside 8 bits. */
void quill_seq_set_signal(quill_seq *seq, const quill_param *param);

enum {
    QUILL_MAX_MBS = 139264,   /* largest frame of the highest level */
    QUILL_MAX_MB_SIDE = 1055, /* sqrt(8 * QUILL_MAX_MBS) */
};

/* Fills `seq` for a size and frame rate; returns 0 or -EINVAL when no
 * level holds the size. */
int quill_seq_init(quill_seq *seq, int width, int height, uint32_t fps_num, uint32_t fps_den);

void quill_write_sps(quill_bits *w, const quill_seq *seq);
void quill_write_pps(quill_bits *w);
/* SEI NAL unit body: picture timing with the field order of seq. */
void quill_write_pic_timing_sei(quill_bits *w, const quill_seq *seq);
/* Slice header covering the whole picture, at `qp`: an I slice, or a P
 * slice over `p_refs` reference pictures; the loop filter on or off and,
 * when on, its strength offsets. */
void quill_write_slice_header(quill_bits *w, const quill_seq *seq, int idr, uint32_t frame_num,
                              uint32_t idr_pic_id, int qp, int deblock, int p_refs = 0,
                              int alpha_offset_div2 = 0, int beta_offset_div2 = 0);
/* Reference pictures the level's decoded picture buffer holds at this
 * frame size (at most 16). */
int quill_level_max_refs(const quill_seq *seq);
/* Sets max_refs (clamped to 1..the level's limit) and a frame_num range
 * that keeps every reference picture's number distinct. */
void quill_seq_set_refs(quill_seq *seq, int refs);

#endif
