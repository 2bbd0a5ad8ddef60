/*
 * Formats: pixel format, frame size and frame interval enumeration; the
 * framebuffer, sliced VBI capabilities and the current format of every
 * buffer type.
 */
#include <cerrno>
#include <cstring>

#include "report.h"
#include "tests.h"

/* A node counts as a capture node with either video capture capability. */
static const __u32 video_capture_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE;

// Turns a fraction into a long double so intervals with different denominators compare directly,
// e.g. 1/30 gives about 0.0333 and 1/15 about 0.0667.
static long double fract2ld(const struct v4l2_fract &f)
{
    return static_cast<long double>(f.numerator) / f.denominator;
}

// Enumerates the intervals of one pixel format and size: 0 when the list ends after at least one
// entry, -ENOSYS when the first index already gives EINVAL, and a positive failure from the fail
// macros; valid says whether the size should have intervals at all.
static int testEnumFrameIntervals(struct node *node, __u32 pixfmt, __u32 w, __u32 h, bool valid)
{
    struct v4l2_frmivalenum frmival;
    bool found_stepwise = false;
    int ret;

    for (unsigned f = 0;; f++) {
        // Filling with 0xff makes any field the driver leaves unwritten nonzero, so the reserved
        // check below catches it.
        memset(&frmival, 0xff, sizeof(frmival));
        frmival.index = f;
        frmival.pixel_format = pixfmt;
        frmival.width = w;
        frmival.height = h;
        ret = doioctl(node, VIDIOC_ENUM_FRAMEINTERVALS, &frmival);
        // No entry at index 0: a valid size is only warned about, and an invalid one has the
        // expected outcome.
        if (ret == EINVAL && f == 0) {
            if (valid)
                dc_warn("found framesize %dx%d, but no frame intervals\n", w, h);
            return -ENOSYS;
        }
        // EINVAL after at least one entry ends the list, with f holding the count found; an
        // invalid size must never reach here.
        if (ret == EINVAL) {
            if (!valid)
                fail("found frame intervals for invalid size %dx%d\n", w, h);
            dc_info("found %d frameintervals for pixel format %08x and size %dx%d\n", f, pixfmt, w,
                    h);
            return 0;
        }
        if (ret)
            fail("expected EINVAL, but got %d when enumerating frameinterval %d\n", ret, f);
        fail_on_endless(f, "frame intervals");
        if (check_0(frmival.reserved, sizeof(frmival.reserved)))
            fail("frmival.reserved not zeroed\n");
        if (frmival.pixel_format != pixfmt || frmival.index != f || frmival.width != w ||
            frmival.height != h)
            fail("frmival.pixel_format, index, width or height changed\n");
        // Discrete entries may not follow a stepwise one; continuous must have a step of exactly
        // 1/1 and then shares the stepwise checks, which also demand index 0, so a stepwise entry
        // is the only one.
        switch (frmival.type) {
        case V4L2_FRMIVAL_TYPE_DISCRETE:
            if (found_stepwise)
                fail("mixing discrete and stepwise is not allowed\n");
            break;
        case V4L2_FRMIVAL_TYPE_CONTINUOUS:
            if (frmival.stepwise.step.numerator != 1 || frmival.stepwise.step.denominator != 1)
                fail("invalid step for continuous frameinterval\n");
            [[fallthrough]];
        case V4L2_FRMIVAL_TYPE_STEPWISE: {
            const struct v4l2_frmival_stepwise &sw = frmival.stepwise;

            if (frmival.index)
                fail("index must be 0 for stepwise/continuous frameintervals\n");
            if (!sw.min.numerator || !sw.min.denominator || !sw.max.numerator ||
                !sw.max.denominator || !sw.step.numerator || !sw.step.denominator)
                fail("invalid min, max or step for frameinterval %d\n", f);
            long double min = fract2ld(sw.min);
            long double max = fract2ld(sw.max);
            long double step = fract2ld(sw.step);
            if (min > max)
                fail("min > max\n");
            // For a stepwise range from 1/30 to 1/15 the span is about 0.0333, so a step of 1/60
            // (about 0.0167) passes and a step of 1/10 fails.
            if (step > max - min)
                fail("step > (max - min)\n");
            found_stepwise = true;
            break;
        }
        default:
            fail("frmival.type is invalid\n");
        }
    }
}

/* Runs the interval enumerations of one size; a positive result ends the caller. */
static int testSizeIntervals(struct node *node, __u32 pixfmt, __u32 w, __u32 h, bool valid)
{
    int ret = testEnumFrameIntervals(node, pixfmt, w, h, valid);

    // -ENOSYS is folded into 0, so a size without intervals does not stop the size enumeration.
    return ret > 0 ? ret : 0;
}

// Same return scheme as the interval enumeration, and for each reported size it probes the
// intervals of sizes that must and must not have them.
static int testEnumFrameSizes(struct node *node, __u32 pixfmt)
{
    struct v4l2_frmsizeenum frmsize;
    bool found_stepwise = false;
    int ret;

    for (unsigned f = 0;; f++) {
        memset(&frmsize, 0xff, sizeof(frmsize));
        frmsize.index = f;
        frmsize.pixel_format = pixfmt;
        ret = doioctl(node, VIDIOC_ENUM_FRAMESIZES, &frmsize);
        if (ret == EINVAL && f == 0)
            return -ENOSYS;
        if (ret == EINVAL) {
            dc_info("found %d framesizes for pixel format %08x\n", f, pixfmt);
            return 0;
        }
        if (ret)
            fail("expected EINVAL, but got %d when enumerating framesize %d\n", ret, f);
        fail_on_endless(f, "frame sizes");
        if (check_0(frmsize.reserved, sizeof(frmsize.reserved)))
            fail("frmsize.reserved not zeroed\n");
        if (frmsize.pixel_format != pixfmt || frmsize.index != f)
            fail("frmsize.pixel_format or index changed\n");
        switch (frmsize.type) {
        case V4L2_FRMSIZE_TYPE_DISCRETE: {
            const struct v4l2_frmsize_discrete &d = frmsize.discrete;

            if (!d.width || !d.height)
                fail("invalid width/height for discrete framesize\n");
            if (found_stepwise)
                fail("mixing discrete and stepwise is not allowed\n");
            // For a discrete 640x480 this checks 640x480 as valid and 641x480 as invalid.
            if ((ret = testSizeIntervals(node, pixfmt, d.width, d.height, true)) ||
                (ret = testSizeIntervals(node, pixfmt, d.width + 1, d.height, false)))
                return ret;
            break;
        }
        case V4L2_FRMSIZE_TYPE_CONTINUOUS:
            if (frmsize.stepwise.step_width != 1 || frmsize.stepwise.step_height != 1)
                fail("invalid step_width/height for continuous framesize\n");
            [[fallthrough]];
        case V4L2_FRMSIZE_TYPE_STEPWISE: {
            const struct v4l2_frmsize_stepwise &sw = frmsize.stepwise;

            if (frmsize.index)
                fail("index must be 0 for stepwise/continuous framesizes\n");
            if (!sw.min_width || !sw.min_height || !sw.step_width || !sw.step_height)
                fail("0 for min_width/height or step_width/height\n");
            if (sw.min_width > sw.max_width || sw.min_height > sw.max_height)
                fail("min_width/height > max_width/height\n");
            // The subtractions are unsigned, so this relies on the min/max order checked just
            // above.
            if (sw.step_width > sw.max_width - sw.min_width ||
                sw.step_height > sw.max_height - sw.min_height)
                fail("step > max - min for width or height\n");
            // With min 16x16 and max 1920x1080 this probes 16x16 and 1920x1080 as valid, 15x16 and
            // 1920x1081 as invalid.
            if ((ret = testSizeIntervals(node, pixfmt, sw.min_width, sw.min_height, true)) ||
                (ret = testSizeIntervals(node, pixfmt, sw.max_width, sw.max_height, true)) ||
                (ret = testSizeIntervals(node, pixfmt, sw.min_width - 1, sw.min_height, false)) ||
                (ret = testSizeIntervals(node, pixfmt, sw.max_width, sw.max_height + 1, false)))
                return ret;
            found_stepwise = true;
            break;
        }
        default:
            fail("frmsize.type is invalid\n");
        }
    }
}

// Legacy interface: only these two flags may appear in an enumerated format.
static const __u32 legacy_fmt_flags = V4L2_FMT_FLAG_COMPRESSED | V4L2_FMT_FLAG_EMULATED;
/* Current interface: the flags that say what userspace may ask of the
 * colorspace conversion of a capture format. */
static const __u32 csc_fmt_flags = V4L2_FMT_FLAG_CSC_COLORSPACE | V4L2_FMT_FLAG_CSC_XFER_FUNC |
                                   V4L2_FMT_FLAG_CSC_YCBCR_ENC | V4L2_FMT_FLAG_CSC_QUANTIZATION;
// Current interface: every flag the format checks below may accept.
static const __u32 current_fmt_flags = legacy_fmt_flags | V4L2_FMT_FLAG_CONTINUOUS_BYTESTREAM |
                                       V4L2_FMT_FLAG_DYN_RESOLUTION |
                                       V4L2_FMT_FLAG_ENC_CAP_FRAME_INTERVAL | csc_fmt_flags;

// Walks the formats of one buffer type until EINVAL, recording each pixel format in
// node->buftype_pixfmts[type] for later format checks; returns 0 if any were found, -ENOSYS if
// none, positive on failure.
static int testEnumFormatsType(struct node *node, unsigned type)
{
    struct v4l2_fmtdesc fmtdesc;
    int ret;

    for (unsigned f = 0;; f++) {
        memset(&fmtdesc, 0xff, sizeof(fmtdesc));
        fmtdesc.type = type;
        fmtdesc.index = f;
        if (current_api(node))
            fmtdesc.mbus_code = 0; /* no media bus code to filter by */
        ret = doioctl(node, VIDIOC_ENUM_FMT, &fmtdesc);
        if (ret == EINVAL && f == 0)
            return -ENOSYS;
        if (ret == EINVAL) {
            dc_info("found %d formats for buftype %d\n", f, type);
            return 0;
        }
        if (ret)
            fail("expected EINVAL, but got %d when enumerating buftype %d\n", ret, type);
        fail_on_endless(f, "formats");
        /* Four reserved words follow pixelformat; the current interface
		 * made the first one mbus_code. */
        if (current_api(node) ? check_0(fmtdesc.reserved, sizeof(fmtdesc.reserved))
                              : check_0(&fmtdesc.pixelformat + 1, 16))
            fail("fmtdesc.reserved not zeroed\n");
        if (fmtdesc.index != f)
            fail("fmtdesc.index was modified\n");
        if (fmtdesc.type != type)
            fail("fmtdesc.type was modified\n");
        if (check_ustring(fmtdesc.description, sizeof(fmtdesc.description)))
            fail("fmtdesc.description not set\n");
        if (!fmtdesc.pixelformat)
            fail("fmtdesc.pixelformat not set\n");
        // Only with wrapper set may a format carry the emulated flag.
        if (!wrapper && (fmtdesc.flags & V4L2_FMT_FLAG_EMULATED))
            fail("drivers must never set the emulated flag\n");
        if (fmtdesc.flags & ~(current_api(node) ? current_fmt_flags : legacy_fmt_flags))
            fail("unknown flag %08x returned\n", fmtdesc.flags);
        if (current_api(node) && (fmtdesc.flags & csc_fmt_flags) &&
            type != V4L2_BUF_TYPE_VIDEO_CAPTURE && type != V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE)
            fail("colorspace conversion flags %08x for a buffer type that is no capture\n",
                 fmtdesc.flags & csc_fmt_flags);
        // Positive is a failure and ends the walk; 0 means sizes were found, which only a node
        // with a video capture capability may report; -ENOSYS means none.
        ret = testEnumFrameSizes(node, fmtdesc.pixelformat);
        if (ret > 0)
            return ret;
        if (ret == 0 && !(node->caps & video_capture_caps))
            fail("found framesizes when no video capture is supported\n");
        // The private type is kept out of buftype_pixfmts and out of the duplicate check.
        if (type == V4L2_BUF_TYPE_PRIVATE)
            continue;
        // These sets are what testFormatsPix and testFormatsPixMp later match G_FMT results
        // against, so this enumeration must run before testFormats.
        pixfmt_set &set = node->buftype_pixfmts[type];
        if (set.count(fmtdesc.pixelformat))
            fail("duplicate format %08x\n", fmtdesc.pixelformat);
        set.insert(fmtdesc.pixelformat);
    }
}

// Enumerates formats of every buffer type below BUFTYPE_SETS and ties the outcome to the
// capabilities: the five video types must have formats exactly when their capability is set, and
// every other type must have none.
int testEnumFormats(struct node *node)
{
    // Indexed by buffer type; index 0 maps to no capability.
    static const __u32 buftype2cap[BUFTYPE_SETS] = {
        0,
        V4L2_CAP_VIDEO_CAPTURE,
        V4L2_CAP_VIDEO_OUTPUT,
        V4L2_CAP_VIDEO_OVERLAY,
        V4L2_CAP_VBI_CAPTURE,
        V4L2_CAP_VBI_OUTPUT,
        V4L2_CAP_SLICED_VBI_CAPTURE,
        V4L2_CAP_SLICED_VBI_OUTPUT,
        V4L2_CAP_VIDEO_OUTPUT_OVERLAY,
        V4L2_CAP_VIDEO_CAPTURE_MPLANE,
        V4L2_CAP_VIDEO_OUTPUT_MPLANE,
    };
    int ret;

    for (unsigned type = 0; type < BUFTYPE_SETS; type++) {
        ret = testEnumFormatsType(node, type);
        if (ret > 0)
            return ret;
        // The string is kept in a local so the pointer stays valid for the fail messages.
        std::string name = buftype2s(type);
        const char *s = name.c_str();
        __u32 cap = buftype2cap[type];

        switch (type) {
        case V4L2_BUF_TYPE_VIDEO_CAPTURE:
        case V4L2_BUF_TYPE_VIDEO_OUTPUT:
        case V4L2_BUF_TYPE_VIDEO_OVERLAY:
        case V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE:
        case V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE:
            if (ret && (node->caps & cap))
                fail("%s cap set, but no %s formats defined\n", s, s);
            if (!ret && !(node->caps & cap))
                fail("%s cap not set, but %s formats defined\n", s, s);
            break;
        default:
            if (!ret)
                fail("Buffer type %s not allowed!\n", s);
            break;
        }
    }

    ret = testEnumFormatsType(node, V4L2_BUF_TYPE_PRIVATE);
    if (ret > 0)
        return ret;
    if (!ret)
        dc_warn("Buffer type PRIVATE allowed!\n");

    /* Four spaces: a pixel format that no driver knows. */
    const __u32 no_format = 0x20202020;
    // For a format that no driver knows both enumerations must return a negative value, i.e.
    // -ENOSYS; 0 means sizes or intervals were reported.
    ret = testEnumFrameSizes(node, no_format);
    if (ret >= 0)
        fail("Accepted framesize for invalid format\n");
    ret = testEnumFrameIntervals(node, no_format, 640, 480, false);
    if (ret >= 0)
        fail("Accepted frameinterval for invalid format\n");
    return 0;
}

/* Capabilities that announce a buffer type for the current format; under
 * the legacy rules a multi-planar type may also be served by a
 * single-planar node. */
static const __u32 buftype2cap[BUFTYPE_SETS] = {
    0,
    V4L2_CAP_VIDEO_CAPTURE,
    V4L2_CAP_VIDEO_OUTPUT,
    V4L2_CAP_VIDEO_OVERLAY,
    V4L2_CAP_VBI_CAPTURE,
    V4L2_CAP_VBI_OUTPUT,
    V4L2_CAP_SLICED_VBI_CAPTURE,
    V4L2_CAP_SLICED_VBI_OUTPUT,
    V4L2_CAP_VIDEO_OUTPUT_OVERLAY,
    V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_VIDEO_CAPTURE,
    V4L2_CAP_VIDEO_OUTPUT_MPLANE | V4L2_CAP_VIDEO_OUTPUT,
};

/* Current interface: the multi-planar types belong to multi-planar nodes
 * only. */
static __u32 format_caps(const struct node *node, unsigned type)
{
    // With the current interface, for example, an MPLANE capture format needs the MPLANE capture
    // capability, not the single-planar one the table also allows.
    if (current_api(node) && type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE)
        return V4L2_CAP_VIDEO_CAPTURE_MPLANE;
    if (current_api(node) && type == V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE)
        return V4L2_CAP_VIDEO_OUTPUT_MPLANE;
    return buftype2cap[type];
}

// Reads the overlay framebuffer, which must exist exactly when the node has an overlay capability,
// and stores its capability bits in node->fbuf_caps, which testFormatsWin reads, so this must run
// before testFormats.
int testFBuf(struct node *node)
{
    struct v4l2_framebuffer fbuf;
    int ret;

    memset(&fbuf, 0xff, sizeof(fbuf));
    // priv is cleared so that a nonzero value afterwards can only come from the driver.
    fbuf.fmt.priv = 0;
    ret = doioctl(node, VIDIOC_G_FBUF, &fbuf);
    fail_on_test(ret == EINVAL &&
                 (node->caps & (V4L2_CAP_VIDEO_OVERLAY | V4L2_CAP_VIDEO_OUTPUT_OVERLAY)));
    if (ret == EINVAL)
        return -ENOSYS;
    if (ret)
        fail("expected EINVAL, but got %d when getting framebuffer format\n", ret);
    fail_on_test(ret == 0 &&
                 !(node->caps & (V4L2_CAP_VIDEO_OVERLAY | V4L2_CAP_VIDEO_OUTPUT_OVERLAY)));
    node->fbuf_caps = fbuf.capability;

    /* Named "caps" as in the failure lines the checks below print; it
	 * hides the global on purpose. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
    __u32 caps = fbuf.capability;
#pragma GCC diagnostic pop
    const auto &fmt = fbuf.fmt;

    // An output overlay needs a framebuffer base address.
    if (node->caps & V4L2_CAP_VIDEO_OUTPUT_OVERLAY)
        fail_on_test(!fbuf.base);
    // Each enabled flag must be backed by its matching capability bit.
    if (fbuf.flags & V4L2_FBUF_FLAG_CHROMAKEY)
        fail_on_test(!(caps & V4L2_FBUF_CAP_CHROMAKEY));
    if (fbuf.flags & V4L2_FBUF_FLAG_LOCAL_ALPHA)
        fail_on_test(!(caps & V4L2_FBUF_CAP_LOCAL_ALPHA));
    if (fbuf.flags & V4L2_FBUF_FLAG_GLOBAL_ALPHA)
        fail_on_test(!(caps & V4L2_FBUF_CAP_GLOBAL_ALPHA));
    if (fbuf.flags & V4L2_FBUF_FLAG_LOCAL_INV_ALPHA)
        fail_on_test(!(caps & V4L2_FBUF_CAP_LOCAL_INV_ALPHA));
    if (fbuf.flags & V4L2_FBUF_FLAG_SRC_CHROMAKEY)
        fail_on_test(!(caps & V4L2_FBUF_CAP_SRC_CHROMAKEY));
    fail_on_test(!fmt.width || !fmt.height);
    if (fmt.priv)
        dc_warn("fbuf.fmt.priv is non-zero\n");
    // A row, when given, cannot be shorter than the width in bytes.
    fail_on_test(fmt.bytesperline && fmt.bytesperline < fmt.width);
    /* The product is taken in 64 bits: a 32-bit one could wrap and let a
	 * too small image size pass. */
    if (fmt.sizeimage && fmt.sizeimage < static_cast<__u64>(fmt.bytesperline) * fmt.height)
        fail("fmt.sizeimage && fmt.sizeimage < fmt.bytesperline * fmt.height\n");
    fail_on_test(!fmt.colorspace);
    return 0;
}

/* OR of all service lines of both fields. */
static __u16 service_lines_set(const __u16 (&lines)[2][24])
{
    __u16 set = 0;

    for (const auto &field : lines)
        for (__u16 l : field)
            set |= l;
    return set;
}

// Returns 0 when the type is supported or when the node has some sliced capability, -ENOSYS when
// EINVAL comes back on a node without any, positive on failure.
static int testSlicedVBICapType(struct node *node, unsigned type)
{
    struct v4l2_sliced_vbi_cap cap;
    bool sliced_type =
        type == V4L2_BUF_TYPE_SLICED_VBI_CAPTURE || type == V4L2_BUF_TYPE_SLICED_VBI_OUTPUT;
    int ret;

    // Everything but the reserved words is filled with 0xff; reserved must still be zero
    // afterwards and the type unchanged, even when the call fails.
    memset(&cap, 0xff, sizeof(cap));
    memset(&cap.reserved, 0, sizeof(cap.reserved));
    cap.type = type;
    ret = doioctl(node, VIDIOC_G_SLICED_VBI_CAP, &cap);
    fail_on_test(check_0(cap.reserved, sizeof(cap.reserved)));
    fail_on_test(cap.type != type);
    if (ret && ret != EINVAL) {
        fail_on_test(ret && ret != EINVAL && sliced_type);
        fail("expected EINVAL, but got %d when getting sliced VBI caps buftype %d\n", ret, type);
    }
    if (ret == EINVAL) {
        // A sliced type must be supported when its capability is set; a refusal is otherwise fine,
        // and 0 lets the caller go on to the next type.
        fail_on_test(sliced_type && (node->caps & buftype2cap[type]));
        if (node->caps & (V4L2_CAP_SLICED_VBI_CAPTURE | V4L2_CAP_SLICED_VBI_OUTPUT))
            return 0;
        return -ENOSYS;
    }
    // Success requires the capability of this type from the file-scope table, so VIDEO_CAPTURE
    // needs V4L2_CAP_VIDEO_CAPTURE.
    fail_on_test(!(node->caps & buftype2cap[type]));

    __u16 service_set = service_lines_set(cap.service_lines);

    fail_on_test(cap.service_set != service_set);
    fail_on_test(cap.service_lines[0][0] || cap.service_lines[1][0]);
    return 0;
}

int testSlicedVBICap(struct node *node)
{
    static const unsigned types[] = {
        V4L2_BUF_TYPE_SLICED_VBI_CAPTURE,
        V4L2_BUF_TYPE_SLICED_VBI_OUTPUT,
        V4L2_BUF_TYPE_VIDEO_CAPTURE,
    };

    // Stops at the first nonzero result, so -ENOSYS for the first type also skips the later types.
    for (unsigned type : types) {
        int ret = testSlicedVBICapType(node, type);

        if (ret)
            return ret;
    }
    return 0;
}

/* A plane's format as these tests know it: bytesperline was 16 bits wide,
 * followed by seven reserved 16-bit words. */
struct plane_fmt_view {
    __u32 sizeimage;
    __u16 bytesperline;
    __u16 reserved[7];
} __attribute__((packed));
// Equal size means the memcpy below copies a whole plane entry and nothing beyond it.
static_assert(sizeof(plane_fmt_view) == sizeof(v4l2_plane_pix_format));

static bool known_pixfmt(const struct node *node, unsigned type, __u32 pixfmt)
{
    // The bound check keeps types such as the private type from indexing buftype_pixfmts.
    return type < BUFTYPE_SETS && node->buftype_pixfmts[type].count(pixfmt);
}

static int testFormatsPix(struct node *node, unsigned type, const struct v4l2_pix_format &pix)
{
    fail_on_test(!pix.width || !pix.height);
    // The pixel format must be one VIDIOC_ENUM_FMT reported for the same type.
    if (!known_pixfmt(node, type, pix.pixelformat))
        fail("unknown pixelformat %08x for buftype %d\n", pix.pixelformat, type);
    fail_on_test(pix.bytesperline && pix.bytesperline < pix.width);
    fail_on_test(!pix.sizeimage);
    fail_on_test(!pix.colorspace);
    /* Current interface: priv holds a magic number when the extended
	 * fields (flags, encodings, quantization) are valid. */
    if (pix.priv && !(current_api(node) && pix.priv == V4L2_PIX_FMT_PRIV_MAGIC))
        dc_warn("priv is non-zero!\n");
    return 0;
}

static int testFormatsPixMp(struct node *node, unsigned type,
                            const struct v4l2_pix_format_mplane &pix_mp)
{
    fail_on_test(!pix_mp.width || !pix_mp.height);
    // type - 8 maps an MPLANE type to its single-planar one (9 to 1, 10 to 2), so a format
    // enumerated for either passes.
    if (!known_pixfmt(node, type, pix_mp.pixelformat) &&
        !known_pixfmt(node, type - 8, pix_mp.pixelformat))
        fail("unknown pixelformat %08x for buftype %d\n", pix_mp.pixelformat, type);
    fail_on_test(!pix_mp.colorspace);
    /* Eleven reserved bytes follow num_planes; the current interface
	 * made the first four flags, encodings and quantization. */
    if (current_api(node) ? check_0(pix_mp.reserved, sizeof(pix_mp.reserved))
                          : check_0(&pix_mp.num_planes + 1, 11))
        fail("pix_mp.reserved not zeroed\n");
    // Accepts 1 to VIDEO_MAX_PLANES - 1 planes.
    fail_on_test(pix_mp.num_planes == 0 || pix_mp.num_planes >= VIDEO_MAX_PLANES);
    for (int i = 0; i < pix_mp.num_planes; i++) {
        plane_fmt_view pfmt;

        memcpy(&pfmt, &pix_mp.plane_fmt[i], sizeof(pfmt));
        /* Current interface: bytesperline is 32 bits wide, the first
		 * reserved word being its high half. */
        if (current_api(node)
                ? check_0(pix_mp.plane_fmt[i].reserved, sizeof(pix_mp.plane_fmt[i].reserved))
                : check_0(pfmt.reserved, sizeof(pfmt.reserved)))
            fail("pix_mp.plane_fmt[%d].reserved not zeroed\n", i);
        fail_on_test(!pfmt.sizeimage);
        // Under the legacy layout only the 16-bit bytesperline counts; each plane's row must still
        // be at least the width.
        __u32 bpl = current_api(node) ? pix_mp.plane_fmt[i].bytesperline : pfmt.bytesperline;
        if (bpl && bpl < pix_mp.width)
            fail("pfmt.bytesperline && pfmt.bytesperline < pix_mp.width\n");
    }
    return 0;
}

static int testFormatsVbi(const struct v4l2_vbi_format &vbi)
{
    fail_on_test(!vbi.sampling_rate);
    fail_on_test(!vbi.samples_per_line);
    fail_on_test(vbi.sample_format != V4L2_PIX_FMT_GREY);
    // The start offset must lie within a line, and both fields must have lines.
    fail_on_test(vbi.offset > vbi.samples_per_line);
    if (check_0(vbi.reserved, sizeof(vbi.reserved)))
        fail("vbi.reserved not zeroed\n");
    fail_on_test(!vbi.count[0] || !vbi.count[1]);
    fail_on_test(vbi.flags & ~(V4L2_VBI_UNSYNC | V4L2_VBI_INTERLACED));
    // Interlaced VBI needs the same line count in both fields.
    if (vbi.flags & V4L2_VBI_INTERLACED)
        fail_on_test(vbi.count[0] != vbi.count[1]);
    return 0;
}

static int testFormatsSliced(const struct v4l2_sliced_vbi_format &sliced)
{
    __u16 service_set = service_lines_set(sliced.service_lines);
    __u32 cnt = 0;

    if (check_0(sliced.reserved, sizeof(sliced.reserved)))
        fail("sliced.reserved not zeroed\n");
    fail_on_test(sliced.service_lines[0][0] || sliced.service_lines[1][0]);
    for (const auto &field : sliced.service_lines)
        for (__u16 l : field)
            cnt += l != 0;
    // One v4l2_sliced_vbi_data per line with services: with 3 such lines io_size must be at least
    // three times its size.
    fail_on_test(sliced.io_size < sizeof(struct v4l2_sliced_vbi_data) * cnt);
    fail_on_test(sliced.service_set != service_set);
    return 0;
}

static int testFormatsWin(struct node *node, const struct v4l2_window &win)
{
    // Only these four field orders pass for a window.
    fail_on_test(win.field != V4L2_FIELD_ANY && win.field != V4L2_FIELD_TOP &&
                 win.field != V4L2_FIELD_BOTTOM && win.field != V4L2_FIELD_INTERLACED);
    // Each window feature the driver reports needs its framebuffer capability, read from
    // node->fbuf_caps.
    fail_on_test(win.clipcount && !(node->fbuf_caps & V4L2_FBUF_CAP_LIST_CLIPPING));
    /*
	 * The request carried no clip list, so a clip pointer the driver hands
	 * back cannot lead to clips of ours and is never followed: only a null
	 * pointer with a count of zero holds.
	 */
    if (win.clips || win.clipcount)
        fail("win.clipcount\n");
    fail_on_test(win.chromakey &&
                 !(node->fbuf_caps & (V4L2_FBUF_CAP_CHROMAKEY | V4L2_FBUF_CAP_SRC_CHROMAKEY)));
    if (win.bitmap && !(node->fbuf_caps & V4L2_FBUF_CAP_BITMAP_CLIPPING))
        fail("win.bitmap\n");
    fail_on_test(win.global_alpha && !(node->fbuf_caps & V4L2_FBUF_CAP_GLOBAL_ALPHA));
    return 0;
}

// Reads the current format of one buffer type and passes it to the checker of its layout; returns
// -ENOSYS on EINVAL, otherwise 0 or a positive failure.
static int testFormatsType(struct node *node, unsigned type)
{
    struct v4l2_format fmt;
    int ret;

    // The 0xff fill makes fields the driver leaves untouched show up in the reserved and zero
    // checks.
    memset(&fmt, 0xff, sizeof(fmt));
    fmt.type = type;
    if (current_api(node) &&
        (type == V4L2_BUF_TYPE_VIDEO_OVERLAY || type == V4L2_BUF_TYPE_VIDEO_OUTPUT_OVERLAY)) {
        /* The current interface has the application pass its clip
		 * list and bitmap (none here); the kernel refuses a clip
		 * count it cannot copy. */
        fmt.fmt.win.clips = nullptr;
        fmt.fmt.win.clipcount = 0;
        fmt.fmt.win.bitmap = nullptr;
    }
    ret = doioctl(node, VIDIOC_G_FMT, &fmt);
    if (ret == EINVAL)
        return -ENOSYS;
    if (ret)
        fail("expected EINVAL, but got %d when getting format for buftype %d\n", ret, type);
    // The driver must leave the requested type unchanged.
    fail_on_test(fmt.type != type);

    switch (type) {
    case V4L2_BUF_TYPE_VIDEO_CAPTURE:
    case V4L2_BUF_TYPE_VIDEO_OUTPUT:
        return testFormatsPix(node, type, fmt.fmt.pix);
    case V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE:
    case V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE:
        return testFormatsPixMp(node, type, fmt.fmt.pix_mp);
    case V4L2_BUF_TYPE_VBI_CAPTURE:
    case V4L2_BUF_TYPE_VBI_OUTPUT:
        return testFormatsVbi(fmt.fmt.vbi);
    case V4L2_BUF_TYPE_SLICED_VBI_CAPTURE:
    case V4L2_BUF_TYPE_SLICED_VBI_OUTPUT:
        return testFormatsSliced(fmt.fmt.sliced);
    case V4L2_BUF_TYPE_VIDEO_OVERLAY:
    case V4L2_BUF_TYPE_VIDEO_OUTPUT_OVERLAY:
        return testFormatsWin(node, fmt.fmt.win);
    // Types without a checker, such as 0 or the private type, pass once G_FMT succeeded.
    default:
        return 0;
    }
}

// Like testEnumFormats but for G_FMT: each type must give a format exactly when its capability,
// chosen by format_caps, is set.
int testFormats(struct node *node)
{
    int ret;

    for (unsigned type = 0; type < BUFTYPE_SETS; type++) {
        ret = testFormatsType(node, type);
        if (ret > 0)
            return ret;
        std::string name = buftype2s(type);
        const char *s = name.c_str();

        __u32 cap = format_caps(node, type);

        // Type 0 maps to capability 0, so a format returned for it always fails here.
        if (ret && (node->caps & cap))
            fail("%s cap set, but no %s formats defined\n", s, s);
        if (!ret && !(node->caps & cap))
            fail("%s cap not set, but %s formats defined\n", s, s);
    }

    // A format for the private type only draws a warning.
    ret = testFormatsType(node, V4L2_BUF_TYPE_PRIVATE);
    if (ret > 0)
        return ret;
    if (!ret)
        dc_warn("Buffer type PRIVATE allowed!\n");
    return 0;
}
