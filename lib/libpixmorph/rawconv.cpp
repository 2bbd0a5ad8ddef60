// Conversions between uncompressed camera formats and the raw destination
// formats (RGB3, BGR3, YU12, YV12, NV12), row by row.
//
// YUV sources are read as a luma row plus two chroma rows of half width.
// For RGB output a chroma sample serves its two pixels of a row unfiltered,
// as libswscale does; 4:2:0 chroma rows are filtered to the luma rows first.
// RGB, RGB565 and Bayer sources become RGB rows first.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "colour.h"
#include "libpixmorph-priv.h"
#include "pixel-kernels.h"

namespace {

// packed422 and semi cover interleaved chroma. grey and rgb have no chroma planes, and rgb also
// covers RGB565 and Bayer.
enum class src_kind { packed422, semi, planar, grey, rgb };

struct src_format {
    uint32_t fourcc;
    src_kind kind;
    int vsub;        // chroma rows per luma row pair: 1 (4:2:0) or 2 (4:2:2)
    int swap_uv;     // V before U in the frame
    int luma_first;  // packed 4:2:2: Y0 C0 Y1 C1
};

// Looked up by find_src. A fourcc missing from this table is not handled by the raw path. vsub is
// 0 for every kind without chroma, and pixmorph_raw_needs_even_size relies on that.
const src_format src_formats[] = {
    {PIXMORPH_FMT_YUYV, src_kind::packed422, 2, 0, 1},
    {PIXMORPH_FMT_YVYU, src_kind::packed422, 2, 1, 1},
    {PIXMORPH_FMT_UYVY, src_kind::packed422, 2, 0, 0},
    {PIXMORPH_FMT_VYUY, src_kind::packed422, 2, 1, 0},
    {PIXMORPH_FMT_NV12, src_kind::semi, 1, 0, 0},
    {PIXMORPH_FMT_NV21, src_kind::semi, 1, 1, 0},
    {PIXMORPH_FMT_NV16, src_kind::semi, 2, 0, 0},
    {PIXMORPH_FMT_NV61, src_kind::semi, 2, 1, 0},
    {PIXMORPH_FMT_YUV420, src_kind::planar, 1, 0, 0},
    {PIXMORPH_FMT_YVU420, src_kind::planar, 1, 1, 0},
    {PIXMORPH_FMT_GREY, src_kind::grey, 0, 0, 0},
    {PIXMORPH_FMT_RGB24, src_kind::rgb, 0, 0, 0},
    {PIXMORPH_FMT_BGR24, src_kind::rgb, 0, 0, 0},
    {PIXMORPH_FMT_RGB565, src_kind::rgb, 0, 0, 0},
    {PIXMORPH_FMT_RGB565X, src_kind::rgb, 0, 0, 0},
    {PIXMORPH_FMT_SBGGR8, src_kind::rgb, 0, 0, 0},
    {PIXMORPH_FMT_SGBRG8, src_kind::rgb, 0, 0, 0},
    {PIXMORPH_FMT_SGRBG8, src_kind::rgb, 0, 0, 0},
    {PIXMORPH_FMT_SRGGB8, src_kind::rgb, 0, 0, 0},
};

// Linear search that returns nullptr for an unknown fourcc. pixmorph_raw_convert dereferences the
// result unchecked, so pixmorph_raw_supported must have held first.
const src_format *find_src(uint32_t fourcc)
{
    for (const src_format &f : src_formats)
        if (f.fourcc == fourcc)
            return &f;
    return nullptr;
}

bool dst_is_rgb(uint32_t f) { return f == PIXMORPH_FMT_RGB24 || f == PIXMORPH_FMT_BGR24; }

bool dst_is_yuv(uint32_t f)
{
    return f == PIXMORPH_FMT_YUV420 || f == PIXMORPH_FMT_YVU420 || f == PIXMORPH_FMT_NV12;
}

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using buffer = std::unique_ptr<uint8_t[], free_deleter>;

// A request for 0 bytes becomes 1, because malloc(0) may return null, which would be mistaken for
// out of memory.
buffer alloc(size_t n) { return buffer(static_cast<uint8_t *>(std::malloc(n ? n : 1))); }

// ---- destinations ----

// A 4:2:0 destination: Y plane, and U and V planes or one interleaved plane.
struct dst420 {
    // A planar layout sets u and v, and NV12 sets only uv. put_chroma_row decides by uv.
    uint8_t *y, *u, *v, *uv;
    int w, cw;
};

// The chroma starts after the w*h luma bytes. For example, YU12 at 4x2 has luma in bytes 0..7, U
// at 8..9 and V at 10..11; YV12 swaps the two chroma planes.
dst420 dst420_for(uint32_t fmt, uint8_t *dst, int w, int h)
{
    const int cw = w / 2, ch = h / 2;
    uint8_t *c = dst + static_cast<size_t>(w) * h;
    dst420 d{dst, nullptr, nullptr, nullptr, w, cw};
    if (fmt == PIXMORPH_FMT_NV12)
        d.uv = c;
    else if (fmt == PIXMORPH_FMT_YUV420)
        d.u = c, d.v = c + static_cast<size_t>(cw) * ch;
    else
        d.v = c, d.u = c + static_cast<size_t>(cw) * ch;
    return d;
}

// An NV12 chroma row is cw U/V pairs, that is w bytes for an even width.
void put_chroma_row(const dst420 &d, int j, const uint8_t *u, const uint8_t *v)
{
    if (d.uv) {
        uint8_t *o = d.uv + static_cast<size_t>(j) * d.w;
        for (int i = 0; i < d.cw; i++) {
            o[2 * i] = u[i];
            o[2 * i + 1] = v[i];
        }
    } else {
        std::memcpy(d.u + static_cast<size_t>(j) * d.cw, u, static_cast<size_t>(d.cw));
        std::memcpy(d.v + static_cast<size_t>(j) * d.cw, v, static_cast<size_t>(d.cw));
    }
}

// ---- YUV sources as planes ----

// Planar view of a YUV frame; semi-planar chroma is split into own planes.
struct yuv_planes {
    const uint8_t *y, *u, *v;
    int w, cw, ch;  // chroma plane size
    buffer split;   // owned chroma planes for semi-planar sources
};

// The chroma plane height is h/2 for 4:2:0 and h for 4:2:2. Planar chroma is used in place, while
// semi-planar chroma is split into p->split, which lives as long as p. It fails only when that
// allocation fails.
bool planes_for(const src_format &f, const uint8_t *src, int w, int h, yuv_planes *p)
{
    p->w = w;
    p->cw = w / 2;
    p->ch = f.vsub == 1 ? h / 2 : h;
    p->y = src;
    const uint8_t *c = src + static_cast<size_t>(w) * h;
    const size_t cn = static_cast<size_t>(p->cw) * p->ch;
    const uint8_t *first, *second;
    if (f.kind == src_kind::planar) {
        first = c, second = c + cn;
    } else {
        p->split = alloc(2 * cn);
        if (!p->split)
            return false;
        uint8_t *a = p->split.get(), *b = a + cn;
        // One split call covers the whole interleaved plane, since its rows are packed with no
        // gaps.
        pixmorph_kernels_get()->split(c, a, b, static_cast<int>(cn));
        first = a, second = b;
    }
    // With swap_uv the first plane in the frame is V.
    p->u = f.swap_uv ? second : first;
    p->v = f.swap_uv ? first : second;
    return true;
}

// The chroma row pair for luma row r of a 4:2:0 source, whose chroma rows sit
// halfway between their two luma rows: the own row j and the neighbour k on
// the side of r (the edge rows repeat).
void chroma_rows_for(int r, int ch, int *own, int *next)
{
    *own = r / 2;
    // For example: r=5 gives own 2 and next 3; r=4 gives own 2 and next 1. At r=0, next -1 is
    // clamped to 0, and on the last odd row next ch is clamped to ch-1.
    const int n = (r & 1) ? *own + 1 : *own - 1;
    *next = n < 0 ? 0 : (n >= ch ? ch - 1 : n);
}

// ---- YUV -> RGB ----

int yuv_to_rgb(const src_format &f, const frame_job &job, const pixmorph_yuv_coefs &k)
{
    const pixmorph_kernels *kern = pixmorph_kernels_get();
    const int w = job.width, h = job.height, bgr = job.dst_fmt == PIXMORPH_FMT_BGR24;
    // One scratch block of 2w bytes: the Y row (w bytes), then the U and V rows (w/2 bytes each).
    buffer rows = alloc(2 * static_cast<size_t>(w));
    if (!rows)
        return -1;
    uint8_t *ys = rows.get(), *us = ys + w, *vs = us + w / 2;
    if (f.kind == src_kind::packed422) {
        // unpack422 writes the frame's first chroma sample to c0. For YVYU and VYUY that sample is
        // V, so c0 goes to vs and us always ends up with U.
        uint8_t *c0 = f.swap_uv ? vs : us, *c1 = f.swap_uv ? us : vs;
        for (int r = 0; r < h; r++) {
            // Each packed 4:2:2 row is 2w bytes.
            kern->unpack422(job.src + static_cast<size_t>(r) * 2 * w, ys, c0, c1, w, f.luma_first);
            kern->yuv2rgb(ys, us, vs, job.dst + static_cast<size_t>(r) * 3 * w, w, &k, bgr);
        }
        return 0;
    }
    // Planar and semi-planar: chroma rows straight from the frame.
    const int cw = w / 2, ch = f.vsub == 1 ? h / 2 : h;
    const uint8_t *c = job.src + static_cast<size_t>(w) * h;
    const size_t cn = static_cast<size_t>(cw) * ch;
    const bool semi = f.kind == src_kind::semi;
    // Holds one vertically filtered interleaved chroma row of w bytes.
    buffer mixed = alloc(static_cast<size_t>(w));
    if (!mixed)
        return -1;
    uint8_t *first = f.swap_uv ? vs : us, *second = f.swap_uv ? us : vs;
    for (int r = 0; r < h; r++) {
        const uint8_t *y = job.src + static_cast<size_t>(r) * w;
        uint8_t *o = job.dst + static_cast<size_t>(r) * 3 * w;
        if (semi) {
            // Interleaved chroma rows of w bytes: filter, then split.
            const uint8_t *src = c + static_cast<size_t>(r) * w;
            if (f.vsub == 1) {
                int j0, j1;
                chroma_rows_for(r, ch, &j0, &j1);
                kern->vfilter(c + static_cast<size_t>(j0) * w, c + static_cast<size_t>(j1) * w,
                              mixed.get(), w);
                src = mixed.get();
            }
            // first and second are swapped for NV21 and NV61, so us receives U and vs receives V
            // in every case.
            kern->split(src, first, second, cw);
            kern->yuv2rgb(y, us, vs, o, w, &k, bgr);
            continue;
        }
        // a0 and a1 stay in frame plane order. The U/V swap is applied only once, at the yuv2rgb
        // call.
        const uint8_t *p0 = c, *p1 = c + cn;  // planes in frame order
        const uint8_t *a0 = p0 + static_cast<size_t>(r) * cw,
                      *a1 = p1 + static_cast<size_t>(r) * cw;
        if (f.vsub == 1) {
            int j0, j1;
            chroma_rows_for(r, ch, &j0, &j1);
            // The filtered rows go into the scratch rows in frame order. After the swap at the
            // call below, U and V reach yuv2rgb correctly.
            kern->vfilter(p0 + static_cast<size_t>(j0) * cw, p0 + static_cast<size_t>(j1) * cw,
                          first, cw);
            kern->vfilter(p1 + static_cast<size_t>(j0) * cw, p1 + static_cast<size_t>(j1) * cw,
                          second, cw);
            a0 = first, a1 = second;
        }
        kern->yuv2rgb(y, f.swap_uv ? a1 : a0, f.swap_uv ? a0 : a1, o, w, &k, bgr);
    }
    return 0;
}

// ---- YUV -> 4:2:0 ----

int yuv_to_420(const src_format &f, const frame_job &job)
{
    const int w = job.width, h = job.height, cw = w / 2;
    const dst420 d = dst420_for(job.dst_fmt, job.dst, w, h);
    // Scratch chroma rows, used for NV12 output and for the averaged rows of 4:2:2 sources.
    buffer rows = alloc(2 * static_cast<size_t>(cw));
    if (!rows)
        return -1;
    uint8_t *us = rows.get(), *vs = us + cw;
    if (f.kind == src_kind::packed422) {
        const pixmorph_kernels *kern = pixmorph_kernels_get();
        // The height is even here, because pixmorph_raw_needs_even_size holds for every 4:2:0
        // destination. Each pass writes two luma rows and one chroma row.
        for (int j = 0; j < h / 2; j++) {
            const uint8_t *s0 = job.src + static_cast<size_t>(2 * j) * 2 * w;
            // Planar destinations take the chroma straight into their planes. NV12 goes through us
            // and vs and is then interleaved by put_chroma_row.
            uint8_t *u = d.uv ? us : d.u + static_cast<size_t>(j) * cw;
            uint8_t *v = d.uv ? vs : d.v + static_cast<size_t>(j) * cw;
            // pack420's c0 receives the frame's first chroma sample, which is V when swap_uv is
            // set.
            kern->pack420(s0, s0 + 2 * w, d.y + static_cast<size_t>(2 * j) * w,
                          d.y + static_cast<size_t>(2 * j + 1) * w, f.swap_uv ? v : u,
                          f.swap_uv ? u : v, w, f.luma_first);
            if (d.uv)
                put_chroma_row(d, j, us, vs);
        }
        return 0;
    }
    yuv_planes p;
    if (!planes_for(f, job.src, w, h, &p))
        return -1;
    // The source luma plane has the same w*h layout as the destination's, so it is copied whole.
    std::memcpy(d.y, p.y, static_cast<size_t>(w) * h);
    for (int j = 0; j < h / 2; j++) {
        // 4:2:0 sources already have the right chroma rows, and they are copied unfiltered.
        if (f.vsub == 1) {
            put_chroma_row(d, j, p.u + static_cast<size_t>(j) * cw,
                           p.v + static_cast<size_t>(j) * cw);
            continue;
        }
        // 4:2:2 rows 2j and 2j+1 are averaged, rounding up. For example, 100 and 101 give 101.
        const uint8_t *u0 = p.u + static_cast<size_t>(2 * j) * cw,
                      *v0 = p.v + static_cast<size_t>(2 * j) * cw;
        for (int i = 0; i < cw; i++) {
            us[i] = static_cast<uint8_t>((u0[i] + u0[i + cw] + 1) >> 1);
            vs[i] = static_cast<uint8_t>((v0[i] + v0[i + cw] + 1) >> 1);
        }
        put_chroma_row(d, j, us, vs);
    }
    return 0;
}

// ---- GREY ----

void grey_convert(const frame_job &job)
{
    const size_t n = static_cast<size_t>(job.width) * job.height;
    // Each grey sample is repeated into all three channels.
    if (dst_is_rgb(job.dst_fmt)) {
        for (size_t i = 0; i < n; i++)
            job.dst[3 * i] = job.dst[3 * i + 1] = job.dst[3 * i + 2] = job.src[i];
        return;
    }
    // All the bytes after the luma are set to 128, the neutral chroma value. This fills the chroma
    // of planar and NV12 layouts alike, since both hold frame_size - w*h chroma bytes.
    std::memcpy(job.dst, job.src, n);
    std::memset(job.dst + n, 128, static_cast<size_t>(job.frame_size) - n);
}

// ---- RGB-like sources ----

// The source as RGB rows: points into the frame (RGB24) or into rgb (filled).
const uint8_t *rgb_rows(uint32_t fmt, const uint8_t *src, int w, int h, uint8_t *rgb)
{
    const size_t n = static_cast<size_t>(w) * h;
    switch (fmt) {
    // RGB24 is used in place, and rgb is left untouched; rgb_convert passes null here.
    case PIXMORPH_FMT_RGB24:
        return src;
    case PIXMORPH_FMT_BGR24:
        for (size_t i = 0; i < n; i++) {
            rgb[3 * i] = src[3 * i + 2];
            rgb[3 * i + 1] = src[3 * i + 1];
            rgb[3 * i + 2] = src[3 * i];
        }
        return rgb;
    case PIXMORPH_FMT_RGB565:
    case PIXMORPH_FMT_RGB565X: {
        // hi is the index of the byte holding the upper 8 bits: 1 for little-endian RGB565, 0 for
        // big-endian RGB565X.
        const int hi = fmt == PIXMORPH_FMT_RGB565X ? 0 : 1;
        for (size_t i = 0; i < n; i++) {
            const unsigned v = static_cast<unsigned>(src[2 * i + hi]) << 8 | src[2 * i + 1 - hi];
            const unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            // The top bits are repeated into the low bits, so full scale maps to 255: 31 becomes
            // 248|7 and 63 becomes 252|3.
            rgb[3 * i] = static_cast<uint8_t>(r << 3 | r >> 2);
            rgb[3 * i + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
            rgb[3 * i + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
        }
        return rgb;
    }
    // The only rgb-kind formats left in src_formats are the four Bayer orders.
    default:
        pixmorph_demosaic(fmt, src, rgb, w, h, 0);
        return rgb;
    }
}

int rgb_convert(const frame_job &job, const pixmorph_rgb_coefs &k)
{
    const int w = job.width, h = job.height;
    const size_t n = static_cast<size_t>(w) * h;
    buffer tmp;
    uint8_t *rgb = nullptr;
    // An RGB24 source needs no buffer. Any other source going to RGB24 is expanded straight into
    // job.dst, and pixmorph_rgb_to_dst then sees s == job.dst and skips its copy.
    if (job.src_fmt != PIXMORPH_FMT_RGB24) {
        if (job.dst_fmt == PIXMORPH_FMT_RGB24) {
            rgb = job.dst;  // straight into the destination
        } else {
            tmp = alloc(3 * n);
            if (!tmp)
                return -1;
            rgb = tmp.get();
        }
    }
    return pixmorph_rgb_to_dst(job, rgb_rows(job.src_fmt, job.src, w, h, rgb), k);
}

}  // namespace

int pixmorph_rgb_to_dst(const frame_job &job, const uint8_t *s, const pixmorph_rgb_coefs &k)
{
    const int w = job.width, h = job.height;
    const size_t n = static_cast<size_t>(w) * h;
    // s may already be job.dst. memcpy must not copy a buffer onto itself, hence the check.
    if (job.dst_fmt == PIXMORPH_FMT_RGB24) {
        if (s != job.dst)
            std::memcpy(job.dst, s, 3 * n);
        return 0;
    }
    if (job.dst_fmt == PIXMORPH_FMT_BGR24) {
        for (size_t i = 0; i < n; i++) {
            const uint8_t r = s[3 * i], g = s[3 * i + 1], b = s[3 * i + 2];
            job.dst[3 * i] = b;
            job.dst[3 * i + 1] = g;
            job.dst[3 * i + 2] = r;
        }
        return 0;
    }
    // 4:2:0 output takes two RGB rows per pass: a luma value for each pixel, and one U and one V
    // for each 2x2 block from the block's summed components.
    const dst420 d = dst420_for(job.dst_fmt, job.dst, w, h);
    buffer rows = alloc(static_cast<size_t>(w));
    if (!rows)
        return -1;
    // w bytes of scratch: U row then V row, w/2 each.
    uint8_t *us = rows.get(), *vs = us + w / 2;
    for (int j = 0; j < h / 2; j++) {
        const uint8_t *a = s + static_cast<size_t>(2 * j) * 3 * w, *b = a + 3 * w;
        uint8_t *y0 = d.y + static_cast<size_t>(2 * j) * w, *y1 = y0 + w;
        for (int x = 0; x < w; x++) {
            y0[x] = pixmorph_rgb_to_y(&k, a[3 * x], a[3 * x + 1], a[3 * x + 2]);
            y1[x] = pixmorph_rgb_to_y(&k, b[3 * x], b[3 * x + 1], b[3 * x + 2]);
        }
        for (int i = 0; i < w / 2; i++) {
            int sum[3];
            for (int c = 0; c < 3; c++)
                sum[c] = a[6 * i + c] + a[6 * i + 3 + c] + b[6 * i + c] + b[6 * i + 3 + c];
            // From the sum of the four pixels: two more bits to shift out.
            const int r = sum[0], g = sum[1], bl = sum[2];
            // The sum is four times the block mean, so the offset is scaled by 4 to match, and the
            // shift takes out the extra 2 bits.
            int uu = (k.ur * r + k.ug * g + k.ub * bl + 4 * k.coff) >> 18;
            int vv = (k.vr * r + k.vg * g + k.vb * bl + 4 * k.coff) >> 18;
            // The results are clamped to 0..255, because saturated colours can land outside that
            // range.
            us[i] = static_cast<uint8_t>(uu < 0 ? 0 : (uu > 255 ? 255 : uu));
            vs[i] = static_cast<uint8_t>(vv < 0 ? 0 : (vv > 255 ? 255 : vv));
        }
        put_chroma_row(d, j, us, vs);
    }
    return 0;
}

bool pixmorph_raw_supported(uint32_t src_fmt, uint32_t dst_fmt)
{
    return find_src(src_fmt) && (dst_is_rgb(dst_fmt) || dst_is_yuv(dst_fmt));
}

// Every 4:2:0 destination needs an even size, as does every source with chroma (vsub non-zero),
// even for RGB output. Grey, RGB and Bayer going to RGB3 or BGR3 take any size.
bool pixmorph_raw_needs_even_size(uint32_t src_fmt, uint32_t dst_fmt)
{
    const src_format *f = find_src(src_fmt);
    return dst_is_yuv(dst_fmt) || (f && f->vsub != 0);
}

int pixmorph_raw_convert(pixmorph_data *data, const frame_job &job)
{
    // Precondition: pixmorph_raw_supported holds and the sizes have been checked, so find_src
    // returns non-null here.
    const src_format &f = *find_src(job.src_fmt);
    int r;
    // Grey and RGB-like sources are chosen by source kind first. Only YUV sources branch on the
    // destination.
    if (f.kind == src_kind::grey) {
        grey_convert(job);
        r = 0;
    } else if (f.kind == src_kind::rgb) {
        r = rgb_convert(job, pixmorph_rgb_coefs_for(data->colorspace, data->range));
    } else if (dst_is_rgb(job.dst_fmt)) {
        r = yuv_to_rgb(f, job, pixmorph_yuv_coefs_for(data->colorspace, data->range));
    } else {
        r = yuv_to_420(f, job);
    }
    // Every non-zero result from these paths is an allocation failure, so one message covers them
    // all.
    if (r) {
        pixmorph_set_error(data, "pix-morph: out of memory\n");
        return -1;
    }
    data->last_written = job.frame_size;
    return job.frame_size;
}
