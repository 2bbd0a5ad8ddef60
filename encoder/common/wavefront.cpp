// The row wavefront with rows swapped between threads (wavefront.h).
//
// Rows are taken top to bottom and never let go: a row changes hands only
// in a swap. The thread holding row r + 1 that has caught up with row r
// writes its number into row r's `asker`, and stops. The holder of row r
// looks there after each macroblock: it answers with its row's number and
// goes on with row r + 1 (the asker touches that row no more), or, when
// its row is finished, answers `refused` and the asker goes on where it
// was. So every row has one holder at a time, and the holder of the
// topmost unfinished row never waits, which keeps the whole moving.
#include "wavefront.h"

#include <new>

#include "threads.h"

namespace {

/* How long a thread that caught up with the row above waits before it
 * asks for a swap: the row above's holder is usually about to finish its
 * macroblock, and a swap moves the rows' recent samples between
 * processors' caches. */
constexpr int ask_after_us = 5;

}  // namespace

bool quill_wavefront::reset(int rows, int cols, int threads)
{
    if (rows > row_capacity_) {
        rows_.reset(new (std::nothrow) row_state[static_cast<size_t>(rows)]);
        row_capacity_ = rows_ ? rows : 0;
        if (!rows_)
            return false;
    }
    if (threads > mail_capacity_) {
        mail_.reset(new (std::nothrow) mailbox[static_cast<size_t>(threads)]);
        mail_capacity_ = mail_ ? threads : 0;
        if (!mail_)
            return false;
    }
    row_count_ = rows;
    cols_ = cols;
    for (int r = 0; r < rows; r++) {
        rows_[r].done.store(0, std::memory_order_relaxed);
        rows_[r].asker.store(0, std::memory_order_relaxed);
    }
    next_.store(0, std::memory_order_relaxed);
    return true;
}

void quill_wavefront::run(quill_pool &pool, const mb_fn &code, const row_fn &row_done)
{
    if (row_count_ <= 0 || cols_ <= 0)
        return;
    auto job = [&](int thread) {
        if (thread < mail_capacity_) /* more threads than reset() was told of take no part */
            work(thread, code, row_done);
    };
    pool.run(std::ref(job)); /* a reference: std::function allocates nothing */
}

void quill_wavefront::work(int thread, const mb_fn &code, const row_fn &row_done)
{
    for (int row = take(); row >= 0;) {
        row_state &s = rows_[row];
        const int col = s.done.load(std::memory_order_relaxed);
        const int now = wait_above(thread, row, col);
        if (now != row) {
            row = now; /* swapped for the row above */
            continue;
        }
        code(row, col, thread);
        s.done.store(col + 1, std::memory_order_seq_cst);
        s.done.notify_all();
        const int asker = s.asker.exchange(0, std::memory_order_seq_cst);
        if (col + 1 == cols_) {
            if (asker)
                answer(asker - 1, refused);
            row_done(row, thread);
            row = take();
        } else if (asker) {
            answer(asker - 1, row);
            row++; /* the asker's row, left where it stopped */
        }
    }
}

int quill_wavefront::take()
{
    const int row = next_.fetch_add(1, std::memory_order_relaxed);
    return row < row_count_ ? row : -1;
}

int quill_wavefront::wait_above(int thread, int row, int col)
{
    if (row == 0)
        return row;
    row_state &above = rows_[row - 1];
    const int need = col + gap_ < cols_ ? col + gap_ : cols_;
    int seen = 0;
    auto ready = [&] { return (seen = above.done.load(std::memory_order_acquire)) >= need; };
    if (quill_poll_for(ask_after_us, ready))
        return row;
    mail_[thread].answer.store(no_answer, std::memory_order_relaxed);
    int none = 0;
    if (above.asker.compare_exchange_strong(none, thread + 1, std::memory_order_seq_cst)) {
        if (above.done.load(std::memory_order_seq_cst) < cols_)
            return await_answer(thread, row);
        /* The row above was finished before its holder could see the
         * question: take it back, unless the holder took it after all. */
        int mine = thread + 1;
        if (above.asker.compare_exchange_strong(mine, 0, std::memory_order_seq_cst))
            return row;
        return await_answer(thread, row);
    }
    /* Someone else asks already (not the case with rows taken in order;
     * kept safe all the same): wait for the row above. */
    while (!ready())
        if (!quill_poll_for(poll_us_, ready))
            above.done.wait(seen, std::memory_order_acquire);
    return row;
}

int quill_wavefront::await_answer(int thread, int row)
{
    std::atomic<int> &a = mail_[thread].answer;
    int v = no_answer;
    auto answered = [&] { return (v = a.load(std::memory_order_acquire)) != no_answer; };
    while (!answered())
        if (!quill_poll_for(poll_us_, answered))
            a.wait(no_answer, std::memory_order_acquire);
    return v == refused ? row : v;
}

void quill_wavefront::answer(int thread, int value)
{
    mail_[thread].answer.store(value, std::memory_order_release);
    mail_[thread].answer.notify_all();
}
