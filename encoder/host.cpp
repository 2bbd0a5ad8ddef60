// Host functions that readers and filters call: logging, pictures, colour
// spaces and small number helpers.
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quill_host.h"

extern "C" {

// Messages with a level above this are not printed.
int quill_cli_log_level = LOG_INFO;
// Counts every message at LOG_ERROR or below, including those the level filter hides.
int quill_cli_error_count;
// Optional hook, called only for messages that will be printed, just before the text.
void (*quill_cli_before_log)(void);

// Indexed by colour-space id, with entry 0 as the empty CSP_NONE slot. The three arrays are
// per-plane width divisor, height divisor and bytes per sample. For example, i422 halves only
// chroma width, and nv12's second plane holds 2-byte interleaved chroma.
const quill_csp quill_cli_csps[CSP_MAX] = {
    {nullptr, 0, {}, {}, {}},
    {"i420", 3, {1, 2, 2}, {1, 2, 2}, {1, 1, 1}},
    {"yv12", 3, {1, 2, 2}, {1, 2, 2}, {1, 1, 1}},
    {"nv12", 2, {1, 2}, {1, 2}, {1, 2}},
    {"i422", 3, {1, 2, 2}, {1, 1, 1}, {1, 1, 1}},
    {"yv16", 3, {1, 2, 2}, {1, 1, 1}, {1, 1, 1}},
    {"nv16", 2, {1, 2}, {1, 1}, {1, 2}},
    {"i444", 3, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
    {"yv24", 3, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
    {"bgr", 1, {1}, {1}, {3}},
    {"bgra", 1, {1}, {1}, {4}},
    {"rgb", 1, {1}, {1}, {3}},
};

void quill_cli_log(const char *module, int level, const char *fmt, ...)
{
    static const char *const names[] = {"error", "warning", "info", "debug"};
    // The error is counted before the level check, so suppressed errors still count.
    if (level <= LOG_ERROR)
        quill_cli_error_count++;
    if (level > quill_cli_log_level)
        return;
    if (quill_cli_before_log)
        quill_cli_before_log();
    const char *name = level >= 0 && level <= LOG_DEBUG ? names[level] : "unknown";
    fprintf(stderr, "%s [%s]: ", module ? module : "quill", name);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// Returns null for libav-flagged spaces, ids outside the table, and high depth on any layout other
// than planar YUV.
static const quill_csp *csp_entry(int colour_space)
{
    if (colour_space & CSP_LIBAV_FLAG)
        return nullptr;
    int id = colour_space & CSP_MASK;
    if (id <= CSP_NONE || id >= CSP_MAX)
        return nullptr;
    // 16-bit samples exist for the planar YUV layouts only.
    if ((colour_space & CSP_HIGH_DEPTH_FLAG) && id != CSP_YUV420P && id != CSP_YUV422P &&
        id != CSP_YUV444P)
        return nullptr;
    return &quill_cli_csps[id];
}

// Bytes per row: the width divided by the plane's divisor, rounded up, times the sample size
// (doubled at high depth). For example, i420 plane 1 at width 1921 gives 961 bytes, or 1922 at
// high depth.
static int64_t plane_stride(const quill_csp *c, int colour_space, int width, int plane)
{
    int div = c->width_div[plane];
    int sample = c->bytes_per_sample[plane] * (colour_space & CSP_HIGH_DEPTH_FLAG ? 2 : 1);
    return ((int64_t)width + div - 1) / div * sample;
}

// Rows are rounded up in the same way, so height 1081 gives 541 chroma rows in i420.
static int64_t plane_rows(const quill_csp *c, int height, int plane)
{
    int div = c->height_div[plane];
    return ((int64_t)height + div - 1) / div;
}

// Larger dimensions are refused, so that sizes never overflow.
static const int max_dimension = 1 << 20;

// Returns 0 for any unusable input. For example, i420 at 1920x1080 gives 2073600 for plane 0 and
// 518400 for planes 1 and 2.
int64_t quill_cli_pic_plane_size(int colour_space, int width, int height, int plane)
{
    const quill_csp *c = csp_entry(colour_space);
    if (!c || plane < 0 || plane >= c->plane_count || width <= 0 || height <= 0 ||
        width > max_dimension || height > max_dimension)
        return 0;
    return plane_stride(c, colour_space, width, plane) * plane_rows(c, height, plane);
}

static const int64_t plane_align = 64;
// Largest picture the host allocates: keeps every size and stride in range.
static const int64_t max_picture_bytes = (int64_t)1 << 31;

// All planes share one block, each starting at a 64-byte-aligned offset. A libav-flagged picture
// only records its format and size, and its planes stay null.
int quill_cli_pic_alloc(frame_pic *pic, int colour_space, int width, int height)
{
    memset(pic, 0, sizeof(*pic));
    pic->image.colour_space = colour_space;
    pic->image.width = width;
    pic->image.height = height;
    if (colour_space & CSP_LIBAV_FLAG)
        return 0;
    const quill_csp *c = csp_entry(colour_space);
    if (!c || width <= 0 || height <= 0 || width > max_dimension || height > max_dimension)
        return -1;
    int64_t offsets[4] = {};
    int64_t total = 0;
    for (int p = 0; p < c->plane_count; p++) {
        offsets[p] = total;
        // Each plane is padded to a multiple of 64. For example, i420 at 100x100 gives planes of
        // 10000 and 2500 bytes, offsets 0, 10048 and 12608, and a total of 15168.
        total += (quill_cli_pic_plane_size(colour_space, width, height, p) + plane_align - 1) /
                 plane_align * plane_align;
        // Checked after every plane, so the running total stays far below overflow and strides fit
        // in an int.
        if (total > max_picture_bytes)
            return -1;
    }
    void *block = nullptr;
    // On failure the planes stay null from the memset, and plane_count stays 0.
    if (posix_memalign(&block, plane_align, (size_t)total))
        return -1;
    pic->image.plane_count = c->plane_count;
    for (int p = 0; p < c->plane_count; p++) {
        pic->image.planes[p] = (uint8_t *)block + offsets[p];
        pic->image.strides[p] = (int)plane_stride(c, colour_space, width, p);
    }
    return 0;
}

// planes[0] is the start of the single block, so freeing it releases every plane. Zeroing makes a
// second clean free only null.
int quill_cli_pic_clean(frame_pic *pic)
{
    if (!(pic->image.colour_space & CSP_LIBAV_FLAG))
        free(pic->image.planes[0]);
    memset(pic, 0, sizeof(*pic));
    return 0;
}

// Both pictures must share format, size and plane count. Only each row's pixel bytes are copied,
// never the stride padding.
int quill_cli_pic_copy(frame_pic *dst, const frame_pic *src)
{
    const frame_image *d = &dst->image, *s = &src->image;
    const quill_csp *c = csp_entry(s->colour_space);
    if (!c || d->colour_space != s->colour_space || d->width != s->width ||
        d->height != s->height || d->plane_count != s->plane_count)
        return -1;
    for (int p = 0; p < c->plane_count; p++) {
        int64_t row = plane_stride(c, s->colour_space, s->width, p);
        int64_t rows = plane_rows(c, s->height, p);
        // When both pictures are tightly packed, a whole plane is copied in one memcpy.
        if (d->strides[p] == s->strides[p] && s->strides[p] == row) {
            memcpy(d->planes[p], s->planes[p], (size_t)(row * rows));
            continue;
        }
        for (int64_t y = 0; y < rows; y++)
            memcpy(d->planes[p] + y * d->strides[p], s->planes[p] + y * s->strides[p], (size_t)row);
    }
    // Timestamps travel with the pixels; reader_data does not.
    dst->pts = src->pts;
    dst->duration = src->duration;
    return 0;
}

// Reduces by the gcd found with Euclid's algorithm. For example, 50/100 steps through (50,100),
// (100,50), (50,0), giving gcd 50 and the result 1/2. When both values are 0, the gcd is 0 and the
// fraction is left unchanged.
void quill_reduce_fraction64(uint64_t *num, uint64_t *den)
{
    uint64_t a = *num, b = *den;
    while (b) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    if (a > 1) {
        *num /= a;
        *den /= a;
    }
}

// The reduced values never exceed the inputs, so narrowing back to 32 bits loses nothing.
void quill_reduce_fraction(uint32_t *num, uint32_t *den)
{
    uint64_t n = *num, d = *den;
    quill_reduce_fraction64(&n, &d);
    *num = (uint32_t)n;
    *den = (uint32_t)d;
}

// The whole text must be a decimal int. Null, empty, trailing characters such as "12x", or
// out-of-range values all give `def`. Leading whitespace and a sign are accepted.
int quill_otoi(const char *text, int def)
{
    if (!text || !*text)
        return def;
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (*end || errno || v < INT_MIN || v > INT_MAX)
        return def;
    return (int)v;
}

}  // extern "C"
