// YUV4MPEG2 clips made at test time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"  // temp_file, read_file: clips go through files

struct y4m_clip {
    std::string header = "YUV4MPEG2 W8 H4 F25:1 C420";  // without the newline
    int width = 8, height = 4;
    int chroma_w_div = 2, chroma_h_div = 2;    // 4:2:0
    std::vector<std::vector<uint8_t>> frames;  // raw planes of each frame
    std::vector<std::string> frame_params;     // text after "FRAME", per frame

    // Fills `count` frames with pseudo-random pixels from `seed`.
    void make_frames(int count, uint32_t seed = 1);
    size_t frame_bytes() const;
    std::string bytes() const;  // the whole stream
};
