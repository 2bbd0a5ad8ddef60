// The y4m fuzz entry on clips from the test clip writer and on the corpus
// in the repository.
#include "fuzz_entries.h"
#include "seed_replay.h"
#include "support/y4m_clip.h"

TEST(FuzzReplay, Y4mSeeds)
{
    std::vector<std::string> seeds;
    y4m_clip plain;
    plain.make_frames(3);
    seeds.push_back(plain.bytes());

    y4m_clip tags;
    tags.header = "YUV4MPEG2 W6 H2 F30000:1001 It A10:11 C444 XYSCSS=444";
    tags.width = 6;
    tags.height = 2;
    tags.chroma_w_div = tags.chroma_h_div = 1;
    tags.make_frames(8, 5);
    tags.frame_params = {" Ixyz", "", " X=1"};
    seeds.push_back(tags.bytes());

    y4m_clip c422;
    c422.header = "YUV4MPEG2 W4 H4 C422";
    c422.width = c422.height = 4;
    c422.chroma_h_div = 1;
    c422.make_frames(2, 9);
    std::string cut = c422.bytes();
    seeds.push_back(cut.substr(0, cut.size() - 5));  // the last frame cut short
    replay_seeds("fuzz_y4m", seeds, quill_fuzz_y4m);
}
