/* The devconform program end to end, on its simulated nodes. */
#include <gtest/gtest.h>
#include <string>

#include "support/run.h"
#include "toolkit_version.h"

// Runs the built devconform binary through the shell with stderr merged into stdout, and checks
// its exit status and report text. Status 0 means every test passed, 1 means a test failed, and 2
// means a usage or open error. --sim-fault takes a request, an error name or number, and an
// optional further number, and the report must then show the matching failure line or verdict.
// count tallies occurrences of a text in the output, for example one "Failed: 0," summary per
// simulated node.
static run_result devconform(const std::string &args)
{
    return run_shell(std::string(DEVCONFORM_BIN) + " " + args + " 2>&1");
}

// Each search resumes one character after the previous match, so overlapping matches count too:
// "aa" in "aaa" gives 2.
static unsigned count(const std::string &s, const std::string &what)
{
    unsigned n = 0;

    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

TEST(Program, SimulatedNodesPassEveryTest)
{
    run_result r = devconform("--simulate");

    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(r.out, "FAIL"), 0u) << r.out;
    // Three summaries with no failure, one for each simulated node.
    EXPECT_EQ(count(r.out, "Failed: 0,"), 3u) << r.out;
    EXPECT_NE(r.out.find("test VIDIOC_DBG_G_CHIP_IDENT: OK\n"), std::string::npos) << r.out;
}

TEST(Program, SimulatedFaultFailsWithItsLine)
{
    run_result r = devconform("--simulate=video --sim-fault VIDIOC_DBG_G_CHIP_IDENT:EINVAL:2");

    EXPECT_EQ(r.status, 0) << r.out; /* EINVAL is the answer the test wants */
    // EPERM makes the register test fail its uid check, which the next lines expect by text.
    r = devconform("--simulate=video --sim-fault VIDIOC_DBG_G_REGISTER:EPERM");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\t\tfail: v4l2-test-debug("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("): uid == 0 && ret\n\ttest VIDIOC_DBG_G/S_REGISTER: FAIL\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Failed: 1,"), std::string::npos) << r.out;
}

TEST(Program, InputFaultFailsWithItsLine)
{
    run_result r = devconform("--simulate=video --sim-fault VIDIOC_G_INPUT:EIO");

    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\t\tfail: v4l2-test-input-output("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("): could not get current input\n\ttest VIDIOC_G/S/ENUMINPUT: FAIL\n"),
              std::string::npos)
        << r.out;
}

TEST(Program, RawErrnoChangesVerdicts)
{
    /* The radio node has no input requests: ENOTTY, which only reads as
	 * "not supported" when taken for EINVAL. */
    run_result r = devconform("--simulate=radio");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("test VIDIOC_G/S/ENUMINPUT: OK (Not Supported)"), std::string::npos)
        << r.out;
    r = devconform("--simulate=radio --raw-errno");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("could not get current input"), std::string::npos) << r.out;
}

TEST(Program, StreamingModuleRunsLast)
{
    run_result r = devconform("--simulate=video --stream-count 3");

    EXPECT_EQ(r.status, 0) << r.out;
    // rfind takes the last sliced VBI test line, so the buffer section must come after every test
    // of the other modules.
    size_t last = r.out.rfind("\n\ttest VIDIOC_G_SLICED_VBI_CAP: ");
    size_t streaming =
        r.out.find("\nBuffer ioctls:\n\ttest VIDIOC_REQBUFS/CREATE_BUFS/QUERYBUF: OK\n");
    EXPECT_NE(streaming, std::string::npos) << r.out;
    EXPECT_LT(last, streaming) << r.out;
    EXPECT_NE(r.out.find("\ttest VIDIOC_QBUF/DQBUF/STREAMON (MMAP): OK\n"), std::string::npos)
        << r.out;

    /* A stall fails with its line instead of hanging. */
    r = devconform("--simulate=video --sim-fault VIDIOC_DQBUF:11:2");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(
        r.out.find(
            "but VIDIOC_DQBUF answered EAGAIN (frame 1)\n\ttest VIDIOC_QBUF/DQBUF/STREAMON (MMAP): FAIL"),
        std::string::npos)
        << r.out;
}

TEST(Program, TraceNamesRequests)
{
    run_result r = devconform("--simulate=video --trace");

    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\t\ttrace: VIDIOC_G_TUNER: ok\n"), std::string::npos);
}

TEST(Program, ErrorNumberResultIsAFailure)
{
    run_result r = devconform("--simulate=video --sim-fault VIDIOC_LOG_STATUS:EIO");

    EXPECT_EQ(r.status, 1) << r.out;
    // The verdict carries the error number 5 and its text, since no failure line was printed.
    EXPECT_NE(r.out.find("test VIDIOC_LOG_STATUS: FAIL (error 5:"), std::string::npos) << r.out;
}

TEST(Program, UsageAndOpenErrors)
{
    // Each argument list must give status 2. These include: an unknown option, an unknown node,
    // --simulate combined with -d, --sim-fault without --simulate, an unknown request, error 0, a
    // non-numeric count, stray text, a missing device, and stream counts of 0, x and 100001.
    const char *bad[] = {
        "--bogus",
        "--simulate=tv",
        "--simulate -d /dev/video0",
        "--sim-fault VIDIOC_G_STD:EIO",
        "--simulate --sim-fault NOT_A_REQUEST:EIO",
        "--simulate --sim-fault VIDIOC_G_STD:0",
        "--simulate --sim-fault VIDIOC_G_STD:EIO:x",
        "stray",
        "-d /nonexistent/video9",
        "--simulate --stream-count 0",
        "--simulate --stream-count x",
        "--simulate --stream-count 100001",
    };
    for (const char *args : bad) {
        run_result r = devconform(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
    }
    // /dev/null opens but is not a V4L2 node, so QUERYCAP fails and the run ends with status 2.
    run_result r = devconform("-d /dev/null");
    EXPECT_EQ(r.status, 2) << r.out; /* not a V4L2 node */
    EXPECT_NE(r.out.find("VIDIOC_QUERYCAP failed"), std::string::npos) << r.out;
}

TEST(Program, Help)
{
    run_result r = devconform("--help");

    EXPECT_EQ(r.status, 0);
    for (const char *opt :
         {"--device", "--simulate", "--sim-fault", "--verbose", "--raw-errno", "--trace"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

TEST(Program, ErrorPassedThroughNamesItsReason)
{
    /* EPERM is 1, the number of a failed check: without a failure line
	 * the verdict must name the error. */
    run_result r = devconform("--simulate=video --sim-fault VIDIOC_LOG_STATUS:EPERM");

    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\ttest VIDIOC_LOG_STATUS: FAIL (error 1: Operation not permitted)\n"),
              std::string::npos)
        << r.out;
    r = devconform("--simulate=video --sim-fault VIDIOC_G_OUTPUT:EIO");
    EXPECT_NE(r.out.find("\ttest VIDIOC_G/S/ENUMOUTPUT: FAIL (error 5: Input/output error)\n"),
              std::string::npos)
        << r.out;
}

TEST(Program, Version)
{
    run_result r = devconform("--version");

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "devconform " TOOLKIT_VERSION "\n");
}

TEST(Program, JsonReport)
{
    run_result r = devconform("--simulate=video --json --sim-fault VIDIOC_DBG_G_REGISTER:EPERM");

    EXPECT_EQ(r.status, 1) << r.out;
    // Without this check, front() on an empty output would be undefined behaviour.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.front(), '{') << r.out;
    EXPECT_EQ(r.out.find("\ttest "), std::string::npos) << "no text report in JSON mode\n" << r.out;
    EXPECT_NE(r.out.find("\"driver\": \"simdev\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"api\": \"legacy\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(
                  "\"module\": \"v4l2-test-debug\",\n      \"name\": \"VIDIOC_DBG_G/S_REGISTER\",\n"
                  "      \"verdict\": \"fail\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{ \"kind\": \"fail\", \"module\": \"v4l2-test-debug\", \"line\": "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"text\": \"uid == 0 && ret\" }"), std::string::npos) << r.out;
    // 29 tests in the totals of the video node's JSON report.
    EXPECT_NE(r.out.find("\"totals\": { \"tests\": 29, \"passed\": "), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find(
            "\"module\": \"v4l2-test-streaming\",\n      \"name\": \"VIDIOC_QBUF/DQBUF/STREAMON (MMAP)\",\n"
            "      \"verdict\": \"pass\""),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"failed\": 1,"), std::string::npos) << r.out;

    /* The request trace goes to stderr then. */
    r = devconform("--simulate=radio --json --trace 2>/dev/null; exit $?"); /* stdout only */
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("trace:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"totals\""), std::string::npos) << r.out;

    /* Several nodes: an array of documents. */
    r = devconform("--simulate --json");
    EXPECT_EQ(r.status, 0) << r.out;
    // Three nodes give three documents wrapped in a JSON array.
    EXPECT_EQ(r.out.substr(0, 3), "[\n{") << r.out;
    EXPECT_EQ(count(r.out, "\"device\":"), 3u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "}\n]\n") << r.out;
}

TEST(Program, ApiGenerationChosenOrForced)
{
    run_result r = devconform("--simulate=video --json --api current");

    EXPECT_NE(r.out.find("\"api\": \"current\""), std::string::npos) << r.out;
    /* The simulated radio refuses frequencies outside its range, as
	 * legacy drivers did; current ones clamp them. */
    r = devconform("--simulate=radio --api current");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("could not set rangelow-1 frequency (it must be clamped to the range)\n"),
              std::string::npos)
        << r.out;
    // An unknown API generation is a usage error, status 2.
    r = devconform("--simulate=video --api newest");
    EXPECT_EQ(r.status, 2) << r.out;
}
