// Decoding a raw H.264 stream with the project's FFmpeg, for the encoding
// core's tests.
#ifndef QUILL_TEST_H264_DECODE_H
#define QUILL_TEST_H264_DECODE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quill_test {

struct Decoded {
    bool ran = false;         /* ffmpeg exited with 0 */
    std::vector<uint8_t> yuv; /* every frame, planar 4:2:0 */
    std::string log;          /* what ffmpeg said at level warning and above */
};

/* Decodes `stream` (Annex B) with `ffmpeg` in `dir`, logging warnings. */
Decoded decode_h264(const char *ffmpeg, const std::vector<uint8_t> &stream, const temp_dir &dir);

}  // namespace quill_test

#endif
