// The progress line's text.
#include <gtest/gtest.h>

#include <string>

#include "cli.h"

namespace {

TEST(Progress, FormatsCountsRatesAndTimes)
{
    struct progress_case {
        int frames, total;
        double elapsed;
        uint64_t bytes;
        const char *text;
    };
    // 50 frames in 2 s is 25 fps; 1,000,000 bytes over 2 s is 4000 kb/s and 1.00 MB; 50 frames
    // left at 25 fps is eta 2 s. A total of 0 drops percent and eta; 90000 frames left at 1/3725
    // fps is 93125 hours.
    const progress_case cases[] = {
        {50, 100, 2.0, 1000000,
         "[ 50.0%] 50/100 frames, 25.00 fps, 4000.00 kb/s, 1.00 MB, elapsed 0:00:02, eta 0:00:02"},
        {50, 0, 2.0, 1000000, "50 frames, 25.00 fps, 4000.00 kb/s, 1.00 MB, elapsed 0:00:02"},
        {1, 90001, 3725.0, 0,
         "[  0.0%] 1/90001 frames, 0.00 fps, 0.00 kb/s, 0.00 MB, elapsed 1:02:05, eta 93125:00:00"},
        {0, 10, 0.0, 0,
         "[  0.0%] 0/10 frames, 0.00 fps, 0.00 kb/s, 0.00 MB, elapsed 0:00:00, eta 0:00:00"},
    };
    for (const progress_case &c : cases) {
        char buf[256];
        quill_progress_format(buf, sizeof(buf), c.frames, c.total, c.elapsed, c.bytes, 25.0);
        EXPECT_EQ(std::string(buf), c.text);
    }
}

}  // namespace
