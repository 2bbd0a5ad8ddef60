// The decompressor-program client on fuzzed answers. The "program" is a
// pair of pipes: its answers, taken from the input, are written in before
// the frames are converted and its end is then closed, so that a short
// answer ends in end of file rather than a wait. A sleeping child stands in
// for the program's process, so that reaping a program that is gone works
// as with a real one.
//
// Input: byte 0 gives the frame count (1 + bits 0-1), byte 1 the size of
// the destination buffer; the rest is what the program answers.
#include "fuzz_entries.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libpixmorph-priv.h"

namespace {

const uint32_t helper_fourcc = 0x5a5a5a5a;
const char helper_path[] = "/fuzz/helper";
const size_t max_answer = 60000;  // fits a pipe, so writing it cannot block

pid_t sleeper = -1;

pid_t stand_in()
{
    if (sleeper > 0)
        return sleeper;
    // Spawned rather than forked: far cheaper from a large sanitized process.
    char prog[] = "sleep", arg[] = "600";
    char *argv[] = {prog, arg, nullptr};
    // Away from our standard streams, so that nothing waits on it for them.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd < 3; fd++)
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_RDWR, 0);
    if (posix_spawnp(&sleeper, "sleep", &fa, nullptr, argv, environ))
        sleeper = -1;
    posix_spawn_file_actions_destroy(&fa);
    static bool reaper_set = false;
    if (!reaper_set && sleeper > 0) {
        reaper_set = true;
        std::atexit([] {
            if (sleeper > 0) {
                kill(sleeper, SIGTERM);
                waitpid(sleeper, nullptr, 0);
            }
        });
    }
    return sleeper;
}

}  // namespace

int pixmorph_fuzz_helper(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    int frames = 1 + (data[0] & 3);
    int dst_size = data[1];
    const uint8_t *answer = data + 2;
    size_t answer_size = size - 2 < max_answer ? size - 2 : max_answer;

    pixmorph_data *pm = pixmorph_create();
    if (!pm)
        return 0;
    int to_us[2], from_us[2];
    if (stand_in() < 0 || pixmorph_set_helper(pm, helper_fourcc, helper_path, 7) ||
        pipe2(to_us, O_CLOEXEC)) {
        pixmorph_destroy(pm);
        return 0;
    }
    if (pipe2(from_us, O_CLOEXEC | O_NONBLOCK)) {
        close(to_us[0]);
        close(to_us[1]);
        pixmorph_destroy(pm);
        return 0;
    }
    if (answer_size && write(to_us[1], answer, answer_size) != static_cast<ssize_t>(answer_size))
        std::abort();
    close(to_us[1]);
    pm->decompress_pid = sleeper;
    pm->decompress_in_pipe[0] = to_us[0];
    pm->decompress_out_pipe[1] = from_us[1];
    pm->decompress_path = strdup(helper_path);

    const unsigned char src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char *dst = static_cast<unsigned char *>(std::malloc(dst_size ? dst_size : 1));
    // Until the program is gone: a new one would be a real program start.
    for (int i = 0; i < frames && pm->decompress_pid != -1; i++) {
        int r = pixmorph_convert(pm, helper_fourcc, PIXMORPH_FMT_RGB24, 4, 4, src, sizeof src, dst,
                                 dst_size);
        if (r < -1 || r > dst_size || pixmorph_last_written(pm) > dst_size)
            std::abort();
        char drain[256];
        while (read(from_us[0], drain, sizeof drain) > 0) {
        }
    }
    std::free(dst);
    close(from_us[0]);
    if (pm->decompress_pid == -1) {
        sleeper = -1;  // reaped by the client: the program was gone
    } else {
        // Still "running": our pipes are closed here, and the stand-in
        // serves the next input.
        close(pm->decompress_in_pipe[0]);
        close(pm->decompress_out_pipe[1]);
        pm->decompress_pid = -1;
    }
    pixmorph_destroy(pm);
    return 0;
}
