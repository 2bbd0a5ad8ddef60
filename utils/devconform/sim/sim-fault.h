/*
 * Ways to make a simulated request misbehave, for any request of any family.
 * A fault applies to every call of its request, or only to the N-th such
 * call, or only to calls whose first 32-bit word (the index of nearly every
 * enumeration record) has a chosen value.
 */
#pragma once

#include <cstddef>
#include <cstdint>

enum sim_fault_kind {
    SIM_FAULT_ERRNO,       /* answer with `err` without running the handler */
    SIM_FAULT_ACCEPT,      /* answer success without running the handler */
    SIM_FAULT_UNWRITTEN,   /* the field keeps the bytes the caller passed */
    SIM_FAULT_SET_FIELD,   /* write `value` into the field after the handler */
    SIM_FAULT_INDEX_LIMIT, /* answer EINVAL from index `value` on */
    SIM_FAULT_WATCH,       /* change nothing; `seen` counts the calls */
};

struct sim_fault {
    unsigned long request = 0;
    sim_fault_kind kind = SIM_FAULT_ERRNO;
    int err = 0;
    size_t offset = 0; /* field of the request's record */
    size_t size = 0;
    uint64_t value = 0;
    unsigned nth = 0; /* 0: every matching call; N: only the N-th one */
    bool match_index = false;
    uint32_t index = 0;
    unsigned seen = 0; /* matching calls so far */
};

/* Offset and size of a record field, for the field faults. */
#define SIM_FIELD(type, member) offsetof(type, member), sizeof(((type *)nullptr)->member)

sim_fault sim_fail_with(unsigned long request, int err);
/* A driver that accepts what it should refuse; the record comes back as sent. */
sim_fault sim_accept(unsigned long request);
sim_fault sim_leave_unwritten(unsigned long request, size_t offset, size_t size);
/* Writes the low `size` bytes of value (at most 8; wider fields are filled
 * with the value repeated). */
sim_fault sim_write_field(unsigned long request, size_t offset, size_t size, uint64_t value);
sim_fault sim_limit_index(unsigned long request, uint32_t count);
sim_fault sim_watch(unsigned long request);

sim_fault sim_at_index(sim_fault f, uint32_t index);
sim_fault sim_on_call(sim_fault f, unsigned nth);
