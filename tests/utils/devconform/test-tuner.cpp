/* Tuners, modulators and frequencies of v4l2-test-input-output. */
#include <cerrno>
#include <gtest/gtest.h>

#include "io-helpers.h"

// Short aliases of the tuner, modulator and frequency ioctls. Call numbers given to sim_on_call
// count calls of one of these codes.
static const unsigned long G_TUNER = VIDIOC_G_TUNER, S_TUNER = VIDIOC_S_TUNER;
static const unsigned long G_MOD = VIDIOC_G_MODULATOR, S_MOD = VIDIOC_S_MODULATOR;
static const unsigned long G_FREQ = VIDIOC_G_FREQUENCY, S_FREQ = VIDIOC_S_FREQUENCY;

// A failed check inside checkTuner is followed by the entry's own "invalid tuner 0" line, so rows
// for those checks expect both lines in this order. End-check rows use io_fail alone.
static std::string bad_tuner(const char *text)
{
    return io_fail(text) + io_fail("invalid tuner 0\n");
}

// Same pairing for checkModulator and its "invalid modulator 0" line.
static std::string bad_modulator(const char *text)
{
    return io_fail(text) + io_fail("invalid modulator 0\n");
}

// Presets: "video" has a TV tuner, "radio" a radio tuner, and "modulator" a modulator and no
// tuner, as no_tuner's -ENOSYS shows. first_einval_skips_end_checks shows that G_TUNER answering
// EINVAL for index 0 ends the entry as not supported, even with S_TUNER accepting any index.
static const std::vector<fault_case> tuner_rows = {
    {"pass_tv", "video", nullptr, testTuner, 0, ""},
    {"pass_radio_signal_minus_one", "radio", nullptr, testTuner, 0, ""},
    {"no_tuner", "modulator", nullptr, testTuner, -ENOSYS, ""},
    {"first_einval_skips_end_checks", "video",
     both(add_fault(sim_fail_with(G_TUNER, EINVAL)), add_fault(sim_accept(S_TUNER))), testTuner,
     -ENOSYS, ""},
    {"get_error", "video", add_fault(sim_fail_with(G_TUNER, EIO)), testTuner, 1,
     io_fail("couldn't get tuner 0\n")},
    /* checkTuner, in order */
    {"index", "video", add_fault(sim_write_field(G_TUNER, SIM_FIELD(v4l2_tuner, index), 3)),
     testTuner, 1, bad_tuner("invalid index\n")},
    {"name_unwritten", "video",
     add_fault(sim_leave_unwritten(G_TUNER, SIM_FIELD(v4l2_tuner, name))), testTuner, 1,
     bad_tuner("invalid name\n")},
    {"reserved", "video", add_fault(sim_write_field(G_TUNER, SIM_FIELD(v4l2_tuner, reserved), 1)),
     testTuner, 1, bad_tuner("non-zero reserved fields\n")},
    {"radio_node_tv_tuner", "radio", tuner0([](v4l2_tuner &t) { t.type = V4L2_TUNER_ANALOG_TV; }),
     testTuner, 1, bad_tuner("invalid tuner type 2\n")},
    {"tv_node_radio_tuner", "video", tuner0([](v4l2_tuner &t) { t.type = V4L2_TUNER_RADIO; }),
     testTuner, 1, bad_tuner("invalid tuner type 1\n")},
    {"tv_rds", "video", tuner0([](v4l2_tuner &t) { t.capability |= V4L2_TUNER_CAP_RDS; }),
     testTuner, 1, bad_tuner("RDS for TV tuner?\n")},
    {"radio_tv_caps", "radio", tuner0([](v4l2_tuner &t) { t.capability |= V4L2_TUNER_CAP_LANG2; }),
     testTuner, 1, bad_tuner("TV capabilities for radio tuner?\n")},
    {"tv_cap_low", "video", tuner0([](v4l2_tuner &t) { t.capability |= V4L2_TUNER_CAP_LOW; }),
     testTuner, 1, bad_tuner("did not expect to see V4L2_TUNER_CAP_LOW set for a tv tuner\n")},
    {"radio_no_cap_low", "radio",
     tuner0([](v4l2_tuner &t) { t.capability &= ~V4L2_TUNER_CAP_LOW; }), testTuner, 1,
     bad_tuner("V4L2_TUNER_CAP_LOW was not set for a radio tuner\n")},
    {"range_empty", "video", tuner0([](v4l2_tuner &t) { t.rangelow = t.rangehigh; }), testTuner, 1,
     bad_tuner("rangelow >= rangehigh\n")},
    /* Two faults: the earlier check speaks. */
    {"cap_low_before_range", "video", tuner0([](v4l2_tuner &t) {
         // Both the CAP_LOW fault and the empty range are present, but only the CAP_LOW message is
         // expected. The order of checks in checkTuner decides which one is printed.
         t.capability |= V4L2_TUNER_CAP_LOW;
         t.rangelow = t.rangehigh;
     }),
     testTuner, 1, bad_tuner("did not expect to see V4L2_TUNER_CAP_LOW set for a tv tuner\n")},
    /* VIDIOC_G_STD answered without writing: no NTSC-M standard to hold
	 * against a LANG1 subchannel. */
    {"g_std_unwritten", "video",
     both(add_fault(sim_leave_unwritten(VIDIOC_G_STD, 0, sizeof(v4l2_std_id))),
          tuner0([](v4l2_tuner &t) {
              // Giving the LANG1 capability along with the subchannel keeps "lang1 subchan, but no
              // lang1 caps?" quiet, so only the standard check could fire.
              t.capability |= V4L2_TUNER_CAP_LANG1;
              t.rxsubchans |= V4L2_TUNER_SUB_LANG1;
          })),
     testTuner, 0, ""},
    {"rangehigh_unwritten", "video",
     add_fault(sim_leave_unwritten(G_TUNER, SIM_FIELD(v4l2_tuner, rangehigh))), testTuner, 1,
     bad_tuner("invalid rangelow or rangehigh\n")},
    {"rangelow_zero", "video", tuner0([](v4l2_tuner &t) { t.rangelow = 0; }), testTuner, 1,
     bad_tuner("invalid rangelow or rangehigh\n")},
    {"stereo_subchan", "video",
     tuner0([](v4l2_tuner &t) { t.capability &= ~V4L2_TUNER_CAP_STEREO; }), testTuner, 1,
     bad_tuner("stereo subchan, but no stereo caps?\n")},
    {"lang1_subchan", "video", tuner0([](v4l2_tuner &t) {
         // Assigning rather than masking drops every capability except V4L2_TUNER_CAP_NORM, and
         // rxsubchans holds LANG1 alone. The earlier stereo check therefore stays quiet and the
         // lang1 check speaks.
         t.capability = V4L2_TUNER_CAP_NORM;
         t.rxsubchans = V4L2_TUNER_SUB_LANG1;
     }),
     testTuner, 1, bad_tuner("lang1 subchan, but no lang1 caps?\n")},
    {"lang2_subchan", "video", tuner0([](v4l2_tuner &t) {
         // Same construction for LANG2: no LANG2 capability and no stereo subchannel, so only the
         // lang2 check can fire.
         t.capability = V4L2_TUNER_CAP_NORM;
         t.rxsubchans = V4L2_TUNER_SUB_LANG2;
     }),
     testTuner, 1, bad_tuner("lang2 subchan, but no lang2 caps?\n")},
    {"rds_subchan", "radio", tuner0([](v4l2_tuner &t) { t.capability &= ~V4L2_TUNER_CAP_RDS; }),
     testTuner, 1, bad_tuner("RDS subchan, but no RDS caps?\n")},
    {"lang1_with_ntsc_m", "video",
     both(tuner0([](v4l2_tuner &t) { t.rxsubchans |= V4L2_TUNER_SUB_LANG1; }),
          [](sim_device &d) { d.state.std.current = V4L2_STD_NTSC_M; }),
     testTuner, 1, bad_tuner("LANG1 subchan, but NTSC-M standard\n")},
    {"lang1_with_other_std", "video",
     tuner0([](v4l2_tuner &t) { t.rxsubchans |= V4L2_TUNER_SUB_LANG1; }), testTuner, 0, ""},
    {"audmode", "video", tuner0([](v4l2_tuner &t) { t.audmode = 5; }), testTuner, 1,
     bad_tuner("invalid audio mode\n")},
    {"signal_65536", "video", tuner0([](v4l2_tuner &t) { t.signal = 65536; }), testTuner, 1,
     bad_tuner("signal too large\n")},
    {"set_audmode", "video", add_fault(sim_on_call(sim_fail_with(S_TUNER, EINVAL), 3)), testTuner,
     1, bad_tuner("cannot set audmode 2\n")},
    {"get_new_audmode", "video", add_fault(sim_on_call(sim_fail_with(G_TUNER, EIO), 2)), testTuner,
     1, bad_tuner("failure to get new tuner audmode\n")},
    {"new_audmode", "video",
     add_fault(sim_on_call(sim_write_field(G_TUNER, SIM_FIELD(v4l2_tuner, audmode), 9), 4)),
     testTuner, 1, bad_tuner("invalid new audmode\n")},
    /* end checks */
    {"set_invalid_tuner", "video", add_fault(sim_at_index(sim_accept(S_TUNER), 1)), testTuner, 1,
     io_fail("could set invalid tuner 1\n")},
    {"no_tuner_cap", "video", set_caps(V4L2_CAP_TUNER, 0), testTuner, 1,
     io_fail("tuners found, but no tuner capability set\n"), true},
    {"rds_without_rds_capture", "radio", set_caps(V4L2_CAP_RDS_CAPTURE, 0), testTuner, 1,
     io_fail("RDS tuner capability, but no RDS capture capability?\n"), true},
    {"rds_capture_without_rds", "video", set_caps(0, V4L2_CAP_RDS_CAPTURE), testTuner, 1,
     io_fail("No RDS tuner capability, but RDS capture capability?\n"), true},
    {"endless", "radio", [](sim_device &d) { grow_endless(d.state.tuner.tuners); }, testTuner, 1,
     io_fail(bound_text("tuners"))},
};
// Registers the TunerFaults suite. The audmode rows depend on call numbers: S_TUNER 3 is the set
// of audmode 2, and G_TUNER 2 and 4 are reads that follow sets. The endless row expects the bound
// message from bound_text instead of an enumeration that never ends.
FAULT_TABLE(TunerFaults, tuner_rows);

/*
 * A current frequency outside the range; the driver takes its own current
 * frequency back (the set that follows the type-0 probe, or the first set).
 */
static void tuner_off_range(sim_device &d)
{
    // 20000 lies outside the preset's tuner range, which OutOfRangeWarning's expected line gives
    // as [704...15328].
    d.state.tuner.tuners[0].frequency = 20000;
    // Accepting that call makes the set succeed whatever the range, so the entry returns 0 with
    // one warning. set_current shows the same call failing instead.
    d.faults.push_back(sim_on_call(sim_accept(S_FREQ), 2));
}

static void modulator_off_range(sim_device &d)
{
    // 1000 is below the modulator range [1216000...1728000]. The modulator entry makes no type-0
    // probe, so its first S_FREQ is already the set of the current frequency.
    d.state.tuner.modulators[0].frequency = 1000;
    d.faults.push_back(sim_on_call(sim_accept(S_FREQ), 1));
}

// type_zero_accepted accepts S_FREQ 1, set_current fails 2, set_rangelow 3, set_rangehigh 4, and
// the two range rows accept 5 and 6. modulator_only_no_probe passes even with every G_FREQ
// failing, so a node without a tuner gets no frequency read here.
static const std::vector<fault_case> tuner_freq_rows = {
    {"pass_tv", "video", nullptr, testTunerFreq, 0, ""},
    {"pass_radio", "radio", nullptr, testTunerFreq, 0, ""},
    {"modulator_only_no_probe", "modulator", add_fault(sim_fail_with(G_FREQ, EIO)), testTunerFreq,
     0, ""},
    {"get_tuner", "video", add_fault(sim_fail_with(G_TUNER, EIO)), testTunerFreq, 1,
     io_fail("could not get tuner 0\n")},
    {"get_frequency", "video", add_fault(sim_fail_with(G_FREQ, EIO)), testTunerFreq, 1,
     io_fail("could not get frequency for tuner 0\n")},
    {"reserved", "video",
     add_fault(sim_write_field(G_FREQ, SIM_FIELD(v4l2_frequency, reserved), 1)), testTunerFreq, 1,
     io_fail("reserved was not zeroed\n")},
    {"type_invalid", "video",
     add_fault(sim_write_field(G_FREQ, SIM_FIELD(v4l2_frequency, type), 3)), testTunerFreq, 1,
     io_fail("returned invalid tuner type 3\n")},
    {"radio_without_radio_cap", "radio", set_caps(V4L2_CAP_RADIO, 0), testTunerFreq, 1,
     io_fail("radio tuner found but no radio capability set\n"), true},
    {"type_mismatch", "radio",
     add_fault(sim_write_field(G_FREQ, SIM_FIELD(v4l2_frequency, type), V4L2_TUNER_ANALOG_TV)),
     testTunerFreq, 1, io_fail("frequency tuner type and tuner type mismatch\n")},
    {"tuner_field", "video",
     add_fault(sim_write_field(G_FREQ, SIM_FIELD(v4l2_frequency, tuner), 2)), testTunerFreq, 1,
     io_fail("frequency tuner field changed!\n")},
    {"frequency_zero", "video",
     add_fault(sim_write_field(G_FREQ, SIM_FIELD(v4l2_frequency, frequency), 0)), testTunerFreq, 1,
     io_fail("frequency not set\n")},
    {"out_of_range_only_warns", "video", tuner_off_range, testTunerFreq, 0, ""},
    {"type_zero_accepted", "video", add_fault(sim_on_call(sim_accept(S_FREQ), 1)), testTunerFreq, 1,
     io_fail("did not return EINVAL when passed tuner type 0\n")},
    {"set_current", "video", add_fault(sim_on_call(sim_fail_with(S_FREQ, EIO), 2)), testTunerFreq,
     1, io_fail("could not set current frequency\n")},
    {"set_rangelow", "video", add_fault(sim_on_call(sim_fail_with(S_FREQ, EIO), 3)), testTunerFreq,
     1, io_fail("could not set rangelow frequency\n")},
    {"set_rangehigh", "video", add_fault(sim_on_call(sim_fail_with(S_FREQ, EIO), 4)), testTunerFreq,
     1, io_fail("could not set rangehigh frequency\n")},
    {"rangelow_minus_1", "video", add_fault(sim_on_call(sim_accept(S_FREQ), 5)), testTunerFreq, 1,
     io_fail("set rangelow-1 frequency did not return EINVAL\n")},
    {"rangehigh_plus_1", "radio", add_fault(sim_on_call(sim_accept(S_FREQ), 6)), testTunerFreq, 1,
     io_fail("set rangehigh+1 frequency did not return EINVAL\n")},
    {"get_invalid_tuner", "video", add_fault(sim_at_index(sim_accept(G_FREQ), 1)), testTunerFreq, 1,
     io_fail("could get frequency for invalid tuner 1\n")},
    {"set_invalid_tuner", "video", add_fault(sim_at_index(sim_accept(S_FREQ), 1)), testTunerFreq, 1,
     io_fail("could set frequency for invalid tuner 1\n")},
    {"no_tuners_probes_index_0", "video",
     [](sim_device &d) {
         // With no tuners, accepting every S_FREQ still turns the index-0 probe into a failure, so
         // the probe is made whether or not a tuner exists.
         d.state.tuner.tuners.clear();
         d.faults.push_back(sim_accept(S_FREQ));
     },
     testTunerFreq, 1, io_fail("could set frequency for invalid tuner 0\n"), true},
    {"no_tuners", "video", [](sim_device &d) { d.state.tuner.tuners.clear(); }, testTunerFreq,
     -ENOSYS, "", true},
};
// Registers the TunerFreqFaults suite.
FAULT_TABLE(TunerFreqFaults, tuner_freq_rows);

// Presets: "modulator" has one radio modulator and "video" none, which gives -ENOSYS for the none
// row.
static const std::vector<fault_case> modulator_rows = {
    {"pass", "modulator", nullptr, testModulator, 0, ""},
    {"none", "video", nullptr, testModulator, -ENOSYS, ""},
    {"get_error", "modulator", add_fault(sim_fail_with(G_MOD, EIO)), testModulator, 1,
     io_fail("couldn't get modulator 0\n")},
    /* checkModulator, in order */
    {"index", "modulator", add_fault(sim_write_field(G_MOD, SIM_FIELD(v4l2_modulator, index), 1)),
     testModulator, 1, bad_modulator("invalid index\n")},
    {"name_unwritten", "modulator",
     add_fault(sim_leave_unwritten(G_MOD, SIM_FIELD(v4l2_modulator, name))), testModulator, 1,
     bad_modulator("invalid name\n")},
    /* Current kernels call the first reserved word `type`; it must stay 0. */
    {"reserved_first_word", "modulator",
     add_fault(sim_write_field(G_MOD, SIM_FIELD(v4l2_modulator, type), V4L2_TUNER_RADIO)),
     testModulator, 1, bad_modulator("non-zero reserved fields\n")},
    {"reserved_last_word", "modulator",
     add_fault(sim_write_field(G_MOD, offsetof(v4l2_modulator, reserved) + 8, 4, 1)), testModulator,
     1, bad_modulator("non-zero reserved fields\n")},
    {"not_radio", "video",
     [](sim_device &d) {
         // A throwaway device with the modulator preset supplies a modulator. Only its modulators
         // are copied, so they sit on the video node, where checkModulator rejects them as not
         // radio.
         sim_device m;
         sim_preset(m, "modulator");
         d.state.tuner.modulators = m.state.tuner.modulators;
     },
     testModulator, 1, bad_modulator("currently only radio modulators are supported\n")},
    {"no_cap_low", "modulator",
     modulator0([](v4l2_modulator &m) { m.capability &= ~V4L2_TUNER_CAP_LOW; }), testModulator, 1,
     bad_modulator("V4L2_TUNER_CAP_LOW was not set for a radio modulator\n")},
    {"tv_caps", "modulator",
     modulator0([](v4l2_modulator &m) { m.capability |= V4L2_TUNER_CAP_NORM; }), testModulator, 1,
     bad_modulator("TV capabilities for radio modulator?\n")},
    {"range_reversed", "modulator",
     modulator0([](v4l2_modulator &m) { m.rangelow = m.rangehigh + 1; }), testModulator, 1,
     bad_modulator("rangelow >= rangehigh\n")},
    /* Two faults: the earlier check speaks. */
    {"tv_caps_before_range", "modulator", modulator0([](v4l2_modulator &m) {
         // Both the TV capability and the reversed range are present; only the capability message
         // is expected, because that check comes first.
         m.capability |= V4L2_TUNER_CAP_NORM;
         m.rangelow = m.rangehigh + 1;
     }),
     testModulator, 1, bad_modulator("TV capabilities for radio modulator?\n")},
    {"rangehigh_unwritten", "modulator",
     add_fault(sim_leave_unwritten(G_MOD, SIM_FIELD(v4l2_modulator, rangehigh))), testModulator, 1,
     bad_modulator("invalid rangelow or rangehigh\n")},
    {"stereo_subchan", "modulator",
     modulator0([](v4l2_modulator &m) { m.capability &= ~V4L2_TUNER_CAP_STEREO; }), testModulator,
     1, bad_modulator("stereo subchan, but no stereo caps?\n")},
    {"lang1_subchan", "modulator",
     modulator0([](v4l2_modulator &m) { m.txsubchans |= V4L2_TUNER_SUB_LANG1; }), testModulator, 1,
     bad_modulator("lang1 subchan, but no lang1 caps?\n")},
    {"lang2_subchan", "modulator",
     modulator0([](v4l2_modulator &m) { m.txsubchans |= V4L2_TUNER_SUB_LANG2; }), testModulator, 1,
     bad_modulator("lang2 subchan, but no lang2 caps?\n")},
    {"rds_subchan", "modulator",
     modulator0([](v4l2_modulator &m) { m.capability &= ~V4L2_TUNER_CAP_RDS; }), testModulator, 1,
     bad_modulator("RDS subchan, but no RDS caps?\n")},
    {"set_error", "modulator", add_fault(sim_fail_with(S_MOD, EIO)), testModulator, 1,
     io_fail("cannot set modulator 0\n")},
    {"set_invalid", "modulator", add_fault(sim_at_index(sim_accept(S_MOD), 1)), testModulator, 1,
     io_fail("could set invalid modulator 1\n")},
    {"no_modulator_cap", "modulator", set_caps(V4L2_CAP_MODULATOR, 0), testModulator, 1,
     io_fail("modulators found, but no modulator capability set\n"), true},
    {"rds_without_rds_output", "modulator", set_caps(V4L2_CAP_RDS_OUTPUT, 0), testModulator, 1,
     io_fail("RDS modulator capability, but no RDS output capability?\n"), true},
    {"rds_output_without_rds", "modulator", modulator0([](v4l2_modulator &m) {
         // Both the RDS capability and the RDS subchannel are cleared, so the rds_subchan check
         // inside checkModulator stays quiet. Only the end check on V4L2_CAP_RDS_OUTPUT fails,
         // which is why no "invalid modulator 0" line follows.
         m.capability &= ~V4L2_TUNER_CAP_RDS;
         m.txsubchans &= ~V4L2_TUNER_SUB_RDS;
     }),
     testModulator, 1, io_fail("No RDS modulator capability, but RDS output capability?\n")},
    {"endless", "modulator", [](sim_device &d) { grow_endless(d.state.tuner.modulators); },
     testModulator, 1, io_fail(bound_text("modulators"))},
};
// Registers the ModulatorFaults suite. reserved_last_word makes a 4-byte write 8 bytes into
// reserved, its third 32-bit word, and any non-zero reserved word must fail.
FAULT_TABLE(ModulatorFaults, modulator_rows);

// In testModulatorFreq, S_FREQ 1 sets the current frequency, 2 rangelow, 3 rangehigh, 4 rangelow -
// 1 and 5 rangehigh + 1: one fewer call than the tuner entry. type_not_examined passes with type
// 9, and tuner_only_no_probe shows a radio node without a modulator gets no G_FREQ.
static const std::vector<fault_case> modulator_freq_rows = {
    {"pass", "modulator", nullptr, testModulatorFreq, 0, ""},
    {"tuner_only_no_probe", "radio", add_fault(sim_fail_with(G_FREQ, EIO)), testModulatorFreq, 0,
     ""},
    {"neither", "video", [](sim_device &d) { d.state.tuner.tuners.clear(); }, testModulatorFreq,
     -ENOSYS, "", true},
    {"get_modulator", "modulator", add_fault(sim_fail_with(G_MOD, EIO)), testModulatorFreq, 1,
     io_fail("could not get modulator 0\n")},
    {"get_frequency", "modulator", add_fault(sim_fail_with(G_FREQ, EIO)), testModulatorFreq, 1,
     io_fail("could not get frequency for modulator 0\n")},
    {"reserved", "modulator",
     add_fault(sim_write_field(G_FREQ, SIM_FIELD(v4l2_frequency, reserved), 1)), testModulatorFreq,
     1, io_fail("reserved was not zeroed\n")},
    {"type_not_examined", "modulator",
     add_fault(sim_write_field(G_FREQ, SIM_FIELD(v4l2_frequency, type), 9)), testModulatorFreq, 0,
     ""},
    {"modulator_field", "modulator",
     add_fault(sim_write_field(G_FREQ, SIM_FIELD(v4l2_frequency, tuner), 4)), testModulatorFreq, 1,
     io_fail("frequency modulator field changed!\n")},
    {"frequency_zero", "modulator",
     add_fault(sim_write_field(G_FREQ, SIM_FIELD(v4l2_frequency, frequency), 0)), testModulatorFreq,
     1, io_fail("frequency not set\n")},
    {"out_of_range_only_warns", "modulator", modulator_off_range, testModulatorFreq, 0, ""},
    {"set_current", "modulator", add_fault(sim_on_call(sim_fail_with(S_FREQ, EIO), 1)),
     testModulatorFreq, 1, io_fail("could not set current frequency\n")},
    {"set_rangelow", "modulator", add_fault(sim_on_call(sim_fail_with(S_FREQ, EIO), 2)),
     testModulatorFreq, 1, io_fail("could not set rangelow frequency\n")},
    {"set_rangehigh", "modulator", add_fault(sim_on_call(sim_fail_with(S_FREQ, EIO), 3)),
     testModulatorFreq, 1, io_fail("could not set rangehigh frequency\n")},
    {"rangelow_minus_1", "modulator", add_fault(sim_on_call(sim_accept(S_FREQ), 4)),
     testModulatorFreq, 1, io_fail("set rangelow-1 frequency did not return EINVAL\n")},
    {"rangehigh_plus_1", "modulator", add_fault(sim_on_call(sim_accept(S_FREQ), 5)),
     testModulatorFreq, 1, io_fail("set rangehigh+1 frequency did not return EINVAL\n")},
    {"get_invalid", "modulator", add_fault(sim_at_index(sim_accept(G_FREQ), 1)), testModulatorFreq,
     1, io_fail("could get frequency for invalid modulator 1\n")},
    {"set_invalid", "modulator", add_fault(sim_at_index(sim_accept(S_FREQ), 1)), testModulatorFreq,
     1, io_fail("could set frequency for invalid modulator 1\n")},
};
// Registers the ModulatorFreqFaults suite.
FAULT_TABLE(ModulatorFreqFaults, modulator_freq_rows);

/* The frequency warnings: printed with -v, counted always, never failing. */
TEST(Frequency, OutOfRangeWarning)
{
    // Each case pairs a preset with its entry, the breaker that puts the frequency out of range,
    // and the exact warning line expected under -v.
    struct {
        const char *preset;
        test_entry_fn entry;
        std::function<void(sim_device &)> breakit;
        const char *line;
    } cases[] = {
        {"video", testTunerFreq, tuner_off_range,
         "\t\twarn: returned tuner 0 frequency out of range (20000 not in [704...15328])\n"},
        {"modulator", testModulatorFreq, modulator_off_range,
         "\t\twarn: returned modulator 0 frequency out of range (1000 not in [1216000...1728000])\n"},
    };
    for (const auto &c : cases) {
        // Both verbosity levels run on fresh environments. warnings must be 1 in each pass, so the
        // count from the first pass must not carry into the second.
        for (int v = 0; v <= 1; v++) {
            sim_env env(c.preset);

            verbose = v;
            // breakit is applied through run's callback, changing the device the same way as the
            // out_of_range_only_warns rows.
            EXPECT_EQ(env.run(c.entry, [&] { c.breakit(env.dev); }), 0);
            EXPECT_EQ(env.out, v ? c.line : "");
            EXPECT_EQ(warnings, 1u);
        }
    }
}

/* What the tests leave behind: audio mode 4 and the top of each range. */
TEST(Frequency, StateLeftBehind)
{
    // Two environments, a TV tuner node and a modulator node, each run once.
    sim_env video("video"), tx("modulator");

    EXPECT_EQ(video.run(testTunerFreq), 0);
    // The audio mode left behind is V4L2_TUNER_MODE_LANG1_LANG2, value 4. Each frequency still
    // equals its rangehigh, so the rangehigh + 1 attempt after the last good set did not move it.
    EXPECT_EQ(video.dev.state.tuner.tuners[0].desc.audmode, (__u32)V4L2_TUNER_MODE_LANG1_LANG2);
    EXPECT_EQ(video.dev.state.tuner.tuners[0].frequency,
              video.dev.state.tuner.tuners[0].desc.rangehigh);
    EXPECT_EQ(tx.run(testModulatorFreq), 0);
    EXPECT_EQ(tx.dev.state.tuner.modulators[0].frequency,
              tx.dev.state.tuner.modulators[0].desc.rangehigh);
    // node.tuners and node.modulators hold what each entry found: one tuner on the video node, one
    // modulator on the other.
    EXPECT_EQ(video.node.tuners, 1u);
    EXPECT_EQ(tx.node.modulators, 1u);
}

/* Without tuners or modulators the invalid-index probe still happens. */
TEST(Frequency, ProbesWithoutTunersOrModulators)
{
    sim_env env("video");

    // Tuners are cleared before run, so the entry ends with -ENOSYS. The callback then replaces
    // all faults with two watches.
    env.dev.state.tuner.tuners.clear();
    EXPECT_EQ(env.run(testTunerFreq,
                      [&] {
                          // faults[0] counts G_FREQ and faults[1] counts S_FREQ. One call of each
                          // is the get and set of the invalid-index probe.
                          env.dev.faults = {sim_watch(G_FREQ), sim_watch(S_FREQ)};
                      }),
              -ENOSYS);
    EXPECT_EQ(env.dev.faults[0].seen, 1u);
    EXPECT_EQ(env.dev.faults[1].seen, 1u);
}

/* A driver of a current kernel: its frequency sets are judged by the
 * current rules. */
static breaker current_kernel()
{
    // The breaker only writes the core version field; the rows below rely on that version
    // selecting the current rules for out-of-range sets.
    return [](sim_device &d) { d.state.core.version = 0x060100; };
}

/* S_FREQUENCY calls of the tuner test: type 0, current, rangelow,
 * rangehigh, rangelow - 1 (5), rangehigh + 1 (6). */
static const std::vector<fault_case> current_freq_rows = {
    {"refused_instead_of_clamped", "radio", current_kernel(), testTunerFreq, 1,
     io_fail("could not set rangelow-1 frequency (it must be clamped to the range)\n"), true},
    {"clamped", "radio",
     both(current_kernel(), both(add_fault(sim_on_call(sim_accept(S_FREQ), 5)),
                                 add_fault(sim_on_call(sim_accept(S_FREQ), 6)))),
     testTunerFreq, 0, "", true},
    {"set_outside_the_range", "radio",
     both(current_kernel(),
          both(add_fault(sim_on_call(sim_accept(S_FREQ), 5)),
               add_fault(sim_on_call(
                   sim_write_field(G_FREQ, SIM_FIELD(v4l2_frequency, frequency), 1), 2)))),
     testTunerFreq, 1, io_fail("rangelow-1 frequency was not clamped to the range (got 1)\n"),
     true},
};
// Registers the CurrentFreqFaults suite. Under these rules the plain radio device refuses rangelow
// - 1 and fails, and accepting S_FREQ 5 and 6 passes. Accepting 5 while G_FREQ 2 reports 1 fails
// with "was not clamped (got 1)".
FAULT_TABLE(CurrentFreqFaults, current_freq_rows);
