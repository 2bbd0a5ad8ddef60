/*
 * DV presets and custom DV timings: VIDIOC_ENUM_DV_PRESETS,
 * VIDIOC_G/S_DV_PRESET, VIDIOC_QUERY_DV_PRESET and VIDIOC_G_DV_TIMINGS.
 */
#include <cerrno>
#include <cstring>

#include "sim.h"

// Outputs count when the last selection was an output, or when there are no inputs; otherwise the
// current input counts. An index past its list falls through: output_selected with no outputs and
// one input gives the input's caps. The result is 0 when neither list covers its index.
__u32 sim_selected_io_caps(const sim_state &s)
{
    const sim_io_state &io = s.io;

    if ((io.output_selected || io.inputs.empty()) && io.cur_output < io.outputs.size())
        return io.outputs[io.cur_output].capabilities;
    if (io.cur_input < io.inputs.size())
        return io.inputs[io.cur_input].capabilities;
    return 0;
}

/* 0 when the preset requests apply to the selected input or output. */
static int presets_apply(const sim_state &s)
{
    // An empty presets list makes all four preset requests absent (ENOTTY). With presets, a
    // selection lacking the presets capability gives EINVAL.
    if (s.io_config.presets.empty())
        return ENOTTY;
    return sim_selected_io_caps(s) & V4L2_IN_CAP_PRESETS ? 0 : EINVAL;
}

static int enum_dv_presets(sim_device &dev, void *arg)
{
    int ret = presets_apply(dev.state);

    return ret ? ret : sim_enum_entry(dev.state.io_config.presets, arg);
}

static int put_preset(void *arg, __u32 value)
{
    v4l2_dv_preset *preset = static_cast<v4l2_dv_preset *>(arg);

    // Zeroing clears the reserved words, so only the preset number is returned.
    memset(preset, 0, sizeof(*preset));
    preset->preset = value;
    return 0;
}

static int g_dv_preset(sim_device &dev, void *arg)
{
    int ret = presets_apply(dev.state);

    return ret ? ret : put_preset(arg, dev.state.io_config.current_preset);
}

static int s_dv_preset(sim_device &dev, void *arg)
{
    sim_io_config_state &c = dev.state.io_config;
    __u32 value = static_cast<const v4l2_dv_preset *>(arg)->preset;
    int ret = presets_apply(dev.state);

    if (ret)
        return ret;
    // Only a listed number is accepted. With presets 2 and 8, setting 4 gives EINVAL and leaves
    // current_preset unchanged.
    for (const v4l2_dv_enum_preset &p : c.presets)
        if (p.preset == value) {
            c.current_preset = value;
            return 0;
        }
    return EINVAL;
}

/* No signal reads as V4L2_DV_INVALID. */
static int query_dv_preset(sim_device &dev, void *arg)
{
    int ret = presets_apply(dev.state);

    // Answers detected_preset rather than current_preset, so the detected and set presets can
    // differ.
    return ret ? ret : put_preset(arg, dev.state.io_config.detected_preset);
}

static int g_dv_timings(sim_device &dev, void *arg)
{
    if (!dev.state.io_config.has_timings)
        return ENOTTY;
    // Timings do not depend on presets: only has_timings and the custom timings capability decide.
    if (!(sim_selected_io_caps(dev.state) & V4L2_IN_CAP_CUSTOM_TIMINGS))
        return EINVAL;
    *static_cast<v4l2_dv_timings *>(arg) = dev.state.io_config.timings;
    return 0;
}

static const sim_request requests[] = {
    {VIDIOC_ENUM_DV_PRESETS, "VIDIOC_ENUM_DV_PRESETS", enum_dv_presets},
    {VIDIOC_G_DV_PRESET, "VIDIOC_G_DV_PRESET", g_dv_preset},
    {VIDIOC_S_DV_PRESET, "VIDIOC_S_DV_PRESET", s_dv_preset},
    {VIDIOC_QUERY_DV_PRESET, "VIDIOC_QUERY_DV_PRESET", query_dv_preset},
    {VIDIOC_G_DV_TIMINGS, "VIDIOC_G_DV_TIMINGS", g_dv_timings},
};

extern const sim_family sim_io_config_family = {"io-config", requests,
                                                sizeof(requests) / sizeof(requests[0])};

static v4l2_dv_enum_preset make_preset(__u32 preset, const char *name, __u32 width, __u32 height)
{
    v4l2_dv_enum_preset p;

    memset(&p, 0, sizeof(p));
    p.preset = preset;
    sim_set_name(p.name, sizeof(p.name), name);
    p.width = width;
    p.height = height;
    return p;
}

void sim_io_config_video(sim_state &s)
{
    sim_io_config_state &c = s.io_config;

    // Outputs that announce standards are left unchanged; only the others gain both DV
    // capabilities.
    for (v4l2_output &out : s.io.outputs)
        if (!(out.capabilities & V4L2_OUT_CAP_STD))
            out.capabilities |= V4L2_OUT_CAP_PRESETS | V4L2_OUT_CAP_CUSTOM_TIMINGS;
    /* Preset numbers 2 and 8 are 576p50 and 720p60. */
    c.presets = {make_preset(2, "576p50", 720, 576), make_preset(8, "720p60", 1280, 720)};
    // The node starts on preset 8, the same 1280 by 720 size as the custom timings below.
    c.current_preset = 8;

    c.has_timings = true;
    memset(&c.timings, 0, sizeof(c.timings));
    c.timings.type = V4L2_DV_BT_656_1120;
    v4l2_bt_timings &bt = c.timings.bt;
    bt.width = 1280;
    bt.height = 720;
    // A total line is 1280 + 110 + 40 + 220 = 1650 pixels and a total frame is 720 + 5 + 5 + 20 =
    // 750 lines, so 74250000 / (1650 * 750) = 60 frames per second.
    bt.pixelclock = 74250000;
    bt.hfrontporch = 110;
    bt.hsync = 40;
    bt.hbackporch = 220;
    bt.vfrontporch = 5;
    bt.vsync = 5;
    bt.vbackporch = 20;
}
