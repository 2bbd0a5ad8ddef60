// Client for external decompressor programs. The program runs as a child
// process with its standard input and output on two pipes; each frame is one
// request (width, height, flags, size, data) and one response (r, then r
// bytes; r < 0 for a failed frame). The child stays up between frames.
//
// Every exchange is bounded in time: our pipe ends are non-blocking and each
// wait for the child goes through poll() with what is left of the
// exchange's deadline. A child that runs out of time, sends a short or an
// oversize answer, or goes away is stopped and reaped; the next frame starts
// a fresh one.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "libpixmorph-priv.h"

namespace {

void close_pair(int fds[2])
{
    for (int i = 0; i < 2; i++) {
        if (fds[i] >= 0)
            close(fds[i]);
        fds[i] = -1;
    }
}

void close_end(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Moves a descriptor above the standard ones, so that placing one pipe end
// on 0 or 1 cannot clobber the other. The copy is close-on-exec like the
// original, so that the program does not inherit it.
int above_stdio(int fd) { return fd > 2 ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 3); }

[[noreturn]] void run_child(pixmorph_data *data, const char *helper)
{
    close(data->decompress_out_pipe[1]);
    close(data->decompress_in_pipe[0]);
    int in = above_stdio(data->decompress_out_pipe[0]);
    int out = above_stdio(data->decompress_in_pipe[1]);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) {
        perror("libpixmorph: error with helper dup2");
        _exit(1);
    }
    execl(helper, helper, static_cast<char *>(nullptr));
    perror("libpixmorph: error starting helper");
    _exit(1);
}

long long now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int timeout_ms(const pixmorph_data *data)
{
    return data->decompress_timeout_ms > 0 ? data->decompress_timeout_ms
                                           : PIXMORPH_DEFAULT_HELPER_TIMEOUT_MS;
}

// Waits until our end fd is ready for `events`, at most until the
// exchange's deadline. Returns 1 when ready (or hung up: the next read or
// write tells), 0 when the time is up, -1 with errno on a failed poll.
int wait_ready(const pixmorph_data *data, int fd, short events)
{
    for (;;) {
        const long long left = data->decompress_deadline_ms - now_ms();
        if (left <= 0)
            return 0;
        pollfd p = {fd, events, 0};
        const int r = poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (r > 0)
            return 1;
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

int timed_out(pixmorph_data *data, const char *what)
{
    data->decompress_stuck = 1;
    pixmorph_set_error(data, "pix-morph: error %s helper: no answer within %d ms\n", what,
                       timeout_ms(data));
    return -1;
}

// Waits up to grace_ms for the child to exit and reaps it. Returns whether
// it did.
bool reap_within(pid_t pid, int grace_ms)
{
    const long long end = now_ms() + grace_ms;
    long pause_us = 500;
    for (;;) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        const long long left = end - now_ms();
        if (left <= 0)
            return false;
        if (pause_us > left * 1000)
            pause_us = static_cast<long>(left * 1000);
        const timespec gap = {0, pause_us * 1000};
        nanosleep(&gap, nullptr);
        if (pause_us < 20000)
            pause_us *= 2;
    }
}

void end_process(pid_t pid, int grace_ms)
{
    if (grace_ms > 0) {
        kill(pid, SIGTERM);
        if (reap_within(pid, grace_ms))
            return;
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Stops the child: our pipe ends are closed first, so that a child blocked
// on either pipe sees end of file or EPIPE; then SIGTERM (when grace_ms > 0)
// and a bounded wait; a child still there after that is killed and reaped.
void stop_helper(pixmorph_data *data, int grace_ms)
{
    if (data->decompress_pid == -1)
        return;
    close_end(&data->decompress_out_pipe[1]);
    close_end(&data->decompress_in_pipe[0]);
    const pid_t pid = data->decompress_pid;
    data->decompress_pid = -1;
    (data->end_process ? data->end_process : end_process)(pid, grace_ms);
}

}  // namespace

int pixmorph_helper_start(pixmorph_data *data, const char *helper)
{
    // Close-on-exec, so that one helper does not inherit another's pipes;
    // dup2 onto 0 and 1 in the child clears the flag on those two.
    if (pipe2(data->decompress_in_pipe, O_CLOEXEC)) {
        pixmorph_set_error(data, "pix-morph: error with helper pipe: %s\n", strerror(errno));
        data->decompress_in_pipe[0] = data->decompress_in_pipe[1] = -1;
        return -1;
    }
    if (pipe2(data->decompress_out_pipe, O_CLOEXEC)) {
        pixmorph_set_error(data, "pix-morph: error with helper pipe: %s\n", strerror(errno));
        data->decompress_out_pipe[0] = data->decompress_out_pipe[1] = -1;
        close_pair(data->decompress_in_pipe);
        return -1;
    }
    data->decompress_pid = fork();
    if (data->decompress_pid == -1) {
        pixmorph_set_error(data, "pix-morph: error with helper fork: %s\n", strerror(errno));
        close_pair(data->decompress_out_pipe);
        close_pair(data->decompress_in_pipe);
        return -1;
    }
    if (data->decompress_pid == 0)
        run_child(data, helper);
    close_end(&data->decompress_out_pipe[0]);
    close_end(&data->decompress_in_pipe[1]);
    // Our ends only: the program's ends are other open files and stay
    // blocking.
    fcntl(data->decompress_out_pipe[1], F_SETFL,
          fcntl(data->decompress_out_pipe[1], F_GETFL) | O_NONBLOCK);
    fcntl(data->decompress_in_pipe[0], F_SETFL,
          fcntl(data->decompress_in_pipe[0], F_GETFL) | O_NONBLOCK);
    return 0;
}

int pixmorph_helper_write(pixmorph_data *data, const void *buf, size_t count)
{
    if (count == 0)
        return 0;
    // A helper that has exited must not kill us with SIGPIPE: block it for
    // this thread while writing and take back the one our write raised,
    // without touching any disposition.
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);

    const unsigned char *p = static_cast<const unsigned char *>(buf);
    size_t done = 0;
    int err = 0;
    while (done < count) {
        ssize_t n = write(data->decompress_out_pipe[1], p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                const int ready = wait_ready(data, data->decompress_out_pipe[1], POLLOUT);
                if (ready > 0)
                    continue;
                err = ready == 0 ? ETIMEDOUT : errno;
                break;
            }
            err = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (err == EPIPE && !was_pending) {
        const struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    if (err == ETIMEDOUT)
        return timed_out(data, "writing to");
    if (err) {
        if (err == EPIPE)
            data->decompress_gone = 1;
        pixmorph_set_error(data, "pix-morph: error writing to helper: %s\n", strerror(err));
        return -1;
    }
    return 0;
}

int pixmorph_helper_read(pixmorph_data *data, void *buf, size_t count)
{
    unsigned char *p = static_cast<unsigned char *>(buf);
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(data->decompress_in_pipe[0], p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                const int ready = wait_ready(data, data->decompress_in_pipe[0], POLLIN);
                if (ready > 0)
                    continue;
                if (ready == 0)
                    return timed_out(data, "reading from");
            }
            pixmorph_set_error(data, "pix-morph: error reading from helper: %s\n", strerror(errno));
            return -1;
        }
        if (n == 0) {
            data->decompress_gone = 1;
            pixmorph_set_error(data, "pix-morph: error reading from helper: unexpected EOF\n");
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int pixmorph_helper_decompress(pixmorph_data *data, const char *helper, const unsigned char *src,
                               int src_size, unsigned char *dest, int dest_size, int width,
                               int height, int flags)
{
    data->decompress_received = 0;
    if (src_size < 0 || dest_size < 0 || (!src && src_size) || !helper) {
        pixmorph_set_error(data, "pix-morph: invalid argument\n");
        return -1;
    }
    if (data->decompress_pid == -1 && pixmorph_helper_start(data, helper))
        return -1;

    data->decompress_gone = 0;
    data->decompress_stuck = 0;
    data->decompress_deadline_ms = now_ms() + timeout_ms(data);
    const int request[4] = {width, height, flags, src_size};
    int r;
    if (pixmorph_helper_write(data, request, sizeof request) ||
        pixmorph_helper_write(data, src, static_cast<size_t>(src_size)) ||
        pixmorph_helper_read(data, &r, sizeof r))
        goto failed;
    if (r < 0) {
        pixmorph_set_error(data, "pix-morph: error decompressing frame data\n");
        return -1;
    }
    if (r > dest_size) {
        // The answer is not read: a program that announces more than it
        // sends would block us. Start afresh with the next frame instead.
        pixmorph_helper_cleanup(data);
        pixmorph_set_error(data, "pix-morph: error destination buffer to small\n");
        return -1;
    }
    if (pixmorph_helper_read(data, dest, static_cast<size_t>(r)))
        goto failed;
    data->decompress_received = r;
    return 0;

failed:
    // A program that is gone is reaped and one that is stuck is killed, so
    // the next frame starts a fresh one.
    if (data->decompress_stuck)
        stop_helper(data, 0);
    else if (data->decompress_gone)
        pixmorph_helper_cleanup(data);
    return -1;
}

void pixmorph_helper_cleanup(pixmorph_data *data) { stop_helper(data, timeout_ms(data)); }
