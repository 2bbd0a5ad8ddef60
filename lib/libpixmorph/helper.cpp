// Client for external decompressor programs. The program runs as a child
// process with its standard input and output on two pipes; each frame is one
// request (width, height, flags, size, data) and one response (r, then r
// bytes; r < 0 for a failed frame). The child stays up between frames.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
// on 0 or 1 cannot clobber the other.
int above_stdio(int fd)
{
    return fd > 2 ? fd : fcntl(fd, F_DUPFD, 3);
}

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

// Reads and drops count bytes of a response that did not fit.
int discard(pixmorph_data *data, long count)
{
    unsigned char scratch[4096];
    while (count > 0) {
        size_t n = count < static_cast<long>(sizeof scratch) ? static_cast<size_t>(count)
                                                               : sizeof scratch;
        if (pixmorph_helper_read(data, scratch, n))
            return -1;
        count -= static_cast<long>(n);
    }
    return 0;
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
            pixmorph_set_error(data, "pix-morph: error reading from helper: %s\n",
                               strerror(errno));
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

int pixmorph_helper_decompress(pixmorph_data *data, const char *helper,
                               const unsigned char *src, int src_size, unsigned char *dest,
                               int dest_size, int width, int height, int flags)
{
    data->decompress_received = 0;
    if (src_size < 0 || dest_size < 0 || (!src && src_size) || !helper) {
        pixmorph_set_error(data, "pix-morph: invalid argument\n");
        return -1;
    }
    if (data->decompress_pid == -1 && pixmorph_helper_start(data, helper))
        return -1;

    data->decompress_gone = 0;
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
        // Drop the data that did not fit, so the next exchange stays in step.
        int drained = discard(data, r);
        pixmorph_set_error(data, "pix-morph: error destination buffer to small\n");
        if (drained)
            goto failed;
        return -1;
    }
    if (pixmorph_helper_read(data, dest, static_cast<size_t>(r)))
        goto failed;
    data->decompress_received = r;
    return 0;

failed:
    // A helper that is gone is reaped, so the next frame starts a fresh one.
    if (data->decompress_gone)
        pixmorph_helper_cleanup(data);
    return -1;
}

void pixmorph_helper_cleanup(pixmorph_data *data)
{
    if (data->decompress_pid == -1)
        return;
    kill(data->decompress_pid, SIGTERM);
    while (waitpid(data->decompress_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close_end(&data->decompress_out_pipe[1]);
    close_end(&data->decompress_in_pipe[0]);
    data->decompress_pid = -1;
}
