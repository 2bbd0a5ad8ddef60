/* Buffer plumbing of the streaming tests (see stream-buffers.h). */
#include "stream-buffers.h"

namespace streaming {

// Each buffer type is paired with the capability bit that says the node handles it.
// streaming_types returns types in this order.
static const struct {
    __u32 type;
    __u32 cap;
} stream_types[] = {
    {V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_CAP_VIDEO_CAPTURE},
    {V4L2_BUF_TYPE_VIDEO_OUTPUT, V4L2_CAP_VIDEO_OUTPUT},
    {V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE, V4L2_CAP_VIDEO_CAPTURE_MPLANE},
    {V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE, V4L2_CAP_VIDEO_OUTPUT_MPLANE},
    {V4L2_BUF_TYPE_VBI_CAPTURE, V4L2_CAP_VBI_CAPTURE},
    {V4L2_BUF_TYPE_VBI_OUTPUT, V4L2_CAP_VBI_OUTPUT},
    {V4L2_BUF_TYPE_SLICED_VBI_CAPTURE, V4L2_CAP_SLICED_VBI_CAPTURE},
    {V4L2_BUF_TYPE_SLICED_VBI_OUTPUT, V4L2_CAP_SLICED_VBI_OUTPUT},
    {V4L2_BUF_TYPE_SDR_CAPTURE, V4L2_CAP_SDR_CAPTURE},
    {V4L2_BUF_TYPE_SDR_OUTPUT, V4L2_CAP_SDR_OUTPUT},
    {V4L2_BUF_TYPE_META_CAPTURE, V4L2_CAP_META_CAPTURE},
    {V4L2_BUF_TYPE_META_OUTPUT, V4L2_CAP_META_OUTPUT},
};

std::vector<__u32> streaming_types(const struct node *node)
{
    std::vector<__u32> types;

    // Without V4L2_CAP_STREAMING no type counts, whatever other capabilities the node reports.
    if (!(node->caps & V4L2_CAP_STREAMING))
        return types;
    for (const auto &t : stream_types)
        if (node->caps & t.cap)
            types.push_back(t.type);
    return types;
}

const char *memory2s(__u32 memory)
{
    switch (memory) {
    case V4L2_MEMORY_MMAP:
        return "MMAP";
    case V4L2_MEMORY_USERPTR:
        return "USERPTR";
    case V4L2_MEMORY_DMABUF:
        return "DMABUF";
    default:
        return "unknown";
    }
}

__u32 memory_cap(__u32 memory)
{
    switch (memory) {
    case V4L2_MEMORY_MMAP:
        return V4L2_BUF_CAP_SUPPORTS_MMAP;
    case V4L2_MEMORY_USERPTR:
        return V4L2_BUF_CAP_SUPPORTS_USERPTR;
    case V4L2_MEMORY_DMABUF:
        return V4L2_BUF_CAP_SUPPORTS_DMABUF;
    default:
        return 0;
    }
}

int get_layout(struct node *node, __u32 type, buffer_layout &l)
{
    // Only type is set before G_FMT. On an error the layout's plane count and sizes keep their
    // earlier values.
    memset(&l.fmt, 0, sizeof(l.fmt));
    l.fmt.type = type;
    int ret = doioctl(node, VIDIOC_G_FMT, &l.fmt);
    if (ret)
        return ret;

    const v4l2_format &f = l.fmt;
    l.planes = 1;
    // These are single-plane defaults. Only the video types report a field order; every other type
    // keeps FIELD_NONE.
    l.field = V4L2_FIELD_NONE;
    switch (type) {
    case V4L2_BUF_TYPE_VIDEO_CAPTURE:
    case V4L2_BUF_TYPE_VIDEO_OUTPUT:
        l.size[0] = f.fmt.pix.sizeimage;
        l.field = f.fmt.pix.field;
        break;
    case V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE:
    case V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE:
        l.planes = f.fmt.pix_mp.num_planes;
        // A count outside the range gives 0 planes and skips the size loop, so the caller can tell
        // a broken format from a one-plane one.
        if (l.planes == 0 || l.planes > VIDEO_MAX_PLANES)
            l.planes = 0;
        for (unsigned p = 0; p < l.planes; p++)
            l.size[p] = f.fmt.pix_mp.plane_fmt[p].sizeimage;
        l.field = f.fmt.pix_mp.field;
        break;
    case V4L2_BUF_TYPE_VBI_CAPTURE:
    case V4L2_BUF_TYPE_VBI_OUTPUT:
        // Raw VBI has no size field, so the size is samples per line times the lines of both
        // fields. For example, 2048 samples with 18 + 18 lines gives 73728 bytes.
        l.size[0] = f.fmt.vbi.samples_per_line * (f.fmt.vbi.count[0] + f.fmt.vbi.count[1]);
        break;
    case V4L2_BUF_TYPE_SLICED_VBI_CAPTURE:
    case V4L2_BUF_TYPE_SLICED_VBI_OUTPUT:
        l.size[0] = f.fmt.sliced.io_size;
        break;
    case V4L2_BUF_TYPE_SDR_CAPTURE:
    case V4L2_BUF_TYPE_SDR_OUTPUT:
        l.size[0] = f.fmt.sdr.buffersize;
        break;
    default:
        // Every type not listed above, the metadata types included, is read through the meta
        // member.
        l.size[0] = f.fmt.meta.buffersize;
        break;
    }
    return 0;
}

}  // namespace streaming
