#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests.h"

static const __u32 video_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT |
				V4L2_CAP_VIDEO_OVERLAY | V4L2_CAP_VIDEO_OUTPUT_OVERLAY |
				V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_VIDEO_OUTPUT_MPLANE;
static const __u32 vbi_caps = V4L2_CAP_VBI_CAPTURE | V4L2_CAP_VBI_OUTPUT |
			      V4L2_CAP_SLICED_VBI_CAPTURE | V4L2_CAP_SLICED_VBI_OUTPUT;
static const __u32 input_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE |
				V4L2_CAP_VBI_CAPTURE | V4L2_CAP_SLICED_VBI_CAPTURE;
static const __u32 output_caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_OUTPUT_MPLANE |
				 V4L2_CAP_VBI_OUTPUT | V4L2_CAP_SLICED_VBI_OUTPUT;

bool kind_from_name(struct node *node, const std::string &name)
{
	size_t cut = name.find_last_of("/:");
	std::string base = cut == std::string::npos ? name : name.substr(cut + 1);

	node->is_video = base.rfind("video", 0) == 0;
	node->is_radio = base.rfind("radio", 0) == 0;
	node->is_vbi = base.rfind("vbi", 0) == 0;
	return node->is_video || node->is_radio || node->is_vbi;
}

int setup_node(struct node *node)
{
	struct v4l2_capability vcap;
	int ret;

	memset(&vcap, 0, sizeof(vcap));
	ret = doioctl(node, VIDIOC_QUERYCAP, &vcap);
	if (ret)
		return ret;
	node->caps = vcap.capabilities & V4L2_CAP_DEVICE_CAPS ? vcap.device_caps
							       : vcap.capabilities;
	caps = node->caps;
	kernel_version = kernel_version_from(vcap.version);
	if (!kind_from_name(node, node->device)) {
		node->is_radio = (node->caps & (V4L2_CAP_RADIO | V4L2_CAP_MODULATOR)) &&
				 !(node->caps & (video_caps | vbi_caps));
		node->is_vbi = !node->is_radio && (node->caps & vbi_caps) &&
			       !(node->caps & video_caps);
		node->is_video = !node->is_radio && !node->is_vbi;
	}
	node->has_inputs = !node->is_radio && (node->caps & input_caps);
	node->has_outputs = !node->is_radio && (node->caps & output_caps);
	return 0;
}

static const char *verdict(int ret)
{
	if (ret == 0)
		return "OK";
	if (ret == -ENOSYS)
		return "OK (Not Supported)";
	return "FAIL";
}

void run_tests(struct node *node, run_totals &totals)
{
	const char *group = nullptr;

	for (size_t i = 0; i < test_table_size; i++) {
		const test_entry &t = test_table[i];

		if (!group || strcmp(group, t.group)) {
			group = t.group;
			fprintf(report_out, "\n%s:\n", group);
		}
		fflush(report_out);
		int ret = t.fn(node);
		totals.tests++;
		if (ret == 0)
			totals.passed++;
		else if (ret == -ENOSYS)
			totals.not_supported++;
		else
			totals.failed++;
		if (ret > 1)
			fprintf(report_out, "\ttest %s: %s (error %d: %s)\n", t.name, verdict(ret), ret,
				strerror(ret));
		else
			fprintf(report_out, "\ttest %s: %s\n", t.name, verdict(ret));
	}
}

void print_summary(const struct node *node, const run_totals &totals)
{
	fprintf(report_out, "\nTotal for %s: %u, Succeeded: %u, Failed: %u, Not Supported: %u, Warnings: %u\n",
		node->device.c_str(), totals.tests, totals.passed, totals.failed,
		totals.not_supported, warnings);
}
