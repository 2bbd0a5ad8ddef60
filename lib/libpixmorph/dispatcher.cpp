// The format dispatcher: a table of conversions from the camera-specific
// compressed formats, the uncompressed camera formats and JPEG, each reached
// through one function, plus the decompressor programs registered per source
// format.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "libpixmorph-priv.h"

namespace {

// A row of the table below: a source and destination fourcc pair, a size check with the rule text
// printed when it fails, and the function that decodes the frame once sizes and buffers have
// passed.
struct conversion {
    uint32_t src_fmt;
    uint32_t dst_fmt;
    bool (*size_ok)(int width, int height);
    const char *size_rule;
    int (*run)(pixmorph_data *data, const frame_job &job);
};

// Width a multiple of 16 and height of 4, both positive: 320x240 passes, while 328x240 fails
// because 328 % 16 is 8.
bool jpgl_size_ok(int w, int h) { return w > 0 && w % 16 == 0 && h > 0 && h % 4 == 0; }

// Any positive height, but an even width of at least 2: 2x1 passes and 3x1 fails.
bool sonx_size_ok(int w, int h) { return w >= 2 && w % 2 == 0 && h > 0; }

// A decoder's -1 after the size checks means a truncated or corrupt frame
// that was still written in full.
int finish_decode(pixmorph_data *data, const frame_job &job, int result, const char *what)
{
    // Set before the result is checked, so the caller sees the whole frame as written even when -1
    // comes back.
    data->last_written = job.frame_size;
    if (result) {
        pixmorph_set_error(data, "pix-morph: error decoding %s frame: data truncated or corrupt\n",
                           what);
        return -1;
    }
    // The size that check_destination stored in the job before run was called.
    return job.frame_size;
}

int run_jpgl(pixmorph_data *data, const frame_job &job)
{
    // The destination fourcc goes to the decoder, so one run function serves all four JPGL rows.
    int r =
        pixmorph_decode_jpgl(job.src, job.src_size, job.dst_fmt, job.dst, job.width, job.height);
    return finish_decode(data, job, r, "JPEG-lite");
}

int run_sonx_raw(pixmorph_data *data, const frame_job &job)
{
    int r = pixmorph_decode_sn9c2028(job.src, job.src_size, job.dst, job.width, job.height);
    return finish_decode(data, job, r, "SN9C2028");
}

int run_sonx_rgb(pixmorph_data *data, const frame_job &job)
{
    // One byte per pixel of Bayer data; since 3 * w * h already fit an int in check_destination, w
    // * h does too.
    const size_t raw_size = static_cast<size_t>(job.width) * job.height;
    unsigned char *raw = static_cast<unsigned char *>(std::malloc(raw_size));
    if (!raw) {
        pixmorph_set_error(data, "pix-morph: out of memory\n");
        return -1;
    }
    // The decoder's result is held until after the demosaic, so even a corrupt frame is demosaiced
    // into dst in full.
    int r = pixmorph_decode_sn9c2028(job.src, job.src_size, raw, job.width, job.height);
    // The last argument is true only for BGR24, which puts blue first in each pixel.
    pixmorph_demosaic_gbrg(raw, job.dst, job.width, job.height, job.dst_fmt == PIXMORPH_FMT_BGR24);
    std::free(raw);
    return finish_decode(data, job, r, "SN9C2028");
}

const char jpgl_rule[] = "the width must be a multiple of 16 and the height of 4";
const char sonx_rule[] = "the width must be even and at least 2";

// Each pair appears once, so the first match in find_conversion is the only one. SONX to SGBRG8
// hands out the raw Bayer data, while RGB24 and BGR24 go through the demosaic.
const conversion conversions[] = {
    {PIXMORPH_FMT_JPGL, PIXMORPH_FMT_YUV420, jpgl_size_ok, jpgl_rule, run_jpgl},
    {PIXMORPH_FMT_JPGL, PIXMORPH_FMT_YVU420, jpgl_size_ok, jpgl_rule, run_jpgl},
    {PIXMORPH_FMT_JPGL, PIXMORPH_FMT_RGB24, jpgl_size_ok, jpgl_rule, run_jpgl},
    {PIXMORPH_FMT_JPGL, PIXMORPH_FMT_BGR24, jpgl_size_ok, jpgl_rule, run_jpgl},
    {PIXMORPH_FMT_SONX, PIXMORPH_FMT_SGBRG8, sonx_size_ok, sonx_rule, run_sonx_raw},
    {PIXMORPH_FMT_SONX, PIXMORPH_FMT_RGB24, sonx_size_ok, sonx_rule, run_sonx_rgb},
    {PIXMORPH_FMT_SONX, PIXMORPH_FMT_BGR24, sonx_size_ok, sonx_rule, run_sonx_rgb},
};

// A linear search over the table; nullptr when the pair is not listed, which pixmorph_convert
// reports as an unsupported conversion.
const conversion *find_conversion(uint32_t src_fmt, uint32_t dst_fmt)
{
    for (const conversion &c : conversions)
        if (c.src_fmt == src_fmt && c.dst_fmt == dst_fmt)
            return &c;
    return nullptr;
}

// The first registered helper whose fourcc matches the source format, searched over helper_count
// entries; nullptr when none matches.
const pixmorph_helper_entry *find_helper(const pixmorph_data *data, uint32_t src_fmt)
{
    for (int i = 0; i < data->helper_count; i++)
        if (data->helpers[i].fourcc == src_fmt)
            return &data->helpers[i];
    return nullptr;
}

// Fourcc as printable text for messages.
struct fourcc_text {
    char s[5];
};

// Bytes are taken lowest first; a byte outside 32..126 prints as '?'. The struct is returned by
// value, so its s stays valid through the call expression that prints it.
fourcc_text fourcc_str(uint32_t f)
{
    fourcc_text t;
    for (int i = 0; i < 4; i++) {
        char c = static_cast<char>((f >> (8 * i)) & 0xff);
        t.s[i] = (c >= 32 && c < 127) ? c : '?';
    }
    t.s[4] = 0;
    return t;
}

// Sizes the destination frame; false (message set) when it is too large
// for an int or the caller's buffer is smaller.
bool check_destination(pixmorph_data *data, frame_job &job, int dst_size)
{
    // Stored in the job, where the run functions and finish_decode read it.
    job.frame_size = pixmorph_frame_size(job.dst_fmt, job.width, job.height);
    if (job.frame_size < 0) {
        pixmorph_set_error(data, "pix-morph: frame size %dx%d too large\n", job.width, job.height);
        return false;
    }
    // A null destination fails here whatever dst_size says.
    if (dst_size < job.frame_size || !job.dst) {
        pixmorph_set_error(
            data, "pix-morph: destination buffer too small: %d bytes for a %d-byte frame\n",
            dst_size, job.frame_size);
        return false;
    }
    return true;
}

bool check_even_size(pixmorph_data *data, const frame_job &job)
{
    // Both dimensions must be even: 640x481 fails.
    if (job.width % 2 == 0 && job.height % 2 == 0)
        return true;
    pixmorph_set_error(
        data,
        "pix-morph: invalid frame size %dx%d for %s to %s: the width and height must be even\n",
        job.width, job.height, fourcc_str(job.src_fmt).s, fourcc_str(job.dst_fmt).s);
    return false;
}

int run_raw(pixmorph_data *data, frame_job &job, int dst_size)
{
    // The even-size rule applies only to the pairs the raw code asks for; after it, both frame
    // sizes must fit an int and the source must hold a whole frame.
    if (pixmorph_raw_needs_even_size(job.src_fmt, job.dst_fmt) && !check_even_size(data, job))
        return -1;
    // Bytes of one source frame: YUYV at 640x480 needs 4 * 320 * 480 = 614400.
    const int need = pixmorph_frame_size(job.src_fmt, job.width, job.height);
    if (need < 0 || pixmorph_frame_size(job.dst_fmt, job.width, job.height) < 0) {
        pixmorph_set_error(data, "pix-morph: frame size %dx%d too large\n", job.width, job.height);
        return -1;
    }
    if (job.src_size < need) {
        pixmorph_set_error(data, "pix-morph: %s frame too short: %d bytes, %dx%d needs %d\n",
                           fourcc_str(job.src_fmt).s, job.src_size, job.width, job.height, need);
        return -1;
    }
    if (!check_destination(data, job, dst_size))
        return -1;
    return pixmorph_raw_convert(data, job);
}

int run_jpeg(pixmorph_data *data, frame_job &job, int dst_size)
{
    // JPEG to RGB24 or BGR24 takes any size; every other destination needs even sizes.
    if (job.dst_fmt != PIXMORPH_FMT_RGB24 && job.dst_fmt != PIXMORPH_FMT_BGR24 &&
        !check_even_size(data, job))
        return -1;
    if (!check_destination(data, job, dst_size))
        return -1;
    return pixmorph_jpeg_convert(data, job);
}

int run_helper(pixmorph_data *data, const pixmorph_helper_entry &h, const frame_job &job,
               int dst_size)
{
    // One helper runs per record: a different program replaces it.
    if (data->decompress_pid != -1 &&
        (!data->decompress_path || std::strcmp(data->decompress_path, h.path) != 0))
        pixmorph_helper_cleanup(data);
    if (data->decompress_pid == -1) {
        // The copy is made before the old path is freed, so a failed strdup leaves the stored path
        // as it was.
        char *copy = strdup(h.path);
        if (!copy) {
            pixmorph_set_error(data, "pix-morph: out of memory\n");
            return -1;
        }
        std::free(data->decompress_path);
        data->decompress_path = copy;
    }
    // A nonzero result from the helper is returned as -1; on success the byte count is the
    // helper's received size, not a computed frame size.
    if (pixmorph_helper_decompress(data, h.path, job.src, job.src_size, job.dst, dst_size,
                                   job.width, job.height, h.flags))
        return -1;
    data->last_written = data->decompress_received;
    return data->decompress_received;
}

}  // namespace

extern "C" {

PIXMORPH_API int pixmorph_frame_size(uint32_t fmt, int width, int height)
{
    // Zero or negative sizes give -1, as does any format not listed below.
    if (width <= 0 || height <= 0)
        return -1;
    long long w = width, h = height, size;
    switch (fmt) {
    case PIXMORPH_FMT_YUV420:
    case PIXMORPH_FMT_YVU420:
        // A full Y plane plus two chroma planes of half width and half height, rounded up: 5x3
        // gives 15 + 2 * 3 * 2 = 27.
        size = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        break;
    case PIXMORPH_FMT_RGB24:
    case PIXMORPH_FMT_BGR24:
        size = 3 * w * h;
        break;
    case PIXMORPH_FMT_NV12:
    case PIXMORPH_FMT_NV21:
        size = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        break;
    case PIXMORPH_FMT_NV16:
    case PIXMORPH_FMT_NV61:
        // Chroma at half width but full height: 4x2 gives 8 + 2 * 2 * 2 = 16.
        size = w * h + 2 * ((w + 1) / 2) * h;
        break;
    case PIXMORPH_FMT_YUYV:
    case PIXMORPH_FMT_YVYU:
    case PIXMORPH_FMT_UYVY:
    case PIXMORPH_FMT_VYUY:
        // Four bytes for each pair of pixels, an odd width rounded up: 3x1 gives 4 * 2 * 1 = 8.
        size = 4 * ((w + 1) / 2) * h;
        break;
    case PIXMORPH_FMT_RGB565:
    case PIXMORPH_FMT_RGB565X:
        size = 2 * w * h;
        break;
    case PIXMORPH_FMT_SBGGR8:
    case PIXMORPH_FMT_SGBRG8:
    case PIXMORPH_FMT_SGRBG8:
    case PIXMORPH_FMT_SRGGB8:
    case PIXMORPH_FMT_GREY:
        size = w * h;
        break;
    default:
        return -1;
    }
    // A size past INT_MAX gives -1: RGB24 at 30000x30000 is 2.7e9 bytes.
    return size > INT_MAX ? -1 : static_cast<int>(size);
}

PIXMORPH_API int pixmorph_convert(pixmorph_data *data, uint32_t src_fmt, uint32_t dst_fmt,
                                  int width, int height, const unsigned char *src, int src_size,
                                  unsigned char *dst, int dst_size)
{
    if (!data)
        return -1;
    // Reset first, so an early failure leaves 0; only finish_decode and run_helper set it to more.
    data->last_written = 0;
    // A null pointer is accepted only with a size of 0.
    if (src_size < 0 || (!src && src_size > 0) || dst_size < 0 || (!dst && dst_size > 0)) {
        pixmorph_set_error(data, "pix-morph: invalid argument\n");
        return -1;
    }
    if (width <= 0 || height <= 0) {
        pixmorph_set_error(data, "pix-morph: invalid frame size %dx%d\n", width, height);
        return -1;
    }
    // frame_size starts at 0 and is filled in by check_destination.
    frame_job job{src_fmt, dst_fmt, width, height, src, src_size, dst, 0};

    // A registered helper wins over every built-in conversion for its source format; after it come
    // raw conversions, then JPEG, then the table.
    if (const pixmorph_helper_entry *h = find_helper(data, src_fmt))
        return run_helper(data, *h, job, dst_size);

    if (pixmorph_raw_supported(src_fmt, dst_fmt))
        return run_raw(data, job, dst_size);
    if (pixmorph_jpeg_supported(src_fmt, dst_fmt))
        return run_jpeg(data, job, dst_size);

    const conversion *c = find_conversion(src_fmt, dst_fmt);
    if (!c) {
        pixmorph_set_error(data, "pix-morph: cannot convert %s to %s\n", fourcc_str(src_fmt).s,
                           fourcc_str(dst_fmt).s);
        return -1;
    }
    // The size rule is checked before the destination, so a bad size reports the rule rather than
    // the buffer.
    if (!c->size_ok(width, height)) {
        pixmorph_set_error(data, "pix-morph: invalid %s frame size %dx%d: %s\n",
                           fourcc_str(src_fmt).s, width, height, c->size_rule);
        return -1;
    }
    if (!check_destination(data, job, dst_size))
        return -1;
    return c->run(data, job);
}

PIXMORPH_API int pixmorph_set_colorimetry(pixmorph_data *data, pixmorph_colorspace colorspace,
                                          pixmorph_range range)
{
    if (!data)
        return -1;
    // Only BT.601 and BT.709 with limited or full range are taken; on failure the stored settings
    // stay as they were.
    if ((colorspace != PIXMORPH_COLORSPACE_BT601 && colorspace != PIXMORPH_COLORSPACE_BT709) ||
        (range != PIXMORPH_RANGE_LIMITED && range != PIXMORPH_RANGE_FULL)) {
        pixmorph_set_error(data, "pix-morph: unknown colour space %d or range %d\n",
                           static_cast<int>(colorspace), static_cast<int>(range));
        return -1;
    }
    // Only stored here; the conversions that run afterwards read them.
    data->colorspace = colorspace;
    data->range = range;
    return 0;
}

}  // extern "C"
