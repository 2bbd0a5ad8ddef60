/*
 * Buffer plumbing of the streaming tests: the buffer types a node streams,
 * the plane sizes its format needs, a v4l2_buffer with its planes, and
 * owners that stop a queue and free its buffers, unmap a mapping, close a
 * handed-out descriptor and restore blocking mode whatever way a test ends.
 * Nothing here reports; the checks live in v4l2-test-streaming.cpp.
 */
#pragma once

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <sys/mman.h>
#include <vector>

#include "devconform.h"

namespace streaming {

/* The buffer types the node streams (V4L2_CAP_STREAMING and the type's capability). */
std::vector<__u32> streaming_types(const struct node *node);
const char *memory2s(__u32 memory);
/* V4L2_BUF_CAP_SUPPORTS_MMAP, _USERPTR or _DMABUF for a memory type; 0 for others. */
__u32 memory_cap(__u32 memory);

inline bool is_mplane(__u32 type) { return V4L2_TYPE_IS_MULTIPLANAR(type); }

inline bool is_output(__u32 type) { return V4L2_TYPE_IS_OUTPUT(type); }

/* What the current format needs of each buffer. */
struct buffer_layout {
    v4l2_format fmt;
    unsigned planes = 1;
    __u32 size[VIDEO_MAX_PLANES] = {};
    __u32 field = V4L2_FIELD_NONE; /* video types only */
};

/* Reads the current format of `type`; 0 or the error of VIDIOC_G_FMT.
 * A plane count outside 1 to VIDEO_MAX_PLANES gives `planes` 0. */
int get_layout(struct node *node, __u32 type, buffer_layout &l);

/* A v4l2_buffer with its own plane array. */
struct buffer {
    v4l2_buffer buf;
    v4l2_plane planes[VIDEO_MAX_PLANES];

    /* fill: the byte every field starts with (0xff for a driver's answer). */
    buffer(__u32 type, __u32 memory, __u32 index, int fill = 0)
    {
        memset(&buf, fill, sizeof(buf));
        memset(planes, fill, sizeof(planes));
        buf.type = type;
        buf.memory = memory;
        buf.index = index;
        if (is_mplane(type)) {
            buf.m.planes = planes;
            buf.length = VIDEO_MAX_PLANES;
        }
    }
    buffer(const buffer &) = delete;
    buffer &operator=(const buffer &) = delete;

    bool mplane() const { return is_mplane(buf.type); }
    unsigned num_planes() const { return mplane() ? buf.length : 1; }
    __u32 length(unsigned p) const { return mplane() ? planes[p].length : buf.length; }
    __u32 bytesused(unsigned p) const { return mplane() ? planes[p].bytesused : buf.bytesused; }
    __u32 offset(unsigned p) const { return mplane() ? planes[p].m.mem_offset : buf.m.offset; }
    __s32 fd(unsigned p) const { return mplane() ? planes[p].m.fd : buf.m.fd; }
    unsigned long userptr(unsigned p) const
    {
        return mplane() ? planes[p].m.userptr : buf.m.userptr;
    }
    void set_userptr(unsigned p, unsigned long ptr)
    {
        if (mplane())
            planes[p].m.userptr = ptr;
        else
            buf.m.userptr = ptr;
    }
    void set_bytesused(unsigned p, __u32 n)
    {
        if (mplane())
            planes[p].bytesused = n;
        else
            buf.bytesused = n;
    }
    void set_fd(unsigned p, __s32 fd)
    {
        if (mplane())
            planes[p].m.fd = fd;
        else
            buf.m.fd = fd;
    }
    void set_length(unsigned p, __u32 n)
    {
        if (mplane())
            planes[p].length = n;
        else
            buf.length = n;
    }
};

/*
 * Owns a queue between its allocation and the end of a test: stops
 * streaming and frees the buffers on every way out.
 */
class queue_owner {
public:
    queue_owner(struct node *n, __u32 type) : node_(n), type_(type) {}
    queue_owner(const queue_owner &) = delete;
    queue_owner &operator=(const queue_owner &) = delete;
    ~queue_owner() { release(); }

    /* VIDIOC_REQBUFS; 0 or the error, with the answer in rb. */
    int reqbufs(v4l2_requestbuffers &rb, __u32 count, __u32 memory)
    {
        memset(&rb, 0, sizeof(rb));
        rb.count = count;
        rb.type = type_;
        rb.memory = memory;
        memory_ = memory;
        return doioctl(node_, VIDIOC_REQBUFS, &rb);
    }
    int streamon()
    {
        int type = type_;
        int ret = doioctl(node_, VIDIOC_STREAMON, &type);

        streaming_ |= ret == 0;
        return ret;
    }
    int streamoff()
    {
        int type = type_;
        int ret = doioctl(node_, VIDIOC_STREAMOFF, &type);

        streaming_ &= ret != 0;
        return ret;
    }
    /* Stops streaming and frees the buffers; errors are of no interest here. */
    void release()
    {
        v4l2_requestbuffers rb;

        if (streaming_)
            streamoff();
        streaming_ = false;
        if (memory_)
            reqbufs(rb, 0, memory_);
        memory_ = 0;
    }

private:
    struct node *node_;
    __u32 type_;
    __u32 memory_ = 0;
    bool streaming_ = false;
};

/* One mapping of a buffer plane, unmapped when the owner goes. */
class mapping {
public:
    mapping(struct node *n, size_t length, uint64_t offset, int prot, int flags)
        : node_(n), length_(length)
    {
        addr_ = node_mmap(n, length, prot, flags, offset);
        err_ = addr_ == MAP_FAILED ? errno : 0;
    }
    mapping(mapping &&o) noexcept : node_(o.node_), addr_(o.addr_), length_(o.length_), err_(o.err_)
    {
        o.addr_ = MAP_FAILED;
    }
    mapping(const mapping &) = delete;
    mapping &operator=(const mapping &) = delete;
    mapping &operator=(mapping &&) = delete;
    ~mapping() { unmap(); }

    bool ok() const { return addr_ != MAP_FAILED; }
    int error() const { return err_; }
    unsigned char *data() const { return static_cast<unsigned char *>(addr_); }
    void unmap()
    {
        if (addr_ != MAP_FAILED)
            node_munmap(node_, addr_, length_);
        addr_ = MAP_FAILED;
    }

private:
    struct node *node_;
    void *addr_;
    size_t length_;
    int err_;
};

/* A descriptor the node handed out (an exported DMABUF), closed when the owner goes. */
class handed_fd {
public:
    handed_fd(struct node *n, int fd) : node_(n), fd_(fd) {}
    handed_fd(handed_fd &&o) noexcept : node_(o.node_), fd_(o.fd_) { o.fd_ = -1; }
    handed_fd(const handed_fd &) = delete;
    handed_fd &operator=(const handed_fd &) = delete;
    handed_fd &operator=(handed_fd &&) = delete;
    ~handed_fd()
    {
        if (fd_ >= 0)
            node_close(node_, fd_);
    }
    int get() const { return fd_; }

private:
    struct node *node_;
    int fd_;
};

/*
 * Makes a real node non-blocking for the length of a streaming test, so
 * that VIDIOC_DQBUF never waits; poll() does the bounded waiting. The
 * simulated device never blocks.
 */
class nonblocking {
public:
    explicit nonblocking(struct node *n) : fd_(n->io ? -1 : n->fd)
    {
        if (fd_ >= 0) {
            flags_ = fcntl(fd_, F_GETFL);
            if (flags_ >= 0 && !(flags_ & O_NONBLOCK))
                fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
        }
    }
    nonblocking(const nonblocking &) = delete;
    nonblocking &operator=(const nonblocking &) = delete;
    ~nonblocking()
    {
        if (fd_ >= 0 && flags_ >= 0 && !(flags_ & O_NONBLOCK))
            fcntl(fd_, F_SETFL, flags_);
    }

private:
    int fd_;
    int flags_ = -1;
};

/* Page-aligned memory of the tester for a USERPTR plane; address 0 when
 * the allocation failed. */
class user_memory {
public:
    explicit user_memory(size_t length)
    {
        if (posix_memalign(&p_, static_cast<size_t>(sysconf(_SC_PAGESIZE)), length ? length : 1))
            p_ = nullptr;
    }
    user_memory(user_memory &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    user_memory(const user_memory &) = delete;
    user_memory &operator=(const user_memory &) = delete;
    user_memory &operator=(user_memory &&) = delete;
    ~user_memory() { free(p_); }
    unsigned long address() const { return reinterpret_cast<unsigned long>(p_); }

private:
    void *p_ = nullptr;
};

/* What VIDIOC_QUERYBUF told about one allocated buffer. */
struct buffer_info {
    unsigned planes = 0;
    __u32 length[VIDEO_MAX_PLANES] = {};
    __u32 offset[VIDEO_MAX_PLANES] = {};
    __u32 flags = 0;
};

}  // namespace streaming
