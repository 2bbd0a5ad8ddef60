// The encoding core: IDR pictures and P pictures over a sliding window of
// reference pictures, each at the QP rate control gives it (or I_PCM
// macroblocks only when lossless), every NAL unit escaped by the kernel the
// function table chose.
#include <errno.h>
#include <string.h>

#include <new>
#include <utility>

#include "bitwriter.h"
#include "deblock.h"
#include "deblock_choice.h"
#include "dispatch.h"
#include "encoder.h"
#include "frame.h"
#include "inter.h"
#include "macroblock.h"
#include "metrics.h"
#include "quill.h"
#include "ratecontrol.h"
#include "slice.h"
#include "syntax.h"

namespace {

constexpr int max_nals = 4; /* SPS, PPS, SEI, slice */
constexpr int mb_pcm_bytes = 256 + 2 * 64;
constexpr uint8_t start_code[4] = {0, 0, 0, 1};

}  // namespace

struct quill_encoder {
    quill_seq seq;
    quill_functions fn;
    int keyint;
    int64_t pictures;  /* encoded so far */
    int64_t since_idr; /* pictures since the last IDR */
    uint32_t idr_pic_id;
    quill_buf rbsp; /* NAL header byte and RBSP of one NAL unit */
    quill_buf out;  /* start codes and escaped NAL units */
    quill_nal nals[max_nals];
    size_t nal_offset[max_nals];
    int nal_count;
    quill_param param;
    quill_frame rec;                   /* reconstruction of the last picture */
    quill_filter_search filter;        /* the loop filter's trials */
    quill_filter_choice filter_choice; /* of the last picture coded */
    quill_buf slice_data;              /* slice data moved behind a rewritten header */
    quill_mb_ctx mb;
    quill_rc rc;
    quill_inter inter;
    quill_slice_coder *slices;
    int64_t last_pts;
    bool have_recon;
};

namespace {

void nal_begin(quill_encoder *e, quill_bits *w, int type, int ref_idc)
{
    e->rbsp.size = 0;
    quill_bits_init(w, &e->rbsp);
    quill_bits_put(w, static_cast<uint32_t>(ref_idc << 5 | type), 8);
}

/* Escapes the finished RBSP behind a start code and records the NAL. */
int nal_end(quill_encoder *e, quill_bits *w, int type, int ref_idc)
{
    if (w->err)
        return w->err;
    size_t at = e->out.size;
    int r = quill_buf_reserve(&e->out, sizeof start_code);
    if (r < 0)
        return r;
    memcpy(e->out.data + at, start_code, sizeof start_code);
    e->out.size += sizeof start_code;
    r = quill_buf_append_escaped(&e->out, &e->rbsp, e->fn.nal_escape);
    quill_functions_finish(&e->fn);
    if (r < 0)
        return r;
    quill_nal &n = e->nals[e->nal_count];
    n.type = type;
    n.ref_idc = ref_idc;
    n.size = e->out.size - at;
    e->nal_offset[e->nal_count++] = at;
    return 0;
}

int write_parameter_sets(quill_encoder *e)
{
    quill_bits w;
    nal_begin(e, &w, QUILL_NAL_SPS, 3);
    quill_write_sps(&w, &e->seq);
    int r = nal_end(e, &w, QUILL_NAL_SPS, 3);
    if (r < 0)
        return r;
    nal_begin(e, &w, QUILL_NAL_PPS, 3);
    quill_write_pps(&w);
    return nal_end(e, &w, QUILL_NAL_PPS, 3);
}

/* mb_type I_PCM (ue 25: 0000 11010) and the pcm_alignment_zero_bits that
 * follow it, for a macroblock that starts on a byte boundary. */
constexpr uint8_t mb_header_aligned[2] = {0x0d, 0x00};

void write_pcm_slice_data(quill_bits *w, const quill_seq *seq, const quill_picture *pic)
{
    const int cw = (seq->width + 1) / 2, ch = (seq->height + 1) / 2;
    for (int my = 0; my < seq->mb_height; my++) {
        for (int mx = 0; mx < seq->mb_width; mx++) {
            uint8_t *mb;
            if (w->n == 0) {
                /* every macroblock after the first: the samples left the
                 * writer aligned, so the header is two whole bytes */
                mb = quill_bits_claim(w, sizeof mb_header_aligned + mb_pcm_bytes);
                if (!mb)
                    return;
                memcpy(mb, mb_header_aligned, sizeof mb_header_aligned);
                mb += sizeof mb_header_aligned;
            } else {
                quill_bits_ue(w, 25);     /* mb_type I_PCM */
                quill_bits_align_zero(w); /* pcm_alignment_zero_bit */
                mb = quill_bits_claim(w, mb_pcm_bytes);
                if (!mb)
                    return;
            }
            quill_copy_block(mb, 16, 16, 16, pic->plane[0], pic->stride[0], seq->width, seq->height,
                             mx * 16, my * 16);
            quill_copy_block(mb + 256, 8, 8, 8, pic->plane[1], pic->stride[1], cw, ch, mx * 8,
                             my * 8);
            quill_copy_block(mb + 320, 8, 8, 8, pic->plane[2], pic->stride[2], cw, ch, mx * 8,
                             my * 8);
        }
    }
}

/* The lossless picture is its own reconstruction. */
void copy_to_recon(quill_frame *rec, const quill_seq *seq, const quill_picture *pic)
{
    const int cw = (seq->width + 1) / 2, ch = (seq->height + 1) / 2;
    for (int p = 0; p < 3; p++)
        quill_copy_block(rec->plane[p], rec->stride[p], rec->width[p], rec->height[p],
                         pic->plane[p], pic->stride[p], p ? cw : seq->width, p ? ch : seq->height,
                         0, 0);
}

void filter_row_coded(void *filter, int my)
{
    static_cast<quill_filter_search *>(filter)->row_coded(my);
}

/* Chooses the loop filter's strength for the coded picture and filters it.
 * A setting other than the one written puts a new slice header before the
 * slice data (`data_at`: its first bit), unless I_PCM samples, aligned to
 * the old header's length, would move. */
int filter_picture(quill_encoder *e, quill_bits *w, const quill_deblock_motion *motion,
                   size_t data_at, int type, int ref_idc, int idr, uint32_t frame_num, int qp,
                   bool p)
{
    const quill_seq &seq = e->seq;
    quill_frame *filtered = nullptr;
    /* intra pictures weigh the alpha and beta offsets apart too */
    quill_filter_choice fc = e->filter.choose(quill_slice_coder_pool(e->slices), &filtered, !p);
    bool pcm = false;
    for (int i = 0; i < seq.mb_width * seq.mb_height; i++)
        pcm |= e->mb.info[i].type == QUILL_MB_PCM;
    if (pcm) {
        fc = quill_filter_choice{0, 0};
        quill_deblock_picture(&e->fn.dsp, &e->rec, e->mb.info, seq.mb_width, seq.mb_height, motion,
                              0, 0);
    } else {
        /* the chosen trial, already filtered, becomes the reconstruction */
        std::swap(e->rec, *filtered);
    }
    e->filter_choice = fc;
    if (!fc.alpha_div2 && !fc.beta_div2)
        return 0;
    /* The slice data, its last partial byte too, moves aside. */
    const size_t end = 8 * e->rbsp.size + static_cast<size_t>(w->n);
    const quill_buf done = e->rbsp;
    e->rbsp = e->slice_data;
    e->slice_data = done;
    int r = quill_buf_reserve(&e->slice_data, 1);
    if (r < 0)
        return r;
    e->slice_data.data[e->slice_data.size] = static_cast<uint8_t>(w->acc << (8 - w->n));
    nal_begin(e, w, type, ref_idc);
    quill_write_slice_header(w, &seq, idr, frame_num, e->idr_pic_id, qp, true,
                             p ? e->inter.nref : 0, fc.alpha_div2, fc.beta_div2);
    quill_bits_copy(w, e->slice_data.data, data_at, end - data_at);
    return w->err;
}

void measure(const quill_encoder *e, const quill_picture *pic, quill_frame_info *info)
{
    const int w = e->seq.width, h = e->seq.height;
    for (int p = 0; p < 3; p++) {
        const int pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        info->sse[p] = quill_plane_sse(pic->plane[p], pic->stride[p], e->rec.plane[p],
                                       e->rec.stride[p], pw, ph);
        info->samples[p] = static_cast<uint64_t>(pw) * static_cast<uint64_t>(ph);
        info->psnr[p] = quill_psnr(info->sse[p], info->samples[p]);
    }
}

/* Whether the picture starts a new IDR: every keyint pictures, or at a
 * scene change no sooner than keyint_min after the last one. */
bool starts_idr(quill_encoder *e, const quill_picture *pic)
{
    const quill_param &p = e->param;
    const bool cut_check = p.scenecut > 0 && !p.lossless && p.keyint != 1;
    const bool cut =
        cut_check && quill_inter_scene_cut(&e->inter, pic, e->seq.width, e->seq.height, p.scenecut,
                                           quill_slice_coder_pool(e->slices));
    if (e->pictures == 0 || (e->keyint > 0 && e->since_idr >= e->keyint))
        return true;
    const int64_t min_gap = p.keyint_min > 0 ? p.keyint_min : p.keyint > 0 ? p.keyint / 10 : 0;
    return cut && e->since_idr >= min_gap;
}

bool picture_valid(const quill_seq *seq, const quill_picture *pic)
{
    if (!pic)
        return false;
    const int cw = (seq->width + 1) / 2;
    for (int i = 0; i < 3; i++)
        if (!pic->plane[i] || pic->stride[i] < (i ? cw : seq->width))
            return false;
    return true;
}

/* Points the NAL records into the output buffer, which may have moved. */
int finish_call(quill_encoder *e, quill_nal **nals, int *count)
{
    for (int i = 0; i < e->nal_count; i++)
        e->nals[i].payload = e->out.data + e->nal_offset[i];
    *nals = e->nals;
    *count = e->nal_count;
    return static_cast<int>(e->out.size);
}

void begin_call(quill_encoder *e)
{
    e->out.size = 0;
    e->nal_count = 0;
}

}  // namespace

extern "C" int quill_encoder_open(const quill_param *param, quill_encoder **out)
{
    if (!out)
        return -EINVAL;
    *out = nullptr;
    if (!param || param->keyint < 0 || param->timebase_num == 0 || param->timebase_den == 0 ||
        param->qp < 0 || param->qp > 51 || param->rd < 0 || param->rd > 2 || param->refs < 1 ||
        param->refs > QUILL_MAX_REFS || param->me < QUILL_ME_DIA || param->me > QUILL_ME_ESA ||
        param->merange < 4 || param->merange > 64 || param->subme < 0 || param->subme > 4 ||
        param->partitions < QUILL_PART_16x16 || param->partitions > QUILL_PART_ALL ||
        param->keyint_min < 0 || param->scenecut < 0 || param->scenecut > 100 ||
        param->threads < 0 || param->threads > QUILL_MAX_THREADS || quill_param_check(param))
        return -EINVAL;
    quill_seq seq;
    int r = quill_seq_init(&seq, param->width, param->height, param->fps_num, param->fps_den);
    if (r < 0)
        return r;
    quill_seq_set_signal(&seq, param);
    quill_seq_set_refs(&seq, param->refs);
    quill_encoder *e = new (std::nothrow) quill_encoder{};
    if (!e)
        return -ENOMEM;
    e->seq = seq;
    e->fn = *quill_functions_get();
    e->keyint = param->keyint;
    e->param = *param;
    size_t mbs = static_cast<size_t>(seq.mb_width) * static_cast<size_t>(seq.mb_height);
    r = quill_buf_reserve(&e->rbsp, mbs * (mb_pcm_bytes + 2) + 64);
    if (r >= 0)
        r = quill_frame_alloc(&e->rec, seq.mb_width, seq.mb_height);
    if (r >= 0)
        r = quill_mb_ctx_init(&e->mb, &e->fn.dsp, seq.mb_width, seq.mb_height);
    if (r >= 0)
        r = quill_inter_init(&e->inter, &e->fn.dsp, param, &seq);
    if (r >= 0)
        r = quill_slice_coder_new(&e->slices, param->threads, seq.mb_width, seq.mb_height);
    if (r >= 0) {
        r = e->filter.init(seq.mb_width, seq.mb_height);
    }
    if (r >= 0) {
        e->mb.rec = &e->rec;
        e->mb.rd = param->rd;
        quill_mb_ctx_set_qp(&e->mb, param->qp);
        r = quill_rc_init(&e->rc, param, &e->fn.dsp);
    }
    if (r < 0) {
        quill_encoder_close(e);
        return r;
    }
    *out = e;
    return 0;
}

extern "C" int quill_encoder_headers(quill_encoder *enc, quill_nal **nals, int *count)
{
    if (!enc || !nals || !count)
        return -EINVAL;
    begin_call(enc);
    int r = write_parameter_sets(enc);
    if (r < 0)
        return r;
    return finish_call(enc, nals, count);
}

extern "C" int quill_encoder_encode(quill_encoder *enc, const quill_picture *pic, quill_nal **nals,
                                    int *count, quill_frame_info *info)
{
    if (!enc || !nals || !count || !picture_valid(&enc->seq, pic))
        return -EINVAL;
    begin_call(enc);
    const bool idr = starts_idr(enc, pic);
    const bool lossless = enc->param.lossless != 0;
    /* Every picture after an IDR predicts from the pictures before it. */
    const bool p_slice = !idr && !lossless && enc->inter.nref > 0;
    const int frame_type = idr ? QUILL_FRAME_IDR : p_slice ? QUILL_FRAME_P : QUILL_FRAME_I;
    if (idr) {
        int r = write_parameter_sets(enc);
        if (r < 0)
            return r;
    }
    quill_bits w;
    if (enc->seq.field_order != QUILL_FIELD_PROGRESSIVE) {
        nal_begin(enc, &w, QUILL_NAL_SEI, 0);
        quill_write_pic_timing_sei(&w, &enc->seq);
        int r = nal_end(enc, &w, QUILL_NAL_SEI, 0);
        if (r < 0)
            return r;
    }
    const int type = idr ? QUILL_NAL_SLICE_IDR : QUILL_NAL_SLICE;
    const int ref_idc = idr ? 3 : 2;
    const uint32_t max_frame_num = 1u << enc->seq.log2_max_frame_num;
    const uint32_t frame_num = idr ? 0 : static_cast<uint32_t>(enc->since_idr % max_frame_num);
    /* The lossless stream keeps its original header: QP 26, no filter. */
    int qp = lossless ? 26
                      : quill_rc_picture_qp(&enc->rc, pic, frame_type,
                                            quill_slice_coder_pool(enc->slices));
    /* A picture the buffer model cannot take is coded again, coarser. */
    const size_t slice_at = enc->out.size;
    const int nals_before = enc->nal_count;
    bool prediction_only = false;
    for (;;) {
        nal_begin(enc, &w, type, ref_idc);
        const int p_refs = p_slice ? enc->inter.nref : 0;
        quill_write_slice_header(&w, &enc->seq, idr, frame_num, enc->idr_pic_id, qp, !lossless,
                                 p_refs);
        if (lossless) {
            write_pcm_slice_data(&w, &enc->seq, pic);
            copy_to_recon(&enc->rec, &enc->seq, pic);
        } else {
            quill_mb_ctx_set_qp(&enc->mb, qp);
            /* Intra pictures weigh each macroblock's QP too: at full RD,
             * and at rd 1 when every picture is intra. Between P pictures
             * the search pays little (on vtest 0.4 % of the bits for 30 %
             * more time at rd 1); in an all-intra stream 2.5 to 3.5 %.
             * P pictures keep one QP. */
            const bool all_intra = enc->param.keyint == 1;
            const int rd = enc->param.rd;
            enc->mb.mb_qp_range = p_slice || rd < 1 || (rd < 2 && !all_intra) ? 0 : 2;
            /* and below full RD, the intra pictures between P pictures
             * choose their modes as P pictures' intra macroblocks do */
            enc->mb.intra_quick = !p_slice && !all_intra && rd < 2;
            if (prediction_only)
                quill_mb_ctx_prediction_only(&enc->mb);
            const size_t data_at = 8 * enc->rbsp.size + static_cast<size_t>(w.n);
            /* the loop filter's first trials run as the rows are coded */
            quill_deblock_motion m = {};
            if (p_slice)
                m = quill_inter_deblock_motion(&enc->inter, &enc->mb);
            const quill_deblock_motion *motion = p_slice ? &m : nullptr;
            enc->filter.begin(&enc->fn.dsp, &enc->rec, enc->mb.info, motion, pic->plane,
                              pic->stride, enc->seq.width, enc->seq.height);
            const quill_row_hook hook = {filter_row_coded, &enc->filter};
            quill_slice_code(enc->slices, &w, &enc->mb, &enc->inter, pic, &enc->seq, p_slice,
                             &hook);
            enc->mb.intra_quick = false;
            int r = filter_picture(enc, &w, motion, data_at, type, ref_idc, idr, frame_num, qp,
                                   p_slice);
            if (r < 0)
                return r;
        }
        quill_bits_trailing(&w);
        int r = nal_end(enc, &w, type, ref_idc);
        if (r < 0)
            return r;
        const int retry =
            lossless ? -1 : quill_rc_retry_qp(&enc->rc, static_cast<int64_t>(enc->out.size));
        if (retry < 0)
            break;
        prediction_only = retry == QUILL_RC_PREDICTION_ONLY;
        qp = prediction_only ? 51 : retry;
        enc->out.size = slice_at;
        enc->nal_count = nals_before;
    }
    if (!lossless) {
        quill_rc_picture_done(&enc->rc, static_cast<int64_t>(enc->out.size));
        quill_mb_count_modes(&enc->mb);
        if (enc->filter_choice.alpha_div2 != enc->filter_choice.beta_div2)
            enc->mb.stats.filter_apart++;
    }
    if (idr) {
        enc->idr_pic_id = (enc->idr_pic_id + 1) & 0xffff;
        enc->since_idr = 0;
        quill_inter_reset(&enc->inter);
    }
    if (!lossless && enc->keyint != 1)
        quill_inter_add_ref(&enc->inter, &enc->rec, quill_slice_coder_pool(enc->slices));
    enc->pictures++;
    enc->since_idr++;
    enc->have_recon = true;
    enc->last_pts = pic->pts;
    if (info) {
        *info = quill_frame_info{};
        info->pts = pic->pts;
        info->dts = pic->pts;
        info->keyframe = idr;
        info->type = frame_type;
        info->qp = lossless ? 0 : qp;
        info->bytes = static_cast<int64_t>(enc->out.size);
        if (enc->param.psnr)
            measure(enc, pic, info);
        if (enc->param.ssim)
            info->ssim = quill_plane_ssim(pic->plane[0], pic->stride[0], enc->rec.plane[0],
                                          enc->rec.stride[0], enc->seq.width, enc->seq.height);
    }
    return finish_call(enc, nals, count);
}

extern "C" int quill_encoder_recon(quill_encoder *enc, quill_picture *out)
{
    if (!enc || !out || !enc->have_recon)
        return -EINVAL;
    for (int p = 0; p < 3; p++) {
        out->plane[p] = enc->rec.plane[p];
        out->stride[p] = enc->rec.stride[p];
    }
    out->pts = enc->last_pts;
    return 0;
}

const quill_mode_stats *quill_encoder_mode_stats(const quill_encoder *enc)
{
    return &enc->mb.stats;
}

extern "C" void quill_encoder_close(quill_encoder *enc)
{
    if (!enc)
        return;
    quill_frame_free(&enc->rec);
    quill_buf_free(&enc->slice_data);
    quill_mb_ctx_free(&enc->mb);
    quill_rc_free(&enc->rc);
    quill_inter_free(&enc->inter);
    quill_slice_coder_delete(enc->slices);
    quill_buf_free(&enc->rbsp);
    quill_buf_free(&enc->out);
    delete enc;
}
