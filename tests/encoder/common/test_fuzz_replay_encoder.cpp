// The encoder fuzz entry on its seeds and the corpus in the repository.
#include "fuzz_entries.h"
#include "seed_replay.h"

TEST(FuzzReplay, EncoderSeeds)
{
    // Bytes: width - 1, height - 1, keyint, pictures - 1, then samples.
    std::string ramp;
    for (int i = 0; i < 251; i++)
        ramp += static_cast<char>(i * 7);
    std::vector<std::string> seeds = {
        std::string{15, 15, 0, 0} + ramp, std::string{32, 16, 2, 3} + ramp,
        std::string{0, 0, 1, 1} + "\x01\x02\x03", std::string{17, 8, 0, 2},  // no samples: all zero
    };
    replay_seeds("fuzz_encoder", seeds, quill_fuzz_encoder);
}
