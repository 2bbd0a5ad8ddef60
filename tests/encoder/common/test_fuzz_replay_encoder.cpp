// The encoder fuzz entry on its seeds and the corpus in the repository.
#include "fuzz_entries.h"
#include "seed_replay.h"

TEST(FuzzReplay, EncoderSeeds)
{
    // Bytes: width - 1, height - 1, keyint, pictures - 1, qp, rd/lossless/
    // partitions/search, refs/subme/scene cuts, merange; then samples.
    std::string ramp;
    for (int i = 0; i < 251; i++)
        ramp += static_cast<char>(i * 7);
    auto header = [](std::initializer_list<int> bytes) {
        std::string h;
        for (int b : bytes)
            h += static_cast<char>(b);
        return h;
    };
    std::vector<std::string> seeds = {
        header({15, 15, 0, 0, 23, 1, 0, 12}) + ramp,
        header({32, 16, 2, 3, 30, 2 | 1 << 3 | 1 << 5, 1 | 2 << 2, 20}) + ramp,
        header({0, 0, 1, 1, 0, 1 << 2, 0, 0}) + "\x01\x02\x03",  // lossless
        header({17, 8, 0, 2, 51, 0, 3 | 4 << 2 | 1 << 5, 0}),    // no samples: all zero
        header({39, 39, 0, 3, 37, 1 | 2 << 3 | 2 << 5, 2 | 3 << 2, 60}) + ramp,
    };
    replay_seeds("fuzz_encoder", seeds, quill_fuzz_encoder);
}
