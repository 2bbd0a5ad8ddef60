/* Identity of a simulated node: what VIDIOC_QUERYCAP reports. */
#pragma once

#include <linux/videodev2.h>
#include <string>

struct sim_core_state {
    std::string name;   /* node name, e.g. "video0"; gives the node kind */
    std::string driver; /* at most 15 characters */
    std::string card;   /* at most 31 characters */
    __u32 version = 0;  /* KERNEL_VERSION-style version word */
    __u32 capabilities = 0;
    __u32 device_caps = 0;
};
