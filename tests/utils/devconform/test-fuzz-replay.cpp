// The hostile-driver fuzz entry on its seeds and the corpus in the
// repository: every preset answered validly, then broken in the ways the
// input language offers, once and for ever.
#include "hostile_fuzz.h"
#include "seed_replay.h"

TEST(FuzzReplay, HostileDriverSeeds)
{
    std::vector<std::string> seeds;
    for (char preset = 0; preset < 3; preset++) {
        seeds.push_back(std::string(1, preset));
        // Errors, accepted requests and overwritten records early on.
        seeds.push_back(
            std::string{preset, 0, 0, 4, 1, 0, 5, 0, 6, 0, 4, 1, 2, 3, 4, 0, 7, 8, '\xff'});
        // For ever: success without an answer; every error number; the
        // count field of every record at its largest.
        seeds.push_back(std::string{static_cast<char>(preset | 4), 5});
        seeds.push_back(std::string{static_cast<char>(preset | 4), 4, 2});
        seeds.push_back(std::string{static_cast<char>(preset | 4), 7, 0, '\xff'});
    }
    replay_seeds("fuzz_devconform", seeds, devconform_fuzz_hostile);
}
