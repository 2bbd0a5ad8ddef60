/*
 * Buffers and streaming: VIDIOC_REQBUFS, VIDIOC_QUERYBUF, VIDIOC_CREATE_BUFS,
 * VIDIOC_PREPARE_BUF, mmap of the buffers, streaming with VIDIOC_QBUF,
 * VIDIOC_DQBUF, VIDIOC_STREAMON and VIDIOC_STREAMOFF, and DMABUF export and
 * import, for every buffer type the node streams.
 *
 * Every wait is bounded by poll(); buffers are mapped, exported and
 * allocated through small owners that unmap, close, stop streaming and free
 * the queue on every way out of a test.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <algorithm>
#include <set>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "report.h"
#include "stream-buffers.h"
#include "tests.h"

namespace {

using namespace streaming;

const __u32 memory_types[] = {V4L2_MEMORY_MMAP, V4L2_MEMORY_USERPTR, V4L2_MEMORY_DMABUF};

/* Longest wait for one buffer; a driver that takes longer counts as stalled. */
constexpr int buffer_wait_ms = 5000;
/* Buffers asked for by the tests. */
constexpr __u32 buffers_wanted = 4;
/* Frames streamed into imported DMABUF buffers. */
constexpr unsigned import_frames = 10;
/* The most memory of its own the tester gives one USERPTR plane: more than
 * any frame needs (7680x4320 at 8 bytes a pixel is 253 MiB). A driver
 * asking for more fails rather than have the tester allocate it. */
constexpr __u32 max_userptr_plane = 256u << 20;

/*
 * get_layout with its checks: the format must describe planes. A type whose
 * format the driver refuses with EINVAL cannot stream in the node's present
 * state (judging that is the format tests' business): -ENOSYS.
 */
int read_layout(struct node *node, __u32 type, buffer_layout &l)
{
    int ret = get_layout(node, type, l);

    if (ret == EINVAL) {
        dc_info("%s has no current format: not tested\n", buftype2s(type).c_str());
        return -ENOSYS;
    }
    if (ret)
        fail("VIDIOC_G_FMT of the streaming type %s failed: %s\n", buftype2s(type).c_str(),
             strerror(ret));
    if (l.planes == 0)
        fail("the format of %s has no valid plane count\n", buftype2s(type).c_str());
    return 0;
}

/*
 * VIDIOC_QUERYBUF of a buffer that is allocated and not queued: its
 * identity, flags, plane count and sizes against the format, and for MMAP
 * offsets that no other plane uses (collected in `offsets`).
 */
int check_querybuf(struct node *node, __u32 type, __u32 memory, __u32 index, const buffer_layout &l,
                   std::set<__u32> &offsets, buffer_info &info)
{
    buffer b(type, memory, index, 0xff);
    int ret = doioctl(node, VIDIOC_QUERYBUF, &b.buf);

    if (ret)
        fail("VIDIOC_QUERYBUF of buffer %u of %s failed: %s\n", index, buftype2s(type).c_str(),
             strerror(ret));
    fail_on_test(b.buf.index != index);
    fail_on_test(b.buf.type != type);
    fail_on_test(b.buf.memory != memory);
    if (b.buf.flags & (V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_ERROR))
        fail("buffer %u was never queued, but has flags 0x%08x\n", index, b.buf.flags);
    __u32 ts = b.buf.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK;
    if (ts != V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN && ts != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
        ts != V4L2_BUF_FLAG_TIMESTAMP_COPY)
        fail("buffer %u has the unknown timestamp type 0x%04x\n", index, ts);
    if (b.num_planes() != l.planes)
        fail("buffer %u has %u planes, the format %u\n", index, b.num_planes(), l.planes);
    info.planes = b.num_planes();
    info.flags = b.buf.flags;
    for (unsigned p = 0; p < info.planes; p++) {
        if (b.length(p) < l.size[p])
            fail("plane %u of buffer %u holds %u bytes, the format needs %u\n", p, index,
                 b.length(p), l.size[p]);
        if (memory == V4L2_MEMORY_USERPTR && b.length(p) > max_userptr_plane)
            fail("plane %u of USERPTR buffer %u asks for %u bytes, more than any frame needs\n", p,
                 index, b.length(p));
        info.length[p] = b.length(p);
        info.offset[p] = memory == V4L2_MEMORY_MMAP ? b.offset(p) : 0;
        if (memory == V4L2_MEMORY_MMAP && !offsets.insert(b.offset(p)).second)
            fail("plane %u of buffer %u has the offset 0x%x of another plane\n", p, index,
                 b.offset(p));
    }
    return 0;
}

/* Allocates `count` buffers of `memory` and reads them back; the number
 * allocated goes to `allocated`. */
int alloc_buffers(struct node *node, queue_owner &q, __u32 type, __u32 memory, __u32 count,
                  const buffer_layout &l, std::vector<buffer_info> &infos)
{
    v4l2_requestbuffers rb;
    std::set<__u32> offsets;
    int ret = q.reqbufs(rb, count, memory);

    if (ret)
        fail("VIDIOC_REQBUFS of %u %s buffers of %s failed: %s\n", count, memory2s(memory),
             buftype2s(type).c_str(), strerror(ret));
    fail_on_test(rb.count == 0);
    /* A driver may grant more than asked for (its minimum), never more
     * buffers than a queue holds: the walk below is bounded by it. */
    fail_on_test(rb.count > std::max(count, (__u32)VIDEO_MAX_FRAME));
    fail_on_test(rb.type != type);
    fail_on_test(rb.memory != memory);
    infos.assign(rb.count, buffer_info());
    for (__u32 i = 0; i < rb.count; i++)
        if (check_querybuf(node, type, memory, i, l, offsets, infos[i]))
            return 1;
    buffer past(type, memory, rb.count, 0xff);
    ret = doioctl(node, VIDIOC_QUERYBUF, &past.buf);
    if (ret != EINVAL)
        fail("VIDIOC_QUERYBUF of buffer %u of %u answered %s, expected EINVAL\n", rb.count,
             rb.count, ret ? strerror(ret) : "success");
    return 0;
}

/* The memory types VIDIOC_REQBUFS accepts for a type, as V4L2_BUF_CAP_SUPPORTS_* bits. */
__u32 supported_memory(struct node *node, __u32 type)
{
    queue_owner q(node, type);
    v4l2_requestbuffers rb;
    __u32 bits = 0;

    for (__u32 m : memory_types)
        if (q.reqbufs(rb, 0, m) == 0)
            bits |= memory_cap(m);
    return bits;
}

/*
 * Runs fn for every streaming buffer type of the node whose queue takes
 * `memory` (0: any), and combines the results: the first failure, else 0
 * when some type was tested, else not supported.
 */
template <class Fn>
int for_each_type(struct node *node, __u32 memory, Fn fn)
{
    int result = -ENOSYS;

    for (__u32 type : streaming_types(node)) {
        if (memory && !(supported_memory(node, type) & memory_cap(memory)))
            continue;
        int ret = fn(type);
        if (ret > 0)
            return ret;
        if (ret == 0)
            result = 0;
    }
    return result;
}

/* VIDIOC_REQBUFS, VIDIOC_QUERYBUF and VIDIOC_CREATE_BUFS on one buffer type. */
int testReqBufsType(struct node *node, __u32 type)
{
    buffer_layout l;
    queue_owner q(node, type);
    v4l2_requestbuffers rb;
    std::vector<buffer_info> infos;
    __u32 supported = 0, bufcaps = 0;
    int ret;

    if ((ret = read_layout(node, type, l)))
        return ret;
    for (__u32 m : memory_types) {
        ret = q.reqbufs(rb, 0, m);
        if (ret == EINVAL)
            continue;
        if (ret)
            fail(
                "VIDIOC_REQBUFS with count 0 and memory %s answered %s, expected success or EINVAL\n",
                memory2s(m), strerror(ret));
        fail_on_test(rb.count != 0);
        supported |= memory_cap(m);
        bufcaps = rb.capabilities;
    }
    if (!supported)
        fail("%s: V4L2_CAP_STREAMING is set, but VIDIOC_REQBUFS refuses every memory type\n",
             buftype2s(type).c_str());
    if (bufcaps) {
        for (__u32 m : memory_types)
            if ((bufcaps & memory_cap(m)) != (supported & memory_cap(m)))
                fail(
                    "capabilities 0x%08x disagree with the memory types VIDIOC_REQBUFS accepts (%s)\n",
                    bufcaps, memory2s(m));
    } else {
        dc_info("VIDIOC_REQBUFS reports no capabilities\n");
    }
    for (__u32 m : {0u, static_cast<__u32>(V4L2_MEMORY_DMABUF) + 1}) {
        ret = q.reqbufs(rb, 1, m);
        if (ret != EINVAL)
            fail("VIDIOC_REQBUFS with the unknown memory type %u answered %s, expected EINVAL\n", m,
                 ret ? strerror(ret) : "success");
    }
    for (__u32 m : memory_types) {
        if (!(supported & memory_cap(m)))
            continue;
        if (alloc_buffers(node, q, type, m, buffers_wanted, l, infos))
            return 1;
        ret = q.reqbufs(rb, 0, m);
        if (ret)
            fail("VIDIOC_REQBUFS with count 0 failed: %s\n", strerror(ret));
        fail_on_test(rb.count != 0);
        buffer gone(type, m, 0, 0xff);
        if (doioctl(node, VIDIOC_QUERYBUF, &gone.buf) != EINVAL)
            fail("buffer 0 is still there after VIDIOC_REQBUFS with count 0\n");
    }

    /* VIDIOC_CREATE_BUFS, with the first memory type the queue takes. */
    __u32 memory = supported & V4L2_BUF_CAP_SUPPORTS_MMAP      ? V4L2_MEMORY_MMAP
                   : supported & V4L2_BUF_CAP_SUPPORTS_USERPTR ? V4L2_MEMORY_USERPTR
                                                               : V4L2_MEMORY_DMABUF;
    v4l2_create_buffers cb;
    memset(&cb, 0, sizeof(cb));
    cb.count = 0;
    cb.memory = memory;
    cb.format = l.fmt;
    ret = doioctl(node, VIDIOC_CREATE_BUFS, &cb);
    if (ret == EINVAL) {
        dc_info("VIDIOC_CREATE_BUFS is not supported\n");
        return 0;
    }
    if (ret)
        fail("VIDIOC_CREATE_BUFS with count 0 failed: %s\n", strerror(ret));
    fail_on_test(cb.index != 0);
    if (alloc_buffers(node, q, type, memory, 2, l, infos))
        return 1;
    __u32 first = (__u32)infos.size();
    memset(&cb, 0, sizeof(cb));
    cb.count = 1;
    cb.memory = memory;
    cb.format = l.fmt;
    ret = doioctl(node, VIDIOC_CREATE_BUFS, &cb);
    if (ret)
        fail("VIDIOC_CREATE_BUFS of one more buffer failed: %s\n", strerror(ret));
    if (cb.count < 1)
        fail("VIDIOC_CREATE_BUFS created no buffer\n");
    if (cb.count > VIDEO_MAX_FRAME)
        fail("VIDIOC_CREATE_BUFS created %u buffers for one asked for\n", cb.count);
    if (cb.index != first)
        fail("VIDIOC_CREATE_BUFS put its buffers at index %u, expected %u\n", cb.index, first);
    std::set<__u32> offsets;
    buffer_info bi;
    for (__u32 i = 0; i < first + cb.count; i++)
        if (check_querybuf(node, type, memory, i, l, offsets, bi))
            return 1;

    /* Buffers too small for the format are refused. */
    v4l2_format small = l.fmt;
    if (type == V4L2_BUF_TYPE_VIDEO_CAPTURE || type == V4L2_BUF_TYPE_VIDEO_OUTPUT)
        small.fmt.pix.sizeimage /= 2;
    else if (is_mplane(type))
        small.fmt.pix_mp.plane_fmt[0].sizeimage /= 2;
    else
        return 0;
    memset(&cb, 0, sizeof(cb));
    cb.count = 1;
    cb.memory = memory;
    cb.format = small;
    ret = doioctl(node, VIDIOC_CREATE_BUFS, &cb);
    if (ret != EINVAL)
        fail(
            "VIDIOC_CREATE_BUFS with half the size the format needs answered %s, expected EINVAL\n",
            ret ? strerror(ret) : "success");
    return 0;
}

/* VIDIOC_PREPARE_BUF on one type; -ENOSYS when the driver lacks it. */
int testPrepareBufType(struct node *node, __u32 type)
{
    buffer_layout l;
    queue_owner q(node, type);
    std::vector<buffer_info> infos;
    int ret;

    if ((ret = read_layout(node, type, l)))
        return ret;
    if (alloc_buffers(node, q, type, V4L2_MEMORY_MMAP, buffers_wanted, l, infos))
        return 1;
    buffer b(type, V4L2_MEMORY_MMAP, 0);
    ret = doioctl(node, VIDIOC_PREPARE_BUF, &b.buf);
    if (ret == EINVAL || ret == ENOTTY)
        return -ENOSYS;
    if (ret)
        fail("VIDIOC_PREPARE_BUF of buffer 0 failed: %s\n", strerror(ret));
    if (!(b.buf.flags & V4L2_BUF_FLAG_PREPARED))
        fail("VIDIOC_PREPARE_BUF returned buffer 0 without V4L2_BUF_FLAG_PREPARED\n");
    buffer qb(type, V4L2_MEMORY_MMAP, 0, 0xff);
    ret = doioctl(node, VIDIOC_QUERYBUF, &qb.buf);
    if (ret)
        fail("VIDIOC_QUERYBUF of the prepared buffer failed: %s\n", strerror(ret));
    if (!(qb.buf.flags & V4L2_BUF_FLAG_PREPARED))
        fail("VIDIOC_QUERYBUF shows the prepared buffer without V4L2_BUF_FLAG_PREPARED\n");
    buffer again(type, V4L2_MEMORY_MMAP, 0);
    ret = doioctl(node, VIDIOC_PREPARE_BUF, &again.buf);
    if (ret != EINVAL)
        fail("VIDIOC_PREPARE_BUF of a buffer already prepared answered %s, expected EINVAL\n",
             ret ? strerror(ret) : "success");
    buffer past(type, V4L2_MEMORY_MMAP, (__u32)infos.size());
    ret = doioctl(node, VIDIOC_PREPARE_BUF, &past.buf);
    if (ret != EINVAL)
        fail("VIDIOC_PREPARE_BUF of buffer %zu of %zu answered %s, expected EINVAL\n", infos.size(),
             infos.size(), ret ? strerror(ret) : "success");
    return 0;
}

/* Whether VIDIOC_QUERYBUF shows buffer `index` mapped; -1 when it fails. */
int is_mapped(struct node *node, __u32 type, __u32 index)
{
    buffer b(type, V4L2_MEMORY_MMAP, index, 0xff);

    if (doioctl(node, VIDIOC_QUERYBUF, &b.buf))
        return -1;
    return (b.buf.flags & V4L2_BUF_FLAG_MAPPED) != 0;
}

/* mmap of every plane of every buffer, and the refusals of mmap. */
int testMmapType(struct node *node, __u32 type)
{
    buffer_layout l;
    queue_owner q(node, type);
    std::vector<buffer_info> infos;
    std::vector<mapping> maps;
    const size_t page = sysconf(_SC_PAGESIZE);
    int ret;

    if ((ret = read_layout(node, type, l)))
        return ret;
    if (alloc_buffers(node, q, type, V4L2_MEMORY_MMAP, buffers_wanted, l, infos))
        return 1;

    uint64_t bad_offset = 0x7fff0000;
    for (__u32 i = 0; i < infos.size(); i++) {
        if (infos[i].flags & V4L2_BUF_FLAG_MAPPED)
            fail("buffer %u is flagged mapped before any mmap\n", i);
        for (unsigned p = 0; p < infos[i].planes; p++) {
            const buffer_info &bi = infos[i];

            if (bi.offset[p] % page)
                fail("plane %u of buffer %u has the offset 0x%x, not a multiple of the page size\n",
                     p, i, bi.offset[p]);
            if (bi.offset[p] == bad_offset)
                bad_offset += page;
            maps.emplace_back(node, bi.length[p], bi.offset[p], PROT_READ | PROT_WRITE, MAP_SHARED);
            if (!maps.back().ok())
                fail("mmap of plane %u of buffer %u failed: %s\n", p, i,
                     strerror(maps.back().error()));
            /* The memory must be usable: write to output buffers, read capture buffers. */
            volatile unsigned char *d = maps.back().data();
            if (is_output(type)) {
                d[0] = 0x5a;
                d[bi.length[p] - 1] = 0x5a;
            } else {
                (void)(d[0] + d[bi.length[p] - 1]);
            }
        }
        if (is_mapped(node, type, i) != 1)
            fail("buffer %u is not flagged V4L2_BUF_FLAG_MAPPED after mmap\n", i);
    }

    mapping bad(node, infos[0].length[0], bad_offset, PROT_READ | PROT_WRITE, MAP_SHARED);
    if (bad.ok())
        fail("mmap accepted the offset 0x%llx that no buffer has\n",
             static_cast<unsigned long long>(bad_offset));
    mapping too_long(node, infos[0].length[0] + page, infos[0].offset[0], PROT_READ | PROT_WRITE,
                     MAP_SHARED);
    if (too_long.ok())
        fail("mmap accepted a length of %zu for a plane of %u bytes\n",
             static_cast<size_t>(infos[0].length[0] + page), infos[0].length[0]);

    for (mapping &m : maps)
        m.unmap();
    for (__u32 i = 0; i < infos.size(); i++)
        if (is_mapped(node, type, i) != 0)
            fail("buffer %u is still flagged V4L2_BUF_FLAG_MAPPED after munmap\n", i);
    return 0;
}

/* The buffers of a stream and how to queue them. */
struct stream_setup {
    __u32 type = 0;
    __u32 memory = V4L2_MEMORY_MMAP;
    buffer_layout layout;
    std::vector<buffer_info> infos;
    /* DMABUF: the descriptor of every plane, by buffer. */
    std::vector<std::vector<int>> fds;
    /* USERPTR: the memory of every plane, by buffer. */
    std::vector<std::vector<user_memory>> user;
    unsigned queued_frames = 0; /* output buffers sent so far */

    bool mplane() const { return is_mplane(type); }
};

/* Queues buffer `index`, filling what an output buffer carries. */
int queue_buffer(struct node *node, stream_setup &s, __u32 index)
{
    buffer b(s.type, s.memory, index);
    const buffer_info &bi = s.infos[index];

    if (s.mplane())
        b.buf.length = bi.planes;
    for (unsigned p = 0; p < bi.planes; p++) {
        if (s.memory == V4L2_MEMORY_DMABUF) {
            b.set_fd(p, s.fds[index][p]);
            b.set_length(p, bi.length[p]);
        }
        if (s.memory == V4L2_MEMORY_USERPTR) {
            b.set_userptr(p, s.user[index][p].address());
            b.set_length(p, bi.length[p]);
        }
        if (is_output(s.type))
            b.set_bytesused(p, s.layout.size[p] ? s.layout.size[p] : bi.length[p]);
    }
    if (is_output(s.type)) {
        b.buf.field =
            s.layout.field == V4L2_FIELD_ALTERNATE
                ? static_cast<__u32>(s.queued_frames % 2 ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP)
                : s.layout.field;
        b.buf.timestamp.tv_sec = s.queued_frames / 1000;
        b.buf.timestamp.tv_usec = (s.queued_frames % 1000) * 1000;
        s.queued_frames++;
    }
    int ret = doioctl(node, VIDIOC_QBUF, &b.buf);
    if (ret)
        fail("VIDIOC_QBUF of buffer %u failed: %s\n", index, strerror(ret));
    if (!(b.buf.flags & V4L2_BUF_FLAG_QUEUED) || (b.buf.flags & V4L2_BUF_FLAG_DONE))
        fail("VIDIOC_QBUF returned buffer %u with flags 0x%08x\n", index, b.buf.flags);
    return 0;
}

/* Waits, bounded, until poll() shows a buffer ready to dequeue. */
int wait_for_buffer(struct node *node, __u32 type, unsigned frame)
{
    short want = is_output(type) ? POLLOUT | POLLWRNORM : POLLIN | POLLRDNORM;
    short got = 0;
    int ret = node_poll(node, want, &got, buffer_wait_ms);

    if (ret < 0)
        fail("poll failed: %s\n", strerror(errno));
    if (got & POLLERR)
        fail("poll reported an error while streaming (frame %u)\n", frame);
    if (ret == 0 || !(got & want))
        fail("no buffer became ready within %d ms (frame %u): the driver stalled\n", buffer_wait_ms,
             frame);
    return 0;
}

/* What the last dequeued buffer told, for the checks of the next one. */
struct stream_history {
    unsigned frames = 0;
    __u32 sequence = 0;
    __u32 field = 0;
    long long usec = 0;
};

/* The timestamp in microseconds. A driver's absurd seconds wrap around
 * (unsigned arithmetic) instead of overflowing; sane ones are exact. */
long long usec_of(const v4l2_buffer &b)
{
    const unsigned long long us = static_cast<unsigned long long>(b.timestamp.tv_sec) * 1000000ull +
                                  static_cast<unsigned long long>(b.timestamp.tv_usec);
    return static_cast<long long>(us);
}

/* The checks of a buffer just dequeued from a running stream. */
int check_dequeued(const stream_setup &s, const buffer &b, stream_history &h)
{
    const v4l2_buffer &v = b.buf;
    bool capture = !is_output(s.type);

    if (v.index >= s.infos.size())
        fail("VIDIOC_DQBUF returned the index %u of %zu buffers\n", v.index, s.infos.size());
    fail_on_test(v.type != s.type);
    fail_on_test(v.memory != s.memory);
    if (v.flags & V4L2_BUF_FLAG_QUEUED)
        fail("the dequeued buffer %u still has V4L2_BUF_FLAG_QUEUED\n", v.index);
    if (v.flags & V4L2_BUF_FLAG_ERROR)
        dc_warn("buffer %u (sequence %u) came back with V4L2_BUF_FLAG_ERROR\n", v.index,
                v.sequence);
    __u32 ts_type = v.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK;
    if (ts_type != (s.infos[v.index].flags & V4L2_BUF_FLAG_TIMESTAMP_MASK))
        fail("buffer %u has the timestamp type 0x%04x, VIDIOC_QUERYBUF said 0x%04x\n", v.index,
             ts_type, s.infos[v.index].flags & V4L2_BUF_FLAG_TIMESTAMP_MASK);
    if (v.timestamp.tv_usec < 0 || v.timestamp.tv_usec >= 1000000)
        fail("buffer %u has a timestamp with %ld microseconds\n", v.index,
             static_cast<long>(v.timestamp.tv_usec));
    if (b.num_planes() != s.infos[v.index].planes)
        fail("the dequeued buffer %u has %u planes, VIDIOC_QUERYBUF said %u\n", v.index,
             b.num_planes(), s.infos[v.index].planes);

    dc_info("buffer %u: sequence %u, field %u, timestamp %lld us, flags 0x%08x\n", v.index,
            v.sequence, v.field, usec_of(v), v.flags);
    /*
	 * The count includes dropped and repeated frames, so a timer-driven
	 * driver that falls behind shows gaps and repeats: those are warnings.
	 * The two fields of a frame in FIELD_ALTERNATE share their number.
	 */
    bool field_pair = s.layout.field == V4L2_FIELD_ALTERNATE && v.field != h.field &&
                      (v.field == V4L2_FIELD_TOP || v.field == V4L2_FIELD_BOTTOM);
    if (h.frames && v.sequence < h.sequence)
        fail("sequence %u follows sequence %u: the count went backwards\n", v.sequence, h.sequence);
    if (h.frames && v.sequence == h.sequence && !field_pair)
        dc_warn("sequence %u came twice\n", v.sequence);
    if (h.frames && v.sequence > h.sequence + 1)
        dc_warn("sequence %u follows sequence %u: %u frames dropped\n", v.sequence, h.sequence,
                v.sequence - h.sequence - 1);
    long long usec = usec_of(v);
    if (h.frames && ts_type == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
        (capture ? usec <= h.usec : usec < h.usec))
        fail("the timestamp %lld us of sequence %u does not follow %lld us of the frame before\n",
             usec, v.sequence, h.usec);

    if (capture && (s.layout.fmt.type == V4L2_BUF_TYPE_VIDEO_CAPTURE || is_mplane(s.type))) {
        bool alternate = s.layout.field == V4L2_FIELD_ALTERNATE;
        bool ok = alternate ? v.field == V4L2_FIELD_TOP || v.field == V4L2_FIELD_BOTTOM
                            : v.field == s.layout.field;
        if (!ok)
            fail("buffer %u has the field %u, the format %u\n", v.index, v.field, s.layout.field);
    }
    for (unsigned p = 0; capture && p < b.num_planes(); p++) {
        const buffer_info &bi = s.infos[v.index];

        if (b.bytesused(p) > bi.length[p])
            fail("plane %u of buffer %u: bytesused %u exceeds the length %u\n", p, v.index,
                 b.bytesused(p), bi.length[p]);
        if (b.bytesused(p) == 0)
            dc_warn("plane %u of buffer %u came back empty\n", p, v.index);
        if (b.mplane() && b.bytesused(p) && b.planes[p].data_offset >= b.bytesused(p))
            fail("plane %u of buffer %u: data_offset %u is not below bytesused %u\n", p, v.index,
                 b.planes[p].data_offset, b.bytesused(p));
    }
    for (unsigned p = 0; p < b.num_planes(); p++) {
        if (s.memory == V4L2_MEMORY_MMAP && b.offset(p) != s.infos[v.index].offset[p])
            fail("plane %u of buffer %u came back with the offset 0x%x, not 0x%x\n", p, v.index,
                 b.offset(p), s.infos[v.index].offset[p]);
        if (s.memory == V4L2_MEMORY_USERPTR && b.userptr(p) != s.user[v.index][p].address())
            fail("plane %u of buffer %u came back with the address 0x%lx, not 0x%lx\n", p, v.index,
                 b.userptr(p), s.user[v.index][p].address());
        if (s.memory == V4L2_MEMORY_DMABUF && b.fd(p) != s.fds[v.index][p])
            fail("plane %u of buffer %u came back with the descriptor %d, not %d\n", p, v.index,
                 b.fd(p), s.fds[v.index][p]);
    }
    h.frames++;
    h.sequence = v.sequence;
    h.field = v.field;
    h.usec = usec;
    return 0;
}

/* Dequeues one buffer after a bounded wait and checks it. */
int dequeue(struct node *node, const stream_setup &s, stream_history &h, __u32 &index)
{
    if (wait_for_buffer(node, s.type, h.frames))
        return 1;
    buffer b(s.type, s.memory, 0, 0xff);
    if (!s.mplane()) {
        b.buf.m.offset = 0;
        b.buf.length = 0;
    }
    memset(&b.buf.reserved2, 0, sizeof(b.buf.reserved2));
    b.buf.request_fd = 0;
    int ret = doioctl(node, VIDIOC_DQBUF, &b.buf);
    if (ret == EAGAIN)
        fail("poll reported a buffer ready, but VIDIOC_DQBUF answered EAGAIN (frame %u)\n",
             h.frames);
    if (ret)
        fail("VIDIOC_DQBUF failed: %s (frame %u)\n", strerror(ret), h.frames);
    if (check_dequeued(s, b, h))
        return 1;
    index = b.buf.index;
    return 0;
}

/* Flags of every buffer after VIDIOC_STREAMOFF: nothing queued, nothing done. */
int check_all_dequeued(struct node *node, const stream_setup &s)
{
    for (__u32 i = 0; i < s.infos.size(); i++) {
        buffer b(s.type, s.memory, i, 0xff);
        int ret = doioctl(node, VIDIOC_QUERYBUF, &b.buf);

        if (ret)
            fail("VIDIOC_QUERYBUF of buffer %u failed: %s\n", i, strerror(ret));
        if (b.buf.flags & (V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE))
            fail("buffer %u has flags 0x%08x after VIDIOC_STREAMOFF\n", i, b.buf.flags);
    }
    return 0;
}

/*
 * Streams `frames` buffers through an allocated queue: all buffers queued,
 * STREAMON, dequeue and requeue with the checks of every buffer, REQBUFS
 * refused while streaming, STREAMOFF, DQBUF refused after it, and a second
 * start with the same buffers.
 */
int stream(struct node *node, queue_owner &q, stream_setup &s, unsigned frames)
{
    nonblocking nb(node);
    stream_history h;
    v4l2_requestbuffers rb;
    __u32 index;
    int ret;

    for (__u32 i = 0; i < s.infos.size(); i++)
        if (queue_buffer(node, s, i))
            return 1;
    ret = q.streamon();
    if (ret)
        fail("VIDIOC_STREAMON failed: %s\n", strerror(ret));
    ret = q.reqbufs(rb, (__u32)s.infos.size(), s.memory);
    if (ret != EBUSY)
        fail("VIDIOC_REQBUFS while streaming answered %s, expected EBUSY\n",
             ret ? strerror(ret) : "success");
    while (h.frames < frames) {
        if (dequeue(node, s, h, index) || queue_buffer(node, s, index))
            return 1;
    }
    ret = q.streamoff();
    if (ret)
        fail("VIDIOC_STREAMOFF failed: %s\n", strerror(ret));
    if (check_all_dequeued(node, s))
        return 1;
    buffer b(s.type, s.memory, 0);
    ret = doioctl(node, VIDIOC_DQBUF, &b.buf);
    if (ret != EINVAL)
        fail("VIDIOC_DQBUF after VIDIOC_STREAMOFF answered %s, expected EINVAL\n",
             ret ? strerror(ret) : "success");

    /* The same buffers start a second stream. */
    for (__u32 i = 0; i < s.infos.size(); i++)
        if (queue_buffer(node, s, i))
            return 1;
    ret = q.streamon();
    if (ret)
        fail("VIDIOC_STREAMON after VIDIOC_STREAMOFF failed: %s\n", strerror(ret));
    h.frames = 0;
    if (dequeue(node, s, h, index))
        return 1;
    ret = q.streamoff();
    if (ret)
        fail("the second VIDIOC_STREAMOFF failed: %s\n", strerror(ret));
    return 0;
}

int testStreamMmapType(struct node *node, __u32 type)
{
    queue_owner q(node, type);
    stream_setup s;
    int ret = read_layout(node, type, s.layout);

    if (ret)
        return ret;
    s.type = type;
    s.memory = V4L2_MEMORY_MMAP;
    if (alloc_buffers(node, q, type, V4L2_MEMORY_MMAP, buffers_wanted, s.layout, s.infos))
        return 1;
    return stream(node, q, s, stream_count);
}

/* Streaming from memory of the tester's own (USERPTR). */
int testStreamUserptrType(struct node *node, __u32 type)
{
    queue_owner q(node, type);
    stream_setup s;
    int ret = read_layout(node, type, s.layout);

    if (ret)
        return ret;
    s.type = type;
    s.memory = V4L2_MEMORY_USERPTR;
    if (alloc_buffers(node, q, type, V4L2_MEMORY_USERPTR, buffers_wanted, s.layout, s.infos))
        return 1;
    s.user.resize(s.infos.size());
    /* Memory that cannot be had shows as address 0, which QBUF refuses. */
    for (__u32 i = 0; i < s.infos.size(); i++)
        for (unsigned p = 0; p < s.infos[i].planes; p++)
            s.user[i].emplace_back(s.infos[i].length[p]);
    return stream(node, q, s, stream_count);
}

/*
 * The queue that imports the buffers exported from `type`: the node's
 * queue of the other direction when it takes DMABUF and the exported
 * buffers are large enough for its format, else `type` itself.
 */
__u32 import_type(struct node *node, __u32 type, const std::vector<buffer_info> &exported)
{
    for (__u32 t : streaming_types(node)) {
        buffer_layout l;

        if (is_output(t) == is_output(type) || is_mplane(t) != is_mplane(type))
            continue;
        if (!(supported_memory(node, t) & V4L2_BUF_CAP_SUPPORTS_DMABUF) || get_layout(node, t, l))
            continue;
        bool fits = l.planes == exported[0].planes;
        for (unsigned p = 0; fits && p < l.planes; p++)
            fits = exported[0].length[p] >= l.size[p];
        if (fits)
            return t;
    }
    return type;
}

/* VIDIOC_EXPBUF of every plane of `type`'s buffers, then streaming with
 * them imported as DMABUF. */
int testDmabufType(struct node *node, __u32 type)
{
    std::vector<handed_fd> fds;
    stream_setup s;
    std::vector<buffer_info> exported;
    buffer_layout l;
    int ret;

    if ((ret = read_layout(node, type, l)))
        return ret;
    {
        queue_owner q(node, type);

        if (alloc_buffers(node, q, type, V4L2_MEMORY_MMAP, buffers_wanted, l, exported))
            return 1;
        s.fds.resize(exported.size());
        for (__u32 i = 0; i < exported.size(); i++) {
            for (unsigned p = 0; p < exported[i].planes; p++) {
                v4l2_exportbuffer eb;

                memset(&eb, 0, sizeof(eb));
                eb.type = type;
                eb.index = i;
                eb.plane = p;
                eb.flags = O_CLOEXEC | O_RDWR;
                eb.fd = -1;
                ret = doioctl(node, VIDIOC_EXPBUF, &eb);
                if (ret == EINVAL && i == 0 && p == 0)
                    return -ENOSYS;
                if (ret)
                    fail("VIDIOC_EXPBUF of plane %u of buffer %u failed: %s\n", p, i,
                         strerror(ret));
                if (eb.fd < 0)
                    fail("VIDIOC_EXPBUF gave the descriptor %d\n", eb.fd);
                fds.emplace_back(node, eb.fd);
                s.fds[i].push_back(eb.fd);
            }
        }
        v4l2_exportbuffer past;
        memset(&past, 0, sizeof(past));
        past.type = type;
        past.index = (__u32)exported.size();
        past.flags = O_CLOEXEC | O_RDWR;
        past.fd = -1;
        ret = doioctl(node, VIDIOC_EXPBUF, &past);
        if (ret == 0)
            fds.emplace_back(node, past.fd);
        if (ret != EINVAL)
            fail("VIDIOC_EXPBUF of buffer %zu of %zu answered %s, expected EINVAL\n",
                 exported.size(), exported.size(), ret ? strerror(ret) : "success");
        /* The exported buffers outlive their queue: the descriptors hold them. */
    }

    s.type = import_type(node, type, exported);
    s.memory = V4L2_MEMORY_DMABUF;
    if (!(supported_memory(node, s.type) & V4L2_BUF_CAP_SUPPORTS_DMABUF)) {
        dc_info("%s does not import DMABUF\n", buftype2s(s.type).c_str());
        return 0;
    }
    if ((ret = read_layout(node, s.type, s.layout)))
        return ret;
    queue_owner q(node, s.type);
    if (alloc_buffers(node, q, s.type, V4L2_MEMORY_DMABUF, (__u32)exported.size(), s.layout,
                      s.infos))
        return 1;
    /* More buffers than asked for stay unused: only the exported ones have memory. */
    if (s.infos.size() > exported.size())
        s.infos.resize(exported.size());
    for (__u32 i = 0; i < s.infos.size(); i++)
        for (unsigned p = 0; p < s.infos[i].planes; p++)
            s.infos[i].length[p] = exported[i].length[p];
    return stream(node, q, s, import_frames < stream_count ? import_frames : stream_count);
}

}  // namespace

int testReqBufs(struct node *node)
{
    return for_each_type(node, 0, [node](__u32 type) { return testReqBufsType(node, type); });
}

int testPrepareBuf(struct node *node)
{
    return for_each_type(node, V4L2_MEMORY_MMAP,
                         [node](__u32 type) { return testPrepareBufType(node, type); });
}

int testMmap(struct node *node)
{
    return for_each_type(node, V4L2_MEMORY_MMAP,
                         [node](__u32 type) { return testMmapType(node, type); });
}

int testStreamMmap(struct node *node)
{
    return for_each_type(node, V4L2_MEMORY_MMAP,
                         [node](__u32 type) { return testStreamMmapType(node, type); });
}

int testStreamUserptr(struct node *node)
{
    return for_each_type(node, V4L2_MEMORY_USERPTR,
                         [node](__u32 type) { return testStreamUserptrType(node, type); });
}

int testDmabuf(struct node *node)
{
    return for_each_type(node, V4L2_MEMORY_MMAP,
                         [node](__u32 type) { return testDmabufType(node, type); });
}
