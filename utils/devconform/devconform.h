/*
 * devconform harness: the node record, the ioctl seam and the helpers that
 * every test module uses.
 *
 * Adding a test module
 *   1. Put its test entries in utils/devconform/<module-name>.cpp. The file
 *      name without its extension is the source name printed in failure
 *      lines, so name the file after the module ("v4l2-test-controls.cpp").
 *      Include "report.h" for fail / fail_on_test / dc_warn / dc_info, and issue
 *      every request through doioctl() or doioctl_name().
 *   2. Declare the entries in tests.h and add one line per entry to the
 *      table in test-table.cpp, at the place the run order needs.
 *   3. Add the .cpp to DEVCONFORM_MODULES in utils/devconform/CMakeLists.txt.
 *
 * Adding a simulated request family (see sim/sim.h)
 *   1. Put the family's state in sim/sim-<family>-state.h and its member in
 *      struct sim_state (sim/sim-state.h). The controls, formats and
 *      io-config families already have an empty record and member there.
 *   2. Write its handlers in sim/sim-<family>.cpp, ending with an
 *      `extern const sim_family sim_<family>_family` listing request, name
 *      and handler; add the file to DEVCONFORM_SIM and give the family's
 *      default state in sim/sim-presets.cpp.
 *   3. Add one line to the family table in sim/sim-families.cpp.
 *   Faults (sim/sim-fault.h) work on every request without family code.
 *
 * Tests: tests/utils/devconform/sim-fixture.h runs one entry against a
 * simulated node and compares the printed lines with line numbers masked;
 * add a test file there with devconform_test() in its CMakeLists.txt.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <set>
#include <string>

#include <linux/videodev2.h>

/* Control description with the set of valid menu indexes (bit i = item i). */
struct test_queryctrl : v4l2_queryctrl {
	__u32 menu_mask;
};
typedef std::list<test_queryctrl> qctrl_list;

typedef std::set<__u32> pixfmt_set;
enum { BUFTYPE_SETS = 11 };

/*
 * How a node reaches its device. The real path leaves `ops` null and the
 * request goes to ioctl(2) on `fd`; the simulator plugs its own function.
 * The function follows ioctl(2): 0 or -1 with errno set.
 */
struct node_io_ops {
	int (*ioctl)(void *ctx, int fd, unsigned long request, void *arg);
};

struct node {
	int fd = -1;
	bool is_video = false;
	bool is_radio = false;
	bool is_vbi = false;
	__u32 caps = 0;
	bool has_outputs = false;
	bool has_inputs = false;

	/* Counted by the tests; they start at zero and only grow. */
	unsigned tuners = 0;
	unsigned modulators = 0;
	unsigned inputs = 0;
	unsigned audio_inputs = 0;
	unsigned outputs = 0;
	unsigned audio_outputs = 0;
	unsigned std_controls = 0;
	unsigned priv_controls = 0;
	qctrl_list controls;
	__u32 fbuf_caps = 0;
	pixfmt_set buftype_pixfmts[BUFTYPE_SETS];

	/* Device access. */
	const node_io_ops *io = nullptr;
	void *io_ctx = nullptr;
	std::string device;
};

/* Run-wide settings and totals. */
extern int verbose;
extern unsigned warnings;
extern __u32 caps;
extern int kernel_version;
extern int wrapper;
/* Report ENOTTY as is instead of as EINVAL (see doioctl_name). */
extern bool raw_errno;
/* Print every request with its label and result. */
extern bool trace_ioctls;
/* Where the tests print; standard output unless a test harness redirects. */
extern FILE *report_out;

/* Upper bound of every open-ended enumeration. */
constexpr unsigned enum_limit = 1024;

/*
 * Issues `request` on the node. Returns 0 or the positive error number.
 * Drivers of current kernels answer unimplemented requests with ENOTTY where
 * older ones answered EINVAL; the tests expect EINVAL, so ENOTTY is turned
 * into EINVAL unless raw_errno is set.
 */
int doioctl_name(struct node *node, unsigned long request, void *arg, const char *label);
#define doioctl(n, r, p) doioctl_name(n, r, p, #r)

int check_0(const void *p, size_t len);
int check_ustring(const void *s, size_t len);
std::string buftype2s(int type);

/* Kernel version from VIDIOC_QUERYCAP's version word (see driver.cpp). */
int kernel_version_from(__u32 version);

/* Printing; use the macros of report.h in test modules. */
void report_fail(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void report_warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void report_info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* The source name printed for a file: its base name without extension. */
std::string source_name(const char *file);
