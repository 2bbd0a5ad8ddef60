/*
 * Formats: VIDIOC_ENUM_FMT, VIDIOC_ENUM_FRAMESIZES,
 * VIDIOC_ENUM_FRAMEINTERVALS, VIDIOC_G_FMT, VIDIOC_G_FBUF and
 * VIDIOC_G_SLICED_VBI_CAP.
 */
#include <cerrno>
#include <cstring>

#include "sim.h"

// Types 0 to 10 use their own value as the slot, and PRIVATE uses slot 11. Any other value gives
// -1, including 11 itself, since only PRIVATE owns that slot.
int sim_buftype_slot(__u32 type)
{
    if (type == V4L2_BUF_TYPE_PRIVATE)
        return SIM_BUFTYPE_PRIVATE_SLOT;
    return type < SIM_BUFTYPE_PRIVATE_SLOT ? static_cast<int>(type) : -1;
}

static int enum_fmt(sim_device &dev, void *arg)
{
    v4l2_fmtdesc *desc = static_cast<v4l2_fmtdesc *>(arg);
    int slot = sim_buftype_slot(desc->type);

    // An unknown type and an index past the list end both give EINVAL, which ends an enumeration.
    // The index is unsigned, so no negative check is needed.
    if (slot < 0 || desc->index >= dev.state.formats.formats[slot].size())
        return EINVAL;
    const sim_pixfmt &pf = dev.state.formats.formats[slot][desc->index];
    desc->flags = pf.flags;
    sim_set_name(desc->description, sizeof(desc->description), pf.description.c_str());
    desc->pixelformat = pf.pixelformat;
    // Clears fields the caller may have filled, so only the listed values come back.
    desc->mbus_code = 0;
    memset(desc->reserved, 0, sizeof(desc->reserved));
    return 0;
}

/* The first format of any buffer type with this fourcc, as a driver looks it up. */
static const sim_pixfmt *find_pixfmt(const sim_formats_state &s, __u32 pixelformat)
{
    // Buffer types are searched in slot order, so the lower slot wins when two types share a
    // fourcc. RGB565 in both output (2) and overlay (3) resolves to the output entry.
    for (const auto &list : s.formats)
        for (const sim_pixfmt &pf : list)
            if (pf.pixelformat == pixelformat)
                return &pf;
    return nullptr;
}

static int enum_framesizes(sim_device &dev, void *arg)
{
    v4l2_frmsizeenum *fs = static_cast<v4l2_frmsizeenum *>(arg);
    const sim_pixfmt *pf = find_pixfmt(dev.state.formats, fs->pixel_format);

    if (!pf || fs->index >= pf->sizes.size())
        return EINVAL;
    const v4l2_frmsizeenum &answer = pf->sizes[fs->index];
    // Only type and the union are written; index and pixel_format stay as the caller sent them.
    fs->type = answer.type;
    fs->stepwise = answer.stepwise; /* the larger member of the union */
    memset(fs->reserved, 0, sizeof(fs->reserved));
    return 0;
}

static bool in_steps(__u32 v, __u32 min, __u32 max, __u32 step)
{
    // A zero step never matches, which also keeps the modulo from dividing by zero. For example,
    // 48 in 16..1920 step 16 matches because 32 % 16 == 0.
    return v >= min && v <= max && step && (v - min) % step == 0;
}

static bool size_announced(const sim_pixfmt &pf, __u32 w, __u32 h)
{
    // Discrete entries must match exactly, while stepwise entries need both width and height on
    // their grids.
    for (const v4l2_frmsizeenum &fs : pf.sizes) {
        if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            if (fs.discrete.width == w && fs.discrete.height == h)
                return true;
            continue;
        }
        const v4l2_frmsize_stepwise &sw = fs.stepwise;
        if (in_steps(w, sw.min_width, sw.max_width, sw.step_width) &&
            in_steps(h, sw.min_height, sw.max_height, sw.step_height))
            return true;
    }
    return false;
}

static int enum_frameintervals(sim_device &dev, void *arg)
{
    v4l2_frmivalenum *fi = static_cast<v4l2_frmivalenum *>(arg);
    const sim_pixfmt *pf = find_pixfmt(dev.state.formats, fi->pixel_format);

    if (!pf || fi->index >= pf->intervals.size())
        return EINVAL;
    // One interval list answers every announced size. YUYV at 320x240 index 1 gives 1/25, while
    // 800x600 gives EINVAL.
    if (!pf->intervals_for_any_size && !size_announced(*pf, fi->width, fi->height))
        return EINVAL;
    const v4l2_frmivalenum &answer = pf->intervals[fi->index];
    fi->type = answer.type;
    fi->stepwise = answer.stepwise;
    memset(fi->reserved, 0, sizeof(fi->reserved));
    return 0;
}

static int g_fmt(sim_device &dev, void *arg)
{
    v4l2_format *fmt = static_cast<v4l2_format *>(arg);
    // The type is saved before the copy overwrites the whole record, then written back. The answer
    // carries the requested type even if the stored type field differs.
    __u32 type = fmt->type;
    int slot = sim_buftype_slot(type);

    if (slot < 0 || !dev.state.formats.has_format[slot])
        return EINVAL;
    *fmt = dev.state.formats.current[slot];
    fmt->type = type;
    return 0;
}

static int g_fbuf(sim_device &dev, void *arg)
{
    // A missing framebuffer reads as an absent request (ENOTTY), unlike g_fmt's EINVAL.
    if (!dev.state.formats.has_fbuf)
        return ENOTTY;
    *static_cast<v4l2_framebuffer *>(arg) = dev.state.formats.fbuf;
    return 0;
}

static int g_sliced_vbi_cap(sim_device &dev, void *arg)
{
    v4l2_sliced_vbi_cap *cap = static_cast<v4l2_sliced_vbi_cap *>(arg);
    __u32 type = cap->type;
    // Only the two sliced VBI types have a capability record: capture uses entry 0 and output
    // entry 1.
    int i = type == V4L2_BUF_TYPE_SLICED_VBI_CAPTURE  ? 0
            : type == V4L2_BUF_TYPE_SLICED_VBI_OUTPUT ? 1
                                                      : -1;

    if (i < 0 || !dev.state.formats.has_sliced_cap[i])
        return EINVAL;
    *cap = dev.state.formats.sliced_cap[i];
    cap->type = type;
    // The caller's type is restored and the reserved words cleared after the copy.
    memset(cap->reserved, 0, sizeof(cap->reserved));
    return 0;
}

static const sim_request requests[] = {
    {VIDIOC_ENUM_FMT, "VIDIOC_ENUM_FMT", enum_fmt},
    {VIDIOC_ENUM_FRAMESIZES, "VIDIOC_ENUM_FRAMESIZES", enum_framesizes},
    {VIDIOC_ENUM_FRAMEINTERVALS, "VIDIOC_ENUM_FRAMEINTERVALS", enum_frameintervals},
    {VIDIOC_G_FMT, "VIDIOC_G_FMT", g_fmt},
    {VIDIOC_G_FBUF, "VIDIOC_G_FBUF", g_fbuf},
    {VIDIOC_G_SLICED_VBI_CAP, "VIDIOC_G_SLICED_VBI_CAP", g_sliced_vbi_cap},
};

extern const sim_family sim_formats_family = {"formats", requests,
                                              sizeof(requests) / sizeof(requests[0])};
