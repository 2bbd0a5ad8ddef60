/*
 * Puts a fuzz-driven ioctl layer between devconform and a simulated device. Each request reads a
 * choice from the input and gets the simulated answer, an errno, a bare success, or the answer
 * with bytes overwritten. Mappings, polls and closes pass to the device's own operations. The
 * entry resets the tool's globals, builds a preset device, swaps in this operation table and runs
 * the whole test table. It counts requests so that a run that never ends aborts.
 */
#include "hostile_fuzz.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>

#include "driver.h"
#include "sim/sim.h"

namespace {

// Far above what a full run of the table issues against a conforming
// device (a few thousand requests), far below a run that does not end.
const unsigned max_requests = 200000;

const int errnos[] = {EINVAL, ENOTTY, EIO,    EBUSY,  EAGAIN, EPERM, ENODATA,   ENOSPC,
                      ERANGE, EFAULT, ENOMEM, EACCES, ENOENT, EPIPE, ETIMEDOUT, 0};

struct hostile {
    sim_device dev;
    const uint8_t *p;
    size_t left;
    bool sticky;
    uint8_t last[11] = {};  // the last choice with its bytes, repeated when sticky
    size_t last_size = 0;
    size_t replay = 0;
    unsigned requests = 0;
    const node_io_ops *sim_ops = nullptr;  // the simulated device's own, for the rest

    // Consumes input while any is left, recording at most 11 bytes since last_size was reset. Once
    // the input runs out it cycles through those bytes when sticky, or returns 0.
    uint8_t byte()
    {
        if (left) {
            left--;
            if (last_size < sizeof last)
                last[last_size++] = *p;
            return *p++;
        }
        if (!sticky || !last_size)
            return 0;
        return last[replay++ % last_size];
    }
};

int hostile_ioctl(void *ctx, int, unsigned long request, void *arg)
{
    hostile &h = *static_cast<hostile *>(ctx);
    if (++h.requests > max_requests)
        std::abort();  // a loop the driver's answers keep going
    // While input remains, each request starts a fresh record. With no input and no stickiness the
    // device answers unchanged and no choice byte is read.
    if (h.left) {
        h.last_size = 0;
    } else if (!h.sticky) {
        return sim_ioctl(h.dev, request, arg);
    }
    // A sticky repeat replays the recorded bytes from the choice byte on.
    h.replay = 0;
    // The record size comes from the request encoding; only reading requests with a nonzero size
    // and an argument get bytes written.
    size_t size = _IOC_DIR(request) == _IOC_NONE ? 0 : _IOC_SIZE(request);
    bool reads = (_IOC_DIR(request) & _IOC_READ) && size && arg;
    unsigned char *rec = static_cast<unsigned char *>(arg);
    int choice = h.byte() & 7;
    switch (choice) {
    case 4: {
        // The table has 16 entries, so the byte is taken modulo 16; byte 18 picks EIO.
        int err = errnos[h.byte() % (sizeof errnos / sizeof errnos[0])];
        errno = err;  // 0: a failure without an error number
        return -1;
    }
    case 5:
        return 0;
    case 6: {
        int ret = sim_ioctl(h.dev, request, arg);
        // Bytes are consumed even when nothing is written, so the input keeps its place. Example:
        // size 8, at 6, count 3 writes offsets 6, 7 and 0.
        size_t at = h.byte(), count = 1 + h.byte() % 8;
        for (size_t i = 0; i < count; i++) {
            uint8_t b = h.byte();
            if (reads)
                rec[(at + i) % size] = b;
        }
        return ret;
    }
    case 7: {
        int ret = sim_ioctl(h.dev, request, arg);
        size_t at = h.byte();
        uint8_t fill = h.byte();
        // Fills from at % size to the end; e.g. size 16 and at 20 fill bytes 4 to 15.
        if (reads && at % size < size)
            std::memset(rec + at % size, fill, size - at % size);
        return ret;
    }
    default:
        return sim_ioctl(h.dev, request, arg);
    }
}

// Mappings, polls and closes go to the simulated device unchanged.
hostile &of(void *ctx) { return *static_cast<hostile *>(ctx); }

void *hostile_mmap(void *ctx, int fd, size_t length, int prot, int flags, uint64_t offset)
{
    return of(ctx).sim_ops->mmap(&of(ctx).dev, fd, length, prot, flags, offset);
}

int hostile_munmap(void *ctx, void *addr, size_t length)
{
    return of(ctx).sim_ops->munmap(&of(ctx).dev, addr, length);
}

int hostile_poll(void *ctx, int fd, short events, short *revents, int timeout_ms)
{
    return of(ctx).sim_ops->poll(&of(ctx).dev, fd, events, revents, timeout_ms);
}

int hostile_close(void *ctx, int fd) { return of(ctx).sim_ops->close(&of(ctx).dev, fd); }

const node_io_ops hostile_ops = {hostile_ioctl, hostile_mmap, hostile_munmap, hostile_poll,
                                 hostile_close};

}  // namespace

int devconform_fuzz_hostile(const uint8_t *data, size_t size)
{
    // Opened once per process and reused for every input.
    static FILE *sink = std::fopen("/dev/null", "w");
    if (size < 1 || !sink)
        return 0;
    verbose = 0;
    warnings = 0;
    kernel_version = 0;
    wrapper = 0;
    raw_errno = false;
    trace_ioctls = false;
    report_out = sink;

    hostile h;
    h.p = data + 1;
    h.left = size - 1;
    h.sticky = data[0] & 4;
    // Bits 0-1 pick a preset modulo the preset count; a preset that fails to build aborts.
    if (!sim_preset(h.dev, sim_preset_names[(data[0] & 3) % sim_preset_count]))
        std::abort();
    struct node node;
    sim_attach(&node, h.dev);
    // The device's own table is kept so the forwarders still reach it after node.io is replaced.
    h.sim_ops = node.io;
    node.io = &hostile_ops;
    node.io_ctx = &h;
    // A node that fails setup ends the input without running tests.
    if (setup_node(&node))
        return 0;
    run_totals totals;
    run_tests(&node, totals);
    print_summary(&node, totals);
    return 0;
}
