// The decoder's tables are built on first use: several first calls at once,
// in a process that has not decoded anything yet, all see complete tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "libpixmorph-priv.h"

TEST(JpglFirstUse, ConcurrentFirstCallsSeeCompleteTables)
{
    const int w = 64, h = 16, threads = 8;
    // Zero bits: every pixel 130, 130, 130 once the tables are right.
    const std::vector<uint8_t> zeros(4096, 0);
    std::vector<std::vector<uint8_t>> out(threads, std::vector<uint8_t>(3 * w * h, 0));
    std::vector<int> results(threads, 1);
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            ready++;
            while (ready.load() < threads) {
            }
            results[t] = pixmorph_decode_jpgl(zeros.data(), static_cast<int>(zeros.size()),
                                              PIXMORPH_FMT_RGB24, out[t].data(), w, h);
        });
    for (std::thread &th : pool)
        th.join();
    for (int t = 0; t < threads; t++) {
        EXPECT_EQ(results[t], 0) << t;
        EXPECT_TRUE(std::all_of(out[t].begin(), out[t].end(), [](uint8_t v) { return v == 130; }))
            << t;
    }
}
