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
#include <vector>

#include <linux/videodev2.h>

/* Upper bound of every open-ended enumeration. */
constexpr unsigned enum_limit = 1024;

/* Control description with the set of valid menu indexes (bit i = item i).
 * Menus of up to 32 items use menu_mask alone; under the current rules a
 * menu may be longer, and items 32 and up are kept in menu_more. */
struct test_queryctrl : v4l2_queryctrl {
    __u32 menu_mask;
    __u32 menu_more[(enum_limit - 32) / 32];
};

/* Whether menu item i is valid, and marking it so. */
bool menu_item_valid(const test_queryctrl &qctrl, long long i);
void set_menu_item_valid(test_queryctrl &qctrl, unsigned i);
typedef std::list<test_queryctrl> qctrl_list;

typedef std::set<__u32> pixfmt_set;
enum { BUFTYPE_SETS = 11 };

/*
 * How a node reaches its device. The real path leaves `ops` null and the
 * request goes to ioctl(2) on `fd`; the simulator plugs its own function.
 * The function follows ioctl(2): 0 or -1 with errno set.
 *
 * The buffer operations follow mmap(2), munmap(2), poll(2) on the node and
 * close(2) of a descriptor the node handed out (an exported DMABUF); a null
 * member means the system call.
 */
struct node_io_ops {
    int (*ioctl)(void *ctx, int fd, unsigned long request, void *arg);
    void *(*mmap)(void *ctx, int fd, size_t length, int prot, int flags, uint64_t offset);
    int (*munmap)(void *ctx, void *addr, size_t length);
    int (*poll)(void *ctx, int fd, short events, short *revents, int timeout_ms);
    int (*close)(void *ctx, int fd);
};

/*
 * Which generation of the V4L2 interface the rules of the checks follow.
 * Legacy: the interface as drivers of 2.6 kernels implement it. Current:
 * the interface of today's kernel headers and documentation, where it has
 * changed since (api-rules.h lists each change).
 */
enum api_generation { API_LEGACY, API_CURRENT };

struct node {
    int fd = -1;
    bool is_video = false;
    bool is_radio = false;
    bool is_vbi = false;
    bool is_sdr = false;   /* software defined radio ("swradio") node */
    bool is_touch = false; /* touch sensor ("v4l-touch") node */
    __u32 caps = 0;
    api_generation api = API_LEGACY;
    std::string driver; /* VIDIOC_QUERYCAP driver name */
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
extern int kernel_version;
extern int wrapper;
/* Report ENOTTY as is instead of as EINVAL (see doioctl_name). */
extern bool raw_errno;
/* --api: the generation forced for every node; -1 lets the driver's
 * version decide. */
extern int api_override;
/* Failure lines printed so far (lets the harness tell a failed check from
 * an error number a test passed through). */
extern unsigned fail_lines;
/* Print every request with its label and result. */
extern bool trace_ioctls;
/* Frames the streaming tests capture or send per stream (--stream-count). */
extern unsigned stream_count;
/* Where the tests print; standard output unless a test harness redirects;
 * null prints nothing. */
extern FILE *report_out;

/*
 * Issues `request` on the node. Returns 0 or the positive error number.
 * Drivers of current kernels answer unimplemented requests with ENOTTY where
 * older ones answered EINVAL; the tests expect EINVAL, so ENOTTY is turned
 * into EINVAL unless raw_errno is set.
 */
int doioctl_name(struct node *node, unsigned long request, void *arg, const char *label);
#define doioctl(n, r, p) doioctl_name(n, r, p, #r)

/*
 * Buffer access through the node's device seam, following the system calls:
 * node_mmap gives MAP_FAILED with errno set on failure; node_poll waits for
 * `events` on the node and gives poll(2)'s result with the events in
 * *revents; node_close closes a descriptor that the node handed out.
 */
void *node_mmap(struct node *node, size_t length, int prot, int flags, uint64_t offset);
int node_munmap(struct node *node, void *addr, size_t length);
int node_poll(struct node *node, short events, short *revents, int timeout_ms);
int node_close(struct node *node, int fd);

int check_0(const void *p, size_t len);
int check_ustring(const void *s, size_t len);
std::string buftype2s(int type);

/* Kernel version from VIDIOC_QUERYCAP's version word (see driver.cpp). */
int kernel_version_from(__u32 version);
/* The generation whose rules apply to a driver of this version word. */
api_generation api_generation_from(__u32 version);
const char *api_generation_name(api_generation api);
/* True when the current interface's rules apply to the node. */
inline bool current_api(const struct node *node) { return node->api == API_CURRENT; }

/* Printing; use the macros of report.h in test modules. */
void report_fail(const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void report_warn(const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void report_info(const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* A failure, warning or information line as a test printed it. */
enum report_kind { REPORT_FAIL, REPORT_WARN, REPORT_INFO };
struct report_line {
    report_kind kind;
    std::string module; /* source name */
    int line;           /* source line */
    std::string text;   /* without the prefix and the final newline */
};
/* When set, every line is also appended here; warnings are kept even when
 * they are not printed. */
extern std::vector<report_line> *report_capture;
/* The source name printed for a file: its base name without extension. */
std::string source_name(const char *file);
