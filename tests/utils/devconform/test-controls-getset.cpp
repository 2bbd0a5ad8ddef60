/* Control get/set (testSimpleControls, testExtendedControls) against the
 * simulated device. */
#include <cerrno>
#include <gtest/gtest.h>

#include "controls-cases.h"

// Short names for the requests: GC and SC are the single-control get and set, and GX, TX and SX
// are the extended get, try and set.
static const unsigned long GC = VIDIOC_G_CTRL, SC = VIDIOC_S_CTRL;
static const unsigned long GX = VIDIOC_G_EXT_CTRLS, TX = VIDIOC_TRY_EXT_CTRLS,
                           SX = VIDIOC_S_EXT_CTRLS;
// Flag for a control that can be set but not read; the last Extended row uses it.
static const __u32 WO = V4L2_CTRL_FLAG_WRITE_ONLY;

/* The rows break the node before the control enumeration, which the
 * get/set tests depend on, so that it lists the controls as broken. */
static fault_case simple(const char *name, breaker b, std::string out, const char *preset = "video")
{
    // Every row is from_start. Empty expected output means the entry must return 0; any text means
    // it must return 1.
    return fault_case{name, preset, b, testSimpleControls, out.empty() ? 0 : 1, out, true};
}

static fault_case ext(const char *name, breaker b, std::string out, const char *preset = "video")
{
    // The same rule applies to testExtendedControls; rows expecting another result, such as
    // -ENOSYS, are written as fault_case directly.
    return fault_case{name, preset, b, testExtendedControls, out.empty() ? 0 : 1, out, true};
}

/* A fault on the calls of one request that carry one control ID (the first
 * word of a v4l2_control), on its n-th such call or on all of them. */
static breaker on_ctrl(sim_fault f, __u32 id, unsigned nth = 0)
{
    // sim_at_index limits the fault to calls whose first word is id, and sim_on_call picks the nth
    // such call, with 0 meaning all of them. So on_ctrl(f, BRIGHTNESS, 3) hits only the third
    // S_CTRL for brightness, the maximum + 1 probe.
    return add_fault(sim_on_call(sim_at_index(f, id), nth));
}

// This is the walk's own line for a control whose check failed, like the second half of qfail.
static std::string invalid(__u32 id) { return cfail(strf("invalid control %08x\n", id)); }

// This suite is declared by hand so the Simple and Extended instantiations below can share it. A
// row passes when run_fault_case reports nothing.
class GetSetFaults : public testing::TestWithParam<fault_case> {};

TEST_P(GetSetFaults, Row) { EXPECT_EQ(run_fault_case(GetParam()), ""); }

// Byte offset of v4l2_control's value, passed with its 4-byte size to sim_write_field; 256 then
// lands one above brightness's maximum of 255. In the Simple table, on_ctrl's n follows the
// numbering above it. For example, minimum_refused fails brightness's S_CTRL call 4, the write of
// its minimum, and POWER_LINE's call 6 sets menu item 3.
static const size_t VALUE = offsetof(v4l2_control, value);

/*
 * VIDIOC_S_CTRL calls for an INTEGER control with step 1: 1 writes back
 * the value read, 2 probes minimum - 1, 3 probes maximum + 1, then 4, 5, 6
 * write minimum, maximum and default.
 */
INSTANTIATE_TEST_SUITE_P(
    Simple, GetSetFaults,
    testing::Values(
        simple("pass_video", nullptr, ""), simple("pass_radio", nullptr, "", "radio"),
        simple("pass_no_controls", nullptr, "", "modulator"),
        simple("g_ctrl_on_class_control", on_ctrl(sim_accept(GC), USER_CLASS),
               cfail("g_ctrl allowed for unsupported type\n")),
        simple("g_ctrl_eacces_on_write_only_class_control",
               on_ctrl(sim_fail_with(GC, EACCES), USER_CLASS), ""),
        simple("g_ctrl_eacces_on_integer64", on_ctrl(sim_fail_with(GC, EACCES), COUNTER),
               cfail("g_ctrl allowed for unsupported type\n")),
        simple("s_ctrl_on_string", on_ctrl(sim_accept(SC), LABEL),
               cfail("s_ctrl allowed for unsupported type\n")),
        simple("s_ctrl_on_class_control", on_ctrl(sim_accept(SC), USER_CLASS),
               cfail("s_ctrl allowed for unsupported type\n")),
        simple("s_ctrl_eacces_on_read_only_class_control",
               on_ctrl(sim_fail_with(SC, EACCES), USER_CLASS), ""),
        simple("class_control_not_written_on_old_kernels",
               both([](sim_device &dev) { dev.state.core.version = 0x020625; },
                    on_ctrl(sim_accept(SC), USER_CLASS)),
               ""),
        simple("g_ctrl_on_write_only", on_ctrl(sim_accept(GC), WHITE_BAL),
               cfail("g_ctrl did not check the write-only flag\n")),
        simple("g_ctrl_error", on_ctrl(sim_fail_with(GC, EIO), BRIGHTNESS),
               cfail("g_ctrl returned an error\n")),
        simple("g_ctrl_value_out_of_range", on_ctrl(sim_write_field(GC, VALUE, 4, 256), BRIGHTNESS),
               cfail("returned control value out of range\n") + invalid(BRIGHTNESS)),
        simple("g_ctrl_id_changed",
               on_ctrl(sim_write_field(GC, SIM_FIELD(v4l2_control, id), CONTRAST), BRIGHTNESS),
               cfail("control id mismatch\n") + invalid(BRIGHTNESS)),
        simple("s_ctrl_on_read_only", on_ctrl(sim_accept(SC), SIGNAL),
               cfail("s_ctrl did not check the read-only flag\n")),
        simple("s_ctrl_error", on_ctrl(sim_fail_with(SC, EIO), BRIGHTNESS, 1),
               cfail("s_ctrl returned an error\n")),
        simple("s_ctrl_returns_bad_value",
               on_ctrl(sim_write_field(SC, VALUE, 4, -1), BRIGHTNESS, 1),
               cfail("returned control value out of range\n") +
                   cfail("s_ctrl returned invalid control contents (00980900)\n")),
        simple("below_minimum_erange", knob([](sim_controls_state &s) { s.range_err = ERANGE; }),
               ""),
        simple("below_minimum_einval", knob([](sim_controls_state &s) { s.range_err = EINVAL; }),
               cfail("invalid minimum range check\n")),
        simple("below_minimum_bad_clamp", on_ctrl(sim_write_field(SC, VALUE, 4, -1), BRIGHTNESS, 2),
               cfail("returned control value out of range\n") + invalid(BRIGHTNESS)),
        simple("above_maximum_einval", on_ctrl(sim_fail_with(SC, EINVAL), BRIGHTNESS, 3),
               cfail("invalid maximum range check\n")),
        simple("above_maximum_erange", on_ctrl(sim_fail_with(SC, ERANGE), BRIGHTNESS, 3), ""),
        simple("off_step_erange", knob([](sim_controls_state &s) { s.step_err = ERANGE; }), ""),
        simple("off_step_einval", knob([](sim_controls_state &s) { s.step_err = EINVAL; }),
               cfail("returns error for in-range, but non-step-multiple value\n")),
        /* The menu: 1 write-back, 2 and 3 range probes, 4.. items 1 to 4. */
        simple("valid_menu_item_refused", on_ctrl(sim_fail_with(SC, EIO), POWER_LINE, 6),
               cfail("could not set valid menu item 3\n")),
        simple("menu_hole_accepted", knob([](sim_controls_state &s) { s.menu_hole_err = 0; }),
               cfail("could set invalid menu item 2\n")),
        simple("menu_hole_erange", knob([](sim_controls_state &s) { s.menu_hole_err = ERANGE; }),
               cfail("setting invalid menu item returned wrong error\n")),
        simple("minimum_refused", on_ctrl(sim_fail_with(SC, EIO), BRIGHTNESS, 4),
               cfail("could not set minimum value\n")),
        simple("maximum_refused", on_ctrl(sim_fail_with(SC, EIO), BRIGHTNESS, 5),
               cfail("could not set maximum value\n")),
        simple("default_refused", on_ctrl(sim_fail_with(SC, EIO), BRIGHTNESS, 6),
               cfail("could not set default value\n")),
        simple("g_ctrl_accepts_id_0", on_ctrl(sim_accept(GC), 0),
               cfail("g_ctrl accepted invalid control ID\n")),
        simple("s_ctrl_accepts_id_0", on_ctrl(sim_accept(SC), 0),
               cfail("s_ctrl accepted invalid control ID\n")),
        /* The value is preset to a sentinel outside the range. */
        simple("g_ctrl_value_unwritten",
               on_ctrl(sim_leave_unwritten(GC, SIM_FIELD(v4l2_control, value)), BRIGHTNESS),
               cfail("returned control value out of range\n") + invalid(BRIGHTNESS)),
        simple("no_controls_g_ctrl_accepts_id_0", on_ctrl(sim_accept(GC), 0),
               cfail("g_ctrl accepted invalid control ID\n"), "modulator")),
    fault_case_name());

/* Only the user class control, brightness and a string: the extended
 * requests are numbered G 1 count 0, 2 class control, 3 brightness, 4 string
 * (ENOSPC), 5 string again, 6 invalid ID, 7 all, 8 all of the user class;
 * TRY and S 1 class control, 2 brightness, 3 string, 4 invalid ID, 5 all,
 * 6 all of the user class. */
static breaker small(breaker more = nullptr) { return only({USER_CLASS, LABEL, BRIGHTNESS}, more); }

/* Two classes: G 1 count 0, 2 user class, 3 brightness, 4 camera class,
 * 5 exposure, 6 invalid ID, 7 all, 8 all of the user class; TRY and S 1..4
 * the controls, 5 invalid ID, 6 all, 7 all of the user class. */
static breaker mixed(breaker more = nullptr)
{
    // The all-controls requests then mix two classes. more is applied after the filter, so its
    // call numbers count only these four controls.
    return only({USER_CLASS, BRIGHTNESS, CAMERA_CLASS, EXPOSURE}, more);
}

// Unlike on_ctrl, this counts every call of the request whatever the control ID, numbered as in
// the comments above small and mixed.
static breaker nth(sim_fault f, unsigned n) { return add_fault(sim_on_call(f, n)); }

static breaker error_idx(unsigned long request, __u32 value, unsigned n)
{
    // Overwrites error_idx with value in what the n-th call returns. For example, error_idx(GX, 1,
    // 4) reports index 1 on the string get that fails with ENOSPC.
    return nth(sim_write_field(request, SIM_FIELD(v4l2_ext_controls, error_idx), value), n);
}

// Rows wrapped in small or mixed count calls as listed above those helpers; for example,
// string_retry_error fails G call 5, the string get retried after ENOSPC. Rows using knob or edit
// change the whole video preset instead. The modulator preset passes only with -ENOSYS.
INSTANTIATE_TEST_SUITE_P(
    Extended, GetSetFaults,
    testing::Values(
        ext("pass_video", nullptr, ""), ext("pass_radio_one_class", nullptr, "", "radio"),
        fault_case{"no_controls", "modulator", nullptr, testExtendedControls, -ENOSYS, "", true},
        ext("no_controls_other_error", add_fault(sim_fail_with(GX, EIO)),
            cfail("g_ext_ctrls with count == 0 did not return EINVAL\n"), "modulator"),
        ext("no_controls_count_0_works", add_fault(sim_accept(GX)),
            cfail("g_ext_ctrls worked even when no controls are present\n"), "modulator"),
        ext("count_0_refused", nth(sim_fail_with(GX, EINVAL), 1),
            cfail("g_ext_ctrls does not support count == 0\n")),
        ext("count_0_class_changed",
            nth(sim_write_field(GX, SIM_FIELD(v4l2_ext_controls, ctrl_class), 5), 1),
            cfail("field ctrl_class changed\n")),
        ext("count_0_count_changed",
            nth(sim_write_field(GX, SIM_FIELD(v4l2_ext_controls, count), 3), 1),
            cfail("field count changed\n")),
        ext("count_0_reserved_written",
            nth(sim_write_field(GX, SIM_FIELD(v4l2_ext_controls, reserved), 1), 1),
            cfail("reserved not zeroed\n")),
        ext("get_write_only", small(nth(sim_accept(GX), 2)),
            cfail("g_ext_ctrls did not check the write-only flag\n")),
        ext("get_write_only_error_idx", small(error_idx(GX, 0, 2)),
            cfail("invalid error index write only control\n")),
        ext("string_error_idx", small(error_idx(GX, 1, 4)),
            cfail("invalid error index string control\n")),
        ext("string_size_unchecked",
            knob([](sim_controls_state &s) { s.string_size_check = false; }),
            cfail("did not check against size\n")),
        ext("string_retry_error", small(nth(sim_fail_with(GX, EIO), 5)),
            cfail("g_ext_ctrls returned an error\n")),
        ext("integer_enospc", small(nth(sim_fail_with(GX, ENOSPC), 3)),
            cfail("g_ext_ctrls returned an error\n")),
        ext("get_value_out_of_range", edit(SIGNAL, [](sim_ctrl &c) { c.value = 101; }),
            cfail("returned control value out of range\n") + invalid(SIGNAL)),
        ext("get_id_changed",
            small(knob([](sim_controls_state &s) { s.get_answer_id = CONTRAST; })),
            cfail("control id mismatch\n") + invalid(BRIGHTNESS)),
        /* Two faults: the earlier check speaks. */
        ext("id_changed_before_range",
            small(both(knob([](sim_controls_state &s) { s.get_answer_id = CONTRAST; }),
                       edit(BRIGHTNESS, [](sim_ctrl &c) { c.value = 1000; }))),
            cfail("control id mismatch\n") + invalid(BRIGHTNESS)),
        ext("string_unterminated", knob([](sim_controls_state &s) { s.string_nul = false; }),
            cfail("string too long\n") + invalid(LABEL)),
        /* The buffer is all 0xff: a get that writes nothing leaves no NUL. */
        ext("string_get_unwritten", small(nth(sim_accept(GX), 5)),
            cfail("string too long\n") + invalid(LABEL)),
        ext("string_too_short", edit(SERIAL, [](sim_ctrl &c) { c.text = "S"; }),
            cfail("string too short\n") + invalid(SERIAL)),
        ext("string_off_step", edit(SERIAL, [](sim_ctrl &c) { c.text = "SN004"; }),
            cfail("string not a multiple of step\n") + invalid(SERIAL)),
        ext("try_read_only", small(nth(sim_accept(TX), 1)),
            cfail("try_ext_ctrls did not check the read-only flag\n")),
        ext("try_read_only_error_idx", small(error_idx(TX, 1, 1)),
            cfail("invalid error index read only control\n")),
        ext("try_error", small(nth(sim_fail_with(TX, EIO), 2)),
            cfail("try_ext_ctrls returned an error\n")),
        ext("set_read_only", small(nth(sim_accept(SX), 1)),
            cfail("s_ext_ctrls did not check the read-only flag\n")),
        ext("set_read_only_error_idx", small(error_idx(SX, 0, 1)), cfail("invalid error index\n")),
        ext("set_error", small(nth(sim_fail_with(SX, EIO), 2)),
            cfail("s_ext_ctrls returned an error\n")),
        ext("set_id_changed",
            small(knob([](sim_controls_state &s) { s.set_answer_id = CONTRAST; })),
            cfail("control id mismatch\n") +
                cfail("s_ext_ctrls returned invalid control contents (00980900)\n")),
        ext("get_id_0", small(nth(sim_accept(GX), 6)),
            cfail("g_ext_ctrls accepted invalid control ID\n")),
        ext("get_id_0_error_idx", small(error_idx(GX, 0, 6)),
            cfail("g_ext_ctrls(0) invalid error_idx\n")),
        ext("try_id_0", small(nth(sim_accept(TX), 4)),
            cfail("try_ext_ctrls accepted invalid control ID\n")),
        ext("try_id_0_error_idx", small(error_idx(TX, 1, 4)),
            cfail("try_ext_ctrls(0) invalid error_idx\n")),
        ext("set_id_0", small(nth(sim_accept(SX), 4)),
            cfail("s_ext_ctrls accepted invalid control ID\n")),
        ext("set_id_0_error_idx", small(error_idx(SX, 0, 4)),
            cfail("s_ext_ctrls(0) invalid error_idx\n")),
        ext("get_all", small(nth(sim_fail_with(GX, EIO), 7)),
            cfail("could not get all controls\n")),
        ext("try_all", small(nth(sim_fail_with(TX, EIO), 5)),
            cfail("could not try all controls\n")),
        ext("set_all", small(nth(sim_fail_with(SX, EIO), 5)),
            cfail("could not set all controls\n")),
        ext("get_class", small(nth(sim_fail_with(GX, EINVAL), 8)),
            cfail("could not get all controls of a specific class\n")),
        ext("try_class", small(nth(sim_fail_with(TX, EINVAL), 6)),
            cfail("could not try all controls of a specific class\n")),
        ext("set_class", small(nth(sim_fail_with(SX, EINVAL), 6)),
            cfail("could not set all controls of a specific class\n")),
        ext("pass_mixed", mixed(), ""),
        ext("mixed_classes_ignored", knob([](sim_controls_state &s) { s.class_check = false; }),
            cfail("should get EINVAL when getting mixed-class controls\n")),
        ext("get_mixed_error_idx", mixed(error_idx(GX, 1, 8)),
            cfail("error_idx should be equal to count\n")),
        ext("try_mixed_accepted", mixed(nth(sim_accept(TX), 7)),
            cfail("should get EINVAL when trying mixed-class controls\n")),
        ext("try_mixed_error_idx", mixed(error_idx(TX, 2, 7)),
            cfail("error_idx should be < count\n")),
        ext("set_mixed_accepted", mixed(nth(sim_accept(SX), 7)),
            cfail("should get EINVAL when setting mixed-class controls\n")),
        ext("set_mixed_error_idx", mixed(error_idx(SX, 1, 7)),
            cfail("error_idx should be equal to count\n")),
        ext("all_read_only_or_write_only", only({USER_CLASS, WHITE_BAL, SIGNAL, PAN}), ""),
        ext("string_negative_maximum",
            with(sim_make_ctrl(0x9a1003, V4L2_CTRL_TYPE_STRING, "Negative", -3, -1, 1, 0)),
            cfail("g_ext_ctrls returned an error\n")),
        /* An absurd maximum is refused, not allocated and filled. */
        ext("string_huge_maximum",
            with(sim_make_ctrl(0x9a1003, V4L2_CTRL_TYPE_STRING, "Huge", 0, INT32_MAX, 1, 0)),
            cfail("string maximum 2147483647 of control 009a1003 too large to test\n")),
        /* Strings of 15 MiB are tried one by one, but not five at once. */
        ext("strings_too_large_together",
            [](sim_device &dev) {
                // IDs 0x9a1003 to 0x9a1007 follow OFFSET in the camera class range, so they avoid
                // the enum's controls. A maximum of (15 << 20) - 1 characters means a 15 MiB
                // buffer per string, including its terminating NUL.
                for (__u32 i = 0; i < 5; i++)
                    dev.state.controls.ctrls.push_back(sim_make_ctrl(
                        0x9a1003 + i, V4L2_CTRL_TYPE_STRING, "Long", 0, (15 << 20) - 1, 1, 0));
            },
            cfail("string controls too large to test together\n")),
        ext("write_only_string_set_without_buffer",
            only({USER_CLASS, BRIGHTNESS},
                 with(sim_make_ctrl(LABEL, V4L2_CTRL_TYPE_STRING, "Secret", 0, 15, 1, 0, WO))),
            "")),
    fault_case_name());

/* Every VIDIOC_S_CTRL value that reached the driver for one control. */
static std::vector<__s32> writes(const sim_env &env, __u32 id)
{
    // The simulator logs S_CTRL calls in order, refused ones included, so each vector lists one
    // control's writes exactly as the entry made them.
    std::vector<__s32> values;

    for (const v4l2_control &c : env.dev.state.controls.s_ctrl_log)
        if (c.id == id)
            values.push_back(c.value);
    return values;
}

// Pins down the exact sequence of writes that testSimpleControls makes on the passing video
// preset.
TEST(SimpleControls, WriteSequences)
{
    sim_env env("video");

    // The run must pass first, or the logs would stop wherever the entry gave up.
    ASSERT_EQ(env.run(testSimpleControls), 0);
    // Each sequence is write-back, minimum - 1, maximum + 1, minimum, maximum, default, so a 0..0
    // range gives 0, -1, 1, 0, 0, 0. OFFSET drops both probes, which would overflow __s32.
    // CONTRAST (0..100 step 4, value 64) gives 64, -1, 101, then its off-step probe 1, then 0,
    // 100, 64.
    EXPECT_EQ(writes(env, WHITE_BAL), (std::vector<__s32>{0, -1, 1, 0, 0, 0}));
    /* No range probes over the whole 32-bit range. */
    EXPECT_EQ(writes(env, OFFSET), (std::vector<__s32>{0, INT32_MIN, INT32_MAX, 0}));
    /* Off-step probe 1 for a step of 4. */
    EXPECT_EQ(writes(env, CONTRAST), (std::vector<__s32>{64, -1, 101, 1, 0, 100, 64}));
    // The menu runs 1..4 with value 1: write-back 1, probes 0 and 5, then every item from 1 to 4,
    // including the hole at 2.
    EXPECT_EQ(writes(env, POWER_LINE), (std::vector<__s32>{1, 0, 5, 1, 2, 3, 4}));
    /* A write-only control writes its default back. */
    EXPECT_EQ(writes(env, PAN).front(), 0);
    EXPECT_TRUE(writes(env, SIGNAL) == std::vector<__s32>{40}); /* read-only: refused, done */
    // Control ID 0 is written once, as the probe that S_CTRL must refuse an invalid ID.
    EXPECT_EQ(writes(env, 0), (std::vector<__s32>{0}));
}

// Warnings do not fail the entry, so it still returns 0; with verbose at 1 they are printed, and
// the global warnings counter counts both.
TEST(SimpleControls, Warnings)
{
    sim_env env("video");

    // The off-step probe is answered with ERANGE, which the entry accepts with a warning, as the
    // first expected line shows for Contrast.
    env.dev.state.controls.step_err = ERANGE;
    // With step 2, the value 41 is in range but not a multiple of the step, which produces the
    // second warning.
    edit(SIGNAL, [](sim_ctrl &c) {
        c.value = 41;
        c.q.step = 2;
        c.q.default_value = 40;
    })(env.dev);
    // verbose is global and the sim_env constructor resets it to 0, so it must be set after env
    // exists and before the run.
    verbose = 1;
    EXPECT_EQ(env.run(testSimpleControls), 0);
    EXPECT_EQ(env.out,
              "\t\twarn: Contrast: returns ERANGE for in-range, but non-step-multiple value\n"
              "\t\twarn: Signal Level: returned control value 41 not a multiple of step\n");
    // warnings is also reset by sim_env, so the count covers only this run.
    EXPECT_EQ(warnings, 2u);
}

// After get, try and set of every control, each control must still hold the value it was read
// with, such as LABEL's text and COUNTER's 64-bit value.
TEST(ExtendedControls, LeavesValuesAsRead)
{
    sim_env env("video");

    ASSERT_EQ(env.run(testExtendedControls), 0);
    for (const sim_ctrl &c : env.dev.state.controls.ctrls) {
        if (c.q.id == LABEL) {
            EXPECT_EQ(c.text, "Channel 5");
        } else if (c.q.id == COUNTER) {
            EXPECT_EQ(c.value, 1234567890123LL);
        }
    }
}
