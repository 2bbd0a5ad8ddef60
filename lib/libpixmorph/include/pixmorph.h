/* libpixmorph: turns compressed camera frames into raw pictures.
 *
 * Callable from C and C++. One record per device; every call on one record
 * must come from one thread at a time. Failures return -1 and leave a
 * message beginning "pix-morph: " that pixmorph_get_error() returns. */
#ifndef PIXMORPH_H
#define PIXMORPH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PIXMORPH_API __attribute__((visibility("default")))
#else
#define PIXMORPH_API
#endif

/* V4L2-style four-character codes. */
#define PIXMORPH_FOURCC(a, b, c, d)                                       \
    ((uint32_t)(unsigned char)(a) | ((uint32_t)(unsigned char)(b) << 8) | \
     ((uint32_t)(unsigned char)(c) << 16) | ((uint32_t)(unsigned char)(d) << 24))

#define PIXMORPH_FMT_JPGL PIXMORPH_FOURCC('J', 'P', 'G', 'L') /* JPEG-lite */
#define PIXMORPH_FMT_SONX PIXMORPH_FOURCC('S', 'O', 'N', 'X') /* SN9C2028 compressed GBRG Bayer */
#define PIXMORPH_FMT_YUV420 \
    PIXMORPH_FOURCC('Y', 'U', '1', '2') /* planar Y, U, V; chroma w/2 x h/2 */
#define PIXMORPH_FMT_YVU420 PIXMORPH_FOURCC('Y', 'V', '1', '2') /* planar Y, V, U */
#define PIXMORPH_FMT_RGB24  PIXMORPH_FOURCC('R', 'G', 'B', '3')
#define PIXMORPH_FMT_BGR24  PIXMORPH_FOURCC('B', 'G', 'R', '3')
#define PIXMORPH_FMT_SGBRG8 PIXMORPH_FOURCC('G', 'B', 'R', 'G') /* raw 8-bit Bayer, G B / R G */
#define PIXMORPH_FMT_GREY   PIXMORPH_FOURCC('G', 'R', 'E', 'Y') /* full-range luminance */

/* Formats that cameras send. Packed 4:2:2 and the semi-planar formats need
 * an even width and height, as does any conversion to a 4:2:0 format. */
#define PIXMORPH_FMT_YUYV    PIXMORPH_FOURCC('Y', 'U', 'Y', 'V') /* packed 4:2:2 Y0 U Y1 V */
#define PIXMORPH_FMT_YVYU    PIXMORPH_FOURCC('Y', 'V', 'Y', 'U') /* Y0 V Y1 U */
#define PIXMORPH_FMT_UYVY    PIXMORPH_FOURCC('U', 'Y', 'V', 'Y') /* U Y0 V Y1 */
#define PIXMORPH_FMT_VYUY    PIXMORPH_FOURCC('V', 'Y', 'U', 'Y') /* V Y0 U Y1 */
#define PIXMORPH_FMT_NV12    PIXMORPH_FOURCC('N', 'V', '1', '2') /* Y plane, U V pairs w/2 x h/2 */
#define PIXMORPH_FMT_NV21    PIXMORPH_FOURCC('N', 'V', '2', '1') /* Y plane, V U pairs w/2 x h/2 */
#define PIXMORPH_FMT_NV16    PIXMORPH_FOURCC('N', 'V', '1', '6') /* Y plane, U V pairs w/2 x h */
#define PIXMORPH_FMT_NV61    PIXMORPH_FOURCC('N', 'V', '6', '1') /* Y plane, V U pairs w/2 x h */
#define PIXMORPH_FMT_RGB565  PIXMORPH_FOURCC('R', 'G', 'B', 'P') /* 16-bit little-endian r5 g6 b5 */
#define PIXMORPH_FMT_RGB565X PIXMORPH_FOURCC('R', 'G', 'B', 'R') /* 16-bit big-endian r5 g6 b5 */
#define PIXMORPH_FMT_SBGGR8  PIXMORPH_FOURCC('B', 'A', '8', '1') /* raw 8-bit Bayer, B G / G R */
#define PIXMORPH_FMT_SGRBG8  PIXMORPH_FOURCC('G', 'R', 'B', 'G') /* raw 8-bit Bayer, G R / B G */
#define PIXMORPH_FMT_SRGGB8  PIXMORPH_FOURCC('R', 'G', 'G', 'B') /* raw 8-bit Bayer, R G / G B */
#define PIXMORPH_FMT_MJPEG   PIXMORPH_FOURCC('M', 'J', 'P', 'G') /* Motion-JPEG frames */
#define PIXMORPH_FMT_JPEG    PIXMORPH_FOURCC('J', 'P', 'E', 'G') /* JFIF/JPEG frames */

/* How Y, U and V relate to R, G and B: for YUV sources (except GREY and
 * JPEG, whose own definitions hold) and for YUV destinations filled from RGB,
 * Bayer or JPEG sources. */
enum pixmorph_colorspace {
    PIXMORPH_COLORSPACE_BT601 = 0, /* the default */
    PIXMORPH_COLORSPACE_BT709 = 1
};
enum pixmorph_range {
    PIXMORPH_RANGE_LIMITED = 0, /* Y 16..235, U and V 16..240: the default */
    PIXMORPH_RANGE_FULL = 1     /* 0..255 */
};

#define PIXMORPH_ERROR_MSG_SIZE 256

struct pixmorph_data;

/* A new record with no decompressor program running; NULL when out of memory. */
PIXMORPH_API struct pixmorph_data *pixmorph_create(void);

/* Stops the record's decompressor program, if any, and frees the record.
 * NULL is accepted. */
PIXMORPH_API void pixmorph_destroy(struct pixmorph_data *data);

/* Names the decompressor program for frames in src_fmt; flags are passed to
 * the program with every frame. A NULL path removes the registration. Frames
 * in a format with a program go to that program, whatever the destination
 * format. Returns 0 or -1. */
PIXMORPH_API int pixmorph_set_helper(struct pixmorph_data *data, uint32_t src_fmt, const char *path,
                                     int flags);

/* Chooses the colour space and range of the record's YUV frames. Returns 0,
 * or -1 with the message set for an unknown value (nothing changed). */
PIXMORPH_API int pixmorph_set_colorimetry(struct pixmorph_data *data,
                                          enum pixmorph_colorspace colorspace,
                                          enum pixmorph_range range);

/* Whether this build converts MJPEG and JPEG frames (1) or not (0). */
PIXMORPH_API int pixmorph_has_jpeg(void);

/* Bounds every exchange with a decompressor program: a program that has not
 * taken the whole frame and answered within this many milliseconds is
 * killed, the frame fails and the next frame starts a fresh program. Also
 * bounds how long pixmorph_destroy() waits for a program to stop before it
 * kills it. The default is 5000. Returns 0, or -1 for a value below 1. */
PIXMORPH_API int pixmorph_set_helper_timeout(struct pixmorph_data *data, int milliseconds);

/* Bytes of one width x height frame in fmt (an uncompressed format), or -1
 * for an unknown format, a size below 1x1 or a frame above INT_MAX bytes. */
PIXMORPH_API int pixmorph_frame_size(uint32_t fmt, int width, int height);

/* The largest input one width x height frame in src_fmt can take (at most
 * INT_MAX), or -1 for a format whose data only a decompressor program knows,
 * or a size below 1x1. A frame read from a stream needs no more bytes. */
PIXMORPH_API int pixmorph_max_input_size(uint32_t src_fmt, int width, int height);

/* Converts one frame. Returns the number of bytes written to dst, or -1 with
 * the message set. When a frame decodes with errors (data truncated or
 * corrupt) the result is -1 but the whole destination frame is written:
 * pixmorph_last_written() tells how many bytes of dst hold output. */
PIXMORPH_API int pixmorph_convert(struct pixmorph_data *data, uint32_t src_fmt, uint32_t dst_fmt,
                                  int width, int height, const unsigned char *src, int src_size,
                                  unsigned char *dst, int dst_size);

/* Bytes of dst written by the last pixmorph_convert, even when it failed. */
PIXMORPH_API int pixmorph_last_written(const struct pixmorph_data *data);

/* The last error message ("" when none yet). */
PIXMORPH_API const char *pixmorph_get_error(const struct pixmorph_data *data);

#ifdef __cplusplus
}
#endif

#endif
