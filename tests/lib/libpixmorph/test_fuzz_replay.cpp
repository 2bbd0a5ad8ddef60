// Replays seed inputs through the fuzz entry points, so that they keep
// building and working in every build (and under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "fuzz_entries.h"
#include "jpgl_encoder.h"
#include "sn9c2028_encoder.h"
#include "test_pictures.h"

using namespace pmtest;

namespace {

std::vector<std::vector<uint8_t>> seeds(const std::vector<uint8_t> &valid_frame, uint8_t size_byte)
{
    std::vector<std::vector<uint8_t>> out = {{}, {1}, {size_byte, 0}, {size_byte, 0xff, 0xff}};
    std::vector<uint8_t> whole = {size_byte, 2};
    whole.insert(whole.end(), valid_frame.begin(), valid_frame.end());
    out.push_back(whole);
    out.emplace_back(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    std::mt19937 rng(42);
    for (int i = 0; i < 20; i++) {
        std::vector<uint8_t> r(rng() % 300);
        for (uint8_t &b : r)
            b = static_cast<uint8_t>(rng());
        out.push_back(r);
    }
    return out;
}

}  // namespace

TEST(FuzzReplay, JpglSeeds)
{
    // Size byte 0x0b: 64x8.
    std::vector<uint8_t> rgb = smooth_rgb(64, 8);
    for (const auto &s : seeds(jpgl_encode(jpgl_planes_from_rgb(rgb.data(), 64, 8)), 0x0b))
        EXPECT_EQ(pixmorph_fuzz_jpgl(s.data(), s.size()), 0);
}

TEST(FuzzReplay, Sn9c2028Seeds)
{
    // Size byte 16: 16 wide; the second byte gives the height.
    std::vector<uint8_t> bayer = bayer_gbrg(smooth_rgb(16, 3), 16, 3);
    for (const auto &s : seeds(sn9c2028_encode(bayer.data(), 16, 3), 16))
        EXPECT_EQ(pixmorph_fuzz_sn9c2028(s.data(), s.size()), 0);
}
