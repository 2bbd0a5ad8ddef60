/* Tuners, modulators and their frequencies. */
#include <cerrno>
#include <cstring>

#include "sim.h"

// Highest audio mode S_TUNER takes; an audmode above it is refused with EINVAL and the tuner keeps
// its old mode.
static const __u32 max_audmode = V4L2_TUNER_MODE_LANG1_LANG2;

/* G_TUNER / G_MODULATOR: the description of entry `index`. */
template <class Entry>
static int get_desc(const std::vector<Entry> &list, void *arg)
{
    // The record type follows the entry type: v4l2_tuner for sim_tuner and v4l2_modulator for
    // sim_modulator, so one template serves both get requests.
    auto *desc = static_cast<decltype(Entry::desc) *>(arg);
    __u32 index = desc->index;

    // An empty list means the node has no such device, so the request itself is unknown (ENOTTY)
    // rather than out of range.
    if (list.empty())
        return ENOTTY;
    if (index >= list.size())
        return EINVAL;
    *desc = list[index].desc;
    // The stored description may carry any index, so the index asked for is put back and the
    // caller sees its own.
    desc->index = index;
    return 0;
}

static int g_tuner(sim_device &dev, void *arg) { return get_desc(dev.state.tuner.tuners, arg); }

static int s_tuner(sim_device &dev, void *arg)
{
    sim_tuner_state &s = dev.state.tuner;
    const v4l2_tuner *tuner = static_cast<const v4l2_tuner *>(arg);

    if (s.tuners.empty())
        return ENOTTY;
    if (tuner->index >= s.tuners.size() || tuner->audmode > max_audmode)
        return EINVAL;
    // Only audmode is taken from the caller; every other field of the stored description stays as
    // configured.
    s.tuners[tuner->index].desc.audmode = tuner->audmode;
    return 0;
}

static int g_modulator(sim_device &dev, void *arg)
{
    return get_desc(dev.state.tuner.modulators, arg);
}

static int s_modulator(sim_device &dev, void *arg)
{
    sim_tuner_state &s = dev.state.tuner;
    const v4l2_modulator *mod = static_cast<const v4l2_modulator *>(arg);

    if (s.modulators.empty())
        return ENOTTY;
    if (mod->index >= s.modulators.size())
        return EINVAL;
    v4l2_modulator &desc = s.modulators[mod->index].desc;
    // Only the stereo and RDS subchannel bits are kept, and any other bit the caller sets is
    // dropped.
    desc.txsubchans = mod->txsubchans & (V4L2_TUNER_SUB_STEREO | V4L2_TUNER_SUB_RDS);
    return 0;
}

/* What a frequency request's `tuner` field addresses. */
struct freq_target {
    __u32 *frequency;
    __u32 type; /* 0: any type is accepted (modulators) */
    __u32 rangelow, rangehigh;
};

static bool find_target(sim_tuner_state &s, __u32 index, freq_target &t)
{
    // Tuners are searched first, so an index valid in both lists always resolves to the tuner.
    if (index < s.tuners.size()) {
        sim_tuner &tuner = s.tuners[index];

        t = {&tuner.frequency, tuner.desc.type, tuner.desc.rangelow, tuner.desc.rangehigh};
        return true;
    }
    if (index < s.modulators.size()) {
        sim_modulator &mod = s.modulators[index];

        // Type 0 marks a modulator: G_FREQUENCY reports it as radio, and S_FREQUENCY skips the
        // type check for it.
        t = {&mod.frequency, 0, mod.desc.rangelow, mod.desc.rangehigh};
        return true;
    }
    return false;
}

static int g_frequency(sim_device &dev, void *arg)
{
    sim_tuner_state &s = dev.state.tuner;
    v4l2_frequency *freq = static_cast<v4l2_frequency *>(arg);
    freq_target t;

    // ENOTTY only when both lists are empty; an index that matches neither list is EINVAL.
    if (s.tuners.empty() && s.modulators.empty())
        return ENOTTY;
    if (!find_target(s, freq->tuner, t))
        return EINVAL;
    freq->type = t.type ? t.type : (__u32)V4L2_TUNER_RADIO;
    freq->frequency = *t.frequency;
    // The caller's bytes would otherwise stay in reserved in the record that goes back, so it is
    // cleared here.
    memset(freq->reserved, 0, sizeof(freq->reserved));
    return 0;
}

static int s_frequency(sim_device &dev, void *arg)
{
    sim_tuner_state &s = dev.state.tuner;
    const v4l2_frequency *freq = static_cast<const v4l2_frequency *>(arg);
    freq_target t;

    if (s.tuners.empty() && s.modulators.empty())
        return ENOTTY;
    if (!find_target(s, freq->tuner, t))
        return EINVAL;
    // A tuner needs the caller's type to equal its own, then the range check includes both ends,
    // so rangelow and rangehigh themselves are accepted.
    if (t.type && freq->type != t.type)
        return EINVAL;
    if (freq->frequency < t.rangelow || freq->frequency > t.rangehigh)
        return EINVAL;
    *t.frequency = freq->frequency;
    return 0;
}

static const sim_request requests[] = {
    {VIDIOC_G_TUNER, "VIDIOC_G_TUNER", g_tuner},
    {VIDIOC_S_TUNER, "VIDIOC_S_TUNER", s_tuner},
    {VIDIOC_G_MODULATOR, "VIDIOC_G_MODULATOR", g_modulator},
    {VIDIOC_S_MODULATOR, "VIDIOC_S_MODULATOR", s_modulator},
    {VIDIOC_G_FREQUENCY, "VIDIOC_G_FREQUENCY", g_frequency},
    {VIDIOC_S_FREQUENCY, "VIDIOC_S_FREQUENCY", s_frequency},
};

extern const sim_family sim_tuner_family = {"tuner", requests,
                                            sizeof(requests) / sizeof(requests[0])};
