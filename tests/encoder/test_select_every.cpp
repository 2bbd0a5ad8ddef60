// select_every: frame mapping, stream_info arithmetic, cache depth, option
// errors and variable-rate timestamps; and the host's cache behind it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <string>

#include "filters/video/video.h"
#include "support/fake_stage.h"

using ::testing::HasSubstr;

namespace {

// Stands in for the host's "cache" to see the depth select_every asks for;
// hands on to the real cache when `use_real` is set.
struct cache_probe {
    intptr_t depth = -1;
    bool use_real = false;
} probe;

// The depth arrives as an integer cast into the `opt` pointer, not as text. It is recorded before
// anything else. When `use_real` is false, init reports success without touching `handle` or
// `filter`.
int probe_init(void **handle, filter_module *filter, stream_info *info, quill_param *param,
               char *opt)
{
    probe.depth = (intptr_t)opt;
    return probe.use_real ? cache_filter.init(handle, filter, info, param, opt) : 0;
}

// Registered under the name "cache" with only init set, so select_every's request for a cache
// reaches `probe_init`.
filter_module probe_table = {"cache", nullptr, probe_init, nullptr, nullptr, nullptr, nullptr};

// 30/1 frames per second, 101 frames, time base 1/90000.
stream_info info_30(int variable_rate = 0)
{
    stream_info info = {};
    info.rate_num = 30;
    info.rate_den = 1;
    info.frame_count = 101;
    info.time_base_num = 1;
    info.time_base_den = 90000;
    info.variable_rate = variable_rate;
    return info;
}

class SelectEvery : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        quill_register_vid_filters();
        // Registration happens once per suite, while `probe` is reset in each test's SetUp.
        quill_register_vid_filter(&probe_table);  // found before the real cache
    }
    void SetUp() override
    {
        // Resetting puts depth back to -1 and turns the real cache off, so no test sees another
        // test's probe state.
        probe = cache_probe();
        // After install, `handle` points at `src`. The error tests rely on this to check that a
        // refused init left the chain as it was.
        src.install(&handle, &head);
    }
    void TearDown() override
    {
        // RealCacheServesReversedGroups frees the filter itself and clears `head`, so this guard
        // stops a second free.
        if (head.free_filter)
            head.free_filter(handle);
    }
    int init(std::string opts, stream_info *info)
    {
        // The filter takes a writable `char *`, so the options are copied into a member string and
        // passed as `&text[0]`.
        text = opts;
        return quill_init_vid_filter("select_every", &handle, &head, info, nullptr, &text[0]);
    }
    fake_stage src;
    void *handle = nullptr;
    filter_module head = {};
    std::string text;
};

struct mapping_case {
    const char *opts;
    uint32_t rate_out_num, rate_out_den;  // from 30/1
    int count_out;                        // from 101
    // The depth the probe should record for this pattern.
    int depth;
    std::vector<int> sources;  // source frames of outputs 0, 1, ...
};

void PrintTo(const mapping_case &c, std::ostream *os) { *os << c.opts; }

class SelectEveryMapping : public SelectEvery, public testing::WithParamInterface<mapping_case> {};

TEST_P(SelectEveryMapping, MapsFramesAndStreamInfo)
{
    const mapping_case &c = GetParam();
    // 200 zero timestamps give the fake source more frames than any pattern here reaches, so every
    // listed output can be fetched.
    src.pts.assign(200, 0);
    stream_info info = info_30();
    ASSERT_EQ(init(c.opts, &info), 0);
    EXPECT_EQ(probe.depth, c.depth);
    EXPECT_EQ(info.rate_num, c.rate_out_num);
    EXPECT_EQ(info.rate_den, c.rate_out_den);
    EXPECT_EQ(info.frame_count, c.count_out);
    EXPECT_EQ(info.time_base_num, 1u);  // constant rate: time base untouched
    EXPECT_EQ(info.time_base_den, 90000u);
    for (size_t n = 0; n < c.sources.size(); n++) {
        frame_pic pic = {};
        ASSERT_EQ(head.get_frame(handle, &pic, (int)n), 0);
        // The fake source marks each picture's first byte with its frame number, which is what
        // `sources` lists.
        EXPECT_EQ(pic.image.planes[0][0], c.sources[n]) << "output frame " << n;
        EXPECT_EQ(pic.pts, 0);  // constant rate: timestamps untouched
        ASSERT_EQ(head.release_frame(handle, &pic, (int)n), 0);
    }
    // Each output is released before the next fetch, so none of the source frames may still be
    // held.
    EXPECT_EQ(src.outstanding(), 0);
    EXPECT_EQ(src.bad_releases, 0);
}

// Worked numbers for "2,0": one offset per step of 2 gives 30*1/2 = 15 fps and 101/2 = 50 frames.
// For "3,0,2": 30*2/3 = 20 fps. There are 33 whole groups (66 frames) plus frame 99 at offset 0 of
// the partial group, giving 67. In ",5,,4,1," the empty fields are skipped, leaving step 5 with
// offsets 4 and 1. That gives 30*2/5 = 12 fps and 40 frames.
INSTANTIATE_TEST_SUITE_P(Patterns, SelectEveryMapping,
                         testing::Values(mapping_case{"2,0", 15, 1, 50, 0, {0, 2, 4, 6}},
                                         mapping_case{
                                             "4,3,2,1,0", 30, 1, 101, 4, {3, 2, 1, 0, 7, 6, 5, 4}},
                                         mapping_case{"3,0,2", 20, 1, 67, 0, {0, 2, 3, 5, 6, 8}},
                                         mapping_case{"3,0,0,1", 30, 1, 101, 1, {0, 0, 1, 3, 3, 4}},
                                         mapping_case{",5,,4,1,", 12, 1, 40, 4, {4, 1, 9, 6}}));

TEST_F(SelectEvery, VariableRateStretchesTimeBaseAndRenumbers)
{
    src.pts = {100, 103, 106, 110, 120, 130};
    src.duration = {3, 3, 4, 10, 10, 10};
    stream_info info = info_30(1);
    ASSERT_EQ(init("2,0", &info), 0);
    EXPECT_EQ(info.time_base_num, 1u);
    // For step 2 with one offset the time base denominator is halved: 90000/2 = 45000.
    EXPECT_EQ(info.time_base_den, 45000u);
    std::vector<int64_t> pts;
    // The output timestamps are 0 for the first frame, then the running sum of the selected source
    // frames' durations: 0, 3, then 3+4 = 7. The source pts values play no part.
    for (int n = 0; n < 3; n++) {
        frame_pic pic = {};
        ASSERT_EQ(head.get_frame(handle, &pic, n), 0);
        pts.push_back(pic.pts);
        head.release_frame(handle, &pic, n);
    }
    // Durations of source frames 0, 2, 4: 3, 4, 10.
    EXPECT_EQ(pts, (std::vector<int64_t>{0, 3, 7}));
}

TEST_F(SelectEvery, DurationsGiveRunningSum)
{
    src.pts = {50, 60, 70};
    src.duration = {3, 3, 4};
    stream_info info = info_30(1);
    // The pattern "1,0" keeps every frame, so the timestamps are 0, 3 and 3+3 = 6. The source pts
    // 50, 60 and 70 are ignored.
    ASSERT_EQ(init("1,0", &info), 0);
    std::vector<int64_t> pts;
    for (int n = 0; n < 3; n++) {
        frame_pic pic = {};
        ASSERT_EQ(head.get_frame(handle, &pic, n), 0);
        pts.push_back(pic.pts);
    }
    EXPECT_EQ(pts, (std::vector<int64_t>{0, 3, 6}));
    frame_pic pic = {};
    EXPECT_EQ(head.get_frame(handle, &pic, 3), -1);  // the source has ended
}

struct error_case {
    std::string opts;
    const char *message;
};

// Long option strings, such as the many_offsets case, are cut to 40 characters so test names stay
// short.
void PrintTo(const error_case &c, std::ostream *os)
{
    *os << (c.opts.size() > 40 ? c.opts.substr(0, 40) + "..." : c.opts);
}

class SelectEveryErrors : public SelectEvery, public testing::WithParamInterface<error_case> {};

TEST_P(SelectEveryErrors, RefusesAndLeavesChain)
{
    stream_info info = info_30();
    testing::internal::CaptureStderr();
    EXPECT_EQ(init(GetParam().opts, &info), -1);
    // The whole of stderr must match exactly: one prefixed line and nothing more.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("select_every [error]: ") + GetParam().message);
    EXPECT_EQ(handle, &src);  // not installed
    // A depth still at -1 shows the cache was never asked for.
    EXPECT_EQ(probe.depth, -1);
    // The rate is unchanged, so a refused init leaves `info` as it was.
    EXPECT_EQ(info.rate_num, 30u);
}

// Builds step 2 followed by `n` copies of offset 1. Repeated offsets are allowed, so only the
// count can fail.
std::string many_offsets(int n)
{
    std::string s = "2";
    for (int i = 0; i < n; i++)
        s += ",1";
    return s;
}

// Offsets must lie in 0..step-1, so "4,4" fails on the offset. "" and ",," both fail before any
// step is read, because empty fields are skipped.
INSTANTIATE_TEST_SUITE_P(
    Options, SelectEveryErrors,
    testing::Values(
        error_case{"0,1", "invalid step `0'\n"}, error_case{"-2,1", "invalid step `-2'\n"},
        error_case{"x,1", "invalid step `x'\n"}, error_case{"4,4", "invalid offset `4'\n"},
        error_case{"4,x", "invalid offset `x'\n"}, error_case{"4,-1", "invalid offset `-1'\n"},
        error_case{"4", "no offsets supplied\n"}, error_case{"", "no step size provided\n"},
        error_case{",,", "no step size provided\n"},
        error_case{many_offsets(101), "max pattern size 100 reached\n"}));

TEST_F(SelectEvery, HundredOffsetsAreAccepted)
{
    stream_info info = info_30();
    ASSERT_EQ(init(many_offsets(100), &info), 0);
    // 30 * 100 offsets / step 2 = 1500.
    EXPECT_EQ(info.rate_num, 1500u);  // 100 frames out of every 2
}

TEST_F(SelectEvery, RealCacheServesReversedGroups)
{
    // The recorded depth is forwarded to the real cache, so the source's call log shows how the
    // cache fetches for the reversed pattern.
    probe.use_real = true;
    src.pts.assign(10, 0);
    stream_info info = info_30();
    ASSERT_EQ(init("4,3,2,1,0", &info), 0);
    std::vector<int> got;
    frame_pic pic = {};
    int n = 0;
    // The loop runs until get_frame fails; `n` ends as the number of outputs served.
    for (; head.get_frame(handle, &pic, n) == 0; n++) {
        got.push_back(pic.image.planes[0][0]);
        EXPECT_EQ(head.release_frame(handle, &pic, n), 0);
    }
    // The last, partial group needs frame 11, which the source lacks.
    EXPECT_EQ(got, (std::vector<int>{3, 2, 1, 0, 7, 6, 5, 4}));
    // Every source frame was fetched once and released once.
    EXPECT_EQ(joined(src.calls), "get 0,release 0,get 1,release 1,get 2,release 2,get 3,"
                                 "release 3,get 4,release 4,get 5,release 5,get 6,release 6,"
                                 "get 7,release 7,get 8,release 8,get 9,release 9,get 10");
    EXPECT_EQ(src.outstanding(), 0);
    // The filter is freed here and `head` cleared, so `src.freed` can be checked and TearDown does
    // nothing.
    head.free_filter(handle);
    head = {};
    EXPECT_TRUE(src.freed);
}

TEST_F(SelectEvery, CacheRefusesFramesBeyondItsDepth)
{
    src.pts.assign(10, 0);
    stream_info info = {};
    // The depth is passed the way select_every passes it, as an integer cast into the option
    // pointer.
    ASSERT_EQ(cache_filter.init(&handle, &head, &info, nullptr, (char *)(intptr_t)2), 0);
    frame_pic pic = {};
    ASSERT_EQ(head.get_frame(handle, &pic, 5), 0);  // fetches 3, 4, 5 only
    // Each source frame is released as soon as the cache has fetched it.
    EXPECT_EQ(joined(src.calls), "get 3,release 3,get 4,release 4,get 5,release 5");
    // Frame 3 is still within depth 2 of frame 5, so it is served from the cache without a new
    // source call.
    ASSERT_EQ(head.get_frame(handle, &pic, 3), 0);
    EXPECT_EQ(pic.image.planes[0][0], 3);
    testing::internal::CaptureStderr();
    // Frame 2 lies outside the held window and cannot be fetched again, so the request fails with
    // a message.
    EXPECT_EQ(head.get_frame(handle, &pic, 2), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("frame 2 is no longer held"));
}

TEST(SelectEveryHelp, PrintsUsageAndLongHelp)
{
    testing::internal::CaptureStdout();
    // Level 0 prints only the usage line. Level 1 prints the usage line plus the long help, which
    // is matched only up to its "see: " reference.
    select_every_filter.help(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "      select_every:step,offset1[,...]\n");
    testing::internal::CaptureStdout();
    select_every_filter.help(1);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_THAT(text,
                testing::StartsWith("      select_every:step,offset1[,...]\n"
                                    "            apply a selection pattern to input frames\n"
                                    "            step: the number of frames in the pattern\n"
                                    "            offsets: the offset into the step to select a "
                                    "frame\n"
                                    "            see: "));
}

}  // namespace
