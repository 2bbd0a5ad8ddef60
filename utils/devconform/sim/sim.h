/*
 * A simulated V4L2 device node. Requests are served by families of
 * handlers (sim-families.cpp); a handler works on a copy of the caller's
 * record and returns 0 or a positive error number. The dispatcher applies
 * the faults of sim-fault.h around the handler and copies the record back
 * for requests that return data, as the kernel does.
 *
 * The caller's bytes stay in every field a handler does not write, so the
 * 0xff filling of the tests shows which fields a driver left alone.
 */
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "../devconform.h"
#include "sim-fault.h"
#include "sim-state.h"

struct sim_device;

/* Handles one request on a copy of the record; 0 or a positive errno. */
typedef int (*sim_handler)(sim_device &dev, void *arg);

struct sim_request {
    unsigned long request;
    const char *name;
    sim_handler fn;
};

struct sim_family {
    const char *name;
    const sim_request *requests;
    size_t count;
};

extern const sim_family *const sim_families[];
extern const size_t sim_families_count;

struct sim_device {
    sim_state state;
    std::vector<sim_fault> faults;
};

/* ioctl(2) on a simulated device: 0, or -1 with errno set. */
int sim_ioctl(sim_device &dev, unsigned long request, void *arg);

/*
 * The buffer operations of the node's device seam (sim-queue.cpp), with the
 * system calls' conventions: mmap of a buffer plane by its offset, munmap,
 * poll (never waits: a stalled queue answers at once with no events), and
 * close of an exported DMABUF descriptor.
 */
void *sim_mmap(sim_device &dev, size_t length, int flags, uint64_t offset);
int sim_munmap(sim_device &dev, void *addr, size_t length);
int sim_poll(sim_device &dev, short events, short *revents);
int sim_close(sim_device &dev, int fd);

/* Makes the node issue its requests to dev. */
void sim_attach(struct node *node, sim_device &dev);

const sim_request *sim_find_request(unsigned long request);
const sim_request *sim_find_request_name(const std::string &name);

/* Ready-made conforming nodes, by name ("video", "radio", "modulator"). */
extern const char *const sim_preset_names[];
extern const size_t sim_preset_count;
bool sim_preset(sim_device &dev, const std::string &name);

/*
 * Answers an enumeration from a list: entry `index` (the record's first
 * field) is copied into the record, which keeps the index asked.
 */
template <class Rec>
int sim_enum_entry(const std::vector<Rec> &list, void *arg)
{
    Rec *rec = static_cast<Rec *>(arg);
    __u32 index = rec->index;

    if (index >= list.size())
        return EINVAL;
    *rec = list[index];
    rec->index = index;
    return 0;
}

/* Copies a C string into a fixed-size name field, NUL-padded. */
void sim_set_name(void *field, size_t size, const char *text);
