// The row wavefront: every macroblock coded once, after the one before it
// in its row and the one above-right of it, rows finished once, for any
// shape and thread count; and a thread far slower than the others hands
// its rows over instead of holding the whole picture back.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "threads.h"
#include "wavefront.h"

namespace {

/* What the wavefront did with one picture. */
struct Trace {
    int rows, cols, gap;
    std::vector<std::atomic<int>> order;  /* per macroblock: 1 + its place in coding order */
    std::vector<std::atomic<int>> thread; /* per macroblock: the thread that coded it */
    std::vector<std::atomic<int>> busy;   /* per row: a macroblock of it is being coded */
    std::vector<std::atomic<int>> rows_done;
    std::atomic<int> next{0};
    std::mutex lock;
    std::vector<std::string> faults;

    Trace(int r, int c, int g = 2)
        : rows(r), cols(c), gap(g), order(static_cast<size_t>(r * c)),
          thread(static_cast<size_t>(r * c)), busy(static_cast<size_t>(r)),
          rows_done(static_cast<size_t>(r))
    {}
    std::atomic<int> &at(std::vector<std::atomic<int>> &v, int row, int col)
    {
        return v[static_cast<size_t>(row * cols + col)];
    }
    void fault(const std::string &what, int row, int col)
    {
        std::lock_guard<std::mutex> hold(lock);
        faults.push_back(what + " at row " + std::to_string(row) + ", column " +
                         std::to_string(col));
    }
    void code(int row, int col, int t)
    {
        if (busy[static_cast<size_t>(row)].exchange(1))
            fault("two threads in one row", row, col);
        if (at(order, row, col).load())
            fault("coded twice", row, col);
        if (col > 0 && !at(order, row, col - 1).load())
            fault("left neighbour not coded", row, col);
        const int ar = col + gap - 1 < cols ? col + gap - 1 : cols - 1;
        if (row > 0 && !at(order, row - 1, ar).load())
            fault("above-right neighbour (or the gap's) not coded", row, col);
        at(thread, row, col).store(t);
        at(order, row, col).store(++next);
        busy[static_cast<size_t>(row)].store(0);
    }
    void row_done(int row)
    {
        for (int c = 0; c < cols; c++)
            if (!at(order, row, c).load())
                fault("row finished early", row, c);
        rows_done[static_cast<size_t>(row)]++;
    }
};

void spin_us(int us)
{
    timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    do
        clock_gettime(CLOCK_MONOTONIC, &b);
    while ((b.tv_sec - a.tv_sec) * 1000000 + (b.tv_nsec - a.tv_nsec) / 1000 < us);
}

void sleep_us(int us)
{
    const timespec t = {0, 1000L * us};
    nanosleep(&t, nullptr);
}

void check(Trace &t)
{
    for (const std::string &f : t.faults)
        ADD_FAILURE() << f;
    for (int r = 0; r < t.rows; r++) {
        EXPECT_EQ(1, t.rows_done[static_cast<size_t>(r)].load()) << "row " << r;
        for (int c = 0; c < t.cols; c++)
            EXPECT_NE(0, t.at(t.order, r, c).load()) << "row " << r << ", column " << c;
    }
}

struct Shape {
    int rows, cols, threads, poll_us, gap = 2;
};

class QuillWavefront : public ::testing::TestWithParam<Shape> {};

/* Macroblocks of uneven cost (every fifth one costly), so that rows catch
 * up with each other and swap; more threads than rows, and than
 * processors, included; rows kept 8 macroblocks apart, wider than the
 * picture too. */
TEST_P(QuillWavefront, CodesEveryMacroblockAfterItsNeighbours)
{
    const Shape s = GetParam();
    quill_pool pool;
    pool.start(s.threads);
    quill_wavefront wf;
    ASSERT_TRUE(wf.reset(s.rows, s.cols, pool.size()));
    wf.set_poll_time(s.poll_us);
    wf.set_gap(s.gap);
    for (int picture = 0; picture < 3; picture++) { /* reset() starts each one afresh */
        Trace t(s.rows, s.cols, s.gap);
        wf.run(
            pool,
            [&](int row, int col, int thread) {
                if ((row * 7 + col * 3 + picture) % 5 == 0)
                    spin_us(20);
                t.code(row, col, thread);
            },
            [&](int row, int) { t.row_done(row); });
        check(t);
        if (picture < 2) {
            ASSERT_TRUE(wf.reset(s.rows, s.cols, pool.size()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, QuillWavefront,
                         ::testing::Values(Shape{1, 1, 1, 50}, Shape{1, 9, 2, 50},
                                           Shape{9, 1, 3, 50}, Shape{2, 2, 2, 0}, Shape{7, 5, 2, 0},
                                           Shape{12, 20, 2, 50}, Shape{6, 4, 7, 50},
                                           Shape{20, 3, 3, 0}, Shape{12, 20, 2, 50, 8},
                                           Shape{5, 6, 3, 0, 8}));

/* One thread takes 40 times as long over each macroblock: the other
 * catches up with it, takes its rows over and codes most of the picture, every
 * macroblock still in its place. Without the swaps the rows would be
 * shared out half and half. */
TEST(QuillWavefrontSwap, SlowThreadHandsItsRowsOver)
{
    constexpr int rows = 12, cols = 24;
    quill_pool pool;
    pool.start(2);
    if (pool.size() < 2)
        GTEST_SKIP() << "the system gave no second thread";
    quill_wavefront wf;
    ASSERT_TRUE(wf.reset(rows, cols, pool.size()));
    wf.set_poll_time(50);
    Trace t(rows, cols);
    wf.run(
        pool,
        [&](int row, int col, int thread) {
            sleep_us(thread == 1 ? 2000 : 50); /* sleeps: valgrind runs one thread at a time */
            t.code(row, col, thread);
        },
        [&](int row, int) { t.row_done(row); });
    check(t);
    int by_fast = 0, shared_rows = 0;
    for (int r = 0; r < rows; r++) {
        bool fast = false, slow = false;
        for (int c = 0; c < cols; c++) {
            const bool f = t.at(t.thread, r, c).load() == 0;
            by_fast += f;
            (f ? fast : slow) = true;
        }
        shared_rows += fast && slow;
    }
    EXPECT_GT(shared_rows, 0);
    EXPECT_GT(by_fast, rows * cols * 3 / 4);
}

}  // namespace
