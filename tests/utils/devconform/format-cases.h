/* Shared pieces of the format test tables: ways to break a simulated node. */
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "sim-fixture.h"

typedef std::function<void(sim_device &)> sim_break;

inline std::string fmt_fail(const std::string &text)
{
	return fail_line("v4l2-test-formats", text);
}

inline sim_break add(sim_fault f)
{
	return add_fault(f);
}

/* Rows whose breaks act from the start: the format tests depend on the
 * capabilities read at set-up and on the formats enumerated before them. */
inline std::vector<fault_case> at_start(std::vector<fault_case> rows)
{
	for (fault_case &r : rows)
		r.from_start = true;
	return rows;
}

/* Applies several breaks in order. */
inline sim_break all(std::initializer_list<sim_break> breaks)
{
	std::vector<sim_break> list(breaks);
	return [list](sim_device &dev) {
		for (const sim_break &b : list)
			if (b)
				b(dev);
	};
}

/* Replaces the node's capabilities. */
inline sim_break set_caps(__u32 caps)
{
	return [caps](sim_device &dev) {
		dev.state.core.capabilities = caps | V4L2_CAP_DEVICE_CAPS;
		dev.state.core.device_caps = caps;
	};
}

inline sim_break with_vbi()
{
	return [](sim_device &dev) { sim_formats_vbi(dev.state); };
}

inline sim_break with_overlay()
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
