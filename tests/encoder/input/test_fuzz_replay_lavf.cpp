// The lavf fuzz entry on small fixtures made by FFmpeg's own programs and on
// the corpus in the repository.
#include <fstream>
#include <iterator>

#include "fuzz_entries.h"
#include "lavf_fixtures.h"
#include "seed_replay.h"

namespace {

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FuzzReplay, LavfSeeds)
{
    // Byte 0 chooses how the file is opened: 0 probed, 1 raw 17x9, 2 mjpeg, 3 nut.
    std::vector<std::string> seeds = {
        '\0' + file_bytes(lavf_fixture("vfr_mkv")),
        '\0' + file_bytes(lavf_fixture("interlaced_tff")),
        '\2' + file_bytes(lavf_fixture("size_change")),
        '\3' + file_bytes(lavf_fixture("yuv_avs")),
        '\1' + std::string(17 * 9 * 3 / 2 * 2 + 5, '\x40'),
    };
    replay_seeds("fuzz_lavf", seeds, quill_fuzz_lavf);
}
