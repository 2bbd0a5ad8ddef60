/*
 * Tuners, modulators and frequencies; video inputs and outputs with their
 * audio inputs and outputs.
 */
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "report.h"
#include "tests.h"

static const __u32 tv_only_caps = V4L2_TUNER_CAP_NORM | V4L2_TUNER_CAP_LANG2 | V4L2_TUNER_CAP_LANG1;
static const __u32 max_audmode = V4L2_TUNER_MODE_LANG1_LANG2;
static const __u32 preset_value = 0x1eadbeef;

/* Bit n of a 32-bit set; bits past 31 are never set. */
static bool has_bit(__u32 set, unsigned n)
{
	return n < 32 && (set >> n) & 1;
}

/* The low n bits. */
static __u32 low_bits(unsigned n)
{
	return n >= 32 ? ~0u : (1u << n) - 1;
}

/*
 * Current kernels took the first reserved word of v4l2_modulator for a
 * type field; the check covers the 16 bytes that were reserved.
 */
static const size_t modulator_reserved = offsetof(v4l2_modulator, type);
static_assert(sizeof(v4l2_modulator) - modulator_reserved == 16);

/* The reserved areas the checks read. */
static_assert(sizeof(v4l2_tuner::reserved) == 16 && sizeof(v4l2_frequency::reserved) == 32);
static_assert(sizeof(v4l2_input::reserved) == 12 && sizeof(v4l2_output::reserved) == 12);
static_assert(sizeof(v4l2_audio::reserved) == 8 && sizeof(v4l2_audioout::reserved) == 8);

static int checkTuner(struct node *node, const struct v4l2_tuner &tuner, unsigned t, v4l2_std_id std)
{
	bool tv = !node->is_radio;
	__u32 type = tv ? V4L2_TUNER_ANALOG_TV : V4L2_TUNER_RADIO;
	struct v4l2_tuner tuner2;

	if (tuner.index != t)
		fail("invalid index\n");
	if (check_ustring(tuner.name, sizeof(tuner.name)))
		fail("invalid name\n");
	if (check_0(tuner.reserved, sizeof(tuner.reserved)))
		fail("non-zero reserved fields\n");
	if (tuner.type != type)
		fail("invalid tuner type %d\n", tuner.type);
	if (tv && (tuner.capability & V4L2_TUNER_CAP_RDS))
		fail("RDS for TV tuner?\n");
	if (!tv && (tuner.capability & tv_only_caps))
		fail("TV capabilities for radio tuner?\n");
	if (tv && (tuner.capability & V4L2_TUNER_CAP_LOW))
		fail("did not expect to see V4L2_TUNER_CAP_LOW set for a tv tuner\n");
	if (!tv && !(tuner.capability & V4L2_TUNER_CAP_LOW))
		fail("V4L2_TUNER_CAP_LOW was not set for a radio tuner\n");
	if (tuner.rangelow >= tuner.rangehigh)
		fail("rangelow >= rangehigh\n");
	if (tuner.rangelow == 0 || tuner.rangehigh == 0xffffffff)
		fail("invalid rangelow or rangehigh\n");
	if ((tuner.rxsubchans & V4L2_TUNER_SUB_STEREO) && !(tuner.capability & V4L2_TUNER_CAP_STEREO))
		fail("stereo subchan, but no stereo caps?\n");
	if ((tuner.rxsubchans & V4L2_TUNER_SUB_LANG1) && !(tuner.capability & V4L2_TUNER_CAP_LANG1))
		fail("lang1 subchan, but no lang1 caps?\n");
	if ((tuner.rxsubchans & V4L2_TUNER_SUB_LANG2) && !(tuner.capability & V4L2_TUNER_CAP_LANG2))
		fail("lang2 subchan, but no lang2 caps?\n");
	if ((tuner.rxsubchans & V4L2_TUNER_SUB_RDS) && !(tuner.capability & V4L2_TUNER_CAP_RDS))
		fail("RDS subchan, but no RDS caps?\n");
	if (std == V4L2_STD_NTSC_M && (tuner.rxsubchans & V4L2_TUNER_SUB_LANG1))
		fail("LANG1 subchan, but NTSC-M standard\n");
	if (tuner.audmode > max_audmode)
		fail("invalid audio mode\n");
	if (tuner.signal > 65535)
		fail("signal too large\n");

	for (__u32 m = 0; m <= max_audmode; m++) {
		memset(&tuner2, 0, sizeof(tuner2));
		tuner2.index = tuner.index;
		tuner2.audmode = m;
		if (doioctl(node, VIDIOC_S_TUNER, &tuner2))
			fail("cannot set audmode %d\n", m);
		if (doioctl(node, VIDIOC_G_TUNER, &tuner2))
			fail("failure to get new tuner audmode\n");
		if (tuner2.audmode > max_audmode)
			fail("invalid new audmode\n");
	}
	return 0;
}

int testTuner(struct node *node)
{
	struct v4l2_tuner tuner;
	v4l2_std_id std;
	unsigned t = 0;
	bool has_rds = false;
	int ret;

	if (doioctl(node, VIDIOC_G_STD, &std))
		std = 0;

	for (;;) {
		fail_on_endless(t, "tuners");
		memset(&tuner, 0xff, sizeof(tuner));
		memset(tuner.reserved, 0, sizeof(tuner.reserved));
		tuner.index = t;
		ret = doioctl(node, VIDIOC_G_TUNER, &tuner);
		if (ret == EINVAL && t == 0)
			return -ENOSYS;
		if (ret == EINVAL)
			break;
		if (ret)
			fail("couldn't get tuner %d\n", t);
		if (checkTuner(node, tuner, t, std))
			fail("invalid tuner %d\n", t);
		t++;
		node->tuners++;
		if (tuner.capability & V4L2_TUNER_CAP_RDS)
			has_rds = true;
	}
	memset(&tuner, 0, sizeof(tuner));
	tuner.index = t;
	if (doioctl(node, VIDIOC_S_TUNER, &tuner) != EINVAL)
		fail("could set invalid tuner %d\n", t);
	if (node->tuners && !(node->caps & V4L2_CAP_TUNER))
		fail("tuners found, but no tuner capability set\n");
	if (has_rds && !(node->caps & V4L2_CAP_RDS_CAPTURE))
		fail("RDS tuner capability, but no RDS capture capability?\n");
	if (!has_rds && (node->caps & V4L2_CAP_RDS_CAPTURE))
		fail("No RDS tuner capability, but RDS capture capability?\n");
	return 0;
}

int testTunerFreq(struct node *node)
{
	struct v4l2_frequency freq;
	__u32 last_type = V4L2_TUNER_ANALOG_TV;
	unsigned t;
	int ret;

	for (t = 0; t < node->tuners; t++) {
		struct v4l2_tuner tuner;

		memset(&tuner, 0, sizeof(tuner));
		tuner.index = t;
		if (doioctl(node, VIDIOC_G_TUNER, &tuner))
			fail("could not get tuner %d\n", t);
		last_type = tuner.type;

		memset(&freq, 0, sizeof(freq));
		freq.tuner = t;
		if (doioctl(node, VIDIOC_G_FREQUENCY, &freq))
			fail("could not get frequency for tuner %d\n", t);
		if (check_0(freq.reserved, sizeof(freq.reserved)))
			fail("reserved was not zeroed\n");
		if (freq.type != V4L2_TUNER_RADIO && freq.type != V4L2_TUNER_ANALOG_TV)
			fail("returned invalid tuner type %d\n", freq.type);
		if (freq.type == V4L2_TUNER_RADIO && !(node->caps & V4L2_CAP_RADIO))
			fail("radio tuner found but no radio capability set\n");
		if (freq.type != tuner.type)
			fail("frequency tuner type and tuner type mismatch\n");
		if (freq.tuner != t)
			fail("frequency tuner field changed!\n");
		if (freq.frequency == 0)
			fail("frequency not set\n");
		if (freq.frequency < tuner.rangelow || freq.frequency > tuner.rangehigh)
			dc_warn("returned tuner %d frequency out of range (%d not in [%d...%d])\n",
			     freq.tuner, (int)freq.frequency, (int)tuner.rangelow, (int)tuner.rangehigh);

		freq.type = 0;
		ret = doioctl(node, VIDIOC_S_FREQUENCY, &freq);
		if (ret != EINVAL)
			fail("did not return EINVAL when passed tuner type 0\n");
		freq.type = tuner.type;
		if (doioctl(node, VIDIOC_S_FREQUENCY, &freq))
			fail("could not set current frequency\n");
		freq.frequency = tuner.rangelow;
		if (doioctl(node, VIDIOC_S_FREQUENCY, &freq))
			fail("could not set rangelow frequency\n");
		freq.frequency = tuner.rangehigh;
		if (doioctl(node, VIDIOC_S_FREQUENCY, &freq))
			fail("could not set rangehigh frequency\n");
		freq.frequency = tuner.rangelow - 1;
		if (doioctl(node, VIDIOC_S_FREQUENCY, &freq) != EINVAL)
			fail("set rangelow-1 frequency did not return EINVAL\n");
		freq.frequency = tuner.rangehigh + 1;
		if (doioctl(node, VIDIOC_S_FREQUENCY, &freq) != EINVAL)
			fail("set rangehigh+1 frequency did not return EINVAL\n");
	}

	/* Index t is a modulator's: nothing to probe. */
	if (node->modulators > t)
		return 0;

	memset(&freq, 0, sizeof(freq));
	freq.tuner = t;
	if (doioctl(node, VIDIOC_G_FREQUENCY, &freq) != EINVAL)
		fail("could get frequency for invalid tuner %d\n", t);
	freq.tuner = t;
	freq.type = last_type;
	/* 400 MHz in 62.5 kHz units for TV, 100 MHz in 62.5 Hz units for radio */
	freq.frequency = last_type == V4L2_TUNER_ANALOG_TV ? 6400 : 1600000;
	if (doioctl(node, VIDIOC_S_FREQUENCY, &freq) != EINVAL)
		fail("could set frequency for invalid tuner %d\n", t);
	return node->tuners ? 0 : -ENOSYS;
}

static int checkInputAudio(const struct v4l2_audio &audio, unsigned i)
{
	if (audio.index != i)
		fail("invalid index\n");
	if (check_ustring(audio.name, sizeof(audio.name)))
		fail("invalid name\n");
	if (audio.capability & ~(V4L2_AUDCAP_STEREO | V4L2_AUDCAP_AVL))
		fail("invalid capabilities\n");
	if (audio.mode > V4L2_AUDMODE_AVL)
		fail("invalid mode\n");
	if (!(audio.capability & V4L2_AUDCAP_AVL) && audio.mode)
		fail("mode != 0\n");
	if (check_0(audio.reserved, sizeof(audio.reserved)))
		fail("non-zero reserved fields\n");
	return 0;
}

int testEnumInputAudio(struct node *node)
{
	struct v4l2_audio audio;
	unsigned i = 0;
	int ret;

	for (;;) {
		fail_on_endless(i, "audio inputs");
		memset(&audio, 0xff, sizeof(audio));
		audio.index = i;
		ret = doioctl(node, VIDIOC_ENUMAUDIO, &audio);
		if (ret == EINVAL && i == 0)
			return -ENOSYS;
		if (ret == EINVAL)
			break;
		if (ret)
			fail("could not enumerate audio input %d\n", i);
		if (checkInputAudio(audio, i))
			fail("invalid attributes for audio input %d\n", i);
		node->audio_inputs++;
		i++;
	}
	if (!(node->caps & V4L2_CAP_AUDIO))
		fail("audio inputs reported, but no CAP_AUDIO set\n");
	return 0;
}

static const __u32 invalid_input_status = 0xf8f8fcc8;
static const __u32 deprecated_input_status = 0x02070000;

static int checkInput(struct node *node, const struct v4l2_input &input, unsigned i)
{
	__u32 audio_mask = low_bits(node->audio_inputs);

	if (input.index != i)
		fail("invalid index\n");
	if (check_ustring(input.name, sizeof(input.name)))
		fail("invalid name\n");
	if (input.type != V4L2_INPUT_TYPE_TUNER && input.type != V4L2_INPUT_TYPE_CAMERA)
		fail("invalid type\n");
	if (input.type == V4L2_INPUT_TYPE_CAMERA && input.tuner)
		fail("invalid tuner\n");
	if (!(input.capabilities & V4L2_IN_CAP_STD) && input.std)
		fail("invalid std\n");
	if ((input.capabilities & V4L2_IN_CAP_STD) && !input.std)
		fail("std == 0\n");
	if (input.capabilities & ~0x7u)
		fail("invalid capabilities\n");
	if (check_0(input.reserved, sizeof(input.reserved)))
		fail("non-zero reserved fields\n");
	if (input.status & invalid_input_status)
		fail("invalid status\n");
	if (input.status & deprecated_input_status)
		fail("use of deprecated digital video status\n");
	if (input.audioset & ~audio_mask)
		fail("invalid audioset\n");
	if (input.tuner && input.tuner >= node->tuners)
		fail("invalid tuner\n");
	return 0;
}

int testInput(struct node *node)
{
	struct v4l2_input descr;
	int cur_input = preset_value;
	int input;
	unsigned i = 0;
	int ret = doioctl(node, VIDIOC_G_INPUT, &cur_input);

	if (ret == EINVAL) {
		memset(&descr, 0xff, sizeof(descr));
		descr.index = 0;
		if (doioctl(node, VIDIOC_ENUMINPUT, &descr) != EINVAL)
			fail("G_INPUT not supported, but ENUMINPUT is\n");
		cur_input = 0;
		if (doioctl(node, VIDIOC_S_INPUT, &cur_input) != EINVAL)
			fail("G_INPUT not supported, but S_INPUT is\n");
		return -ENOSYS;
	}
	if (ret)
		fail("could not get current input\n");
	if (cur_input == (int)preset_value)
		fail("VIDIOC_G_INPUT didn't fill in the input\n");
	if (node->is_radio)
		fail("radio can't have input support\n");
	for (;;) {
		fail_on_endless(i, "inputs");
		memset(&descr, 0xff, sizeof(descr));
		descr.index = i;
		ret = doioctl(node, VIDIOC_ENUMINPUT, &descr);
		if (ret == EINVAL)
			break;
		if (ret)
			fail("could not enumerate input %d\n", i);
		input = i;
		if (doioctl(node, VIDIOC_S_INPUT, &input))
			fail("could not set input to %d\n", i);
		if (input != (int)i)
			fail("input set to %d, but becomes %d?!\n", i, input);
		if (checkInput(node, descr, i))
			fail("invalid attributes for input %d\n", i);
		node->inputs++;
		i++;
	}
	input = i;
	if (doioctl(node, VIDIOC_S_INPUT, &input) != EINVAL)
		fail("could set input to invalid input %d\n", i);
	if (doioctl(node, VIDIOC_S_INPUT, &cur_input))
		fail("couldn't set input to the original input %d\n", cur_input);
	if (node->inputs && !node->has_inputs)
		fail("inputs found, but no input capabilities set\n");
	if (!node->inputs && node->has_inputs)
		fail("no inputs found, but input capabilities set\n");
	return 0;
}

static int checkInputAudioSet(struct node *node, __u32 audioset)
{
	struct v4l2_audio audio;
	int ret;

	memset(&audio, 0xff, sizeof(audio));
	ret = doioctl(node, VIDIOC_G_AUDIO, &audio);
	if (audioset == 0 && ret != EINVAL)
		fail("No audio inputs, but G_AUDIO did not return EINVAL\n");
	if (audioset) {
		if (ret)
			fail("Audio inputs, but G_AUDIO returned an error\n");
		if (audio.index >= node->audio_inputs)
			fail("invalid current audio input %d\n", audio.index);
		if (checkInputAudio(audio, audio.index))
			fail("invalid attributes for audio input %d\n", audio.index);
	}

	for (unsigned a = 0; a <= node->audio_inputs; a++) {
		memset(&audio, 0xff, sizeof(audio));
		memset(audio.reserved, 0, sizeof(audio.reserved));
		audio.index = a;
		audio.mode = 0;
		ret = doioctl(node, VIDIOC_S_AUDIO, &audio);
		if (!has_bit(audioset, a) && ret != EINVAL)
			fail("can set invalid audio input %d\n", a);
		if (has_bit(audioset, a) && ret)
			fail("can't set valid audio input %d\n", a);
	}
	return 0;
}

int testInputAudio(struct node *node)
{
	struct v4l2_input vinput;

	if (node->audio_inputs && !node->inputs)
		fail("audio inputs found but no video inputs?!\n");

	for (unsigned i = 0; i < node->inputs; i++) {
		int input = i;

		if (doioctl(node, VIDIOC_S_INPUT, &input))
			fail("could not select input %d\n", i);
		memset(&vinput, 0xff, sizeof(vinput));
		vinput.index = i;
		if (doioctl(node, VIDIOC_ENUMINPUT, &vinput))
			fail("could not enumerate input %d\n", i);
		if (checkInputAudioSet(node, vinput.audioset))
			fail("invalid audioset for input %d\n", i);
	}
	return node->audio_inputs ? 0 : -ENOSYS;
}

static int checkModulator(struct node *node, const struct v4l2_modulator &mod, unsigned m)
{
	bool tv = !node->is_radio;

	if (mod.index != m)
		fail("invalid index\n");
	if (check_ustring(mod.name, sizeof(mod.name)))
		fail("invalid name\n");
	if (check_0(reinterpret_cast<const char *>(&mod) + modulator_reserved, 16))
		fail("non-zero reserved fields\n");
	if (tv)
		fail("currently only radio modulators are supported\n");
	if (!(mod.capability & V4L2_TUNER_CAP_LOW))
		fail("V4L2_TUNER_CAP_LOW was not set for a radio modulator\n");
	if (mod.capability & tv_only_caps)
		fail("TV capabilities for radio modulator?\n");
	if (mod.rangelow >= mod.rangehigh)
		fail("rangelow >= rangehigh\n");
	if (mod.rangelow == 0 || mod.rangehigh == 0xffffffff)
		fail("invalid rangelow or rangehigh\n");
	if ((mod.txsubchans & V4L2_TUNER_SUB_STEREO) && !(mod.capability & V4L2_TUNER_CAP_STEREO))
		fail("stereo subchan, but no stereo caps?\n");
	if ((mod.txsubchans & V4L2_TUNER_SUB_LANG1) && !(mod.capability & V4L2_TUNER_CAP_LANG1))
		fail("lang1 subchan, but no lang1 caps?\n");
	if ((mod.txsubchans & V4L2_TUNER_SUB_LANG2) && !(mod.capability & V4L2_TUNER_CAP_LANG2))
		fail("lang2 subchan, but no lang2 caps?\n");
	if ((mod.txsubchans & V4L2_TUNER_SUB_RDS) && !(mod.capability & V4L2_TUNER_CAP_RDS))
		fail("RDS subchan, but no RDS caps?\n");
	return 0;
}

int testModulator(struct node *node)
{
	struct v4l2_modulator mod;
	unsigned m = 0;
	bool has_rds = false;
	int ret;

	for (;;) {
		fail_on_endless(m, "modulators");
		memset(&mod, 0xff, sizeof(mod));
		memset(reinterpret_cast<char *>(&mod) + modulator_reserved, 0, 16);
		mod.index = m;
		ret = doioctl(node, VIDIOC_G_MODULATOR, &mod);
		if (ret == EINVAL && m == 0)
			return -ENOSYS;
		if (ret == EINVAL)
			break;
		if (ret)
			fail("couldn't get modulator %d\n", m);
		if (checkModulator(node, mod, m))
			fail("invalid modulator %d\n", m);
		if (doioctl(node, VIDIOC_S_MODULATOR, &mod))
			fail("cannot set modulator %d\n", m);
		m++;
		node->modulators++;
		if (mod.capability & V4L2_TUNER_CAP_RDS)
			has_rds = true;
	}
	memset(&mod, 0, sizeof(mod));
	mod.index = m;
	if (doioctl(node, VIDIOC_S_MODULATOR, &mod) != EINVAL)
		fail("could set invalid modulator %d\n", m);
	if (node->modulators && !(node->caps & V4L2_CAP_MODULATOR))
		fail("modulators found, but no modulator capability set\n");
	if (has_rds && !(node->caps & V4L2_CAP_RDS_OUTPUT))
		fail("RDS modulator capability, but no RDS output capability?\n");
	if (!has_rds && (node->caps & V4L2_CAP_RDS_OUTPUT))
		fail("No RDS modulator capability, but RDS output capability?\n");
	return 0;
}

int testModulatorFreq(struct node *node)
{
	struct v4l2_frequency freq;
	unsigned m;

	memset(&freq, 0, sizeof(freq));
	for (m = 0; m < node->modulators; m++) {
		struct v4l2_modulator modulator;

		memset(&modulator, 0, sizeof(modulator));
		modulator.index = m;
		if (doioctl(node, VIDIOC_G_MODULATOR, &modulator))
			fail("could not get modulator %d\n", m);

		memset(&freq, 0, sizeof(freq));
		freq.tuner = m;
		if (doioctl(node, VIDIOC_G_FREQUENCY, &freq))
			fail("could not get frequency for modulator %d\n", m);
		if (check_0(freq.reserved, sizeof(freq.reserved)))
			fail("reserved was not zeroed\n");
		if (freq.tuner != m)
			fail("frequency modulator field changed!\n");
		if (freq.frequency == 0)
			fail("frequency not set\n");
		if (freq.frequency < modulator.rangelow || freq.frequency > modulator.rangehigh)
			dc_warn("returned modulator %d frequency out of range (%d not in [%d...%d])\n",
			     freq.tuner, (int)freq.frequency, (int)modulator.rangelow,
			     (int)modulator.rangehigh);

		if (doioctl(node, VIDIOC_S_FREQUENCY, &freq))
			fail("could not set current frequency\n");
		freq.frequency = modulator.rangelow;
		if (doioctl(node, VIDIOC_S_FREQUENCY, &freq))
			fail("could not set rangelow frequency\n");
		freq.frequency = modulator.rangehigh;
		if (doioctl(node, VIDIOC_S_FREQUENCY, &freq))
			fail("could not set rangehigh frequency\n");
		freq.frequency = modulator.rangelow - 1;
		if (doioctl(node, VIDIOC_S_FREQUENCY, &freq) != EINVAL)
			fail("set rangelow-1 frequency did not return EINVAL\n");
		freq.frequency = modulator.rangehigh + 1;
		if (doioctl(node, VIDIOC_S_FREQUENCY, &freq) != EINVAL)
			fail("set rangehigh+1 frequency did not return EINVAL\n");
	}

	/* Index m is a tuner's: nothing to probe. */
	if (node->tuners > m)
		return 0;

	struct v4l2_frequency probe;
	memset(&probe, 0, sizeof(probe));
	probe.tuner = m;
	if (doioctl(node, VIDIOC_G_FREQUENCY, &probe) != EINVAL)
		fail("could get frequency for invalid modulator %d\n", m);
	freq.tuner = m;
	freq.frequency = 1600000; /* 100 MHz in 62.5 Hz units */
	if (doioctl(node, VIDIOC_S_FREQUENCY, &freq) != EINVAL)
		fail("could set frequency for invalid modulator %d\n", m);
	return node->modulators ? 0 : -ENOSYS;
}

static int checkOutputAudio(const struct v4l2_audioout &audioout, unsigned o)
{
	if (audioout.index != o)
		fail("invalid index\n");
	if (check_ustring(audioout.name, sizeof(audioout.name)))
		fail("invalid name\n");
	if (audioout.capability)
		fail("invalid capabilities\n");
	if (audioout.mode)
		fail("invalid mode\n");
	if (check_0(audioout.reserved, sizeof(audioout.reserved)))
		fail("non-zero reserved fields\n");
	return 0;
}

int testEnumOutputAudio(struct node *node)
{
	struct v4l2_audioout audio;
	unsigned o = 0;
	int ret;

	for (;;) {
		fail_on_endless(o, "audio outputs");
		memset(&audio, 0xff, sizeof(audio));
		audio.index = o;
		ret = doioctl(node, VIDIOC_ENUMAUDOUT, &audio);
		if (ret == EINVAL && o == 0)
			return -ENOSYS;
		if (ret == EINVAL)
			break;
		if (ret)
			fail("could not enumerate audio output %d\n", o);
		if (checkOutputAudio(audio, o))
			fail("invalid attributes for audio output %d\n", o);
		node->audio_outputs++;
		o++;
	}
	if (!(node->caps & V4L2_CAP_AUDIO))
		fail("audio outputs reported, but no CAP_AUDIO set\n");
	return 0;
}

static int checkOutput(struct node *node, const struct v4l2_output &descr, unsigned o)
{
	__u32 audio_mask = low_bits(node->audio_outputs);

	if (descr.index != o)
		fail("invalid index\n");
	if (check_ustring(descr.name, sizeof(descr.name)))
		fail("invalid name\n");
	if (descr.type != V4L2_OUTPUT_TYPE_MODULATOR && descr.type != V4L2_OUTPUT_TYPE_ANALOG)
		fail("invalid type\n");
	if (descr.type == V4L2_OUTPUT_TYPE_ANALOG && descr.modulator)
		fail("invalid modulator\n");
	if (!(descr.capabilities & V4L2_OUT_CAP_STD) && descr.std)
		fail("invalid std\n");
	if ((descr.capabilities & V4L2_OUT_CAP_STD) && !descr.std)
		fail("std == 0\n");
	if (descr.capabilities & ~0x7u)
		fail("invalid capabilities\n");
	if (check_0(descr.reserved, sizeof(descr.reserved)))
		fail("non-zero reserved fields\n");
	if (descr.audioset & ~audio_mask)
		fail("invalid audioset\n");
	if (descr.modulator && descr.modulator >= node->modulators)
		fail("invalid modulator\n");
	return 0;
}

int testOutput(struct node *node)
{
	struct v4l2_output descr;
	int cur_output = preset_value;
	int output;
	unsigned o = 0;
	int ret = doioctl(node, VIDIOC_G_OUTPUT, &cur_output);

	if (ret == EINVAL) {
		memset(&descr, 0xff, sizeof(descr));
		descr.index = 0;
		if (doioctl(node, VIDIOC_ENUMOUTPUT, &descr) != EINVAL)
			fail("G_OUTPUT not supported, but ENUMOUTPUT is\n");
		output = 0;
		if (doioctl(node, VIDIOC_S_OUTPUT, &output) != EINVAL)
			fail("G_OUTPUT not supported, but S_OUTPUT is\n");
		return -ENOSYS;
	}
	if (ret)
		return ret;
	if (cur_output == (int)preset_value)
		fail("VIDIOC_G_OUTPUT didn't fill in the output\n");
	for (;;) {
		fail_on_endless(o, "outputs");
		memset(&descr, 0xff, sizeof(descr));
		descr.index = o;
		if (doioctl(node, VIDIOC_ENUMOUTPUT, &descr))
			break;
		output = o;
		if (doioctl(node, VIDIOC_S_OUTPUT, &output))
			fail("could not set output to %d\n", o);
		if (output != (int)o)
			fail("output set to %d, but becomes %d?!\n", o, output);
		if (checkOutput(node, descr, o))
			fail("invalid attributes for output %d\n", o);
		node->outputs++;
		o++;
	}
	output = o;
	if (doioctl(node, VIDIOC_S_OUTPUT, &output) != EINVAL)
		fail("could set output to invalid output %d\n", o);
	if (doioctl(node, VIDIOC_S_OUTPUT, &cur_output))
		fail("couldn't set output to the original output %d\n", cur_output);
	if (node->outputs && !node->has_outputs)
		fail("outputs found, but no output capabilities set\n");
	if (!node->outputs && node->has_outputs)
		fail("no outputs found, but output capabilities set\n");
	return 0;
}

static int checkOutputAudioSet(struct node *node, __u32 audioset)
{
	struct v4l2_audioout audio;
	int ret;

	memset(&audio, 0xff, sizeof(audio));
	ret = doioctl(node, VIDIOC_G_AUDOUT, &audio);
	if (audioset == 0 && ret != EINVAL)
		fail("No audio outputs, but G_AUDOUT did not return EINVAL\n");
	if (audioset) {
		if (ret)
			fail("Audio outputs, but G_AUDOUT returned an error\n");
		if (audio.index >= node->audio_outputs)
			fail("invalid current audio output %d\n", audio.index);
		if (checkOutputAudio(audio, audio.index))
			fail("invalid attributes for audio output %d\n", audio.index);
	}

	for (unsigned a = 0; a <= node->audio_outputs; a++) {
		memset(&audio, 0xff, sizeof(audio));
		memset(audio.reserved, 0, sizeof(audio.reserved));
		audio.index = a;
		audio.mode = 0;
		ret = doioctl(node, VIDIOC_S_AUDOUT, &audio);
		if (!has_bit(audioset, a) && ret != EINVAL)
			fail("can set invalid audio output %d\n", a);
		if (has_bit(audioset, a) && ret)
			fail("can't set valid audio output %d\n", a);
	}
	return 0;
}

int testOutputAudio(struct node *node)
{
	struct v4l2_output voutput;

	if (node->audio_outputs && !node->outputs)
		fail("audio outputs found but no video outputs?!\n");

	for (unsigned o = 0; o < node->outputs; o++) {
		int output = o;

		if (doioctl(node, VIDIOC_S_OUTPUT, &output))
			fail("could not select output %d\n", o);
		memset(&voutput, 0xff, sizeof(voutput));
		voutput.index = o;
		if (doioctl(node, VIDIOC_ENUMOUTPUT, &voutput))
			fail("could not enumerate output %d\n", o);
		if (checkOutputAudioSet(node, voutput.audioset))
			fail("invalid audioset for output %d\n", o);
	}
	if (node->audio_outputs)
		return 0;
	if (!node->audio_inputs && (caps & V4L2_CAP_AUDIO))
		fail("no audio inputs or outputs reported, but CAP_AUDIO set\n");
	return -ENOSYS;
}
