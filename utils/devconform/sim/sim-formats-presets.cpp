/* Conforming format sets for the simulated nodes. */
#include <cstring>

#include "sim.h"

// Each builder zeroes the whole record first, so index, pixel_format, reserved words and the
// unused union bytes are zero. The enumeration handlers later copy only type and the union.
static v4l2_frmsizeenum discrete_size(__u32 w, __u32 h)
{
    v4l2_frmsizeenum fs;

    memset(&fs, 0, sizeof(fs));
    fs.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    fs.discrete.width = w;
    fs.discrete.height = h;
    return fs;
}

// The argument order matches v4l2_frmsize_stepwise: width min, max and step, then the same for
// height.
static v4l2_frmsizeenum stepwise_size(__u32 min_w, __u32 max_w, __u32 step_w, __u32 min_h,
                                      __u32 max_h, __u32 step_h)
{
    v4l2_frmsizeenum fs;

    memset(&fs, 0, sizeof(fs));
    fs.type = V4L2_FRMSIZE_TYPE_STEPWISE;
    fs.stepwise = {min_w, max_w, step_w, min_h, max_h, step_h};
    return fs;
}

// An interval is a fraction of seconds, so 1, 30 is one thirtieth of a second.
static v4l2_frmivalenum discrete_interval(__u32 num, __u32 den)
{
    v4l2_frmivalenum fi;

    memset(&fi, 0, sizeof(fi));
    fi.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    fi.discrete = {num, den};
    return fi;
}

static v4l2_frmivalenum stepwise_interval(v4l2_fract min, v4l2_fract max, v4l2_fract step)
{
    v4l2_frmivalenum fi;

    memset(&fi, 0, sizeof(fi));
    fi.type = V4L2_FRMIVAL_TYPE_STEPWISE;
    fi.stepwise = {min, max, step};
    return fi;
}

// Sets the bits in both capability words, so the node capabilities and the device caps stay alike.
static void add_caps(sim_state &s, __u32 bits)
{
    s.core.capabilities |= bits;
    s.core.device_caps |= bits;
}

// Derives line and image sizes from width and bytes per pixel: 640 by 480 at 2 bytes gives
// bytesperline 1280 and sizeimage 614400.
static void set_pix(v4l2_format &f, __u32 type, __u32 pixfmt, __u32 w, __u32 h, __u32 bpp)
{
    memset(&f, 0, sizeof(f));
    f.type = type;
    f.fmt.pix.width = w;
    f.fmt.pix.height = h;
    f.fmt.pix.pixelformat = pixfmt;
    f.fmt.pix.field = V4L2_FIELD_INTERLACED;
    f.fmt.pix.bytesperline = w * bpp;
    f.fmt.pix.sizeimage = w * bpp * h;
    f.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
}

// Uses the same sizes as set_pix, placed in the single plane.
static void set_pix_mp(v4l2_format &f, __u32 type, __u32 pixfmt, __u32 w, __u32 h, __u32 bpp)
{
    memset(&f, 0, sizeof(f));
    f.type = type;
    f.fmt.pix_mp.width = w;
    f.fmt.pix_mp.height = h;
    f.fmt.pix_mp.pixelformat = pixfmt;
    f.fmt.pix_mp.field = V4L2_FIELD_INTERLACED;
    f.fmt.pix_mp.colorspace = V4L2_COLORSPACE_SMPTE170M;
    f.fmt.pix_mp.num_planes = 1;
    f.fmt.pix_mp.plane_fmt[0].bytesperline = w * bpp;
    f.fmt.pix_mp.plane_fmt[0].sizeimage = w * bpp * h;
}

// Capture offers YUYV with two discrete sizes and MJPEG with one stepwise range. RGB565 lists no
// sizes or intervals, so enumerating its frame sizes answers EINVAL from index 0.
void sim_formats_video(sim_state &s)
{
    sim_formats_state &f = s.formats;
    sim_pixfmt yuyv, mjpeg, rgb;

    yuyv.pixelformat = V4L2_PIX_FMT_YUYV;
    yuyv.description = "YUV 4:2:2 (YUYV)";
    yuyv.sizes = {discrete_size(640, 480), discrete_size(320, 240)};
    yuyv.intervals = {discrete_interval(1, 30), discrete_interval(1, 25)};
    mjpeg.pixelformat = V4L2_PIX_FMT_MJPEG;
    mjpeg.flags = V4L2_FMT_FLAG_COMPRESSED;
    mjpeg.description = "Motion-JPEG";
    // Widths run from 16 to 1920 in steps of 16 and heights from 16 to 1080 in steps of 8. Both
    // maxima lie on the grid: 1920 = 16 + 119*16 and 1080 = 16 + 133*8.
    mjpeg.sizes = {stepwise_size(16, 1920, 16, 16, 1080, 8)};
    // Intervals run from 1/30 s to 1/5 s in steps of 1/30 s.
    mjpeg.intervals = {stepwise_interval({1, 30}, {1, 5}, {1, 30})};
    rgb.pixelformat = V4L2_PIX_FMT_RGB565;
    rgb.description = "RGB 5:6:5";

    // The arrays are indexed by slot, which equals the buffer type value for these types.
    f.formats[V4L2_BUF_TYPE_VIDEO_CAPTURE] = {yuyv, mjpeg};
    f.formats[V4L2_BUF_TYPE_VIDEO_OUTPUT] = {rgb};
    set_pix(f.current[V4L2_BUF_TYPE_VIDEO_CAPTURE], V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_PIX_FMT_YUYV,
            640, 480, 2);
    // 720 by 576 at 2 bytes gives bytesperline 1440 and sizeimage 829440.
    set_pix(f.current[V4L2_BUF_TYPE_VIDEO_OUTPUT], V4L2_BUF_TYPE_VIDEO_OUTPUT, V4L2_PIX_FMT_RGB565,
            720, 576, 2);
    /* The multi-planar view of the single-planar buffers, with their formats. */
    set_pix_mp(f.current[V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE], V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE,
               V4L2_PIX_FMT_YUYV, 640, 480, 2);
    set_pix_mp(f.current[V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE], V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE,
               V4L2_PIX_FMT_RGB565, 720, 576, 2);
    // has_format gates g_fmt. Only these four types answer; others give EINVAL until a preset such
    // as sim_formats_vbi adds its own.
    for (__u32 type : {V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_BUF_TYPE_VIDEO_OUTPUT,
                       V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE, V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE})
        f.has_format[type] = true;
}

void sim_formats_vbi(sim_state &s)
{
    sim_formats_state &f = s.formats;
    v4l2_format &vbi = f.current[V4L2_BUF_TYPE_VBI_CAPTURE];
    v4l2_format &sliced = f.current[V4L2_BUF_TYPE_SLICED_VBI_CAPTURE];
    v4l2_sliced_vbi_cap &cap = f.sliced_cap[0];

    add_caps(s, V4L2_CAP_VBI_CAPTURE | V4L2_CAP_SLICED_VBI_CAPTURE);
    memset(&vbi, 0, sizeof(vbi));
    vbi.type = V4L2_BUF_TYPE_VBI_CAPTURE;
    vbi.fmt.vbi.sampling_rate = 27000000;
    vbi.fmt.vbi.offset = 248;
    vbi.fmt.vbi.samples_per_line = 1440;
    vbi.fmt.vbi.sample_format = V4L2_PIX_FMT_GREY;
    vbi.fmt.vbi.start[0] = 6;
    vbi.fmt.vbi.start[1] = 318;
    vbi.fmt.vbi.count[0] = 17;
    vbi.fmt.vbi.count[1] = 17;
    f.has_format[V4L2_BUF_TYPE_VBI_CAPTURE] = true;

    /* VPS on line 16 and WSS on line 23 of the first field. */
    memset(&sliced, 0, sizeof(sliced));
    sliced.type = V4L2_BUF_TYPE_SLICED_VBI_CAPTURE;
    sliced.fmt.sliced.service_lines[0][16] = V4L2_SLICED_VPS;
    sliced.fmt.sliced.service_lines[0][23] = V4L2_SLICED_WSS_625;
    sliced.fmt.sliced.service_set = V4L2_SLICED_VPS | V4L2_SLICED_WSS_625;
    // Leaves room for two sliced data records, one for each service in service_set.
    sliced.fmt.sliced.io_size = 2 * sizeof(v4l2_sliced_vbi_data);
    f.has_format[V4L2_BUF_TYPE_SLICED_VBI_CAPTURE] = true;

    // The capability lists the same two services on the same lines as the sliced format. Only
    // entry 0 (capture) is set, so a sliced output query still answers EINVAL.
    memset(&cap, 0, sizeof(cap));
    cap.service_lines[0][16] = V4L2_SLICED_VPS;
    cap.service_lines[0][23] = V4L2_SLICED_WSS_625;
    cap.service_set = V4L2_SLICED_VPS | V4L2_SLICED_WSS_625;
    f.has_sliced_cap[0] = true;
}

void sim_formats_overlay(sim_state &s)
{
    sim_formats_state &f = s.formats;
    v4l2_format &win = f.current[V4L2_BUF_TYPE_VIDEO_OVERLAY];
    sim_pixfmt rgb;

    add_caps(s, V4L2_CAP_VIDEO_OVERLAY);
    rgb.pixelformat = V4L2_PIX_FMT_RGB565;
    rgb.description = "RGB 5:6:5";
    f.formats[V4L2_BUF_TYPE_VIDEO_OVERLAY] = {rgb};

    memset(&win, 0, sizeof(win));
    win.type = V4L2_BUF_TYPE_VIDEO_OVERLAY;
    // The window covers 640 by 480 at the origin, the same size as the framebuffer below.
    win.fmt.win.w = {0, 0, 640, 480};
    win.fmt.win.field = V4L2_FIELD_INTERLACED;
    f.has_format[V4L2_BUF_TYPE_VIDEO_OVERLAY] = true;

    // Resetting fbuf makes base and every field not set below read as zero.
    f.fbuf = {};
    f.fbuf.capability = V4L2_FBUF_CAP_CHROMAKEY | V4L2_FBUF_CAP_LIST_CLIPPING;
    f.fbuf.fmt.width = 640;
    f.fbuf.fmt.height = 480;
    f.fbuf.fmt.pixelformat = V4L2_PIX_FMT_RGB565;
    // 1280 bytes per line is 640 pixels of 2-byte RGB565, and sizeimage is 1280 * 480 = 614400.
    f.fbuf.fmt.bytesperline = 1280;
    f.fbuf.fmt.sizeimage = 1280 * 480;
    f.fbuf.fmt.colorspace = V4L2_COLORSPACE_SRGB;
    f.has_fbuf = true;
}
