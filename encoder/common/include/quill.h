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
    int width;                 /* picture width in pixels, >= 1 */
    int height;                /* picture height in pixels, >= 1 */
    uint32_t fps_num;          /* frame rate, written as VUI timing */
    uint32_t fps_den;
    uint32_t timebase_num;     /* unit of the pts values handed in */
    uint32_t timebase_den;
    int keyint;                /* IDR every keyint pictures; 0 = first picture only */
} quill_param;

/* One NAL unit. `payload` starts with the 4-byte start code 00 00 00 01
 * followed by the escaped NAL unit; the NAL units of one call lie back to
 * back in one buffer, so an Annex B writer writes them in one go and a
 * length-prefixed writer overwrites each start code with the length. */
typedef struct quill_nal {
    int type;                  /* enum quill_nal_type */
    int ref_idc;
    uint8_t *payload;
    size_t size;               /* bytes of payload, start code included */
} quill_nal;

/* 8-bit 4:2:0 picture: luma plane then the two chroma planes (Cb, Cr). */
typedef struct quill_picture {
    const uint8_t *plane[3];
    int stride[3];
    int64_t pts;
} quill_picture;

typedef struct quill_frame_info {
    int64_t pts;
    int64_t dts;
    int keyframe;              /* 1 for an IDR picture */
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
int quill_encoder_encode(quill_encoder *enc, const quill_picture *pic,
                         quill_nal **nals, int *count, quill_frame_info *info);
void quill_encoder_close(quill_encoder *enc);

/* Name of the NAL escape kernel in use ("avx", "sse2", "mmx2" or "c"). */
const char *quill_escape_kernel_name(void);

#ifdef __cplusplus
}
#endif

#endif
