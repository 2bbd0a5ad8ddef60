/* quill front end: the records, operation tables and host functions that the
 * core offers its readers, filters and outputs. C-callable. */
#ifndef QUILL_HOST_H
#define QUILL_HOST_H

#include <stdint.h>

#include "quill.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Colour-space ids. The host handles 1 to CSP_MAX - 1; the flags are or-ed in. */
enum {
    CSP_NONE = 0,
    CSP_YUV420P = 1, /* Y, U, V; chroma halved both ways */
    CSP_YVU420P = 2, /* Y, V, U */
    CSP_NV12 = 3,    /* Y, interleaved UV; chroma halved both ways */
    CSP_YUV422P = 4, /* Y, U, V; chroma halved horizontally */
    CSP_YVU422P = 5,
    CSP_NV16 = 6,
    CSP_YUV444P = 7, /* Y, U, V; full-size chroma */
    CSP_YVU444P = 8,
    CSP_BGR24 = 9, /* packed, one plane */
    CSP_BGRA = 10,
    CSP_RGB24 = 11,
    CSP_MAX = 12,
    CSP_MASK = 0x0fff,
    CSP_BOTTOM_UP_FLAG = 0x1000,  /* rows are stored last row first */
    CSP_HIGH_DEPTH_FLAG = 0x2000, /* samples are 16-bit little-endian words */
    CSP_LIBAV_FLAG = 0x4000       /* the low bits hold a libavutil pixel format */
};

/* Log levels for quill_cli_log: lower is more important. */
enum { LOG_ERROR = 0, LOG_WARNING = 1, LOG_INFO = 2, LOG_DEBUG = 3 };

typedef struct frame_image {
    int colour_space;
    int width;
    int height;
    int plane_count;
    uint8_t *planes[4];
    int strides[4];
} frame_image;

typedef struct frame_pic {
    frame_image image;
    int64_t pts;
    int64_t duration;
    void *reader_data;
} frame_pic;

typedef struct stream_info {
    int colour_space;
    uint32_t rate_num;
    uint32_t rate_den;
    int full_range;
    int width;
    int height;
    int interlaced;
    int frame_count;
    uint32_t aspect_num;
    uint32_t aspect_den;
    int top_field_first;
    int simple_input; /* 1: frames are raw pictures that need no decoding */
    uint32_t time_base_num;
    uint32_t time_base_den;
    int variable_rate; /* set by the host before open_file */
    /* Significant bits per sample of CSP_HIGH_DEPTH_FLAG input (9 to 16);
     * 0 or 8 for 8-bit samples. */
    int bit_depth;
    /* 1 when the input states its sample range, limited or full. */
    int range_stated;
    /* Colour description as ISO/IEC 23091-2 code points (the values of the
     * H.264 VUI and of libavutil's AVColorPrimaries, AVColorTransferCharacteristic
     * and AVColorSpace); 0 when the input does not say. */
    int colour_primaries;
    int transfer_characteristics;
    int matrix_coefficients;
} stream_info;

typedef struct reader_options {
    const char *demuxer;      /* the reader name the host chose; readers ignore it */
    const char *format_name;  /* container format to force, or null */
    const char *frame_size;   /* "WxH" for raw input, or null */
    const char *pixel_format; /* pixel format name for raw input, or null */
} reader_options;

/* An input reader. Every slot returns 0 on success and nonzero on failure. */
typedef struct input_reader {
    int (*open_file)(const char *path, void **handle, stream_info *info, reader_options *opt);
    int (*picture_alloc)(frame_pic *pic, int colour_space, int width, int height);
    int (*read_frame)(frame_pic *pic, void *handle, int frame);
    int (*release_frame)(frame_pic *pic, void *handle); /* may be null */
    int (*picture_clean)(frame_pic *pic);
    int (*close_file)(void *handle);
} input_reader;

/* A video filter: one stage of the chain. `init` receives the chain head
 * (*handle and *filter), keeps both and writes its own state and table in
 * their place. `opt` is the filter's option text (writable; the filter may
 * split it in place). */
typedef struct filter_module {
    const char *name;
    void (*help)(int long_help); /* may be null */
    int (*init)(void **handle, struct filter_module *filter, stream_info *info, quill_param *param,
                char *opt);
    int (*get_frame)(void *handle, frame_pic *out, int frame);
    int (*release_frame)(void *handle, frame_pic *pic, int frame);
    void (*free_filter)(void *handle);
    struct filter_module *next; /* registry link; null in a filter's own table */
} filter_module;

/* One entry of the colour-space table. Plane p is
 * ceil(width / width_div[p]) * bytes_per_sample[p] bytes wide and
 * ceil(height / height_div[p]) rows high. */
typedef struct quill_csp {
    const char *name;
    int plane_count;
    int width_div[4];
    int height_div[4];
    int bytes_per_sample[4];
} quill_csp;

/* Indexed by colour-space id (without flags); entry 0 and ids at or above
 * CSP_MAX are not handled. */
extern const quill_csp quill_cli_csps[CSP_MAX];

/* Messages at a level above this are not printed. LOG_INFO by default. */
extern int quill_cli_log_level;
/* Messages logged at LOG_ERROR so far, printed or not. */
extern int quill_cli_error_count;

/* Called before a message is printed, when set: lets a progress line that
 * stands on standard error clear itself first. */
extern void (*quill_cli_before_log)(void);

void quill_cli_log(const char *module, int level, const char *fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Fills pic->image for the colour space and size and allocates its planes,
 * tightly packed. A colour space with CSP_LIBAV_FLAG allocates nothing: the
 * reader points the planes at its own memory. 0 on success, -1 on failure. */
int quill_cli_pic_alloc(frame_pic *pic, int colour_space, int width, int height);
/* Frees what quill_cli_pic_alloc allocated and clears the record; 0. */
int quill_cli_pic_clean(frame_pic *pic);
/* Copies the pixels, pts and duration between two pictures of one colour
 * space and size; 0 on success, -1 when the formats differ. */
int quill_cli_pic_copy(frame_pic *dst, const frame_pic *src);
/* Bytes of one plane; 0 for an unhandled colour space or plane, or for a
 * width or height above 2^20. */
int64_t quill_cli_pic_plane_size(int colour_space, int width, int height, int plane);

/* Divides *num and *den by their greatest common divisor. */
void quill_reduce_fraction(uint32_t *num, uint32_t *den);
void quill_reduce_fraction64(uint64_t *num, uint64_t *den);

/* The integer that `text` spells in full (base 10), else `def`. */
int quill_otoi(const char *text, int def);

/* Filter registry. */
void quill_register_vid_filter(filter_module *filter);
/* Registers the built-in filters once. */
void quill_register_vid_filters(void);
filter_module *quill_find_vid_filter(const char *name);
/* The first registered filter; the others follow through `next`. */
filter_module *quill_first_vid_filter(void);
/* Runs the init of the registered filter `name`; 0 on success. */
int quill_init_vid_filter(const char *name, void **handle, filter_module *filter, stream_info *info,
                          quill_param *param, char *opt);

#ifdef __cplusplus
}
#endif

#endif
