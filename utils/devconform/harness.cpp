/*
 * Holds the run-wide settings and the node's device seam. Each request and buffer operation goes
 * to the node's node_io_ops function when one is set, and otherwise to the system call. It also
 * provides checks for zeroed fields and strings, names of buffer types, decoding of the QUERYCAP
 * version word and the menu-index bit sets. Its reporting functions count failures and warnings,
 * print to report_out when set and copy each emitted line into report_capture when set. run_tests
 * depends on fail_lines and report_capture to judge and collect each entry's output.
 */
#include "devconform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

int verbose;
unsigned warnings;
int kernel_version;
int wrapper;
// -1 lets each driver's version choose the generation.
int api_override = -1;
unsigned fail_lines;
bool raw_errno;
bool trace_ioctls;
unsigned stream_count = 60;
// Text reports go to standard output unless a harness changes this, and null silences them.
FILE *report_out = stdout;

// Returns a positive error number or 0. A positive return from the call also reads as 0.
int doioctl_name(struct node *node, unsigned long request, void *arg, const char *label)
{
    int ret;

    if (node->io)
        ret = node->io->ioctl(node->io_ctx, node->fd, request, arg);
    else
        ret = ioctl(node->fd, request, arg);
    // errno is read straight after the call, before the trace print can change it.
    int err = ret < 0 ? errno : 0;
    if (ret < 0 && err == 0)
        err = EIO; /* a failure must never read as success */
    if (err == ENOTTY && !raw_errno)
        err = EINVAL;
    if (trace_ioctls)
        /* Without a text report (--json) the trace goes to stderr. */
        fprintf(report_out ? report_out : stderr, "\t\ttrace: %s: %s\n", label,
                err ? strerror(err) : "ok");
    return err;
}

void *node_mmap(struct node *node, size_t length, int prot, int flags, uint64_t offset)
{
    if (node->io && node->io->mmap)
        return node->io->mmap(node->io_ctx, node->fd, length, prot, flags, offset);
    // mmap64 takes a 64-bit offset, so large buffer offsets reach the node unchanged.
    return mmap64(nullptr, length, prot, flags, node->fd, static_cast<off64_t>(offset));
}

int node_munmap(struct node *node, void *addr, size_t length)
{
    if (node->io && node->io->munmap)
        return node->io->munmap(node->io_ctx, addr, length);
    return munmap(addr, length);
}

int node_poll(struct node *node, short events, short *revents, int timeout_ms)
{
    if (node->io && node->io->poll)
        return node->io->poll(node->io_ctx, node->fd, events, revents, timeout_ms);

    // A single descriptor is polled, and revents is zeroed on a timeout or an error.
    struct pollfd pfd = {node->fd, events, 0};
    int ret = poll(&pfd, 1, timeout_ms);

    *revents = ret > 0 ? pfd.revents : 0;
    return ret;
}

int node_close(struct node *node, int fd)
{
    if (node->io && node->io->close)
        return node->io->close(node->io_ctx, fd);
    return close(fd);
}

// Returns 1 when any byte is nonzero; a zero length gives 0.
int check_0(const void *p, size_t len)
{
    const unsigned char *q = static_cast<const unsigned char *>(p);

    for (size_t i = 0; i < len; i++)
        if (q[i])
            return 1;
    return 0;
}

// Returns 1 when the string is empty or has no NUL within len. For example, "abc\0" with len 4
// gives 0, and "abcd" with len 4 gives 1.
int check_ustring(const void *s, size_t len)
{
    const char *p = static_cast<const char *>(s);

    if (len == 0 || p[0] == '\0')
        return 1;
    return memchr(p, '\0', len) == nullptr;
}

std::string buftype2s(int type)
{
    switch (type) {
    case 0:
        return "Invalid";
    case V4L2_BUF_TYPE_VIDEO_CAPTURE:
        return "Video Capture";
    case V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE:
        return "Video Capture Multiplanar";
    case V4L2_BUF_TYPE_VIDEO_OUTPUT:
        return "Video Output";
    case V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE:
        return "Video Output Multiplanar";
    case V4L2_BUF_TYPE_VIDEO_OVERLAY:
        return "Video Overlay";
    case V4L2_BUF_TYPE_VBI_CAPTURE:
        return "VBI Capture";
    case V4L2_BUF_TYPE_VBI_OUTPUT:
        return "VBI Output";
    case V4L2_BUF_TYPE_SLICED_VBI_CAPTURE:
        return "Sliced VBI Capture";
    case V4L2_BUF_TYPE_SLICED_VBI_OUTPUT:
        return "Sliced VBI Output";
    case V4L2_BUF_TYPE_VIDEO_OUTPUT_OVERLAY:
        return "Video Output Overlay";
    case V4L2_BUF_TYPE_SDR_CAPTURE:
        return "SDR Capture";
    case V4L2_BUF_TYPE_SDR_OUTPUT:
        return "SDR Output";
    case V4L2_BUF_TYPE_META_CAPTURE:
        return "Metadata Capture";
    case V4L2_BUF_TYPE_META_OUTPUT:
        return "Metadata Output";
    case V4L2_BUF_TYPE_PRIVATE:
        return "Private";
    default:
        // For example, 99 gives "Unknown (99)".
        return "Unknown (" + std::to_string(type) + ")";
    }
}

// The version word holds major, minor and patch in its upper, middle and low bytes. For example,
// 0x020623 gives 35 (2.6.35), 0x030000 gives 1000, and 0x020400 gives 0.
int kernel_version_from(__u32 version)
{
    unsigned major = (version >> 16) & 0xff;
    unsigned minor = (version >> 8) & 0xff;
    unsigned patch = version & 0xff;

    if (major == 2 && minor == 6)
        return patch;
    if (major >= 3)
        return 1000; /* newer than any 2.6 kernel */
    return 0;
}

// Negative indexes and indexes of enum_limit and above are never valid. For example, item 40 is
// bit 8 of menu_more[0], and item 1023 is bit 31 of menu_more[30], the last word.
bool menu_item_valid(const test_queryctrl &qctrl, long long i)
{
    if (i < 0 || i >= enum_limit)
        return false;
    if (i < 32)
        return qctrl.menu_mask >> i & 1;
    return qctrl.menu_more[(i - 32) / 32] >> (i % 32) & 1;
}

// Indexes of enum_limit and above are ignored without notice.
void set_menu_item_valid(test_queryctrl &qctrl, unsigned i)
{
    if (i < 32)
        qctrl.menu_mask |= 1u << i;
    else if (i < enum_limit)
        qctrl.menu_more[(i - 32) / 32] |= 1u << (i % 32);
}

// 0x030000 is 3.0.0 in the QUERYCAP version encoding that kernel_version_from decodes.
api_generation api_generation_from(__u32 version)
{
    /* The interface changed in many steps after 2.6; every one of them
	 * is in the 3.0 and later kernels. */
    return version >= 0x030000 ? API_CURRENT : API_LEGACY;
}

const char *api_generation_name(api_generation api)
{
    return api == API_CURRENT ? "current" : "legacy";
}

// Cuts at the first dot of the base name: "utils/devconform/v4l2-test-controls.cpp" gives
// "v4l2-test-controls", and "a.b.cpp" gives "a".
std::string source_name(const char *file)
{
    const char *base = strrchr(file, '/');
    std::string name = base ? base + 1 : file;
    size_t dot = name.find('.');

    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::vector<report_line> *report_capture;

/* Prints one line (text mode) and keeps it (when a capture list is set). */
static void emit(report_kind kind, const char *file, int line, const char *fmt, va_list ap)
{
    static const char *const prefix[] = {"fail", "warn", "info"};
    char *text = nullptr;

    // If formatting fails, a fixed placeholder text is printed and captured instead.
    if (vasprintf(&text, fmt, ap) < 0)
        text = nullptr;
    const char *t = text ? text : "(out of memory)\n";
    std::string module = source_name(file);

    // Failure lines carry the module and source line; warnings and info lines carry only their
    // prefix.
    if (report_out) {
        if (kind == REPORT_FAIL)
            fprintf(report_out, "\t\tfail: %s(%d): %s", module.c_str(), line, t);
        else
            fprintf(report_out, "\t\t%s: %s", prefix[kind], t);
    }
    // One trailing newline is removed, matching report_line's text without the final newline.
    if (report_capture) {
        std::string s = t;

        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        report_capture->push_back({kind, module, line, s});
    }
    free(text);
}

void report_fail(const char *file, int line, const char *fmt, ...)
{
    va_list ap;

    // Counted even when report_out is null, so run_tests can still tell a failed check apart.
    fail_lines++;
    va_start(ap, fmt);
    emit(REPORT_FAIL, file, line, fmt, ap);
    va_end(ap);
}

void report_warn(const char *file, int line, const char *fmt, ...)
{
    va_list ap;

    // Warnings are always counted; they are formatted only when they are printed or captured.
    warnings++;
    if (!verbose && !report_capture)
        return;
    va_start(ap, fmt);
    if (verbose) {
        emit(REPORT_WARN, file, line, fmt, ap);
    } else {
        /* Counted and kept, not printed. */
        FILE *out = report_out;

        // Nulling report_out for the call lets emit capture the line without printing it.
        report_out = nullptr;
        emit(REPORT_WARN, file, line, fmt, ap);
        report_out = out;
    }
    va_end(ap);
}

void report_info(const char *file, int line, const char *fmt, ...)
{
    va_list ap;

    // Info lines need verbose of 2 or more and are not counted. At lower levels they are neither
    // printed nor captured, even with report_capture set.
    if (verbose <= 1)
        return;
    va_start(ap, fmt);
    emit(REPORT_INFO, file, line, fmt, ap);
    va_end(ap);
}
