/* Video outputs and audio outputs of v4l2-test-input-output. */
#include <cerrno>
#include <gtest/gtest.h>

#include "io-helpers.h"

// Runs testEnumOutputAudio, testOutput and testOutputAudio against simulated nodes from row
// tables, checking the return value and the exact failure text. The rows follow the same pattern
// as the other fault tables: a node, a breaker applied to the simulated device, the checker, the
// expected return and the expected output. bad_audio, bad_output and bad_audioset append the
// summary line that names the failing audio output or output. Two tests at the end check the
// output counts recorded on the node and which output each checker leaves selected.
static const unsigned long ENUMAUDOUT = VIDIOC_ENUMAUDOUT, G_AUDOUT = VIDIOC_G_AUDOUT,
                           S_AUDOUT = VIDIOC_S_AUDOUT;
static const unsigned long G_OUTPUT = VIDIOC_G_OUTPUT, S_OUTPUT = VIDIOC_S_OUTPUT,
                           ENUMOUTPUT = VIDIOC_ENUMOUTPUT;

// The failing check's line comes first, then the summary naming audio output o. current_attributes
// reuses this inside bad_audioset because the G_AUDOUT record goes through the same attribute
// checks.
static std::string bad_audio(const char *text, unsigned o)
{
    return io_fail(text) + io_fail(strf("invalid attributes for audio output %u\n", o));
}

static std::string bad_output(const char *text, unsigned o)
{
    return io_fail(text) + io_fail(strf("invalid attributes for output %u\n", o));
}

// Takes lines that are already built, so that it can wrap a single io_fail line or a two-line
// bad_audio result.
static std::string bad_audioset(const std::string &lines, unsigned o)
{
    return lines + io_fail(strf("invalid audioset for output %u\n", o));
}

// Every output's audioset is cleared together with the list, so that no output refers to an audio
// output that no longer exists. Audio inputs are left in place.
static void no_audio_outputs(sim_device &d)
{
    d.state.io.audio_outputs.clear();
    for (v4l2_output &out : d.state.io.outputs)
        out.audioset = 0;
}

// Per the rows, "stereo" is not a valid capability for an audio output and mode must stay 0. The
// capability check runs before the mode check. endless grows the list without limit, and the
// checker stops at its bound with the bound_text line.
static const std::vector<fault_case> enum_audout_rows = {
    {"pass", "video", nullptr, testEnumOutputAudio, 0, ""},
    {"none", "radio", nullptr, testEnumOutputAudio, -ENOSYS, ""},
    {"error", "video", add_fault(sim_fail_with(ENUMAUDOUT, EIO)), testEnumOutputAudio, 1,
     io_fail("could not enumerate audio output 0\n")},
    /* checkOutputAudio, in order */
    {"index", "video", add_fault(sim_write_field(ENUMAUDOUT, SIM_FIELD(v4l2_audioout, index), 5)),
     testEnumOutputAudio, 1, bad_audio("invalid index\n", 0)},
    {"name_unwritten", "video",
     add_fault(sim_leave_unwritten(ENUMAUDOUT, SIM_FIELD(v4l2_audioout, name))),
     testEnumOutputAudio, 1, bad_audio("invalid name\n", 0)},
    {"stereo_capability", "video",
     audio_out(1, [](v4l2_audioout &a) { a.capability = V4L2_AUDCAP_STEREO; }), testEnumOutputAudio,
     1, bad_audio("invalid capabilities\n", 1)},
    {"mode", "video", audio_out(1, [](v4l2_audioout &a) { a.mode = 1; }), testEnumOutputAudio, 1,
     bad_audio("invalid mode\n", 1)},
    {"capability_before_mode", "video",
     audio_out(1,
               [](v4l2_audioout &a) {
                   a.capability = V4L2_AUDCAP_STEREO;
                   a.mode = 1;
               }),
     testEnumOutputAudio, 1, bad_audio("invalid capabilities\n", 1)},
    {"reserved", "video",
     add_fault(sim_write_field(ENUMAUDOUT, SIM_FIELD(v4l2_audioout, reserved), 1)),
     testEnumOutputAudio, 1, bad_audio("non-zero reserved fields\n", 0)},
    {"no_cap_audio", "video", set_caps(V4L2_CAP_AUDIO, 0), testEnumOutputAudio, 1,
     io_fail("audio outputs reported, but no CAP_AUDIO set\n"), true},
    {"endless", "video", [](sim_device &d) { grow_endless(d.state.io.audio_outputs); },
     testEnumOutputAudio, 1, io_fail(bound_text("audio outputs"))},
};
// Turns enum_audout_rows into the EnumOutputAudioFaults tests.
FAULT_TABLE(EnumOutputAudioFaults, enum_audout_rows);

// With G_OUTPUT and ENUMOUTPUT both refused, only S_OUTPUT still answers, which gives the second
// "not supported" line. enum_error_ends_then_probe fails enumeration at index 2, so the later
// probe of index 2 as an invalid output is accepted. restore_fails starts on output 1. The first
// three S_OUTPUT calls set outputs 0-2 and the 4th probes invalid output 3, so the failing 5th
// call is the restore.
static const std::vector<fault_case> output_rows = {
    {"pass", "video", nullptr, testOutput, 0, ""},
    {"none", "radio", nullptr, testOutput, -ENOSYS, ""},
    {"no_g_output_but_enumoutput", "video", add_fault(sim_fail_with(G_OUTPUT, EINVAL)), testOutput,
     1, io_fail("G_OUTPUT not supported, but ENUMOUTPUT is\n")},
    {"no_g_output_but_s_output", "video",
     both(add_fault(sim_fail_with(G_OUTPUT, EINVAL)), add_fault(sim_fail_with(ENUMOUTPUT, EINVAL))),
     testOutput, 1, io_fail("G_OUTPUT not supported, but S_OUTPUT is\n")},
    /* Unlike G_INPUT: the error number is the result, without a line. */
    {"g_output_error_passed_through", "video", add_fault(sim_fail_with(G_OUTPUT, EBUSY)),
     testOutput, EBUSY, ""},
    {"g_output_unwritten", "video", add_fault(sim_leave_unwritten(G_OUTPUT, 0, sizeof(int))),
     testOutput, 1, io_fail("VIDIOC_G_OUTPUT didn't fill in the output\n")},
    /* Any ENUMOUTPUT error ends the enumeration; index 2 is then invalid. */
    {"enum_error_ends_then_probe", "video",
     add_fault(sim_at_index(sim_fail_with(ENUMOUTPUT, EIO), 2)), testOutput, 1,
     io_fail("could set output to invalid output 2\n")},
    {"s_output_error", "video", add_fault(sim_at_index(sim_fail_with(S_OUTPUT, EIO), 1)),
     testOutput, 1, io_fail("could not set output to 1\n")},
    {"s_output_hands_back_other", "video",
     add_fault(sim_at_index(sim_write_field(S_OUTPUT, 0, 4, 2), 1)), testOutput, 1,
     io_fail("output set to 1, but becomes 2?!\n")},
    /* checkOutput, in order */
    {"index", "video", add_fault(sim_write_field(ENUMOUTPUT, SIM_FIELD(v4l2_output, index), 9)),
     testOutput, 1, bad_output("invalid index\n", 0)},
    {"name_unwritten", "video",
     add_fault(sim_leave_unwritten(ENUMOUTPUT, SIM_FIELD(v4l2_output, name))), testOutput, 1,
     bad_output("invalid name\n", 0)},
    {"type", "video", output(1, [](v4l2_output &o) { o.type = 3; }), testOutput, 1,
     bad_output("invalid type\n", 1)},
    /* A transmitter with two modulators and the video outputs, so that
	 * modulator 1 is a valid index and only the analog-output rule fires. */
    {"analog_with_modulator", "modulator",
     [](sim_device &d) {
         // A fresh video preset supplies the outputs and the current output. Copying them lets the
         // modulator node enumerate the same three outputs.
         sim_device v;
         sim_preset(v, "video");
         d.state.io.outputs = v.state.io.outputs;
         d.state.io.cur_output = v.state.io.cur_output;
         // Audiosets are cleared so that the audioset check cannot fire before the modulator
         // check.
         for (v4l2_output &o : d.state.io.outputs)
             o.audioset = 0;
         // Output 1 is not a modulator output, so pointing it at modulator 1 breaks only the
         // analog-output rule.
         d.state.io.outputs.at(1).modulator = 1;
         // Duplicating modulator 0 gives two modulators, so that index 1 exists.
         d.state.tuner.modulators.push_back(d.state.tuner.modulators.at(0));
     },
     testOutput, 1, bad_output("invalid modulator\n", 1), true},
    /* Two faults: the earlier check speaks. */
    {"type_before_capabilities", "video",
     output(1,
            [](v4l2_output &o) {
                o.type = 3;
                o.capabilities = 0x8;
            }),
     testOutput, 1, bad_output("invalid type\n", 1)},
    {"std_without_cap", "video", output(2, [](v4l2_output &o) { o.std = V4L2_STD_PAL_BG; }),
     testOutput, 1, bad_output("invalid std\n", 2)},
    {"cap_std_without_std", "video", output(0, [](v4l2_output &o) { o.std = 0; }), testOutput, 1,
     bad_output("std == 0\n", 0)},
    {"capabilities", "video", output(2, [](v4l2_output &o) { o.capabilities = 0x8; }), testOutput,
     1, bad_output("invalid capabilities\n", 2)},
    {"reserved", "video",
     add_fault(sim_write_field(ENUMOUTPUT, SIM_FIELD(v4l2_output, reserved), 1)), testOutput, 1,
     bad_output("non-zero reserved fields\n", 0)},
    {"audioset_past_audio_outputs", "video", output(2, [](v4l2_output &o) { o.audioset = 0x4; }),
     testOutput, 1, bad_output("invalid audioset\n", 2)},
    {"modulator_index_past_modulators", "video",
     output(2,
            [](v4l2_output &o) {
                o.type = V4L2_OUTPUT_TYPE_MODULATOR;
                o.modulator = 1;
            }),
     testOutput, 1, bad_output("invalid modulator\n", 2)},
    {"modulator_0_without_modulators", "video",
     output(2, [](v4l2_output &o) { o.type = V4L2_OUTPUT_TYPE_MODULATOR; }), testOutput, 0, ""},
    /* end checks */
    {"set_invalid", "video", add_fault(sim_at_index(sim_accept(S_OUTPUT), 3)), testOutput, 1,
     io_fail("could set output to invalid output 3\n")},
    {"restore_fails", "video",
     [](sim_device &d) {
         d.state.io.cur_output = 1;
         d.faults.push_back(sim_on_call(sim_fail_with(S_OUTPUT, EIO), 5));
     },
     testOutput, 1, io_fail("couldn't set output to the original output 1\n")},
    {"outputs_without_capability", "video", set_caps(V4L2_CAP_VIDEO_OUTPUT, 0), testOutput, 1,
     io_fail("outputs found, but no output capabilities set\n"), true},
    {"capability_without_outputs", "video",
     both(add_fault(sim_limit_index(ENUMOUTPUT, 0)),
          add_fault(sim_on_call(sim_at_index(sim_fail_with(S_OUTPUT, EINVAL), 0), 1))),
     testOutput, 1, io_fail("no outputs found, but output capabilities set\n")},
    {"endless", "video", [](sim_device &d) { grow_endless(d.state.io.outputs); }, testOutput, 1,
     io_fail(bound_text("outputs"))},
};
// Turns output_rows into the OutputFaults tests.
FAULT_TABLE(OutputFaults, output_rows);

/* Output 0 has audio output 0, output 2 has none. */
static const std::vector<fault_case> output_audio_rows = {
    {"pass", "video", nullptr, testOutputAudio, 0, ""},
    {"none", "radio", nullptr, testOutputAudio, -ENOSYS, ""},
    {"audio_inputs_only", "video", no_audio_outputs, testOutputAudio, -ENOSYS, "", true},
    {"cap_audio_without_any_audio", "video",
     [](sim_device &d) {
         no_audio_outputs(d);
         d.state.io.audio_inputs.clear();
         for (v4l2_input &in : d.state.io.inputs)
             in.audioset = 0;
     },
     testOutputAudio, 1, io_fail("no audio inputs or outputs reported, but CAP_AUDIO set\n"), true},
    {"audio_without_video_outputs", "video", add_fault(sim_limit_index(ENUMOUTPUT, 0)),
     testOutputAudio, 1, io_fail("audio outputs found but no video outputs?!\n"), true},
    {"select_error", "video", add_fault(sim_fail_with(S_OUTPUT, EIO)), testOutputAudio, 1,
     io_fail("could not select output 0\n")},
    {"enum_error", "video", add_fault(sim_fail_with(ENUMOUTPUT, EIO)), testOutputAudio, 1,
     io_fail("could not enumerate output 0\n")},
    /* checkOutputAudioSet, in order */
    {"g_audout_without_audioset", "video", add_fault(sim_on_call(sim_accept(G_AUDOUT), 3)),
     testOutputAudio, 1,
     bad_audioset(io_fail("No audio outputs, but G_AUDOUT did not return EINVAL\n"), 2)},
    {"g_audout_error", "video", add_fault(sim_fail_with(G_AUDOUT, EIO)), testOutputAudio, 1,
     bad_audioset(io_fail("Audio outputs, but G_AUDOUT returned an error\n"), 0)},
    {"current_index_past_end", "video",
     add_fault(sim_write_field(G_AUDOUT, SIM_FIELD(v4l2_audioout, index), 2)), testOutputAudio, 1,
     bad_audioset(io_fail("invalid current audio output 2\n"), 0)},
    {"current_attributes", "video",
     add_fault(sim_write_field(G_AUDOUT, SIM_FIELD(v4l2_audioout, capability), V4L2_AUDCAP_STEREO)),
     testOutputAudio, 1, bad_audioset(bad_audio("invalid capabilities\n", 0), 0)},
    {"sets_audio_outside_audioset", "video", add_fault(sim_at_index(sim_accept(S_AUDOUT), 1)),
     testOutputAudio, 1, bad_audioset(io_fail("can set invalid audio output 1\n"), 0)},
    {"sets_audio_past_end", "video", add_fault(sim_at_index(sim_accept(S_AUDOUT), 2)),
     testOutputAudio, 1, bad_audioset(io_fail("can set invalid audio output 2\n"), 0)},
    {"refuses_valid_audio", "video", add_fault(sim_at_index(sim_fail_with(S_AUDOUT, EIO), 0)),
     testOutputAudio, 1, bad_audioset(io_fail("can't set valid audio output 0\n"), 0)},
};
// Turns output_audio_rows into the OutputAudioFaults tests.
FAULT_TABLE(OutputAudioFaults, output_audio_rows);

TEST(Output, StateLeftBehind)
{
    sim_env env("video");

    // Starting on output 1 shows that testOutput restores the starting output, while
    // testOutputAudio leaves the last output selected.
    env.dev.state.io.cur_output = 1;
    EXPECT_EQ(env.run(testOutput), 0);
    EXPECT_EQ(env.node.outputs, 3u);
    EXPECT_EQ(env.node.audio_outputs, 2u);
    EXPECT_EQ(env.dev.state.io.cur_output, 1u); /* the starting output again */
    EXPECT_EQ(env.run_only(testOutputAudio), 0);
    EXPECT_EQ(env.dev.state.io.cur_output, 2u); /* the last output */
}

TEST(Output, EnumerationEndedByAnyError)
{
    sim_env env("video");

    EXPECT_EQ(env.run(testOutput,
                      [&] {
                          // Index 2 fails enumeration, and S_OUTPUT is limited to indexes below 2,
                          // so the invalid-output probe is refused and the run passes with only 2
                          // outputs counted.
                          env.dev.faults = {sim_at_index(sim_fail_with(ENUMOUTPUT, EIO), 2),
                                            sim_limit_index(S_OUTPUT, 2)};
                      }),
              0);
    EXPECT_EQ(env.node.outputs, 2u);
}
