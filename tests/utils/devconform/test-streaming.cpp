/*
 * v4l2-test-streaming against the simulated device's queues: one row per
 * check, each breaking the node so that the check fires. Every row also
 * verifies (in run_fault_case) that the entry left no mapping, exported
 * descriptor, allocated buffer or running queue behind, on failure paths
 * too.
 */
#include <cerrno>
#include <gtest/gtest.h>

#include "sim-fixture.h"

namespace {

// Short aliases of the ioctl request codes passed to the nth_* helpers below. A row's call number
// counts calls of one of these codes within one run of an entry. Any change in the order an entry
// issues them shifts which call every row breaks.
const unsigned long REQBUFS = VIDIOC_REQBUFS;
const unsigned long QUERYBUF = VIDIOC_QUERYBUF;
const unsigned long CREATE = VIDIOC_CREATE_BUFS;
const unsigned long PREPARE = VIDIOC_PREPARE_BUF;
const unsigned long QBUF = VIDIOC_QBUF;
const unsigned long DQBUF = VIDIOC_DQBUF;
const unsigned long STREAMON = VIDIOC_STREAMON;
const unsigned long STREAMOFF = VIDIOC_STREAMOFF;
const unsigned long EXPBUF = VIDIOC_EXPBUF;
// Rows that write the flags word replace it whole, so MONO is added back to keep a valid timestamp
// type. For example, qbuf_flags writes just 0x2000 and expects flags 0x00002000.
// querybuf_queued_flag writes 0x2000 | 0x0002 and expects 0x00002002.
const __u32 MONO = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;

// Builds one expected failure line of the v4l2-test-streaming entry through fail_line. Every
// failing row's text passes through here, so the wording after the prefix, newline included, must
// match the tester's message exactly.
std::string sfail(const std::string &text) { return fail_line("v4l2-test-streaming", text); }

// Builds an expected warning line: two tabs, then "warn: ", then the text, with no test name. Rows
// that expect several warnings join these in the order they are printed.
std::string swarn(const std::string &text) { return "\t\twarn: " + text; }

/* The n-th call of a request writes value into a field of its record. */
breaker nth_field(unsigned long request, size_t offset, size_t size, uint64_t value, unsigned n)
{
    // Composes three helpers: the field write is the fault, sim_on_call limits it to call n of
    // that request, and add_fault makes the breaker that installs it. At the call sites, SIM_FIELD
    // supplies offset and size together.
    return add_fault(sim_on_call(sim_write_field(request, offset, size, value), n));
}

// The n-th call of request fails with err. The expected texts then carry the standard strerror
// wording, for example EIO as "Input/output error" and ENOMEM as "Cannot allocate memory".
breaker nth_error(unsigned long request, int err, unsigned n)
{
    return add_fault(sim_on_call(sim_fail_with(request, err), n));
}

// The n-th call of request answers success where the tester expects a refusal, so these rows check
// the "answered success, expected ..." messages. n counts the same calls as in nth_field and
// nth_error.
breaker nth_accept(unsigned long request, unsigned n)
{
    return add_fault(sim_on_call(sim_accept(request), n));
}

// A breaker that changes the simulated queue's own behaviour instead of one ioctl answer. fn is
// captured by value and runs on dev.state.queue each time the breaker is applied.
breaker queue_knob(std::function<void(sim_queue_state &)> fn)
{
    return [fn](sim_device &dev) { fn(dev.state.queue); };
}

/* Warnings printed. */
breaker verbose_too(breaker b)
{
    // verbose is set before the inner breaker runs, so rows built with this helper expect warn
    // lines in their output. b may be empty, and then only verbose changes.
    return [b](sim_device &dev) {
        // verbose is a global of the tester, not part of dev, and nothing here sets it back.
        verbose = 1;
        if (b)
            b(dev);
    };
}

/* The node streams its buffers through the multi-planar types. */
void multiplanar(sim_device &dev)
{
    // set_caps takes the capabilities to clear first and those to add second, as
    // reqbufs_without_streaming_cap clearing V4L2_CAP_STREAMING shows. Here the single-planar
    // capture and output caps go, their multi-planar forms come in, and the returned breaker is
    // applied to dev at once.
    set_caps(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT,
             V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_VIDEO_OUTPUT_MPLANE)(dev);
}

// Every row built here uses the "video" preset. The expected result is 0 for a pass, 1 for a
// reported failure, and -ENOSYS when the entry finds nothing to test. out is the exact expected
// output, empty for a quiet pass.
fault_case row(const char *name, breaker b, test_entry_fn entry, int result, const std::string &out)
{
    return fault_case{name, "video", std::move(b), entry, result, out};
}

// Builds the same row but with setup set to multiplanar, so the entry runs on the multi-planar
// queue types. Rows that touch num_planes or per-buffer plane counts need this form.
fault_case mplane_row(const char *name, breaker b, test_entry_fn entry, int result,
                      const std::string &out)
{
    fault_case c = row(name, std::move(b), entry, result, out);
    // Only setup differs from a plain row; the breaker, entry and expected text stay as given.
    c.setup = multiplanar;
    return c;
}

/*
 * Calls of the capture queue in testReqBufs: REQBUFS 1-3 count 0 per
 * memory type, 4-5 unknown memory types, 6/7 allocate and free MMAP, 8/9
 * USERPTR, 10/11 DMABUF, 12 the two buffers before VIDIOC_CREATE_BUFS.
 * QUERYBUF 1-4 the MMAP buffers, 5 the index past them.
 */
const std::vector<fault_case> reqbufs_rows = {
    row("reqbufs_pass", nullptr, testReqBufs, 0, ""),
    fault_case{"reqbufs_radio_not_supported", "radio", nullptr, testReqBufs, -ENOSYS, ""},
    [] {
        // A row that needs a setup besides the row fields is built in an immediately invoked
        // lambda. Without V4L2_CAP_STREAMING the entry returns -ENOSYS with no output, rather than
        // failing.
        fault_case c = row("reqbufs_without_streaming_cap", nullptr, testReqBufs, -ENOSYS, "");
        c.setup = set_caps(V4L2_CAP_STREAMING, 0);
        return c;
    }(),
    mplane_row("reqbufs_multiplanar_pass", nullptr, testReqBufs, 0, ""),
    row("g_fmt_fails", add_fault(sim_fail_with(VIDIOC_G_FMT, EIO)), testReqBufs, 1,
        sfail("VIDIOC_G_FMT of the streaming type Video Capture failed: Input/output error\n")),
    row("g_fmt_refused_not_tested", add_fault(sim_fail_with(VIDIOC_G_FMT, EINVAL)), testReqBufs,
        -ENOSYS, ""),
    /* The first word of v4l2_format is its type: only capture is refused; output is still tested. */
    row("g_fmt_refused_for_capture_only",
        add_fault(sim_at_index(sim_fail_with(VIDIOC_G_FMT, EINVAL), 1)), testReqBufs, 0, ""),
    mplane_row(
        "no_plane_count",
        [](sim_device &d) {
            // Zero planes in the current multi-planar capture format trips the plane-count check
            // of testReqBufs. This lambda is the row's breaker, and it relies on the multiplanar
            // setup having made the MPLANE format the one in use.
            d.state.formats.current[V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE].fmt.pix_mp.num_planes = 0;
        },
        testReqBufs, 1,
        sfail("the format of Video Capture Multiplanar has no valid plane count\n")),
    row("count0_other_error", nth_error(REQBUFS, EIO, 1), testReqBufs, 1,
        sfail(
            "VIDIOC_REQBUFS with count 0 and memory MMAP answered Input/output error, expected success or EINVAL\n")),
    row("count0_returns_buffers", nth_field(REQBUFS, SIM_FIELD(v4l2_requestbuffers, count), 3, 1),
        testReqBufs, 1, sfail("rb.count != 0\n")),
    row("every_memory_refused", queue_knob([](sim_queue_state &q) { q.memory_caps = 0; }),
        testReqBufs, 1,
        sfail(
            "Video Capture: V4L2_CAP_STREAMING is set, but VIDIOC_REQBUFS refuses every memory type\n")),
    row("capabilities_disagree",
        add_fault(sim_write_field(REQBUFS, SIM_FIELD(v4l2_requestbuffers, capabilities),
                                  V4L2_BUF_CAP_SUPPORTS_MMAP)),
        testReqBufs, 1,
        sfail(
            "capabilities 0x00000001 disagree with the memory types VIDIOC_REQBUFS accepts (USERPTR)\n")),
    row("no_capabilities_accepted",
        add_fault(sim_write_field(REQBUFS, SIM_FIELD(v4l2_requestbuffers, capabilities), 0)),
        testReqBufs, 0, ""),
    row("unknown_memory_accepted", nth_accept(REQBUFS, 4), testReqBufs, 1,
        sfail("VIDIOC_REQBUFS with the unknown memory type 0 answered success, expected EINVAL\n")),
    row("unknown_memory_other_error", nth_error(REQBUFS, EIO, 5), testReqBufs, 1,
        sfail(
            "VIDIOC_REQBUFS with the unknown memory type 5 answered Input/output error, expected EINVAL\n")),
    row("alloc_fails", nth_error(REQBUFS, ENOMEM, 6), testReqBufs, 1,
        sfail(
            "VIDIOC_REQBUFS of 4 MMAP buffers of Video Capture failed: Cannot allocate memory\n")),
    row("alloc_gives_none", nth_field(REQBUFS, SIM_FIELD(v4l2_requestbuffers, count), 0, 6),
        testReqBufs, 1, sfail("rb.count == 0\n")),
    row("alloc_changes_type", nth_field(REQBUFS, SIM_FIELD(v4l2_requestbuffers, type), 2, 6),
        testReqBufs, 1, sfail("rb.type != type\n")),
    row("alloc_changes_memory", nth_field(REQBUFS, SIM_FIELD(v4l2_requestbuffers, memory), 2, 6),
        testReqBufs, 1, sfail("rb.memory != memory\n")),
    row("querybuf_fails", nth_error(QUERYBUF, EIO, 1), testReqBufs, 1,
        sfail("VIDIOC_QUERYBUF of buffer 0 of Video Capture failed: Input/output error\n")),
    row("querybuf_index", nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, index), 7, 1), testReqBufs, 1,
        sfail("b.buf.index != index\n")),
    row("querybuf_type", nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, type), 2, 1), testReqBufs, 1,
        sfail("b.buf.type != type\n")),
    row("querybuf_memory", nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, memory), 2, 1), testReqBufs,
        1, sfail("b.buf.memory != memory\n")),
    row("querybuf_queued_flag",
        nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, flags), MONO | V4L2_BUF_FLAG_QUEUED, 1),
        testReqBufs, 1, sfail("buffer 0 was never queued, but has flags 0x00002002\n")),
    row("querybuf_timestamp_type", nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, flags), 0xe000, 1),
        testReqBufs, 1, sfail("buffer 0 has the unknown timestamp type 0xe000\n")),
    mplane_row("querybuf_plane_count", nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, length), 2, 1),
               testReqBufs, 1, sfail("buffer 0 has 2 planes, the format 1\n")),
    row("querybuf_plane_too_small", nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, length), 100, 1),
        testReqBufs, 1, sfail("plane 0 of buffer 0 holds 100 bytes, the format needs 614400\n")),
    row("querybuf_shared_offset",
        add_fault(sim_write_field(QUERYBUF, SIM_FIELD(v4l2_buffer, m.offset), 0)), testReqBufs, 1,
        sfail("plane 0 of buffer 1 has the offset 0x0 of another plane\n")),
    row("querybuf_past_count_accepted", add_fault(sim_at_index(sim_accept(QUERYBUF), 4)),
        testReqBufs, 1,
        sfail("VIDIOC_QUERYBUF of buffer 4 of 4 answered success, expected EINVAL\n")),
    row("free_fails", nth_error(REQBUFS, EIO, 7), testReqBufs, 1,
        sfail("VIDIOC_REQBUFS with count 0 failed: Input/output error\n")),
    row("free_returns_buffers", nth_field(REQBUFS, SIM_FIELD(v4l2_requestbuffers, count), 2, 7),
        testReqBufs, 1, sfail("rb.count != 0\n")),
    row("free_keeps_buffers", nth_accept(REQBUFS, 7), testReqBufs, 1,
        sfail("buffer 0 is still there after VIDIOC_REQBUFS with count 0\n")),
    row("create_bufs_absent", queue_knob([](sim_queue_state &q) { q.create_bufs = false; }),
        testReqBufs, 0, ""),
    row("create_bufs_count0_fails", nth_error(CREATE, EIO, 1), testReqBufs, 1,
        sfail("VIDIOC_CREATE_BUFS with count 0 failed: Input/output error\n")),
    row("create_bufs_count0_index", nth_field(CREATE, SIM_FIELD(v4l2_create_buffers, index), 5, 1),
        testReqBufs, 1, sfail("cb.index != 0\n")),
    row("create_bufs_fails", nth_error(CREATE, ENOMEM, 2), testReqBufs, 1,
        sfail("VIDIOC_CREATE_BUFS of one more buffer failed: Cannot allocate memory\n")),
    row("create_bufs_creates_none", nth_field(CREATE, SIM_FIELD(v4l2_create_buffers, count), 0, 2),
        testReqBufs, 1, sfail("VIDIOC_CREATE_BUFS created no buffer\n")),
    row("create_bufs_wrong_index", nth_field(CREATE, SIM_FIELD(v4l2_create_buffers, index), 0, 2),
        testReqBufs, 1, sfail("VIDIOC_CREATE_BUFS put its buffers at index 0, expected 2\n")),
    /* The fifth QUERYBUF of index 2: after the three memory types and the index past two buffers. */
    row("create_bufs_created_buffer_checked",
        add_fault(sim_on_call(
            sim_at_index(sim_write_field(QUERYBUF, SIM_FIELD(v4l2_buffer, length), 1), 2), 5)),
        testReqBufs, 1, sfail("plane 0 of buffer 2 holds 1 bytes, the format needs 614400\n")),
    row("create_bufs_too_small_accepted", nth_accept(CREATE, 3), testReqBufs, 1,
        sfail(
            "VIDIOC_CREATE_BUFS with half the size the format needs answered success, expected EINVAL\n")),
    mplane_row(
        "create_bufs_too_small_accepted_multiplanar", nth_accept(CREATE, 3), testReqBufs, 1,
        sfail(
            "VIDIOC_CREATE_BUFS with half the size the format needs answered success, expected EINVAL\n")),
};
// Registers the rows above as the ReqBufs suite. alloc_fails breaks REQBUFS 6, the MMAP allocation
// of 4 buffers, and free_fails breaks 7, its count 0. querybuf_past_count_accepted picks index 4,
// the first past those 4 buffers. With 2 buffers allocated before VIDIOC_CREATE_BUFS, the created
// ones must start at index 2, as create_bufs_wrong_index expects.
FAULT_TABLE(ReqBufs, reqbufs_rows);

/* testPrepareBuf: QUERYBUF 1-5 while allocating, 6 the prepared buffer. */
const std::vector<fault_case> prepare_rows = {
    row("prepare_pass", nullptr, testPrepareBuf, 0, ""),
    mplane_row("prepare_multiplanar_pass", nullptr, testPrepareBuf, 0, ""),
    row("prepare_absent", queue_knob([](sim_queue_state &q) { q.prepare_buf = false; }),
        testPrepareBuf, -ENOSYS, ""),
    row("prepare_without_mmap",
        queue_knob([](sim_queue_state &q) { q.memory_caps = V4L2_BUF_CAP_SUPPORTS_USERPTR; }),
        testPrepareBuf, -ENOSYS, ""),
    row("prepare_fails", nth_error(PREPARE, EIO, 1), testPrepareBuf, 1,
        sfail("VIDIOC_PREPARE_BUF of buffer 0 failed: Input/output error\n")),
    row("prepare_without_flag", nth_field(PREPARE, SIM_FIELD(v4l2_buffer, flags), MONO, 1),
        testPrepareBuf, 1,
        sfail("VIDIOC_PREPARE_BUF returned buffer 0 without V4L2_BUF_FLAG_PREPARED\n")),
    row("prepared_querybuf_fails", nth_error(QUERYBUF, EIO, 6), testPrepareBuf, 1,
        sfail("VIDIOC_QUERYBUF of the prepared buffer failed: Input/output error\n")),
    row("prepared_querybuf_without_flag",
        nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, flags), MONO, 6), testPrepareBuf, 1,
        sfail("VIDIOC_QUERYBUF shows the prepared buffer without V4L2_BUF_FLAG_PREPARED\n")),
    row("prepare_twice_accepted", nth_accept(PREPARE, 2), testPrepareBuf, 1,
        sfail(
            "VIDIOC_PREPARE_BUF of a buffer already prepared answered success, expected EINVAL\n")),
    row("prepare_past_count_accepted", nth_accept(PREPARE, 3), testPrepareBuf, 1,
        sfail("VIDIOC_PREPARE_BUF of buffer 4 of 4 answered success, expected EINVAL\n")),
};
// Registers the PrepareBuf suite. PREPARE 1 prepares buffer 0, 2 repeats it on the same buffer,
// and 3 asks for buffer 4 of 4. QUERYBUF 6 reads the prepared buffer back, so writing flags as
// MONO alone there drops V4L2_BUF_FLAG_PREPARED. prepare_absent and prepare_without_mmap both give
// -ENOSYS: without VIDIOC_PREPARE_BUF or MMAP support, the entry has nothing to test.
FAULT_TABLE(PrepareBuf, prepare_rows);

/* testMmap: QUERYBUF 1-5 while allocating, 6-9 after mapping, 10-13 after unmapping. */
const std::vector<fault_case> mmap_rows = {
    row("mmap_pass", nullptr, testMmap, 0, ""),
    mplane_row("mmap_multiplanar_pass", nullptr, testMmap, 0, ""),
    fault_case{"mmap_radio_not_supported", "radio", nullptr, testMmap, -ENOSYS, ""},
    row("mapped_before_mmap",
        nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, flags), MONO | V4L2_BUF_FLAG_MAPPED, 1),
        testMmap, 1, sfail("buffer 0 is flagged mapped before any mmap\n")),
    row("offset_not_page_aligned",
        nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, m.offset), 0x100100, 1), testMmap, 1,
        sfail("plane 0 of buffer 0 has the offset 0x100100, not a multiple of the page size\n")),
    row("mmap_fails", nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, m.offset), 0x7000000, 1), testMmap,
        1, sfail("mmap of plane 0 of buffer 0 failed: Invalid argument\n")),
    row("not_mapped_after_mmap", nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, flags), MONO, 6),
        testMmap, 1, sfail("buffer 0 is not flagged V4L2_BUF_FLAG_MAPPED after mmap\n")),
    row("bad_offset_mapped", queue_knob([](sim_queue_state &q) { q.mmap_any_offset = true; }),
        testMmap, 1, sfail("mmap accepted the offset 0x7fff0000 that no buffer has\n")),
    row("long_mapping_accepted", queue_knob([](sim_queue_state &q) { q.mmap_any_length = true; }),
        testMmap, 1, sfail("mmap accepted a length of 618496 for a plane of 614400 bytes\n")),
    row("mapped_after_munmap",
        nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, flags), MONO | V4L2_BUF_FLAG_MAPPED, 10),
        testMmap, 1, sfail("buffer 0 is still flagged V4L2_BUF_FLAG_MAPPED after munmap\n")),
};
// Registers the Mmap suite. QUERYBUF 1 sees buffer 0 before any mmap, 6 after mapping and 10 after
// unmapping. mmap_fails writes an offset no buffer has, so mmap itself answers "Invalid argument".
// long_mapping_accepted expects a request of 618496 bytes, 614400 plus one 4096-byte page, to be
// refused for a 614400-byte plane.
FAULT_TABLE(Mmap, mmap_rows);

/*
 * testStreamMmap on the capture queue: 4 buffers, QBUF 1-4 before
 * STREAMON, then one DQBUF and one QBUF per frame for 60 frames; REQBUFS 5
 * allocates and 6 comes while streaming; QUERYBUF 1-5 while allocating and
 * 6-9 after STREAMOFF; DQBUF 61 after STREAMOFF.
 */
const std::vector<fault_case> stream_rows = {
    row("stream_pass", nullptr, testStreamMmap, 0, ""),
    mplane_row("stream_multiplanar_pass", nullptr, testStreamMmap, 0, ""),
    [] {
        // Clearing V4L2_CAP_VIDEO_CAPTURE leaves only the output queue to stream, and the entry
        // must still pass.
        fault_case c = row("stream_output_only_pass", nullptr, testStreamMmap, 0, "");
        c.setup = set_caps(V4L2_CAP_VIDEO_CAPTURE, 0);
        return c;
    }(),
    row("stream_field_alternate_pass", verbose_too([](sim_device &d) {
            // With verbose on and the current capture field set to V4L2_FIELD_ALTERNATE, a pass
            // must print nothing: alternating fields alone raise no warning.
            d.state.formats.current[V4L2_BUF_TYPE_VIDEO_CAPTURE].fmt.pix.field =
                V4L2_FIELD_ALTERNATE;
        }),
        testStreamMmap, 0, ""),
    row("qbuf_fails", nth_error(QBUF, EIO, 1), testStreamMmap, 1,
        sfail("VIDIOC_QBUF of buffer 0 failed: Input/output error\n")),
    row("qbuf_flags", nth_field(QBUF, SIM_FIELD(v4l2_buffer, flags), MONO, 1), testStreamMmap, 1,
        sfail("VIDIOC_QBUF returned buffer 0 with flags 0x00002000\n")),
    row("streamon_fails", nth_error(STREAMON, EIO, 1), testStreamMmap, 1,
        sfail("VIDIOC_STREAMON failed: Input/output error\n")),
    row("reqbufs_while_streaming_accepted", nth_accept(REQBUFS, 6), testStreamMmap, 1,
        sfail("VIDIOC_REQBUFS while streaming answered success, expected EBUSY\n")),
    row("poll_fails", queue_knob([](sim_queue_state &q) { q.poll_fails = true; }), testStreamMmap,
        1, sfail("poll failed: Input/output error\n")),
    row("stall", queue_knob([](sim_queue_state &q) { q.stall_after = 5; }), testStreamMmap, 1,
        sfail("no buffer became ready within 5000 ms (frame 5): the driver stalled\n")),
    row("poll_error_while_streaming", both(nth_accept(STREAMON, 1), nth_error(REQBUFS, EBUSY, 6)),
        testStreamMmap, 1, sfail("poll reported an error while streaming (frame 0)\n")),
    row("dqbuf_eagain_after_poll", nth_error(DQBUF, EAGAIN, 1), testStreamMmap, 1,
        sfail("poll reported a buffer ready, but VIDIOC_DQBUF answered EAGAIN (frame 0)\n")),
    row("dqbuf_fails", nth_error(DQBUF, EIO, 3), testStreamMmap, 1,
        sfail("VIDIOC_DQBUF failed: Input/output error (frame 2)\n")),
    row("dqbuf_index", nth_field(DQBUF, SIM_FIELD(v4l2_buffer, index), 9, 1), testStreamMmap, 1,
        sfail("VIDIOC_DQBUF returned the index 9 of 4 buffers\n")),
    row("dqbuf_type", nth_field(DQBUF, SIM_FIELD(v4l2_buffer, type), 2, 1), testStreamMmap, 1,
        sfail("v.type != s.type\n")),
    row("dqbuf_memory", nth_field(DQBUF, SIM_FIELD(v4l2_buffer, memory), 2, 1), testStreamMmap, 1,
        sfail("v.memory != s.memory\n")),
    row("dqbuf_still_queued",
        nth_field(DQBUF, SIM_FIELD(v4l2_buffer, flags), MONO | V4L2_BUF_FLAG_QUEUED, 1),
        testStreamMmap, 1, sfail("the dequeued buffer 0 still has V4L2_BUF_FLAG_QUEUED\n")),
    row("dqbuf_error_flag_warns",
        verbose_too(nth_field(DQBUF, SIM_FIELD(v4l2_buffer, flags), MONO | V4L2_BUF_FLAG_ERROR, 1)),
        testStreamMmap, 0, swarn("buffer 0 (sequence 0) came back with V4L2_BUF_FLAG_ERROR\n")),
    row("dqbuf_timestamp_type",
        nth_field(DQBUF, SIM_FIELD(v4l2_buffer, flags), V4L2_BUF_FLAG_TIMESTAMP_COPY, 1),
        testStreamMmap, 1,
        sfail("buffer 0 has the timestamp type 0x4000, VIDIOC_QUERYBUF said 0x2000\n")),
    row("dqbuf_microseconds",
        nth_field(DQBUF, SIM_FIELD(v4l2_buffer, timestamp.tv_usec), 1000000, 1), testStreamMmap, 1,
        sfail("buffer 0 has a timestamp with 1000000 microseconds\n")),
    mplane_row("dqbuf_plane_count", nth_field(DQBUF, SIM_FIELD(v4l2_buffer, length), 2, 1),
               testStreamMmap, 1,
               sfail("the dequeued buffer 0 has 2 planes, VIDIOC_QUERYBUF said 1\n")),
    row("sequence_backwards", nth_field(DQBUF, SIM_FIELD(v4l2_buffer, sequence), 0, 3),
        testStreamMmap, 1, sfail("sequence 0 follows sequence 1: the count went backwards\n")),
    row("sequence_repeated_warns",
        verbose_too(nth_field(DQBUF, SIM_FIELD(v4l2_buffer, sequence), 1, 3)), testStreamMmap, 0,
        swarn("sequence 1 came twice\n") +
            swarn("sequence 3 follows sequence 1: 1 frames dropped\n")),
    row("sequence_skipped_warns",
        verbose_too(queue_knob([](sim_queue_state &q) { q.skip_sequence_at = 3; })), testStreamMmap,
        0,
        swarn("sequence 3 follows sequence 1: 1 frames dropped\n") +
            swarn("sequence 3 follows sequence 1: 1 frames dropped\n")),
    row("stale_timestamp", queue_knob([](sim_queue_state &q) { q.stale_timestamp_at = 4; }),
        testStreamMmap, 1,
        sfail(
            "the timestamp 1099999 us of sequence 3 does not follow 1099999 us of the frame before\n")),
    row("dqbuf_field", nth_field(DQBUF, SIM_FIELD(v4l2_buffer, field), V4L2_FIELD_TOP, 1),
        testStreamMmap, 1, sfail("buffer 0 has the field 2, the format 4\n")),
    row("dqbuf_field_alternate",
        both(
            [](sim_device &d) {
                // The format becomes ALTERNATE (value 7), and the second DQBUF reports
                // V4L2_FIELD_INTERLACED (4) for buffer 1. The expected message therefore reads
                // "field 4, the format 7".
                d.state.formats.current[V4L2_BUF_TYPE_VIDEO_CAPTURE].fmt.pix.field =
                    V4L2_FIELD_ALTERNATE;
            },
            nth_field(DQBUF, SIM_FIELD(v4l2_buffer, field), V4L2_FIELD_INTERLACED, 2)),
        testStreamMmap, 1, sfail("buffer 1 has the field 4, the format 7\n")),
    row("wrong_bytesused", queue_knob([](sim_queue_state &q) { q.bad_bytesused_at = 2; }),
        testStreamMmap, 1,
        sfail("plane 0 of buffer 1: bytesused 614401 exceeds the length 614400\n")),
    row("empty_buffer_warns",
        verbose_too(nth_field(DQBUF, SIM_FIELD(v4l2_buffer, bytesused), 0, 1)), testStreamMmap, 0,
        swarn("plane 0 of buffer 0 came back empty\n")),
    mplane_row("data_offset", queue_knob([](sim_queue_state &q) { q.bad_data_offset_at = 2; }),
               testStreamMmap, 1,
               sfail("plane 0 of buffer 1: data_offset 614400 is not below bytesused 614400\n")),
    row("dqbuf_offset", nth_field(DQBUF, SIM_FIELD(v4l2_buffer, m.offset), 0, 1), testStreamMmap, 1,
        sfail("plane 0 of buffer 0 came back with the offset 0x0, not 0x100000\n")),
    row("streamoff_fails", nth_error(STREAMOFF, EIO, 1), testStreamMmap, 1,
        sfail("VIDIOC_STREAMOFF failed: Input/output error\n")),
    row("querybuf_after_streamoff_fails", nth_error(QUERYBUF, EIO, 6), testStreamMmap, 1,
        sfail("VIDIOC_QUERYBUF of buffer 0 failed: Input/output error\n")),
    row("queued_after_streamoff",
        nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, flags), MONO | V4L2_BUF_FLAG_QUEUED, 6),
        testStreamMmap, 1, sfail("buffer 0 has flags 0x00002002 after VIDIOC_STREAMOFF\n")),
    row("dqbuf_after_streamoff_accepted", nth_accept(DQBUF, 61), testStreamMmap, 1,
        sfail("VIDIOC_DQBUF after VIDIOC_STREAMOFF answered success, expected EINVAL\n")),
    row("restart_fails", nth_error(STREAMON, EIO, 2), testStreamMmap, 1,
        sfail("VIDIOC_STREAMON after VIDIOC_STREAMOFF failed: Input/output error\n")),
    row("second_streamoff_fails", nth_error(STREAMOFF, EIO, 2), testStreamMmap, 1,
        sfail("the second VIDIOC_STREAMOFF failed: Input/output error\n")),
};
// Registers the StreamMmap suite. dqbuf_fails breaks DQBUF 3, reported as frame 2 because frames
// count from 0. DQBUF 61 is the first after STREAMOFF, past the 60 frames, and STREAMON 2 and
// STREAMOFF 2 are the restart and its stop. The queue_knob rows change the queue itself; for
// example, stall_after 5 gives the stall at frame 5.
FAULT_TABLE(StreamMmap, stream_rows);

// Call numbers here follow the expected texts: QUERYBUF 1 is buffer 0 and QBUF 2 is buffer 1. The
// two bound rows ask for (256 << 20) + 1 = 268435457 and 0xfffff000 = 4294963200 bytes, and both
// are reported with the same "more than any frame needs" message.
const std::vector<fault_case> userptr_rows = {
    row("userptr_pass", nullptr, testStreamUserptr, 0, ""),
    mplane_row("userptr_multiplanar_pass", nullptr, testStreamUserptr, 0, ""),
    row("userptr_absent", queue_knob([](sim_queue_state &q) {
            // A queue whose memory_caps lack USERPTR makes the entry report -ENOSYS, not a
            // failure.
            q.memory_caps = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_DMABUF;
        }),
        testStreamUserptr, -ENOSYS, ""),
    // The tester allocates what QUERYBUF names for USERPTR: up to a bound.
    row("userptr_plane_over_bound",
        nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, length), (256u << 20) + 1, 1), testStreamUserptr,
        1,
        sfail("plane 0 of USERPTR buffer 0 asks for 268435457 bytes, more than any frame needs\n")),
    row("userptr_plane_absurd", nth_field(QUERYBUF, SIM_FIELD(v4l2_buffer, length), 0xfffff000, 1),
        testStreamUserptr, 1,
        sfail(
            "plane 0 of USERPTR buffer 0 asks for 4294963200 bytes, more than any frame needs\n")),
    row("userptr_refused", nth_error(QBUF, EFAULT, 2), testStreamUserptr, 1,
        sfail("VIDIOC_QBUF of buffer 1 failed: Bad address\n")),
    row("userptr_stall", queue_knob([](sim_queue_state &q) { q.stall_after = 2; }),
        testStreamUserptr, 1,
        sfail("no buffer became ready within 5000 ms (frame 2): the driver stalled\n")),
};
// Registers the userptr rows as the StreamUserptr suite, next to the standalone test below.
FAULT_TABLE(StreamUserptr, userptr_rows);

/* The address a USERPTR buffer comes back with is the one queued. */
TEST(StreamUserptr, AddressComesBack)
{
    // This is a standalone test rather than a row, because the expected text holds the address the
    // tester queued, which is only known at run time.
    sim_env env("video");

    // The second argument of run is a callback that installs faults, here by pushing straight onto
    // dev.faults instead of using a breaker. The entry must return 1.
    EXPECT_EQ(
        env.run(testStreamUserptr,
                [&] {
                    // Only the first DQBUF is changed: its plane 0 comes back with the user
                    // pointer 0x1000 instead of the address that was queued.
                    env.dev.faults.push_back(sim_on_call(
                        sim_write_field(DQBUF, SIM_FIELD(v4l2_buffer, m.userptr), 0x1000), 1));
                }),
        1);
    // rfind with position 0 can match only at the start, so this checks that the masked output
    // begins with the message up to "0x". The queued address after it is never compared.
    EXPECT_EQ(mask_lines(env.out).rfind(
                  sfail("plane 0 of buffer 0 came back with the address 0x1000, not 0x"), 0),
              0u)
        << env.out;
    // As this test is no table row, it checks for leftovers itself; an empty string means nothing
    // was left behind after the failure.
    EXPECT_EQ(sim_leftovers(env.dev), "");
}

/* testDmabuf: EXPBUF 1-4 export the capture buffers, 5 the index past them. */
const std::vector<fault_case> dmabuf_rows = {
    row("dmabuf_pass", nullptr, testDmabuf, 0, ""),
    mplane_row("dmabuf_multiplanar_pass", nullptr, testDmabuf, 0, ""),
    row("expbuf_absent", queue_knob([](sim_queue_state &q) { q.expbuf = false; }), testDmabuf,
        -ENOSYS, ""),
    row("import_absent", queue_knob([](sim_queue_state &q) {
            // Without DMABUF import in memory_caps the entry still passes, while expbuf false
            // makes it -ENOSYS. Export support decides whether the entry runs; import support does
            // not.
            q.memory_caps = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_USERPTR;
        }),
        testDmabuf, 0, ""),
    row("expbuf_fails", nth_error(EXPBUF, EIO, 2), testDmabuf, 1,
        sfail("VIDIOC_EXPBUF of plane 0 of buffer 1 failed: Input/output error\n")),
    row("expbuf_no_descriptor", nth_accept(EXPBUF, 1), testDmabuf, 1,
        sfail("VIDIOC_EXPBUF gave the descriptor -1\n")),
    row("expbuf_past_count_accepted", nth_accept(EXPBUF, 5), testDmabuf, 1,
        sfail("VIDIOC_EXPBUF of buffer 4 of 4 answered success, expected EINVAL\n")),
    row("import_refused", nth_error(QBUF, EINVAL, 1), testDmabuf, 1,
        sfail("VIDIOC_QBUF of buffer 0 failed: Invalid argument\n")),
    row("dqbuf_descriptor", nth_field(DQBUF, SIM_FIELD(v4l2_buffer, m.fd), 7, 1), testDmabuf, 1,
        sfail("plane 0 of buffer 0 came back with the descriptor 7, not 1000\n")),
};
// Registers the Dmabuf suite. EXPBUF 1 to 4 export buffers 0 to 3, so EXPBUF 2 is plane 0 of
// buffer 1 and EXPBUF 5 asks for buffer 4 of 4. An accepted first export is reported with the
// descriptor -1. dqbuf_descriptor expects the imported descriptor 1000 back and gets 7.
FAULT_TABLE(Dmabuf, dmabuf_rows);

/* --stream-count sets the frames per stream. */
TEST(StreamMmap, StreamCount)
{
    // Each count runs on a fresh sim_env, so the DQBUF watch starts from nothing.
    for (unsigned count : {1u, 7u}) {
        sim_env env("video");

        // stream_count is a global of the tester; nothing here restores it after the loop.
        stream_count = count;
        // The watch is pushed last, so faults.back() below is this watch, and its seen counts
        // every DQBUF of the run.
        env.dev.faults.push_back(sim_watch(VIDIOC_DQBUF));
        // For count 1 the watch must see 2 * (1 + 2) = 6 calls, and for count 7 it must see 18.
        // The factor 2 is the two streamed queues of the video preset.
        EXPECT_EQ(env.run(testStreamMmap), 0);
        /* Per queue: count frames, the refused DQBUF after STREAMOFF, one frame of the restart. */
        EXPECT_EQ(env.dev.faults.back().seen, 2 * (count + 2));
    }
}

}  // namespace
