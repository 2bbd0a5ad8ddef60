/*
 * Analog video standards: VIDIOC_G_STD, VIDIOC_S_STD, VIDIOC_ENUMSTD and
 * VIDIOC_QUERYSTD, for the input or output selected last when it has the
 * standards capability.
 */
#include <cerrno>

#include "sim.h"

/* 0 when the standard requests apply to the selected input or output. */
static int std_applies(const sim_state &s)
{
    if (s.std.standards.empty())
        return ENOTTY;
    return sim_selected_io_caps(s) & V4L2_IN_CAP_STD ? 0 : EINVAL;
}

static int g_std(sim_device &dev, void *arg)
{
    const sim_std_state &s = dev.state.std;

    if (int ret = std_applies(dev.state))
        return ret;
    *static_cast<v4l2_std_id *>(arg) = s.current;
    return 0;
}

static int s_std(sim_device &dev, void *arg)
{
    sim_std_state &s = dev.state.std;
    v4l2_std_id id = *static_cast<v4l2_std_id *>(arg);

    if (int ret = std_applies(dev.state))
        return ret;
    for (const v4l2_standard &std : s.standards)
        if (std.id & id) {
            s.current = std.id;
            return 0;
        }
    return EINVAL;
}

static int enumstd(sim_device &dev, void *arg)
{
    const sim_std_state &s = dev.state.std;

    if (int ret = std_applies(dev.state))
        return ret;
    return sim_enum_entry(s.standards, arg);
}

/* No signal (nothing detected) is an error. */
static int querystd(sim_device &dev, void *arg)
{
    if (int ret = std_applies(dev.state))
        return ret;
    if (!dev.state.std.detected)
        return ENOLINK;
    *static_cast<v4l2_std_id *>(arg) = dev.state.std.detected;
    return 0;
}

static const sim_request requests[] = {
    {VIDIOC_G_STD, "VIDIOC_G_STD", g_std},
    {VIDIOC_S_STD, "VIDIOC_S_STD", s_std},
    {VIDIOC_ENUMSTD, "VIDIOC_ENUMSTD", enumstd},
    {VIDIOC_QUERYSTD, "VIDIOC_QUERYSTD", querystd},
};

extern const sim_family sim_std_family = {"std", requests, sizeof(requests) / sizeof(requests[0])};
