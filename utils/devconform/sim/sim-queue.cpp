/*
 * Buffer queues: VIDIOC_REQBUFS, VIDIOC_CREATE_BUFS, VIDIOC_QUERYBUF,
 * VIDIOC_PREPARE_BUF, VIDIOC_QBUF, VIDIOC_DQBUF, VIDIOC_STREAMON,
 * VIDIOC_STREAMOFF and VIDIOC_EXPBUF on the video buffer types, with the
 * mmap, munmap, poll and close of the node's device seam.
 */
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>

#include "sim.h"

namespace {

// The granularity of mmap offset cookies, and the unit to which a plane's length is rounded when
// mmap checks the requested length.
constexpr __u32 sim_page = 4096;
// The most buffers one queue holds. Requests for more are clipped, and the count written back
// tells the caller how many exist.
constexpr size_t max_buffers = 32;

/* The capability that announces a streaming video type. */
__u32 type_cap(__u32 type)
{
    switch (type) {
    case V4L2_BUF_TYPE_VIDEO_CAPTURE:
        return V4L2_CAP_VIDEO_CAPTURE;
    case V4L2_BUF_TYPE_VIDEO_OUTPUT:
        return V4L2_CAP_VIDEO_OUTPUT;
    case V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE:
        return V4L2_CAP_VIDEO_CAPTURE_MPLANE;
    case V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE:
        return V4L2_CAP_VIDEO_OUTPUT_MPLANE;
    // Other types, such as VBI, map to 0, which queue_of treats as not streamable.
    default:
        return 0;
    }
}

/* The queue of `type`, or null when the node does not stream it. */
sim_queue *queue_of(sim_device &dev, __u32 type)
{
    const sim_state &s = dev.state;
    __u32 cap = type_cap(type);

    // A type streams only if a preset enabled streaming, the node has both the type's capability
    // and V4L2_CAP_STREAMING, and a format is set for it. The map's operator[] creates the queue
    // on first use, so queues holds only the types that were asked for.
    if (!s.queue.streaming || !cap || !(s.core.device_caps & cap) ||
        !(s.core.device_caps & V4L2_CAP_STREAMING) || !s.formats.has_format[type])
        return nullptr;
    return &dev.state.queue.queues[type];
}

bool valid_memory(const sim_queue_state &qs, __u32 memory)
{
    // An unknown memory value maps to capability 0, so it is never valid.
    __u32 cap = memory == V4L2_MEMORY_MMAP      ? V4L2_BUF_CAP_SUPPORTS_MMAP
                : memory == V4L2_MEMORY_USERPTR ? V4L2_BUF_CAP_SUPPORTS_USERPTR
                : memory == V4L2_MEMORY_DMABUF  ? V4L2_BUF_CAP_SUPPORTS_DMABUF
                                                : 0;
    return qs.memory_caps & cap;
}

/* Plane sizes a format needs; the number of planes, 0 when invalid. */
unsigned format_sizes(const v4l2_format &f, __u32 *size)
{
    // A single-planar format always gives one plane of sizeimage. For a multi-planar one,
    // num_planes outside 1 to VIDEO_MAX_PLANES returns 0.
    if (!V4L2_TYPE_IS_MULTIPLANAR(f.type)) {
        size[0] = f.fmt.pix.sizeimage;
        return 1;
    }
    unsigned n = f.fmt.pix_mp.num_planes;
    if (n == 0 || n > VIDEO_MAX_PLANES)
        return 0;
    for (unsigned p = 0; p < n; p++)
        size[p] = f.fmt.pix_mp.plane_fmt[p].sizeimage;
    return n;
}

__u32 format_field(const v4l2_format &f)
{
    return V4L2_TYPE_IS_MULTIPLANAR(f.type) ? f.fmt.pix_mp.field : f.fmt.pix.field;
}

// Setting memory to 0 lets the next allocation choose any memory type. Entries in mappings and
// dmabufs are left as they are.
void free_buffers(sim_queue &q)
{
    q.bufs.clear();
    q.queued.clear();
    q.done.clear();
    q.memory = 0;
}

/* Appends `count` buffers with planes of the given sizes. */
void add_buffers(sim_queue &q, __u32 type, __u32 memory, __u32 count, unsigned planes,
                 const __u32 *size)
{
    q.memory = memory;
    // Stops at max_buffers: with 30 buffers present and a count of 5, only 2 are added.
    for (__u32 i = 0; i < count && q.bufs.size() < max_buffers; i++) {
        sim_buffer b;
        __u32 index = (__u32)q.bufs.size();

        b.planes = planes;
        for (unsigned p = 0; p < planes; p++) {
            b.plane[p].length = size[p];
            // Every cookie is distinct and page-aligned. For type 1 (VIDEO_CAPTURE), index 2 and
            // plane 0, the cookie is (256 + 2 × 8 + 0) × 4096 = 1114112. sim_mmap looks buffers up
            // by this value.
            b.plane[p].offset = (type * 256 + index * VIDEO_MAX_PLANES + p) * sim_page;
        }
        q.bufs.push_back(b);
    }
}

// A plane counts as mapped while any live mapping carries its cookie; this is a linear scan.
bool mapped(const sim_queue_state &qs, __u32 offset)
{
    for (const auto &m : qs.mappings)
        if (m.second.offset == offset)
            return true;
    return false;
}

/* Writes buffer `index` of q into the caller's record. */
void fill_buffer(const sim_queue_state &qs, const sim_queue &q, __u32 type, __u32 index,
                 v4l2_buffer *b)
{
    const sim_buffer &sb = q.bufs[index];
    bool mplane = V4L2_TYPE_IS_MULTIPLANAR(type);

    b->index = index;
    b->type = type;
    b->memory = q.memory;
    // The flags start from the timestamp type, and the state bits are ORed on top.
    b->flags = qs.timestamp_type;
    if (sb.state == SIM_BUF_QUEUED)
        b->flags |= V4L2_BUF_FLAG_QUEUED;
    if (sb.state == SIM_BUF_DONE)
        b->flags |= V4L2_BUF_FLAG_DONE;
    if (sb.prepared)
        b->flags |= V4L2_BUF_FLAG_PREPARED;
    b->field = sb.field;
    b->timestamp = sb.timestamp;
    memset(&b->timecode, 0, sizeof(b->timecode));
    b->sequence = sb.sequence;
    b->reserved2 = 0;
    b->request_fd = 0;
    for (unsigned p = 0; p < sb.planes; p++) {
        const sim_buffer_plane &sp = sb.plane[p];

        // One mapped plane is enough to set V4L2_BUF_FLAG_MAPPED.
        if (q.memory == V4L2_MEMORY_MMAP && mapped(qs, sp.offset))
            b->flags |= V4L2_BUF_FLAG_MAPPED;
        if (!mplane) {
            b->bytesused = sp.bytesused;
            b->length = sp.length;
            if (q.memory == V4L2_MEMORY_MMAP)
                b->m.offset = sp.offset;
            else if (q.memory == V4L2_MEMORY_USERPTR)
                b->m.userptr = sp.userptr;
            else
                b->m.fd = sp.fd;
            continue;
        }
        v4l2_plane &vp = b->m.planes[p];
        memset(&vp, 0, sizeof(vp));
        vp.bytesused = sp.bytesused;
        vp.length = sp.length;
        vp.data_offset = sb.data_offset[p];
        if (q.memory == V4L2_MEMORY_MMAP)
            vp.m.mem_offset = sp.offset;
        else if (q.memory == V4L2_MEMORY_USERPTR)
            vp.m.userptr = sp.userptr;
        else
            vp.m.fd = sp.fd;
    }
    // For multi-planar buffers, length reports the number of planes.
    if (mplane)
        b->length = sb.planes;
}

/* The buffer a v4l2_buffer names, checked as the kernel does; 0 or errno. */
int find_buffer(sim_device &dev, v4l2_buffer *b, sim_queue *&q)
{
    // The buffer must belong to a streamable type, its index must be in range, and its memory must
    // equal the queue's. A multi-planar caller must also pass a planes array with room for every
    // plane.
    q = queue_of(dev, b->type);
    if (!q || b->index >= q->bufs.size() || b->memory != q->memory)
        return EINVAL;
    if (V4L2_TYPE_IS_MULTIPLANAR(b->type) && (!b->m.planes || b->length < q->bufs[b->index].planes))
        return EINVAL;
    return 0;
}

/* Completes the oldest queued buffer of a running queue, knobs applied. */
void advance(sim_device &dev, __u32 type, sim_queue &q)
{
    sim_queue_state &qs = dev.state.queue;

    // Only one buffer completes per call, and only while the done list is empty. So each poll or
    // DQBUF moves at most one buffer, and done never holds more than one.
    if (!q.streaming || !q.done.empty() || q.queued.empty())
        return;
    // With stall_after at 3, frames 1 to 3 complete and every later call returns here.
    if (qs.stall_after && q.frames >= qs.stall_after)
        return;
    unsigned frame = ++q.frames;
    sim_buffer &b = q.bufs[q.queued.front()];
    q.done.push_back(q.queued.front());
    q.queued.pop_front();
    b.state = SIM_BUF_DONE;
    // The extra increment makes this frame's sequence one higher than the previous frame's plus
    // one.
    if (qs.skip_sequence_at == frame)
        q.sequence++;
    /* The two fields of a frame share its number: top first, then bottom. */
    __u32 field = format_field(dev.state.formats.current[type]);
    bool alternate = field == V4L2_FIELD_ALTERNATE;
    // With ALTERNATE, q.sequence values 0,1,2,3 give sequences 0,0,1,1 for frames 1 to 4, and the
    // fields below become TOP, BOTTOM, TOP, BOTTOM.
    b.sequence = alternate ? q.sequence / 2 : q.sequence;
    q.sequence++;
    // Timestamps run 1 s plus 33333 µs per frame: frame 1 is 1.033333 s, and frame 30 is 1999990
    // µs, which splits into 1 s and 999990 µs.
    long long usec = 1000000 + frame * 33333LL;
    if (qs.stale_timestamp_at == frame)
        usec = q.last_usec;
    q.last_usec = usec;
    b.timestamp.tv_sec = usec / 1000000;
    b.timestamp.tv_usec = usec % 1000000;
    // Output buffers keep the field and bytesused that take_buffer stored at QBUF.
    if (V4L2_TYPE_IS_OUTPUT(type))
        return;
    b.field =
        alternate ? static_cast<__u32>(frame % 2 ? V4L2_FIELD_TOP : V4L2_FIELD_BOTTOM) : field;
    for (unsigned p = 0; p < b.planes; p++) {
        // A capture plane reports itself full. On bad_bytesused_at it reports one byte more than
        // its length, and on bad_data_offset_at its data_offset equals that bytesused.
        b.plane[p].bytesused = b.plane[p].length + (qs.bad_bytesused_at == frame ? 1 : 0);
        b.data_offset[p] = qs.bad_data_offset_at == frame ? b.plane[p].bytesused : 0;
    }
}

int reqbufs(sim_device &dev, void *arg)
{
    v4l2_requestbuffers *rb = static_cast<v4l2_requestbuffers *>(arg);
    sim_queue_state &qs = dev.state.queue;
    sim_queue *q = queue_of(dev, rb->type);
    __u32 size[VIDEO_MAX_PLANES];

    // Changing buffers while streaming gives EBUSY. A count of 0 frees every buffer and answers
    // count 0.
    if (!q || !valid_memory(qs, rb->memory))
        return EINVAL;
    if (q->streaming)
        return EBUSY;
    free_buffers(*q);
    if (rb->count) {
        // Plane sizes come from the type's current format.
        unsigned planes = format_sizes(dev.state.formats.current[rb->type], size);
        add_buffers(*q, rb->type, rb->memory, rb->count, planes, size);
    }
    rb->count = (__u32)q->bufs.size();
    rb->capabilities = qs.memory_caps;
    rb->flags = 0;
    memset(rb->reserved, 0, sizeof(rb->reserved));
    return 0;
}

int create_bufs(sim_device &dev, void *arg)
{
    v4l2_create_buffers *cb = static_cast<v4l2_create_buffers *>(arg);
    sim_queue_state &qs = dev.state.queue;
    sim_queue *q = queue_of(dev, cb->format.type);
    __u32 need[VIDEO_MAX_PLANES], size[VIDEO_MAX_PLANES];

    // With the knob off, the ioctl is reported as absent before any argument is looked at.
    if (!qs.create_bufs)
        return ENOTTY;
    if (!q || !valid_memory(qs, cb->memory))
        return EINVAL;
    // index is where the new buffers will start. A count of 0 only reports index and capabilities,
    // without allocating.
    cb->index = (__u32)q->bufs.size();
    cb->capabilities = qs.memory_caps;
    if (cb->count == 0)
        return 0;
    // Buffers of different memory types cannot share one queue.
    if (!q->bufs.empty() && q->memory != cb->memory)
        return EBUSY;
    unsigned planes = format_sizes(dev.state.formats.current[cb->format.type], need);
    // The plane count must match the current format, and each plane must be at least as large. If
    // the current sizeimage is 614400, a request of 600000 gets EINVAL.
    if (format_sizes(cb->format, size) != planes)
        return EINVAL;
    for (unsigned p = 0; p < planes; p++)
        if (size[p] < need[p])
            return EINVAL;
    add_buffers(*q, cb->format.type, cb->memory, cb->count, planes, size);
    // Reports how many buffers were added, which may be fewer than asked because of max_buffers.
    cb->count = (__u32)q->bufs.size() - cb->index;
    return 0;
}

int querybuf(sim_device &dev, void *arg)
{
    v4l2_buffer *b = static_cast<v4l2_buffer *>(arg);
    sim_queue *q = queue_of(dev, b->type);

    // Unlike find_buffer, memory is not compared here.
    if (!q || b->index >= q->bufs.size())
        return EINVAL;
    if (V4L2_TYPE_IS_MULTIPLANAR(b->type) && (!b->m.planes || b->length < q->bufs[b->index].planes))
        return EINVAL;
    fill_buffer(dev.state.queue, *q, b->type, b->index, b);
    return 0;
}

/* Takes what QBUF and PREPARE_BUF carry into buffer b; 0 or errno. */
int take_buffer(sim_device &dev, sim_queue &q, const v4l2_buffer *b)
{
    sim_buffer &sb = q.bufs[b->index];
    bool mplane = V4L2_TYPE_IS_MULTIPLANAR(b->type);

    for (unsigned p = 0; p < sb.planes; p++) {
        sim_buffer_plane &sp = sb.plane[p];
        const v4l2_plane *vp = mplane ? &b->m.planes[p] : nullptr;
        __u32 length = vp ? vp->length : b->length;

        // A DMABUF descriptor must be one from VIDIOC_EXPBUF that is still open, and its recorded
        // length must cover the plane.
        if (q.memory == V4L2_MEMORY_DMABUF) {
            __s32 fd = vp ? vp->m.fd : b->m.fd;
            auto it = dev.state.queue.dmabufs.find(fd);
            if (it == dev.state.queue.dmabufs.end() || it->second < sp.length)
                return EINVAL;
            sp.fd = fd;
        } else if (q.memory == V4L2_MEMORY_USERPTR) {
            unsigned long ptr = vp ? vp->m.userptr : b->m.userptr;
            // A USERPTR needs a nonzero address and a length of at least the plane's length.
            if (!ptr || length < sp.length)
                return EINVAL;
            sp.userptr = ptr;
        }
        if (V4L2_TYPE_IS_OUTPUT(b->type)) {
            __u32 used = vp ? vp->bytesused : b->bytesused;
            if (used > sp.length)
                return EINVAL;
            // A bytesused of 0 on output means the whole plane.
            sp.bytesused = used ? used : sp.length;
        }
    }
    // Output buffers take field and timestamp from the caller; advance fills these in for capture
    // buffers.
    if (V4L2_TYPE_IS_OUTPUT(b->type)) {
        sb.field = b->field;
        sb.timestamp = b->timestamp;
    }
    return 0;
}

int prepare_buf(sim_device &dev, void *arg)
{
    v4l2_buffer *b = static_cast<v4l2_buffer *>(arg);
    sim_queue *q;
    int ret;

    if (!dev.state.queue.prepare_buf)
        return ENOTTY;
    if ((ret = find_buffer(dev, b, q)))
        return ret;
    sim_buffer &sb = q->bufs[b->index];
    // A buffer can be prepared only while dequeued, and only once before it is queued.
    if (sb.state != SIM_BUF_DEQUEUED || sb.prepared)
        return EINVAL;
    if ((ret = take_buffer(dev, *q, b)))
        return ret;
    sb.prepared = true;
    fill_buffer(dev.state.queue, *q, b->type, b->index, b);
    return 0;
}

int qbuf(sim_device &dev, void *arg)
{
    v4l2_buffer *b = static_cast<v4l2_buffer *>(arg);
    sim_queue *q;
    int ret;

    if ((ret = find_buffer(dev, b, q)))
        return ret;
    sim_buffer &sb = q->bufs[b->index];
    if (sb.state != SIM_BUF_DEQUEUED)
        return EINVAL;
    // A prepared buffer skips take_buffer, because PREPARE_BUF already took its planes. Queueing
    // then clears the prepared mark.
    if (!sb.prepared && (ret = take_buffer(dev, *q, b)))
        return ret;
    sb.prepared = false;
    sb.state = SIM_BUF_QUEUED;
    // Buffers complete in the order they were queued.
    q->queued.push_back(b->index);
    fill_buffer(dev.state.queue, *q, b->type, b->index, b);
    return 0;
}

int dqbuf(sim_device &dev, void *arg)
{
    v4l2_buffer *b = static_cast<v4l2_buffer *>(arg);
    sim_queue *q = queue_of(dev, b->type);

    // DQBUF needs a streaming queue. It first lets one queued buffer complete, so no poll is
    // needed. When nothing is done it answers EAGAIN and never waits.
    if (!q || b->memory != q->memory || !q->streaming)
        return EINVAL;
    advance(dev, b->type, *q);
    if (q->done.empty())
        return EAGAIN;
    __u32 index = q->done.front();
    // The plane check runs before the pop, so a failed call leaves the buffer in done.
    if (V4L2_TYPE_IS_MULTIPLANAR(b->type) && (!b->m.planes || b->length < q->bufs[index].planes))
        return EINVAL;
    q->done.pop_front();
    q->bufs[index].state = SIM_BUF_DEQUEUED;
    fill_buffer(dev.state.queue, *q, b->type, index, b);
    return 0;
}

int streamon(sim_device &dev, void *arg)
{
    // The argument is the buffer type, read as an int.
    sim_queue *q = queue_of(dev, *static_cast<int *>(arg));

    if (!q || q->bufs.empty())
        return EINVAL;
    // A repeated STREAMON keeps the running frame and sequence counters.
    if (!q->streaming) {
        q->streaming = true;
        q->frames = 0;
        q->sequence = 0;
    }
    return 0;
}

int streamoff(sim_device &dev, void *arg)
{
    sim_queue *q = queue_of(dev, *static_cast<int *>(arg));

    if (!q)
        return EINVAL;
    // Returns every buffer to dequeued and drops preparation, but keeps the buffers allocated.
    // This also succeeds on a queue that was not streaming.
    q->streaming = false;
    q->queued.clear();
    q->done.clear();
    for (sim_buffer &b : q->bufs) {
        b.state = SIM_BUF_DEQUEUED;
        b.prepared = false;
    }
    return 0;
}

int expbuf(sim_device &dev, void *arg)
{
    v4l2_exportbuffer *eb = static_cast<v4l2_exportbuffer *>(arg);
    sim_queue_state &qs = dev.state.queue;
    sim_queue *q = queue_of(dev, eb->type);

    if (!qs.expbuf)
        return ENOTTY;
    if (!q || q->memory != V4L2_MEMORY_MMAP || eb->index >= q->bufs.size() ||
        eb->plane >= q->bufs[eb->index].planes)
        return EINVAL;
    // Descriptors count up from 1000 and are never reused. The plane length is recorded so that
    // take_buffer can check sizes, and sim_close removes the entry.
    eb->fd = qs.next_fd++;
    qs.dmabufs[eb->fd] = q->bufs[eb->index].plane[eb->plane].length;
    memset(eb->reserved, 0, sizeof(eb->reserved));
    return 0;
}

/* Memory for one mmap, kept until munmap. */
void *new_mapping(sim_queue_state &qs, size_t length, __u32 offset)
{
    sim_mapping m;

    // A zero length still allocates one byte, so each mapping gets its own address, which serves
    // as its key.
    m.memory.reset(static_cast<unsigned char *>(std::calloc(length ? length : 1, 1)));
    if (!m.memory) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    m.length = length;
    m.offset = offset;
    void *addr = m.memory.get();
    qs.mappings[addr] = std::move(m);
    return addr;
}

const sim_request requests[] = {
    {VIDIOC_REQBUFS, "VIDIOC_REQBUFS", reqbufs},
    {VIDIOC_CREATE_BUFS, "VIDIOC_CREATE_BUFS", create_bufs},
    {VIDIOC_QUERYBUF, "VIDIOC_QUERYBUF", querybuf},
    {VIDIOC_PREPARE_BUF, "VIDIOC_PREPARE_BUF", prepare_buf},
    {VIDIOC_QBUF, "VIDIOC_QBUF", qbuf},
    {VIDIOC_DQBUF, "VIDIOC_DQBUF", dqbuf},
    {VIDIOC_STREAMON, "VIDIOC_STREAMON", streamon},
    {VIDIOC_STREAMOFF, "VIDIOC_STREAMOFF", streamoff},
    {VIDIOC_EXPBUF, "VIDIOC_EXPBUF", expbuf},
};

}  // namespace

extern const sim_family sim_queue_family = {"queue", requests,
                                            sizeof(requests) / sizeof(requests[0])};

void *sim_mmap(sim_device &dev, size_t length, int flags, uint64_t offset)
{
    sim_queue_state &qs = dev.state.queue;

    // These knobs bypass the flag, length and memory checks below. A known cookie maps at any
    // length when mmap_any_length is set, and an unknown one maps when mmap_any_offset is set.
    if (qs.mmap_any_offset || qs.mmap_any_length) {
        bool known = false;
        for (const auto &q : qs.queues)
            for (const sim_buffer &b : q.second.bufs)
                for (unsigned p = 0; p < b.planes; p++)
                    known |= b.plane[p].offset == offset;
        if (known ? qs.mmap_any_length : qs.mmap_any_offset) {
            return new_mapping(qs, length, (__u32)offset);
        }
    }
    if (!(flags & MAP_SHARED) || length == 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    for (const auto &q : qs.queues) {
        // Only queues allocated with MMAP can be mapped.
        if (q.second.memory != V4L2_MEMORY_MMAP)
            continue;
        for (const sim_buffer &b : q.second.bufs)
            for (unsigned p = 0; p < b.planes; p++) {
                // A plane's length is rounded up to whole pages: 1000 bytes allow a 4096-byte
                // mapping, while 614400 (exactly 150 pages) allows no more.
                __u32 whole = (b.plane[p].length + sim_page - 1) / sim_page * sim_page;

                if (b.plane[p].offset != offset)
                    continue;
                if (length > whole) {
                    errno = EINVAL;
                    return MAP_FAILED;
                }
                return new_mapping(qs, length, b.plane[p].offset);
            }
    }
    errno = EINVAL;
    return MAP_FAILED;
}

int sim_munmap(sim_device &dev, void *addr, size_t length)
{
    auto &maps = dev.state.queue.mappings;
    auto it = maps.find(addr);

    // munmap must name a mapping's exact address and its exact length.
    if (it == maps.end() || it->second.length != length) {
        errno = EINVAL;
        return -1;
    }
    maps.erase(it);
    return 0;
}

int sim_poll(sim_device &dev, short events, short *revents)
{
    *revents = 0;
    if (dev.state.queue.poll_fails) {
        errno = EIO;
        return -1;
    }
    // Each queue is checked only for the direction the caller asked about. A stopped queue, or one
    // with nothing queued or done, reports POLLERR. Otherwise one buffer may complete, and the
    // queue is ready once something is done.
    for (auto &entry : dev.state.queue.queues) {
        __u32 type = entry.first;
        sim_queue &q = entry.second;
        bool output = V4L2_TYPE_IS_OUTPUT(type);
        short ready = output ? POLLOUT | POLLWRNORM : POLLIN | POLLRDNORM;

        if (!(events & ready))
            continue;
        if (!q.streaming || (q.queued.empty() && q.done.empty())) {
            *revents |= POLLERR;
            continue;
        }
        advance(dev, type, q);
        if (!q.done.empty())
            *revents |= ready & events;
    }
    return *revents ? 1 : 0;
}

int sim_close(sim_device &dev, int fd)
{
    // Only exported DMABUF descriptors are known here; any other descriptor gives EBADF.
    if (!dev.state.queue.dmabufs.erase(fd)) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

std::string sim_leftovers(const sim_device &dev)
{
    const sim_queue_state &qs = dev.state.queue;
    std::string left;

    if (!qs.mappings.empty())
        left += std::to_string(qs.mappings.size()) + " mappings left\n";
    if (!qs.dmabufs.empty())
        left += std::to_string(qs.dmabufs.size()) + " exported descriptors left open\n";
    // Each queue adds a line if it is still streaming and another if it still holds buffers.
    for (const auto &q : qs.queues) {
        if (q.second.streaming)
            left += "buffer type " + std::to_string(q.first) + " left streaming\n";
        if (!q.second.bufs.empty())
            left += std::to_string(q.second.bufs.size()) + " buffers of type " +
                    std::to_string(q.first) + " left allocated\n";
    }
    return left;
}

// Called by the video preset. Without it, queue_of refuses every buffer type.
void sim_queue_streaming(sim_state &s) { s.queue.streaming = true; }
