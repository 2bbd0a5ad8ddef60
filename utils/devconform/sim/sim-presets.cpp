/*
 * Conforming simulated nodes: a video capture and output node with a TV
 * tuner, a radio receiver with RDS and an RDS radio transmitter.
 */
#include <cstring>

#include "sim.h"

const char *const sim_preset_names[] = { "video", "radio", "modulator" };
const size_t sim_preset_count = sizeof(sim_preset_names) / sizeof(sim_preset_names[0]);

static const __u32 sim_version = (3 << 16) | (2 << 8) | 0;

static void set_core(sim_state &s, const char *name, const char *card, __u32 device_caps)
{
	s.core.name = name;
	s.core.driver = "simdev";
	s.core.card = card;
	s.core.version = sim_version;
	s.core.device_caps = device_caps;
	s.core.capabilities = device_caps | V4L2_CAP_DEVICE_CAPS;
}

static v4l2_standard make_std(v4l2_std_id id, const char *name, __u32 lines, __u32 num, __u32 den)
{
	v4l2_standard std;

	memset(&std, 0, sizeof(std));
	std.id = id;
	sim_set_name(std.name, sizeof(std.name), name);
	std.frameperiod.numerator = num;
	std.frameperiod.denominator = den;
	std.framelines = lines;
	return std;
}

static void video_preset(sim_state &s)
{
	set_core(s, "video0", "Simulated TV card",
		 V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_TUNER |
			 V4L2_CAP_AUDIO | V4L2_CAP_STREAMING);
	s.debug.chip_ident = true;
	s.debug.ident = 0x1234;
	s.debug.revision = 2;
	s.debug.registers = true;
	s.debug.log_status = true;
	s.std.standards = {
		make_std(V4L2_STD_PAL_BG, "PAL-BG", 625, 1, 25),
		make_std(V4L2_STD_NTSC_M, "NTSC-M", 525, 1001, 30000),
	};
	s.std.current = V4L2_STD_PAL_BG;
	sim_formats_video(s);
}

static void radio_preset(sim_state &s)
{
	set_core(s, "radio0", "Simulated FM receiver",
		 V4L2_CAP_RADIO | V4L2_CAP_TUNER | V4L2_CAP_RDS_CAPTURE);
	s.debug.log_status = true;
}

static void modulator_preset(sim_state &s)
{
	set_core(s, "radio1", "Simulated FM transmitter",
		 V4L2_CAP_MODULATOR | V4L2_CAP_RDS_OUTPUT);
	s.debug.chip_ident = true;
	s.debug.ident = 0x4711;
	s.debug.registers = true;
}

bool sim_preset(sim_device &dev, const std::string &name)
{
	dev = sim_device();
	if (name == "video")
		video_preset(dev.state);
	else if (name == "radio")
		radio_preset(dev.state);
	else if (name == "modulator")
		modulator_preset(dev.state);
	else
		return false;
	return true;
}
