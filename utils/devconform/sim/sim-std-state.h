/* Analog video standards of a simulated node. */
#pragma once

#include <linux/videodev2.h>
#include <vector>

struct sim_std_state {
    std::vector<v4l2_standard> standards; /* none: the standard requests are absent */
    v4l2_std_id current = 0;
    v4l2_std_id detected = 0; /* answer of VIDIOC_QUERYSTD; 0: no signal */
};
