#include "h264_decode.h"

#include <stdio.h>
#include <stdlib.h>

namespace quill_test {

TempDir::TempDir()
{
    char tmpl[] = "/tmp/quill-test-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
}

TempDir::~TempDir()
{
    if (!path.empty())
        (void)system(("rm -rf '" + path + "'").c_str());
}

bool write_file(const std::string &path, const std::vector<uint8_t> &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> data;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            data.insert(data.end(), buf, buf + n);
        fclose(f);
    }
    return data;
}

Decoded decode_h264(const char *ffmpeg, const std::vector<uint8_t> &stream, const TempDir &dir)
{
    Decoded d;
    const std::string in = dir.path + "/in.264", out = dir.path + "/out.yuv",
                      log = dir.path + "/log.txt";
    if (!write_file(in, stream))
        return d;
    const std::string cmd = std::string(ffmpeg) + " -nostdin -hide_banner -v warning -y -f h264 -i '" +
                            in + "' -f rawvideo -pix_fmt yuv420p '" + out + "' 2> '" + log + "'";
    d.ran = system(cmd.c_str()) == 0;
    d.yuv = read_file(out);
    std::vector<uint8_t> text = read_file(log);
    d.log.assign(text.begin(), text.end());
    return d;
}

}  // namespace quill_test
