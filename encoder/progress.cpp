// Progress line and final summary on standard error.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "cli.h"

namespace {

const double update_interval = 0.25;  // seconds between progress lines

// Length of the progress line now on standard error, 0 for none.
int shown_length;

// Overwrites the line with spaces and returns to its start, so a log message begins on an empty
// line.
void clear_line(void)
{
    if (shown_length)
        fprintf(stderr, "\r%*s\r", shown_length, "");
    shown_length = 0;
}

void format_time(char *buf, size_t size, double seconds)
{
    if (seconds < 0)
        seconds = 0;
    // Rounds to the nearest second: 3725.6 gives 3726, which prints "1:02:06".
    long s = (long)(seconds + 0.5);
    snprintf(buf, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
}

}  // namespace

double quill_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

void quill_progress_format(char *buf, int size, int frames, int total, double elapsed,
                           uint64_t bytes, double rate)
{
    double fps = elapsed > 0 ? frames / elapsed : 0;
    // The rate is measured over media time, frames / rate: 1,250,000 bytes over 250 frames at 25
    // fps is 10 s, or 1000 kb/s.
    double kbps = frames && rate > 0 ? (double)bytes * 8.0 / 1000.0 / (frames / rate) : 0;
    char spent[32], left[32];
    format_time(spent, sizeof(spent), elapsed);
    if (total > 0) {
        // The eta is the remaining frames at the current speed, or 0 until a speed is known.
        format_time(left, sizeof(left), fps > 0 ? (total - frames) / fps : 0);
        snprintf(buf, (size_t)size,
                 "[%5.1f%%] %d/%d frames, %.2f fps, %.2f kb/s, %.2f MB, elapsed %s, eta %s",
                 100.0 * frames / total, frames, total, fps, kbps, (double)bytes / 1e6, spent,
                 left);
    } else {
        snprintf(buf, (size_t)size, "%d frames, %.2f fps, %.2f kb/s, %.2f MB, elapsed %s", frames,
                 fps, kbps, (double)bytes / 1e6, spent);
    }
}

void quill_progress_start(quill_progress *p, int show, int total, double rate)
{
    memset(p, 0, sizeof(*p));
    p->show = show;
    p->total = total;
    p->rate = rate;
    p->start = quill_now();
    p->last_update = p->start;
    // From here on every log message first clears the progress line.
    quill_cli_before_log = clear_line;
}

void quill_progress_update(quill_progress *p, int frames, uint64_t bytes)
{
    if (!p->show)
        return;
    double now = quill_now();
    // Draws at most one line per interval; the first one waits an interval because last_update
    // starts at start.
    if (now - p->last_update < update_interval)
        return;
    p->last_update = now;
    char line[256];
    quill_progress_format(line, sizeof(line), frames, p->total, now - p->start, bytes, p->rate);
    int length = (int)strlen(line);
    // Spaces erase the tail of a longer earlier line: 60 characters before and 55 now adds 5
    // spaces.
    fprintf(stderr, "\r%s%*s", line, shown_length > length ? shown_length - length : 0, "");
    shown_length = length;
}

void quill_progress_finish(quill_progress *p, int frames, uint64_t bytes, int quiet)
{
    clear_line();
    // Detached only after the line is cleared, so later log lines need no clearing.
    quill_cli_before_log = nullptr;
    if (quiet)
        return;
    double elapsed = quill_now() - p->start;
    double kbps = frames && p->rate > 0 ? (double)bytes * 8.0 / 1000.0 / (frames / p->rate) : 0;
    fprintf(stderr, "encoded %d frames, %.2f fps, %.2f kb/s, %llu bytes\n", frames,
            elapsed > 0 ? frames / elapsed : 0.0, kbps, (unsigned long long)bytes);
}
