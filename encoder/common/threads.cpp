// Worker threads and the row wavefront. A job never throws; a thread the
// system will not start leaves the pool smaller, which changes nothing but
// speed.
#include "threads.h"

#include <sched.h>

#include <new>
#include <system_error>

quill_pool::~quill_pool()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    start_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void quill_pool::start(int count)
{
    for (int i = 1; i < count; i++) {
        try {
            threads_.emplace_back(&quill_pool::loop, this, i);
        } catch (const std::system_error &) {
            break;
        } catch (const std::bad_alloc &) {
            break;
        }
    }
}

void quill_pool::run(const std::function<void(int)> &job)
{
    if (threads_.empty()) {
        job(0);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        job_ = &job;
        running_ = static_cast<int>(threads_.size());
        generation_++;
    }
    start_.notify_all();
    job(0);
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return running_ == 0; });
    job_ = nullptr;
}

void quill_pool::for_each(int n, const std::function<void(int, int)> &f)
{
    if (threads_.empty() || n <= 1) {
        for (int i = 0; i < n; i++)
            f(i, 0);
        return;
    }
    std::atomic<int> next{0};
    auto job = [&](int thread) {
        for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
            f(i, thread);
    };
    run(std::ref(job)); /* a reference: std::function allocates nothing */
}

void quill_for_each(quill_pool *pool, int n, const std::function<void(int, int)> &f)
{
    if (pool) {
        pool->for_each(n, f);
        return;
    }
    for (int i = 0; i < n; i++)
        f(i, 0);
}

void quill_pool::loop(int index)
{
    unsigned long seen = 0;
    for (;;) {
        const std::function<void(int)> *job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            start_.wait(hold, [&] { return quit_ || generation_ != seen; });
            if (quit_)
                return;
            seen = generation_;
            job = job_;
        }
        (*job)(index);
        std::lock_guard<std::mutex> hold(lock_);
        if (--running_ == 0)
            done_.notify_one();
    }
}

namespace {

/* A pause between two polls of a value another processor writes. */
inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

bool quill_rows::reset(int rows, int cols, int band)
{
    if (rows > capacity_) {
        done_.reset(new (std::nothrow) std::atomic<int>[static_cast<size_t>(rows)]);
        capacity_ = done_ ? rows : 0;
        if (!done_)
            return false;
    }
    rows_ = rows;
    cols_ = cols;
    band_ = band > 0 ? band : rows > 0 ? rows : 1;
    for (int r = 0; r < rows; r++)
        done_[r].store(0, std::memory_order_relaxed);
    next_.store(0, std::memory_order_relaxed);
    return true;
}

void quill_rows::wait_above(int row, int col)
{
    if (row % band_ == 0)
        return;
    std::atomic<int> &above = done_[row - 1];
    const int need = col + gap_ < cols_ ? col + gap_ : cols_;
    int seen = above.load(std::memory_order_acquire);
    for (int i = 0; i < polls_ && seen < need; i++) {
        relax();
        seen = above.load(std::memory_order_acquire);
    }
    if (seen >= need)
        return;
    /* Having caught up, let the row above get a few macroblocks ahead
     * before going on: fewer, longer waits cost less than one per
     * macroblock. */
    const int ahead = col + gap_ + slack - 2 < cols_ ? col + gap_ + slack - 2 : cols_;
    for (; seen < ahead; seen = above.load(std::memory_order_acquire))
        above.wait(seen, std::memory_order_acquire);
}

void quill_rows::finished(int row, int col)
{
    done_[row].store(col + 1, std::memory_order_release);
    done_[row].notify_all();
}

int quill_thread_count(int requested, int rows)
{
    int n = requested;
    if (n <= 0) {
        cpu_set_t set;
        n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        if (n < 1)
            n = 1;
    }
    return n < rows ? n : rows > 0 ? rows : 1;
}
