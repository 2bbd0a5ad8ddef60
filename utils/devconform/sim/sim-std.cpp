/* Analog video standards: VIDIOC_G_STD, VIDIOC_S_STD, VIDIOC_ENUMSTD. */
#include <cerrno>

#include "sim.h"

static int g_std(sim_device &dev, void *arg)
{
	const sim_std_state &s = dev.state.std;

	if (s.standards.empty())
		return ENOTTY;
	*static_cast<v4l2_std_id *>(arg) = s.current;
	return 0;
}

static int s_std(sim_device &dev, void *arg)
{
	sim_std_state &s = dev.state.std;
	v4l2_std_id id = *static_cast<v4l2_std_id *>(arg);

	if (s.standards.empty())
		return ENOTTY;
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

	if (s.standards.empty())
		return ENOTTY;
	return sim_enum_entry(s.standards, arg);
}

static const sim_request requests[] = {
	{ VIDIOC_G_STD, "VIDIOC_G_STD", g_std },
	{ VIDIOC_S_STD, "VIDIOC_S_STD", s_std },
	{ VIDIOC_ENUMSTD, "VIDIOC_ENUMSTD", enumstd },
};

extern const sim_family sim_std_family = { "std", requests, sizeof(requests) / sizeof(requests[0]) };
