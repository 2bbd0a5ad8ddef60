/* The encoder's worker threads. */
#ifndef QUILL_THREADS_H
#define QUILL_THREADS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/* A pause between two polls of a value another processor writes. */
inline void quill_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/* Polls ready() for up to `us` microseconds; whether it came true. */
template <class Ready>
bool quill_poll_for(int us, Ready ready)
{
    if (ready())
        return true;
    if (us <= 0)
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    for (;;) {
        for (int i = 0; i < 16; i++) {
            quill_relax();
            if (ready())
                return true;
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
    }
}

/* Threads that run one job at a time; the caller's thread takes part. */
class quill_pool {
public:
    quill_pool() = default;
    quill_pool(const quill_pool &) = delete;
    quill_pool &operator=(const quill_pool &) = delete;
    ~quill_pool();

    /* Starts up to count - 1 threads beside the caller's; when the system
     * refuses some, the pool works with fewer. */
    void start(int count);
    /* Whether every thread has a processor of its own: then a thread that
     * waits polls for a while before it sleeps, since waking a sleeping
     * thread costs more than most waits last. */
    bool polls() const { return polls_; }
    /* Threads a job runs on, the caller's included. */
    int size() const { return static_cast<int>(threads_.size()) + 1; }
    /* Runs job(index) once on every thread, index 0 on the caller's, and
     * returns when all have returned. The job must not throw. */
    void run(const std::function<void(int)> &job);
    /* Runs f(item, thread) for every item in 0..n-1, spread over the
     * threads; returns when all are done. */
    void for_each(int n, const std::function<void(int, int)> &f);

private:
    void loop(int index);

    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable start_, done_;
    const std::function<void(int)> *job_ = nullptr;
    std::atomic<unsigned long> generation_{0};
    std::atomic<int> running_{0};
    std::atomic<bool> quit_{false};
    bool polls_ = false;
};

/* f(item, thread) for every item in 0..n-1: on the pool's threads when
 * one is given, else in order on the caller's. */
void quill_for_each(quill_pool *pool, int n, const std::function<void(int, int)> &f);

/* Threads to use for `requested` (0: one per processor the encoder may run
 * on), never more than `rows`. */
int quill_thread_count(int requested, int rows);
/* Processors the encoder may run on (at least 1). */
int quill_processors();

#endif
