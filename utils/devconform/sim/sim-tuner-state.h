/* Tuners and modulators of a simulated node, with their frequencies. */
#pragma once

#include <linux/videodev2.h>
#include <vector>

struct sim_tuner {
    v4l2_tuner desc; /* returned as is by VIDIOC_G_TUNER, index set */
    __u32 frequency;
};

struct sim_modulator {
    v4l2_modulator desc;
    __u32 frequency;
};

/*
 * Frequency requests address tuner t when t < tuners.size(), else
 * modulator t.
 */
struct sim_tuner_state {
    std::vector<sim_tuner> tuners;
    std::vector<sim_modulator> modulators;
};
