/*
 * Writes the stream to in.264 in the given directory and has ffmpeg decode it to raw planar 4:2:0
 * in out.yuv. It returns the exit status, the bytes read back and ffmpeg's stderr.
 */
#include "h264_decode.h"

#include "support/files.h"
#include "support/run.h"

namespace quill_test {

Decoded decode_h264(const char *ffmpeg, const std::vector<uint8_t> &stream, const temp_dir &dir)
{
    Decoded d;
    const std::string in = dir.file("in.264"), out = dir.file("out.yuv");
    if (!write_file(in, stream))
        return d;
    const run_result r =
        run_program(ffmpeg, {"-nostdin", "-hide_banner", "-v", "warning", "-y", "-f", "h264", "-i",
                             in, "-f", "rawvideo", "-pix_fmt", "yuv420p", out});
    d.ran = r.status == 0;
    // Read even when ffmpeg fails, so a test can still look at partial output alongside the log.
    d.yuv = read_file_bytes(out);
    d.log = r.err;
    return d;
}

}  // namespace quill_test
