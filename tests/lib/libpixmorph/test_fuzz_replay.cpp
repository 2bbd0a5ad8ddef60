// Replays seed inputs through the fuzz entry points, so that they keep
// building and working in every build (and under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "fuzz_entries.h"
#include "seed_replay.h"
#include "jpgl_encoder.h"
#include "sn9c2028_encoder.h"
#include "test_pictures.h"

using namespace pmtest;

namespace {

// A whole valid frame after its two parameter bytes.
std::vector<uint8_t> whole_seed(const std::vector<uint8_t> &valid_frame, uint8_t size_byte)
{
    std::vector<uint8_t> whole = {size_byte, 2};
    whole.insert(whole.end(), valid_frame.begin(), valid_frame.end());
    return whole;
}

std::string as_text(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// Answers of the decompressor program: r, then r bytes.
std::string answer(int r, size_t bytes, uint8_t fill)
{
    std::string out(reinterpret_cast<const char *>(&r), sizeof r);
    return out + std::string(bytes, static_cast<char>(fill));
}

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
    replay_seeds("fuzz_jpgl",
                 {as_text(whole_seed(jpgl_encode(jpgl_planes_from_rgb(rgb.data(), 64, 8)), 0x0b))},
                 pixmorph_fuzz_jpgl);
}

TEST(FuzzReplay, Sn9c2028Seeds)
{
    // Size byte 16: 16 wide; the second byte gives the height.
    std::vector<uint8_t> bayer = bayer_gbrg(smooth_rgb(16, 3), 16, 3);
    for (const auto &s : seeds(sn9c2028_encode(bayer.data(), 16, 3), 16))
        EXPECT_EQ(pixmorph_fuzz_sn9c2028(s.data(), s.size()), 0);
    replay_seeds("fuzz_sn9c2028", {as_text(whole_seed(sn9c2028_encode(bayer.data(), 16, 3), 16))},
                 pixmorph_fuzz_sn9c2028);
}

TEST(FuzzReplay, HelperSeeds)
{
    // Byte 0: frames - 1; byte 1: destination size. A 4x4 RGB frame is 48.
    std::vector<std::string> s = {
        std::string{0, 48} + answer(48, 48, 0x80),
        std::string{3, 48} + answer(48, 48, 1) + answer(-1, 0, 0) + answer(60, 60, 2) +
            answer(12, 12, 3),
        std::string{1, 48} + answer(48, 20, 4),
        std::string{1, 0} + answer(0, 0, 0) + answer(1 << 30, 0, 0),
    };
    replay_seeds("fuzz_helper", s, pixmorph_fuzz_helper);
}
