/*
 * Conforming simulated nodes: a video capture and output node with a TV
 * tuner, a radio receiver with RDS and an RDS radio transmitter.
 */
#include <cstring>

#include "sim.h"

// The names sim_preset accepts; sim_preset_count is derived from the array, so a new name here
// also needs its own branch in sim_preset.
const char *const sim_preset_names[] = {"video", "radio", "modulator"};
const size_t sim_preset_count = sizeof(sim_preset_names) / sizeof(sim_preset_names[0]);

/* A 2.6 kernel's version: the simulated nodes are judged by the legacy rules. */
static const __u32 sim_version = (2 << 16) | (6 << 8) | 39;

// Fills in the node's identity. capabilities is device_caps plus V4L2_CAP_DEVICE_CAPS, so the
// driver-wide capabilities equal this node's own and say that device_caps is filled in.
static void set_core(sim_state &s, const char *name, const char *card, __u32 device_caps)
{
    s.core.name = name;
    s.core.driver = "simdev";
    s.core.card = card;
    s.core.version = sim_version;
    s.core.device_caps = device_caps;
    s.core.capabilities = device_caps | V4L2_CAP_DEVICE_CAPS;
}

// Returns a zeroed standard whose frame period is num/den seconds: PAL-BG gives 1/25 s, and NTSC-M
// gives 1001/30000 s, about 29.97 frames per second.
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

// Returns a zeroed tuner with audmode set to stereo and signal at full strength 0xffff. frequency
// is the current tuning, in the same units as low and high.
static sim_tuner make_tuner(const char *name, __u32 type, __u32 capability, __u32 low, __u32 high,
                            __u32 rxsubchans, __u32 frequency)
{
    sim_tuner t;

    memset(&t.desc, 0, sizeof(t.desc));
    sim_set_name(t.desc.name, sizeof(t.desc.name), name);
    t.desc.type = type;
    t.desc.capability = capability;
    t.desc.rangelow = low;
    t.desc.rangehigh = high;
    t.desc.rxsubchans = rxsubchans;
    t.desc.audmode = V4L2_TUNER_MODE_STEREO;
    t.desc.signal = 0xffff;
    t.frequency = frequency;
    return t;
}

// V4L2_IN_CAP_STD is set only when the input lists standards, so an input given std 0 (the Camera
// below) reports none.
static v4l2_input make_input(const char *name, __u32 type, __u32 audioset, v4l2_std_id std)
{
    v4l2_input in;

    memset(&in, 0, sizeof(in));
    sim_set_name(in.name, sizeof(in.name), name);
    in.type = type;
    in.audioset = audioset;
    in.std = std;
    in.capabilities = std ? V4L2_IN_CAP_STD : 0;
    return in;
}

static v4l2_output make_output(const char *name, __u32 audioset, v4l2_std_id std)
{
    v4l2_output out;

    memset(&out, 0, sizeof(out));
    sim_set_name(out.name, sizeof(out.name), name);
    out.type = V4L2_OUTPUT_TYPE_ANALOG;
    out.audioset = audioset;
    out.std = std;
    out.capabilities = std ? V4L2_OUT_CAP_STD : 0;
    return out;
}

static v4l2_audio make_audio(const char *name, __u32 capability, __u32 mode)
{
    v4l2_audio a;

    memset(&a, 0, sizeof(a));
    sim_set_name(a.name, sizeof(a.name), name);
    a.capability = capability;
    a.mode = mode;
    return a;
}

static v4l2_audioout make_audioout(const char *name)
{
    v4l2_audioout a;

    memset(&a, 0, sizeof(a));
    sim_set_name(a.name, sizeof(a.name), name);
    return a;
}

/* FM band in 62.5 Hz units */
static const __u32 fm_low = 1400000, fm_high = 1728000, fm_100mhz = 1600000;

// A capture and output node with a TV tuner. The tuner range 704 to 15328 in 62.5 kHz units covers
// 44 to 958 MHz, and it starts at 3000 × 62.5 kHz = 187.5 MHz.
static void video_preset(sim_state &s)
{
    set_core(s, "video0", "Simulated TV card",
             V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_TUNER | V4L2_CAP_AUDIO |
                 V4L2_CAP_STREAMING);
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

    /* 44 to 958 MHz in 62.5 kHz units */
    s.tuner.tuners = {make_tuner("Television", V4L2_TUNER_ANALOG_TV,
                                 V4L2_TUNER_CAP_NORM | V4L2_TUNER_CAP_STEREO |
                                     V4L2_TUNER_CAP_LANG1 | V4L2_TUNER_CAP_LANG2,
                                 704, 15328, V4L2_TUNER_SUB_STEREO, 3000)};
    v4l2_std_id all = V4L2_STD_PAL_BG | V4L2_STD_NTSC_M;
    // audioset is a bitmask over audio_inputs: bit 0 is Tuner audio and bit 1 is Line in. S-Video
    // (0x3) may use either one, and Camera (0x0) uses none.
    s.io.inputs = {
        make_input("Television", V4L2_INPUT_TYPE_TUNER, 0x1, all),
        make_input("Composite", V4L2_INPUT_TYPE_CAMERA, 0x2, all),
        make_input("S-Video", V4L2_INPUT_TYPE_CAMERA, 0x3, all),
        make_input("Camera", V4L2_INPUT_TYPE_CAMERA, 0x0, 0),
    };
    s.io.audio_inputs = {
        make_audio("Tuner audio", V4L2_AUDCAP_STEREO, 0),
        make_audio("Line in", V4L2_AUDCAP_STEREO | V4L2_AUDCAP_AVL, V4L2_AUDMODE_AVL),
    };
    // Here audioset indexes audio_outputs: 0x1 is Line out, and 0x3 adds Headphones. Only the
    // analog outputs carry a standard.
    s.io.outputs = {
        make_output("Composite out", 0x1, V4L2_STD_PAL_BG),
        make_output("S-Video out", 0x3, V4L2_STD_PAL_BG),
        make_output("Digital out", 0x0, 0),
    };
    s.io.audio_outputs = {make_audioout("Line out"), make_audioout("Headphones")};
    // Of the three presets, only this one turns on streaming. Until sim_queue_streaming runs,
    // queue_of refuses every buffer type.
    sim_controls_video(s.controls);
    sim_formats_video(s);
    sim_io_config_video(s);
    sim_queue_streaming(s);
}

static void radio_preset(sim_state &s)
{
    set_core(s, "radio0", "Simulated FM receiver",
             V4L2_CAP_RADIO | V4L2_CAP_TUNER | V4L2_CAP_RDS_CAPTURE);
    s.debug.log_status = true;
    // V4L2_TUNER_CAP_LOW makes the unit 62.5 Hz. So 1400000 is 87.5 MHz, 1728000 is 108 MHz, and
    // the start of 1600000 is 100 MHz.
    sim_tuner fm = make_tuner(
        "FM", V4L2_TUNER_RADIO, V4L2_TUNER_CAP_LOW | V4L2_TUNER_CAP_STEREO | V4L2_TUNER_CAP_RDS,
        fm_low, fm_high, V4L2_TUNER_SUB_STEREO | V4L2_TUNER_SUB_RDS, fm_100mhz);
    fm.desc.signal = -1; /* the driver cannot tell */
    s.tuner.tuners = {fm};
    sim_controls_radio(s.controls);
}

// A node with a modulator and no tuner. It transmits from 76 MHz up to the same 108 MHz top as the
// receiver and starts at 100 MHz.
static void modulator_preset(sim_state &s)
{
    set_core(s, "radio1", "Simulated FM transmitter", V4L2_CAP_MODULATOR | V4L2_CAP_RDS_OUTPUT);
    s.debug.chip_ident = true;
    s.debug.ident = 0x4711;
    s.debug.registers = true;

    sim_modulator tx;
    memset(&tx.desc, 0, sizeof(tx.desc));
    sim_set_name(tx.desc.name, sizeof(tx.desc.name), "FM transmitter");
    tx.desc.capability = V4L2_TUNER_CAP_LOW | V4L2_TUNER_CAP_STEREO | V4L2_TUNER_CAP_RDS;
    tx.desc.rangelow = 1216000; /* 76 MHz */
    tx.desc.rangehigh = fm_high;
    tx.desc.txsubchans = V4L2_TUNER_SUB_STEREO | V4L2_TUNER_SUB_RDS;
    tx.frequency = fm_100mhz;
    s.tuner.modulators = {tx};
}

// The device is reset to a default-constructed one before the name is matched. An unknown name
// therefore returns false and leaves a blank device, not the previous preset.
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
