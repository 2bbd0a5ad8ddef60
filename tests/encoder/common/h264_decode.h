// Test helpers for the encoding core: temporary folders, files, and
// decoding a raw H.264 stream with the project's FFmpeg.
#ifndef QUILL_TEST_H264_DECODE_H
#define QUILL_TEST_H264_DECODE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace quill_test {

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

bool write_file(const std::string &path, const std::vector<uint8_t> &data);
std::vector<uint8_t> read_file(const std::string &path);

struct Decoded {
    bool ran = false;          /* ffmpeg exited with 0 */
    std::vector<uint8_t> yuv;  /* every frame, planar 4:2:0 */
    std::string log;           /* what ffmpeg said at level warning and above */
};

/* Decodes `stream` (Annex B) with `ffmpeg`, logging warnings. */
Decoded decode_h264(const char *ffmpeg, const std::vector<uint8_t> &stream, const TempDir &dir);

}  // namespace quill_test

#endif
