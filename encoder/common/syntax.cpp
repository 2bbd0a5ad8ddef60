/*
 * Derives the sequence description from the frame size and rate, then writes the Baseline
 * parameter sets, the picture timing SEI payload and whole-picture slice headers through
 * quill_bits. quill_seq_init must come first, since it clears seq and picks the level.
 * quill_seq_set_signal and quill_seq_set_refs then adjust seq, the latter using that level and the
 * macroblock size. quill_write_sps reads every field of seq, so it follows those calls, and slice
 * headers take log2_max_frame_num from the same seq.
 */
#include "syntax.h"

#include <errno.h>

#include "quill.h"

namespace {

struct level_limit {
    int idc;
    uint64_t max_mbps; /* macroblocks per second */
    uint32_t max_fs;   /* macroblocks per frame */
};

// In ascending level order, which quill_seq_init relies on to take the lowest level that fits and
// to leave fallback at the highest level that holds the size.
const level_limit levels[] = {
    {10, 1485, 99},        {11, 3000, 396},        {12, 6000, 396},      {13, 11880, 396},
    {20, 11880, 396},      {21, 19800, 792},       {22, 20250, 1620},    {30, 40500, 1620},
    {31, 108000, 3600},    {32, 216000, 5120},     {40, 245760, 8192},   {42, 522240, 8704},
    {50, 589824, 22080},   {51, 983040, 36864},    {52, 2073600, 36864}, {60, 4177920, 139264},
    {61, 8355840, 139264}, {62, 16711680, 139264},
};

// A side of mbs macroblocks fits when its square is at most 8 * max_fs. With max_fs 396 the limit
// is 3168, so 56 macroblocks fit (3136) and 57 (3249) do not.
bool side_fits(int mbs, uint32_t max_fs)
{
    return static_cast<uint64_t>(mbs) * mbs <= 8ull * max_fs;
}

}  // namespace

int quill_seq_init(quill_seq *seq, int width, int height, uint32_t fps_num, uint32_t fps_den)
{
    if (width < 1 || height < 1 || fps_num == 0 || fps_den == 0)
        return -EINVAL;
    if (width > 16 * QUILL_MAX_MB_SIDE || height > 16 * QUILL_MAX_MB_SIDE)
        return -EINVAL;
    // Sizes round up to whole macroblocks: 1080 rows give 68, coding 1088.
    int mbw = (width + 15) / 16, mbh = (height + 15) / 16;
    // Checked in 64 bits; past this check mbw * mbh fits in int and fs in uint32_t.
    if (static_cast<int64_t>(mbw) * mbh > QUILL_MAX_MBS)
        return -EINVAL;
    uint32_t fs = static_cast<uint32_t>(mbw * mbh);
    /* The timing fields hold 2 * fps_num in 32 bits. */
    if (fps_num > UINT32_MAX / 2)
        return -EINVAL;
    *seq = quill_seq{};
    seq->width = width;
    seq->height = height;
    seq->mb_width = mbw;
    seq->mb_height = mbh;
    /* 4:2:0 crops in steps of two samples: an odd size keeps one extra
     * column or row, filled by edge replication. */
    seq->crop_right = (mbw * 16 - (width + 1) / 2 * 2) / 2;
    seq->crop_bottom = (mbh * 16 - (height + 1) / 2 * 2) / 2;
    seq->fps_num = fps_num;
    seq->fps_den = fps_den;
    // Defaults for one reference picture; quill_seq_set_refs may change both.
    seq->log2_max_frame_num = 4;
    seq->max_refs = 1;
    /* The lowest level that holds the frame size and macroblock rate; the
     * highest that holds the size when the rate exceeds every level. */
    int fallback = 0;
    // E.g. 1920x1080 at 30/1: fs = 8160 at 244800 macroblocks a second. Levels up to 32 are too
    // small, and level 40 (8192, 245760) holds both, so level_idc is 40.
    for (const level_limit &l : levels) {
        if (fs > l.max_fs || !side_fits(mbw, l.max_fs) || !side_fits(mbh, l.max_fs))
            continue;
        fallback = l.idc;
        // Cross-multiplied form of fs * fps_num / fps_den <= max_mbps. With fs at most
        // QUILL_MAX_MBS and fps_num at most UINT32_MAX / 2, both sides fit in 64 bits.
        if (static_cast<uint64_t>(fs) * fps_num <= l.max_mbps * fps_den) {
            seq->level_idc = l.idc;
            break;
        }
    }
    if (!seq->level_idc)
        seq->level_idc = fallback;
    // -EINVAL when the size fits no level; seq is already cleared and partly filled by then.
    return seq->level_idc ? 0 : -EINVAL;
}

namespace {

/* A code point worth writing: 1 to 255 except 2 (unspecified). */
int code_point(int v) { return v > 0 && v <= 255 && v != 2 ? v : 0; }

// Zero means not given: quill_seq_set_signal turns every unwritable code point into 0.
bool colour_described(const quill_seq *seq)
{
    return seq->colour_primaries || seq->transfer_characteristics || seq->matrix_coefficients;
}

// Writes the VUI from aspect_ratio_info through the video signal type, and quill_write_sps
// continues after it. The 16-bit SAR fields rely on quill_seq_set_signal having reduced the ratio
// to 16 bits.
void write_vui_signal(quill_bits *w, const quill_seq *seq)
{
    const bool sar = seq->sar_num && seq->sar_den;
    quill_bits_put(w, sar, 1); /* aspect_ratio_info_present_flag */
    if (sar) {
        quill_bits_put(w, 255, 8); /* aspect_ratio_idc: Extended_SAR */
        quill_bits_put(w, seq->sar_num, 16);
        quill_bits_put(w, seq->sar_den, 16);
    }
    quill_bits_put(w, 0, 1); /* overscan_info_present_flag */
    const bool colour = colour_described(seq);
    // The video signal block is written when the range or any colour code point is known. A known
    // range alone still writes video_format and the full-range flag.
    const bool signal = seq->range != QUILL_RANGE_UNSPECIFIED || colour;
    quill_bits_put(w, signal, 1); /* video_signal_type_present_flag */
    if (!signal)
        return;
    quill_bits_put(w, 5, 3);                              /* video_format: unspecified */
    quill_bits_put(w, seq->range == QUILL_RANGE_FULL, 1); /* video_full_range_flag */
    quill_bits_put(w, colour, 1);                         /* colour_description_present_flag */
    if (colour) {
        // The three code points are written together, so one not given goes out as 2, unspecified.
        auto or_unspecified = [](int v) { return static_cast<uint32_t>(v ? v : 2); };
        quill_bits_put(w, or_unspecified(seq->colour_primaries), 8);
        quill_bits_put(w, or_unspecified(seq->transfer_characteristics), 8);
        quill_bits_put(w, or_unspecified(seq->matrix_coefficients), 8);
    }
}

}  // namespace

void quill_seq_set_signal(quill_seq *seq, const quill_param *param)
{
    // Any range but limited or full is stored as unspecified.
    seq->range = param->range == QUILL_RANGE_LIMITED || param->range == QUILL_RANGE_FULL
                     ? param->range
                     : QUILL_RANGE_UNSPECIFIED;
    uint64_t n = param->sar_num, d = param->sar_den;
    // A zero on either side means no SAR, which write_vui_signal then leaves out.
    if (!n || !d) {
        n = d = 0;
    } else {
        // Euclid's greatest common divisor reduces the ratio first: 1280:720 has divisor 80 and
        // becomes 16:9.
        uint64_t a = n, b = d;
        while (b) {
            uint64_t t = a % b;
            a = b;
            b = t;
        }
        n /= a;
        d /= a;
        // Halving with rounding up never takes a term below 1. E.g. 100000:3 becomes 50000:2 in
        // one step.
        while (n > 0xffff || d > 0xffff) { /* nearest ratio in 16 bits */
            n = (n + 1) >> 1;
            d = (d + 1) >> 1;
        }
    }
    seq->sar_num = static_cast<uint32_t>(n);
    seq->sar_den = static_cast<uint32_t>(d);
    // Values outside 1..255, and the unspecified 2, become 0 and are not written.
    seq->colour_primaries = code_point(param->colour_primaries);
    seq->transfer_characteristics = code_point(param->transfer_characteristics);
    seq->matrix_coefficients = code_point(param->matrix_coefficients);
    // Anything but top or bottom first counts as progressive, which leaves pic_struct out of the
    // SPS.
    seq->field_order = param->field_order == QUILL_FIELD_TOP_FIRST ||
                               param->field_order == QUILL_FIELD_BOTTOM_FIRST
                           ? param->field_order
                           : QUILL_FIELD_PROGRESSIVE;
}

// Any field order but top first gives pic_struct 4. The 51 bits are 4 of pic_struct, 46 of the
// first timestamp and the second field's flag, and the padding brings the payload to 7 bytes.
void quill_write_pic_timing_sei(quill_bits *w, const quill_seq *seq)
{
    quill_bits_put(w, 1, 8); /* payloadType: pic_timing */
    quill_bits_put(w, 7, 8); /* payloadSize: 51 bits and the padding */
    /* No HRD: no removal or output delays. pic_struct 3 (top, bottom) or
     * 4 (bottom, top), each with two clock timestamps. */
    quill_bits_put(w, seq->field_order == QUILL_FIELD_TOP_FIRST ? 3 : 4, 4);
    quill_bits_put(w, 1, 1);  /* clock_timestamp_flag */
    quill_bits_put(w, 1, 2);  /* ct_type: interlaced */
    quill_bits_put(w, 0, 1);  /* nuit_field_based_flag */
    quill_bits_put(w, 0, 5);  /* counting_type */
    quill_bits_put(w, 0, 1);  /* full_timestamp_flag */
    quill_bits_put(w, 0, 1);  /* discontinuity_flag */
    quill_bits_put(w, 0, 1);  /* cnt_dropped_flag */
    quill_bits_put(w, 0, 8);  /* n_frames */
    quill_bits_put(w, 0, 1);  /* seconds_flag */
    quill_bits_put(w, 0, 24); /* time_offset (length 24 without HRD) */
    quill_bits_put(w, 0, 1);  /* clock_timestamp_flag of the second field */
    quill_bits_put(w, 1, 1);  /* bit_equal_to_one, then zeros to the byte */
    quill_bits_align_zero(w);
    quill_bits_trailing(w);
}

void quill_write_sps(quill_bits *w, const quill_seq *seq)
{
    // Profile 66 with constraint_set1 marks Constrained Baseline, which the PPS keeps to with
    // CAVLC, one slice group and no weighted prediction.
    quill_bits_put(w, 66, 8);   /* profile_idc: Baseline */
    quill_bits_put(w, 0xc0, 8); /* constraint_set0/1, Constrained Baseline */
    quill_bits_put(w, static_cast<uint32_t>(seq->level_idc), 8);
    quill_bits_ue(w, 0); /* seq_parameter_set_id */
    // Coded minus 4: 4 bits of frame_num write 0, and 5 bits write 1.
    quill_bits_ue(w, static_cast<uint32_t>(seq->log2_max_frame_num - 4));
    // pic_order_cnt_type 2 derives output order from frame_num, matching max_num_reorder_frames 0
    // below.
    quill_bits_ue(w, 2);                                    /* pic_order_cnt_type */
    quill_bits_ue(w, static_cast<uint32_t>(seq->max_refs)); /* max_num_ref_frames */
    quill_bits_put(w, 0, 1); /* gaps_in_frame_num_value_allowed_flag */
    quill_bits_ue(w, static_cast<uint32_t>(seq->mb_width - 1));
    quill_bits_ue(w, static_cast<uint32_t>(seq->mb_height - 1));
    quill_bits_put(w, 1, 1); /* frame_mbs_only_flag */
    quill_bits_put(w, 1, 1); /* direct_8x8_inference_flag */
    const bool crop = seq->crop_right || seq->crop_bottom;
    quill_bits_put(w, crop, 1);
    if (crop) {
        // Left and top offsets are 0. Right and bottom are already in the two-sample units of
        // 4:2:0 frame cropping.
        quill_bits_ue(w, 0);
        quill_bits_ue(w, static_cast<uint32_t>(seq->crop_right));
        quill_bits_ue(w, 0);
        quill_bits_ue(w, static_cast<uint32_t>(seq->crop_bottom));
    }
    quill_bits_put(w, 1, 1); /* vui_parameters_present_flag */
    write_vui_signal(w, seq);
    quill_bits_put(w, 0, 1);                 /* chroma_loc_info_present_flag */
    quill_bits_put(w, 1, 1);                 /* timing_info_present_flag */
    quill_bits_put(w, seq->fps_den, 32);     /* num_units_in_tick */
    // E.g. 30000/1001 frames a second gives num_units_in_tick 1001 and time_scale 60000.
    // quill_seq_init rejects an fps_num whose double would not fit 32 bits.
    quill_bits_put(w, seq->fps_num * 2, 32); /* time_scale: two ticks a frame */
    quill_bits_put(w, 0, 1);                 /* fixed_frame_rate_flag */
    quill_bits_put(w, 0, 1);                 /* nal_hrd_parameters_present_flag */
    quill_bits_put(w, 0, 1);                 /* vcl_hrd_parameters_present_flag */
    quill_bits_put(w, seq->field_order != QUILL_FIELD_PROGRESSIVE, 1); /* pic_struct_present_flag */
    quill_bits_put(w, 1, 1); /* bitstream_restriction_flag */
    quill_bits_put(w, 1, 1); /* motion_vectors_over_pic_boundaries_flag */
    quill_bits_ue(w, 0);     /* max_bytes_per_pic_denom */
    quill_bits_ue(w, 0);     /* max_bits_per_mb_denom */
    quill_bits_ue(w, 16);    /* log2_max_mv_length_horizontal */
    quill_bits_ue(w, 16);    /* log2_max_mv_length_vertical */
    quill_bits_ue(w, 0);     /* max_num_reorder_frames */
    quill_bits_ue(w, static_cast<uint32_t>(seq->max_refs)); /* max_dec_frame_buffering */
    quill_bits_trailing(w);
}

// One PPS for SPS 0 with one default reference and pic_init_qp 26, which every slice header's qp
// delta is relative to.
void quill_write_pps(quill_bits *w)
{
    quill_bits_ue(w, 0);     /* pic_parameter_set_id */
    quill_bits_ue(w, 0);     /* seq_parameter_set_id */
    quill_bits_put(w, 0, 1); /* entropy_coding_mode_flag: CAVLC */
    quill_bits_put(w, 0, 1); /* bottom_field_pic_order_in_frame_present_flag */
    quill_bits_ue(w, 0);     /* num_slice_groups_minus1 */
    quill_bits_ue(w, 0);     /* num_ref_idx_l0_default_active_minus1 */
    quill_bits_ue(w, 0);     /* num_ref_idx_l1_default_active_minus1 */
    quill_bits_put(w, 0, 1); /* weighted_pred_flag */
    quill_bits_put(w, 0, 2); /* weighted_bipred_idc */
    quill_bits_se(w, 0);     /* pic_init_qp_minus26 */
    quill_bits_se(w, 0);     /* pic_init_qs_minus26 */
    quill_bits_se(w, 0);     /* chroma_qp_index_offset */
    quill_bits_put(w, 1, 1); /* deblocking_filter_control_present_flag */
    quill_bits_put(w, 0, 1); /* constrained_intra_pred_flag */
    quill_bits_put(w, 0, 1); /* redundant_pic_cnt_present_flag */
    quill_bits_trailing(w);
}

void quill_write_slice_header(quill_bits *w, const quill_seq *seq, int idr, uint32_t frame_num,
                              uint32_t idr_pic_id, int qp, int deblock, int p_refs,
                              int alpha_offset_div2, int beta_offset_div2)
{
    quill_bits_ue(w, 0);              /* first_mb_in_slice */
    // slice_type 5 and 7 are P and I, declaring that every slice of the picture has that type.
    quill_bits_ue(w, p_refs ? 5 : 7); /* slice_type: P or I, whole picture */
    quill_bits_ue(w, 0);              /* pic_parameter_set_id */
    quill_bits_put(w, frame_num, seq->log2_max_frame_num);
    if (idr)
        quill_bits_ue(w, idr_pic_id);
    if (p_refs) {
        /* num_ref_idx_active_override_flag against the PPS default of 1 */
        quill_bits_put(w, p_refs != 1, 1);
        if (p_refs != 1)
            quill_bits_ue(w, static_cast<uint32_t>(p_refs - 1));
        quill_bits_put(w, 0, 1); /* ref_pic_list_modification_flag_l0 */
    }
    /* Every picture is a reference picture: dec_ref_pic_marking(). */
    if (idr) {
        quill_bits_put(w, 0, 1); /* no_output_of_prior_pics_flag */
        quill_bits_put(w, 0, 1); /* long_term_reference_flag */
    } else {
        quill_bits_put(w, 0, 1); /* adaptive_ref_pic_marking_mode_flag */
    }
    // E.g. qp 30 writes se(4).
    quill_bits_se(w, qp - 26);         /* slice_qp_delta from pic_init_qp 26 */
    // idc 0 enables the filter and carries the two offsets; idc 1 disables it and carries none.
    quill_bits_ue(w, deblock ? 0 : 1); /* disable_deblocking_filter_idc */
    if (deblock) {
        quill_bits_se(w, alpha_offset_div2);
        quill_bits_se(w, beta_offset_div2);
    }
}

namespace {

// Largest decoded picture buffer of a level, in macroblocks.
struct level_dpb {
    int idc;
    uint32_t max_dpb_mbs;
};

// Same ascending order as levels, which the scan in quill_level_max_refs relies on.
const level_dpb dpb_limits[] = {
    {10, 396},    {11, 900},    {12, 2376},   {13, 2376},   {20, 2376},   {21, 4752},
    {22, 8100},   {30, 8100},   {31, 18000},  {32, 20480},  {40, 32768},  {42, 34816},
    {50, 110400}, {51, 184320}, {52, 184320}, {60, 696320}, {61, 696320}, {62, 696320},
};

}  // namespace

int quill_level_max_refs(const quill_seq *seq)
{
    uint32_t mbs = 0;
    // Keeps the last entry at or below level_idc, so an idc between entries takes the lower
    // entry's limit.
    for (const level_dpb &l : dpb_limits)
        if (l.idc <= seq->level_idc)
            mbs = l.max_dpb_mbs;
    const uint32_t fs = static_cast<uint32_t>(seq->mb_width * seq->mb_height);
    // E.g. level 40 at 8160 macroblocks gives 32768 / 8160 = 4 references. A zero frame size, or a
    // buffer smaller than one frame, still yields 1.
    const uint32_t n = fs ? mbs / fs : 0;
    return n > 16 ? 16 : n < 1 ? 1 : static_cast<int>(n);
}

void quill_seq_set_refs(quill_seq *seq, int refs)
{
    const int limit = quill_level_max_refs(seq);
    seq->max_refs = refs < 1 ? 1 : refs > limit ? limit : refs;
    // From 15 references on, frame_num gets 5 bits (32 values) instead of 4 (16). E.g. asking for
    // 20 at a limit of 16 gives max_refs 16 and 5 bits.
    seq->log2_max_frame_num = seq->max_refs >= 15 ? 5 : 4;
}
