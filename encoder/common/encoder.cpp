// The encoding core: intra-only H.264 of I_PCM macroblocks, every NAL unit
// escaped by the kernel the function table chose.
#include <errno.h>
#include <string.h>

#include <new>

#include "bitwriter.h"
#include "dispatch.h"
#include "quill.h"
#include "syntax.h"

namespace {

constexpr int max_nals = 4;             /* SPS, PPS, SEI, slice */
constexpr int mb_pcm_bytes = 256 + 2 * 64;
constexpr uint8_t start_code[4] = {0, 0, 0, 1};

}  // namespace

struct quill_encoder {
    quill_seq seq;
    quill_functions fn;
    int keyint;
    int64_t pictures;       /* encoded so far */
    int64_t since_idr;      /* pictures since the last IDR */
    uint32_t idr_pic_id;
    quill_buf rbsp;         /* NAL header byte and RBSP of one NAL unit */
    quill_buf out;          /* start codes and escaped NAL units */
    quill_nal nals[max_nals];
    size_t nal_offset[max_nals];
    int nal_count;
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

/* Copies a size x size block at (x0, y0) of a plane, replicating the last
 * column and row for samples outside it. */
void copy_block(uint8_t *dst, int size, const uint8_t *plane, int stride,
                int pw, int ph, int x0, int y0)
{
    for (int j = 0; j < size; j++) {
        int y = y0 + j < ph ? y0 + j : ph - 1;
        const uint8_t *row = plane + static_cast<ptrdiff_t>(y) * stride;
        uint8_t *d = dst + j * size;
        if (x0 + size <= pw) {
            memcpy(d, row + x0, static_cast<size_t>(size));
        } else {
            for (int i = 0; i < size; i++)
                d[i] = row[x0 + i < pw ? x0 + i : pw - 1];
        }
    }
}

/* mb_type I_PCM (ue 25: 0000 11010) and the pcm_alignment_zero_bits that
 * follow it, for a macroblock that starts on a byte boundary. */
constexpr uint8_t mb_header_aligned[2] = {0x0d, 0x00};

void write_slice_data(quill_bits *w, const quill_seq *seq, const quill_picture *pic)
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
                quill_bits_ue(w, 25);       /* mb_type I_PCM */
                quill_bits_align_zero(w);   /* pcm_alignment_zero_bit */
                mb = quill_bits_claim(w, mb_pcm_bytes);
                if (!mb)
                    return;
            }
            copy_block(mb, 16, pic->plane[0], pic->stride[0], seq->width,
                       seq->height, mx * 16, my * 16);
            copy_block(mb + 256, 8, pic->plane[1], pic->stride[1], cw, ch,
                       mx * 8, my * 8);
            copy_block(mb + 320, 8, pic->plane[2], pic->stride[2], cw, ch,
                       mx * 8, my * 8);
        }
    }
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
    if (!param || param->keyint < 0 || param->timebase_num == 0 ||
        param->timebase_den == 0)
        return -EINVAL;
    quill_seq seq;
    int r = quill_seq_init(&seq, param->width, param->height, param->fps_num,
                           param->fps_den);
    if (r < 0)
        return r;
    quill_seq_set_signal(&seq, param);
    quill_encoder *e = new (std::nothrow) quill_encoder{};
    if (!e)
        return -ENOMEM;
    e->seq = seq;
    e->fn = *quill_functions_get();
    e->keyint = param->keyint;
    size_t mbs = static_cast<size_t>(seq.mb_width) * static_cast<size_t>(seq.mb_height);
    r = quill_buf_reserve(&e->rbsp, mbs * (mb_pcm_bytes + 2) + 64);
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

extern "C" int quill_encoder_encode(quill_encoder *enc, const quill_picture *pic,
                                    quill_nal **nals, int *count,
                                    quill_frame_info *info)
{
    if (!enc || !nals || !count || !picture_valid(&enc->seq, pic))
        return -EINVAL;
    begin_call(enc);
    const bool idr = enc->pictures == 0 ||
                     (enc->keyint > 0 && enc->since_idr >= enc->keyint);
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
    nal_begin(enc, &w, type, ref_idc);
    const uint32_t frame_num =
        idr ? 0 : static_cast<uint32_t>(enc->since_idr % max_frame_num);
    quill_write_slice_header(&w, &enc->seq, idr, frame_num, enc->idr_pic_id);
    write_slice_data(&w, &enc->seq, pic);
    quill_bits_trailing(&w);
    int r = nal_end(enc, &w, type, ref_idc);
    if (r < 0)
        return r;
    if (idr) {
        enc->idr_pic_id = (enc->idr_pic_id + 1) & 0xffff;
        enc->since_idr = 0;
    }
    enc->pictures++;
    enc->since_idr++;
    if (info) {
        info->pts = pic->pts;
        info->dts = pic->pts;
        info->keyframe = idr;
    }
    return finish_call(enc, nals, count);
}

extern "C" void quill_encoder_close(quill_encoder *enc)
{
    if (!enc)
        return;
    quill_buf_free(&enc->rbsp);
    quill_buf_free(&enc->out);
    delete enc;
}
