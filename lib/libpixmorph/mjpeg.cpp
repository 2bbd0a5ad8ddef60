// MJPEG and JPEG frames, decoded by libjpeg-turbo's TurboJPEG API. Camera
// MJPEG frames often leave out the Huffman tables and rely on the standard
// ones (ITU-T T.81, Annex K.3): a frame without a DHT segment gets them
// inserted before its scan.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "colour.h"
#include "libpixmorph-priv.h"

#ifndef PIXMORPH_HAVE_TURBOJPEG
// Defaults to 0 when the build does not define it. The stub branch below then compiles, and
// pixmorph_has_jpeg reports 0.
#define PIXMORPH_HAVE_TURBOJPEG 0
#endif

#if PIXMORPH_HAVE_TURBOJPEG
#include <turbojpeg.h>

namespace {

// The standard tables: class/id byte, 16 code counts, then the symbols.
const unsigned char dc_luma[] = {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0,  0, 0,
                                 0,    0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const unsigned char dc_chroma[] = {0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,  0, 0,
                                   0,    0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const unsigned char ac_luma[] = {
    0x10, 0,    2,    1,    3,    3,    2,    4,    3,    5,    5,    4,    4,    0,    0,
    1,    0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13,
    0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1,
    0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19,
    0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43,
    0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a,
    0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79,
    0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6,
    0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const unsigned char ac_chroma[] = {
    0x11, 0,    2,    1,    2,    4,    4,    3,    4,    7,    5,    4,    4,    0,    1,
    2,    0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51,
    0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09,
    0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1,
    0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78,
    0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95,
    0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2,
    0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
    0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5,
    0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Bytes of the four tables together. The DHT length field counts this payload plus its own two
// bytes, which is why with_standard_tables writes dht_payload + 2.
constexpr size_t dht_payload =
    sizeof dc_luma + sizeof dc_chroma + sizeof ac_luma + sizeof ac_chroma;
constexpr size_t dht_size = 4 + dht_payload;  // marker, length, tables

// The buffers come from std::malloc, so they have to be released with std::free rather than
// delete[].
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using buffer = std::unique_ptr<unsigned char[], free_deleter>;

// Owns one TurboJPEG decompressor for a single frame. h is null when tjInitDecompress fails, and
// the caller checks that. Copying is deleted so that no handle is destroyed twice.
struct tj_handle {
    tjhandle h = tjInitDecompress();
    ~tj_handle()
    {
        if (h)
            tjDestroy(h);
    }
    tj_handle() = default;
    tj_handle(const tj_handle &) = delete;
    tj_handle &operator=(const tj_handle &) = delete;
};

// Offset of the first SOS marker when no DHT comes before it; 0 when the
// frame has tables or its markers cannot be followed (the decoder then
// reports what is wrong).
size_t sos_without_dht(const unsigned char *p, size_t n)
{
    // Anything that does not start with SOI (FF D8), or is shorter than 4 bytes, is left
    // unpatched. The decoder reports its errors.
    if (n < 4 || p[0] != 0xff || p[1] != 0xd8)
        return 0;
    size_t i = 2;
    // Walks the segments marker by marker. The loop condition keeps both bytes of a marker inside
    // the buffer.
    while (i + 1 < n) {
        if (p[i] != 0xff)
            return 0;
        const unsigned char m = p[i + 1];
        // An FF FF pair advances one byte, so that the second FF is read as the start of the
        // marker.
        if (m == 0xff) {  // fill byte
            i++;
            continue;
        }
        // A DHT before the scan means the frame brings its own tables, so nothing is inserted.
        if (m == 0xc4)
            return 0;
        // i starts at 2, so an SOS offset is never 0, and 0 can safely stand for "no patch".
        if (m == 0xda)
            return i;
        // TEM and RST0..RST7 stand alone and have no length field to skip.
        if (m == 0x01 || (m >= 0xd0 && m <= 0xd7)) {
            i += 2;
            continue;
        }
        // Both length bytes have to be present. A segment cut off here stops the scan, leaving the
        // frame unpatched.
        if (i + 3 >= n)
            return 0;
        // The big-endian length counts its own two bytes but not the marker. For example, FF DB 00
        // 43 moves i forward by 2 + 67 = 69.
        i += 2 + (static_cast<size_t>(p[i + 2]) << 8 | p[i + 3]);
    }
    return 0;
}

// The frame with the standard tables before its scan, in owned memory.
buffer with_standard_tables(const unsigned char *p, size_t n, size_t sos)
{
    // Room for the whole frame plus one DHT segment. An empty buffer comes back when malloc fails,
    // and the caller reports out of memory.
    buffer b(static_cast<unsigned char *>(std::malloc(n + dht_size)));
    if (!b)
        return b;
    unsigned char *o = b.get();
    // Everything before the SOS marker is copied unchanged, and the new DHT segment lands right in
    // front of the scan.
    std::memcpy(o, p, sos);
    o += sos;
    *o++ = 0xff;
    *o++ = 0xc4;
    *o++ = static_cast<unsigned char>((dht_payload + 2) >> 8);
    *o++ = static_cast<unsigned char>((dht_payload + 2) & 0xff);
    // One DHT segment can carry several tables back to back, each starting with its own class/id
    // byte. They are written as DC and AC luma, then DC and AC chroma.
    const struct {
        const unsigned char *p;
        size_t n;
    } tables[] = {{dc_luma, sizeof dc_luma},
                  {ac_luma, sizeof ac_luma},
                  {dc_chroma, sizeof dc_chroma},
                  {ac_chroma, sizeof ac_chroma}};
    for (const auto &t : tables) {
        std::memcpy(o, t.p, t.n);
        o += t.n;
    }
    // The scan and everything after it follow the tables. That makes sos + dht_size + (n - sos) =
    // n + dht_size bytes, exactly what was allocated.
    std::memcpy(o, p + sos, n - sos);
    return b;
}

// Used only in messages. Any source other than JPEG is named MJPG.
const char *fmt_name(uint32_t f) { return f == PIXMORPH_FMT_JPEG ? "JPEG" : "MJPG"; }

}  // namespace

// Both JPEG sources decode to RGB24, BGR24 or one of the three 4:2:0 layouts.
bool pixmorph_jpeg_supported(uint32_t src_fmt, uint32_t dst_fmt)
{
    return (src_fmt == PIXMORPH_FMT_MJPEG || src_fmt == PIXMORPH_FMT_JPEG) &&
           (dst_fmt == PIXMORPH_FMT_RGB24 || dst_fmt == PIXMORPH_FMT_BGR24 ||
            dst_fmt == PIXMORPH_FMT_YUV420 || dst_fmt == PIXMORPH_FMT_YVU420 ||
            dst_fmt == PIXMORPH_FMT_NV12);
}

int pixmorph_jpeg_convert(pixmorph_data *data, const frame_job &job)
{
    const char *name = fmt_name(job.src_fmt);
    // Fewer than 4 bytes cannot hold SOI plus one more marker. Such a frame is refused before
    // TurboJPEG sees it.
    if (job.src_size < 4) {
        pixmorph_set_error(data, "pix-morph: error decoding %s frame: %d bytes are no JPEG\n", name,
                           job.src_size);
        return -1;
    }
    const unsigned char *src = job.src;
    size_t size = static_cast<size_t>(job.src_size);
    buffer patched;
    // When the frame gets patched, src and size are switched to the copy. patched keeps that
    // memory alive until the function returns.
    if (const size_t sos = sos_without_dht(src, size)) {
        patched = with_standard_tables(src, size, sos);
        if (!patched) {
            pixmorph_set_error(data, "pix-morph: out of memory\n");
            return -1;
        }
        src = patched.get();
        size += dht_size;
    }
    // A new decompressor for each frame. It is destroyed on every return path.
    tj_handle tj;
    if (!tj.h) {
        pixmorph_set_error(data, "pix-morph: cannot start the JPEG decoder: %s\n",
                           tjGetErrorStr2(nullptr));
        return -1;
    }
    int w = 0, h = 0, subsamp = 0, cs = 0;
    // Reads only the header, so the size can be checked before anything is written to job.dst.
    if (tjDecompressHeader3(tj.h, src, static_cast<unsigned long>(size), &w, &h, &subsamp, &cs)) {
        pixmorph_set_error(data, "pix-morph: error decoding %s frame: %s\n", name,
                           tjGetErrorStr2(tj.h));
        return -1;
    }
    if (w <= 0 || h <= 0) {
        pixmorph_set_error(data, "pix-morph: error decoding %s frame: no frame header\n", name);
        return -1;
    }
    // No scaling is done, and the destination is sized for job.width x job.height, so a frame of
    // any other size is refused unwritten.
    if (w != job.width || h != job.height) {
        pixmorph_set_error(data, "pix-morph: %s frame is %dx%d, not %dx%d\n", name, w, h, job.width,
                           job.height);
        return -1;
    }
    // RGB destinations are decoded in place. 4:2:0 destinations go through a temporary w*h*3 RGB
    // frame that pixmorph_rgb_to_dst converts afterwards.
    const bool rgb_dst = job.dst_fmt == PIXMORPH_FMT_RGB24 || job.dst_fmt == PIXMORPH_FMT_BGR24;
    buffer rgb;
    unsigned char *out = job.dst;
    if (!rgb_dst) {
        // The size is computed in size_t so that w*h*3 cannot overflow int.
        rgb.reset(static_cast<unsigned char *>(std::malloc(static_cast<size_t>(w) * h * 3)));
        if (!rgb) {
            pixmorph_set_error(data, "pix-morph: out of memory\n");
            return -1;
        }
        out = rgb.get();
    }
    // Only a BGR24 destination decodes as BGR. The 4:2:0 path needs RGB order, because
    // pixmorph_rgb_to_dst reads the temporary frame that way.
    const int pf = job.dst_fmt == PIXMORPH_FMT_BGR24 ? TJPF_BGR : TJPF_RGB;
    int result = 0;
    // A pitch of 0 lets TurboJPEG use w times the pixel size, which matches the tightly packed
    // destination rows.
    if (tjDecompress2(tj.h, src, static_cast<unsigned long>(size), out, w, 0, h, pf, 0)) {
        // A fatal error may leave the output only partly written, so it returns at once. A warning
        // means the whole frame was produced from damaged data, so the frame is still converted
        // and then reported as -1.
        if (tjGetErrorCode(tj.h) != TJERR_WARNING) {
            // Stopped part way: how much of the frame is written is unknown.
            pixmorph_set_error(data, "pix-morph: error decoding %s frame: %s\n", name,
                               tjGetErrorStr2(tj.h));
            return -1;
        }
        // Damaged data: libjpeg fills in what it could not decode.
        pixmorph_set_error(data,
                           "pix-morph: error decoding %s frame: data truncated or corrupt (%s)\n",
                           name, tjGetErrorStr2(tj.h));
        result = -1;
    }
    // Also runs after a warning, so that a 4:2:0 destination receives the filled-in frame too.
    if (!rgb_dst &&
        pixmorph_rgb_to_dst(job, out, pixmorph_rgb_coefs_for(data->colorspace, data->range))) {
        pixmorph_set_error(data, "pix-morph: out of memory\n");
        return -1;
    }
    // Set even when result marks a warning, because the whole destination frame was written.
    data->last_written = job.frame_size;
    return result ? -1 : job.frame_size;
}

#else  // no TurboJPEG in this build

// Without TurboJPEG both JPEG sources still count as supported for every destination.
// pixmorph_jpeg_convert then fails each frame with a message about the missing support.
bool pixmorph_jpeg_supported(uint32_t src_fmt, uint32_t dst_fmt)
{
    (void)dst_fmt;
    return src_fmt == PIXMORPH_FMT_MJPEG || src_fmt == PIXMORPH_FMT_JPEG;
}

int pixmorph_jpeg_convert(pixmorph_data *data, const frame_job &)
{
    pixmorph_set_error(data, "pix-morph: this build of libpixmorph has no JPEG support\n");
    return -1;
}

#endif

// 1 or 0, following the build macro.
extern "C" PIXMORPH_API int pixmorph_has_jpeg(void) { return PIXMORPH_HAVE_TURBOJPEG; }
