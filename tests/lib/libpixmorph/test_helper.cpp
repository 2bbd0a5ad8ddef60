// Decompressor-program client, against the test program helper_prog under
// several names (see there).
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libpixmorph-priv.h"
#include "support/temp_dir.h"

namespace {

// Tests pixmorph_helper_decompress and pixmorph_helper_cleanup against one test program, which
// SetUpTestSuite symlinks under twelve names into a temporary directory whose path lands in
// helper_dir. Each test gets a fresh pixmorph_data record from SetUp, drives requests through
// exchange, and checks the return code, error_msg, decompress_pid and whether the old child can
// still be waited for. A request is a counting pattern kept in src, and the destination is
// pre-filled with 0xee so untouched bytes can be counted. SetUp also arms a 30 s alarm that
// TearDown cancels.
std::string helper_dir;

// The path is only meaningful after SetUpTestSuite has filled helper_dir.
std::string prog(const char *mode) { return helper_dir + "/" + mode; }

// Counts this process's open descriptors through /proc/self/fd, skipping the "." and ".." entries,
// so a test can compare counts before and after.
int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n - 1;  // the directory itself
}

// Whether a child with this pid is still ours (running or a zombie).
bool is_our_child(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != -1 || errno != ECHILD; }

class HelperClient : public ::testing::Test {
protected:
    // A failed ASSERT here returns from this function only, so the remaining symlinks are not
    // made. symlink also fails if a link of that name already exists.
    static void SetUpTestSuite()
    {
        helpers = std::make_unique<temp_dir>("pixmorph-helpers");
        helper_dir = helpers->path();
        ASSERT_FALSE(helper_dir.empty());
        for (const char *mode :
             {"pmh-echo", "pmh-neg", "pmh-zero", "pmh-big", "pmh-exit", "pmh-slow", "pmh-fds",
              "pmh-deaf", "pmh-stubborn", "pmh-mute", "pmh-stall", "pmh-liar"})
            ASSERT_EQ(symlink(PIXMORPH_TEST_HELPER, prog(mode).c_str()), 0) << mode;
    }

    static void TearDownTestSuite() { helpers.reset(); }
    // Static, so the directory outlives each test and is released only in TearDownTestSuite.
    static inline std::unique_ptr<temp_dir> helpers;

    // A client that hangs kills the test process (SIGALRM) instead of
    // stalling the run.
    void SetUp() override
    {
        alarm(30);
        data = pixmorph_create();
    }
    void TearDown() override
    {
        pixmorph_destroy(data);
        // Cancels the pending alarm so it cannot fire during a later test.
        alarm(0);
    }

    // One exchange of `size` bytes of a counting pattern.
    int exchange(const char *mode, int size, std::vector<unsigned char> *dest, int dest_size,
                 int width = 4, int height = 3, int flags = 0)
    {
        src.resize(static_cast<size_t>(size));
        // Byte i is (i*7+1) mod 256: 1, 8, 15, ... and byte 37 is 260 mod 256 = 4. Because 7 is
        // odd, the pattern repeats only every 256 bytes, and it never starts with the 0xee fill.
        for (int i = 0; i < size; i++)
            src[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 7 + 1);
        dest->assign(static_cast<size_t>(dest_size), 0xee);
        return pixmorph_helper_decompress(data, prog(mode).c_str(), src.data(), size, dest->data(),
                                          dest_size, width, height, flags);
    }

    // An echo answer: the request header, then the data.
    void expect_echo(const std::vector<unsigned char> &dest, int width, int height, int flags)
    {
        // The echo answer opens with four native ints (16 bytes): width, height, flags and request
        // size, so the data starts at offset 16.
        int header[4];
        std::memcpy(header, dest.data(), sizeof header);
        EXPECT_EQ(header[0], width);
        EXPECT_EQ(header[1], height);
        EXPECT_EQ(header[2], flags);
        EXPECT_EQ(header[3], static_cast<int>(src.size()));
        EXPECT_TRUE(std::equal(src.begin(), src.end(), dest.begin() + 16));
    }

    // A test that destroys the record itself sets this to nullptr before TearDown runs.
    pixmorph_data *data = nullptr;
    std::vector<unsigned char> src;
};

}  // namespace

TEST_F(HelperClient, RecordStartsWithoutHelperAndCleanupIsHarmless)
{
    // -1 marks "no helper running", and a cleanup with no helper leaves it so, even when called
    // twice.
    EXPECT_EQ(data->decompress_pid, -1);
    pixmorph_helper_cleanup(data);
    pixmorph_helper_cleanup(data);
    EXPECT_EQ(data->decompress_pid, -1);
}

TEST_F(HelperClient, EchoExchangesKeepOneHelperRunning)
{
    std::vector<unsigned char> dest;
    ASSERT_EQ(exchange("pmh-echo", 100, &dest, 200, 320, 240, 0x5a), 0) << data->error_msg;
    expect_echo(dest, 320, 240, 0x5a);
    // 116 = the 16-byte header + the 100 request bytes.
    EXPECT_EQ(data->decompress_received, 116);
    pid_t pid = data->decompress_pid;
    ASSERT_GT(pid, 0);
    // Larger than a pipe holds: the writes go out in parts.
    ASSERT_EQ(exchange("pmh-echo", 300000, &dest, 300016, 1, 2, 3), 0) << data->error_msg;
    expect_echo(dest, 1, 2, 3);
    // Same pid: the helper stays running between exchanges instead of being started per frame.
    EXPECT_EQ(data->decompress_pid, pid);
    pixmorph_helper_cleanup(data);
    EXPECT_EQ(data->decompress_pid, -1);
    // After cleanup the child has been reaped, so waitpid no longer knows it.
    EXPECT_FALSE(is_our_child(pid));
}

TEST_F(HelperClient, NegativeAnswerFailsAndTheNextExchangeIsInStep)
{
    std::vector<unsigned char> dest;
    EXPECT_EQ(exchange("pmh-neg", 10, &dest, 64), -1);
    EXPECT_STREQ(data->error_msg, "pix-morph: error decompressing frame data\n");
    // A failed answer writes nothing into the destination.
    EXPECT_EQ(dest[0], 0xee);
    pid_t pid = data->decompress_pid;
    // The same helper now echoes. This only works if the client consumed exactly the negative
    // answer and nothing more, keeping the stream aligned.
    ASSERT_EQ(exchange("pmh-neg", 10, &dest, 64), 0) << data->error_msg;
    expect_echo(dest, 4, 3, 0);
    EXPECT_EQ(data->decompress_pid, pid);
}

TEST_F(HelperClient, ZeroLengthAnswerSucceedsAndLeavesDestinationAlone)
{
    std::vector<unsigned char> dest;
    EXPECT_EQ(exchange("pmh-zero", 10, &dest, 64), 0);
    // All 64 bytes still hold the 0xee fill.
    EXPECT_EQ(std::count(dest.begin(), dest.end(), 0xee), 64);
    EXPECT_EQ(data->decompress_received, 0);
}

TEST_F(HelperClient, OversizeAnswerRestartsTheHelperSoTheNextExchangeIsInStep)
{
    std::vector<unsigned char> dest;
    ASSERT_EQ(exchange("pmh-big", 10, &dest, 20), 0) << data->error_msg;
    const pid_t pid = data->decompress_pid;
    // This helper answers twice the request: 10 bytes give 20, which fits. 5000 bytes give 10000,
    // which does not fit 5000, so the helper is killed rather than left with unread output.
    EXPECT_EQ(exchange("pmh-big", 5000, &dest, 5000), -1);
    EXPECT_STREQ(data->error_msg, "pix-morph: error destination buffer to small\n");
    EXPECT_EQ(std::count(dest.begin(), dest.end(), 0xee), 5000);
    EXPECT_EQ(data->decompress_pid, -1);
    EXPECT_FALSE(is_our_child(pid));
    // A fresh helper answers 6000 bytes, the request twice over, which fits exactly.
    ASSERT_EQ(exchange("pmh-big", 3000, &dest, 6000), 0) << data->error_msg;
    EXPECT_TRUE(std::equal(src.begin(), src.end(), dest.begin()));
    EXPECT_TRUE(std::equal(src.begin(), src.end(), dest.begin() + 3000));
}

TEST_F(HelperClient, OversizeAnnouncementWithoutDataDoesNotBlock)
{
    std::vector<unsigned char> dest;
    // The helper announces more than fits and then sends nothing. The client must fail at once
    // instead of waiting to drain bytes that never come.
    EXPECT_EQ(exchange("pmh-liar", 10, &dest, 64), -1);
    EXPECT_STREQ(data->error_msg, "pix-morph: error destination buffer to small\n");
    EXPECT_EQ(data->decompress_pid, -1);
    ASSERT_EQ(exchange("pmh-echo", 10, &dest, 64), 0) << data->error_msg;
    expect_echo(dest, 4, 3, 0);
}

TEST_F(HelperClient, StuckHelperTimesOutIsKilledAndReplaced)
{
    const struct {
        const char *mode;
        int size;
        const char *message;
    } cases[] = {
        // Takes nothing: the request fills the pipe and the write waits.
        {"pmh-mute", 1 << 20, "pix-morph: error writing to helper: no answer within 200 ms\n"},
        // Takes a small request and never answers.
        {"pmh-mute", 8, "pix-morph: error reading from helper: no answer within 200 ms\n"},
        // Stops in the middle of its answer.
        {"pmh-stall", 1000, "pix-morph: error reading from helper: no answer within 200 ms\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode + std::string(" ") + std::to_string(c.size));
        std::vector<unsigned char> dest;
        // A 200 ms bound makes each stuck case fail quickly with the exact message checked below.
        ASSERT_EQ(pixmorph_set_helper_timeout(data, 200), 0);
        EXPECT_EQ(exchange(c.mode, c.size, &dest, 4096), -1);
        EXPECT_STREQ(data->error_msg, c.message);
        EXPECT_EQ(data->decompress_pid, -1);
        // Ample time for the fresh program, even on a loaded machine.
        ASSERT_EQ(pixmorph_set_helper_timeout(data, 20000), 0);
        ASSERT_EQ(exchange("pmh-echo", 10, &dest, 64), 0) << data->error_msg;
        expect_echo(dest, 4, 3, 0);
        const pid_t echo = data->decompress_pid;
        // The replacement helper is reaped too, so no child carries over into the next case.
        pixmorph_helper_cleanup(data);
        EXPECT_FALSE(is_our_child(echo));
    }
}

TEST_F(HelperClient, TimeoutMustBePositive)
{
    // Zero, negative and a null record are all rejected, and 1 ms is the smallest accepted value.
    EXPECT_EQ(pixmorph_set_helper_timeout(data, 0), -1);
    EXPECT_STREQ(data->error_msg, "pix-morph: invalid helper timeout 0 ms\n");
    EXPECT_EQ(pixmorph_set_helper_timeout(data, -5), -1);
    EXPECT_EQ(pixmorph_set_helper_timeout(nullptr, 100), -1);
    EXPECT_EQ(pixmorph_set_helper_timeout(data, 1), 0);
}

TEST_F(HelperClient, StopClosesThePipesBeforeWaiting)
{
    // Ignores SIGTERM and exits once its input closes, leaving a mark: a
    // client that waited first would hang (or, with a bound, kill it).
    ASSERT_EQ(pixmorph_set_helper_timeout(data, 20000), 0);
    const std::string mark = prog("pmh-deaf") + ".exited";
    // Removes a mark left by an earlier run, so only this run's exit can satisfy the final check.
    unlink(mark.c_str());
    std::vector<unsigned char> dest;
    ASSERT_EQ(exchange("pmh-deaf", 10, &dest, 64), 0) << data->error_msg;
    const pid_t pid = data->decompress_pid;
    pixmorph_helper_cleanup(data);
    EXPECT_EQ(data->decompress_pid, -1);
    EXPECT_FALSE(is_our_child(pid));
    // The mark shows the helper exited on its own once its input closed, not through a kill.
    EXPECT_EQ(access(mark.c_str(), F_OK), 0);
}

TEST_F(HelperClient, HelperThatNeverExitsIsKilledAtCleanup)
{
    std::vector<unsigned char> dest;
    ASSERT_EQ(exchange("pmh-stubborn", 10, &dest, 64), 0) << data->error_msg;
    const pid_t pid = data->decompress_pid;
    // The short bound limits how long cleanup waits before it kills the helper.
    ASSERT_EQ(pixmorph_set_helper_timeout(data, 100), 0);
    pixmorph_helper_cleanup(data);
    EXPECT_EQ(data->decompress_pid, -1);
    EXPECT_FALSE(is_our_child(pid));
    // Destroying a record does the same.
    ASSERT_EQ(pixmorph_set_helper_timeout(data, 20000), 0);
    ASSERT_EQ(exchange("pmh-stubborn", 10, &dest, 64), 0) << data->error_msg;
    const pid_t second = data->decompress_pid;
    ASSERT_EQ(pixmorph_set_helper_timeout(data, 100), 0);
    // pixmorph_destroy must also kill and reap a helper that will not exit.
    pixmorph_destroy(data);
    data = nullptr;
    EXPECT_FALSE(is_our_child(second));
}

TEST_F(HelperClient, HelperThatExitsIsReapedWithoutSigpipe)
{
    // More than a pipe holds, so the write meets the closed pipe: with the
    // default SIGPIPE disposition this process would die here.
    std::vector<unsigned char> dest;
    // 1<<20 bytes (1 MiB) is larger than the pipe holds, so the write outlasts the helper.
    EXPECT_EQ(exchange("pmh-exit", 1 << 20, &dest, 16), -1);
    EXPECT_STREQ(data->error_msg, "pix-morph: error writing to helper: Broken pipe\n");
    EXPECT_EQ(data->decompress_pid, -1);
    sigset_t pending, mask;
    // SIGPIPE must be neither pending nor left blocked, so the client's suppression leaves the
    // process's signal state as it found it.
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));

    // A small request fits in the pipe: the failure shows at the read.
    EXPECT_EQ(exchange("pmh-exit", 8, &dest, 16), -1);
    // Which message appears depends on whether the helper exits before or after the small write
    // lands.
    EXPECT_TRUE(
        std::strcmp(data->error_msg, "pix-morph: error reading from helper: unexpected EOF\n") ==
            0 ||
        std::strcmp(data->error_msg, "pix-morph: error writing to helper: Broken pipe\n") == 0)
        << data->error_msg;
    EXPECT_EQ(data->decompress_pid, -1);
    // The next frame starts a fresh helper.
    ASSERT_EQ(exchange("pmh-echo", 8, &dest, 64), 0) << data->error_msg;
    expect_echo(dest, 4, 3, 0);
}

TEST_F(HelperClient, MissingProgramFailsOnTheFirstExchange)
{
    std::vector<unsigned char> dest;
    // A program that cannot be run shows up the same way as one that exits at once: EOF or a
    // broken pipe.
    EXPECT_EQ(exchange("no-such-helper", 8, &dest, 64), -1);
    EXPECT_TRUE(
        std::strcmp(data->error_msg, "pix-morph: error reading from helper: unexpected EOF\n") ==
            0 ||
        std::strcmp(data->error_msg, "pix-morph: error writing to helper: Broken pipe\n") == 0)
        << data->error_msg;
    EXPECT_EQ(data->decompress_pid, -1);
}

TEST_F(HelperClient, ManyFailuresLeaveNoZombieAndNoDescriptor)
{
    const int before = open_fds();
    std::vector<unsigned char> dest;
    std::vector<pid_t> pids;
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(exchange("no-such-helper", 8, &dest, 64), -1);
        EXPECT_EQ(exchange("pmh-exit", 8, &dest, 64), -1);
        EXPECT_EQ(exchange("pmh-neg", 8, &dest, 64), -1);
        // Records the pid of the helper that gave the negative answer, to check later that it was
        // reaped.
        pids.push_back(data->decompress_pid);
        // 24 = 16-byte header + 8 data bytes, more than the 4-byte destination.
        EXPECT_EQ(exchange("pmh-neg", 8, &dest, 4), -1);   // answers 24 bytes: drained
        EXPECT_EQ(exchange("pmh-neg", 8, &dest, 64), -1);  // in step: the negative answer
        EXPECT_STREQ(data->error_msg, "pix-morph: error decompressing frame data\n");
        pixmorph_helper_cleanup(data);
    }
    // Ten rounds of failures and restarts must leave the descriptor count unchanged.
    EXPECT_EQ(open_fds(), before);
    for (pid_t pid : pids)
        EXPECT_FALSE(is_our_child(pid)) << pid;
}

namespace {

// The handler only touches a volatile sig_atomic_t. The plain assignment avoids ++ on a volatile,
// which C++20 deprecates.
volatile sig_atomic_t alarms = 0;

void on_alarm(int) { alarms = alarms + 1; }

}  // namespace

TEST_F(HelperClient, SlowPartialAnswerAndInterruptedReadsAreRetried)
{
    struct sigaction sa = {}, old = {};
    sa.sa_handler = on_alarm;  // no SA_RESTART: the read returns EINTR
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    alarms = 0;
    // itimerval is {interval, first expiry}: the first signal comes at 5 ms, then one every 2 ms,
    // so reads are likely to be interrupted.
    const itimerval tick = {{0, 2000}, {0, 5000}};  // every 2 ms from 5 ms on
    ASSERT_EQ(setitimer(ITIMER_REAL, &tick, nullptr), 0);

    std::vector<unsigned char> dest;
    int r = exchange("pmh-slow", 40, &dest, 100, 7, 8, 9);

    // The timer is stopped and the old handler restored before any ASSERT, since a failed ASSERT
    // returns and would leave them in place.
    const itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    ASSERT_EQ(r, 0) << data->error_msg;
    // Shows the timer fired at least once before it was stopped.
    EXPECT_GT(alarms, 0);
    expect_echo(dest, 7, 8, 9);
}

TEST_F(HelperClient, HelperDoesNotInheritAnotherHelpersPipes)
{
    // The helper answers a single int, the number of descriptors it sees, to an empty request.
    auto fds_seen_by_helper = [&](pixmorph_data *record) {
        int n = -1;
        unsigned char none = 0;
        EXPECT_EQ(pixmorph_helper_decompress(record, prog("pmh-fds").c_str(), &none, 0,
                                             reinterpret_cast<unsigned char *>(&n), sizeof n, 1, 1,
                                             0),
                  0)
            << record->error_msg;
        return n;
    };
    const int alone = fds_seen_by_helper(data);
    pixmorph_data *second = pixmorph_create();
    // With the first record's helper still running, a second helper seeing the same count means
    // the first helper's pipe ends were not passed on to it.
    EXPECT_EQ(fds_seen_by_helper(second), alone);
    pixmorph_destroy(second);
}

TEST_F(HelperClient, HelperOfAProcessWithoutStdioGetsNoExtraDescriptor)
{
    int alone = -1;
    unsigned char none = 0;
    ASSERT_EQ(pixmorph_helper_decompress(data, prog("pmh-fds").c_str(), &none, 0,
                                         reinterpret_cast<unsigned char *>(&alone), sizeof alone, 1,
                                         1, 0),
              0)
        << data->error_msg;
    // In a child with standard input and output closed, the pipes take
    // descriptors 0 and 1; the count comes back as the exit status.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        close(1);
        pixmorph_data *record = pixmorph_create();
        int n = -1;
        if (!record ||
            pixmorph_helper_decompress(record, prog("pmh-fds").c_str(), &none, 0,
                                       reinterpret_cast<unsigned char *>(&n), sizeof n, 1, 1, 0))
            _exit(100);
        pixmorph_destroy(record);
        _exit(n >= 0 && n < 100 ? n : 101);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The helper of a process without standard input and output must see as many descriptors as
    // the parent's helper does.
    EXPECT_EQ(WEXITSTATUS(status), alone);
}
