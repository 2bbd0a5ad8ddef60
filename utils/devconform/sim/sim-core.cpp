/* Node identity: VIDIOC_QUERYCAP. */
#include <cstring>

#include "sim.h"

// Zeroes the whole record first, so reserved words and unused name bytes read as zero. bus_info is
// derived from the driver name: driver "x" gives "platform:x".
static int querycap(sim_device &dev, void *arg)
{
    const sim_core_state &core = dev.state.core;
    v4l2_capability *cap = static_cast<v4l2_capability *>(arg);

    memset(cap, 0, sizeof(*cap));
    sim_set_name(cap->driver, sizeof(cap->driver), core.driver.c_str());
    sim_set_name(cap->card, sizeof(cap->card), core.card.c_str());
    sim_set_name(cap->bus_info, sizeof(cap->bus_info), ("platform:" + core.driver).c_str());
    cap->version = core.version;
    cap->capabilities = core.capabilities;
    cap->device_caps = core.device_caps;
    return 0;
}

static const sim_request requests[] = {
    {VIDIOC_QUERYCAP, "VIDIOC_QUERYCAP", querycap},
};

// The count comes from the table size, so adding a row needs no other change.
extern const sim_family sim_core_family = {"core", requests,
                                           sizeof(requests) / sizeof(requests[0])};
