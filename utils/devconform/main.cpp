/* devconform: checks a V4L2 device node against the V4L2 interface rules. */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver.h"
#include "toolkit_version.h"
#include "sim/sim.h"

// Exit statuses, ordered by weight: test_simulated keeps the largest status any node returned, so
// an unqueryable node (2) outweighs a failed test (1), which outweighs a pass.
enum { EXIT_PASS = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };
enum {
    // Long-option codes start at 256, above every character value, so getopt_long never confuses
    // them with the short options 'd', 'v' and 'h', which it returns as their characters.
    OPT_SIMULATE = 256,
    OPT_SIM_FAULT,
    OPT_RAW_ERRNO,
    OPT_TRACE,
    OPT_API,
    OPT_JSON,
    OPT_VERSION,
    OPT_STREAM_COUNT
};

// Goes to stdout for -h, which exits with 0, and to stderr on a bad option or operand, which exits
// with 2.
static void usage(FILE *f)
{
    fprintf(f, "Usage: devconform [options]\n"
               "Runs the conformance tests on one V4L2 device node and prints one\n"
               "verdict per test and a summary.\n"
               "\n"
               "  -d, --device PATH      test the device node PATH (default /dev/video0)\n"
               "      --simulate[=NODE]  test a simulated node instead of a device: video,\n"
               "                         radio, modulator, or all of them (the default)\n"
               "      --sim-fault FAULT  with --simulate: make a request misbehave. FAULT is\n"
               "                         REQUEST:ERRNO[:N], e.g. VIDIOC_G_INPUT:EIO, to answer\n"
               "                         REQUEST with the error (a number or a name) on every\n"
               "                         call, or only on its N-th call; may be repeated\n"
               "  -v, --verbose          print warnings; twice: also information lines\n"
               "      --api GEN          judge by the rules of API generation GEN: legacy\n"
               "                         (2.6 kernels) or current (today's interface); by\n"
               "                         default the driver's reported version decides\n"
               "      --json             print one JSON document instead of the text report\n"
               "                         (an array of them for --simulate=all)\n"
               "      --raw-errno        report ENOTTY as it comes; by default it counts as\n"
               "                         EINVAL, the answer of the kernels the checks expect\n"
               "      --trace            print every request with its result\n"
               "      --stream-count N   frames per stream in the streaming tests (1 to\n"
               "                         100000, default 60)\n"
               "  -h, --help             print this text\n"
               "      --version          print the program's version\n"
               "\n"
               "Exit status: 0 when no test failed, 1 when a test failed, 2 on a usage\n"
               "error or when the device cannot be opened or queried.\n");
}

static const struct {
    const char *name;
    int value;
} errno_names[] = {
    {"EPERM", EPERM},   {"EIO", EIO},       {"EBUSY", EBUSY},   {"ENODEV", ENODEV},
    {"EINVAL", EINVAL}, {"ENOTTY", ENOTTY}, {"ERANGE", ERANGE}, {"ENOSYS", ENOSYS},
    {"EACCES", EACCES}, {"EFAULT", EFAULT}, {"ENOMEM", ENOMEM},
};

// Reads a number in decimal, octal (leading 0) or hex (leading 0x), as strtoul does with base 0.
// The '-' check is needed because strtoul would accept "-1" and wrap it to a huge value; the whole
// string must be consumed, so "12abc" fails, as do overflow and values above max. Example: "0x10"
// with max 100 gives 16.
static bool parse_number(const std::string &s, unsigned long max, unsigned long &out)
{
    char *end;

    if (s.empty() || s[0] == '-')
        return false;
    // strtoul sets errno only on overflow and never clears it, so a stale value from an earlier
    // call would otherwise reject a good number.
    errno = 0;
    out = strtoul(s.c_str(), &end, 0);
    return !errno && *end == '\0' && out <= max;
}

// Tries the names first, then a number from 1 to 4095; 0 is refused because it would mean success
// rather than an error.
static bool parse_errno(const std::string &s, int &err)
{
    unsigned long n;

    for (const auto &e : errno_names)
        if (s == e.name) {
            err = e.value;
            return true;
        }
    if (!parse_number(s, 4095, n) || n == 0)
        return false;
    err = static_cast<int>(n);
    return true;
}

/* REQUEST:ERRNO[:N] */
static bool parse_sim_fault(const char *text, sim_fault &fault)
{
    // Splits at the first two colons. For "VIDIOC_G_INPUT:EIO:3", c1 is 14 and c2 is 18, giving
    // the request name, an error text of length 18 - 14 - 1 = 3 ("EIO") and the call number "3".
    // Without a second colon the error text runs to the end; a third colon lands in the call
    // number and makes it fail to parse.
    std::string s = text;
    size_t c1 = s.find(':');
    size_t c2 = c1 == std::string::npos ? c1 : s.find(':', c1 + 1);

    if (c1 == std::string::npos)
        return false;
    const sim_request *r = sim_find_request_name(s.substr(0, c1));
    int err;
    if (!r || !parse_errno(s.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1), err))
        return false;
    // The plain fault is built first and only then narrowed to its N-th call; N must be 1 to
    // 1000000.
    fault = sim_fail_with(r->request, err);
    if (c2 != std::string::npos) {
        unsigned long n;

        if (!parse_number(s.substr(c2 + 1), 1000000, n) || n == 0)
            return false;
        fault = sim_on_call(fault, static_cast<unsigned>(n));
    }
    return true;
}

// Set by --json; test_node reads it to silence the text report, test_simulated to wrap several
// documents in one array.
static bool json_output;

/* Runs the tests on a prepared node; returns the exit status. */
static int test_node(struct node *node)
{
    run_totals totals;
    // In JSON mode the text stream is cleared so the tests print no text; it is restored on both
    // returns below so the JSON document and later separators go to the saved stream.
    FILE *out = report_out;
    if (json_output)
        report_out = nullptr; /* no text report; a trace goes to stderr */
    // A non-zero result is an errno value, printed with strerror; it counts as a status 2 error,
    // not a test failure.
    int ret = setup_node(node);

    if (ret) {
        report_out = out;
        fprintf(stderr, "devconform: %s: VIDIOC_QUERYCAP failed: %s\n", node->device.c_str(),
                strerror(ret));
        return EXIT_USAGE;
    }
    // Reset for each node, so with --simulate=all every node starts its warning count at zero.
    warnings = 0;
    if (report_out)
        fprintf(report_out, "Device %s: driver capabilities 0x%08x\n", node->device.c_str(),
                node->caps);
    run_tests(node, totals);
    print_summary(node, totals);
    report_out = out;
    if (json_output)
        print_json(out, node, totals);
    // Only a failed test makes the status 1; warnings and unsupported tests leave it at 0.
    return totals.failed ? EXIT_FAILED : EXIT_PASS;
}

// Each matching preset gets a fresh simulated device and node with its own copy of the fault list.
// Between the nodes of "all" it prints a comma in JSON mode or a blank line otherwise, never after
// the last: with three presets, after the first and second only.
static int test_simulated(const std::string &which, const std::vector<sim_fault> &faults)
{
    int status = EXIT_PASS;
    bool array = json_output && which == "all";

    if (array)
        fprintf(report_out, "[\n");
    for (size_t i = 0; i < sim_preset_count; i++) {
        if (which != "all" && which != sim_preset_names[i])
            continue;
        sim_device dev;
        struct node node;

        sim_preset(dev, sim_preset_names[i]);
        dev.faults = faults;
        sim_attach(&node, dev);
        int ret = test_node(&node);
        if (ret > status)
            status = ret;
        if (which == "all" && i + 1 < sim_preset_count)
            fprintf(report_out, array ? ",\n" : "\n");
    }
    if (array)
        fprintf(report_out, "]\n");
    return status;
}

int main(int argc, char **argv)
{
    static const struct option long_options[] = {
        {"device", required_argument, nullptr, 'd'},
        {"simulate", optional_argument, nullptr, OPT_SIMULATE},
        {"sim-fault", required_argument, nullptr, OPT_SIM_FAULT},
        {"verbose", no_argument, nullptr, 'v'},
        {"raw-errno", no_argument, nullptr, OPT_RAW_ERRNO},
        {"trace", no_argument, nullptr, OPT_TRACE},
        {"api", required_argument, nullptr, OPT_API},
        {"json", no_argument, nullptr, OPT_JSON},
        {"stream-count", required_argument, nullptr, OPT_STREAM_COUNT},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    std::string device = "/dev/video0";
    std::string simulate;
    bool device_given = false;
    std::vector<sim_fault> faults;
    int opt;

    while ((opt = getopt_long(argc, argv, "d:vh", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'd':
            device = optarg;
            device_given = true;
            break;
        case OPT_SIMULATE:
            // Must be written --simulate=NODE, since getopt_long binds an optional argument only
            // with '='; a bare --simulate means all nodes.
            simulate = optarg ? optarg : "all";
            break;
        case OPT_SIM_FAULT: {
            sim_fault f;

            if (!parse_sim_fault(optarg, f)) {
                fprintf(stderr, "devconform: bad --sim-fault '%s' (want REQUEST:ERRNO[:N])\n",
                        optarg);
                return EXIT_USAGE;
            }
            faults.push_back(f);
            break;
        }
        case 'v':
            verbose++;
            break;
        case OPT_RAW_ERRNO:
            raw_errno = true;
            break;
        case OPT_TRACE:
            trace_ioctls = true;
            break;
        case OPT_API:
            if (!strcmp(optarg, "legacy")) {
                api_override = API_LEGACY;
            } else if (!strcmp(optarg, "current")) {
                api_override = API_CURRENT;
            } else {
                fprintf(stderr, "devconform: bad --api '%s' (want legacy or current)\n", optarg);
                return EXIT_USAGE;
            }
            break;
        case OPT_JSON:
            json_output = true;
            break;
        case OPT_STREAM_COUNT: {
            unsigned long n;

            if (!parse_number(optarg, 100000, n) || n == 0) {
                fprintf(stderr, "devconform: bad --stream-count '%s' (want 1 to 100000)\n", optarg);
                return EXIT_USAGE;
            }
            stream_count = static_cast<unsigned>(n);
            break;
        }
        case 'h':
            usage(stdout);
            return EXIT_PASS;
        case OPT_VERSION:
            printf("devconform %s\n", TOOLKIT_VERSION);
            return EXIT_PASS;
        default:
            usage(stderr);
            return EXIT_USAGE;
        }
    }
    // getopt_long moves operands to the end of argv, so any left at optind were not options and
    // are refused.
    if (optind < argc) {
        fprintf(stderr, "devconform: unexpected argument '%s'\n", argv[optind]);
        usage(stderr);
        return EXIT_USAGE;
    }
    if (!simulate.empty()) {
        // The name must be "all" or a preset; it is checked before the -d clash, so an unknown
        // name is reported even when -d is also given.
        bool known = simulate == "all";

        for (size_t i = 0; i < sim_preset_count; i++)
            known |= simulate == sim_preset_names[i];
        if (!known || device_given) {
            fprintf(stderr,
                    known ? "devconform: --simulate and -d exclude each other\n"
                          : "devconform: unknown simulated node '%s'\n",
                    simulate.c_str());
            return EXIT_USAGE;
        }
        return test_simulated(simulate, faults);
    }
    // Faults only make sense for a simulated node, so they are refused for a real device.
    if (!faults.empty()) {
        fprintf(stderr, "devconform: --sim-fault needs --simulate\n");
        return EXIT_USAGE;
    }

    struct node node;
    node.device = device;
    // Opened read-write; an open failure is a status 2 error, not a test failure, and the
    // descriptor is closed once the tests end.
    node.fd = open(device.c_str(), O_RDWR);
    if (node.fd < 0) {
        fprintf(stderr, "devconform: cannot open %s: %s\n", device.c_str(), strerror(errno));
        return EXIT_USAGE;
    }
    int status = test_node(&node);
    close(node.fd);
    return status;
}
