/* Control enumeration (testQueryControls) against the simulated device. */
#include <cerrno>
#include <gtest/gtest.h>

#include "controls-cases.h"

// Aliases for the two request codes the fault rows target; a fault built on QCTRL affects
// VIDIOC_QUERYCTRL calls and one built on QMENU affects VIDIOC_QUERYMENU calls.
static const unsigned long QCTRL = VIDIOC_QUERYCTRL;
static const unsigned long QMENU = VIDIOC_QUERYMENU;
// RO | WO together is the flag set given to control class entries in this file, as in the
// class_id_not_1 row and lone_class.
static const __u32 RO = V4L2_CTRL_FLAG_READ_ONLY, WO = V4L2_CTRL_FLAG_WRITE_ONLY;

// Builds one row that runs testQueryControls on the named preset after applying breaker b; a null
// breaker, as in the pass rows, leaves the preset untouched.
static fault_case row(const char *name, breaker b, std::string out, const char *preset = "video")
{
    // The expected result follows from the expected text: any expected line means the test must
    // return 1, and "" means 0, so "max_31" expects a clean pass while "max_32" expects 1.
    return fault_case{name, preset, b, testQueryControls, out.empty() ? 0 : 1, out};
}

// Each INSTANTIATE_TEST_SUITE_P below adds its own prefixed set of rows to this one fixture.
class QueryFaults : public testing::TestWithParam<fault_case> {};

// A row passes only when run_fault_case hands back an empty string.
TEST_P(QueryFaults, Row) { EXPECT_EQ(run_fault_case(GetParam()), ""); }

/* One row per check of a control description. */
INSTANTIATE_TEST_SUITE_P(
    Description, QueryFaults,
    testing::Values(
        row("name_unwritten",
            add_fault(sim_leave_unwritten(QCTRL, SIM_FIELD(v4l2_queryctrl, name))),
            qfail("invalid name\n", USER_CLASS)),
        row("next_flag_left_in_id",
            add_fault(sim_leave_unwritten(QCTRL, SIM_FIELD(v4l2_queryctrl, id))),
            qfail("V4L2_CTRL_FLAG_NEXT_CTRL not cleared\n", 0x80000000)),
        row("reserved_unwritten",
            add_fault(sim_leave_unwritten(QCTRL, SIM_FIELD(v4l2_queryctrl, reserved))),
            qfail("non-zero reserved fields\n", USER_CLASS)),
        row("class_id_not_1",
            with(sim_make_ctrl(0x9a0002, V4L2_CTRL_TYPE_CTRL_CLASS, "Odd Class", 0, 0, 0, 0,
                               RO | WO)),
            qfail("invalid control ID for a control class\n", 0x9a0002)),
        row("class_with_range", edit(USER_CLASS, [](sim_ctrl &c) { c.q.maximum = 1; }),
            qfail("non-zero min/max/step/def\n", USER_CLASS)),
        row("id_below_0x900",
            with(sim_make_ctrl(0x980100, V4L2_CTRL_TYPE_INTEGER, "Low", 0, 10, 1, 0)),
            qfail("invalid control ID\n", 0x980100)),
        row("boolean_max_2", edit(MUTE, [](sim_ctrl &c) { c.q.maximum = 2; }),
            qfail("invalid boolean max value\n", MUTE)),
        row("menu_step_2", edit(POWER_LINE, [](sim_ctrl &c) { c.q.step = 2; }),
            qfail("invalid step value 2\n", POWER_LINE)),
        row("boolean_min_negative", edit(PATTERN, [](sim_ctrl &c) { c.q.minimum = -1; }),
            qfail("min < 0\n", PATTERN)),
        row("default_above_max", edit(BRIGHTNESS, [](sim_ctrl &c) { c.q.default_value = 256; }),
            qfail("def < min || def > max\n", BRIGHTNESS)),
        row("string_min_above_max", edit(LABEL, [](sim_ctrl &c) { c.q.minimum = 16; }),
            qfail("min > max\n", LABEL)),
        row("step_0", edit(BRIGHTNESS, [](sim_ctrl &c) { c.q.step = 0; }),
            qfail("step == 0\n", BRIGHTNESS)),
        /* Two faults: the earlier check speaks. */
        row("default_before_step",
            edit(BRIGHTNESS,
                 [](sim_ctrl &c) {
                     // The fault below fails the step check on its own (step_0), and 256 fails the
                     // default check on its own (default_above_max); the expected line shows which
                     // of the two runs first.
                     c.q.step = 0;
                     c.q.default_value = 256;
                 }),
            qfail("def < min || def > max\n", BRIGHTNESS)),
        row("step_negative", edit(BRIGHTNESS, [](sim_ctrl &c) { c.q.step = -1; }),
            qfail("step < 0\n", BRIGHTNESS)),
        row("integer_min_equals_max",
            edit(BRIGHTNESS,
                 [](sim_ctrl &c) { c.q.minimum = c.q.maximum = c.q.default_value = 0; }),
            qfail("step > max - min\n", BRIGHTNESS)),
        row("step_beyond_whole_range",
            edit(OFFSET,
                 [](sim_ctrl &c) {
                     // Worked example: max - min = 2 - (-2) = 4, and INT32_MAX > 4. A step larger
                     // than the whole range must still be refused rather than wrap when compared.
                     c.q.minimum = -2;
                     c.q.maximum = 2;
                     c.q.step = INT32_MAX;
                 }),
            qfail("step > max - min\n", OFFSET)),
        row("button_with_range", edit(WHITE_BAL, [](sim_ctrl &c) { c.q.maximum = 1; }),
            qfail("non-zero min/max/step/def\n", WHITE_BAL)),
        row("integer64_with_step", edit(COUNTER, [](sim_ctrl &c) { c.q.step = 1; }),
            qfail("non-zero min/max/step/def\n", COUNTER)),
        row("bitmask_type",
            edit(BRIGHTNESS, [](sim_ctrl &c) { c.q.type = V4L2_CTRL_TYPE_BITMASK; }),
            qfail("unknown control type\n", BRIGHTNESS)),
        row("type_0", edit(BRIGHTNESS, [](sim_ctrl &c) { c.q.type = 0; }),
            qfail("unknown control type\n", BRIGHTNESS)),
        row("string_default", edit(LABEL, [](sim_ctrl &c) { c.q.default_value = 1; }),
            qfail("non-zero default value for string\n", LABEL)),
        row("button_read_write", edit(WHITE_BAL, [](sim_ctrl &c) { c.q.flags = 0; }),
            qfail("button control not write only\n", WHITE_BAL)),
        row("button_slider",
            edit(WHITE_BAL, [](sim_ctrl &c) { c.q.flags = WO | V4L2_CTRL_FLAG_SLIDER; }),
            qfail("slider makes only sense for integer controls\n", WHITE_BAL)),
        row("string_slider", edit(LABEL, [](sim_ctrl &c) { c.q.flags = V4L2_CTRL_FLAG_SLIDER; }),
            qfail("slider makes only sense for integer controls\n", LABEL)),
        row("integer_read_only_and_write_only",
            edit(BRIGHTNESS, [](sim_ctrl &c) { c.q.flags = RO | WO; }),
            qfail("can't read nor write this control\n", BRIGHTNESS)),
        row("class_grabbed",
            edit(USER_CLASS, [](sim_ctrl &c) { c.q.flags |= V4L2_CTRL_FLAG_GRABBED; }),
            qfail("invalid flags for control class\n", USER_CLASS)),
        row("grabbed", edit(BRIGHTNESS, [](sim_ctrl &c) { c.q.flags = V4L2_CTRL_FLAG_GRABBED; }),
            qfail("GRABBED flag set\n", BRIGHTNESS)),
        row("disabled", edit(MUTE, [](sim_ctrl &c) { c.q.flags = V4L2_CTRL_FLAG_DISABLED; }),
            qfail("DISABLED flag set\n", MUTE))),
    fault_case_name());

/* One row per check of the menu items. */
INSTANTIATE_TEST_SUITE_P(
    Menu, QueryFaults,
    testing::Values(
        row("querymenu_on_class_control", add_fault(sim_accept(QMENU)),
            qfail("can do querymenu on a non-menu control\n", USER_CLASS)),
        row("max_32", edit(POWER_LINE, [](sim_ctrl &c) { c.q.maximum = 32; }),
            qfail("currently more than 32 menu items are not supported\n", POWER_LINE)),
        row("max_31", edit(POWER_LINE, [](sim_ctrl &c) { c.q.maximum = 31; }), ""),
        row("querymenu_error", add_fault(sim_at_index(sim_fail_with(QMENU, EIO), POWER_LINE)),
            qfail("invalid QUERYMENU return code\n", POWER_LINE)),
        row("item_below_minimum", edit(POWER_LINE, [](sim_ctrl &c) { c.items |= 1; }),
            qfail("can get menu for out-of-range index\n", POWER_LINE)),
        row("item_above_maximum", edit(POWER_LINE, [](sim_ctrl &c) { c.items |= 1 << 5; }),
            qfail("can get menu for out-of-range index\n", POWER_LINE)),
        row("item_32_of_max_31",
            edit(POWER_LINE,
                 [](sim_ctrl &c) {
                     // With maximum 31, the valid indexes end at 31, so a reported item 32 is out
                     // of range. 1ull is needed because bit 32 does not fit an int shift.
                     c.q.maximum = 31;
                     c.items |= 1ull << 32;
                 }),
            qfail("can get menu for out-of-range index\n", POWER_LINE)),
        row("index_changed",
            add_fault(sim_at_index(sim_write_field(QMENU, SIM_FIELD(v4l2_querymenu, index), 9),
                                   POWER_LINE)),
            qfail("id or index changed\n", POWER_LINE)),
        row("id_changed",
            add_fault(sim_at_index(sim_write_field(QMENU, SIM_FIELD(v4l2_querymenu, id), MUTE),
                                   POWER_LINE)),
            qfail("id or index changed\n", POWER_LINE)),
        row("menu_name_unwritten",
            add_fault(sim_at_index(sim_leave_unwritten(QMENU, SIM_FIELD(v4l2_querymenu, name)),
                                   POWER_LINE)),
            qfail("invalid menu name\n", POWER_LINE)),
        row("menu_reserved_unwritten",
            add_fault(sim_at_index(sim_leave_unwritten(QMENU, SIM_FIELD(v4l2_querymenu, reserved)),
                                   POWER_LINE)),
            qfail("reserved is non-zero\n", POWER_LINE)),
        row("no_items", edit(POWER_LINE, [](sim_ctrl &c) { c.items = 0; }),
            qfail("no menu items found\n", POWER_LINE)),
        row("default_on_hole", edit(POWER_LINE, [](sim_ctrl &c) { c.q.default_value = 2; }),
            qfail("the default_value is an invalid menu item\n", POWER_LINE))),
    fault_case_name());

// Makes a class control for class cls with no member controls, at id cls | 1. The class_id_not_1
// row shows that any other offset is refused before the walk can report the empty class.
static sim_ctrl lone_class(__u32 cls)
{
    return sim_make_ctrl(cls | 1, V4L2_CTRL_TYPE_CTRL_CLASS, "Lone Class", 0, 0, 0, 0, RO | WO);
}

/* One row per check of the three walks and the verdict. */
INSTANTIATE_TEST_SUITE_P(
    Walk, QueryFaults,
    testing::Values(
        row("pass_video", nullptr, ""), row("pass_radio", nullptr, "", "radio"),
        row("pass_no_controls", nullptr, "", "modulator"),
        row("next_ctrl_error", add_fault(sim_on_call(sim_fail_with(QCTRL, EIO), 2)),
            cfail("invalid queryctrl return code\n")),
        row("id_did_not_increase",
            add_fault(sim_on_call(sim_write_field(QCTRL, SIM_FIELD(v4l2_queryctrl, id), BRIGHTNESS),
                                  3)),
            cfail("id did not increase!\n")),
        row("private_base_id",
            add_fault(sim_on_call(sim_write_field(QCTRL, SIM_FIELD(v4l2_queryctrl, id), 0x08000000),
                                  2)),
            cfail("no V4L2_CID_PRIVATE_BASE allowed\n")),
        row("missing_class_control", only({BRIGHTNESS, CAMERA_CLASS, EXPOSURE}),
            cfail("missing control class for class 00980000\n")),
        row("missing_class_control_at_end", only({USER_CLASS, BRIGHTNESS, EXPOSURE}),
            cfail("missing control class for class 009a0000\n")),
        row("class_without_controls", with(lone_class(0x990000)),
            cfail("no controls in class 00990000\n")),
        row("last_class_without_controls", with(lone_class(0x9b0000)),
            cfail("no controls in class 009b0000\n")),
        row(
            "endless_walk",
            [](sim_device &dev) {
                // Adds 1100 boolean controls at consecutive ids from 0x9a2000, enough to trip the
                // walk's bound, so the run ends with bound_text("controls") rather than listing
                // them all.
                for (__u32 i = 0; i < 1100; i++)
                    dev.state.controls.ctrls.push_back(
                        sim_make_ctrl(0x9a2000 + i, V4L2_CTRL_TYPE_BOOLEAN, "Flag", 0, 1, 1, 0));
            },
            cfail(bound_text("controls"))),
        row("numbered_error", add_fault(sim_at_index(sim_fail_with(QCTRL, EIO), 0x980905)),
            cfail("invalid queryctrl return code\n")),
        row("numbered_id_changed",
            add_fault(sim_at_index(sim_write_field(QCTRL, SIM_FIELD(v4l2_queryctrl, id), CONTRAST),
                                   BRIGHTNESS)),
            cfail("qctrl.id (00980901) != id (00980900)\n")),
        row("numbered_invalid",
            add_fault(sim_at_index(sim_write_field(QCTRL, SIM_FIELD(v4l2_queryctrl, reserved), 1),
                                   BRIGHTNESS)),
            qfail("non-zero reserved fields\n", BRIGHTNESS)),
        row("private_error", add_fault(sim_at_index(sim_fail_with(QCTRL, EIO), 0x08000001)),
            cfail("invalid queryctrl return code\n")),
        row("private_keeps_real_id",
            add_fault(sim_at_index(sim_write_field(QCTRL, SIM_FIELD(v4l2_queryctrl, id), SIGNAL),
                                   0x08000000)),
            cfail("qctrl.id (00981000) != id (08000000)\n")),
        row("private_invalid",
            add_fault(sim_at_index(sim_leave_unwritten(QCTRL, SIM_FIELD(v4l2_queryctrl, name)),
                                   0x08000001)),
            qfail("invalid name\n", 0x08000001)),
        row("private_never_ends", knob([](sim_controls_state &s) { s.private_unbounded = true; }),
            cfail(bound_text("private controls"))),
        row("no_next_ctrl", knob([](sim_controls_state &s) { s.next_ctrl = false; }),
            cfail("does not support V4L2_CTRL_FLAG_NEXT_CTRL\n")),
        row("user_integer64_counted_once",
            with(sim_make_ctrl(0x980926, V4L2_CTRL_TYPE_INTEGER64, "Wide", 0, 0, 0, 0)),
            cfail("expected 5 user controls, got 6\n")),
        row("user_string_counted_once",
            with(sim_make_ctrl(0x980926, V4L2_CTRL_TYPE_STRING, "Text", 0, 8, 1, 0)),
            cfail("expected 5 user controls, got 6\n")),
        row("private_range_missing",
            add_fault(sim_at_index(sim_fail_with(QCTRL, EINVAL), 0x08000000)),
            cfail("expected 2 private controls, got 0\n"))),
    fault_case_name());

// Checks what a clean run on the "video" preset leaves in the node: the control list, the
// standard/private counters and each control's menu mask.
TEST(QueryControls, ListAndCounters)
{
    sim_env env("video");

    ASSERT_EQ(env.run(testQueryControls), 0);
    // 15 entries, matching 9 standard plus 6 private controls counted by the walk.
    ASSERT_EQ(env.node.controls.size(), 15u);
    EXPECT_EQ(env.node.std_controls, 9u);
    EXPECT_EQ(env.node.priv_controls, 6u);
    std::vector<__u32> ids;
    for (const test_queryctrl &q : env.node.controls) {
        ids.push_back(q.id);
        // For POWER_LINE, 0x1a sets bits 1, 3 and 4, so items 1, 3 and 4 exist with a hole at 2.
        // This matches the menu rows: setting bit 0 or bit 5 is out of range, and default 2 lands
        // on the hole.
        EXPECT_EQ(q.menu_mask, q.id == POWER_LINE ? 0x1au : 0u) << std::hex << q.id;
    }
    // The list follows NEXT_CTRL order, ascending id, with each class control before its members
    // and the private-range entries last.
    EXPECT_EQ(ids, (std::vector<__u32>{USER_CLASS, BRIGHTNESS, CONTRAST, MUTE, WHITE_BAL,
                                       POWER_LINE, SIGNAL, PATTERN, LABEL, CAMERA_CLASS, EXPOSURE,
                                       PAN, COUNTER, SERIAL, OFFSET}));
}

// The "modulator" preset exposes no controls; enumerating nothing is a pass, not a failure.
TEST(QueryControls, NoControlsLeavesEmptyList)
{
    sim_env env("modulator");

    EXPECT_EQ(env.run(testQueryControls), 0);
    EXPECT_TRUE(env.node.controls.empty());
    EXPECT_EQ(env.node.std_controls + env.node.priv_controls, 0u);
}

// A failed description check stops the run but leaves the controls appended before it.
TEST(QueryControls, FailureKeepsControlsBeforeIt)
{
    sim_env env("video");

    // MUTE with maximum 2 fails the boolean check, so the list stops before MUTE and MUTE itself
    // is not kept.
    edit(MUTE, [](sim_ctrl &c) { c.q.maximum = 2; })(env.dev);
    EXPECT_EQ(env.run(testQueryControls), 1);
    EXPECT_EQ(env.node.controls.size(), 3u); /* class, brightness, contrast */
}

TEST(QueryControls, MenuOf32ItemsQueriesIndex32)
{
    sim_env env("video");

    edit(POWER_LINE, [](sim_ctrl &c) { c.q.maximum = 31; })(env.dev);
    // The watch counts QUERYMENU calls on POWER_LINE without changing their results. It is pushed
    // last, so faults.back() below is this watch.
    env.dev.faults.push_back(sim_at_index(sim_watch(QMENU), POWER_LINE));
    ASSERT_EQ(env.run(testQueryControls), 0);
    /* Indexes 0..32, once in the NEXT_CTRL walk and once in the numbered one. */
    EXPECT_EQ(env.dev.faults.back().seen, 2 * 33u);
}

// A step that does not divide the range yields a warning only, so the run still returns 0.
TEST(QueryControls, StepRemainderWarnsOnly)
{
    sim_env env("video");

    /* A camera control: only the NEXT_CTRL walk sees it. */
    edit(EXPOSURE, [](sim_ctrl &c) {
        // Worked example: (10 - 0) % 3 = 1, so the warning fires, while default 9 stays within
        // 0..10 and raises nothing.
        c.q.minimum = 0;
        c.q.maximum = 10;
        c.q.step = 3;
        c.q.default_value = 9;
    })(env.dev);
    // At verbose 1 the warning is printed; a camera control is checked once, giving exactly one
    // line and a warnings count of 1.
    verbose = 1;
    EXPECT_EQ(env.run(testQueryControls), 0);
    EXPECT_EQ(env.out, "\t\twarn: Exposure Time: (max - min) % step != 0\n");
    EXPECT_EQ(warnings, 1u);
}

// With verbose 2, an info line is printed for every description that gets checked.
TEST(QueryControls, InfoLinesAtVerbose2)
{
    sim_env env("radio");

    // The "radio" preset shows the class control and Volume and Mute once in the NEXT_CTRL walk,
    // then Volume and Mute again in the numbered walk, which does not list the class control.
    verbose = 2;
    EXPECT_EQ(env.run(testQueryControls), 0);
    EXPECT_EQ(env.out, "\t\tinfo: checking v4l2_queryctrl of control 'User Controls' (0x00980001)\n"
                       "\t\tinfo: checking v4l2_queryctrl of control 'Volume' (0x00980905)\n"
                       "\t\tinfo: checking v4l2_queryctrl of control 'Mute' (0x00980909)\n"
                       "\t\tinfo: checking v4l2_queryctrl of control 'Volume' (0x00980905)\n"
                       "\t\tinfo: checking v4l2_queryctrl of control 'Mute' (0x00980909)\n");
}

/* Rows judged by the current interface's rules: the node reports a
 * current kernel's version. */
static fault_case current_row(const char *name, breaker b, std::string out)
{
    // Sets the core version the node reports before b runs, so the row is judged by the current
    // rules; for example, a bitmask type is accepted here but is refused as unknown in the
    // bitmask_type row.
    breaker current = [](sim_device &d) { d.state.core.version = 0x060100; };
    return fault_case{name, "video", both(current, b), testQueryControls, out.empty() ? 0 : 1,
                      out,  true};
}

// BITS lies in class 0x9a0000, which EXPOSURE already populates, so adding it needs no extra class
// control.
static const __u32 BITS = 0x9a1004;

// Under the current rules, a bitmask must have min and step at 0, a non-empty maximum and a
// default inside it. For example, default 0x10 has a bit outside maximum 0x0f, while 0x3 does not.
INSTANTIATE_TEST_SUITE_P(
    CurrentRules, QueryFaults,
    testing::Values(
        current_row("bitmask",
                    with(sim_make_ctrl(BITS, V4L2_CTRL_TYPE_BITMASK, "Bits", 0, 0x0f, 0, 0x3)), ""),
        current_row("bitmask_default_outside",
                    with(sim_make_ctrl(BITS, V4L2_CTRL_TYPE_BITMASK, "Bits", 0, 0x0f, 0, 0x10)),
                    qfail("default value outside the bitmask\n", BITS)),
        current_row("bitmask_with_step",
                    with(sim_make_ctrl(BITS, V4L2_CTRL_TYPE_BITMASK, "Bits", 0, 0x0f, 1, 0)),
                    qfail("non-zero min/step for a bitmask\n", BITS)),
        current_row("bitmask_empty",
                    with(sim_make_ctrl(BITS, V4L2_CTRL_TYPE_BITMASK, "Bits", 0, 0, 0, 0)),
                    qfail("empty bitmask\n", BITS)),
        current_row("unknown_type_still_refused",
                    edit(BRIGHTNESS, [](sim_ctrl &c) { c.q.type = 0x7f; }),
                    qfail("unknown control type\n", BRIGHTNESS))),
    fault_case_name());
