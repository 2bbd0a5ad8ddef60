/* v4l2-test-formats, enumeration half: formats, frame sizes and intervals. */
#include <cerrno>
#include <gtest/gtest.h>

#include "format-cases.h"

// Drives testEnumFormats against a simulated V4L2 device and checks both its return value and its
// printed failures. Each fault_case row names a node and a breaker, which edits the device state
// or injects an ioctl fault before the run. It also gives the expected result and the expected
// text; run_fault_case returns an empty string when both match. Helpers such as yuyv, mjpeg,
// mjpeg_size and mjpeg_ival turn edits on the default capture formats into breakers. The final
// tests inspect what the run records in env.node and the warn and info lines printed at each
// verbosity level.
static const unsigned CAP = V4L2_BUF_TYPE_VIDEO_CAPTURE;
static const unsigned long ENUM_FMT = VIDIOC_ENUM_FMT;
static const unsigned long SIZES = VIDIOC_ENUM_FRAMESIZES;
static const unsigned long IVALS = VIDIOC_ENUM_FRAMEINTERVALS;

/* The YUYV format of the "video" node: discrete sizes 640x480 and 320x240. */
static sim_pixfmt &yuyv(sim_device &dev) { return formats_of(dev, CAP)[0]; }

/* The Motion-JPEG format: one stepwise size range, one stepwise interval range. */
static sim_pixfmt &mjpeg(sim_device &dev) { return formats_of(dev, CAP)[1]; }

// Lets a lambda stand where a breaker is expected, so a row can pass a device edit inline without
// spelling out the breaker type at each call.
static breaker edit(std::function<void(sim_device &)> fn) { return fn; }

static v4l2_frmsizeenum size_of(__u32 type, v4l2_frmsize_stepwise sw)
{
    // Value-initialized so every field not set below, reserved words included, is zero; leftover
    // bytes there would trip the reserved checks instead of the check a row aims at.
    v4l2_frmsizeenum fs = {};

    fs.type = type;
    fs.stepwise = sw;
    return fs;
}

static v4l2_frmivalenum ival_of(__u32 type, v4l2_fract min, v4l2_fract max, v4l2_fract step)
{
    v4l2_frmivalenum fi = {};

    fi.type = type;
    // The order follows the stepwise struct: minimum, maximum, step.
    fi.stepwise = {min, max, step};
    return fi;
}

/* MJPEG's sizes or intervals replaced by one entry. */
static breaker mjpeg_size(v4l2_frmsizeenum fs)
{
    // Captures the entry by value so the breaker can run after the argument is gone. It replaces
    // the whole list rather than appending, so the injected entry is the only one MJPEG
    // enumerates.
    return [fs](sim_device &dev) { mjpeg(dev).sizes = {fs}; };
}

static breaker mjpeg_ival(v4l2_frmivalenum fi)
{
    // Same replace-rather-than-append rule as mjpeg_size, applied to the interval list.
    return [fi](sim_device &dev) { mjpeg(dev).intervals = {fi}; };
}

// The fields are min_width, max_width, step_width, min_height, max_height and step_height, giving
// widths and heights of 16 to 64 in steps of 16. This is valid as stepwise, but a continuous range
// must step by 1, so continuous_step_not_1 fails with it.
static const v4l2_frmsize_stepwise range = {16, 64, 16, 16, 64, 16};
// Frame intervals as numerator over denominator: 1/30 is the shortest of these and 1/1 the
// longest.
static const v4l2_fract f1_30 = {1, 30}, f1_5 = {1, 5}, f1_1 = {1, 1};

class EnumFormats : public testing::TestWithParam<fault_case> {};

// One test per row; an empty string means the result and all expected output matched.
TEST_P(EnumFormats, Row) { EXPECT_EQ(run_fault_case(GetParam()), ""); }

// Rows on which buffer types a node may answer for and on the fields of v4l2_fmtdesc.
// sim_write_field overwrites one field of the reply, sim_fail_with makes the ioctl fail with the
// given errno (EIO appears as 5 in the text), and sim_leave_unwritten skips a field. Writing
// mbus_code is expected to be reported as a reserved-area failure, the same as writing reserved
// itself.
INSTANTIATE_TEST_SUITE_P(
    Types, EnumFormats,
    testing::ValuesIn(at_start(
        {fault_case{"video_passes", "video", nullptr, testEnumFormats, 0, ""},
         fault_case{"radio_without_formats_passes", "radio", nullptr, testEnumFormats, 0, ""},
         fault_case{"capture_cap_without_formats", "video",
                    edit([](sim_device &d) { formats_of(d, CAP).clear(); }), testEnumFormats, 1,
                    fmt_fail("Video Capture cap set, but no Video Capture formats defined\n")},
         fault_case{"output_node_with_capture_formats", "video",
                    all({only_caps(V4L2_CAP_VIDEO_OUTPUT), edit([](sim_device &d) {
                             // Keeps capture formats while the caps say output only, so a capture
                             // list exists without its cap.
                             formats_of(d, CAP) = formats_of(d, V4L2_BUF_TYPE_VIDEO_OUTPUT);
                         })}),
                    testEnumFormats, 1,
                    fmt_fail("Video Capture cap not set, but Video Capture formats defined\n")},
         fault_case{"vbi_formats_never_allowed", "video",
                    all({with_vbi(), edit([](sim_device &d) {
                             // Any VBI capture entry is refused; which format is copied here does
                             // not matter.
                             formats_of(d, V4L2_BUF_TYPE_VBI_CAPTURE) = {
                                 formats_of(d, V4L2_BUF_TYPE_VIDEO_OUTPUT)};
                         })}),
                    testEnumFormats, 1, fmt_fail("Buffer type VBI Capture not allowed!\n")},
         fault_case{"output_node_with_framesizes", "video",
                    all({only_caps(V4L2_CAP_VIDEO_OUTPUT), edit([](sim_device &d) {
                             // Moves the capture formats, which carry frame sizes, under the
                             // output type; with no capture cap, the sizes found there fail.
                             formats_of(d, V4L2_BUF_TYPE_VIDEO_OUTPUT) = formats_of(d, CAP);
                             formats_of(d, CAP).clear();
                         })}),
                    testEnumFormats, 1,
                    fmt_fail("found framesizes when no video capture is supported\n")},
         fault_case{"mplane_capture_node_may_have_framesizes", "video",
                    all({only_caps(V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_VIDEO_OUTPUT),
                         edit([](sim_device &d) {
                             // The same move, but under the multiplanar capture type, whose cap is
                             // set, so the sizes are allowed and the row passes.
                             formats_of(d, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) = formats_of(d, CAP);
                             formats_of(d, CAP).clear();
                         })}),
                    testEnumFormats, 0, ""},
         fault_case{"duplicate_format", "video",
                    edit([](sim_device &d) { formats_of(d, CAP).push_back(yuyv(d)); }),
                    testEnumFormats, 1, fmt_fail("duplicate format 56595559\n")},
         fault_case{"same_format_under_two_types", "video", edit([](sim_device &d) {
                        // Duplicates are judged per buffer type, so the same pixel format under
                        // both capture and output passes.
                        formats_of(d, V4L2_BUF_TYPE_VIDEO_OUTPUT).push_back(yuyv(d));
                    }),
                    testEnumFormats, 0, ""},
         fault_case{"private_formats_only_warn", "video", edit([](sim_device &d) {
                        // Formats in the private slot only produce a warning, so the result stays
                        // 0.
                        d.state.formats.formats[SIM_BUFTYPE_PRIVATE_SLOT] = {yuyv(d)};
                    }),
                    testEnumFormats, 0, ""},
         fault_case{"enum_fmt_other_error", "video", add(sim_fail_with(ENUM_FMT, EIO)),
                    testEnumFormats, 1,
                    fmt_fail("expected EINVAL, but got 5 when enumerating buftype 0\n")},
         fault_case{"fmtdesc_reserved", "video",
                    add(sim_write_field(ENUM_FMT, SIM_FIELD(v4l2_fmtdesc, reserved), 1)),
                    testEnumFormats, 1, fmt_fail("fmtdesc.reserved not zeroed\n")},
         fault_case{"fmtdesc_first_reserved_word", "video",
                    add(sim_write_field(ENUM_FMT, SIM_FIELD(v4l2_fmtdesc, mbus_code), 1)),
                    testEnumFormats, 1, fmt_fail("fmtdesc.reserved not zeroed\n")},
         fault_case{"fmtdesc_index", "video",
                    add(sim_write_field(ENUM_FMT, SIM_FIELD(v4l2_fmtdesc, index), 3)),
                    testEnumFormats, 1, fmt_fail("fmtdesc.index was modified\n")},
         fault_case{"fmtdesc_type", "video",
                    add(sim_write_field(ENUM_FMT, SIM_FIELD(v4l2_fmtdesc, type), 2)),
                    testEnumFormats, 1, fmt_fail("fmtdesc.type was modified\n")},
         fault_case{"fmtdesc_description", "video",
                    add(sim_leave_unwritten(ENUM_FMT, SIM_FIELD(v4l2_fmtdesc, description))),
                    testEnumFormats, 1, fmt_fail("fmtdesc.description not set\n")},
         fault_case{"fmtdesc_pixelformat", "video",
                    add(sim_write_field(ENUM_FMT, SIM_FIELD(v4l2_fmtdesc, pixelformat), 0)),
                    testEnumFormats, 1, fmt_fail("fmtdesc.pixelformat not set\n")},
         fault_case{"emulated_flag", "video",
                    edit([](sim_device &d) { yuyv(d).flags = V4L2_FMT_FLAG_EMULATED; }),
                    testEnumFormats, 1, fmt_fail("drivers must never set the emulated flag\n")},
         fault_case{"unknown_flag", "video", edit([](sim_device &d) { yuyv(d).flags = 0x10; }),
                    testEnumFormats, 1, fmt_fail("unknown flag 00000010 returned\n")},
         fault_case{"endless_formats", "video", edit([](sim_device &d) {
                        // Starts from a default sim_pixfmt with only a description set, so the
                        // description check does not fail before the bound is reached.
                        sim_pixfmt pf;
                        pf.description = "x";
                        // Pixel formats 1 through enum_limit + 1 are appended with distinct codes,
                        // so the list exceeds the enumeration bound and the bound message is what
                        // the row expects.
                        for (__u32 i = 1; i <= enum_limit + 1; i++) {
                            pf.pixelformat = i;
                            formats_of(d, CAP).push_back(pf);
                        }
                    }),
                    testEnumFormats, 1, fmt_fail(bound_text("formats"))}})),
    fault_case_name());

// Rows on VIDIOC_ENUM_FRAMESIZES replies. {0,64,16,...} has a zero minimum width.
// {16,64,16,80,64,16} has a minimum height of 80 above the maximum of 64. {16,16,1,...} spans
// widths 16 to 16, so max - min is 0 and the step of 1 exceeds it. A discrete entry of 640x0 fails
// on its height. With intervals_for_any_size, the device answers for unlisted sizes; the texts
// show 641x480, one past the discrete width, and 15x16, one under the stepwise minimum width.
INSTANTIATE_TEST_SUITE_P(
    Sizes, EnumFormats,
    testing::ValuesIn(at_start(
        {fault_case{"size_other_error", "video", add(sim_fail_with(SIZES, EIO)), testEnumFormats, 1,
                    fmt_fail("expected EINVAL, but got 5 when enumerating framesize 0\n")},
         fault_case{"size_reserved", "video",
                    add(sim_write_field(SIZES, SIM_FIELD(v4l2_frmsizeenum, reserved), 1)),
                    testEnumFormats, 1, fmt_fail("frmsize.reserved not zeroed\n")},
         fault_case{"size_pixel_format", "video",
                    add(sim_write_field(SIZES, SIM_FIELD(v4l2_frmsizeenum, pixel_format), 1)),
                    testEnumFormats, 1, fmt_fail("frmsize.pixel_format or index changed\n")},
         fault_case{"size_type", "video",
                    add(sim_write_field(SIZES, SIM_FIELD(v4l2_frmsizeenum, type), 4)),
                    testEnumFormats, 1, fmt_fail("frmsize.type is invalid\n")},
         fault_case{"discrete_zero_height", "video",
                    mjpeg_size(size_of(V4L2_FRMSIZE_TYPE_DISCRETE, {640, 0, 0, 0, 0, 0})),
                    testEnumFormats, 1, fmt_fail("invalid width/height for discrete framesize\n")},
         fault_case{"discrete_after_stepwise", "video",
                    edit([](sim_device &d) { mjpeg(d).sizes.push_back(yuyv(d).sizes[0]); }),
                    testEnumFormats, 1, fmt_fail("mixing discrete and stepwise is not allowed\n")},
         fault_case{"stepwise_after_discrete", "video",
                    edit([](sim_device &d) { yuyv(d).sizes.push_back(mjpeg(d).sizes[0]); }),
                    testEnumFormats, 1,
                    fmt_fail("index must be 0 for stepwise/continuous framesizes\n")},
         fault_case{"continuous_step_not_1", "video",
                    mjpeg_size(size_of(V4L2_FRMSIZE_TYPE_CONTINUOUS, range)), testEnumFormats, 1,
                    fmt_fail("invalid step_width/height for continuous framesize\n")},
         fault_case{"continuous_range_passes", "video",
                    mjpeg_size(size_of(V4L2_FRMSIZE_TYPE_CONTINUOUS, {16, 64, 1, 16, 64, 1})),
                    testEnumFormats, 0, ""},
         fault_case{"stepwise_zero_min", "video",
                    mjpeg_size(size_of(V4L2_FRMSIZE_TYPE_STEPWISE, {0, 64, 16, 16, 64, 16})),
                    testEnumFormats, 1, fmt_fail("0 for min_width/height or step_width/height\n")},
         fault_case{"stepwise_min_above_max", "video",
                    mjpeg_size(size_of(V4L2_FRMSIZE_TYPE_STEPWISE, {16, 64, 16, 80, 64, 16})),
                    testEnumFormats, 1, fmt_fail("min_width/height > max_width/height\n")},
         fault_case{"stepwise_16_to_16", "video",
                    mjpeg_size(size_of(V4L2_FRMSIZE_TYPE_STEPWISE, {16, 16, 1, 16, 64, 16})),
                    testEnumFormats, 1, fmt_fail("step > max - min for width or height\n")},
         fault_case{"intervals_for_641x480", "video",
                    edit([](sim_device &d) { yuyv(d).intervals_for_any_size = true; }),
                    testEnumFormats, 1,
                    fmt_fail("found frame intervals for invalid size 641x480\n")},
         fault_case{"intervals_below_stepwise_min", "video",
                    edit([](sim_device &d) { mjpeg(d).intervals_for_any_size = true; }),
                    testEnumFormats, 1, fmt_fail("found frame intervals for invalid size 15x16\n")},
         fault_case{"sizes_without_intervals_warn", "video",
                    edit([](sim_device &d) { yuyv(d).intervals.clear(); }), testEnumFormats, 0, ""},
         fault_case{"invalid_format_has_sizes", "video", edit([](sim_device &d) {
                        // A copy of YUYV that keeps its sizes but has an unknown pixel format,
                        // placed in the private slot, so a frame-size query for that format is
                        // answered.
                        sim_pixfmt pf = yuyv(d);
                        pf.pixelformat = 0x20202020;
                        d.state.formats.formats[SIM_BUFTYPE_PRIVATE_SLOT] = {pf};
                    }),
                    testEnumFormats, 1, fmt_fail("Accepted framesize for invalid format\n")},
         fault_case{"invalid_format_has_intervals", "video", edit([](sim_device &d) {
                        sim_pixfmt pf = yuyv(d);
                        pf.pixelformat = 0x20202020;
                        // With the sizes cleared and intervals answered for any size, the interval
                        // query for 640x480 succeeds. The row expects the invalid-size failure
                        // followed by the invalid-format failure.
                        pf.sizes.clear();
                        pf.intervals_for_any_size = true;
                        d.state.formats.formats[SIM_BUFTYPE_PRIVATE_SLOT] = {pf};
                    }),
                    testEnumFormats, 1,
                    fmt_fail("found frame intervals for invalid size 640x480\n") +
                        fmt_fail("Accepted frameinterval for invalid format\n")}})),
    fault_case_name());

// Rows on VIDIOC_ENUM_FRAMEINTERVALS replies. Continuous 1/30 to 1/1 with a step of 1/1 fails
// because max - min is 29/30, less than the step. Raising max to 2/1 gives 59/30, so the same step
// passes; a step of 1/5 there fails only because a continuous step must be 1. Stepwise 1/5 to 1/30
// fails because 1/5 is above 1/30. A max of {1, 0} is rejected for its zero denominator.
INSTANTIATE_TEST_SUITE_P(
    Intervals, EnumFormats,
    testing::ValuesIn(at_start(
        {fault_case{"ival_other_error", "video", add(sim_fail_with(IVALS, EIO)), testEnumFormats, 1,
                    fmt_fail("expected EINVAL, but got 5 when enumerating frameinterval 0\n")},
         fault_case{"ival_reserved", "video",
                    add(sim_write_field(IVALS, SIM_FIELD(v4l2_frmivalenum, reserved), 1)),
                    testEnumFormats, 1, fmt_fail("frmival.reserved not zeroed\n")},
         fault_case{"ival_height", "video",
                    add(sim_write_field(IVALS, SIM_FIELD(v4l2_frmivalenum, height), 1)),
                    testEnumFormats, 1,
                    fmt_fail("frmival.pixel_format, index, width or height changed\n")},
         fault_case{"ival_type", "video",
                    add(sim_write_field(IVALS, SIM_FIELD(v4l2_frmivalenum, type), 0)),
                    testEnumFormats, 1, fmt_fail("frmival.type is invalid\n")},
         fault_case{"ival_discrete_after_stepwise", "video",
                    edit([](sim_device &d) { mjpeg(d).intervals.push_back(yuyv(d).intervals[0]); }),
                    testEnumFormats, 1, fmt_fail("mixing discrete and stepwise is not allowed\n")},
         fault_case{"ival_stepwise_after_discrete", "video",
                    edit([](sim_device &d) { yuyv(d).intervals.push_back(mjpeg(d).intervals[0]); }),
                    testEnumFormats, 1,
                    fmt_fail("index must be 0 for stepwise/continuous frameintervals\n")},
         fault_case{"ival_continuous_1_30_to_1_1", "video",
                    mjpeg_ival(ival_of(V4L2_FRMIVAL_TYPE_CONTINUOUS, f1_30, f1_1, f1_1)),
                    testEnumFormats, 1, fmt_fail("step > (max - min)\n")},
         fault_case{"ival_continuous_1_30_to_2_passes", "video",
                    mjpeg_ival(ival_of(V4L2_FRMIVAL_TYPE_CONTINUOUS, f1_30, {2, 1}, f1_1)),
                    testEnumFormats, 0, ""},
         fault_case{"ival_continuous_step_not_1", "video",
                    mjpeg_ival(ival_of(V4L2_FRMIVAL_TYPE_CONTINUOUS, f1_30, {2, 1}, f1_5)),
                    testEnumFormats, 1, fmt_fail("invalid step for continuous frameinterval\n")},
         fault_case{"ival_zero_denominator", "video",
                    mjpeg_ival(ival_of(V4L2_FRMIVAL_TYPE_STEPWISE, f1_30, {1, 0}, f1_30)),
                    testEnumFormats, 1, fmt_fail("invalid min, max or step for frameinterval 0\n")},
         fault_case{"ival_min_above_max", "video",
                    mjpeg_ival(ival_of(V4L2_FRMIVAL_TYPE_STEPWISE, f1_5, f1_30, {1, 300})),
                    testEnumFormats, 1, fmt_fail("min > max\n")},
         /* 1/3 - 1/6 is 1/6 exactly; a step of 1/6 must not be judged above it. */
         fault_case{"ival_step_equal_to_range", "video",
                    mjpeg_ival(ival_of(V4L2_FRMIVAL_TYPE_STEPWISE, {1, 6}, {1, 3}, {1, 6})),
                    testEnumFormats, 0, ""},
         fault_case{"endless_intervals", "video", edit([](sim_device &d) {
                        // Fills the list with enum_limit + 1 copies of the first discrete interval
                        // so enumeration does not end before the bound; the expected text is the
                        // bound message.
                        yuyv(d).intervals.resize(enum_limit + 1, yuyv(d).intervals[0]);
                    }),
                    testEnumFormats, 1, fmt_fail(bound_text("frame intervals"))}})),
    fault_case_name());

TEST(EnumFormatsRecords, SetsHoldTheFormatsOfEachType)
{
    sim_env env;

    // ASSERT, so the set comparisons are skipped if the run itself failed.
    ASSERT_EQ(env.run(testEnumFormats), 0);
    // The extra parentheses keep the braced initializer's comma from splitting the macro
    // arguments.
    EXPECT_EQ(env.node.buftype_pixfmts[CAP], (pixfmt_set{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}));
    EXPECT_EQ(env.node.buftype_pixfmts[V4L2_BUF_TYPE_VIDEO_OUTPUT],
              pixfmt_set{V4L2_PIX_FMT_RGB565});
    // Types 1 and 2 are checked above; every set from 3 up to BUFTYPE_SETS must stay empty for the
    // default node.
    for (unsigned t = 3; t < BUFTYPE_SETS; t++)
        EXPECT_TRUE(env.node.buftype_pixfmts[t].empty()) << t;
}

TEST(EnumFormatsRecords, EmulatedFlagAllowedBehindAWrapper)
{
    sim_env env;

    env.dev.state.formats.formats[CAP][0].flags = V4L2_FMT_FLAG_EMULATED;
    // wrapper is global. Because EXPECT rather than ASSERT is used, the reset on the next line
    // runs even when the check fails, so later tests see wrapper at 0.
    wrapper = 1;
    EXPECT_EQ(env.run(testEnumFormats), 0);
    wrapper = 0;
}

TEST(EnumFormatsRecords, WarningsAndInformation)
{
    sim_env env;

    // Clearing YUYV's intervals yields one warning for each of its two discrete sizes; copying
    // MJPEG into the private slot adds the third.
    env.dev.state.formats.formats[CAP][0].intervals.clear();
    env.dev.state.formats.formats[SIM_BUFTYPE_PRIVATE_SLOT] = {
        env.dev.state.formats.formats[CAP][1]};
    // warnings is a running global total, so the count is taken as a difference.
    unsigned before = warnings;
    EXPECT_EQ(run_verbose(env, testEnumFormats, 1), 0);
    EXPECT_EQ(env.out, "\t\twarn: found framesize 640x480, but no frame intervals\n"
                       "\t\twarn: found framesize 320x240, but no frame intervals\n"
                       "\t\twarn: Buffer type PRIVATE allowed!\n");
    EXPECT_EQ(warnings - before, 3u);

    sim_env env2;
    // Level 2 adds info lines; find is used because the output holds more than these three.
    EXPECT_EQ(run_verbose(env2, testEnumFormats, 2), 0);
    EXPECT_NE(env2.out.find("\t\tinfo: found 2 formats for buftype 1\n"), std::string::npos)
        << env2.out;
    EXPECT_NE(env2.out.find("\t\tinfo: found 2 framesizes for pixel format 56595559\n"),
              std::string::npos);
    EXPECT_NE(env2.out.find(
                  "\t\tinfo: found 2 frameintervals for pixel format 56595559 and size 640x480\n"),
              std::string::npos);
    // Reset so later tests run at the default level.
    verbose = 0;
}

TEST(EnumFormatsRecords, FailureKeepsWhatWasAccepted)
{
    sim_env env;

    // A second YUYV entry under capture makes the run fail with the duplicate error.
    env.dev.state.formats.formats[CAP].push_back(env.dev.state.formats.formats[CAP][0]);
    EXPECT_EQ(env.run(testEnumFormats), 1);
    // The set still holds both accepted formats, with YUYV only once because it is a set.
    EXPECT_EQ(env.node.buftype_pixfmts[CAP], (pixfmt_set{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}));
}
