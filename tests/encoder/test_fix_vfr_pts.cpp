// fix_vfr_pts: timestamp and duration sequences, and that every frame
// received from the previous stage is released there exactly once.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>

#include "filters/video/video.h"
#include "support/fake_stage.h"

namespace {

// Puts fix_vfr_pts_filter on top of a fake_stage source that records every get and release.
class FixVfrPts : public testing::Test {
protected:
    // After install, head and handle reach the fake source directly; init may then put the filter
    // in front of it.
    void SetUp() override { src.install(&handle, &head); }
    int init(int variable_rate)
    {
        stream_info info = {};
        info.variable_rate = variable_rate;
        // The filter reads only info.variable_rate; with 0 the handle remains the source.
        return fix_vfr_pts_filter.init(&handle, &head, &info, nullptr, nullptr);
    }
    // Requests go through head, so they reach the filter once it is installed.
    int get(int f, frame_pic *pic) { return head.get_frame(handle, pic, f); }
    int release(int f, frame_pic *pic) { return head.release_frame(handle, pic, f); }
    void free_chain()
    {
        // Freeing the chain must also free the source and leave no frame unreleased and no frame
        // released without being held.
        head.free_filter(handle);
        EXPECT_TRUE(src.freed);
        EXPECT_EQ(src.outstanding(), 0);
        EXPECT_EQ(src.bad_releases, 0);
    }
    int count(const std::string &call) const
    {
        // Counts recorded calls such as "get 2".
        return (int)std::count(src.calls.begin(), src.calls.end(), call);
    }
    fake_stage src;
    void *handle = nullptr;
    filter_module head = {};
};

TEST_F(FixVfrPts, ConstantRateInstallsNothing)
{
    src.pts = {40, 41};
    ASSERT_EQ(init(0), 0);
    EXPECT_EQ(handle, &src);
    frame_pic pic = {};
    ASSERT_EQ(get(1, &pic), 0);
    EXPECT_EQ(pic.pts, 41);
}

struct sequence_case {
    // An empty duration list means the source gives no durations; a 0 entry means the frame has
    // none.
    std::vector<int64_t> pts, duration;  // of the source frames
    std::vector<int64_t> out_pts, out_duration;
};

void PrintTo(const sequence_case &c, std::ostream *os) { *os << c.pts.size() << " frames"; }

class FixVfrPtsSequence : public FixVfrPts, public testing::WithParamInterface<sequence_case> {};

// Worked cases: {0,10,5}: 5 would go backwards, so it becomes 11 (previous pts plus 1), and frame
// 1 lasts 11-10=1; the last frame copies the previous duration. {0,0,7} becomes {0,1,8} with
// durations {1,7,7}. {100,200,300} with own durations {5,6,7} is rebased to 0 and accumulated:
// {0,5,11}. A single frame {33} gives pts 0 and duration 0.
TEST_P(FixVfrPtsSequence, RenumbersAndMeasures)
{
    const sequence_case &c = GetParam();
    src.pts = c.pts;
    src.duration = c.duration;
    ASSERT_EQ(init(1), 0);
    std::vector<int64_t> pts, duration;
    frame_pic pic = {};
    for (int f = 0; f < (int)c.pts.size(); f++) {
        ASSERT_EQ(get(f, &pic), 0) << f;
        // The fake source marks the first pixel with the frame number, so this checks that frame
        // f's own picture is handed out.
        EXPECT_EQ(pic.image.planes[0][0], f);  // this frame's pixels
        pts.push_back(pic.pts);
        duration.push_back(pic.duration);
        ASSERT_EQ(release(f, &pic), 0);
    }
    EXPECT_EQ(pts, c.out_pts);
    EXPECT_EQ(duration, c.out_duration);
    // The frame after the last fails, and keeps failing.
    EXPECT_NE(get((int)c.pts.size(), &pic), 0);
    EXPECT_NE(get((int)c.pts.size(), &pic), 0);
    free_chain();
}

INSTANTIATE_TEST_SUITE_P(
    Timestamps, FixVfrPtsSequence,
    testing::Values(sequence_case{{0, 10, 20, 25}, {}, {0, 10, 20, 25}, {10, 10, 5, 5}},
                    sequence_case{{0, 10, 5}, {}, {0, 10, 11}, {10, 1, 1}},
                    sequence_case{{0, 0, 7}, {}, {0, 1, 8}, {1, 7, 7}},
                    sequence_case{{33}, {}, {0}, {0}},
                    sequence_case{{100, 200, 300}, {5, 6, 7}, {0, 5, 11}, {5, 6, 7}},
                    // Mixed: frames with and without their own durations.
                    sequence_case{
                        {0, 10, 30, 40}, {0, 20, 0, 0}, {0, 10, 30, 40}, {10, 20, 10, 10}}));

TEST_F(FixVfrPts, FailedLookAheadIsRecorded)
{
    src.pts = {0, 10};
    ASSERT_EQ(init(1), 0);
    frame_pic pic = {};
    ASSERT_EQ(get(0, &pic), 0);
    // Handing out frame 1 needs its duration, so frame 2 is fetched as the look-ahead and that
    // fetch fails.
    ASSERT_EQ(get(1, &pic), 0);  // its look-ahead, frame 2, fails
    EXPECT_EQ(get(2, &pic), -1);
    EXPECT_EQ(get(2, &pic), -1);
    EXPECT_EQ(count("get 2"), 1);  // the recorded failure, not a new fetch
    free_chain();
}

TEST_F(FixVfrPts, OwnCopyIsNotReleasedAgain)
{
    src.pts = {0, 10, 20};
    ASSERT_EQ(init(1), 0);
    frame_pic pic = {};
    ASSERT_EQ(get(0, &pic), 0);
    ASSERT_EQ(release(0, &pic), 0);
    ASSERT_EQ(get(1, &pic), 0);
    ASSERT_EQ(release(1, &pic), 0);
    // Each get fetches one frame ahead: returning frame 1 caused "get 2", which is still held.
    EXPECT_EQ(joined(src.calls), "get 0,release 0,get 1,release 1,get 2");
    free_chain();
    EXPECT_EQ(count("release 2"), 1);  // the look-ahead, on free
}

TEST_F(FixVfrPts, LookAheadWithDurationHandedOutIsReleasedOnce)
{
    src.pts = {0, 10, 30, 40};
    src.duration = {0, 20, 0, 0};
    ASSERT_EQ(init(1), 0);
    frame_pic pic = {};
    ASSERT_EQ(get(0, &pic), 0);  // fetches 1 ahead
    ASSERT_EQ(release(0, &pic), 0);
    ASSERT_EQ(get(1, &pic), 0);  // frame 1 has a duration: handed out directly
    EXPECT_EQ(pic.duration, 20);
    ASSERT_EQ(release(1, &pic), 0);  // downstream releases it through us
    ASSERT_EQ(get(3, &pic), 0);      // a later frame
    ASSERT_EQ(release(3, &pic), 0);
    // Frame 1 was both the look-ahead and the frame handed out, yet it reaches the source's
    // release only once.
    EXPECT_EQ(count("release 1"), 1);
    free_chain();
}

TEST_F(FixVfrPts, FailedLookAheadIsNeverReleased)
{
    src.pts = {0, 10};
    ASSERT_EQ(init(1), 0);
    frame_pic pic = {};
    ASSERT_EQ(get(0, &pic), 0);
    ASSERT_EQ(release(0, &pic), 0);
    ASSERT_EQ(get(1, &pic), 0);  // the look-ahead for frame 2 fails
    ASSERT_EQ(release(1, &pic), 0);
    EXPECT_NE(get(4, &pic), 0);  // a later request
    // A look-ahead that failed was never held, so it is never released.
    EXPECT_EQ(count("release 2"), 0);
    free_chain();
}

TEST_F(FixVfrPts, SkippedLookAheadIsReleased)
{
    src.pts = {0, 10, 20, 30, 40};
    ASSERT_EQ(init(1), 0);
    frame_pic pic = {};
    ASSERT_EQ(get(0, &pic), 0);
    ASSERT_EQ(release(0, &pic), 0);
    ASSERT_EQ(get(3, &pic), 0);  // skips the look-ahead frame 1
    EXPECT_EQ(pic.image.planes[0][0], 3);
    EXPECT_EQ(pic.pts, 10);  // after frame 0's duration
    ASSERT_EQ(release(3, &pic), 0);
    // The skipped look-ahead, frame 1, is released before frame 3 is fetched.
    EXPECT_EQ(joined(src.calls), "get 0,release 0,get 1,release 1,get 3,release 3,get 4");
    free_chain();
}

}  // namespace
