/*
 * Buffer queues of a simulated node: one queue per streaming buffer type,
 * the memory behind mmap, the exported DMABUF descriptors, and knobs that
 * make the completed frames go wrong.
 *
 * A queued buffer completes when the tester polls or dequeues, one at a
 * time, so streaming never waits. Frame numbers count the buffers
 * completed since VIDIOC_STREAMON, from 1; a knob at 0 is off.
 */
#pragma once

#include <cstdlib>
#include <deque>
#include <linux/videodev2.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sim_buffer_plane {
    __u32 length = 0;
    __u32 offset = 0; /* mmap cookie */
    __u32 bytesused = 0;
    __s32 fd = -1; /* DMABUF */
    unsigned long userptr = 0;
};

enum sim_buffer_state { SIM_BUF_DEQUEUED, SIM_BUF_QUEUED, SIM_BUF_DONE };

struct sim_buffer {
    unsigned planes = 1;
    sim_buffer_plane plane[VIDEO_MAX_PLANES];
    sim_buffer_state state = SIM_BUF_DEQUEUED;
    bool prepared = false;
    __u32 sequence = 0;
    __u32 field = V4L2_FIELD_NONE;
    __u32 data_offset[VIDEO_MAX_PLANES] = {};
    struct timeval timestamp = {};
};

struct sim_queue {
    __u32 memory = 0;
    std::vector<sim_buffer> bufs;
    bool streaming = false;
    std::deque<__u32> queued, done;
    unsigned frames = 0; /* completed since VIDIOC_STREAMON */
    __u32 sequence = 0;
    long long last_usec = 0;
};

/* Memory handed out by mmap, by address. */
/* The memory behind a mapping comes zeroed, as the kernel's pages do; it is
 * calloc'd, so that a large mapping costs no page until it is touched. */
struct sim_mapping_free {
    void operator()(unsigned char *p) const { std::free(p); }
};

struct sim_mapping {
    std::unique_ptr<unsigned char, sim_mapping_free> memory;
    size_t length = 0;
    __u32 offset = 0;
};

struct sim_queue_state {
    bool streaming = false; /* the buffer requests answer */
    __u32 memory_caps =
        V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_USERPTR | V4L2_BUF_CAP_SUPPORTS_DMABUF;
    bool create_bufs = true;
    bool prepare_buf = true;
    bool expbuf = true;
    __u32 timestamp_type = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;

    std::map<__u32, sim_queue> queues; /* by buffer type */
    std::map<const void *, sim_mapping> mappings;
    std::map<int, __u32> dmabufs; /* exported descriptor: its length */
    int next_fd = 1000;

    /* Knobs, by frame number. */
    unsigned skip_sequence_at = 0;   /* the sequence jumps one number */
    unsigned stale_timestamp_at = 0; /* the timestamp of the frame before */
    unsigned bad_bytesused_at = 0;   /* bytesused one past the plane length */
    unsigned stall_after = 0;        /* nothing completes after this frame */
    unsigned bad_data_offset_at = 0; /* multi-planar: data_offset at bytesused */
    /* Knobs of the buffer operations. */
    bool poll_fails = false;      /* poll answers -1, EIO */
    bool mmap_any_offset = false; /* maps offsets that no buffer has */
    bool mmap_any_length = false; /* maps more than a plane holds */
};

struct sim_state;
/* Streaming with MMAP, USERPTR and DMABUF on every buffer type the node
 * has a format and a capability for. */
void sim_queue_streaming(sim_state &s);

struct sim_device;
/* What a tester left behind on the device: mappings, exported descriptors,
 * allocated buffers, running queues; empty when nothing. */
std::string sim_leftovers(const sim_device &dev);
