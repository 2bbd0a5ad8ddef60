/* Video inputs and outputs of a simulated node, with their audio. */
#pragma once

#include <linux/videodev2.h>
#include <vector>

struct sim_io_state {
    std::vector<v4l2_input> inputs; /* no inputs: the input requests are absent */
    __u32 cur_input = 0;
    std::vector<v4l2_audio> audio_inputs;
    __u32 cur_audio_input = 0;

    std::vector<v4l2_output> outputs;
    __u32 cur_output = 0;
    std::vector<v4l2_audioout> audio_outputs;
    __u32 cur_audio_output = 0;

    bool output_selected = false; /* the last selection was an output */
};
