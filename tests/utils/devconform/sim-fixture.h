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
 * Faults added before run() also act on the earlier entries; pass them as
 * run()'s `before` to break only the entry under test.
 *
 * Fault tables: a std::vector<fault_case>, one row per check, each naming
 * the preset, how it breaks the node (add_fault, set_caps, a lambda on
 * dev.state), the entry, its expected result and its exact lines; then
 * FAULT_TABLE(SuiteName, rows) makes one gtest test per row.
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
    /* Runs the table's entries before fn without output, then `before`,
	 * then fn. */
    int run(test_entry_fn fn, const std::function<void()> &before = nullptr);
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
    /* Breaks the node just before the entry runs (after the entries it
	 * depends on), or before everything when from_start is set. */
    std::function<void(sim_device &)> breakit;
    test_entry_fn entry;
    int result;         /* expected result of the entry */
    std::string output; /* expected output, line numbers masked */
    bool from_start = false;
    /* Changes the node before everything, in addition to breakit. */
    std::function<void(sim_device &)> setup = nullptr;
};

typedef std::function<void(sim_device &)> breaker;

/* A breakit that adds one fault. */
breaker add_fault(const sim_fault &f);

/* Changes the capabilities the node reports (use with from_start). */
inline breaker set_caps(__u32 clear, __u32 set)
{
    return [=](sim_device &d) {
        d.state.core.device_caps = (d.state.core.device_caps & ~clear) | set;
        d.state.core.capabilities = d.state.core.device_caps | V4L2_CAP_DEVICE_CAPS;
    };
}

/* Grows a list past the enumeration bound, by copies of its first entry. */
template <class T>
void grow_endless(std::vector<T> &list)
{
    list.resize(1100, list.at(0));
}

inline breaker both(breaker a, breaker b)
{
    return [=](sim_device &d) {
        a(d);
        b(d);
    };
}

inline std::string bound_text(const char *what)
{
    return strf("the driver never ended the enumeration of %s (stopped after 1024)\n", what);
}

/* Runs the row's entry on its broken node; returns a description of every
 * mismatch, empty when the row holds. The entry must also leave the
 * device's buffers as it found them (no mapping, exported descriptor,
 * allocated buffer or running queue). */
std::string run_fault_case(const fault_case &c);

/*
 * A gtest suite with one test per row of a std::vector<fault_case>:
 *   FAULT_TABLE(TunerFaults, tuner_rows);
 */
#define FAULT_TABLE(suite, rows)                                      \
    class suite : public testing::TestWithParam<fault_case> {};       \
    TEST_P(suite, Row) { EXPECT_EQ(run_fault_case(GetParam()), ""); } \
    INSTANTIATE_TEST_SUITE_P(Faults, suite, testing::ValuesIn(rows), fault_case_name())

/* gtest prints a row by its name. */
void PrintTo(const fault_case &c, std::ostream *os);

/* Parameter name for gtest's INSTANTIATE_TEST_SUITE_P. */
struct fault_case_name {
    template <class P>
    std::string operator()(const P &info) const
    {
        return info.param.name;
    }
};
