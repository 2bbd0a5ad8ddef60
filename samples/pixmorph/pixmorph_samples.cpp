// Writes sample camera frames made from the test picture:
//   DIR/sample-320x240.jpgl   JPEG-lite
//   DIR/sample-320x240.sonx   SN9C2028
#include <cstdio>
#include <string>

#include "jpgl_encoder.h"
#include "sn9c2028_encoder.h"
#include "test_pictures.h"

namespace {

// Succeeds only if the file opens, every byte is written and the close succeeds; prints the name
// on stdout when it does, an error on stderr otherwise.
bool write_file(const std::string &name, const std::vector<uint8_t> &data)
{
    FILE *f = std::fopen(name.c_str(), "wb");
    bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok)
        std::fprintf(stderr, "pixmorph_samples: cannot write %s\n", name.c_str());
    else
        std::printf("%s\n", name.c_str());
    return ok;
}

}  // namespace

// Exit status 2 for wrong arguments, 1 when a write fails; as the writes are joined with &&, a
// failed .jpgl file leaves the .sonx one unwritten.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pixmorph_samples DIR\n");
        return 2;
    }
    const int w = 320, h = 240;
    const std::string dir = argv[1];
    std::vector<uint8_t> rgb = pmtest::smooth_rgb(w, h);
    std::vector<uint8_t> jpgl = pmtest::jpgl_encode(pmtest::jpgl_planes_from_rgb(rgb.data(), w, h));
    // The mosaic comes from the same picture, so both sample files show one scene.
    std::vector<uint8_t> bayer = pmtest::bayer_gbrg(rgb, w, h);
    std::vector<uint8_t> sonx = pmtest::sn9c2028_encode(bayer.data(), w, h);
    bool ok = write_file(dir + "/sample-320x240.jpgl", jpgl) &&
              write_file(dir + "/sample-320x240.sonx", sonx);
    return ok ? 0 : 1;
}
