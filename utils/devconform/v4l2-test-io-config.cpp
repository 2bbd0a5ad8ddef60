/*
 * Video timings of every input and output: analog standards, DV presets and
 * custom DV timings. Each input and output says in its capabilities which
 * of them it supports; the requests must work exactly there.
 */
#include <cerrno>
#include <cstring>

#include "legacy-ioctls.h"
#include "report.h"
#include "tests.h"

/*
 * Current interface: an input or output without standards answers the
 * standard requests with ENODATA, and the kernel enumerates the standards
 * of the whole node whatever input is selected.
 */
static bool refused_for_io(const struct node *node, int ret)
{
    return current_api(node) ? ret == EINVAL || ret == ENODATA : ret == EINVAL;
}

static int checkStd(struct node *node, bool has_std, v4l2_std_id mask)
{
    /* A driver that answers without writing leaves the sentinel. */
    v4l2_std_id std = 0x1eadbeef;
    struct v4l2_standard enumstd;
    unsigned i;
    int ret;

    ret = doioctl(node, VIDIOC_G_STD, &std);
    if (ret)
        std = 0;
    if (ret && has_std)
        fail("STD cap set, but could not get standard\n");
    if (!ret && !has_std)
        fail("STD cap not set, but could still get a standard\n");
    if (!ret) {
        if (std & ~mask)
            dc_warn("current standard is invalid according to the input standard mask\n");
        if (std == 0)
            fail("Standard == 0?!\n");
    }
    if (std & V4L2_STD_ATSC)
        fail("Current standard contains ATSC standards. This is no longer supported\n");
    ret = doioctl(node, VIDIOC_S_STD, &std);
    if (ret && has_std)
        fail("STD cap set, but could not set standard\n");
    if (!ret && !has_std)
        fail("STD cap not set, but could still set a standard\n");

    v4l2_std_id atsc = V4L2_STD_ATSC;
    if (!refused_for_io(node, doioctl(node, VIDIOC_S_STD, &atsc))) {
        /* Give the driver back the standard it had. */
        if (has_std)
            doioctl(node, VIDIOC_S_STD, &std);
        fail("could set standard to ATSC, which is not supported anymore\n");
    }

    v4l2_std_id std_mask = 0;
    for (i = 0;; i++) {
        memset(&enumstd, 0xff, sizeof(enumstd));
        enumstd.index = i;
        if (doioctl(node, VIDIOC_ENUMSTD, &enumstd))
            break;
        fail_on_endless(i, "standards");
        std_mask |= enumstd.id;
        if (check_ustring(enumstd.name, sizeof(enumstd.name)))
            fail("invalid standard name\n");
        if (check_0(enumstd.reserved, sizeof(enumstd.reserved)))
            fail("reserved not zeroed\n");
        if (enumstd.framelines == 0)
            fail("framelines not filled\n");
        if (enumstd.framelines != 625 && enumstd.framelines != 525)
            dc_warn("strange framelines value %d for standard %08llx\n", enumstd.framelines,
                    static_cast<unsigned long long>(enumstd.id));
        if (!enumstd.frameperiod.numerator || !enumstd.frameperiod.denominator)
            fail("frameperiod is not filled\n");
        if (enumstd.index != i)
            fail("index changed!\n");
        if (enumstd.id == 0)
            fail("empty standard returned\n");
    }
    if (i == 0 && has_std)
        fail("STD cap set, but no standards can be enumerated\n");
    if (i && !has_std && !current_api(node))
        fail("STD cap was not set, but standards can be enumerated\n");
    if (std_mask & V4L2_STD_ATSC)
        fail("STD mask contains ATSC standards. This is no longer supported\n");

    std = 0x1eadbeef;
    ret = doioctl(node, VIDIOC_QUERYSTD, &std);
    if (!ret && !has_std)
        fail("STD cap was not set, but could still query standard\n");
    if (!ret && (std & ~std_mask))
        fail("QUERYSTD gives back an unsupported standard\n");
    return 0;
}

static int checkPresets(struct node *node, bool has_presets)
{
    struct v4l2_dv_enum_preset enumpreset;
    struct v4l2_dv_preset preset;
    unsigned i;
    int ret;

    memset(&preset, 0xff, sizeof(preset));
    ret = doioctl(node, VIDIOC_G_DV_PRESET, &preset);
    if (!ret && check_0(preset.reserved, sizeof(preset.reserved)))
        fail("reserved not zeroed\n");
    if (ret && has_presets)
        fail("PRESET cap set, but could not get current preset\n");
    if (!ret && !has_presets)
        fail("PRESET cap not set, but could still get a preset\n");
    bool read_back = !ret;
    if (preset.preset) {
        ret = doioctl(node, VIDIOC_S_DV_PRESET, &preset);
        if (ret && has_presets)
            fail("PRESET cap set, but could not set preset\n");
        if (!ret && !has_presets)
            fail("PRESET cap not set, but could still set a preset\n");
    }

    struct v4l2_dv_preset invalid;
    memset(&invalid, 0, sizeof(invalid));
    invalid.preset = V4L2_DV_INVALID;
    if (doioctl(node, VIDIOC_S_DV_PRESET, &invalid) != EINVAL) {
        /* Give the driver back the preset it had. */
        if (read_back && preset.preset)
            doioctl(node, VIDIOC_S_DV_PRESET, &preset);
        fail("could set preset V4L2_DV_INVALID\n");
    }

    for (i = 0;; i++) {
        memset(&enumpreset, 0xff, sizeof(enumpreset));
        enumpreset.index = i;
        if (doioctl(node, VIDIOC_ENUM_DV_PRESETS, &enumpreset))
            break;
        fail_on_endless(i, "presets");
        if (check_ustring(enumpreset.name, sizeof(enumpreset.name)))
            fail("invalid preset name\n");
        if (check_0(enumpreset.reserved, sizeof(enumpreset.reserved)))
            fail("reserved not zeroed\n");
        if (enumpreset.index != i)
            fail("index changed!\n");
        if (enumpreset.preset == V4L2_DV_INVALID)
            fail("invalid preset!\n");
        if (!enumpreset.width || !enumpreset.height)
            fail("width or height not set\n");
    }
    if (i == 0 && has_presets)
        fail("PRESET cap set, but no presets can be enumerated\n");
    if (i && !has_presets)
        fail("PRESET cap was not set, but presets can be enumerated\n");

    memset(&preset, 0xff, sizeof(preset));
    ret = doioctl(node, VIDIOC_QUERY_DV_PRESET, &preset);
    if (!ret && !has_presets)
        fail("PRESET cap was not set, but could still query preset\n");
    return 0;
}

static int checkTimings(struct node *node, bool has_timings)
{
    struct v4l2_dv_timings timings;
    int ret;

    memset(&timings, 0xff, sizeof(timings));
    ret = doioctl(node, VIDIOC_G_DV_TIMINGS, &timings);
    /* Current interface: standards, flags, picture aspect and the VICs
	 * took the first reserved bytes of the BT.656/1120 timings. */
    if (!ret && (current_api(node) ? check_0(timings.bt.reserved, sizeof(timings.bt.reserved))
                                   : check_0(reinterpret_cast<const unsigned char *>(&timings) +
                                                 DV_BT_RESERVED_OFFSET,
                                             DV_BT_RESERVED_SIZE)))
        fail("reserved not zeroed\n");
    if (ret && has_timings)
        fail("TIMINGS cap set, but could not get current custom timings\n");
    if (!ret && !has_timings)
        fail("TIMINGS cap not set, but could still get custom timings\n");
    return 0;
}

/* One of the three tests: the capability bit, its checker and the lines
 * naming the input or output whose check failed. */
struct io_config_test {
    __u32 cap;
    int (*check)(struct node *node, bool has_cap, v4l2_std_id std);
    const char *input_failed;
    const char *output_failed;
};

/* The requests that enumerate and select inputs or outputs. */
struct io_kind {
    const char *what; /* "input" or "output" */
    unsigned long enum_request;
    const char *enum_label;
    unsigned long select_request;
    const char *select_label;
};

static const io_kind inputs = {"input", VIDIOC_ENUMINPUT, "VIDIOC_ENUMINPUT", VIDIOC_S_INPUT,
                               "VIDIOC_S_INPUT"};
static const io_kind outputs = {"output", VIDIOC_ENUMOUTPUT, "VIDIOC_ENUMOUTPUT", VIDIOC_S_OUTPUT,
                                "VIDIOC_S_OUTPUT"};

/* Selects every input (Rec v4l2_input) or output in turn and runs the
 * checker on it; has_cap is set once one of them has the capability (the
 * input and output capability bits have the same values). */
template <class Rec>
static int checkEachIo(struct node *node, const io_config_test &t, const io_kind &k, unsigned count,
                       const char *failed, bool &has_cap)
{
    for (unsigned i = 0; i < count; i++) {
        Rec rec;
        int index = i;

        memset(&rec, 0xff, sizeof(rec));
        rec.index = i;
        if (doioctl_name(node, k.enum_request, &rec, k.enum_label))
            fail("could not enumerate %s %d?!\n", k.what, i);
        if (doioctl_name(node, k.select_request, &index, k.select_label))
            fail("could not select %s %d.\n", k.what, i);
        bool has = rec.capabilities & t.cap;
        has_cap |= has;
        if (t.check(node, has, rec.std))
            fail(failed, i);
    }
    return 0;
}

static int testIoConfigSides(struct node *node, const io_config_test &t, bool &has_cap)
{
    if (checkEachIo<v4l2_input>(node, t, inputs, node->inputs, t.input_failed, has_cap) ||
        checkEachIo<v4l2_output>(node, t, outputs, node->outputs, t.output_failed, has_cap))
        return 1;
    return 0;
}

/*
 * Current kernels tie more to the selected input or output (VBI formats,
 * for one), so under the current rules the input and output that were
 * selected at the start are selected again at the end.
 */
static void reselect(struct node *node, unsigned long request, const char *label, int value)
{
    if (value >= 0)
        doioctl_name(node, request, &value, label);
}

static int testIoConfig(struct node *node, const io_config_test &t)
{
    bool has_cap = false;
    int cur_input = -1, cur_output = -1;

    if (current_api(node)) {
        if (node->inputs && doioctl(node, VIDIOC_G_INPUT, &cur_input))
            cur_input = -1;
        if (node->outputs && doioctl(node, VIDIOC_G_OUTPUT, &cur_output))
            cur_output = -1;
    }
    int ret = testIoConfigSides(node, t, has_cap);
    reselect(node, VIDIOC_S_INPUT, "VIDIOC_S_INPUT", cur_input);
    reselect(node, VIDIOC_S_OUTPUT, "VIDIOC_S_OUTPUT", cur_output);
    if (ret)
        return ret;
    return has_cap ? 0 : -ENOSYS;
}

int testStd(struct node *node)
{
    static const io_config_test t = {
        V4L2_IN_CAP_STD,
        checkStd,
        "STD failed for input %d.\n",
        "STD failed for output %d.\n",
    };

    return testIoConfig(node, t);
}

int testPresets(struct node *node)
{
    static const io_config_test t = {
        V4L2_IN_CAP_PRESETS,
        [](struct node *n, bool has, v4l2_std_id) { return checkPresets(n, has); },
        "Presets failed for input %d.\n",
        "Presets check failed for output %d.\n",
    };

    return testIoConfig(node, t);
}

int testCustomTimings(struct node *node)
{
    static const io_config_test t = {
        V4L2_IN_CAP_CUSTOM_TIMINGS,
        [](struct node *n, bool has, v4l2_std_id) { return checkTimings(n, has); },
        "Custom timings failed for input %d.\n",
        "Custom timings check failed for output %d.\n",
    };

    return testIoConfig(node, t);
}
