/* libquill: the encoding library under the quill front end. C-callable. */
#ifndef QUILL_H
#define QUILL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* NAL unit types written by the encoder. */
enum quill_nal_type {
    QUILL_NAL_SLICE = 1,
    QUILL_NAL_SLICE_IDR = 5,
    QUILL_NAL_SEI = 6,
    QUILL_NAL_SPS = 7,
    QUILL_NAL_PPS = 8,
};

typedef struct quill_param {
    int width;        /* picture width in pixels, >= 1 */
    int height;       /* picture height in pixels, >= 1 */
    uint32_t fps_num; /* frame rate, written as VUI timing */
    uint32_t fps_den;
    uint32_t timebase_num; /* unit of the pts values handed in */
    uint32_t timebase_den;
    int keyint; /* IDR every keyint pictures; 0 = first picture only */
    /* Fields below: set them with quill_param_default first. */
    int qp;       /* constant quantiser of QUILL_RC_QP, 0..51 (default 23) */
    int lossless; /* 1: every macroblock as raw samples (I_PCM) */
    int psnr;     /* 1: PSNR of each picture in quill_frame_info */
    int ssim;     /* 1: SSIM of each picture in quill_frame_info */
    int rd;       /* mode decision: 0 by SATD, 1 rate-distortion on
                                  the best candidates (default), 2 full */
    /* Video signal description for the VUI; zero leaves each part out. */
    int range;        /* enum quill_range */
    uint32_t sar_num; /* sample aspect ratio; 0 = not written */
    uint32_t sar_den;
    /* ISO/IEC 23091-2 code points (as libavutil's AVColorPrimaries,
     * AVColorTransferCharacteristic, AVColorSpace); 0 or 2 = unspecified.
     * Written as a colour description when any of the three is given. */
    int colour_primaries;
    int transfer_characteristics;
    int matrix_coefficients;
    /* enum quill_field_order: for interlaced material coded as frames, a
     * picture timing SEI before each picture tells the field order. */
    int field_order;
    /* Inter prediction (P pictures); the defaults are the medium preset's. */
    int refs;       /* reference pictures, 1..16 (default 3) */
    int me;         /* enum quill_me: integer search pattern (default hex) */
    int merange;    /* search range in full samples, 4..64 (default 16) */
    int subme;      /* sub-sample refinement, 0..4 (default 3): 0 full samples
                       only, 1 half, 2 quarter, 3 and 4 more thorough */
    int partitions; /* enum quill_partitions (default QUILL_PART_8x8) */
    int keyint_min; /* no scene-cut IDR sooner than this after the last one
                       (0: keyint / 10) */
    int scenecut;   /* scene-change sensitivity 0..100; 0 never cuts (default 40) */
    /* Rate control: how each picture's quantiser is chosen. */
    int rc;         /* enum quill_rc_mode; quill_param_parse of "qp", "crf" or
                       "bitrate" selects the mode (default QUILL_RC_CRF) */
    double crf;     /* constant quality 0..51, like a QP (default 23) */
    int bitrate;    /* average kbit/s of QUILL_RC_BITRATE */
    int maxrate;    /* buffer model: fills at maxrate kbit/s ... */
    int bufsize;    /* ... up to bufsize kbit; each picture's bits leave it,
                       and it never runs dry. 0 and 0: no buffer model */
    int preset;     /* enum quill_preset: set by name, it chooses me, merange,
                       subme, partitions, refs and rd, except those set by
                       name too (in any order) */
    int threads;    /* threads coding each picture, 1..QUILL_MAX_THREADS; 0 (the
                       default) one per processor. The stream is the same
                       for every count. */
    uint32_t named; /* parameters set through quill_param_parse, one bit per
                       index of quill_param_describe; keep it 0 otherwise */
} quill_param;

/* Most threads quill_param.threads may ask for. */
#define QUILL_MAX_THREADS 64

/* Rate control of quill_param.rc. */
enum quill_rc_mode {
    QUILL_RC_QP = 0,      /* constant quantiser qp */
    QUILL_RC_CRF = 1,     /* constant quality crf, QP following complexity */
    QUILL_RC_BITRATE = 2, /* average bit rate */
};

/* Speed presets of quill_param.preset, fastest first. */
enum quill_preset {
    QUILL_PRESET_FASTEST = 0,
    QUILL_PRESET_FAST = 1,
    QUILL_PRESET_MEDIUM = 2,
    QUILL_PRESET_SLOW = 3,
    QUILL_PRESET_SLOWEST = 4,
};

/* Integer motion search of quill_param.me. */
enum quill_me {
    QUILL_ME_DIA = 0, /* small diamond */
    QUILL_ME_HEX = 1, /* hexagon, then a small diamond */
    QUILL_ME_ESA = 2, /* every position in range */
};

/* Macroblock partitions of P pictures tried by quill_param.partitions. */
enum quill_partitions {
    QUILL_PART_16x16 = 0, /* 16x16 only */
    QUILL_PART_8x8 = 1,   /* 16x16, 16x8, 8x16 and 8x8 */
    QUILL_PART_ALL = 2,   /* and the 8x4, 4x8 and 4x4 sub-partitions */
};

enum quill_field_order {
    QUILL_FIELD_PROGRESSIVE = 0, /* nothing written */
    QUILL_FIELD_TOP_FIRST = 1,
    QUILL_FIELD_BOTTOM_FIRST = 2,
};

/* Sample range of quill_param.range; the values of libavutil's AVColorRange. */
enum quill_range {
    QUILL_RANGE_UNSPECIFIED = 0, /* no video signal type written */
    QUILL_RANGE_LIMITED = 1,     /* 16-235 luma */
    QUILL_RANGE_FULL = 2,        /* 0-255 */
};

/* Result codes of quill_param_parse. */
enum quill_param_result {
    QUILL_PARAM_OK = 0,
    QUILL_PARAM_BAD_NAME = -1,
    QUILL_PARAM_BAD_VALUE = -2,
};

/* Defaults: 25 fps, time base 1/25, keyint 250, constant quality (crf 23;
 * qp 23 for constant QP), the medium preset (rd 1 and the inter settings
 * documented in quill_param), no analysis; width and height 0 (to be set). */
void quill_param_default(quill_param *param);
/* Sets the parameter `name` ("qp", "keyint", "lossless", ...) from text;
 * a flag takes "1"/"0", "yes"/"no", "true"/"false", or no value for 1; a
 * choice takes one of its names ("hex") and stores its index (the enum).
 * On failure the parameter is left alone and quill_param_error() says what
 * was wrong, naming the parameter and what it accepts. */
int quill_param_parse(quill_param *param, const char *name, const char *value);
/* The message of the last failed quill_param_parse of this thread. */
const char *quill_param_error(void);
/* Checks the settings as a whole: NULL when they work together, else one
 * line naming the parameters that conflict (qp with bitrate, bufsize
 * without maxrate, a buffer too small for one picture of width x height,
 * ...). The picture-size checks need width, height and fps. Valid until
 * the next call in this thread. quill_encoder_open refuses what this
 * refuses. */
const char *quill_param_check(const quill_param *param);

/* Description of one parameter, for help texts: NULL past the last. */
typedef struct quill_param_desc {
    const char *name;
    const char *help;
    int min, max; /* range of an integer or real; 0, 1 for a flag; choice indexes */
    int is_flag;
    const char *choices; /* a choice's names, comma-separated; NULL otherwise */
    int is_real;         /* a decimal number (a double in quill_param) */
} quill_param_desc;
const quill_param_desc *quill_param_describe(int index);

/* One NAL unit. `payload` starts with the 4-byte start code 00 00 00 01
 * followed by the escaped NAL unit; the NAL units of one call lie back to
 * back in one buffer, so an Annex B writer writes them in one go and a
 * length-prefixed writer overwrites each start code with the length. */
typedef struct quill_nal {
    int type; /* enum quill_nal_type */
    int ref_idc;
    uint8_t *payload;
    size_t size; /* bytes of payload, start code included */
} quill_nal;

/* 8-bit 4:2:0 picture: luma plane then the two chroma planes (Cb, Cr). */
typedef struct quill_picture {
    const uint8_t *plane[3];
    int stride[3];
    int64_t pts;
} quill_picture;

enum quill_frame_type {
    QUILL_FRAME_IDR = 1,
    QUILL_FRAME_I = 2,
    QUILL_FRAME_P = 3,
};

typedef struct quill_frame_info {
    int64_t pts;
    int64_t dts;
    int keyframe; /* 1 for an IDR picture */
    int type;     /* enum quill_frame_type */
    int qp;
    int64_t bytes; /* of this picture's NAL units, start codes included */
    /* Filled when quill_param asked for them, 0 otherwise. PSNR in dB
     * (100 for identical planes), over the visible picture. */
    double psnr[3];      /* Y, Cb, Cr */
    uint64_t sse[3];     /* squared errors behind psnr */
    uint64_t samples[3]; /* samples compared per plane */
    double ssim;         /* luma */
} quill_frame_info;

typedef struct quill_encoder quill_encoder;

/* Every function returns 0 (or a byte count where noted) on success and a
 * negative value on failure; none throws. Pointers handed out stay valid
 * until the next call on the same encoder. */
int quill_encoder_open(const quill_param *param, quill_encoder **out);
/* SPS and PPS. Returns the total byte count of *nals. */
int quill_encoder_headers(quill_encoder *enc, quill_nal **nals, int *count);
/* Encodes one picture (SPS and PPS are repeated before every IDR).
 * Returns the total byte count of *nals. */
int quill_encoder_encode(quill_encoder *enc, const quill_picture *pic, quill_nal **nals, int *count,
                         quill_frame_info *info);
/* The reconstruction of the last encoded picture (after the loop filter),
 * as a decoder outputs it: planes of at least the picture size rounded up
 * to even. Valid until the next call on the encoder. */
int quill_encoder_recon(quill_encoder *enc, quill_picture *out);
void quill_encoder_close(quill_encoder *enc);

/* Name of the NAL escape kernel in use ("avx", "sse2", "mmx2" or "c"). */
const char *quill_escape_kernel_name(void);

#ifdef __cplusplus
}
#endif

#endif
