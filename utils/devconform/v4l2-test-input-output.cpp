/*
 * Tuners, modulators and frequencies; video inputs and outputs with their
 * audio inputs and outputs.
 *
 * The receive and the transmit side follow one pattern: a table of what
 * differs (io_side: requests, names, counters, validators) and templates
 * that run the shared steps for either side.
 */
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "report.h"
#include "tests.h"

// Capability bits that only a TV tuner may report; checkTuner fails a radio or SDR tuner that sets
// any of them, and checkModulator fails every modulator that does.
static const __u32 tv_only_caps = V4L2_TUNER_CAP_NORM | V4L2_TUNER_CAP_LANG2 | V4L2_TUNER_CAP_LANG1;
// The highest audmode accepted. checkTuner also sets each mode from 0 up to this one in turn, so
// the tuner is left with this mode unless the driver picks another.
static const __u32 max_audmode = V4L2_TUNER_MODE_LANG1_LANG2;
// Sentinel written into a value before a get request. If the value comes back unchanged, the
// driver answered without filling it in. testIo checks for this; testTuner only passes it on as
// the standard.
static const __u32 preset_value = 0x1eadbeef;

/* Bit n of a 32-bit set; bits past 31 are never set. */
static bool has_bit(__u32 set, unsigned n) { return n < 32 && (set >> n) & 1; }

/* The low n bits. */
static __u32 low_bits(unsigned n) { return n >= 32 ? ~0u : (1u << n) - 1; }

/*
 * Current kernels took the first reserved word of v4l2_modulator for a
 * type field; the legacy check covers the 16 bytes that were reserved.
 */
static const size_t modulator_reserved = offsetof(v4l2_modulator, type);
// In the legacy layout the reserved area runs from the type field to the end of the struct. The
// assertion ties the fixed 16 used by checkModulator and testModulator to that span.
static_assert(sizeof(v4l2_modulator) - modulator_reserved == 16);

/* The reserved areas the checks read. */
static_assert(sizeof(v4l2_tuner::reserved) == 16 && sizeof(v4l2_frequency::reserved) == 32);
// check_0 is given the size of these arrays. The assertions pin the sizes the checks assume.
static_assert(sizeof(v4l2_input::reserved) == 12 && sizeof(v4l2_output::reserved) == 12);
static_assert(sizeof(v4l2_audio::reserved) == 8 && sizeof(v4l2_audioout::reserved) == 8);

/* Current interface: SDR nodes tune in Hz with tuners of type SDR or RF. */
static bool sdr_type(__u32 type) { return type == V4L2_TUNER_SDR || type == V4L2_TUNER_RF; }

/* Current interface: frequencies in 1 Hz units are as good as 62.5 Hz ones. */
static bool fine_units(const struct node *node, __u32 capability)
{
    // Which rule set applies decides the accepted units. Under the current interface a tuner with
    // either CAP_LOW or CAP_1HZ passes; under legacy rules only CAP_LOW counts.
    if (current_api(node))
        return capability & (V4L2_TUNER_CAP_LOW | V4L2_TUNER_CAP_1HZ);
    return capability & V4L2_TUNER_CAP_LOW;
}

// Checks one G_TUNER answer against the node kind and the standard from testTuner, then sets every
// audmode through S_TUNER and reads each one back. std is 0 when G_STD failed, or the sentinel
// when the driver left it unwritten. Returns 0 on pass; each failed check goes through fail.
static int checkTuner(struct node *node, const struct v4l2_tuner &tuner, unsigned t,
                      v4l2_std_id std)
{
    // SDR nodes expect a tuner of type SDR or RF, radio nodes RADIO, and all other nodes
    // ANALOG_TV.
    bool sdr = node->is_sdr;
    bool tv = !node->is_radio && !sdr;
    __u32 type = tv ? V4L2_TUNER_ANALOG_TV : V4L2_TUNER_RADIO;
    struct v4l2_tuner tuner2;

    if (tuner.index != t)
        fail("invalid index\n");
    if (check_ustring(tuner.name, sizeof(tuner.name)))
        fail("invalid name\n");
    if (check_0(tuner.reserved, sizeof(tuner.reserved)))
        fail("non-zero reserved fields\n");
    // An SDR node accepts either of its two types. Other nodes must match the single type chosen
    // above exactly.
    if (sdr ? !sdr_type(tuner.type) : tuner.type != type)
        fail("invalid tuner type %d\n", tuner.type);
    if (tv && (tuner.capability & V4L2_TUNER_CAP_RDS))
        fail("RDS for TV tuner?\n");
    if (!tv && (tuner.capability & tv_only_caps))
        fail("TV capabilities for radio tuner?\n");
    if (tv && (tuner.capability & V4L2_TUNER_CAP_LOW))
        fail("did not expect to see V4L2_TUNER_CAP_LOW set for a tv tuner\n");
    // Radio and SDR tuners must report fine frequency units. For example, a radio tuner with
    // neither CAP_LOW nor (current rules) CAP_1HZ fails here.
    if (!tv && !fine_units(node, tuner.capability))
        fail("V4L2_TUNER_CAP_LOW was not set for a radio tuner\n");
    if (tuner.rangelow >= tuner.rangehigh)
        fail("rangelow >= rangehigh\n");
    // These are also the two values for which checkFreqRange's low - 1 and high + 1 would wrap
    // around a 32-bit unsigned value.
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
    // A LANG1 subchannel is refused only under NTSC-M. When G_STD failed, std is 0 or the
    // sentinel, neither matches, and the check is skipped.
    if (std == V4L2_STD_NTSC_M && (tuner.rxsubchans & V4L2_TUNER_SUB_LANG1))
        fail("LANG1 subchan, but NTSC-M standard\n");
    if (tuner.audmode > max_audmode)
        fail("invalid audio mode\n");
    if (tuner.signal > 65535)
        fail("signal too large\n");

    // tuner2 is cleared on each pass, so only the index and audmode carry values. The driver may
    // settle on another mode, but G_TUNER must then report one no higher than max_audmode.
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

// Enumerates tuners with G_TUNER from index 0 until EINVAL and counts them in node->tuners.
// testTunerFreq walks that count, and checkIo bounds input tuner links with it. Returns -ENOSYS
// when there is no tuner, otherwise 0 on pass.
int testTuner(struct node *node)
{
    struct v4l2_tuner tuner;
    /* A driver that answers without writing leaves the sentinel, which is
	 * no standard the checks give a meaning. */
    v4l2_std_id std = preset_value;
    unsigned t = 0;
    bool has_rds = false;
    int ret;

    // If G_STD fails, std becomes 0, which turns off the NTSC-M rule in checkTuner.
    if (doioctl(node, VIDIOC_G_STD, &std))
        std = 0;

    for (;;) {
        // Fields the driver does not write keep 0xff and so fail checkTuner. reserved is cleared
        // first, so only a driver that writes non-zero values there fails check_0.
        memset(&tuner, 0xff, sizeof(tuner));
        memset(tuner.reserved, 0, sizeof(tuner.reserved));
        tuner.index = t;
        ret = doioctl(node, VIDIOC_G_TUNER, &tuner);
        // EINVAL at index 0 means there is no tuner, and -ENOSYS reports the feature as absent
        // rather than failed. EINVAL at a later index ends the enumeration. Any other error fails.
        if (ret == EINVAL && t == 0)
            return -ENOSYS;
        if (ret == EINVAL)
            break;
        if (ret)
            fail("couldn't get tuner %d\n", t);
        fail_on_endless(t, "tuners");
        if (checkTuner(node, tuner, t, std))
            fail("invalid tuner %d\n", t);
        t++;
        node->tuners++;
        if (tuner.capability & V4L2_TUNER_CAP_RDS)
            has_rds = true;
    }
    // t is now the first missing index; with two tuners it is 2. S_TUNER on that index must be
    // refused with EINVAL.
    memset(&tuner, 0, sizeof(tuner));
    tuner.index = t;
    if (doioctl(node, VIDIOC_S_TUNER, &tuner) != EINVAL)
        fail("could set invalid tuner %d\n", t);
    // The counted tuners and RDS support must agree with the node's capability flags in both
    // directions.
    if (node->tuners && !(node->caps & V4L2_CAP_TUNER))
        fail("tuners found, but no tuner capability set\n");
    if (has_rds && !(node->caps & V4L2_CAP_RDS_CAPTURE))
        fail("RDS tuner capability, but no RDS capture capability?\n");
    if (!has_rds && (node->caps & V4L2_CAP_RDS_CAPTURE))
        fail("No RDS tuner capability, but RDS capture capability?\n");
    return 0;
}

/*
 * A frequency just outside the range [low, high]. Legacy drivers refuse it
 * with EINVAL; current ones take the nearest frequency they can tune, and
 * reading the frequency back must then give one inside the range.
 */
static int checkFreqOutside(struct node *node, struct v4l2_frequency &freq, __u32 value, __u32 low,
                            __u32 high, const char *edge)
{
    // freq keeps tuner and type from the caller; only the frequency changes here.
    freq.frequency = value;
    int ret = doioctl(node, VIDIOC_S_FREQUENCY, &freq);

    // Legacy rules require EINVAL and stop there, with no read-back.
    if (!current_api(node)) {
        if (ret != EINVAL)
            fail("set %s frequency did not return EINVAL\n", edge);
        return 0;
    }
    if (ret)
        fail("could not set %s frequency (it must be clamped to the range)\n", edge);
    // back is a fresh struct with only tuner and type set, so the read-back reports what the
    // driver holds. For example, with range [1000, 2000], setting 2001 must read back at most
    // 2000.
    struct v4l2_frequency back;
    memset(&back, 0, sizeof(back));
    back.tuner = freq.tuner;
    back.type = freq.type;
    if (doioctl(node, VIDIOC_G_FREQUENCY, &back))
        fail("could not get the frequency after setting %s\n", edge);
    if (back.frequency < low || back.frequency > high)
        fail("%s frequency was not clamped to the range (got %u)\n", edge, back.frequency);
    return 0;
}

/* The sets every tuner and modulator must take: the current frequency,
 * both ends of the range, and just outside both ends. */
static int checkFreqRange(struct node *node, struct v4l2_frequency &freq, __u32 low, __u32 high)
{
    // freq arrives holding the value G_FREQUENCY returned, so the first set writes back the
    // current frequency. On return freq.frequency holds high + 1, the last value tried.
    if (doioctl(node, VIDIOC_S_FREQUENCY, &freq))
        fail("could not set current frequency\n");
    freq.frequency = low;
    if (doioctl(node, VIDIOC_S_FREQUENCY, &freq))
        fail("could not set rangelow frequency\n");
    freq.frequency = high;
    if (doioctl(node, VIDIOC_S_FREQUENCY, &freq))
        fail("could not set rangehigh frequency\n");
    // checkTuner and checkModulator reject rangelow 0 and rangehigh 0xffffffff, the only values
    // for which low - 1 or high + 1 would wrap.
    if (checkFreqOutside(node, freq, low - 1, low, high, "rangelow-1") ||
        checkFreqOutside(node, freq, high + 1, low, high, "rangehigh+1"))
        return 1;
    return 0;
}

// For each tuner counted by testTuner, reads its range and type, validates G_FREQUENCY, and
// requires S_FREQUENCY with type 0 to fail. It then runs the range sets. Afterwards it probes the
// first index past the tuners, unless a modulator owns that index.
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
        // The type of the last tuner is kept to build a plausible frequency for the invalid-index
        // probe. With no tuners it stays ANALOG_TV.
        last_type = tuner.type;

        memset(&freq, 0, sizeof(freq));
        freq.tuner = t;
        // Other nodes send type 0 and let the driver fill it in. The comparison with tuner.type
        // below catches a wrong fill.
        if (node->is_sdr)
            freq.type = tuner.type; /* an SDR node has tuners of two types */
        if (doioctl(node, VIDIOC_G_FREQUENCY, &freq))
            fail("could not get frequency for tuner %d\n", t);
        if (check_0(freq.reserved, sizeof(freq.reserved)))
            fail("reserved was not zeroed\n");
        if (freq.type != V4L2_TUNER_RADIO && freq.type != V4L2_TUNER_ANALOG_TV &&
            !(node->is_sdr && sdr_type(freq.type)))
            fail("returned invalid tuner type %d\n", freq.type);
        if (freq.type == V4L2_TUNER_RADIO && !(node->caps & V4L2_CAP_RADIO))
            fail("radio tuner found but no radio capability set\n");
        if (freq.type != tuner.type)
            fail("frequency tuner type and tuner type mismatch\n");
        if (freq.tuner != t)
            fail("frequency tuner field changed!\n");
        // A frequency of 0 counts as never set.
        if (freq.frequency == 0)
            fail("frequency not set\n");
        // An out-of-range current frequency is only warned about, because checkFreqRange sets
        // valid values right after.
        if (freq.frequency < tuner.rangelow || freq.frequency > tuner.rangehigh)
            dc_warn("returned tuner %d frequency out of range (%d not in [%d...%d])\n", freq.tuner,
                    (int)freq.frequency, (int)tuner.rangelow, (int)tuner.rangehigh);

        // Type 0 is no tuner type, so S_FREQUENCY must refuse it. The real type is restored before
        // the range sets.
        freq.type = 0;
        ret = doioctl(node, VIDIOC_S_FREQUENCY, &freq);
        if (ret != EINVAL)
            fail("did not return EINVAL when passed tuner type 0\n");
        freq.type = tuner.type;
        if (checkFreqRange(node, freq, tuner.rangelow, tuner.rangehigh))
            return 1;
    }

    /* Index t is a modulator's: nothing to probe. */
    if (node->modulators > t)
        return 0;

    memset(&freq, 0, sizeof(freq));
    freq.tuner = t;
    // The probe sends type 0, and G_FREQUENCY at the missing index must fail with EINVAL.
    if (doioctl(node, VIDIOC_G_FREQUENCY, &freq) != EINVAL)
        fail("could get frequency for invalid tuner %d\n", t);
    freq.tuner = t;
    freq.type = last_type;
    /* 400 MHz in 62.5 kHz units for TV, 100 MHz in 62.5 Hz units for radio */
    freq.frequency = last_type == V4L2_TUNER_ANALOG_TV ? 6400 : 1600000;
    // The frequency is a valid-looking one, so an EINVAL here can only come from the index.
    if (doioctl(node, VIDIOC_S_FREQUENCY, &freq) != EINVAL)
        fail("could set frequency for invalid tuner %d\n", t);
    // Both probes run even with no tuners; the result then reports the feature as absent.
    return node->tuners ? 0 : -ENOSYS;
}

// Mirrors checkTuner for a G_MODULATOR answer. Under legacy rules the 16 checked bytes start at
// the type field, so type must be zero there. The type value is checked only under current rules.
static int checkModulator(struct node *node, const struct v4l2_modulator &mod, unsigned m)
{
    bool current = current_api(node);

    if (mod.index != m)
        fail("invalid index\n");
    if (check_ustring(mod.name, sizeof(mod.name)))
        fail("invalid name\n");
    if (current ? check_0(mod.reserved, sizeof(mod.reserved))
                : check_0(reinterpret_cast<const char *>(&mod) + modulator_reserved, 16))
        fail("non-zero reserved fields\n");
    // Modulators are accepted only on radio or SDR nodes.
    if (!node->is_radio && !node->is_sdr)
        fail("currently only radio modulators are supported\n");
    if (current && (node->is_sdr ? !sdr_type(mod.type) : mod.type != V4L2_TUNER_RADIO))
        fail("invalid modulator type %d\n", mod.type);
    if (!fine_units(node, mod.capability))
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

// Enumerates modulators until EINVAL, counting them in node->modulators for testModulatorFreq.
// Each one is also written back unchanged with S_MODULATOR. Returns -ENOSYS when there is none.
int testModulator(struct node *node)
{
    struct v4l2_modulator mod;
    unsigned m = 0;
    bool has_rds = false;
    int ret;

    for (;;) {
        // The reserved area that checkModulator reads depends on the rule set, so the area cleared
        // here does too. Under legacy rules this includes the type field.
        memset(&mod, 0xff, sizeof(mod));
        if (current_api(node))
            memset(mod.reserved, 0, sizeof(mod.reserved));
        else
            memset(reinterpret_cast<char *>(&mod) + modulator_reserved, 0, 16);
        mod.index = m;
        ret = doioctl(node, VIDIOC_G_MODULATOR, &mod);
        if (ret == EINVAL && m == 0)
            return -ENOSYS;
        if (ret == EINVAL)
            break;
        if (ret)
            fail("couldn't get modulator %d\n", m);
        fail_on_endless(m, "modulators");
        if (checkModulator(node, mod, m))
            fail("invalid modulator %d\n", m);
        // Writing back exactly what the driver returned must be accepted.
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

// Like testTunerFreq, but no type checks: freq.type stays 0 from the memset and the driver fills
// it in. The walk covers the modulators counted by testModulator.
int testModulatorFreq(struct node *node)
{
    struct v4l2_frequency freq;
    unsigned m;

    // With no modulators, this memset is what leaves freq clear for the probe below. Otherwise
    // freq carries the type and fields left by the last checkFreqRange.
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
        if (checkFreqRange(node, freq, modulator.rangelow, modulator.rangehigh))
            return 1;
    }

    /* Index m is a tuner's: nothing to probe. */
    if (node->tuners > m)
        return 0;

    // A separate struct is used so that freq keeps the last modulator's type for the S_FREQUENCY
    // probe.
    struct v4l2_frequency probe;
    memset(&probe, 0, sizeof(probe));
    probe.tuner = m;
    if (doioctl(node, VIDIOC_G_FREQUENCY, &probe) != EINVAL)
        fail("could get frequency for invalid modulator %d\n", m);
    freq.tuner = m;
    freq.frequency = 1600000; /* 100 MHz in 62.5 Hz units */
    if (doioctl(node, VIDIOC_S_FREQUENCY, &freq) != EINVAL)
        fail("could set frequency for invalid modulator %d\n", m);
    // Both probes run even with no modulators, and -ENOSYS then reports the feature as absent.
    return node->modulators ? 0 : -ENOSYS;
}

/* ---- Video inputs and outputs with their audio ------------------------- */

static int checkInputAudio(const struct v4l2_audio &audio, unsigned i)
{
    if (audio.index != i)
        fail("invalid index\n");
    if (check_ustring(audio.name, sizeof(audio.name)))
        fail("invalid name\n");
    // Only the STEREO and AVL capability bits are allowed.
    if (audio.capability & ~(V4L2_AUDCAP_STEREO | V4L2_AUDCAP_AVL))
        fail("invalid capabilities\n");
    if (audio.mode > V4L2_AUDMODE_AVL)
        fail("invalid mode\n");
    // A non-zero mode is allowed only when AVL is offered. For example, capability STEREO with
    // mode AVL fails.
    if (!(audio.capability & V4L2_AUDCAP_AVL) && audio.mode)
        fail("mode != 0\n");
    if (check_0(audio.reserved, sizeof(audio.reserved)))
        fail("non-zero reserved fields\n");
    return 0;
}

/* An audio output has no capability or mode bit. */
static int checkOutputAudio(const struct v4l2_audioout &audioout, unsigned o)
{
    if (audioout.index != o)
        fail("invalid index\n");
    if (check_ustring(audioout.name, sizeof(audioout.name)))
        fail("invalid name\n");
    // Both fields must read as zero.
    if (audioout.capability)
        fail("invalid capabilities\n");
    if (audioout.mode)
        fail("invalid mode\n");
    if (check_0(audioout.reserved, sizeof(audioout.reserved)))
        fail("non-zero reserved fields\n");
    return 0;
}

// Status bits rejected under legacy rules. The current mask below clears two of them from it.
static const __u32 invalid_input_status = 0xf8f8fcc8;
/* Current interface: NO_V_LOCK and NO_STD_LOCK are defined too. */
static const __u32 current_invalid_input_status =
    invalid_input_status & ~(V4L2_IN_ST_NO_V_LOCK | V4L2_IN_ST_NO_STD_LOCK);
// Status bits rejected under either rule set.
static const __u32 deprecated_input_status = 0x02070000;

/* Legacy capability bits: presets, custom timings, standards. Current:
 * DV timings, standards, native size (presets are gone). */
static const __u32 legacy_io_caps = 0x7;
// A capability bit outside the set for the active rule set fails checkIo.
static const __u32 current_io_caps =
    V4L2_IN_CAP_DV_TIMINGS | V4L2_IN_CAP_STD | V4L2_IN_CAP_NATIVE_SIZE;

static int checkInputStatus(const struct node *node, __u32 status)
{
    // The mask depends on which rule set applies.
    if (status & (current_api(node) ? current_invalid_input_status : invalid_input_status))
        fail("invalid status\n");
    if (status & deprecated_input_status)
        fail("use of deprecated digital video status\n");
    return 0;
}

/* What differs between the two sides. Messages name the side with `what`
 * ("input") and its request with `upper` ("INPUT"). */
template <class Rec, class AudioRec>
struct io_side {
    // The first string fills "%s" in messages, and the second is spliced into request names such
    // as G_%s.
    const char *what;
    const char *upper;
    // Request codes sent through doioctl_name together with the label of the same name.
    unsigned long g_req, s_req, enum_req;
    const char *g_label, *s_label, *enum_label;
    unsigned long enum_audio_req, g_audio_req, s_audio_req;
    const char *enum_audio_label, *g_audio_label, *s_audio_label;
    const char *g_audio_name; /* "G_AUDIO" */
    // Pointers to node counters. testIo increments count and testEnumAudio increments audio_count,
    // and later steps read both back through node->*.
    unsigned node::*count;
    unsigned node::*audio_count;
    unsigned node::*link_count; /* tuners or modulators */
    bool node::*has_side;       /* has_inputs or has_outputs */
    // checkIo reads the linked tuner or modulator index through this member pointer.
    __u32 Rec::*link;           /* tuner or modulator field */
    const char *link_name;      /* "tuner" or "modulator" */
    // A record of this type must link to no tuner or modulator.
    __u32 local_type;           /* CAMERA or ANALOG: no tuner/modulator */
    // Under legacy rules checkIo uses 2 as the highest type instead.
    __u32 current_last_type;    /* highest valid type, current interface */
    // Used by testEnumAudio on enumerated records and by checkAudioSet on the current one.
    int (*check_audio)(const AudioRec &audio, unsigned index);
    /* Input side: the status field (nullptr on the output side). */
    __u32 Rec::*status;
    /* Input side: G_INPUT errors fail; output side: they are passed on. */
    bool g_error_fails;
    /* Input side: only EINVAL ends the enumeration; output side: any error. */
    bool enum_einval_only;
};

// One instantiation per side. The templates below take either table.
typedef io_side<v4l2_input, v4l2_audio> input_side;
typedef io_side<v4l2_output, v4l2_audioout> output_side;

// The initialisers are positional, so each value must sit at its field's place in io_side.
// Swapping two labels or two requests still compiles but mislabels messages.
static const input_side inputs = {
    "input",
    "INPUT",
    VIDIOC_G_INPUT,
    VIDIOC_S_INPUT,
    VIDIOC_ENUMINPUT,
    "VIDIOC_G_INPUT",
    "VIDIOC_S_INPUT",
    "VIDIOC_ENUMINPUT",
    VIDIOC_ENUMAUDIO,
    VIDIOC_G_AUDIO,
    VIDIOC_S_AUDIO,
    "VIDIOC_ENUMAUDIO",
    "VIDIOC_G_AUDIO",
    "VIDIOC_S_AUDIO",
    "G_AUDIO",
    &node::inputs,
    &node::audio_inputs,
    &node::tuners,
    &node::has_inputs,
    &v4l2_input::tuner,
    "tuner",
    V4L2_INPUT_TYPE_CAMERA,
    V4L2_INPUT_TYPE_TOUCH,
    checkInputAudio,
    &v4l2_input::status,
    true,
    true,
};

// status is nullptr, so checkIo skips the status check. A G_OUTPUT error other than EINVAL is
// returned unchanged, and any ENUMOUTPUT error ends the enumeration.
static const output_side outputs = {
    "output",
    "OUTPUT",
    VIDIOC_G_OUTPUT,
    VIDIOC_S_OUTPUT,
    VIDIOC_ENUMOUTPUT,
    "VIDIOC_G_OUTPUT",
    "VIDIOC_S_OUTPUT",
    "VIDIOC_ENUMOUTPUT",
    VIDIOC_ENUMAUDOUT,
    VIDIOC_G_AUDOUT,
    VIDIOC_S_AUDOUT,
    "VIDIOC_ENUMAUDOUT",
    "VIDIOC_G_AUDOUT",
    "VIDIOC_S_AUDOUT",
    "G_AUDOUT",
    &node::outputs,
    &node::audio_outputs,
    &node::modulators,
    &node::has_outputs,
    &v4l2_output::modulator,
    "modulator",
    V4L2_OUTPUT_TYPE_ANALOG,
    V4L2_OUTPUT_TYPE_ANALOGVGAOVERLAY,
    checkOutputAudio,
    nullptr,
    false,
    false,
};

// Enumerates a side's audio records from index 0 until EINVAL, checking each one and counting it
// in audio_count. checkIo's audioset mask and checkAudioSet depend on this count, so this must run
// first. Returns -ENOSYS when index 0 fails, and requires CAP_AUDIO once any record is found.
template <class Rec, class AudioRec>
static int testEnumAudio(struct node *node, const io_side<Rec, AudioRec> &side)
{
    AudioRec audio;
    unsigned i = 0;
    int ret;

    for (;;) {
        // Unlike testTuner, reserved is not cleared first, so the driver itself must zero it for
        // check_audio to pass.
        memset(&audio, 0xff, sizeof(audio));
        audio.index = i;
        ret = doioctl_name(node, side.enum_audio_req, &audio, side.enum_audio_label);
        if (ret == EINVAL && i == 0)
            return -ENOSYS;
        if (ret == EINVAL)
            break;
        if (ret)
            fail("could not enumerate audio %s %d\n", side.what, i);
        // The temporary string lives until the end of the full expression, so the c_str pointer
        // stays valid during the call.
        fail_on_endless(i, ("audio " + std::string(side.what) + "s").c_str());
        if (side.check_audio(audio, i))
            fail("invalid attributes for audio %s %d\n", side.what, i);
        node->*side.audio_count += 1;
        i++;
    }
    if (!(node->caps & V4L2_CAP_AUDIO))
        fail("audio %ss reported, but no CAP_AUDIO set\n", side.what);
    return 0;
}

int testEnumInputAudio(struct node *node) { return testEnumAudio(node, inputs); }

int testEnumOutputAudio(struct node *node) { return testEnumAudio(node, outputs); }

template <class Rec, class AudioRec>
static int checkIo(struct node *node, const io_side<Rec, AudioRec> &side, const Rec &rec,
                   unsigned i)
{
    bool current = current_api(node);
    // The valid audioset bits come from the enumerated audio count. For example, 3 audio inputs
    // give 0x7, so an audioset of 0x9 fails on bit 3. With a count of 0, any audioset bit fails.
    __u32 audio_mask = low_bits(node->*side.audio_count);
    __u32 last_type = current ? side.current_last_type : 2;
    __u32 link = rec.*side.link;

    if (rec.index != i)
        fail("invalid index\n");
    if (check_ustring(rec.name, sizeof(rec.name)))
        fail("invalid name\n");
    // Type 0 is invalid, and so is any type above the highest one for the active rule set.
    if (rec.type < 1 || rec.type > last_type)
        fail("invalid type\n");
    if (rec.type == side.local_type && link)
        fail("invalid %s\n", side.link_name);
    // std must be non-zero exactly when CAP_STD is set.
    if (!(rec.capabilities & V4L2_IN_CAP_STD) && rec.std)
        fail("invalid std\n");
    if ((rec.capabilities & V4L2_IN_CAP_STD) && !rec.std)
        fail("std == 0\n");
    if (rec.capabilities & ~(current ? current_io_caps : legacy_io_caps))
        fail("invalid capabilities\n");
    if (check_0(rec.reserved, sizeof(rec.reserved)))
        fail("non-zero reserved fields\n");
    if (side.status && checkInputStatus(node, rec.*side.status))
        return 1;
    if (rec.audioset & ~audio_mask)
        fail("invalid audioset\n");
    // Link 0 is never range-checked. A non-zero link must name a counted tuner or modulator; with
    // one tuner, link 1 fails.
    if (link && link >= node->*side.link_count)
        fail("invalid %s\n", side.link_name);
    return 0;
}

// Reads the current selection once. If G_ is unsupported, ENUM and S_ must be unsupported too.
// Otherwise each entry is enumerated, selected, checked and counted. The first missing index must
// be refused, and the original selection is restored before the count is compared with the
// capability flag.
template <class Rec, class AudioRec>
static int testIo(struct node *node, const io_side<Rec, AudioRec> &side)
{
    Rec descr;
    int cur = preset_value;
    int value;
    unsigned i = 0;
    int ret = doioctl_name(node, side.g_req, &cur, side.g_label);

    // Index 0 is enough to show that ENUM is supported.
    if (ret == EINVAL) {
        memset(&descr, 0xff, sizeof(descr));
        descr.index = 0;
        if (doioctl_name(node, side.enum_req, &descr, side.enum_label) != EINVAL)
            fail("G_%s not supported, but ENUM%s is\n", side.upper, side.upper);
        value = 0;
        if (doioctl_name(node, side.s_req, &value, side.s_label) != EINVAL)
            fail("G_%s not supported, but S_%s is\n", side.upper, side.upper);
        return -ENOSYS;
    }
    // Output side: errors other than EINVAL become the test result unchanged.
    if (ret && !side.g_error_fails)
        return ret;
    if (ret)
        fail("could not get current %s\n", side.what);
    if (cur == (int)preset_value)
        fail("VIDIOC_G_%s didn't fill in the %s\n", side.upper, side.what);
    // Input side only: a radio node must not offer inputs.
    if (side.g_error_fails && node->is_radio)
        fail("radio can't have %s support\n", side.what);
    for (;;) {
        memset(&descr, 0xff, sizeof(descr));
        descr.index = i;
        ret = doioctl_name(node, side.enum_req, &descr, side.enum_label);
        // Input side: only EINVAL ends the loop and other errors fail. Output side: any error ends
        // the loop.
        if (ret == EINVAL || (ret && !side.enum_einval_only))
            break;
        if (ret)
            fail("could not enumerate %s %d\n", side.what, i);
        fail_on_endless(i, (std::string(side.what) + "s").c_str());
        value = i;
        if (doioctl_name(node, side.s_req, &value, side.s_label))
            fail("could not set %s to %d\n", side.what, i);
        // S_ writes through a pointer, so the index it was given must still be there afterwards.
        if (value != (int)i)
            fail("%s set to %d, but becomes %d?!\n", side.what, i, value);
        // The attributes are checked after the entry is selected.
        if (checkIo(node, side, descr, i))
            fail("invalid attributes for %s %d\n", side.what, i);
        node->*side.count += 1;
        i++;
    }
    // i now equals the count, the first index that must be refused with EINVAL.
    value = i;
    if (doioctl_name(node, side.s_req, &value, side.s_label) != EINVAL)
        fail("could set %s to invalid %s %d\n", side.what, side.what, i);
    // Restores the selection found at the start so later tests see the node as it was.
    if (doioctl_name(node, side.s_req, &cur, side.s_label))
        fail("couldn't set %s to the original %s %d\n", side.what, side.what, cur);
    if (node->*side.count && !(node->*side.has_side))
        fail("%ss found, but no %s capabilities set\n", side.what, side.what);
    if (!(node->*side.count) && node->*side.has_side)
        fail("no %ss found, but %s capabilities set\n", side.what, side.what);
    return 0;
}

int testInput(struct node *node) { return testIo(node, inputs); }

int testOutput(struct node *node) { return testIo(node, outputs); }

// With an empty audioset, G_ audio must fail with EINVAL. Otherwise it must report a valid current
// entry. Then S_ audio is tried for indices 0 through count inclusive: indices in audioset must
// succeed and all others must get EINVAL. For example, count 2 and audioset 0x1 accept 0 and
// refuse 1 and 2.
template <class Rec, class AudioRec>
static int checkAudioSet(struct node *node, const io_side<Rec, AudioRec> &side, __u32 audioset)
{
    unsigned count = node->*side.audio_count;
    AudioRec audio;
    int ret;

    memset(&audio, 0xff, sizeof(audio));
    ret = doioctl_name(node, side.g_audio_req, &audio, side.g_audio_label);
    if (audioset == 0 && ret != EINVAL)
        fail("No audio %ss, but %s did not return EINVAL\n", side.what, side.g_audio_name);
    if (audioset) {
        if (ret)
            fail("Audio %ss, but %s returned an error\n", side.what, side.g_audio_name);
        if (audio.index >= count)
            fail("invalid current audio %s %d\n", side.what, audio.index);
        if (side.check_audio(audio, audio.index))
            fail("invalid attributes for audio %s %d\n", side.what, audio.index);
    }

    for (unsigned a = 0; a <= count; a++) {
        memset(&audio, 0xff, sizeof(audio));
        // Only the index is meant to matter, so reserved and mode are cleared and the rest stays
        // 0xff.
        memset(audio.reserved, 0, sizeof(audio.reserved));
        audio.index = a;
        audio.mode = 0;
        ret = doioctl_name(node, side.s_audio_req, &audio, side.s_audio_label);
        if (!has_bit(audioset, a) && ret != EINVAL)
            fail("can set invalid audio %s %d\n", side.what, a);
        if (has_bit(audioset, a) && ret)
            fail("can't set valid audio %s %d\n", side.what, a);
    }
    return 0;
}

/* Selects every input or output and checks its audio; 0 when done. */
template <class Rec, class AudioRec>
static int checkEachAudioSet(struct node *node, const io_side<Rec, AudioRec> &side)
{
    // Audio records without any video input or output are an error.
    if (node->*side.audio_count && !(node->*side.count))
        fail("audio %ss found but no video %ss?!\n", side.what, side.what);

    for (unsigned i = 0; i < node->*side.count; i++) {
        int value = i;
        Rec rec;

        // G_ audio and S_ audio in checkAudioSet act on the current selection, so this entry must
        // be selected before its audioset is checked.
        if (doioctl_name(node, side.s_req, &value, side.s_label))
            fail("could not select %s %d\n", side.what, i);
        memset(&rec, 0xff, sizeof(rec));
        rec.index = i;
        if (doioctl_name(node, side.enum_req, &rec, side.enum_label))
            fail("could not enumerate %s %d\n", side.what, i);
        if (checkAudioSet(node, side, rec.audioset))
            fail("invalid audioset for %s %d\n", side.what, i);
    }
    return 0;
}

/*
 * Under the current rules the input or output selected at the start is
 * selected again at the end: current drivers tie more to the selected input
 * (VBI formats, for one), and later tests should find the node as it was.
 */
template <class Rec, class AudioRec>
static int checkEachAudioSetKeeping(struct node *node, const io_side<Rec, AudioRec> &side)
{
    // -1 means nothing to restore. Under legacy rules the selection is never read, so it is never
    // put back.
    int cur = -1;

    if (current_api(node) && doioctl_name(node, side.g_req, &cur, side.g_label))
        cur = -1;
    int ret = checkEachAudioSet(node, side);
    if (cur >= 0)
        doioctl_name(node, side.s_req, &cur, side.s_label);
    return ret;
}

int testInputAudio(struct node *node)
{
    if (checkEachAudioSetKeeping(node, inputs))
        return 1;
    // -ENOSYS when no audio input was enumerated.
    return node->audio_inputs ? 0 : -ENOSYS;
}

int testOutputAudio(struct node *node)
{
    if (checkEachAudioSetKeeping(node, outputs))
        return 1;
    if (node->audio_outputs)
        return 0;
    // CAP_AUDIO without any audio input or output fails. Otherwise a node with no audio outputs
    // reports the feature as absent.
    if (!node->audio_inputs && (node->caps & V4L2_CAP_AUDIO))
        fail("no audio inputs or outputs reported, but CAP_AUDIO set\n");
    return -ENOSYS;
}
