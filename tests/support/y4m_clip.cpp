/*
 * Assembles a YUV4MPEG2 stream from a y4m_clip: frame_bytes sizes one frame, make_frames fills the
 * frames from a seed, and bytes joins the header, the FRAME lines and the planes.
 */
#include "support/y4m_clip.h"

size_t y4m_clip::frame_bytes() const
{
    // Chroma sizes round up; W8 H4 at 4:2:0 gives 32 + 2 × 4 × 2 = 48 bytes.
    size_t cw = (width + chroma_w_div - 1) / chroma_w_div;
    size_t ch = (height + chroma_h_div - 1) / chroma_h_div;
    return (size_t)width * height + 2 * cw * ch;
}

void y4m_clip::make_frames(int count, uint32_t seed)
{
    // The same seed always yields the same frames. Each frame is sized by frame_bytes, so set
    // width, height and the divisors before calling.
    uint32_t x = seed * 2654435761u + 12345;
    frames.assign(count, std::vector<uint8_t>(frame_bytes()));
    for (auto &f : frames)
        for (auto &b : f) {
            x = x * 1664525u + 1013904223u;
            // Zero-heavy bytes now and then exercise the NAL escaping.
            b = (x >> 24) < 64 ? 0 : (uint8_t)(x >> 16);
        }
}

std::string y4m_clip::bytes() const
{
    std::string s = header + "\n";
    for (size_t i = 0; i < frames.size(); i++) {
        s += "FRAME";
        if (i < frame_params.size())
            s += frame_params[i];
        s += "\n";
        s.append(frames[i].begin(), frames[i].end());
    }
    return s;
}
