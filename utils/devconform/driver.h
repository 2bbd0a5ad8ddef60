/* Running the test table on one node. */
#pragma once

#include "devconform.h"

struct run_totals {
	unsigned tests = 0;
	unsigned passed = 0;
	unsigned failed = 0;
	unsigned not_supported = 0;
};

/*
 * Reads VIDIOC_QUERYCAP and fills the node's kind, capabilities and
 * inputs/outputs flags, the global caps and kernel_version. Returns 0 or
 * the error number of VIDIOC_QUERYCAP.
 */
int setup_node(struct node *node);

/* Node kind from the device name alone ("radio0", "/dev/vbi1"); false when
 * the name does not tell. */
bool kind_from_name(struct node *node, const std::string &name);

/* Runs every entry of the test table, printing a verdict per test. */
void run_tests(struct node *node, run_totals &totals);

/* Prints the closing totals line. */
void print_summary(const struct node *node, const run_totals &totals);
