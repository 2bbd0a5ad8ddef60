/* Rate control: the quantiser of each picture, from a complexity estimate
 * of the picture, its type and what the earlier pictures cost, under a
 * constant QP, a constant quality or an average bit rate, optionally within
 * a buffer model that must never run dry. */
#ifndef QUILL_RATECONTROL_H
#define QUILL_RATECONTROL_H

#include <stdint.h>

#include "dsp.h"
#include "quill.h"

/* Bits of one picture's cost model: bits = coef * complexity / qscale. */
struct quill_rc_predictor {
    double coef_sum, weight;
};

struct quill_rc {
    const quill_dsp *dsp;
    int mode; /* enum quill_rc_mode */
    int width, height, mbs;
    double qp_const; /* QUILL_RC_QP */
    bool intra_only; /* keyint 1: no picture is predicted from another */
    double crf_qscale;
    double frame_period; /* seconds */
    /* Average bit rate. */
    double target_per_frame; /* bits */
    double abr_window;       /* bits of lead or lag corrected over */
    double bits_total;
    double frames_done;
    double history_sum;    /* decayed sum of bits * qscale / (cplx^(1 - qcomp) * type factor) */
    double history_target; /* decayed sum of the targets of those pictures */
    /* Buffer model; vbv_size 0 when none. */
    double vbv_size, vbv_fill, vbv_per_frame;
    int64_t vbv_underflows;     /* pictures that did not fit even at QP 51 */
    quill_rc_predictor pred[2]; /* intra, inter */
    /* The picture being coded. */
    int cls;       /* 0 intra, 1 inter */
    double cplx;   /* per macroblock */
    double qscale; /* of the current attempt */
    int qp;
    bool last_resort; /* prediction only was asked for */
    uint8_t *prev;    /* luma of the previous source picture (width x height) */
    bool have_prev;
};

class quill_pool;

int quill_rc_init(quill_rc *rc, const quill_param *param, const quill_dsp *dsp);
void quill_rc_free(quill_rc *rc);

/* The QP of the next picture (enum quill_frame_type; anything but IDR and
 * I counts as inter). Call once per picture, before coding it; the pool's
 * threads, when given, share the estimate of the picture's cost. */
int quill_rc_picture_qp(quill_rc *rc, const quill_picture *pic, int frame_type, quill_pool *pool);
/* After coding the picture in `bytes` (all its NAL units): a higher QP to
 * code it again at when it does not fit the buffer, or -1 to keep it.
 * QUILL_RC_PREDICTION_ONLY when even QP 51 did not fit: code it again at
 * QP 51 with prediction alone, which always fits (quill_param_check sees
 * to that). */
enum { QUILL_RC_PREDICTION_ONLY = 52 };
int quill_rc_retry_qp(quill_rc *rc, int64_t bytes);
/* The picture as kept: its bytes enter the model and leave the buffer. */
void quill_rc_picture_done(quill_rc *rc, int64_t bytes);

/* An upper bound of the bits of a picture of this size coded with
 * prediction alone (Intra 16x16, no residual); the buffer model must allow
 * for it. */
double quill_rc_min_picture_bits(int width, int height);

/* Conversions between QP and the quantiser step it stands for. */
double quill_qp_to_qscale(double qp);
double quill_qscale_to_qp(double qscale);

#endif
