/*
 * Video inputs and outputs with their audio inputs and outputs. The audio
 * requests act on the current video input (output): its audioset says which
 * audio inputs (outputs) may be selected.
 */
#include <cerrno>

#include "sim.h"

/* Lowest audio index of an audioset that the list has, or the list size. */
static __u32 first_audio(__u32 audioset, size_t count)
{
	for (__u32 a = 0; a < 32 && a < count; a++)
		if (audioset >> a & 1)
			return a;
	return count;
}

/* S_INPUT / S_OUTPUT: select a video entry and keep the audio valid. */
template <class Video>
static int select_video(const std::vector<Video> &videos, __u32 &cur, __u32 &cur_audio,
			size_t audio_count, void *arg)
{
	__u32 index = *static_cast<__u32 *>(arg);

	if (videos.empty())
		return ENOTTY;
	if (index >= videos.size())
		return EINVAL;
	cur = index;
	__u32 audioset = videos[index].audioset;
	if (cur_audio >= 32 || !(audioset >> cur_audio & 1))
		cur_audio = first_audio(audioset, audio_count);
	return 0;
}

/* G_AUDIO / G_AUDOUT: the current audio entry, when the video has audio. */
template <class Video, class Audio>
static int get_audio(const std::vector<Video> &videos, __u32 cur, const std::vector<Audio> &audios,
		     __u32 cur_audio, void *arg)
{
	if (audios.empty())
		return ENOTTY;
	if (cur >= videos.size() || cur_audio >= audios.size() || cur_audio >= 32 ||
	    !(videos[cur].audioset >> cur_audio & 1))
		return EINVAL;
	*static_cast<Audio *>(arg) = audios[cur_audio];
	static_cast<Audio *>(arg)->index = cur_audio;
	return 0;
}

/* S_AUDIO / S_AUDOUT: select an audio entry of the current video's set. */
template <class Video, class Audio>
static int set_audio(const std::vector<Video> &videos, __u32 cur, const std::vector<Audio> &audios,
		     __u32 &cur_audio, void *arg)
{
	__u32 index = static_cast<const Audio *>(arg)->index;

	if (audios.empty())
		return ENOTTY;
	if (cur >= videos.size() || index >= audios.size() || index >= 32 ||
	    !(videos[cur].audioset >> index & 1))
		return EINVAL;
	cur_audio = index;
	return 0;
}

static int g_input(sim_device &dev, void *arg)
{
	if (dev.state.io.inputs.empty())
		return ENOTTY;
	*static_cast<__u32 *>(arg) = dev.state.io.cur_input;
	return 0;
}

static int s_input(sim_device &dev, void *arg)
{
	sim_io_state &io = dev.state.io;

	int ret = select_video(io.inputs, io.cur_input, io.cur_audio_input, io.audio_inputs.size(), arg);

	if (!ret)
		io.output_selected = false;
	return ret;
}

static int enuminput(sim_device &dev, void *arg)
{
	return dev.state.io.inputs.empty() ? ENOTTY : sim_enum_entry(dev.state.io.inputs, arg);
}

static int enumaudio(sim_device &dev, void *arg)
{
	return dev.state.io.audio_inputs.empty() ? ENOTTY : sim_enum_entry(dev.state.io.audio_inputs, arg);
}

static int g_audio(sim_device &dev, void *arg)
{
	const sim_io_state &io = dev.state.io;

	return get_audio(io.inputs, io.cur_input, io.audio_inputs, io.cur_audio_input, arg);
}

static int s_audio(sim_device &dev, void *arg)
{
	sim_io_state &io = dev.state.io;

	return set_audio(io.inputs, io.cur_input, io.audio_inputs, io.cur_audio_input, arg);
}

static int g_output(sim_device &dev, void *arg)
{
	if (dev.state.io.outputs.empty())
		return ENOTTY;
	*static_cast<__u32 *>(arg) = dev.state.io.cur_output;
	return 0;
}

static int s_output(sim_device &dev, void *arg)
{
	sim_io_state &io = dev.state.io;

	int ret = select_video(io.outputs, io.cur_output, io.cur_audio_output, io.audio_outputs.size(), arg);

	if (!ret)
		io.output_selected = true;
	return ret;
}

static int enumoutput(sim_device &dev, void *arg)
{
	return dev.state.io.outputs.empty() ? ENOTTY : sim_enum_entry(dev.state.io.outputs, arg);
}

static int enumaudout(sim_device &dev, void *arg)
{
	return dev.state.io.audio_outputs.empty() ? ENOTTY : sim_enum_entry(dev.state.io.audio_outputs, arg);
}

static int g_audout(sim_device &dev, void *arg)
{
	const sim_io_state &io = dev.state.io;

	return get_audio(io.outputs, io.cur_output, io.audio_outputs, io.cur_audio_output, arg);
}

static int s_audout(sim_device &dev, void *arg)
{
	sim_io_state &io = dev.state.io;

	return set_audio(io.outputs, io.cur_output, io.audio_outputs, io.cur_audio_output, arg);
}

static const sim_request requests[] = {
	{ VIDIOC_G_INPUT, "VIDIOC_G_INPUT", g_input },
	{ VIDIOC_S_INPUT, "VIDIOC_S_INPUT", s_input },
	{ VIDIOC_ENUMINPUT, "VIDIOC_ENUMINPUT", enuminput },
	{ VIDIOC_ENUMAUDIO, "VIDIOC_ENUMAUDIO", enumaudio },
	{ VIDIOC_G_AUDIO, "VIDIOC_G_AUDIO", g_audio },
	{ VIDIOC_S_AUDIO, "VIDIOC_S_AUDIO", s_audio },
	{ VIDIOC_G_OUTPUT, "VIDIOC_G_OUTPUT", g_output },
	{ VIDIOC_S_OUTPUT, "VIDIOC_S_OUTPUT", s_output },
	{ VIDIOC_ENUMOUTPUT, "VIDIOC_ENUMOUTPUT", enumoutput },
	{ VIDIOC_ENUMAUDOUT, "VIDIOC_ENUMAUDOUT", enumaudout },
	{ VIDIOC_G_AUDOUT, "VIDIOC_G_AUDOUT", g_audout },
	{ VIDIOC_S_AUDOUT, "VIDIOC_S_AUDOUT", s_audout },
};

extern const sim_family sim_io_family = { "io", requests, sizeof(requests) / sizeof(requests[0]) };
