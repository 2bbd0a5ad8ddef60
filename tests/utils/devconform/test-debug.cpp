/* v4l2-test-debug against the simulated device. */
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "legacy-ioctls.h"
#include "sim-fixture.h"

// Expected failure text for the debug tests, built through fail_line with the "v4l2-test-debug"
// prefix.
static std::string dbg_fail(const char *text) { return fail_line("v4l2-test-debug", text); }

// Parameterized fixture for debug rows whose outcome does not depend on the running user.
class DebugFaults : public testing::TestWithParam<fault_case> {};

// The row passes only when run_fault_case hands back an empty string.
TEST_P(DebugFaults, Row) { EXPECT_EQ(run_fault_case(GetParam()), ""); }

// In the rows below, the second call of this request is the probe with an invalid match type.
// EINVAL and an absent request both yield -ENOSYS, other errors pass through as a positive value,
// and the refused probe must leave the record byte-for-byte unchanged.
static const unsigned long CHIP = VIDIOC_DBG_G_CHIP_IDENT;

/* Rows that do not depend on the user running them. */
INSTANTIATE_TEST_SUITE_P(
    Debug, DebugFaults,
    testing::Values(
        fault_case{"chip_pass", "video", nullptr, testChipIdent, 0, ""},
        fault_case{"chip_absent", "radio", nullptr, testChipIdent, -ENOSYS, ""},
        fault_case{"chip_einval", "video", add_fault(sim_fail_with(CHIP, EINVAL)), testChipIdent,
                   -ENOSYS, ""},
        fault_case{"chip_other_error_passed_through", "video", add_fault(sim_fail_with(CHIP, EIO)),
                   testChipIdent, EIO, ""},
        fault_case{"chip_accepts_bad_match", "video", add_fault(sim_on_call(sim_accept(CHIP), 2)),
                   testChipIdent, 1, dbg_fail("Invalid match_type accepted\n")},
        fault_case{"chip_bad_match_other_error", "video",
                   add_fault(sim_on_call(sim_fail_with(CHIP, EBUSY), 2)), testChipIdent, 1,
                   dbg_fail("Invalid match_type accepted\n")},
        fault_case{"chip_refusal_writes_record", "video",
                   add_fault(sim_on_call(
                       sim_write_field(CHIP, SIM_FIELD(v4l2_dbg_chip_ident, revision), 7), 2)),
                   testChipIdent, 1, dbg_fail("memcmp(&orig, &chip, sizeof(chip))\n")},
        fault_case{"chip_refusal_writes_match_name", "video",
                   add_fault(sim_on_call(sim_write_field(CHIP, 30, 1, 'x'), 2)), testChipIdent, 1,
                   dbg_fail("memcmp(&orig, &chip, sizeof(chip))\n")},
        fault_case{"register_absent", "radio", nullptr, testRegister, -ENOSYS, ""},
        fault_case{"register_einval", "video",
                   add_fault(sim_fail_with(VIDIOC_DBG_G_REGISTER, EINVAL)), testRegister, -ENOSYS,
                   ""},
        fault_case{"log_status_pass", "video", nullptr, testLogStatus, 0, ""},
        fault_case{"log_status_absent", "modulator", nullptr, testLogStatus, -ENOSYS, ""},
        fault_case{"log_status_error_passed_through", "video",
                   add_fault(sim_fail_with(VIDIOC_LOG_STATUS, EIO)), testLogStatus, EIO, ""}),
    fault_case_name());

// Besides the return value, checks that the simulated driver received exactly one log-status call.
TEST(Debug, LogStatusReachesTheDriver)
{
    sim_env env;

    EXPECT_EQ(env.run_only(testLogStatus), 0);
    EXPECT_EQ(env.dev.state.debug.log_status_calls, 1u);
}

/* Register rows depend on the user; each names the user it is for. */
struct register_case {
    // Names the row in the SCOPED_TRACE output.
    const char *name;
    // True rows run only as root; false rows run without root, in a child that drops to nobody
    // when the suite itself is root.
    bool superuser;
    // May be null, in which case the "video" preset runs unchanged.
    std::function<void(sim_device &)> breakit;
    // Return value expected from testRegister.
    int result;
    // Expected output, compared against the masked run output.
    std::string output;
    bool writes; /* VIDIOC_DBG_S_REGISTER expected */
};

// Runs testRegister alone on a fresh "video" env and returns one line per mismatch in result,
// masked output or register-write presence, so an empty string means the row held.
static std::string run_register_case(const register_case &c)
{
    sim_env env("video");
    std::string problems;

    if (c.breakit)
        c.breakit(env.dev);
    // Pushed after breakit's faults so faults.back() is this watch; it counts S_REGISTER calls
    // even when breakit also faults that request.
    env.dev.faults.push_back(sim_watch(VIDIOC_DBG_S_REGISTER));
    int ret = env.run_only(testRegister);
    if (ret != c.result)
        problems += strf("result %d, expected %d\n", ret, c.result);
    // Only the actual output is masked; expected strings are written already in masked form.
    if (mask_lines(env.out) != c.output)
        problems += "output:\n" + mask_lines(env.out) + "expected:\n" + c.output;
    // Only whether any write happened is compared with writes, not how many; the count is reported
    // when they differ.
    if ((env.dev.faults.back().seen != 0) != c.writes)
        problems += strf("%u register writes\n", env.dev.faults.back().seen);
    return problems;
}

// Each pair of root and user rows covers the same request, showing opposite expectations: a
// refused read is a failure for root but the required answer for a user.
static const register_case register_cases[] = {
    {"root_pass", true, nullptr, 0, "", false},
    {"root_read_refused", true, add_fault(sim_fail_with(VIDIOC_DBG_G_REGISTER, EPERM)), 1,
     dbg_fail("uid == 0 && ret\n"), false},
    {"root_chip_ident_fails", true, add_fault(sim_fail_with(CHIP, EINVAL)), 1,
     dbg_fail("doioctl(node, VIDIOC_DBG_G_CHIP_IDENT, &chip)\n"), false},
    {"root_read_einval", true, add_fault(sim_fail_with(VIDIOC_DBG_G_REGISTER, EINVAL)), -ENOSYS, "",
     false},
    {"user_pass", false, nullptr, 0, "", true},
    {"user_write_einval_passes", false, add_fault(sim_fail_with(VIDIOC_DBG_S_REGISTER, EINVAL)), 0,
     "", true},
    {"user_read_allowed", false, add_fault(sim_accept(VIDIOC_DBG_G_REGISTER)), 1,
     dbg_fail("uid && ret != EPERM\n"), false},
    {"user_read_other_error", false, add_fault(sim_fail_with(VIDIOC_DBG_G_REGISTER, EIO)), 1,
     dbg_fail("uid && ret != EPERM\n"), false},
    {"user_chip_ident_fails", false, add_fault(sim_fail_with(CHIP, EIO)), 1,
     dbg_fail("doioctl(node, VIDIOC_DBG_G_CHIP_IDENT, &chip)\n"), false},
    {"user_write_allowed", false, add_fault(sim_accept(VIDIOC_DBG_S_REGISTER)), 1,
     dbg_fail("ret != EINVAL && ret != EPERM\n"), true},
    {"user_write_other_error", false, add_fault(sim_fail_with(VIDIOC_DBG_S_REGISTER, EBUSY)), 1,
     dbg_fail("ret != EINVAL && ret != EPERM\n"), true},
    {"user_read_einval", false, add_fault(sim_fail_with(VIDIOC_DBG_G_REGISTER, EINVAL)), -ENOSYS,
     "", false},
};

// Used as both the gid and the uid the child switches to.
static const uid_t nobody = 65534;

/* Runs the unprivileged rows in a child that has given up root. */
static std::string run_as_nobody(const register_case &c)
{
    // Pipe carrying the child's problem text back to the parent.
    int fds[2];

    if (pipe(fds))
        return "pipe failed\n";
    // Flushes stdio buffers so output buffered before the fork is not written a second time by the
    // child.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // setgid runs first because the group can no longer be changed once the uid has been
        // dropped.
        std::string problems =
            setgid(nobody) || setuid(nobody) ? "setuid failed\n" : run_register_case(c);
        // _exit skips the atexit handlers and the test framework's teardown in the child; exit
        // status 3 marks a failed report write.
        if (write(fds[1], problems.data(), problems.size()) < 0)
            _exit(3);
        _exit(problems.empty() ? 0 : 1);
    }
    // The parent closes its copy of the write end so that read returns 0 once the child exits;
    // otherwise the loop below would never see end of file.
    close(fds[1]);
    std::string problems;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        problems.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The problem text is what decides the row; the exit code is not checked beyond requiring a
    // normal exit.
    if (!WIFEXITED(status))
        problems += "child did not exit normally\n";
    return problems;
}

// Runs every register row the current user can serve, then skips if not root, so a non-root run
// still checks the user rows before being marked skipped.
TEST(DebugRegister, AsSuperuserAndAsUser)
{
    bool root = getuid() == 0;

    for (const register_case &c : register_cases) {
        SCOPED_TRACE(c.name);
        if (!c.superuser) {
            // As root, user rows run in a child that has dropped to nobody; otherwise the test
            // process is already unprivileged and runs them directly.
            EXPECT_EQ(root ? run_as_nobody(c) : run_register_case(c), "");
        } else if (root) {
            EXPECT_EQ(run_register_case(c), "");
        }
    }
    if (!root)
        GTEST_SKIP() << "superuser rows need root";
}
