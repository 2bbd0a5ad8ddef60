/* v4l2-test-io-config: standards, DV presets and custom timings per input and output. */
#include <cerrno>
#include <gtest/gtest.h>

#include "io-helpers.h"
#include "legacy-ioctls.h"

// Runs testStd, testPresets and testCustomTimings against simulated device nodes and checks each
// return value and the exact text printed. Each fault_case row gives a name, a node, a breaker
// that changes the simulated device before the run, the checker, the expected return and the
// expected output. FAULT_TABLE turns each row table into tests. For failing rows, cfg_fail builds
// the check's failure line followed by the summary line that names the input or output where the
// check stopped. The TEST cases at the end check what a run leaves behind: warnings, the selected
// output, and restored or undone settings.
static const unsigned long G_STD = VIDIOC_G_STD, S_STD = VIDIOC_S_STD, ENUMSTD = VIDIOC_ENUMSTD;
static const unsigned long QUERYSTD = VIDIOC_QUERYSTD;
static const unsigned long G_PRESET = VIDIOC_G_DV_PRESET, S_PRESET = VIDIOC_S_DV_PRESET;
static const unsigned long ENUM_PRESETS = VIDIOC_ENUM_DV_PRESETS,
                           QUERY_PRESET = VIDIOC_QUERY_DV_PRESET;
static const unsigned long G_TIMINGS = VIDIOC_G_DV_TIMINGS;

/*
 * The "video" node: inputs 0-2 and outputs 0-1 have standards, input 3 has
 * nothing, output 2 has DV presets and custom timings.
 */
static std::string cfg_fail(const char *text, const char *after)
{
    // Without an after line only one line is built. The rows for enumeration and selection
    // failures use that form because no per-input summary follows those failures.
    std::string out = fail_line("v4l2-test-io-config", text);
    if (after)
        out += fail_line("v4l2-test-io-config", after);
    return out;
}

/* The driver keeps answering, but the input (output) i is announced
 * without any capability: a driver whose capabilities lie. */
static breaker input_announces_nothing(__u32 i)
{
    // Used together with other faults through both(), so that the checker finds standards or
    // presets on an input that claims to have none.
    return add_fault(
        sim_at_index(sim_write_field(VIDIOC_ENUMINPUT, SIM_FIELD(v4l2_input, capabilities), 0), i));
}

// Rows aim this at output 2, which is the only output with DV presets and custom timings. The
// preset and timing checkers then meet that output's working requests with no capability behind
// them.
static breaker output_announces_nothing(__u32 i)
{
    return add_fault(sim_at_index(
        sim_write_field(VIDIOC_ENUMOUTPUT, SIM_FIELD(v4l2_output, capabilities), 0), i));
}

// The lambda captures f by value, so the returned breaker stays usable after this call has
// returned. It changes the simulated standard state: current, detected and the list of standards.
static breaker std_state(std::function<void(sim_std_state &)> f)
{
    return [=](sim_device &d) { f(d.state.std); };
}

// Clearing output 2's capabilities leaves no DV-capable input or output. The preset and timing
// rows then expect -ENOSYS.
static breaker no_dv_caps()
{
    return output(2, [](v4l2_output &o) { o.capabilities = 0; });
}

// Period 1001/30000 s (about 29.97 frames per second) and 525 lines are ordinary values. Only the
// ATSC id makes this standard one the checker must see refused.
static v4l2_standard atsc_standard()
{
    v4l2_standard s = {};

    s.id = V4L2_STD_ATSC_8_VSB;
    sim_set_name(s.name, sizeof(s.name), "ATSC");
    s.frameperiod = {1001, 30000};
    s.framelines = 525;
    return s;
}

// Expected return 0 means every check passed, 1 means a failed check, and -ENOSYS means the node
// has no inputs or outputs. sim_on_call counts calls across inputs and outputs. For example, the
// 4th G_STD call lands on input 3 after one call each for inputs 0-2, and the 5th lands on output
// 0. S_STD is called twice per input, once normally and once with ATSC (call 2 is the ATSC attempt
// on input 0). So the 7th call reaches input 3.
static const std::vector<fault_case> std_rows = {
    /* The records are 0xff-filled: capabilities left unwritten announce
	 * everything, which input 3 (no standards) cannot live up to. */
    {"enuminput_capabilities_unwritten", "video",
     add_fault(sim_at_index(
         sim_leave_unwritten(VIDIOC_ENUMINPUT, SIM_FIELD(v4l2_input, capabilities)), 3)),
     testStd, 1,
     cfg_fail("STD cap set, but could not get standard\n", "STD failed for input 3.\n")},
    /* The standard is preset to a sentinel with ATSC bits. */
    {"g_std_unwritten", "video", add_fault(sim_leave_unwritten(G_STD, 0, sizeof(v4l2_std_id))),
     testStd, 1,
     cfg_fail("Current standard contains ATSC standards. This is no longer supported\n",
              "STD failed for input 0.\n")},
    {"pass", "video", nullptr, testStd, 0, ""},
    {"no_inputs_or_outputs", "radio", nullptr, testStd, -ENOSYS, ""},
    {"input_without_cap_gets_standard", "video", add_fault(sim_on_call(sim_accept(G_STD), 4)),
     testStd, 1,
     cfg_fail("STD cap not set, but could still get a standard\n", "STD failed for input 3.\n")},
    {"get_refused_with_cap", "video", add_fault(sim_fail_with(G_STD, EINVAL)), testStd, 1,
     cfg_fail("STD cap set, but could not get standard\n", "STD failed for input 0.\n")},
    {"current_outside_mask_only_warns", "video",
     input(0, [](v4l2_input &i) { i.std = V4L2_STD_NTSC_M; }), testStd, 0, ""},
    {"standard_0", "video", std_state([](sim_std_state &s) { s.current = 0; }), testStd, 1,
     cfg_fail("Standard == 0?!\n", "STD failed for input 0.\n")},
    {"current_atsc", "video", std_state([](sim_std_state &s) { s.current = V4L2_STD_ATSC_16_VSB; }),
     testStd, 1,
     cfg_fail("Current standard contains ATSC standards. This is no longer supported\n",
              "STD failed for input 0.\n")},
    {"set_refused_with_cap", "video", add_fault(sim_fail_with(S_STD, EIO)), testStd, 1,
     cfg_fail("STD cap set, but could not set standard\n", "STD failed for input 0.\n")},
    {"set_accepted_without_cap", "video", add_fault(sim_on_call(sim_accept(S_STD), 7)), testStd, 1,
     cfg_fail("STD cap not set, but could still set a standard\n", "STD failed for input 3.\n")},
    {"atsc_accepted", "video", add_fault(sim_on_call(sim_accept(S_STD), 2)), testStd, 1,
     cfg_fail("could set standard to ATSC, which is not supported anymore\n",
              "STD failed for input 0.\n")},
    {"name", "video", add_fault(sim_leave_unwritten(ENUMSTD, SIM_FIELD(v4l2_standard, name))),
     testStd, 1, cfg_fail("invalid standard name\n", "STD failed for input 0.\n")},
    {"reserved", "video",
     add_fault(sim_write_field(ENUMSTD, SIM_FIELD(v4l2_standard, reserved), 1)), testStd, 1,
     cfg_fail("reserved not zeroed\n", "STD failed for input 0.\n")},
    {"framelines_0", "video",
     add_fault(sim_write_field(ENUMSTD, SIM_FIELD(v4l2_standard, framelines), 0)), testStd, 1,
     cfg_fail("framelines not filled\n", "STD failed for input 0.\n")},
    {"framelines_576_only_warns", "video",
     add_fault(sim_write_field(ENUMSTD, SIM_FIELD(v4l2_standard, framelines), 576)), testStd, 0,
     ""},
    {"frameperiod", "video",
     add_fault(sim_at_index(
         sim_write_field(ENUMSTD, SIM_FIELD(v4l2_standard, frameperiod.denominator), 0), 1)),
     testStd, 1, cfg_fail("frameperiod is not filled\n", "STD failed for input 0.\n")},
    {"index", "video", add_fault(sim_write_field(ENUMSTD, SIM_FIELD(v4l2_standard, index), 9)),
     testStd, 1, cfg_fail("index changed!\n", "STD failed for input 0.\n")},
    {"empty_standard", "video",
     add_fault(sim_write_field(ENUMSTD, SIM_FIELD(v4l2_standard, id), 0)), testStd, 1,
     cfg_fail("empty standard returned\n", "STD failed for input 0.\n")},
    {"none_enumerated_with_cap", "video", add_fault(sim_fail_with(ENUMSTD, EIO)), testStd, 1,
     cfg_fail("STD cap set, but no standards can be enumerated\n", "STD failed for input 0.\n")},
    {"enumerated_without_cap", "video",
     both(input_announces_nothing(0), add_fault(sim_fail_with(G_STD, EINVAL))), testStd, 1,
     cfg_fail("STD cap was not set, but standards can be enumerated\n",
              "STD failed for input 0.\n")},
    {"mask_atsc", "video",
     add_fault(sim_at_index(
         sim_write_field(ENUMSTD, SIM_FIELD(v4l2_standard, id), V4L2_STD_ATSC_8_VSB), 1)),
     testStd, 1,
     cfg_fail("STD mask contains ATSC standards. This is no longer supported\n",
              "STD failed for input 0.\n")},
    {"query_without_cap", "video",
     both(both(input_announces_nothing(0),
               std_state([](sim_std_state &s) { s.detected = V4L2_STD_PAL_BG; })),
          both(add_fault(sim_on_call(sim_fail_with(G_STD, EINVAL), 1)),
               add_fault(sim_on_call(sim_fail_with(ENUMSTD, EINVAL), 1)))),
     testStd, 1,
     cfg_fail("STD cap was not set, but could still query standard\n",
              "STD failed for input 0.\n")},
    {"query_unsupported", "video",
     std_state([](sim_std_state &s) { s.detected = V4L2_STD_SECAM_L; }), testStd, 1,
     cfg_fail("QUERYSTD gives back an unsupported standard\n", "STD failed for input 0.\n")},
    {"query_fails_without_signal", "video", add_fault(sim_fail_with(QUERYSTD, EIO)), testStd, 0,
     ""},
    {"query_detects_a_listed_standard", "video",
     std_state([](sim_std_state &s) { s.detected = V4L2_STD_NTSC_M; }), testStd, 0, ""},
    {"enuminput_fails", "video", add_fault(sim_fail_with(VIDIOC_ENUMINPUT, EIO)), testStd, 1,
     cfg_fail("could not enumerate input 0?!\n", nullptr)},
    {"s_input_fails", "video", add_fault(sim_fail_with(VIDIOC_S_INPUT, EIO)), testStd, 1,
     cfg_fail("could not select input 0.\n", nullptr)},
    {"enumoutput_fails", "video", add_fault(sim_at_index(sim_fail_with(VIDIOC_ENUMOUTPUT, EIO), 1)),
     testStd, 1, cfg_fail("could not enumerate output 1?!\n", nullptr)},
    {"s_output_fails", "video", add_fault(sim_fail_with(VIDIOC_S_OUTPUT, EIO)), testStd, 1,
     cfg_fail("could not select output 0.\n", nullptr)},
    {"output_get_refused", "video", add_fault(sim_on_call(sim_fail_with(G_STD, EIO), 5)), testStd,
     1, cfg_fail("STD cap set, but could not get standard\n", "STD failed for output 0.\n")},
    {"endless_standards", "video", std_state([](sim_std_state &s) { grow_endless(s.standards); }),
     testStd, 1,
     fail_line("v4l2-test-io-config", bound_text("standards")) +
         cfg_fail("STD failed for input 0.\n", nullptr)},
};

// Turns std_rows into the StdFaults tests.
FAULT_TABLE(StdFaults, std_rows);

// The same kind of breaker as std_state, but it changes the DV preset and timing state.
static breaker cfg(std::function<void(sim_io_config_state &)> f)
{
    return [=](sim_device &d) { f(d.state.io_config); };
}

// The summary line shows where the checker first failed. "Presets failed for input 0" means an
// input without DV capability answered. "Presets check failed for output 2" means the
// preset-capable output misbehaved. Accepting S_PRESET only for the all-ones value already fails
// input 0. Index 8 in set_refused_with_cap is the preset that the last test finds current on
// output 2 after the run.
static const std::vector<fault_case> preset_rows = {
    {"pass", "video", nullptr, testPresets, 0, ""},
    {"no_inputs_or_outputs", "radio", nullptr, testPresets, -ENOSYS, ""},
    {"no_dv_capability", "video", no_dv_caps(), testPresets, -ENOSYS, ""},
    {"refused_read_writes_all_ones_back", "video",
     add_fault(sim_at_index(sim_accept(S_PRESET), 0xffffffff)), testPresets, 1,
     cfg_fail("PRESET cap not set, but could still set a preset\n",
              "Presets failed for input 0.\n")},
    {"get_refused_with_cap", "video", add_fault(sim_fail_with(G_PRESET, EIO)), testPresets, 1,
     cfg_fail("PRESET cap set, but could not get current preset\n",
              "Presets check failed for output 2.\n")},
    {"get_reserved", "video",
     add_fault(sim_write_field(G_PRESET, SIM_FIELD(v4l2_dv_preset, reserved), 1)), testPresets, 1,
     cfg_fail("reserved not zeroed\n", "Presets check failed for output 2.\n")},
    {"get_without_cap", "video", output_announces_nothing(2), testPresets, 1,
     cfg_fail("PRESET cap not set, but could still get a preset\n",
              "Presets check failed for output 2.\n")},
    {"set_refused_with_cap", "video", add_fault(sim_at_index(sim_fail_with(S_PRESET, EIO), 8)),
     testPresets, 1,
     cfg_fail("PRESET cap set, but could not set preset\n",
              "Presets check failed for output 2.\n")},
    {"invalid_accepted", "video", add_fault(sim_at_index(sim_accept(S_PRESET), V4L2_DV_INVALID)),
     testPresets, 1,
     cfg_fail("could set preset V4L2_DV_INVALID\n", "Presets failed for input 0.\n")},
    {"name", "video",
     add_fault(sim_leave_unwritten(ENUM_PRESETS, SIM_FIELD(v4l2_dv_enum_preset, name))),
     testPresets, 1, cfg_fail("invalid preset name\n", "Presets check failed for output 2.\n")},
    {"reserved", "video",
     add_fault(sim_write_field(ENUM_PRESETS, SIM_FIELD(v4l2_dv_enum_preset, reserved), 1)),
     testPresets, 1, cfg_fail("reserved not zeroed\n", "Presets check failed for output 2.\n")},
    {"index", "video",
     add_fault(sim_write_field(ENUM_PRESETS, SIM_FIELD(v4l2_dv_enum_preset, index), 4)),
     testPresets, 1, cfg_fail("index changed!\n", "Presets check failed for output 2.\n")},
    {"preset_0", "video",
     add_fault(
         sim_at_index(sim_write_field(ENUM_PRESETS, SIM_FIELD(v4l2_dv_enum_preset, preset), 0), 1)),
     testPresets, 1, cfg_fail("invalid preset!\n", "Presets check failed for output 2.\n")},
    {"height_0", "video",
     add_fault(sim_write_field(ENUM_PRESETS, SIM_FIELD(v4l2_dv_enum_preset, height), 0)),
     testPresets, 1, cfg_fail("width or height not set\n", "Presets check failed for output 2.\n")},
    {"none_enumerated_with_cap", "video", add_fault(sim_fail_with(ENUM_PRESETS, EINVAL)),
     testPresets, 1,
     cfg_fail("PRESET cap set, but no presets can be enumerated\n",
              "Presets check failed for output 2.\n")},
    {"enumerated_without_cap", "video",
     both(output_announces_nothing(2), add_fault(sim_fail_with(G_PRESET, EINVAL))), testPresets, 1,
     cfg_fail("PRESET cap was not set, but presets can be enumerated\n",
              "Presets check failed for output 2.\n")},
    {"query_without_cap", "video", add_fault(sim_accept(QUERY_PRESET)), testPresets, 1,
     cfg_fail("PRESET cap was not set, but could still query preset\n",
              "Presets failed for input 0.\n")},
    {"endless_presets", "video", cfg([](sim_io_config_state &c) { grow_endless(c.presets); }),
     testPresets, 1,
     fail_line("v4l2-test-io-config", bound_text("presets")) +
         cfg_fail("Presets check failed for output 2.\n", nullptr)},
};

// Turns preset_rows into the PresetFaults tests.
FAULT_TABLE(PresetFaults, preset_rows);

// The two reserved-word rows write 1 into the first and then the last 4-byte word of the BT
// reserved area, so the check must cover the whole range. An accepted but unwritten G_TIMINGS on
// input 0 leaves the prefilled record in place. Its reserved words are therefore non-zero, and
// that check fires before any capability complaint.
static const std::vector<fault_case> timing_rows = {
    {"pass", "video", nullptr, testCustomTimings, 0, ""},
    {"no_dv_capability", "video", no_dv_caps(), testCustomTimings, -ENOSYS, ""},
    {"first_reserved_word", "video",
     add_fault(sim_write_field(G_TIMINGS, DV_BT_RESERVED_OFFSET, 4, 1)), testCustomTimings, 1,
     cfg_fail("reserved not zeroed\n", "Custom timings check failed for output 2.\n")},
    {"last_reserved_word", "video",
     add_fault(sim_write_field(G_TIMINGS, DV_BT_RESERVED_OFFSET + DV_BT_RESERVED_SIZE - 4, 4, 1)),
     testCustomTimings, 1,
     cfg_fail("reserved not zeroed\n", "Custom timings check failed for output 2.\n")},
    {"unwritten_record_on_input", "video", add_fault(sim_accept(G_TIMINGS)), testCustomTimings, 1,
     cfg_fail("reserved not zeroed\n", "Custom timings failed for input 0.\n")},
    {"get_refused_with_cap", "video", add_fault(sim_fail_with(G_TIMINGS, EIO)), testCustomTimings,
     1,
     cfg_fail("TIMINGS cap set, but could not get current custom timings\n",
              "Custom timings check failed for output 2.\n")},
    {"get_without_cap", "video", output_announces_nothing(2), testCustomTimings, 1,
     cfg_fail("TIMINGS cap not set, but could still get custom timings\n",
              "Custom timings check failed for output 2.\n")},
};

// Turns timing_rows into the TimingFaults tests.
FAULT_TABLE(TimingFaults, timing_rows);

TEST(IoConfig, StandardWarningsAndTheLastOutputStaysSelected)
{
    sim_env env;

    // NTSC_M lies outside input 1's standard mask, which only produces a warning.
    env.dev.state.io.inputs[1].std = V4L2_STD_NTSC_M;
    // 576 lines on standard 1 is a strange but accepted value, so it warns on every input and
    // output that lists it: inputs 0-2 and outputs 0-1 give five warn_lines. The mask warning for
    // input 1 comes between input 0's and input 1's lines warnings.
    env.dev.state.std.standards[1].framelines = 576;
    // verbose is set in the pre-run hook so the warnings are printed at all.
    ASSERT_EQ(env.run(testStd, [] { verbose = 1; }), 0);
    // verbose is a global, so it is reset to keep later tests quiet.
    verbose = 0;
    std::string warn_mask =
        "\t\twarn: current standard is invalid according to the input standard mask\n";
    std::string warn_lines = "\t\twarn: strange framelines value 576 for standard 00001000\n";
    /* Input 1 warns for its mask; every input and output with standards
	 * warns for the lines. */
    EXPECT_EQ(env.out, warn_lines + warn_mask + warn_lines + warn_lines + warn_lines + warn_lines);
    // After testStd, output 2, the last output, is still selected instead of the starting one.
    EXPECT_TRUE(env.dev.state.io.output_selected);
    EXPECT_EQ(env.dev.state.io.cur_output, 2u);
}

TEST(IoConfig, NoIoctlWithoutInputsOrOutputs)
{
    sim_env env("radio");

    // The watches are installed in the hook of the first run. The later run_only calls keep them,
    // which the loop over env.dev.faults relies on to see no call at all.
    env.run(testStd, [&] {
        env.dev.faults = {sim_watch(G_STD), sim_watch(G_PRESET), sim_watch(G_TIMINGS)};
    });
    EXPECT_EQ(env.run_only(testPresets), -ENOSYS);
    EXPECT_EQ(env.run_only(testCustomTimings), -ENOSYS);
    for (const sim_fault &f : env.dev.faults)
        EXPECT_EQ(f.seen, 0u);
}

TEST(IoConfig, CheckersRunOnEveryInputAndOutputWithoutDvCapability)
{
    sim_env env;

    env.dev.state.io.outputs[2].capabilities = 0;
    // With no DV capability anywhere, G_PRESET is still tried once on each of the 4 inputs and 3
    // outputs, 7 calls in all.
    EXPECT_EQ(env.run(testPresets, [&] { env.dev.faults = {sim_watch(G_PRESET)}; }), -ENOSYS);
    EXPECT_EQ(env.dev.faults[0].seen, 7u);
    // The watch list is replaced before run_only so that only G_TIMINGS calls are counted.
    env.dev.faults = {sim_watch(G_TIMINGS)};
    EXPECT_EQ(env.run_only(testCustomTimings), -ENOSYS);
    EXPECT_EQ(env.dev.faults[0].seen, 7u);
}

TEST(IoConfig, SettingsSurviveTheChecks)
{
    sim_env env;

    // Non-default starting values, so that a checker leaving its own settings behind would show
    // up.
    env.dev.state.std.current = V4L2_STD_NTSC_M;
    env.dev.state.io_config.current_preset = 2;
    EXPECT_EQ(env.run(testStd), 0);
    EXPECT_EQ(env.run_only(testPresets), 0);
    EXPECT_EQ(env.dev.state.std.current, (v4l2_std_id)V4L2_STD_NTSC_M);
    EXPECT_EQ(env.dev.state.io_config.current_preset, 2u);
}

/* A driver that takes what it must refuse gets its setting back. */
TEST(IoConfig, AcceptedAtscOrInvalidPresetIsUndone)
{
    sim_env env;

    // The simulated driver accepts setting this appended ATSC standard. The checker must report
    // that and then set the standard back, to PAL_BG here.
    env.dev.state.std.standards.push_back(atsc_standard());
    EXPECT_EQ(env.run(testStd), 1);
    EXPECT_EQ(mask_lines(env.out),
              cfg_fail("could set standard to ATSC, which is not supported anymore\n",
                       "STD failed for input 0.\n"));
    EXPECT_EQ(env.dev.state.std.current, (v4l2_std_id)V4L2_STD_PAL_BG);

    // A copy of preset 0 differing only in its preset value, so that only V4L2_DV_INVALID makes it
    // one the driver must refuse.
    v4l2_dv_enum_preset invalid = env.dev.state.io_config.presets[0];
    invalid.preset = V4L2_DV_INVALID;
    env.dev.state.io_config.presets.push_back(invalid);
    EXPECT_EQ(env.run_only(testPresets), 1);
    EXPECT_EQ(mask_lines(env.out), cfg_fail("could set preset V4L2_DV_INVALID\n",
                                            "Presets check failed for output 2.\n"));
    // 8 is the current preset output 2 held before the invalid preset was accepted.
    EXPECT_EQ(env.dev.state.io_config.current_preset, 8u);
}
