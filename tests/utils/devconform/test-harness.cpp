/* The harness: request seam, helpers, reporting, node set-up, fault knobs. */
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include "driver.h"
#include "report.h"
#include "sim-fixture.h"

/* The reporting macros leave the C library's warn() and err() usable. */
#include <err.h>

// doioctl reports a driver's ENOTTY as EINVAL by default. The radio preset has no input requests,
// so the same call shows first the mapped answer and then the raw one.
TEST(Doioctl, EnottyReadsAsEinvalUnlessRawErrno)
{
    sim_env env("radio");
    v4l2_input input = {};

    /* The radio node has no input requests: the simulator says ENOTTY. */
    EXPECT_EQ(doioctl(&env.node, VIDIOC_ENUMINPUT, &input), EINVAL);
    // raw_errno is a global flag read by doioctl, so from here on the simulator's ENOTTY comes
    // back unchanged.
    raw_errno = true;
    EXPECT_EQ(doioctl(&env.node, VIDIOC_ENUMINPUT, &input), ENOTTY);
}

// Every error number other than ENOTTY comes back as raised. EINVAL is in the list to show that it
// is not remapped either.
TEST(Doioctl, OtherErrorsPassThrough)
{
    sim_env env("video");
    v4l2_std_id std;

    for (int err : {EPERM, EIO, EBUSY, ERANGE, EINVAL}) {
        // Assigning a one-element list replaces the previous round's fault, so each pass tests
        // exactly one error number.
        env.dev.faults = {sim_fail_with(VIDIOC_G_STD, err)};
        EXPECT_EQ(doioctl(&env.node, VIDIOC_G_STD, &std), err);
    }
    // With the list empty the request succeeds and reads the video preset's standard, PAL_BG, so
    // the faults acted only while listed.
    env.dev.faults.clear();
    EXPECT_EQ(doioctl(&env.node, VIDIOC_G_STD, &std), 0);
    EXPECT_EQ(std, (v4l2_std_id)V4L2_STD_PAL_BG);
}

// Trace lines go to report_out, redirected here into a memory stream. Each traced request writes
// two tabs, 'trace:', its name and then either 'ok' or its error's strerror text.
TEST(Doioctl, TraceNamesTheRequest)
{
    sim_env env("video");
    v4l2_std_id std;
    char *buf = nullptr;
    size_t len = 0;

    report_out = open_memstream(&buf, &len);
    trace_ioctls = true;
    doioctl(&env.node, VIDIOC_G_STD, &std);
    // doioctl_name prints the caller's name. The simulator answers this request number with
    // EINVAL, so the line ends with that error's text.
    doioctl_name(&env.node, VIDIOC_LOG_STATUS + 0x100, nullptr, "MADE_UP");
    // fclose flushes the stream so buf and len hold the whole text. report_out returns to stdout
    // before anything else can print into the closed stream.
    fclose(report_out);
    report_out = stdout;
    EXPECT_EQ(std::string(buf, len), "\t\ttrace: VIDIOC_G_STD: ok\n\t\ttrace: MADE_UP: " +
                                         std::string(strerror(EINVAL)) + "\n");
    // open_memstream leaves the buffer to the caller, who releases it with free.
    free(buf);
}

// check_ustring returns 0 only for a non-empty string whose NUL lies within the given size. Bytes
// after the NUL are ignored, as the 0xff padding in the first case shows.
TEST(Helpers, CheckUstring)
{
    char name[8];

    memcpy(name, "abc\0\xff\xff\xff\xff", 8);
    EXPECT_EQ(check_ustring(name, 8), 0);
    memset(name, 0xff, sizeof(name));
    EXPECT_NE(check_ustring(name, 8), 0); /* never written */
    memset(name, 0, sizeof(name));
    EXPECT_NE(check_ustring(name, 8), 0); /* empty */
    memcpy(name, "abcdefgh", 8);
    EXPECT_NE(check_ustring(name, 8), 0); /* no NUL within the field */
    // Seven characters plus the literal's NUL fill exactly the 8 bytes, so this passes.
    EXPECT_EQ(check_ustring("abcdefg", 8), 0);
}

// check_0 checks only the first len bytes. The non-zero z[15] fails the 16-byte check but lies
// outside the 15-byte one.
TEST(Helpers, Check0)
{
    unsigned char z[16] = {};

    EXPECT_EQ(check_0(z, sizeof(z)), 0);
    z[15] = 1;
    EXPECT_NE(check_0(z, sizeof(z)), 0);
    EXPECT_EQ(check_0(z, 15), 0);
}

TEST(Helpers, KernelVersion)
{
    EXPECT_EQ(kernel_version_from(0x020625), 37);
    EXPECT_EQ(kernel_version_from(0x020620), 32);
    EXPECT_GT(kernel_version_from(0x030000), 37);
    EXPECT_GT(kernel_version_from(0x060100), 37);
    EXPECT_EQ(kernel_version_from(0x020400), 0);
}

// source_name strips the directory and the .cpp suffix. buftype2s formats an unknown number as
// 'Unknown (n)'.
TEST(Helpers, SourceNameAndBuftype)
{
    EXPECT_EQ(source_name("/a/b/v4l2-test-debug.cpp"), "v4l2-test-debug");
    EXPECT_EQ(source_name("v4l2-test-input-output.cpp"), "v4l2-test-input-output");
    EXPECT_EQ(buftype2s(V4L2_BUF_TYPE_VIDEO_CAPTURE), "Video Capture");
    EXPECT_EQ(buftype2s(V4L2_BUF_TYPE_META_CAPTURE), "Metadata Capture");
    EXPECT_EQ(buftype2s(99), "Unknown (99)");
}

// The fail_on_test line lies four lines below, so this is the line number the failure report must
// cite. Adding or removing a line in between breaks Report.FailForms.
static const int condition_line = __LINE__ + 4;
static int fails_with_condition(struct node *)
{
    int x = 3;
    fail_on_test(x == 3);
    return 0;
}

static int warns_and_informs(struct node *)
{
    dc_warn("%s thing\n", "odd");
    dc_info("note %d\n", 5);
    return 0;
}

// run_only returns 1 for the failed check. mask_lines hides the line number so the text matches
// fail_line, and the last check finds the real number in the unmasked output.
TEST(Report, FailForms)
{
    sim_env env;

    EXPECT_EQ(env.run_only(fails_with_condition), 1);
    EXPECT_EQ(mask_lines(env.out), fail_line("test-harness", "x == 3\n"));
    EXPECT_NE(env.out.find(strf("(%d)", condition_line)), std::string::npos) << env.out;
}

// Verbosity 0 prints nothing, 1 the warning, 2 the info line as well. env.out holds only the
// latest run's output.
TEST(Report, WarnAndInfoFollowVerbosity)
{
    sim_env env;
    const char *expected[] = {"", "\t\twarn: odd thing\n",
                              "\t\twarn: odd thing\n\t\tinfo: note 5\n"};

    for (int v = 0; v <= 2; v++) {
        verbose = v;
        EXPECT_EQ(env.run_only(warns_and_informs), 0);
        EXPECT_EQ(env.out, expected[v]);
    }
    EXPECT_EQ(warnings, 3u); /* counted whether printed or not */
}

// Each preset must come out of setup_node with its kind, input and output flags, capability bits,
// the simulator's driver name, legacy API and a kernel_version above 37.
TEST(SetupNode, KindsAndCapabilities)
{
    struct {
        const char *preset;
        bool video, radio, inputs, outputs;
        __u32 caps;
    } cases[] = {
        {"video", true, false, true, true,
         V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_TUNER | V4L2_CAP_AUDIO |
             V4L2_CAP_STREAMING},
        {"radio", false, true, false, false,
         V4L2_CAP_RADIO | V4L2_CAP_TUNER | V4L2_CAP_RDS_CAPTURE},
        {"modulator", false, true, false, false, V4L2_CAP_MODULATOR | V4L2_CAP_RDS_OUTPUT},
    };
    for (const auto &c : cases) {
        sim_env env(c.preset);

        ASSERT_EQ(setup_node(&env.node), 0);
        EXPECT_EQ(env.node.is_video, c.video) << c.preset;
        EXPECT_EQ(env.node.is_radio, c.radio) << c.preset;
        EXPECT_EQ(env.node.has_inputs, c.inputs) << c.preset;
        EXPECT_EQ(env.node.has_outputs, c.outputs) << c.preset;
        EXPECT_EQ(env.node.caps, c.caps) << c.preset;
        EXPECT_EQ(env.node.driver, "simdev");
        EXPECT_EQ(env.node.api, API_LEGACY) << c.preset;
        EXPECT_GT(kernel_version, 37);
    }
}

// The name 'tuner7' gives no kind, so the radio preset's capabilities decide. The node is attached
// again after the rename.
TEST(SetupNode, KindFromCapabilitiesWhenNameSaysNothing)
{
    sim_env env("radio");

    env.dev.state.core.name = "tuner7";
    sim_attach(&env.node, env.dev);
    ASSERT_EQ(setup_node(&env.node), 0);
    EXPECT_TRUE(env.node.is_radio);
    EXPECT_FALSE(env.node.is_video);
}

// setup_node returns the VIDIOC_QUERYCAP error number itself, here ENODEV.
TEST(SetupNode, QuerycapErrorIsReturned)
{
    sim_env env;

    env.dev.faults = {sim_fail_with(VIDIOC_QUERYCAP, ENODEV)};
    EXPECT_EQ(setup_node(&env.node), ENODEV);
}

/* The fault knobs, on a request whose record has an index and a name. */
TEST(SimFaults, Knobs)
{
    sim_env env;
    v4l2_standard std;

    // Filling the record with 0xff first makes any field the simulator leaves unwritten stay at
    // 0xff.
    auto enumstd = [&](__u32 index) {
        memset(&std, 0xff, sizeof(std));
        std.index = index;
        return doioctl(&env.node, VIDIOC_ENUMSTD, &std);
    };
    // The preset lists standards 0 and 1, so index 2 is past the end.
    ASSERT_EQ(enumstd(1), 0);
    EXPECT_STREQ((char *)std.name, "NTSC-M");
    EXPECT_EQ(enumstd(2), EINVAL);

    // sim_on_call fires only on the given matching call, counted from 1: of three identical calls
    // only the second fails.
    env.dev.faults = {sim_on_call(sim_fail_with(VIDIOC_ENUMSTD, EIO), 2)};
    EXPECT_EQ(enumstd(0), 0);
    EXPECT_EQ(enumstd(0), EIO);
    EXPECT_EQ(enumstd(0), 0);

    // sim_at_index fires only when the record's index equals the one given.
    env.dev.faults = {sim_at_index(sim_fail_with(VIDIOC_ENUMSTD, EBUSY), 1)};
    EXPECT_EQ(enumstd(0), 0);
    EXPECT_EQ(enumstd(1), EBUSY);

    // Only the named field stays as sent. The rest of the answer, such as the denominator of 25,
    // is still written.
    env.dev.faults = {sim_leave_unwritten(VIDIOC_ENUMSTD, SIM_FIELD(v4l2_standard, framelines))};
    EXPECT_EQ(enumstd(0), 0);
    EXPECT_EQ(std.framelines, 0xffffffffu);
    EXPECT_EQ(std.frameperiod.denominator, 25u);

    env.dev.faults = {sim_write_field(VIDIOC_ENUMSTD, SIM_FIELD(v4l2_standard, framelines), 313)};
    EXPECT_EQ(enumstd(0), 0);
    EXPECT_EQ(std.framelines, 313u);
    env.dev.faults = {sim_write_field(VIDIOC_ENUMSTD, SIM_FIELD(v4l2_standard, reserved), 1)};
    EXPECT_EQ(enumstd(0), 0);
    EXPECT_EQ(std.reserved[0], 1u);
    EXPECT_EQ(std.reserved[3], 0u); /* 8 bytes of value repeated: words 1, 0, 1, 0 */
    EXPECT_EQ(std.reserved[2], 1u);

    // Every index from the limit on answers EINVAL, cutting the list to one standard.
    env.dev.faults = {sim_limit_index(VIDIOC_ENUMSTD, 1)};
    EXPECT_EQ(enumstd(0), 0);
    EXPECT_EQ(enumstd(1), EINVAL);

    // sim_accept succeeds without writing the record, even for index 7. seen counts the calls the
    // fault matched.
    env.dev.faults = {sim_accept(VIDIOC_ENUMSTD)};
    EXPECT_EQ(enumstd(7), 0);
    EXPECT_EQ(std.framelines, 0xffffffffu); /* handed back as sent */
    EXPECT_EQ(env.dev.faults[0].seen, 1u);
}

// VIDIOC_S_STD only passes data in, so a write fault changes neither the caller's value nor what
// the device stored.
TEST(SimFaults, WriteOnlyRequestsReturnNothing)
{
    sim_env env;
    v4l2_std_id std = V4L2_STD_NTSC_M;

    env.dev.faults = {sim_write_field(VIDIOC_S_STD, 0, sizeof(std), 5)};
    EXPECT_EQ(doioctl(&env.node, VIDIOC_S_STD, &std), 0);
    EXPECT_EQ(std, (v4l2_std_id)V4L2_STD_NTSC_M);
    EXPECT_EQ(env.dev.state.std.current, (v4l2_std_id)V4L2_STD_NTSC_M);
}

// Only a fail line of the form 'name(digits):' has its digits masked. Other lines, warn lines and
// the cut-off '(12' stay as they were.
TEST(Fixture, MaskLines)
{
    EXPECT_EQ(mask_lines("\t\tfail: v4l2-test-debug(57): uid == 0 && ret\n\t\tfail: m(3): x (1)\n"),
              "\t\tfail: v4l2-test-debug(N): uid == 0 && ret\n\t\tfail: m(N): x (1)\n");
    EXPECT_EQ(mask_lines("\t\tfail: odd line\n\t\twarn: a(1)\n"),
              "\t\tfail: odd line\n\t\twarn: a(1)\n");
    EXPECT_EQ(mask_lines("\t\tfail: m(12"), "\t\tfail: m(12");
}

// kind_from_name reports whether the name alone gives the kind, and sets the flags. The 'sim:'
// prefix is looked through, but a by-id path is not recognised.
TEST(SetupNode, KindFromName)
{
    struct {
        const char *name;
        bool known, video, radio, vbi;
    } cases[] = {
        {"/dev/video0", true, true, false, false},
        {"/dev/radio3", true, false, true, false},
        {"vbi1", true, false, false, true},
        {"sim:radio1", true, false, true, false},
        {"/dev/v4l/by-id/x-video-index0", false, false, false, false},
    };
    for (const auto &c : cases) {
        struct node node;

        EXPECT_EQ(kind_from_name(&node, c.name), c.known) << c.name;
        EXPECT_EQ(node.is_video, c.video) << c.name;
        EXPECT_EQ(node.is_radio, c.radio) << c.name;
        EXPECT_EQ(node.is_vbi, c.vbi) << c.name;
    }
}

// Versions below 3.0 give legacy rules and later ones current rules. An api_override other than -1
// wins either way, and since it is global each case resets it.
TEST(SetupNode, ApiGenerationFromVersionOrOption)
{
    static const struct {
        __u32 version;
        int override;
        api_generation api;
    } cases[] = {
        {0x020627, -1, API_LEGACY},         {0x020625, -1, API_LEGACY},
        {0x030000, -1, API_CURRENT},        {0x060100, -1, API_CURRENT},
        {0x060100, API_LEGACY, API_LEGACY}, {0x020627, API_CURRENT, API_CURRENT},
    };
    for (const auto &c : cases) {
        sim_env env("video");

        env.dev.state.core.version = c.version;
        api_override = c.override;
        ASSERT_EQ(setup_node(&env.node), 0);
        EXPECT_EQ(env.node.api, c.api) << std::hex << c.version << " " << c.override;
        api_override = -1;
    }
}

// The same 'swradio0' name is set up under each rule set, forced through api_override, after the
// node is attached again.
TEST(SetupNode, SdrAndTouchNodesUnderCurrentRules)
{
    for (int api : {API_LEGACY, API_CURRENT}) {
        sim_env env("radio");

        env.dev.state.core.name = "swradio0";
        api_override = api;
        sim_attach(&env.node, env.dev);
        ASSERT_EQ(setup_node(&env.node), 0);
        /* Legacy rules knew no SDR nodes: they were video nodes. */
        EXPECT_EQ(env.node.is_sdr, api == API_CURRENT);
        EXPECT_EQ(env.node.is_video, api == API_LEGACY);
        api_override = -1;
    }
}
