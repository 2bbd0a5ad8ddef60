/* A picture's macroblocks coded (or filtered) on a pool's threads in a
 * wavefront over the rows: a macroblock starts once the macroblock before
 * it in its row and the one above-right of it are finished, so that it
 * sees exactly the neighbours a single pass in raster order would have
 * given it (with a gap, the row above must be that many macroblocks
 * ahead).
 *
 * A row is not tied to a thread. A thread takes the topmost row nobody
 * holds; when it catches up with the row above, it asks that row's holder
 * to swap, and the holder hands its row over after the macroblock it is
 * coding and goes on with the asker's row. So the faster thread ends up
 * in front, and the rows move at the pace of all the threads together
 * rather than of the slowest one. The macroblocks' results depend only on
 * their neighbours, never on which thread coded them. */
#ifndef QUILL_WAVEFRONT_H
#define QUILL_WAVEFRONT_H

#include <atomic>
#include <functional>
#include <memory>

class quill_pool;

class quill_wavefront {
public:
    /* Codes macroblock (row, col) on thread `thread` (0 .. pool size - 1). */
    using mb_fn = std::function<void(int row, int col, int thread)>;
    /* Row `row` is finished, on the thread that finished it. */
    using row_fn = std::function<void(int row, int thread)>;

    /* For rows x cols macroblocks on up to `threads` threads; false when
     * out of memory. */
    bool reset(int rows, int cols, int threads);
    /* How long a thread polls before it sleeps: waking a sleeping thread
     * costs more than short waits last. */
    void set_poll_time(int us) { poll_us_ = us; }
    /* Keeps a row at least `gap` macroblocks (2 or more) behind the row
     * above: rows that write near each other's samples otherwise fight
     * over the same cache lines. */
    void set_gap(int gap) { gap_ = gap > 2 ? gap : 2; }
    /* Codes every macroblock, and calls row_done once per row; returns
     * when all are done. The functions must not throw. */
    void run(quill_pool &pool, const mb_fn &code, const row_fn &row_done);

private:
    struct alignas(64) row_state {
        std::atomic<int> done;  /* finished macroblocks, left to right */
        std::atomic<int> asker; /* 1 + the thread that asks for the row, or 0 */
    };
    struct alignas(64) mailbox {
        std::atomic<int> answer;
    };
    static constexpr int no_answer = -2, refused = -1;

    void work(int thread, const mb_fn &code, const row_fn &row_done);
    int take();
    int wait_above(int thread, int row, int col);
    int await_answer(int thread, int row);
    void answer(int thread, int value);

    std::unique_ptr<row_state[]> rows_;
    std::unique_ptr<mailbox[]> mail_;
    int row_capacity_ = 0, mail_capacity_ = 0;
    /* A thread that catches up with the row above asks for a swap and
     * waits for the macroblock in hand there, rarely longer than 50
     * microseconds. Longer, the other thread is most likely off its
     * processor (the machine is busy with other work): polling on would
     * keep this processor from it, so the waiter sleeps. On two
     * processors, one shared with a busy process, a poll of 1 ms made an
     * encode more than twice as slow as this one. */
    int poll_us_ = 50;
    int row_count_ = 0, cols_ = 0, gap_ = 2;
    std::atomic<int> next_{0}; /* the first row no thread has taken */
};

#endif
