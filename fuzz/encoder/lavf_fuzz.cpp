#include "fuzz_entries.h"
#include "input/input.h"
#include "memory_file.h"
#include "reader_fuzz.h"

extern "C" {
#include <libavutil/log.h>
}

int quill_fuzz_lavf(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    quill_cli_log_level = -1;
    av_log_set_level(AV_LOG_QUIET);
    // Byte 0 chooses how the file is opened: probed, or forced raw video of
    // an odd size, or a forced container.
    reader_options opt = {"lavf", nullptr, nullptr, nullptr};
    switch (data[0] & 3) {
    case 1:
        opt.format_name = "rawvideo";
        opt.frame_size = "17x9";
        opt.pixel_format = "yuv420p";
        break;
    case 2:
        opt.format_name = "mjpeg";
        break;
    case 3:
        opt.format_name = "nut";
        break;
    default:
        break;
    }
    memory_file file(data + 1, size - 1);
    if (file.ok())
        quill_fuzz_reader(*quill_find_reader("lavf")->reader, file.path().c_str(), &opt);
    return 0;
}
