/* Shared pieces of the format test tables: ways to break a simulated node. */
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "sim-fixture.h"

inline std::string fmt_fail(const std::string &text)
{
    return fail_line("v4l2-test-formats", text);
}

inline breaker add(sim_fault f) { return add_fault(f); }

/* Rows whose breaks act from the start: the format tests depend on the
 * capabilities read at set-up and on the formats enumerated before them. */
inline std::vector<fault_case> at_start(std::vector<fault_case> rows)
{
    for (fault_case &r : rows)
        r.from_start = true;
    return rows;
}

/* Applies several breaks in order. */
inline breaker all(std::initializer_list<breaker> breaks)
{
    std::vector<breaker> list(breaks);
    return [list](sim_device &dev) {
        for (const breaker &b : list)
            if (b)
                b(dev);
    };
}

/* Replaces the node's capabilities. */
inline breaker only_caps(__u32 new_caps) { return set_caps(~0u, new_caps); }

inline breaker with_vbi()
{
    return [](sim_device &dev) { sim_formats_vbi(dev.state); };
}

inline breaker with_overlay()
{
    return [](sim_device &dev) { sim_formats_overlay(dev.state); };
}

/* The node's formats of one buffer type. */
inline std::vector<sim_pixfmt> &formats_of(sim_device &dev, unsigned type)
{
    return dev.state.formats.formats[sim_buftype_slot(type)];
}

/* Runs an entry with the given verbosity; returns its result and output. */
inline int run_verbose(sim_env &env, test_entry_fn fn, int level)
{
    env.setup();
    verbose = level;
    return env.run(fn);
}
