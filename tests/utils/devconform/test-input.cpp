/* Video inputs and audio inputs of v4l2-test-input-output. */
#include <cerrno>
#include <gtest/gtest.h>

#include "io-helpers.h"

// Short names for the request numbers used in the fault tables below.
static const unsigned long ENUMAUDIO = VIDIOC_ENUMAUDIO, G_AUDIO = VIDIOC_G_AUDIO,
                           S_AUDIO = VIDIOC_S_AUDIO;
static const unsigned long G_INPUT = VIDIOC_G_INPUT, S_INPUT = VIDIOC_S_INPUT,
                           ENUMINPUT = VIDIOC_ENUMINPUT;

// The expected text when an audio attribute check fails: the specific fail line, then the summary
// naming audio input i. Output is compared exactly, so this order must hold.
static std::string bad_audio(const char *text, unsigned i)
{
    return io_fail(text) + io_fail(strf("invalid attributes for audio input %u\n", i));
}

// The same two-line form, for a video input's attributes.
static std::string bad_input(const char *text, unsigned i)
{
    return io_fail(text) + io_fail(strf("invalid attributes for input %u\n", i));
}

// Appends the audioset summary for input i after whatever lines the inner check printed.
static std::string bad_audioset(const std::string &lines, unsigned i)
{
    return lines + io_fail(strf("invalid audioset for input %u\n", i));
}

// Each row gives a case name, a preset, a change to the simulated device (null for none), the test
// function, the expected return and the exact expected output. The return is 0 for pass, 1 for
// fail, or -ENOSYS where the radio preset has nothing to test. audio_in and input edit the one
// entry at the given index. add_fault appends a simulator fault, and both applies two changes.
static const std::vector<fault_case> enum_audio_rows = {
    {"pass_with_avl_mode", "video", nullptr, testEnumInputAudio, 0, ""},
    {"none", "radio", nullptr, testEnumInputAudio, -ENOSYS, ""},
    {"error", "video", add_fault(sim_fail_with(ENUMAUDIO, EIO)), testEnumInputAudio, 1,
     io_fail("could not enumerate audio input 0\n")},
    /* checkInputAudio, in order */
    {"index", "video", add_fault(sim_write_field(ENUMAUDIO, SIM_FIELD(v4l2_audio, index), 5)),
     testEnumInputAudio, 1, bad_audio("invalid index\n", 0)},
    {"name_unwritten", "video",
     add_fault(sim_leave_unwritten(ENUMAUDIO, SIM_FIELD(v4l2_audio, name))), testEnumInputAudio, 1,
     bad_audio("invalid name\n", 0)},
    {"capability", "video", audio_in(1, [](v4l2_audio &a) { a.capability |= 0x4; }),
     testEnumInputAudio, 1, bad_audio("invalid capabilities\n", 1)},
    {"mode", "video", audio_in(1, [](v4l2_audio &a) { a.mode = 2; }), testEnumInputAudio, 1,
     bad_audio("invalid mode\n", 1)},
    {"capability_before_mode", "video",
     audio_in(1,
              [](v4l2_audio &a) {
                  // Both faults sit on audio input 1. The capability check runs first and stops
                  // the remaining checks, so only its message appears.
                  a.capability |= 0x4;
                  a.mode = 2;
              }),
     testEnumInputAudio, 1, bad_audio("invalid capabilities\n", 1)},
    {"mode_without_avl", "video", audio_in(0, [](v4l2_audio &a) { a.mode = V4L2_AUDMODE_AVL; }),
     testEnumInputAudio, 1, bad_audio("mode != 0\n", 0)},
    {"reserved", "video", add_fault(sim_write_field(ENUMAUDIO, SIM_FIELD(v4l2_audio, reserved), 1)),
     testEnumInputAudio, 1, bad_audio("non-zero reserved fields\n", 0)},
    {"no_cap_audio", "video", set_caps(V4L2_CAP_AUDIO, 0), testEnumInputAudio, 1,
     io_fail("audio inputs reported, but no CAP_AUDIO set\n"), true},
    {"endless", "video", [](sim_device &d) { grow_endless(d.state.io.audio_inputs); },
     testEnumInputAudio, 1, io_fail(bound_text("audio inputs"))},
};
FAULT_TABLE(EnumInputAudioFaults, enum_audio_rows);

// The video preset has inputs 0 to 3. Faults aimed at a single index make the message name that
// input.
static const std::vector<fault_case> input_rows = {
	{ "pass", "video", nullptr, testInput, 0, "" },
	{ "none", "radio", nullptr, testInput, -ENOSYS, "" },
	{ "no_g_input_but_enuminput", "video", add_fault(sim_fail_with(G_INPUT, EINVAL)), testInput, 1,
	  io_fail("G_INPUT not supported, but ENUMINPUT is\n") },
	{ "no_g_input_but_s_input", "video",
	  both(add_fault(sim_fail_with(G_INPUT, EINVAL)), add_fault(sim_fail_with(ENUMINPUT, EINVAL))), testInput,
	  1, io_fail("G_INPUT not supported, but S_INPUT is\n") },
	{ "g_input_error", "video", add_fault(sim_fail_with(G_INPUT, EIO)), testInput, 1,
	  io_fail("could not get current input\n") },
	{ "g_input_unwritten", "video", add_fault(sim_leave_unwritten(G_INPUT, 0, sizeof(int))), testInput, 1,
	  io_fail("VIDIOC_G_INPUT didn't fill in the input\n") },
	{ "radio_with_inputs", "radio",
	  [](sim_device &d) {
		  // A separate video preset supplies the input list that the radio device then reports.
		  sim_device v;
		  sim_preset(v, "video");
		  d.state.io.inputs = v.state.io.inputs;
	  },
	  testInput, 1, io_fail("radio can't have input support\n") },
	{ "enum_error", "video", add_fault(sim_at_index(sim_fail_with(ENUMINPUT, EIO), 1)), testInput, 1,
	  io_fail("could not enumerate input 1\n") },
	{ "s_input_error", "video", add_fault(sim_at_index(sim_fail_with(S_INPUT, EIO), 2)), testInput, 1,
	  io_fail("could not set input to 2\n") },
	{ "s_input_hands_back_other", "video", add_fault(sim_at_index(sim_write_field(S_INPUT, 0, 4, 0), 1)),
	  testInput, 1, io_fail("input set to 1, but becomes 0?!\n") },
	/* checkInput, in order */
	{ "index", "video", add_fault(sim_at_index(sim_write_field(ENUMINPUT, SIM_FIELD(v4l2_input, index), 7), 1)),
	  testInput, 1, bad_input("invalid index\n", 1) },
	{ "name_unwritten", "video", add_fault(sim_leave_unwritten(ENUMINPUT, SIM_FIELD(v4l2_input, name))),
	  testInput, 1, bad_input("invalid name\n", 0) },
	{ "type", "video", input(2, [](v4l2_input &in) { in.type = 3; }), testInput, 1,
	  bad_input("invalid type\n", 2) },
	/* Two tuners, so that tuner 1 is a valid index and only the camera
	 * rule can fire. */
	{ "camera_with_tuner", "video",
	  [](sim_device &d) {
		  // at(0) throws if the preset has no tuner. Copying that tuner gives the device two.
		  d.state.tuner.tuners.push_back(d.state.tuner.tuners.at(0));
		  d.state.io.inputs.at(1).tuner = 1;
	  },
	  testInput, 1, bad_input("invalid tuner\n", 1), true },
	/* Two faults: the earlier check speaks. */
	{ "type_before_audioset", "video", input(1, [](v4l2_input &in) { in.type = 3; in.audioset = 0x4; }),
	  testInput, 1, bad_input("invalid type\n", 1) },
	/* Exactly as many inputs as the enumeration bound: no endless list. */
	{ "bound_reached_exactly", "video",
	  [](sim_device &d) { d.state.io.inputs.resize(enum_limit, d.state.io.inputs.at(0)); }, testInput, 0, "" },
	{ "std_without_cap", "video", input(3, [](v4l2_input &in) { in.std = V4L2_STD_PAL_BG; }), testInput, 1,
	  bad_input("invalid std\n", 3) },
	{ "cap_std_without_std", "video", input(1, [](v4l2_input &in) { in.std = 0; }), testInput, 1,
	  bad_input("std == 0\n", 1) },
	{ "capabilities", "video", input(3, [](v4l2_input &in) { in.capabilities = 0x8; }), testInput, 1,
	  bad_input("invalid capabilities\n", 3) },
	{ "reserved", "video", add_fault(sim_write_field(ENUMINPUT, SIM_FIELD(v4l2_input, reserved), 1)),
	  testInput, 1, bad_input("non-zero reserved fields\n", 0) },
	{ "status_invalid_bit", "video", input(0, [](v4l2_input &in) { in.status = 0x400; }), testInput, 1,
	  bad_input("invalid status\n", 0) },
	{ "status_deprecated", "video", input(0, [](v4l2_input &in) { in.status = 0x10000; }), testInput, 1,
	  bad_input("use of deprecated digital video status\n", 0) },
	{ "status_valid_bits", "video", input(0, [](v4l2_input &in) { in.status = 0x307; }), testInput, 0, "" },
	{ "audioset_past_audio_inputs", "video", input(2, [](v4l2_input &in) { in.audioset = 0x4; }), testInput, 1,
	  bad_input("invalid audioset\n", 2) },
	{ "tuner_index_past_tuners", "video", input(0, [](v4l2_input &in) { in.tuner = 1; }), testInput, 1,
	  bad_input("invalid tuner\n", 0) },
	{ "tuner_0_without_tuners", "video", [](sim_device &d) { d.state.tuner.tuners.clear(); }, testInput, 0, "",
	  true },
	/* end checks */
	{ "set_invalid", "video", add_fault(sim_at_index(sim_accept(S_INPUT), 4)), testInput, 1,
	  io_fail("could set input to invalid input 4\n") },
	{ "restore_fails", "video",
	  [](sim_device &d) {
		  // Starting on input 2 makes the restore message name it. S_INPUT is called for inputs 0
		  // to 3, then for the invalid input 4, so the sixth call is the restore that fails.
		  d.state.io.cur_input = 2;
		  d.faults.push_back(sim_on_call(sim_fail_with(S_INPUT, EIO), 6));
	  },
	  testInput, 1, io_fail("couldn't set input to the original input 2\n") },
	{ "inputs_without_capability", "video", set_caps(V4L2_CAP_VIDEO_CAPTURE, 0), testInput, 1,
	  io_fail("inputs found, but no input capabilities set\n"), true },
	{ "capability_without_inputs", "video",
	  both(add_fault(sim_limit_index(ENUMINPUT, 0)),
	       add_fault(sim_on_call(sim_at_index(sim_fail_with(S_INPUT, EINVAL), 0), 1))),
	  testInput, 1,
	  io_fail("no inputs found, but input capabilities set\n") },
	{ "endless", "video", [](sim_device &d) { grow_endless(d.state.io.inputs); }, testInput, 1,
	  io_fail(bound_text("inputs")) },
};
FAULT_TABLE(InputFaults, input_rows);

/* Input 0 has audio input 0, input 3 has none. */
static const std::vector<fault_case> input_audio_rows = {
    {"pass", "video", nullptr, testInputAudio, 0, ""},
    {"none", "radio", nullptr, testInputAudio, -ENOSYS, ""},
    {"inputs_without_audio", "video",
     [](sim_device &d) {
         // With no audio inputs and every audioset zero, no input has audio to test, so the result
         // is -ENOSYS, as on the radio preset.
         d.state.io.audio_inputs.clear();
         for (v4l2_input &in : d.state.io.inputs)
             in.audioset = 0;
     },
     testInputAudio, -ENOSYS, "", true},
    {"audio_without_video_inputs", "video", add_fault(sim_limit_index(ENUMINPUT, 0)),
     testInputAudio, 1, io_fail("audio inputs found but no video inputs?!\n"), true},
    {"select_error", "video", add_fault(sim_fail_with(S_INPUT, EIO)), testInputAudio, 1,
     io_fail("could not select input 0\n")},
    {"enum_error", "video", add_fault(sim_fail_with(ENUMINPUT, EIO)), testInputAudio, 1,
     io_fail("could not enumerate input 0\n")},
    /* checkInputAudioSet, in order */
    {"g_audio_without_audioset", "video", add_fault(sim_on_call(sim_accept(G_AUDIO), 4)),
     testInputAudio, 1,
     bad_audioset(io_fail("No audio inputs, but G_AUDIO did not return EINVAL\n"), 3)},
    {"g_audio_error", "video", add_fault(sim_fail_with(G_AUDIO, EIO)), testInputAudio, 1,
     bad_audioset(io_fail("Audio inputs, but G_AUDIO returned an error\n"), 0)},
    {"current_index_past_end", "video",
     add_fault(sim_write_field(G_AUDIO, SIM_FIELD(v4l2_audio, index), 2)), testInputAudio, 1,
     bad_audioset(io_fail("invalid current audio input 2\n"), 0)},
    {"current_attributes", "video",
     add_fault(sim_write_field(G_AUDIO, SIM_FIELD(v4l2_audio, capability), 0x4)), testInputAudio, 1,
     bad_audioset(bad_audio("invalid capabilities\n", 0), 0)},
    {"sets_audio_outside_audioset", "video", add_fault(sim_at_index(sim_accept(S_AUDIO), 1)),
     testInputAudio, 1, bad_audioset(io_fail("can set invalid audio input 1\n"), 0)},
    {"sets_audio_past_end", "video", add_fault(sim_at_index(sim_accept(S_AUDIO), 2)),
     testInputAudio, 1, bad_audioset(io_fail("can set invalid audio input 2\n"), 0)},
    {"refuses_valid_audio", "video", add_fault(sim_at_index(sim_fail_with(S_AUDIO, EIO), 0)),
     testInputAudio, 1, bad_audioset(io_fail("can't set valid audio input 0\n"), 0)},
};
FAULT_TABLE(InputAudioFaults, input_audio_rows);

// testInput puts the starting input 2 back and records four inputs and two audio inputs on the
// node. testInputAudio then leaves the last input, 3, selected, under the legacy rules the video
// preset gets.
TEST(Input, StateLeftBehind)
{
    sim_env env("video");

    env.dev.state.io.cur_input = 2;
    EXPECT_EQ(env.run(testInput), 0);
    EXPECT_EQ(env.node.inputs, 4u);
    EXPECT_EQ(env.node.audio_inputs, 2u);
    EXPECT_EQ(env.dev.state.io.cur_input, 2u); /* the starting input again */
    EXPECT_EQ(env.run_only(testInputAudio), 0);
    EXPECT_EQ(env.dev.state.io.cur_input, 3u); /* the last input */
}

/* Audiosets and audio counts past 32 bits: no bit past 31 is ever valid. */
TEST(Input, WideAudioCounts)
{
    sim_env env("video");

    // Forty copies of audio input 0 join the preset's two, giving the 42 checked below.
    for (int i = 0; i < 40; i++)
        env.dev.state.io.audio_inputs.push_back(env.dev.state.io.audio_inputs[0]);
    // Bit 31 names audio input 31, which now exists, and bit 0 names audio input 0. With this set
    // the run must still pass silently.
    env.dev.state.io.inputs[2].audioset = 0x80000001;
    EXPECT_EQ(env.run(testInputAudio), 0) << env.out;
    EXPECT_EQ(env.node.audio_inputs, 42u);
}

/* Legacy rules leave the last input or output tested selected; current
 * ones select again the one selected before. */
TEST(InputSelection, CurrentRulesSelectTheStartingInputAgain)
{
    // Every pairing of rule set and test function starts from input 1 and output 0 and must print
    // nothing.
    for (bool current : {false, true}) {
        for (test_entry_fn fn : {testInputAudio, testStd}) {
            sim_env env("video");

            if (current) {
                // 0x060100 is above 3.0, so current rules apply, as
                // SetupNode.ApiGenerationFromVersionOrOption shows.
                env.dev.state.core.version = 0x060100;
                /* Presets are no input/output capability any more. */
                for (v4l2_input &in : env.dev.state.io.inputs)
                    in.capabilities &= ~1u;
                for (v4l2_output &o : env.dev.state.io.outputs)
                    o.capabilities &= ~1u;
            }
            // Input 1 is not the last input, so the two rule sets leave different inputs selected
            // and can be told apart.
            env.dev.state.io.cur_input = 1;
            env.dev.state.io.cur_output = 0;
            // Only a non-negative return is required, since the output check already shows that
            // nothing failed.
            int ret = env.run(fn);
            EXPECT_EQ(env.out, "") << current;
            EXPECT_GE(ret, 0);
            size_t last_input = env.dev.state.io.inputs.size() - 1;
            // Current rules select input 1 again. Legacy rules leave the last input tested
            // selected.
            if (fn == testInputAudio) {
                EXPECT_EQ(env.dev.state.io.cur_input, current ? 1u : last_input) << current;
            } else {
                /* The outputs come after the inputs. */
                EXPECT_EQ(env.dev.state.io.cur_input, current ? 1u : last_input) << current;
                // testStd also walks the outputs. Current rules return to output 0, and legacy
                // rules leave the last output selected.
                EXPECT_EQ(env.dev.state.io.cur_output,
                          current ? 0u : env.dev.state.io.outputs.size() - 1)
                    << current;
            }
        }
    }
}
