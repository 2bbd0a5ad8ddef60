// Worker threads. A job never throws; a thread the
// system will not start leaves the pool smaller, which changes nothing but
// speed.
#include "threads.h"

#include <sched.h>

#include <new>
#include <system_error>

namespace {

/* How long a worker polls for the next job, and the caller for the end of
 * one: the encoder hands out several short jobs per picture, and the gap
 * between pictures is usually shorter than this too. */
constexpr int pool_poll_us = 200;

}  // namespace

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
    polls_ = count <= quill_processors();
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
        running_.store(static_cast<int>(threads_.size()), std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
    }
    start_.notify_all();
    job(0);
    if (polls_)
        quill_poll_for(pool_poll_us,
                       [this] { return running_.load(std::memory_order_acquire) == 0; });
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return running_.load(std::memory_order_acquire) == 0; });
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
        if (polls_)
            quill_poll_for(pool_poll_us, [&] {
                return generation_.load(std::memory_order_acquire) != seen ||
                       quit_.load(std::memory_order_relaxed);
            });
        {
            std::unique_lock<std::mutex> hold(lock_);
            start_.wait(hold, [&] { return quit_ || generation_ != seen; });
            if (quit_)
                return;
            seen = generation_;
            job = job_;
        }
        (*job)(index);
        if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> hold(lock_);
            done_.notify_one();
        }
    }
}

int quill_processors()
{
    cpu_set_t set;
    const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return n > 0 ? n : 1;
}

int quill_thread_count(int requested, int rows)
{
    const int n = requested > 0 ? requested : quill_processors();
    return n < rows ? n : rows > 0 ? rows : 1;
}
