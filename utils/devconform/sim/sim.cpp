/*
 * Serves ioctl calls on a simulated device. sim_ioctl copies the caller's record, counts the
 * faults in dev.faults that match the call and lets them decide whether the handler runs. The
 * handler comes from the families' tables and works on the copy. Faults may then restore or
 * overwrite fields before the copy goes back to the caller. The node_* hooks forward the seam's
 * operations to the sim_ functions, with the device taken from io_ctx, which sim_attach sets.
 */
#include "sim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <sys/ioctl.h>

/* Every call looks its handler up: the families' tables are indexed once,
 * the first family naming a request keeping it. */
const sim_request *sim_find_request(unsigned long request)
{
    // Initialised on the first call only; families added to sim_families after that are never
    // indexed.
    static const std::unordered_map<unsigned long, const sim_request *> index = [] {
        std::unordered_map<unsigned long, const sim_request *> m;
        for (size_t f = 0; f < sim_families_count; f++)
            for (size_t r = 0; r < sim_families[f]->count; r++)
                m.emplace(sim_families[f]->requests[r].request, &sim_families[f]->requests[r]);
        return m;
    }();
    auto it = index.find(request);
    return it == index.end() ? nullptr : it->second;
}

const sim_request *sim_find_request_name(const std::string &name)
{
    // Linear scan in family order. The first name that matches wins, and an unknown name gives
    // nullptr.
    for (size_t f = 0; f < sim_families_count; f++)
        for (size_t r = 0; r < sim_families[f]->count; r++)
            if (name == sim_families[f]->requests[r].name)
                return &sim_families[f]->requests[r];
    return nullptr;
}

/* Does fault f apply to this call? Counts the calls it matches. */
static bool fault_fires(sim_fault &f, unsigned long request, const unsigned char *in, size_t size)
{
    if (f.request != request)
        return false;
    // With match_index, the record's first four bytes are read as the index. A record shorter than
    // that never matches.
    if (f.match_index) {
        __u32 index;

        if (size < sizeof(index))
            return false;
        memcpy(&index, in, sizeof(index));
        if (index != f.index)
            return false;
    }
    // seen counts every matching call, even after nth has passed. So nth 3 fires on the third
    // match only, while nth 0 fires on each match.
    f.seen++;
    return f.nth == 0 || f.seen == f.nth;
}

static bool field_fits(const sim_fault &f, size_t size)
{
    // Compares against size - offset instead of forming offset + size, so a large offset cannot
    // wrap. For example, a 16-byte record with offset 12 and size 8 gives 8 <= 4, which fails. A
    // zero size never fits.
    return f.size && f.offset <= size && f.size <= size - f.offset;
}

static void write_value(unsigned char *field, size_t size, uint64_t value)
{
    unsigned char bytes[sizeof(value)];

    // Bytes are laid out least significant first. A longer field repeats the eight-byte pattern,
    // and a shorter one takes the low bytes. For example, value 0x0102 with size 3 writes 02 01
    // 00.
    for (size_t i = 0; i < sizeof(bytes); i++)
        bytes[i] = (value >> (8 * i)) & 0xff;
    for (size_t done = 0; done < size; done += sizeof(bytes))
        memcpy(field + done, bytes, std::min(sizeof(bytes), size - done));
}

/* Requests whose record goes back even on failure, as the kernel does for
 * the extended controls so that the caller sees error_idx. */
static bool copies_back_on_error(unsigned long request)
{
    return request == VIDIOC_G_EXT_CTRLS || request == VIDIOC_TRY_EXT_CTRLS ||
           request == VIDIOC_S_EXT_CTRLS;
}

int sim_ioctl(sim_device &dev, unsigned long request, void *arg)
{
    // A request with no data direction has no record. Otherwise the record size comes from the
    // request number's encoding.
    size_t size = _IOC_DIR(request) == _IOC_NONE ? 0 : _IOC_SIZE(request);
    std::vector<unsigned char> in(size), buf(size);
    std::vector<sim_fault *> fired;
    int ret = 0;

    // A null pointer for a request that carries a record fails with EFAULT before any fault is
    // counted.
    if (size && !arg) {
        errno = EFAULT;
        return -1;
    }
    if (size)
        memcpy(in.data(), arg, size);
    // in keeps the caller's original bytes for UNWRITTEN faults and index matching, while the
    // handler works on buf.
    buf = in;
    for (sim_fault &f : dev.faults)
        if (fault_fires(f, request, in.data(), size))
            fired.push_back(&f);

    bool run_handler = true;
    // Faults act in the order of dev.faults. The first one that stops the handler ends the scan,
    // so a later ERRNO fault cannot override an earlier ACCEPT.
    for (const sim_fault *f : fired) {
        if (f->kind == SIM_FAULT_ERRNO) {
            ret = f->err;
            run_handler = false;
        } else if (f->kind == SIM_FAULT_ACCEPT) {
            run_handler = false;
        } else if (f->kind == SIM_FAULT_INDEX_LIMIT && size >= sizeof(__u32)) {
            __u32 index;

            memcpy(&index, in.data(), sizeof(index));
            // Indexes at or above value are refused. For example, value 2 lets indexes 0 and 1
            // reach the handler and answers index 2 with EINVAL.
            if (index >= f->value) {
                ret = EINVAL;
                run_handler = false;
            }
        }
        if (!run_handler)
            break;
    }
    if (run_handler) {
        const sim_request *r = sim_find_request(request);

        // A request that no family serves is ENOTTY. A handler gets nullptr when the request
        // carries no record.
        ret = r ? r->fn(dev, size ? buf.data() : nullptr) : ENOTTY;
    }

    bool touched = false;
    for (const sim_fault *f : fired) {
        // Field faults apply even when the handler was skipped or failed. A fault whose field does
        // not fit the record is passed over.
        if (!field_fits(*f, size))
            continue;
        if (f->kind == SIM_FAULT_UNWRITTEN) {
            memcpy(buf.data() + f->offset, in.data() + f->offset, f->size);
            touched = true;
        } else if (f->kind == SIM_FAULT_SET_FIELD) {
            write_value(buf.data() + f->offset, f->size, f->value);
            touched = true;
        }
    }
    /* Data goes back on success, or when a fault scribbles on a refusal. */
    if (size && (_IOC_DIR(request) & _IOC_READ) &&
        (ret == 0 || touched || copies_back_on_error(request)))
        memcpy(arg, buf.data(), size);
    if (ret) {
        errno = ret;
        return -1;
    }
    return 0;
}

static int sim_node_ioctl(void *ctx, int, unsigned long request, void *arg)
{
    // The descriptor argument is ignored; ctx is the sim_device that sim_attach stored in io_ctx.
    return sim_ioctl(*static_cast<sim_device *>(ctx), request, arg);
}

static void *sim_node_mmap(void *ctx, int, size_t length, int, int flags, uint64_t offset)
{
    return sim_mmap(*static_cast<sim_device *>(ctx), length, flags, offset);
}

static int sim_node_munmap(void *ctx, void *addr, size_t length)
{
    return sim_munmap(*static_cast<sim_device *>(ctx), addr, length);
}

static int sim_node_poll(void *ctx, int, short events, short *revents, int)
{
    return sim_poll(*static_cast<sim_device *>(ctx), events, revents);
}

static int sim_node_close(void *ctx, int fd)
{
    return sim_close(*static_cast<sim_device *>(ctx), fd);
}

static const node_io_ops sim_io_ops = {sim_node_ioctl, sim_node_mmap, sim_node_munmap,
                                       sim_node_poll, sim_node_close};

void sim_attach(struct node *node, sim_device &dev)
{
    node->io = &sim_io_ops;
    node->io_ctx = &dev;
    // No real descriptor backs the node; its requests reach the device through io and io_ctx.
    node->fd = -1;
    node->device = "sim:" + dev.state.core.name;
}

void sim_set_name(void *field, size_t size, const char *text)
{
    char *p = static_cast<char *>(field);

    memset(p, 0, size);
    // At most size - 1 bytes are copied, so the field always ends in a NUL. A zero-size field is
    // left untouched.
    if (size)
        memcpy(p, text, strnlen(text, size - 1));
}
