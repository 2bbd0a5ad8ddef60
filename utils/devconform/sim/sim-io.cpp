/*
 * Video inputs and outputs with their audio inputs and outputs. The audio
 * requests act on the current video input (output): its audioset says which
 * audio inputs (outputs) may be selected.
 */
#include <cerrno>
#include <cstddef>
#include <type_traits>

#include "sim.h"

/* One side of the node: video inputs with audio inputs, or the outputs. */
template <class Video, class Audio>
struct io_side {
    std::vector<Video> sim_io_state::*videos;
    __u32 sim_io_state::*cur;
    std::vector<Audio> sim_io_state::*audios;
    __u32 sim_io_state::*cur_audio;
};

static constexpr io_side<v4l2_input, v4l2_audio> inputs = {
    &sim_io_state::inputs, &sim_io_state::cur_input, &sim_io_state::audio_inputs,
    &sim_io_state::cur_audio_input};
static constexpr io_side<v4l2_output, v4l2_audioout> outputs = {
    &sim_io_state::outputs, &sim_io_state::cur_output, &sim_io_state::audio_outputs,
    &sim_io_state::cur_audio_output};

/* Is audio entry a of the list in the audioset? */
static bool in_audioset(__u32 audioset, __u32 a, size_t count)
{
    return a < count && a < 32 && (audioset >> a & 1);
}

/* G_INPUT / G_OUTPUT */
template <const auto &side>
static int get_video(sim_device &dev, void *arg)
{
    const sim_io_state &io = dev.state.io;

    if ((io.*side.videos).empty())
        return ENOTTY;
    *static_cast<__u32 *>(arg) = io.*side.cur;
    return 0;
}

/* S_INPUT / S_OUTPUT: select a video entry and keep the audio valid. */
template <const auto &side>
static int set_video(sim_device &dev, void *arg)
{
    sim_io_state &io = dev.state.io;
    const auto &videos = io.*side.videos;
    size_t audio_count = (io.*side.audios).size();
    __u32 index = *static_cast<__u32 *>(arg);

    if (videos.empty())
        return ENOTTY;
    if (index >= videos.size())
        return EINVAL;
    io.*side.cur = index;
    /* The standard, preset and timing requests act on the side selected last. */
    io.output_selected =
        std::is_same_v<std::remove_cvref_t<decltype(side)>, std::remove_cvref_t<decltype(outputs)>>;
    __u32 &cur_audio = io.*side.cur_audio;
    __u32 audioset = videos[index].audioset;
    if (!in_audioset(audioset, cur_audio, audio_count)) {
        cur_audio = 0;
        while (cur_audio < audio_count && !in_audioset(audioset, cur_audio, audio_count))
            cur_audio++;
    }
    return 0;
}

/* ENUMINPUT / ENUMOUTPUT */
template <const auto &side>
static int enum_video(sim_device &dev, void *arg)
{
    const auto &videos = dev.state.io.*side.videos;

    return videos.empty() ? ENOTTY : sim_enum_entry(videos, arg);
}

/* ENUMAUDIO / ENUMAUDOUT */
template <const auto &side>
static int enum_audio(sim_device &dev, void *arg)
{
    const auto &audios = dev.state.io.*side.audios;

    return audios.empty() ? ENOTTY : sim_enum_entry(audios, arg);
}

/* G_AUDIO / G_AUDOUT: the current audio entry, when the video has audio. */
template <const auto &side>
static int get_audio(sim_device &dev, void *arg)
{
    const sim_io_state &io = dev.state.io;
    const auto &videos = io.*side.videos;
    const auto &audios = io.*side.audios;
    __u32 cur = io.*side.cur, cur_audio = io.*side.cur_audio;

    if (audios.empty())
        return ENOTTY;
    if (cur >= videos.size() || !in_audioset(videos[cur].audioset, cur_audio, audios.size()))
        return EINVAL;
    auto *rec = static_cast<typename std::remove_cvref_t<decltype(audios)>::value_type *>(arg);
    *rec = audios[cur_audio];
    rec->index = cur_audio;
    return 0;
}

/* S_AUDIO / S_AUDOUT: select an audio entry of the current video's set. */
template <const auto &side>
static int set_audio(sim_device &dev, void *arg)
{
    sim_io_state &io = dev.state.io;
    const auto &videos = io.*side.videos;
    const auto &audios = io.*side.audios;
    __u32 cur = io.*side.cur;
    __u32 index = static_cast<const v4l2_audio *>(arg)->index;

    if (audios.empty())
        return ENOTTY;
    if (cur >= videos.size() || !in_audioset(videos[cur].audioset, index, audios.size()))
        return EINVAL;
    io.*side.cur_audio = index;
    return 0;
}

/* Both audio records start with their index. */
static_assert(offsetof(v4l2_audio, index) == 0 && offsetof(v4l2_audioout, index) == 0);

static const sim_request requests[] = {
    {VIDIOC_G_INPUT, "VIDIOC_G_INPUT", get_video<inputs>},
    {VIDIOC_S_INPUT, "VIDIOC_S_INPUT", set_video<inputs>},
    {VIDIOC_ENUMINPUT, "VIDIOC_ENUMINPUT", enum_video<inputs>},
    {VIDIOC_ENUMAUDIO, "VIDIOC_ENUMAUDIO", enum_audio<inputs>},
    {VIDIOC_G_AUDIO, "VIDIOC_G_AUDIO", get_audio<inputs>},
    {VIDIOC_S_AUDIO, "VIDIOC_S_AUDIO", set_audio<inputs>},
    {VIDIOC_G_OUTPUT, "VIDIOC_G_OUTPUT", get_video<outputs>},
    {VIDIOC_S_OUTPUT, "VIDIOC_S_OUTPUT", set_video<outputs>},
    {VIDIOC_ENUMOUTPUT, "VIDIOC_ENUMOUTPUT", enum_video<outputs>},
    {VIDIOC_ENUMAUDOUT, "VIDIOC_ENUMAUDOUT", enum_audio<outputs>},
    {VIDIOC_G_AUDOUT, "VIDIOC_G_AUDOUT", get_audio<outputs>},
    {VIDIOC_S_AUDOUT, "VIDIOC_S_AUDOUT", set_audio<outputs>},
};

extern const sim_family sim_io_family = {"io", requests, sizeof(requests) / sizeof(requests[0])};
