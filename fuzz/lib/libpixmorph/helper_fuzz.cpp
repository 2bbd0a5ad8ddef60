// The decompressor-program client on fuzzed answers. The "program" is a
// pair of pipes: its answers, taken from the input, are written in before
// the frames are converted and its end is then closed, so that a short
// answer ends in end of file rather than a wait. No process stands behind
// the pipes: the client's way of ending one is replaced by one that only
// records that it was asked to.
//
// Input: byte 0 gives the frame count (1 + bits 0-1), byte 1 the size of
// the destination buffer; the rest is what the program answers.
#include "fuzz_entries.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "libpixmorph-priv.h"

namespace {

const uint32_t helper_fourcc = 0x5a5a5a5a;
const char helper_path[] = "/fuzz/helper";
const size_t max_answer = 60000;  // fits a pipe, so writing it cannot block

// Never a process of ours: the client is given no way to signal it.
const pid_t no_process = 0x7fffff00;
int ended = 0;

void end_nothing(pid_t pid, int)
{
    if (pid != no_process)
        std::abort();
    ended++;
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
    if (pixmorph_set_helper(pm, helper_fourcc, helper_path, 7) || pipe2(to_us, O_CLOEXEC)) {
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
    pm->decompress_pid = no_process;
    pm->end_process = end_nothing;
    ended = 0;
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
    // Ended exactly once when the client gave up on the program, never
    // otherwise; what is left is ended by pixmorph_destroy.
    if (ended != (pm->decompress_pid == -1 ? 1 : 0))
        std::abort();
    pixmorph_destroy(pm);
    return 0;
}
