// Runs the real chanwatch binary on recorded receptions (regular files and a
// FIFO stand in for the I2C device) and compares what it prints byte for byte.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "rds_records.h"
#include "support/files.h"
#include "support/run.h"
#include "support/temp_dir.h"

using namespace rds_records;

namespace {

// The message chanwatch prints on standard error when a read returns 0 at end of input. Input made
// only of whole 6-byte records ends with this line and status 0.
const std::string kEof = "oops: read: rc=0, expected 6 [Success]\n";

// Runs chanwatch to completion with no time limit. Used only where the input already holds
// everything chanwatch will read.
run_result run_chanwatch(const std::vector<std::string> &args)
{
    return run_program(CHANWATCH_PATH, args);
}

struct RunOptions {
    bool as_nobody = false;  // drop root privileges (no effect when not root)
    std::string feed_fifo;   // open this FIFO for writing once started, write feed, close
    std::string feed;
    std::function<void(pid_t)> while_running;  // called once chanwatch is started
};

// Starts chanwatch and waits for it, for at most 20 seconds: a chanwatch
// that never ends is killed and the status is -1.
run_result run_chanwatch_bounded(const temp_dir &dir, const std::vector<std::string> &args,
                                 const RunOptions &opts)
{
    // Standard output and standard error go to files rather than pipes, so the parent never has to
    // drain them while it polls; both files are read once the child has ended.
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        // Privileges are dropped after the redirection and before exec, group first, because once
        // the user ID is changed the group can no longer be changed. A failure exits 126, which
        // then shows up as the status.
        if (opts.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        std::vector<char *> argv{const_cast<char *>("chanwatch")};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(CHANWATCH_PATH, argv.data());
        // execv returns only on failure; _exit leaves without running the test process's exit
        // handlers, which were copied by fork.
        _exit(127);
    }
    // One deadline covers the FIFO open, the callback and the wait together.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    if (!opts.feed_fifo.empty()) {
        // Non-blocking, so that a chanwatch that never opens the FIFO cannot
        // block us: ENXIO until it has.
        int w;
        while ((w = open(opts.feed_fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
               std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        if (w >= 0) {
            // Clearing O_NONBLOCK makes the write block until the whole feed is in the pipe
            // instead of returning short. Closing the pipe afterwards gives chanwatch end of file.
            fcntl(w, F_SETFL, 0);
            EXPECT_EQ(write(w, opts.feed.data(), opts.feed.size()),
                      static_cast<ssize_t>(opts.feed.size()));
            close(w);
        }
    }
    // Runs after any feeding, while chanwatch may still be running;
    // CharacterDeviceIsOpenedReadWrite relies on this to make chanwatch end.
    if (opts.while_running)
        opts.while_running(pid);
    int st = 0;
    pid_t done;
    // Polls every millisecond without blocking until the child exits or the deadline passes.
    while ((done = waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        usleep(1000);
    // On timeout the child is killed and then reaped, so no zombie is left and the status comes
    // out as -1.
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        ADD_FAILURE() << "chanwatch did not end";
    }
    run_result r;
    // Only a normal exit yields an exit code; death by signal, or a waitpid failure, gives -1.
    r.status = done == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// Access mode of the descriptor through which pid has path open, from
// /proc; -1 while it has not opened it (waits up to 10 seconds).
int open_mode(pid_t pid, const std::string &path)
{
    // Each entry in /proc/<pid>/fd is a link to the opened path. Up to 10000 tries, 1 ms apart,
    // bound the wait at about 10 seconds.
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    for (int tries = 0; tries < 10000; tries++) {
        if (DIR *d = opendir(fd_dir.c_str())) {
            while (dirent *e = readdir(d)) {
                char target[4096];
                // readlink does not NUL-terminate, so only n bytes are compared. "." and ".." are
                // not links, so readlink fails on them and they are skipped.
                ssize_t n = readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
                if (n <= 0 || std::string(target, static_cast<size_t>(n)) != path)
                    continue;
                std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
                std::string key;
                unsigned long flags = 0;
                // fdinfo gives flags in octal after the "flags:" key; O_ACCMODE keeps only the
                // read/write mode bits. If the key is never found, flags stays 0, which equals
                // O_RDONLY.
                while (info >> key)
                    if (key == "flags:" && info >> std::oct >> flags)
                        break;
                closedir(d);
                return static_cast<int>(flags & O_ACCMODE);
            }
            closedir(d);
        }
        usleep(1000);
    }
    return -1;
}

// Writes the records' bytes, followed by tail, to a regular file and appends "-d file" after the
// extra options. extra is taken by value so that it can be extended.
run_result decode(const std::vector<Record> &records, const std::string &tail = "",
                  std::vector<std::string> extra = {})
{
    temp_dir dir;
    std::string dev = dir.file("i2c");
    write_file(dev, bytes(records) + tail);
    extra.push_back("-d");
    extra.push_back(dev);
    return run_chanwatch(extra);
}

// Joins record lists in the order given.
std::vector<Record> concat(std::initializer_list<std::vector<Record>> parts)
{
    std::vector<Record> out;
    for (const auto &p : parts)
        append(out, p);
    return out;
}

// expected_err is standard error up to, but not including, the final end-of-file line that
// PrintsExactly appends.
struct Case {
    const char *what;
    std::vector<Record> records;
    std::string expected_err;
};

// Makes gtest print a case by its description instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class Decoding : public ::testing::TestWithParam<Case> {};

// Decoded names and text appear on standard error; standard output stays empty.
TEST_P(Decoding, PrintsExactly)
{
    const Case &c = GetParam();
    run_result r = decode(c.records);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.expected_err + kEof) << c.what;
}

std::string with_nul(std::string s, size_t at)
{
    s[at] = '\0';
    return s;
}

// 64 characters, the full RadioText length, with a carriage return inside that the printed line
// keeps. Segment 15 covers characters 60 to 63, which is why the A/B case prints kText's first 60
// characters and then xxxx.
const std::string kText = "The quick brown fox jumps over the lazy dog\rand keeps running on";

// Names are only printed when segment 3 arrives. In the overwrite case, "OLD NAME" gets "NE" from
// segment 0 and ".." from segment 3, which prints "NED NA..". Tests are named by their index.
INSTANTIATE_TEST_SUITE_P(
    Chanwatch, Decoding,
    ::testing::Values(
        Case{"whole name", station_name("RADIO 1 "), "PSN #>RADIO 1 <#\n"},
        Case{"name printed only at segment 3",
             concat({name_segment("ABCDEFGH", 0), name_segment("ABCDEFGH", 1),
                     name_segment("ABCDEFGH", 2)}),
             ""},
        Case{"missing segments cut the name at the first NUL",
             concat({name_segment("ABCDEFGH", 0), name_segment("ABCDEFGH", 3)}), "PSN #>AB<#\n"},
        Case{"no segment before the last: empty name", name_segment("ABCDEFGH", 3), "PSN #><#\n"},
        Case{"a later cycle overwrites segment by segment",
             concat({station_name("OLD NAME"), name_segment("NEW.....", 0),
                     name_segment("NEW.....", 3)}),
             "PSN #>OLD NAME<#\nPSN #>NED NA..<#\n"},
        Case{"whole RadioText, carriage return kept", radio_text(kText), "TXT #>" + kText + "<#\n"},
        Case{"NUL in the text cuts it", radio_text(with_nul(kText, 10)), "TXT #>The quick <#\n"},
        Case{"text A/B flag is not interpreted",
             concat({radio_text(kText), text_segment(std::string(64, 'x'), 15, 0, 1)}),
             "TXT #>" + kText + "<#\nTXT #>" + kText.substr(0, 60) + "xxxx<#\n"},
        Case{"group 0B leaves the name alone",
             concat({name_segment("ABCDEFGH", 0, 1), name_segment("ABCDEFGH", 3, 1)}), ""},
        Case{"group 2B leaves the text alone",
             concat({text_segment(kText, 0, 1), text_segment(kText, 15, 1)}), ""},
        Case{"group 2B between 2A groups changes nothing",
             concat({radio_text(std::string(64, 'a')), text_segment(std::string(64, 'b'), 15, 1),
                     text_segment(std::string(64, 'c'), 15, 0)}),
             "TXT #>" + std::string(64, 'a') + "<#\nTXT #>" + std::string(60, 'a') + "cccc<#\n"},
        Case{"other groups are ignored",
             group(0x1234, block_b_word(4, 0, 3), chars('x', 'y'), chars('z', 'w')), ""},
        Case{"repeated block number decoded once",
             concat({name_segment("ABCDEFGH", 0),
                     name_segment("ABCDEFGH", 1),
                     name_segment("ABCDEFGH", 2),
                     name_segment("ABCDEFGH", 3),
                     {block(D, chars('Z', 'Z'))}}),
             "PSN #>ABCDEFGH<#\n"},
        Case{"unknown block numbers, the repeat skipped",
             {block(4, 0), block(7, 1), block(7, 2), block(5, 3)},
             "unknown block [4]\nunknown block [7]\nunknown block [5]\n"},
        Case{"no signal does not change the last block number",
             concat({station_name("ABCDEFGH"),
                     {no_signal(), no_signal()},
                     {block(D, chars('Q', 'Q'))}}),
             "PSN #>ABCDEFGH<#\nno signal\rno signal\r"},
        Case{"block D pairs with the latest block B",
             {block(B, block_b_word(0, 0, 3)), block(D, chars('a', 'b')), block(C, 0x4142),
              block(D, chars('c', 'd'))},
             "PSN #><#\nPSN #><#\n"}),
    [](const ::testing::TestParamInfo<Case> &param) { return std::to_string(param.index); });

TEST(Chanwatch, VerboseShowsRawAndBlockLines)
{
    // In verbose mode each record gives a raw line and a block line. The A block's id is 0xc201
    // printed in decimal, 49665, and block B's third argument, 0x1f, shows up as spare=31.
    std::vector<Record> recs = {block(A, 0xc201, true, 0x10),
                                block(B, block_b_word(2, 1, 0x1f, 1, 29), true, 0x20),
                                block(C, 0x0aff, true, 0x30), block(D, 0x4142, true, 0x40)};
    run_result r = decode(recs, "", {"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "raw: 0x10 0xc2 0x01 0x10 0x11 0x12\n"
                     "block A - id=49665\n"
                     "raw: 0x30 0x2f 0xbf 0x20 0x21 0x22\n"
                     "block B - group=2B tp=1 pty=29 spare=31\n"
                     "raw: 0x50 0x0a 0xff 0x30 0x31 0x32\n"
                     "block C - 0x0a 0xff\n"
                     "raw: 0x70 0x41 0x42 0x40 0x41 0x42\n"
                     "block D - 0x41 0x42\n" +
                         kEof);
}

TEST(Chanwatch, VerboseRawLineAlsoForRepeatsButNotForNoSignal)
{
    // The repeated C block still gets a raw line but no block line; the no-signal record gets
    // neither, only "no signal\r".
    run_result r = decode({block(C, 0x0102), block(C, 0x0304), no_signal()}, "", {"-v"});
    EXPECT_EQ(r.err, "raw: 0x50 0x01 0x02 0x00 0x01 0x02\n"
                     "block C - 0x01 0x02\n"
                     "raw: 0x50 0x03 0x04 0x00 0x01 0x02\n"
                     "no signal\r" +
                         kEof);
}

TEST(Chanwatch, ShortReadEndsWithStatusZero)
{
    // A 3-byte tail after whole records makes the last read return 3; chanwatch reports it and
    // still exits 0.
    run_result r = decode(station_name("ABCDEFGH"), std::string("\x70\x41\x42", 3));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "PSN #>ABCDEFGH<#\noops: read: rc=3, expected 6 [Success]\n");
}

TEST(Chanwatch, ReadErrorEndsWithStatusZero)
{
    // Reading a process's memory at address 0 fails with EIO.
    run_result r = run_chanwatch({"-d", "/proc/self/mem"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "oops: read: rc=-1, expected 6 [Input/output error]\n");
}

TEST(Chanwatch, ReadsFromAPipe)
{
    temp_dir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening the FIFO read-write keeps open from blocking on a missing reader. Because the test
    // holds the write end, the 2 trailing bytes make chanwatch's read return 2 instead of waiting
    // for more.
    int w = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(w, 0);
    std::string data = bytes(station_name("PIPE FM ")) + std::string("\x10\x00", 2);
    ASSERT_EQ(write(w, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    run_result r = run_chanwatch({"-d", fifo});
    // The write end is closed only after chanwatch has returned.
    close(w);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "PSN #>PIPE FM <#\noops: read: rc=2, expected 6 [Success]\n");
}

TEST(Chanwatch, PipeIsReadToItsEnd)
{
    temp_dir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunOptions opts;
    opts.feed_fifo = fifo;
    opts.feed = bytes(station_name("PIPE FM "));
    // Here the FIFO has no writer until run_chanwatch_bounded opens it and writes the feed;
    // closing the write end is what gives chanwatch end of file and the final kEof line.
    run_result r = run_chanwatch_bounded(dir, {"-d", fifo}, opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "PSN #>PIPE FM <#\n" + kEof);
}

TEST(Chanwatch, ReadOnlyCaptureIsRead)
{
    temp_dir dir;
    std::string dev = dir.file("capture");
    write_file(dev, bytes(station_name("READONLY")));
    // A root process would ignore this mode, so the run drops privileges. The test passes only if
    // chanwatch can read a file it cannot open for writing.
    ASSERT_EQ(chmod(dev.c_str(), 0444), 0);
    // Without root privileges, so that the file's mode holds.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    RunOptions opts;
    opts.as_nobody = true;
    run_result r = run_chanwatch_bounded(dir, {"-d", dev}, opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "PSN #>READONLY<#\n" + kEof);
}

TEST(Chanwatch, CharacterDeviceIsOpenedReadWrite)
{
    // A pseudo-terminal stands in for the I2C character device: closing
    // its master side makes chanwatch's read fail.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    temp_dir dir;
    int mode = -1;
    RunOptions opts;
    // Waits for chanwatch to open the terminal and records its access mode, then closes the master
    // so that chanwatch's blocked read fails with EIO and it ends.
    opts.while_running = [&](pid_t pid) {
        mode = open_mode(pid, slave);
        close(master);
    };
    run_result r = run_chanwatch_bounded(dir, {"-d", slave}, opts);
    EXPECT_EQ(mode, O_RDWR);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "oops: read: rc=-1, expected 6 [Input/output error]\n");
}

TEST(Chanwatch, OpenFailure)
{
    temp_dir dir;
    // A missing device exits 1 and prints the open error on standard error only.
    run_result r = run_chanwatch({"-d", dir.file("missing")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "open " + dir.file("missing") + ": No such file or directory\n");
}

TEST(Chanwatch, UsageOnHelpAndUnknownOptions)
{
    const std::string usage =
        "poll i2c RDS receiver [saa6588] via chardev\nusage: chanwatch [ -d i2c-device ]\n";
    // Covers -h, an unknown option, -d without a value, and -h placed before a valid -d; every
    // case prints the usage text on standard output and exits 1. args[0] labels the failure.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-h"}, {"-x"}, {"-d"}, {"-v", "-h", "-d", "/dev/null"}}) {
        run_result r = run_chanwatch(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, usage) << args[0];
    }
}

TEST(Chanwatch, NonOptionArgumentsAreIgnored)
{
    temp_dir dir;
    std::string dev = dir.file("i2c");
    write_file(dev, bytes(station_name("ABCDEFGH")));
    // Words after the options are skipped, and the device is read as usual.
    run_result r = run_chanwatch({"-d", dev, "stray", "words"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "PSN #>ABCDEFGH<#\n" + kEof);
}

}  // namespace
