/*
 * Runs an input reader's open, read, release, clean and close operations over at most six frames
 * in order, then one frame further ahead. A negative frame count after a successful open aborts
 * the run.
 */
#include "reader_fuzz.h"

#include <cstdlib>

namespace {

const int max_frames = 6;
// 1 << 22 pixels caps the picture allocated; 2048x2048 sits exactly at the limit and is still
// read.
const int64_t max_pixels = 1 << 22;

}  // namespace

void quill_fuzz_reader(const input_reader &reader, const char *path, reader_options *opt)
{
    stream_info info = {};
    info.rate_num = 25;
    info.rate_den = 1;
    void *handle = nullptr;
    if (reader.open_file(path, &handle, &info, opt))
        return;
    // A successful open must never report a negative frame count, so one is treated as a fault.
    if (info.frame_count < 0)
        std::abort();
    frame_pic pic = {};
    if (info.width > 0 && info.height > 0 &&
        static_cast<int64_t>(info.width) * info.height <= max_pixels &&
        !reader.picture_alloc(&pic, info.colour_space, info.width, info.height)) {
        int frame = 0;
        for (; frame < max_frames; frame++) {
            if (reader.read_frame(&pic, handle, frame))
                break;
            if (reader.release_frame)
                reader.release_frame(&pic, handle);
        }
        // A skip forward past a frame, as --seek and select_every do.
        if (frame == max_frames && !reader.read_frame(&pic, handle, frame + 1) &&
            reader.release_frame)
            reader.release_frame(&pic, handle);
        reader.picture_clean(&pic);
    }
    reader.close_file(handle);
}
