/*
 * Fills a node from VIDIOC_QUERYCAP, runs the test table against it and prints the verdicts and
 * totals. setup_node sets the node's kind, capabilities, driver name, API generation and
 * inputs/outputs flags, and sets the global kernel_version. run_tests then walks test_table in
 * order. For each entry it routes report lines into that entry's test_result while still passing
 * them on to any outer capture list. It uses the global fail_lines count to judge the verdict and
 * adds each outcome to run_totals. print_summary prints those totals to report_out.
 */
#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests.h"

// Capability groups that decide the node kind when the device name does not, and that set
// has_inputs and has_outputs.
static const __u32 video_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT |
                                V4L2_CAP_VIDEO_OVERLAY | V4L2_CAP_VIDEO_OUTPUT_OVERLAY |
                                V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_VIDEO_OUTPUT_MPLANE;
static const __u32 vbi_caps = V4L2_CAP_VBI_CAPTURE | V4L2_CAP_VBI_OUTPUT |
                              V4L2_CAP_SLICED_VBI_CAPTURE | V4L2_CAP_SLICED_VBI_OUTPUT;
static const __u32 input_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE |
                                V4L2_CAP_VBI_CAPTURE | V4L2_CAP_SLICED_VBI_CAPTURE;
static const __u32 output_caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_OUTPUT_MPLANE |
                                 V4L2_CAP_VBI_OUTPUT | V4L2_CAP_SLICED_VBI_OUTPUT;
/* Current interface: metadata and touch nodes have inputs too. */
static const __u32 current_input_caps = input_caps | V4L2_CAP_META_CAPTURE | V4L2_CAP_TOUCH;
static const __u32 current_output_caps = output_caps | V4L2_CAP_META_OUTPUT;

// At most one kind flag can be set, since none of the five prefixes starts another; for example
// "/dev/vbi1" gives base "vbi1" and only is_vbi.
bool kind_from_name(struct node *node, const std::string &name)
{
    // With no '/' or ':' the whole name is the base.
    size_t cut = name.find_last_of("/:");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);

    node->is_video = base.rfind("video", 0) == 0;
    node->is_radio = base.rfind("radio", 0) == 0;
    node->is_vbi = base.rfind("vbi", 0) == 0;
    node->is_sdr = base.rfind("swradio", 0) == 0;
    node->is_touch = base.rfind("v4l-touch", 0) == 0;
    return node->is_video || node->is_radio || node->is_vbi || node->is_sdr || node->is_touch;
}

int setup_node(struct node *node)
{
    struct v4l2_capability vcap;
    int ret;

    memset(&vcap, 0, sizeof(vcap));
    ret = doioctl(node, VIDIOC_QUERYCAP, &vcap);
    if (ret)
        return ret;
    // When V4L2_CAP_DEVICE_CAPS is set, capabilities describes the whole device and device_caps
    // describes this node, so the node's own word is kept.
    node->caps = vcap.capabilities & V4L2_CAP_DEVICE_CAPS ? vcap.device_caps : vcap.capabilities;
    kernel_version = kernel_version_from(vcap.version);
    node->api = api_override >= 0 ? static_cast<api_generation>(api_override)
                                  : api_generation_from(vcap.version);
    // The driver field need not end in a NUL, so its length is capped at the array size.
    node->driver =
        std::string(reinterpret_cast<const char *>(vcap.driver),
                    strnlen(reinterpret_cast<const char *>(vcap.driver), sizeof(vcap.driver)));
    bool current = current_api(node);
    // Fallback from capabilities. A node is radio only with radio or modulator caps and no video
    // or VBI caps. It is VBI only with VBI caps and no video caps. SDR and touch are chosen only
    // under the current rules. Anything left is video. Example: VBI_CAPTURE together with
    // VIDEO_CAPTURE gives video.
    if (!kind_from_name(node, node->device)) {
        node->is_radio = (node->caps & (V4L2_CAP_RADIO | V4L2_CAP_MODULATOR)) &&
                         !(node->caps & (video_caps | vbi_caps));
        node->is_vbi = !node->is_radio && (node->caps & vbi_caps) && !(node->caps & video_caps);
        node->is_sdr = current && !node->is_radio && !node->is_vbi &&
                       (node->caps & (V4L2_CAP_SDR_CAPTURE | V4L2_CAP_SDR_OUTPUT));
        node->is_touch =
            current && !node->is_radio && !node->is_vbi && (node->caps & V4L2_CAP_TOUCH);
        node->is_video = !node->is_radio && !node->is_vbi && !node->is_sdr && !node->is_touch;
    }
    // This also clears SDR and touch kinds that came from the device name.
    if (!current && (node->is_sdr || node->is_touch)) {
        /* The legacy rules know these nodes as video nodes. */
        node->is_sdr = node->is_touch = false;
        node->is_video = true;
    }
    // Radio nodes never get these flags. Under the legacy rules, META_CAPTURE or TOUCH alone does
    // not count as an input.
    node->has_inputs =
        !node->is_radio && (node->caps & (current ? current_input_caps : input_caps));
    node->has_outputs =
        !node->is_radio && (node->caps & (current ? current_output_caps : output_caps));
    return 0;
}

// Examples: 0 gives "OK", -ENOSYS gives "OK (Not Supported)", and 22 gives "FAIL (error 22:
// Invalid argument)". A return of 1 with a failure line, or any other negative value, gives plain
// "FAIL".
static std::string verdict(int ret, bool fail_line_printed)
{
    if (ret == 0)
        return "OK";
    if (ret == -ENOSYS)
        return "OK (Not Supported)";
    /* An error number passed through, told apart from a failed check (1,
	 * which is also EPERM's number) by the missing failure line. */
    if (ret > 1 || (ret == 1 && !fail_line_printed))
        return "FAIL (error " + std::to_string(ret) + ": " + strerror(ret) + ")";
    return "FAIL";
}

void run_tests(struct node *node, run_totals &totals)
{
    const char *group = nullptr;

    for (size_t i = 0; i < test_table_size; i++) {
        const test_entry &t = test_table[i];
        test_result r;

        // A group header is printed whenever the group text differs from the previous entry's, so
        // consecutive entries of one group share a header.
        if (report_out && (!group || strcmp(group, t.group))) {
            group = t.group;
            fprintf(report_out, "\n%s:\n", group);
        }
        if (report_out)
            fflush(report_out);
        // The difference in fail_lines tells verdict whether this entry printed a failure line.
        unsigned fails_before = fail_lines;
        // The entry's lines go only into its own result while it runs. The outer capture list is
        // restored afterwards and then gets a copy, so both keep the lines.
        std::vector<report_line> *saved = report_capture;
        report_capture = &r.lines;
        int ret = t.fn(node);
        report_capture = saved;
        if (saved)
            saved->insert(saved->end(), r.lines.begin(), r.lines.end());
        r.entry = &t;
        r.ret = ret;
        r.verdict = verdict(ret, fail_lines != fails_before);
        // Every nonzero result other than -ENOSYS counts as failed, including error numbers passed
        // through.
        totals.tests++;
        if (ret == 0)
            totals.passed++;
        else if (ret == -ENOSYS)
            totals.not_supported++;
        else
            totals.failed++;
        if (report_out)
            fprintf(report_out, "\ttest %s: %s\n", t.name, r.verdict.c_str());
        totals.results.push_back(std::move(r));
    }
    // warnings is never reset here, so this is the run-wide count, including any warnings raised
    // before this call.
    totals.warnings = warnings;
}

void print_summary(const struct node *node, const run_totals &totals)
{
    if (!report_out)
        return;
    fprintf(report_out,
            "\nTotal for %s: %u, Succeeded: %u, Failed: %u, Not Supported: %u, Warnings: %u\n",
            node->device.c_str(), totals.tests, totals.passed, totals.failed, totals.not_supported,
            totals.warnings);
}
