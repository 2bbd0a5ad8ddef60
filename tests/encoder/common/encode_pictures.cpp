/*
 * Runs a picture list through a libquill encoder and collects what a test compares. encode() opens
 * the encoder at the first picture's size and feeds each picture with its index as pts. For each
 * one it appends the stream bytes, the reconstruction (trimmed by append_recon to the decoder's
 * even-rounded size) and the frame information. It stops at the first failed encode, then copies
 * the mode statistics before closing the encoder.
 */
#include "encode_pictures.h"

#include <gtest/gtest.h>

#include <stddef.h>

namespace quill_test {

void append_recon(std::vector<uint8_t> &out, const quill_picture &rec, int w, int h)
{
    // Rounds the size up to even. A 33x17 picture gives ew 34 and eh 18, so 34x18 luma and 17x9
    // per chroma plane are copied, 918 bytes in all. Each row is read at the reconstruction's
    // stride, so padding past pw is skipped.
    const int ew = (w + 1) & ~1, eh = (h + 1) & ~1;
    for (int p = 0; p < 3; p++) {
        const int pw = p ? ew / 2 : ew, ph = p ? eh / 2 : eh;
        for (int y = 0; y < ph; y++) {
            const uint8_t *row = rec.plane[p] + static_cast<ptrdiff_t>(y) * rec.stride[p];
            out.insert(out.end(), row, row + pw);
        }
    }
}

Encoded encode(const std::vector<Picture> &pics, quill_param par)
{
    Encoded out;
    par.width = pics[0].w;
    par.height = pics[0].h;
    quill_encoder *enc = nullptr;
    EXPECT_EQ(0, quill_encoder_open(&par, &enc));
    if (!enc)
        return out;
    for (size_t i = 0; i < pics.size(); i++) {
        quill_picture pic = pics[i].view(static_cast<int64_t>(i));
        quill_nal *nals;
        int count;
        quill_frame_info info{};
        const int total = quill_encoder_encode(enc, &pic, &nals, &count, &info);
        EXPECT_GT(total, 0);
        // Stops at the first failure: the stream and reconstruction already gathered stay
        // consistent with each other.
        if (total <= 0)
            break;
        EXPECT_EQ(total, info.bytes);
        // Copies total bytes starting at the first NAL's payload, which covers every NAL of the
        // frame only because they lie back to back in one buffer.
        out.stream.insert(out.stream.end(), nals[0].payload, nals[0].payload + total);
        quill_picture rec;
        EXPECT_EQ(0, quill_encoder_recon(enc, &rec));
        append_recon(out.recon, rec, pics[i].w, pics[i].h);
        out.info.push_back(info);
    }
    out.stats = *quill_encoder_mode_stats(enc);
    quill_encoder_close(enc);
    return out;
}

}  // namespace quill_test
