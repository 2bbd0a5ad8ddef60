/* Running the test table on one node. */
#pragma once

#include <string>
#include <vector>

#include "devconform.h"
#include "tests.h"

/* The outcome of one test entry. */
struct test_result {
    const test_entry *entry;
    int ret;                        /* the entry's result */
    std::string verdict;            /* "OK", "OK (Not Supported)", "FAIL", ... */
    std::vector<report_line> lines; /* its failure, warning and info lines */
};

struct run_totals {
    unsigned tests = 0;
    unsigned passed = 0;
    unsigned failed = 0;
    unsigned not_supported = 0;
    unsigned warnings = 0;
    std::vector<test_result> results;
};

/*
 * Reads VIDIOC_QUERYCAP and fills the node's kind, capabilities, driver
 * name, inputs/outputs flags and API generation, and kernel_version.
 * Returns 0 or the error number of VIDIOC_QUERYCAP.
 */
int setup_node(struct node *node);

/* Node kind from the device name alone ("radio0", "/dev/vbi1"); false when
 * the name does not tell. */
bool kind_from_name(struct node *node, const std::string &name);

/* Runs every entry of the test table, printing a verdict per test when
 * report_out is set; the results are kept in totals. */
void run_tests(struct node *node, run_totals &totals);

/* Prints the closing totals line. */
void print_summary(const struct node *node, const run_totals &totals);

/* Writes one JSON document with the node, every result and the totals. */
void print_json(FILE *out, const struct node *node, const run_totals &totals);
