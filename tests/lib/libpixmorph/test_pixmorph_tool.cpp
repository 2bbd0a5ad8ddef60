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

namespace {

std::string dir;
run_result last;

std::vector<uint8_t> slurp(const std::string &name) { return read_file_bytes(name); }

int run(const std::string &args)
{
    last = run_shell(shell_quote(PIXMORPH_TOOL) + " " + args);
    return last.status;
}

std::string stderr_text() { return last.err; }

class PixmorphTool : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        samples = std::make_unique<temp_dir>("pixmorph-tool");
        dir = samples->path();
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(run_shell(shell_quote(PIXMORPH_SAMPLES) + " " + shell_quote(dir)).status, 0);
    }
    static void TearDownTestSuite() { samples.reset(); }
    static inline std::unique_ptr<temp_dir> samples;
    std::string jpgl() const { return dir + "/sample-320x240.jpgl"; }
    std::string sonx() const { return dir + "/sample-320x240.sonx"; }
};

}  // namespace

TEST_F(PixmorphTool, RawOutputIsTheLibrarysConversion)
{
    ASSERT_EQ(run("--from JPGL --to RGB3 --size 320x240 " + jpgl() + " " + dir + "/out.rgb"), 0)
        << stderr_text();
    std::vector<uint8_t> in = slurp(jpgl()), tool = slurp(dir + "/out.rgb");
    std::vector<uint8_t> lib(320 * 240 * 3);
    pixmorph_data *pm = pixmorph_create();
    EXPECT_EQ(pixmorph_convert(pm, PIXMORPH_FMT_JPGL, PIXMORPH_FMT_RGB24, 320, 240, in.data(),
                               static_cast<int>(in.size()), lib.data(), static_cast<int>(lib.size())),
              static_cast<int>(lib.size()));
    pixmorph_destroy(pm);
    EXPECT_EQ(tool, lib);

    // The same through standard input and output.
    ASSERT_EQ(run("--from JPGL --to RGB3 --size 320x240 - - <" + jpgl() + " >" + dir + "/pipe.rgb"), 0);
    EXPECT_EQ(slurp(dir + "/pipe.rgb"), lib);
}

TEST_F(PixmorphTool, NetpbmImagesCarryTheirHeaders)
{
    ASSERT_EQ(run("--from JPGL --to RGB3 --size 320x240 " + jpgl() + " " + dir + "/a.rgb"), 0);
    ASSERT_EQ(run("--from JPGL --to BGR3 --size 320x240 " + jpgl() + " " + dir + "/a.ppm"), 0);
    std::vector<uint8_t> raw = slurp(dir + "/a.rgb"), ppm = slurp(dir + "/a.ppm");
    const std::string header = "P6\n320 240\n255\n";
    ASSERT_EQ(ppm.size(), header.size() + raw.size());
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(header.size())), header);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), ppm.begin() + static_cast<long>(header.size())));

    ASSERT_EQ(run("--from SONX --to GBRG --size 320x240 " + sonx() + " " + dir + "/b.pgm"), 0)
        << stderr_text();
    std::vector<uint8_t> pgm = slurp(dir + "/b.pgm");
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
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
}
#endif

TEST_F(PixmorphTool, DamagedFrameIsWrittenWithStatusOne)
{
    std::vector<uint8_t> in = slurp(jpgl());
    {
        std::ofstream f(dir + "/cut.jpgl", std::ios::binary);
        f.write(reinterpret_cast<const char *>(in.data()), static_cast<long>(in.size() / 3));
    }
    EXPECT_EQ(run("--from JPGL --to YU12 --size 320x240 " + dir + "/cut.jpgl " + dir + "/cut.yuv"), 1);
    EXPECT_EQ(stderr_text(), "pix-morph: error decoding JPEG-lite frame: data truncated or corrupt\n");
    EXPECT_EQ(slurp(dir + "/cut.yuv").size(), 320u * 240 * 3 / 2);
}

TEST_F(PixmorphTool, FailuresAndUsageErrors)
{
    EXPECT_EQ(run("--from JPGL --to RGB3 --size 320x240 " + dir + "/missing " + dir + "/x"), 1);
    EXPECT_EQ(run("--from JPGL --to RGB3 --size 328x240 " + jpgl() + " " + dir + "/x"), 1);
    EXPECT_EQ(stderr_text(),
              "pix-morph: invalid JPGL frame size 328x240: the width must be a multiple of 16 and the height of 4\n");
    EXPECT_NE(access((dir + "/x").c_str(), F_OK), 0);  // nothing written

    const char *usage[] = {
        "",
        "--from JPGL --to RGB3 " ,
        "--from JPGL --to RGB3 --size 320by240 IN OUT",
        "--from JPGL --to RGB3 --size 0x240 IN OUT",
        "--from JPEGL --to RGB3 --size 320x240 IN OUT",
        "--from JPGL --to RGB3 --size 320x240 IN",
        "--from JPGL --to YU12 --size 320x240 IN OUT.ppm",
        "--from JPGL --to RGB3 --size 320x240 IN OUT.pgm",
        "--bogus --from JPGL --to RGB3 --size 320x240 IN OUT",
    };
    for (const char *args : usage)
        EXPECT_EQ(run(args), 2) << args;
}
