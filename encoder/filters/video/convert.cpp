// Colour conversion stage: turns pictures of any other colour space into
// the 8-bit 4:2:0 pictures the encoder takes, with libswscale.
extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#include <stdlib.h>

#include "filters/video/convert.h"

namespace {

const char module_name[] = "convert";

// State for one installed conversion stage. prev_handle and prev_filter are the upstream stage it
// reads from. pic is allocated once in quill_convert_filter_init at the stream size and reused for
// every frame, so each get_frame overwrites the picture handed out by the call before.
struct convert_state {
    void *prev_handle;
    filter_module prev_filter;
    SwsContext *sws;
    int src_csp;       // the stream's colour space, flags included
    bool swap_chroma;  // planes 1 and 2 in V, U order
    int width, height;
    frame_pic pic;  // the converted picture handed downstream
};

// Maps a host colour space to the libswscale pixel format that reads it. The YVU variants share
// the YUV format and set swap_chroma, so their chroma planes are reordered before scaling.
struct host_format {
    int csp;
    AVPixelFormat fmt;
    bool swap_chroma;  // planes 1 and 2 in V, U order
};

const host_format host_formats[] = {
    {CSP_YUV420P, AV_PIX_FMT_YUV420P, false}, {CSP_YVU420P, AV_PIX_FMT_YUV420P, true},
    {CSP_NV12, AV_PIX_FMT_NV12, false},       {CSP_YUV422P, AV_PIX_FMT_YUV422P, false},
    {CSP_YVU422P, AV_PIX_FMT_YUV422P, true},  {CSP_NV16, AV_PIX_FMT_NV16, false},
    {CSP_YUV444P, AV_PIX_FMT_YUV444P, false}, {CSP_YVU444P, AV_PIX_FMT_YUV444P, true},
    {CSP_BGR24, AV_PIX_FMT_BGR24, false},     {CSP_BGRA, AV_PIX_FMT_BGRA, false},
    {CSP_RGB24, AV_PIX_FMT_RGB24, false},
};

struct high_depth_format {
    int csp, bits;
    AVPixelFormat fmt;
};

// Deeper-than-8-bit inputs are looked up by colour space and bit depth together, all as
// little-endian formats.
const high_depth_format high_depth_formats[] = {
    {CSP_YUV420P, 9, AV_PIX_FMT_YUV420P9LE},   {CSP_YUV420P, 10, AV_PIX_FMT_YUV420P10LE},
    {CSP_YUV420P, 12, AV_PIX_FMT_YUV420P12LE}, {CSP_YUV420P, 14, AV_PIX_FMT_YUV420P14LE},
    {CSP_YUV420P, 16, AV_PIX_FMT_YUV420P16LE}, {CSP_YUV422P, 9, AV_PIX_FMT_YUV422P9LE},
    {CSP_YUV422P, 10, AV_PIX_FMT_YUV422P10LE}, {CSP_YUV422P, 12, AV_PIX_FMT_YUV422P12LE},
    {CSP_YUV422P, 14, AV_PIX_FMT_YUV422P14LE}, {CSP_YUV422P, 16, AV_PIX_FMT_YUV422P16LE},
    {CSP_YUV444P, 9, AV_PIX_FMT_YUV444P9LE},   {CSP_YUV444P, 10, AV_PIX_FMT_YUV444P10LE},
    {CSP_YUV444P, 12, AV_PIX_FMT_YUV444P12LE}, {CSP_YUV444P, 14, AV_PIX_FMT_YUV444P14LE},
    {CSP_YUV444P, 16, AV_PIX_FMT_YUV444P16LE},
};

// Resolves the source format in three ways. With CSP_LIBAV_FLAG, the masked value is itself an
// AVPixelFormat. With CSP_HIGH_DEPTH_FLAG, the high-depth table is searched and chroma is never
// swapped. Otherwise the host table is used. AV_PIX_FMT_NONE makes av_pix_fmt_desc_get return
// null, which init reports as unsupported.
AVPixelFormat pixel_format(int csp, int bit_depth, bool *swap_chroma)
{
    *swap_chroma = false;
    if (csp & CSP_LIBAV_FLAG)
        return (AVPixelFormat)(csp & CSP_MASK);
    if (csp & CSP_HIGH_DEPTH_FLAG) {
        for (const high_depth_format &h : high_depth_formats)
            if (h.csp == (csp & CSP_MASK) && h.bits == bit_depth)
                return h.fmt;
        // A high-depth colour space with an unlisted depth, such as 11 bits, fails here rather
        // than falling back to the 8-bit table.
        return AV_PIX_FMT_NONE;
    }
    for (const host_format &h : host_formats)
        if (h.csp == (csp & CSP_MASK)) {
            *swap_chroma = h.swap_chroma;
            return h.fmt;
        }
    return AV_PIX_FMT_NONE;
}

// Fetches the upstream frame, converts it into s->pic and releases the upstream frame before
// returning. Downstream only ever holds this stage's own picture, which is why release_frame does
// nothing.
int get_frame(void *handle, frame_pic *out, int frame)
{
    convert_state *s = (convert_state *)handle;
    frame_pic in = {};
    if (s->prev_filter.get_frame(s->prev_handle, &in, frame))
        return -1;
    bool swap = s->swap_chroma;
    const uint8_t *src[4];
    int strides[4];
    for (int p = 0; p < 4; p++) {
        src[p] = in.image.planes[p];
        strides[p] = in.image.strides[p];
    }
    // After the swap, libswscale sees U in plane 1 and V in plane 2, the order AV_PIX_FMT_YUV420P
    // and its relatives expect.
    if (swap) {
        const uint8_t *t = src[1];
        src[1] = src[2];
        src[2] = t;
        int st = strides[1];
        strides[1] = strides[2];
        strides[2] = st;
    }
    int result = 0;
    // The scaler was built for the size known at init, so a frame of another size is refused, but
    // it is still released upstream below.
    if (in.image.width != s->width || in.image.height != s->height) {
        quill_cli_log(module_name, LOG_ERROR, "frame %d changes the picture size to %dx%d\n", frame,
                      in.image.width, in.image.height);
        result = -1;
    } else {
        // The picture is read from its last row upward: the pointer starts at the last row and the
        // stride is negated. For example, height 480 and stride 1920 start 1920 * 479 bytes in.
        if (s->src_csp & CSP_BOTTOM_UP_FLAG) {
            // Packed formats only: one plane read from its last row up.
            src[0] += (ptrdiff_t)strides[0] * (s->height - 1);
            strides[0] = -strides[0];
        }
        sws_scale(s->sws, src, strides, 0, s->height, s->pic.image.planes, s->pic.image.strides);
        s->pic.pts = in.pts;
        s->pic.duration = in.duration;
    }
    // A failed release turns a successful conversion into a failure. out is written only when both
    // steps succeeded.
    if (s->prev_filter.release_frame(s->prev_handle, &in, frame))
        result = -1;
    if (!result)
        *out = s->pic;
    return result;
}

int release_frame(void *, frame_pic *, int) { return 0; }

// Shared by a failed init and by free_filter. The planes[0] test matters because calloc leaves it
// null when the picture was never allocated.
void free_state(convert_state *s)
{
    sws_freeContext(s->sws);
    if (s->pic.image.planes[0])
        quill_cli_pic_clean(&s->pic);
    free(s);
}

void free_filter(void *handle)
{
    convert_state *s = (convert_state *)handle;
    s->prev_filter.free_filter(s->prev_handle);
    free_state(s);
}

const filter_module convert_filter = {
    "convert", nullptr, nullptr, get_frame, release_frame, free_filter, nullptr,
};

}  // namespace

// Builds a scaler with the same width and height on both sides, so only the pixel format changes.
// It then takes over the chain head and rewrites info so later stages see 8-bit 4:2:0.
extern "C" int quill_convert_filter_init(void **handle, filter_module *filter, stream_info *info)
{
    bool swap;
    AVPixelFormat src_fmt = pixel_format(info->colour_space, info->bit_depth, &swap);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(src_fmt);
    if (!desc) {
        quill_cli_log(module_name, LOG_ERROR, "unsupported colour space %#x\n",
                      (unsigned)info->colour_space);
        return -1;
    }
    convert_state *s = (convert_state *)calloc(1, sizeof(*s));
    if (!s)
        return -1;
    s->src_csp = info->colour_space;
    s->swap_chroma = swap;
    s->width = info->width;
    s->height = info->height;
    s->sws = sws_getContext(info->width, info->height, src_fmt, info->width, info->height,
                            AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!s->sws || quill_cli_pic_alloc(&s->pic, CSP_YUV420P, info->width, info->height)) {
        quill_cli_log(module_name, LOG_ERROR, "cannot convert %s to yuv420p\n", desc->name);
        free_state(s);
        return -1;
    }
    // Keep the sample range: full-range input stays full-range.
    const int *coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    // Brightness 0 and contrast and saturation of 1 << 16 (1.0 in 16.16 fixed point) leave levels
    // alone; only the range flags from info apply.
    sws_setColorspaceDetails(s->sws, coefficients, info->full_range, coefficients, info->full_range,
                             0, 1 << 16, 1 << 16);
    if (desc->comp[0].depth > 8)
        quill_cli_log(module_name, LOG_INFO, "%d-bit %s input converted to 8-bit yuv420p\n",
                      desc->comp[0].depth, desc->name);
    // The chain head is replaced only after every allocation has succeeded, so a failure leaves
    // *handle and *filter as they were.
    s->prev_handle = *handle;
    s->prev_filter = *filter;
    *handle = s;
    *filter = convert_filter;
    info->colour_space = CSP_YUV420P;
    info->bit_depth = 8;
    return 0;
}
