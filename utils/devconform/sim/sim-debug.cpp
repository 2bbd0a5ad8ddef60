/* Chip identification, register access and log status. */
#include <cerrno>
#include <unistd.h>

#include "../legacy-ioctls.h"
#include "sim.h"

/* Only the bridge chip (match type 0, address 0) is known. */
static bool is_host(const v4l2_dbg_match &match)
{
    return match.type == V4L2_CHIP_MATCH_HOST && match.addr == 0;
}

// ENOTTY when the node has no chip identification, so the request reads as absent. EINVAL for any
// chip but the bridge.
static int g_chip_ident(sim_device &dev, void *arg)
{
    const sim_debug_state &d = dev.state.debug;
    v4l2_dbg_chip_ident *chip = static_cast<v4l2_dbg_chip_ident *>(arg);

    if (!d.chip_ident)
        return ENOTTY;
    if (!is_host(chip->match))
        return EINVAL;
    chip->ident = d.ident;
    chip->revision = d.revision;
    return 0;
}

/* Register access needs privilege, as in the kernel. */
static int check_register(const sim_debug_state &d, const v4l2_dbg_register &reg)
{
    // The checks run in a fixed order: absent request first, then privilege, then chip and
    // register number. reg.reg below SIM_REGISTERS keeps the regs index in range, so register 16
    // gets EINVAL.
    if (!d.registers)
        return ENOTTY;
    if (geteuid() != 0)
        return EPERM;
    if (!is_host(reg.match) || reg.reg >= SIM_REGISTERS)
        return EINVAL;
    return 0;
}

static int g_register(sim_device &dev, void *arg)
{
    v4l2_dbg_register *reg = static_cast<v4l2_dbg_register *>(arg);
    int ret = check_register(dev.state.debug, *reg);

    if (ret)
        return ret;
    // Every register reads back as 4 bytes wide, whatever size the caller passed.
    reg->size = 4;
    reg->val = dev.state.debug.regs[reg->reg];
    return 0;
}

static int s_register(sim_device &dev, void *arg)
{
    v4l2_dbg_register *reg = static_cast<v4l2_dbg_register *>(arg);
    int ret = check_register(dev.state.debug, *reg);

    if (ret)
        return ret;
    // The full 64-bit value is stored, and a later G_REGISTER returns it unchanged.
    dev.state.debug.regs[reg->reg] = reg->val;
    return 0;
}

static int log_status(sim_device &dev, void *)
{
    if (!dev.state.debug.log_status)
        return ENOTTY;
    // The count is the only effect of this request.
    dev.state.debug.log_status_calls++;
    return 0;
}

// Maps each request code to its name and handler; the family below exposes this table.
static const sim_request requests[] = {
    {VIDIOC_DBG_G_CHIP_IDENT, "VIDIOC_DBG_G_CHIP_IDENT", g_chip_ident},
    {VIDIOC_DBG_G_REGISTER, "VIDIOC_DBG_G_REGISTER", g_register},
    {VIDIOC_DBG_S_REGISTER, "VIDIOC_DBG_S_REGISTER", s_register},
    {VIDIOC_LOG_STATUS, "VIDIOC_LOG_STATUS", log_status},
};

extern const sim_family sim_debug_family = {"debug", requests,
                                            sizeof(requests) / sizeof(requests[0])};
