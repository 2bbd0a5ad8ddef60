/* Chip identification, registers and log status of a simulated node. */
#pragma once

#include <cstdint>
#include <linux/videodev2.h>

enum { SIM_REGISTERS = 16 };

struct sim_debug_state {
    bool chip_ident = false; /* answers VIDIOC_DBG_G_CHIP_IDENT */
    __u32 ident = 0;
    __u32 revision = 0;
    bool registers = false; /* answers VIDIOC_DBG_G/S_REGISTER */
    uint64_t regs[SIM_REGISTERS] = {};
    bool log_status = false; /* answers VIDIOC_LOG_STATUS */
    unsigned log_status_calls = 0;
};
