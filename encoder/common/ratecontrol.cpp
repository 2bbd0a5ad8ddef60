// Rate control. Each picture's complexity is estimated from its source: the
// SATD of every 8x8 luma block against its own mean (the intra cost) or,
// for inter pictures, against the same block of the previous picture when
// that is cheaper. The quantiser step follows complexity^(1 - qcomp): hard
// pictures get a coarser step, where their detail shows least.
//
// Constant quality fixes the scale of that curve (crf is the QP of an inter
// picture of reference complexity). An average bit rate chooses the scale
// that would have met the target over every picture so far and this one,
// assuming bits fall as 1 / qscale, and leans against the lead or lag the
// model leaves. The buffer model caps each picture at half of what the
// buffer holds when it is planned, and a picture that still does not fit
// is coded again at a higher QP.
#include "ratecontrol.h"

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <functional>

#include "frame.h"
#include "threads.h"

namespace {

constexpr double qcomp = 0.6;
/* Weight of each older picture in the scale an average bit rate chooses:
 * recent pictures tell most about the next; the lead or lag over the
 * whole stream is corrected over abr_window. */
constexpr double history_decay = 0.9;
/* Complexity (SATD per macroblock) at which crf is the QP of an inter picture. */
constexpr double reference_cplx = 1200;
/* Cost model before the first picture: bits = coef * complexity / qscale. */
constexpr double initial_coef[2] = {1.0, 0.5};

/* QP offset of each picture type from an inter picture at the same scale:
 * intra pictures are predicted from by what follows, so they are worth
 * more. Indexed by class: intra, inter. Constant QP applies it too, except
 * when every picture is intra: then nothing predicts from them and every
 * picture keeps the QP asked for. */
constexpr double type_qp_offset[2] = {-3.0, 0.0};

int picture_class(int frame_type)
{
    return frame_type == QUILL_FRAME_IDR || frame_type == QUILL_FRAME_I ? 0 : 1;
}

double type_factor(int cls) { return quill_qp_to_qscale(12 + type_qp_offset[cls]) / 0.85; }

double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

/* Sum of the per-block costs described above, over the whole picture; rows
 * of macroblocks on the pool's threads when one is given. */
double estimate_complexity(quill_rc *rc, const quill_picture *pic, bool inter, quill_pool *pool)
{
    const int mbw = (rc->width + 15) / 16, mbh = (rc->height + 15) / 16;
    const quill_cmp_fn satd8 = rc->dsp->satd[QUILL_PIXEL_8x8];
    std::atomic<int64_t> total{0}; /* whole numbers: the same in any order */
    auto row = [&](int my, int) {
        alignas(16) uint8_t cur[16 * 16], prev[16 * 16], flat[8 * 8];
        int64_t row_total = 0;
        for (int mx = 0; mx < mbw; mx++) {
            quill_copy_block(cur, 16, 16, 16, pic->plane[0], pic->stride[0], rc->width, rc->height,
                             mx * 16, my * 16);
            if (inter)
                quill_copy_block(prev, 16, 16, 16, rc->prev, rc->width, rc->width, rc->height,
                                 mx * 16, my * 16);
            for (int b = 0; b < 4; b++) {
                const int off = (b >> 1) * 8 * 16 + (b & 1) * 8;
                int sum = 0;
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                        sum += cur[off + y * 16 + x];
                memset(flat, (sum + 32) >> 6, sizeof flat);
                int cost = satd8(cur + off, 16, flat, 8);
                if (inter) {
                    const int c = satd8(cur + off, 16, prev + off, 16);
                    if (c < cost)
                        cost = c;
                }
                row_total += cost;
            }
        }
        total.fetch_add(row_total, std::memory_order_relaxed);
    };
    quill_for_each(pool, mbh, std::ref(row));
    return static_cast<double>(total.load());
}

void keep_previous(quill_rc *rc, const quill_picture *pic)
{
    for (int y = 0; y < rc->height; y++)
        memcpy(rc->prev + static_cast<size_t>(y) * static_cast<size_t>(rc->width),
               pic->plane[0] + static_cast<ptrdiff_t>(y) * pic->stride[0],
               static_cast<size_t>(rc->width));
    rc->have_prev = true;
}

double predictor_coef(const quill_rc_predictor &p, int cls)
{
    return p.weight > 0 ? p.coef_sum / p.weight : initial_coef[cls];
}

void predictor_update(quill_rc_predictor *p, double bits, double qscale, double cplx)
{
    if (cplx <= 0)
        return;
    p->coef_sum = p->coef_sum * 0.5 + bits * qscale / cplx;
    p->weight = p->weight * 0.5 + 1;
}

int qscale_to_qp_int(double qscale)
{
    return static_cast<int>(lround(clampd(quill_qscale_to_qp(qscale), 0, 51)));
}

thread_local char check_text[256];

const char *refuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

const char *refuse(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(check_text, sizeof check_text, fmt, ap);
    va_end(ap);
    return check_text;
}

bool named(const quill_param *param, const char *name)
{
    for (int i = 0;; i++) {
        const quill_param_desc *d = quill_param_describe(i);
        if (!d)
            return false;
        if (!strcmp(d->name, name))
            return param->named >> i & 1u;
    }
}

}  // namespace

double quill_qp_to_qscale(double qp) { return 0.85 * pow(2.0, (qp - 12) / 6); }

double quill_qscale_to_qp(double qscale) { return 12 + 6 * log2(qscale / 0.85); }

double quill_rc_min_picture_bits(int width, int height)
{
    /* mb_type (at most 5 bits), the chroma prediction mode (5), mb_qp_delta
     * (1) and the empty DC block (1 bit for nC 0, which it is with every
     * neighbour empty) make at most 12 bits a macroblock; the rest is room
     * for the parameter sets, an SEI and the slice header. */
    const double mbs = static_cast<double>((width + 15) / 16) * ((height + 15) / 16);
    return mbs * 12 + 2048;
}

extern "C" const char *quill_param_check(const quill_param *param)
{
    if (!param)
        return refuse("no parameters given");
    const quill_param &p = *param;
    const bool n_qp = named(param, "qp"), n_crf = named(param, "crf"),
               n_bitrate = named(param, "bitrate");
    if (n_qp && n_crf)
        return refuse("qp and crf cannot be combined: one sets a constant quantiser, the other a "
                      "constant quality");
    if (n_qp && n_bitrate)
        return refuse("qp and bitrate cannot be combined: a constant quantiser has no bit rate to "
                      "meet");
    if (n_crf && n_bitrate)
        return refuse("crf and bitrate cannot be combined: choose a constant quality or an "
                      "average bit rate");
    if (p.rc < QUILL_RC_QP || p.rc > QUILL_RC_BITRATE)
        return refuse("unknown rate control mode %d", p.rc);
    if (p.qp < 0 || p.qp > 51)
        return refuse("qp %d is outside 0 to 51", p.qp);
    if (!(p.crf >= 0 && p.crf <= 51))
        return refuse("crf %g is outside 0 to 51", p.crf);
    if (p.bitrate < 0 || p.maxrate < 0 || p.bufsize < 0)
        return refuse("bitrate, maxrate and bufsize cannot be negative");
    if (p.rc == QUILL_RC_BITRATE && p.bitrate == 0)
        return refuse("bitrate must be above 0 kbit/s for average bit rate control");
    const char *buffer_name = p.maxrate ? "maxrate" : "bufsize";
    if (p.lossless && (p.rc == QUILL_RC_BITRATE || p.maxrate || p.bufsize || n_crf))
        return refuse("lossless and %s cannot be combined: lossless pictures take the bits they "
                      "need",
                      p.rc == QUILL_RC_BITRATE ? "bitrate"
                      : p.maxrate || p.bufsize ? buffer_name
                                               : "crf");
    if (p.rc == QUILL_RC_QP && (p.maxrate || p.bufsize))
        return refuse("qp and %s cannot be combined: a constant quantiser cannot keep to a buffer",
                      buffer_name);
    if (p.bufsize && !p.maxrate)
        return refuse("bufsize needs maxrate: the buffer fills at maxrate");
    if (p.maxrate && !p.bufsize)
        return refuse("maxrate needs bufsize: the buffer model needs its size");
    if (p.rc == QUILL_RC_BITRATE && p.maxrate && p.maxrate < p.bitrate)
        return refuse("maxrate %d kbit/s is below bitrate %d kbit/s: the buffer could not carry "
                      "the average",
                      p.maxrate, p.bitrate);
    if (p.preset < QUILL_PRESET_FASTEST || p.preset > QUILL_PRESET_SLOWEST)
        return refuse("unknown preset %d", p.preset);
    if (p.maxrate && p.width > 0 && p.height > 0 && p.fps_num && p.fps_den) {
        const double min_bits = quill_rc_min_picture_bits(p.width, p.height);
        if (p.bufsize * 1000.0 < min_bits)
            return refuse("bufsize %d kbit cannot hold one %dx%d picture (at least %.0f kbit)",
                          p.bufsize, p.width, p.height, ceil(min_bits / 1000));
        const double fps = static_cast<double>(p.fps_num) / p.fps_den;
        if (p.maxrate * 1000.0 / fps < min_bits)
            return refuse(
                "maxrate %d kbit/s cannot carry one %dx%d picture a frame at %.3g fps (at "
                "least %.0f kbit/s)",
                p.maxrate, p.width, p.height, fps, ceil(min_bits * fps / 1000));
    }
    return nullptr;
}

int quill_rc_init(quill_rc *rc, const quill_param *param, const quill_dsp *dsp)
{
    *rc = quill_rc{};
    rc->dsp = dsp;
    rc->mode = param->rc;
    rc->width = param->width;
    rc->height = param->height;
    rc->mbs = ((param->width + 15) / 16) * ((param->height + 15) / 16);
    rc->qp_const = param->qp;
    rc->intra_only = param->keyint == 1;
    rc->crf_qscale = quill_qp_to_qscale(param->crf);
    const double fps = static_cast<double>(param->fps_num) / param->fps_den;
    rc->frame_period = 1 / fps;
    rc->target_per_frame = param->bitrate * 1000.0 / fps;
    rc->abr_window = param->bitrate * 1000.0;
    if (param->maxrate > 0 && param->bufsize > 0) {
        rc->vbv_size = param->bufsize * 1000.0;
        rc->vbv_fill = rc->vbv_size;
        rc->vbv_per_frame = param->maxrate * 1000.0 / fps;
    }
    if (rc->mode != QUILL_RC_QP) {
        rc->prev = static_cast<uint8_t *>(
            malloc(static_cast<size_t>(param->width) * static_cast<size_t>(param->height)));
        if (!rc->prev)
            return -ENOMEM;
    }
    return 0;
}

void quill_rc_free(quill_rc *rc)
{
    free(rc->prev);
    rc->prev = nullptr;
}

int quill_rc_picture_qp(quill_rc *rc, const quill_picture *pic, int frame_type, quill_pool *pool)
{
    rc->cls = picture_class(frame_type);
    rc->last_resort = false;
    if (rc->mode == QUILL_RC_QP) {
        const double offset = rc->intra_only ? 0 : type_qp_offset[rc->cls];
        rc->qp = static_cast<int>(lround(clampd(rc->qp_const + offset, 0, 51)));
        rc->qscale = quill_qp_to_qscale(rc->qp);
        return rc->qp;
    }
    const bool inter = rc->cls == 1 && rc->have_prev;
    rc->cplx = estimate_complexity(rc, pic, inter, pool) / rc->mbs;
    if (rc->cplx < 16)
        rc->cplx = 16; /* a flat picture still costs its headers */
    keep_previous(rc, pic);
    const double base = pow(rc->cplx / reference_cplx, 1 - qcomp) * type_factor(rc->cls);
    const double coef = predictor_coef(rc->pred[rc->cls], rc->cls);
    const double cplx_total = rc->cplx * rc->mbs;
    double q;
    if (rc->mode == QUILL_RC_CRF) {
        q = rc->crf_qscale * base;
    } else {
        const double target = rc->history_target * history_decay + rc->target_per_frame;
        const double rf = target / (rc->history_sum * history_decay + coef * cplx_total / base);
        q = base / rf;
        const double lead = rc->bits_total - rc->target_per_frame * rc->frames_done;
        q *= clampd(1 + lead / rc->abr_window, 0.5, 2.0);
    }
    if (rc->vbv_size > 0) {
        const double most = rc->vbv_fill * 0.5;
        if (coef * cplx_total / q > most)
            q = coef * cplx_total / most;
    }
    rc->qp = qscale_to_qp_int(q);
    rc->qscale = quill_qp_to_qscale(rc->qp);
    return rc->qp;
}

int quill_rc_retry_qp(quill_rc *rc, int64_t bytes)
{
    const double bits = static_cast<double>(bytes) * 8;
    if (rc->vbv_size <= 0 || bits <= rc->vbv_fill || rc->last_resort)
        return -1;
    if (rc->qp >= 51) {
        rc->last_resort = true;
        return QUILL_RC_PREDICTION_ONLY;
    }
    predictor_update(&rc->pred[rc->cls], bits, rc->qscale, rc->cplx * rc->mbs);
    const double q = rc->qscale * bits / (0.7 * rc->vbv_fill);
    int qp = qscale_to_qp_int(q);
    if (qp <= rc->qp)
        qp = rc->qp + 1;
    rc->qp = qp > 51 ? 51 : qp;
    rc->qscale = quill_qp_to_qscale(rc->qp);
    return rc->qp;
}

void quill_rc_picture_done(quill_rc *rc, int64_t bytes)
{
    const double bits = static_cast<double>(bytes) * 8;
    if (rc->mode != QUILL_RC_QP && !rc->last_resort) {
        const double cplx_total = rc->cplx * rc->mbs;
        predictor_update(&rc->pred[rc->cls], bits, rc->qscale, cplx_total);
        const double base = pow(rc->cplx / reference_cplx, 1 - qcomp) * type_factor(rc->cls);
        rc->history_sum = rc->history_sum * history_decay + bits * rc->qscale / base;
        rc->history_target = rc->history_target * history_decay + rc->target_per_frame;
    }
    rc->bits_total += bits;
    rc->frames_done++;
    if (rc->vbv_size > 0) {
        double fill = rc->vbv_fill - bits;
        if (fill < 0) {
            rc->vbv_underflows++;
            fill = 0;
        }
        fill += rc->vbv_per_frame;
        rc->vbv_fill = fill > rc->vbv_size ? rc->vbv_size : fill;
    }
}
