/*
 * DV presets and custom DV timings of a simulated node. They, like the
 * analog standards, act on the input or output selected last and only
 * where its capabilities announce them.
 */
#pragma once

#include <linux/videodev2.h>
#include <vector>

#include "../legacy-ioctls.h"

struct sim_io_config_state {
    std::vector<v4l2_dv_enum_preset> presets; /* none: the preset requests are absent */
    __u32 current_preset = 0;
    __u32 detected_preset = 0; /* answer of VIDIOC_QUERY_DV_PRESET */

    bool has_timings = false; /* VIDIOC_G_DV_TIMINGS exists */
    v4l2_dv_timings timings = {};
};

struct sim_state;

/* Capabilities (V4L2_IN_CAP_* = V4L2_OUT_CAP_*) of the input or output
 * selected last; the first input when nothing was selected yet. */
__u32 sim_selected_io_caps(const sim_state &s);

/* Gives the video node's outputs without standards DV presets and custom
 * timings (the "video" preset). */
void sim_io_config_video(sim_state &s);
