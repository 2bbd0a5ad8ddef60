// The pixmorph tool: outputs, exit statuses and messages, on the sample
// frames of pixmorph_samples.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pixmorph.h"
#include "support/files.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "toolkit_version.h"

namespace {

// Set once per suite in SetUpTestSuite; every test reads its samples from here and writes its
// outputs here too.
std::string dir;
// The most recent run's status and output; stderr_text reads its error text, so it must be called
// before the next run.
run_result last;

std::vector<uint8_t> slurp(const std::string &name) { return read_file_bytes(name); }

// Returns the exit status. If timeout ends the tool, that status differs from the 0, 1 and 2 the
// tests expect.
int run(const std::string &args)
{
    // Bounded, so that a tool that hangs or reads without end fails the test.
    last = run_shell("timeout 30 " + shell_quote(PIXMORPH_TOOL) + " " + args);
    return last.status;
}

std::string stderr_text() { return last.err; }

// SetUpTestSuite makes one temporary directory and runs the samples program to fill it. All tests
// share those sample frames, and TearDownTestSuite releases the directory afterwards.
class PixmorphTool : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        samples = std::make_unique<temp_dir>("pixmorph-tool");
        dir = samples->path();
        ASSERT_FALSE(dir.empty());
        // The samples program must succeed, or no test has input to read.
        ASSERT_EQ(run_shell(shell_quote(PIXMORPH_SAMPLES) + " " + shell_quote(dir)).status, 0);
    }
    static void TearDownTestSuite() { samples.reset(); }
    static inline std::unique_ptr<temp_dir> samples;
    // Names of the sample frames the samples program is expected to write.
    std::string jpgl() const { return dir + "/sample-320x240.jpgl"; }
    std::string sonx() const { return dir + "/sample-320x240.sonx"; }
};

}  // namespace

TEST_F(PixmorphTool, RawOutputIsTheLibrarysConversion)
{
    ASSERT_EQ(run("--from JPGL --to RGB3 --size 320x240 " + jpgl() + " " + dir + "/out.raw"), 0)
        << stderr_text();
    std::vector<uint8_t> in = slurp(jpgl()), tool = slurp(dir + "/out.raw");
    std::vector<uint8_t> lib(320 * 240 * 3);
    pixmorph_data *pm = pixmorph_create();
    // The same conversion through the library, whose return value is the 230400 bytes it wrote.
    EXPECT_EQ(pixmorph_convert(pm, PIXMORPH_FMT_JPGL, PIXMORPH_FMT_RGB24, 320, 240, in.data(),
                               static_cast<int>(in.size()), lib.data(),
                               static_cast<int>(lib.size())),
              static_cast<int>(lib.size()));
    pixmorph_destroy(pm);
    EXPECT_EQ(tool, lib);

    // The same through standard input and output.
    ASSERT_EQ(run("--from JPGL --to RGB3 --size 320x240 - - <" + jpgl() + " >" + dir + "/pipe.raw"),
              0);
    EXPECT_EQ(slurp(dir + "/pipe.raw"), lib);
}

// PPM is requested as BGR3, yet its pixels must equal the RGB3 raw bytes, since PPM stores samples
// in RGB order.
TEST_F(PixmorphTool, NetpbmImagesCarryTheirHeaders)
{
    ASSERT_EQ(run("--from JPGL --to RGB3 --size 320x240 " + jpgl() + " " + dir + "/a.raw"), 0);
    ASSERT_EQ(run("--from JPGL --to BGR3 --size 320x240 " + jpgl() + " " + dir + "/a.ppm"), 0);
    std::vector<uint8_t> raw = slurp(dir + "/a.raw"), ppm = slurp(dir + "/a.ppm");
    // The 15-byte binary PPM header for a 320x240 image with a maximum value of 255.
    const std::string header = "P6\n320 240\n255\n";
    ASSERT_EQ(ppm.size(), header.size() + raw.size());
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(header.size())), header);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), ppm.begin() + static_cast<long>(header.size())));

    ASSERT_EQ(run("--from SONX --to GBRG --size 320x240 " + sonx() + " " + dir + "/b.pgm"), 0)
        << stderr_text();
    std::vector<uint8_t> pgm = slurp(dir + "/b.pgm");
    // Binary PGM: the same 15-byte header and then one byte per Bayer sample, 15 + 76800 bytes.
    EXPECT_EQ(pgm.size(), 15 + 320u * 240);
    EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + 15), "P5\n320 240\n255\n");
}

#ifdef PIXMORPH_TEST_PNG
TEST_F(PixmorphTool, WritesPng)
{
    ASSERT_EQ(run("--from SONX --to RGB3 --size 320x240 " + sonx() + " " + dir + "/c.png"), 0)
        << stderr_text();
    std::vector<uint8_t> png = slurp(dir + "/c.png");
    ASSERT_GT(png.size(), 8u);
    // The fixed 8-byte PNG signature is enough to tell that the file is a PNG.
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
}
#endif

TEST_F(PixmorphTool, DamagedFrameIsWrittenWithStatusOne)
{
    std::vector<uint8_t> in = slurp(jpgl());
    {
        std::ofstream f(dir + "/cut.jpgl", std::ios::binary);
        // Keeps the first third of the frame, so the stream ends mid-picture.
        f.write(reinterpret_cast<const char *>(in.data()), static_cast<long>(in.size() / 3));
    }
    EXPECT_EQ(run("--from JPGL --to YU12 --size 320x240 " + dir + "/cut.jpgl " + dir + "/cut.yuv"),
              1);
    EXPECT_EQ(stderr_text(),
              "pixmorph: error decoding JPEG-lite frame: data truncated or corrupt\n");
    EXPECT_EQ(slurp(dir + "/cut.yuv").size(), 320u * 240 * 3 / 2);
}

TEST_F(PixmorphTool, FailuresAndUsageErrors)
{
    EXPECT_EQ(run("--from JPGL --to RGB3 --size 320x240 " + dir + "/missing " + dir + "/x"), 1);
    // 328 is not a multiple of 16, so the size is refused before any output file is created.
    EXPECT_EQ(run("--from JPGL --to RGB3 --size 328x240 " + jpgl() + " " + dir + "/x"), 1);
    EXPECT_EQ(
        stderr_text(),
        "pixmorph: invalid JPGL frame size 328x240: the width must be a multiple of 16 and the height of 4\n");
    EXPECT_NE(access((dir + "/x").c_str(), F_OK), 0);  // nothing written

    // Each line is a usage error and must exit with 2. They are: no arguments, no operands, a
    // malformed size, a zero width, an unknown FOURCC, no output, a PPM of YU12, a PGM of RGB3, an
    // unknown option, and bad --flags.
    const char *usage[] = {
        "",
        "--from JPGL --to RGB3 ",
        "--from JPGL --to RGB3 --size 320by240 IN OUT",
        "--from JPGL --to RGB3 --size 0x240 IN OUT",
        "--from JPEGL --to RGB3 --size 320x240 IN OUT",
        "--from JPGL --to RGB3 --size 320x240 IN",
        "--from JPGL --to YU12 --size 320x240 IN OUT.ppm",
        "--from JPGL --to RGB3 --size 320x240 IN OUT.pgm",
        "--bogus --from JPGL --to RGB3 --size 320x240 IN OUT",
        "--from JPGL --to RGB3 --size 320x240 --flags 12z IN OUT",
    };
    for (const char *args : usage)
        EXPECT_EQ(run(args), 2) << args;
}

TEST_F(PixmorphTool, InputIsReadUpToTheLargestFrameOnly)
{
    // /dev/zero never ends: the read stops one byte past the largest frame.
    EXPECT_EQ(run("--from JPGL --to RGB3 --size 320x240 /dev/zero " + dir + "/z.raw"), 1);
    EXPECT_EQ(stderr_text(),
              "pixmorph: /dev/zero: more than 240300 bytes, the largest JPGL frame of 320x240\n");
    // SONX worst case: a 12-byte header plus, per row, 16 literal bits and 10 bits per other
    // sample. For 320x240 that is 240*(16+318*10) bits = 95880 bytes, plus 12 = 95892.
    EXPECT_EQ(run("--from SONX --to GBRG --size 320x240 - " + dir + "/z.raw </dev/zero"), 1);
    EXPECT_EQ(
        stderr_text(),
        "pixmorph: standard input: more than 95892 bytes, the largest SONX frame of 320x240\n");
    EXPECT_NE(access((dir + "/z.raw").c_str(), F_OK), 0);

    // Exactly the largest frame is read and decoded.
    {
        std::ofstream f(dir + "/max.sonx", std::ios::binary);
        // All zero bytes: a zero header, zero literal pairs and then zero bits, which decode as
        // "unchanged" codes. For 16x4 that is 12 + 4*(16+14*10)/8 = 90 bytes.
        f << std::string(static_cast<size_t>(pixmorph_max_input_size(PIXMORPH_FMT_SONX, 16, 4)),
                         '\0');
    }
    EXPECT_EQ(run("--from SONX --to GBRG --size 16x4 " + dir + "/max.sonx " + dir + "/max.raw"), 0)
        << stderr_text();
    // 16x4 Bayer output is one byte per pixel: 64 bytes.
    EXPECT_EQ(slurp(dir + "/max.raw").size(), 64u);
    // One appended byte makes 91, one past the limit, so the same command now fails.
    std::ofstream(dir + "/max.sonx", std::ios::binary | std::ios::app) << 'x';
    EXPECT_EQ(run("--from SONX --to GBRG --size 16x4 " + dir + "/max.sonx " + dir + "/max.raw"), 1);
    EXPECT_EQ(stderr_text(), "pixmorph: " + dir +
                                 "/max.sonx: more than 90 bytes, the largest SONX frame of 16x4\n");
}

TEST_F(PixmorphTool, OutputKindFollowsTheExtension)
{
    // The reference raw Bayer frame that every raw-named output below must equal.
    ASSERT_EQ(run("--from SONX --to GBRG --size 320x240 " + sonx() + " " + dir + "/ref.raw"), 0);
    const std::vector<uint8_t> raw = slurp(dir + "/ref.raw");
    ASSERT_EQ(raw.size(), 320u * 240);
    ASSERT_EQ(system(("mkdir -p '" + dir + "/sub.d'").c_str()), 0);
    // These names mean raw bytes. x.YUV shows the extension is matched case-insensitively;
    // .hidden, x. and the dot in sub.d/ are not taken as extensions.
    for (const char *name : {"plain", "x.bin", "x.YUV", "sub.d/frame", ".hidden", "x."}) {
        SCOPED_TRACE(name);
        const std::string out = dir + "/" + name;
        EXPECT_EQ(run("--from SONX --to GBRG --size 320x240 " + sonx() + " '" + out + "'"), 0)
            << stderr_text();
        EXPECT_EQ(slurp(out), raw);
    }
    // Extensions that are neither raw nor a supported image are usage errors, and no file may be
    // left behind.
    for (const char *name : {"x.jpg", "x.rgb", "sub.d/frame.txt"}) {
        SCOPED_TRACE(name);
        const std::string out = dir + "/" + name;
        EXPECT_EQ(run("--from SONX --to GBRG --size 320x240 " + sonx() + " '" + out + "'"), 2);
        EXPECT_EQ(stderr_text().rfind(
                      "pixmorph: " + out +
                          ": unknown extension: .png, .ppm and .pgm "
                          "make an image; \"-\", no extension, .raw, .bin and .yuv the raw bytes\n",
                      0),
                  0u)
            << stderr_text();
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
}

TEST_F(PixmorphTool, InputAndOutputErrorsGiveTheSystemsReason)
{
    const std::string args = "--from SONX --to GBRG --size 320x240 ";
    // A .pgm name that links to /dev/full, so the image path also meets a full device.
    ASSERT_EQ(symlink("/dev/full", (dir + "/full.pgm").c_str()), 0);
    // Each case pairs arguments with the exact message, which must end in the system's error text.
    const struct {
        std::string args, message;
    } cases[] = {
        {sonx() + " /dev/full", "pixmorph: error writing /dev/full: No space left on device\n"},
        {sonx() + " " + dir + "/full.pgm",
         "pixmorph: error writing " + dir + "/full.pgm: No space left on device\n"},
        {sonx() + " - >/dev/full",
         "pixmorph: error writing standard output: No space left on device\n"},
        {dir + " " + dir + "/o.raw", "pixmorph: error reading " + dir + ": Is a directory\n"},
        {dir + "/missing " + dir + "/o.raw",
         "pixmorph: cannot open " + dir + "/missing: No such file or directory\n"},
        {sonx() + " " + dir + "/no/such/o.raw",
         "pixmorph: cannot create " + dir + "/no/such/o.raw: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(args + c.args), 1);
        EXPECT_EQ(stderr_text(), c.message);
    }
}

TEST_F(PixmorphTool, HelpAndVersion)
{
    for (const char *opt : {"-h", "--help"}) {
        // Help goes to standard output with status 0 and leaves standard error empty.
        EXPECT_EQ(run(std::string(opt) + " >" + dir + "/help.txt"), 0) << opt;
        const std::vector<uint8_t> help = slurp(dir + "/help.txt");
        EXPECT_EQ(std::string(help.begin(), help.end()).rfind("usage: pixmorph --from FOURCC", 0),
                  0u)
            << opt;
        EXPECT_EQ(stderr_text(), "") << opt;
    }
    EXPECT_EQ(run("--version >" + dir + "/version.txt"), 0);
    const std::vector<uint8_t> version = slurp(dir + "/version.txt");
    // The version line must carry the toolkit version string exactly.
    EXPECT_EQ(std::string(version.begin(), version.end()), "pixmorph " TOOLKIT_VERSION "\n");
}
