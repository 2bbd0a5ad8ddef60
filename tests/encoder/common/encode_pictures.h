// Encoding a list of pictures with libquill for the encoding core's tests:
// the stream, the reconstruction as a decoder outputs it, and the per-frame
// information.
#ifndef QUILL_TEST_ENCODE_PICTURES_H
#define QUILL_TEST_ENCODE_PICTURES_H

#include <stdint.h>

#include <vector>

#include "encoder.h"

namespace quill_test {

/* A 4:2:0 picture with planes of exactly its size. */
struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> plane[3];
    int pw(int i) const { return i ? (w + 1) / 2 : w; }
    int ph(int i) const { return i ? (h + 1) / 2 : h; }
    quill_picture view(int64_t pts) const
    {
        quill_picture pic{};
        for (int i = 0; i < 3; i++) {
            pic.plane[i] = plane[i].data();
            pic.stride[i] = pw(i);
        }
        pic.pts = pts;
        return pic;
    }
};

/* Appends a reconstruction as the decoder outputs it: 4:2:0 crops in steps
 * of two, so the picture size rounds up to even. */
void append_recon(std::vector<uint8_t> &out, const quill_picture &rec, int w, int h);

struct Encoded {
    std::vector<uint8_t> stream, recon;
    std::vector<quill_frame_info> info;
    quill_mode_stats stats{};
};

/* Encodes `pics` (all of the first one's size) with `par`; a failure is a
 * test failure, and what was encoded before it is returned. */
Encoded encode(const std::vector<Picture> &pics, quill_param par);

}  // namespace quill_test

#endif
