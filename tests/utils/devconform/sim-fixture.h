/*
 * Running test entries against a simulated node, for the tests of every
 * devconform module.
 *
 *   sim_env env("video");                  // a conforming simulated node
 *   env.dev.state.io.inputs[1].type = 7;   // break it, or add faults:
 *   env.dev.faults.push_back(sim_fail_with(VIDIOC_G_INPUT, EIO));
 *   int ret = env.run(testInput);          // runs the entries before
 *                                          // testInput silently first
 *   EXPECT_EQ(mask_lines(env.out), fail_line("v4l2-test-input-output",
 *                                            "could not get current input\n"));
 *
 * Faults added before run() also act on the earlier entries; add them with
 * sim_on_call / sim_at_index where that matters, or call run_only().
 */
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "devconform.h"
#include "sim/sim.h"
#include "tests.h"

struct sim_env {
	sim_device dev;
	struct node node;
	std::string out; /* what the last run printed */

	explicit sim_env(const char *preset = "video");

	/* Fills the node from VIDIOC_QUERYCAP (done by run() when needed). */
	void setup();
	/* Runs the table's entries before fn without output, then fn. */
	int run(test_entry_fn fn);
	/* Runs fn alone, after setup. */
	int run_only(test_entry_fn fn);

private:
	bool set_up = false;
};

/* Output with the line numbers of failure lines replaced by "N". */
std::string mask_lines(const std::string &out);
/* "\t\tfail: <module>(N): <text>" */
std::string fail_line(const char *module, const std::string &text);
/* printf into a std::string. */
std::string strf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* One row of a fault table: a simulated node broken one way. */
struct fault_case {
	const char *name;   /* test name suffix: letters, digits, underscores */
	const char *preset; /* simulated node to start from */
	std::function<void(sim_device &)> breakit;
	test_entry_fn entry;
	int result;         /* expected result of the entry */
	std::string output; /* expected output, line numbers masked */
};

/* Runs the row's entry on its broken node; returns a description of every
 * mismatch, empty when the row holds. */
std::string run_fault_case(const fault_case &c);

/* gtest prints a row by its name. */
void PrintTo(const fault_case &c, std::ostream *os);

/* Parameter name for gtest's INSTANTIATE_TEST_SUITE_P. */
struct fault_case_name {
	template <class P> std::string operator()(const P &info) const { return info.param.name; }
};
