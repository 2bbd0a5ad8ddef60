/*
 * Builds sim_fault values. Each of the six constructors sets the request and one kind with its
 * operands and leaves every other field at its default. sim_at_index and sim_on_call take a fault
 * by value and return a narrowed copy, so they chain, e.g. sim_on_call(sim_at_index(sim_watch(r),
 * 3), 2).
 */
#include "sim-fault.h"

sim_fault sim_fail_with(unsigned long request, int err)
{
    sim_fault f;

    f.request = request;
    f.kind = SIM_FAULT_ERRNO;
    f.err = err;
    return f;
}

sim_fault sim_accept(unsigned long request)
{
    sim_fault f;

    f.request = request;
    f.kind = SIM_FAULT_ACCEPT;
    return f;
}

sim_fault sim_leave_unwritten(unsigned long request, size_t offset, size_t size)
{
    sim_fault f;

    f.request = request;
    f.kind = SIM_FAULT_UNWRITTEN;
    f.offset = offset;
    f.size = size;
    return f;
}

sim_fault sim_write_field(unsigned long request, size_t offset, size_t size, uint64_t value)
{
    // Reuses the unwritten fault for request, offset and size, then switches the kind and adds the
    // value.
    sim_fault f = sim_leave_unwritten(request, offset, size);

    f.kind = SIM_FAULT_SET_FIELD;
    f.value = value;
    return f;
}

sim_fault sim_limit_index(unsigned long request, uint32_t count)
{
    sim_fault f;

    f.request = request;
    f.kind = SIM_FAULT_INDEX_LIMIT;
    // The count is kept in value, so calls from that index on answer EINVAL.
    f.value = count;
    return f;
}

sim_fault sim_watch(unsigned long request)
{
    sim_fault f;

    f.request = request;
    f.kind = SIM_FAULT_WATCH;
    return f;
}

sim_fault sim_at_index(sim_fault f, uint32_t index)
{
    f.match_index = true;
    f.index = index;
    return f;
}

sim_fault sim_on_call(sim_fault f, unsigned nth)
{
    f.nth = nth;
    return f;
}
