// Media files for the lavf reader tests.
#include "input/lavf_fixtures.h"
#include "support/files.h"
#include "support/run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Every fixture made by one plain ffmpeg run begins with this lavfi input; the trailing space lets
// the recipe's arguments be appended directly.
const char pattern[] = "-f lavfi -i testsrc=size=64x48:rate=25 ";

struct recipe {
    const char *name;
    const char *file;
    // A null `args` sends the fixture to make_special; `name` is the key callers pass and `file`
    // the name inside the temporary folder.
    const char *args;  // ffmpeg arguments before the output path; null: made in code
};

const recipe recipes[] = {
    {"mp4", "b.mp4", "-frames:v 10 -vf setsar=4/3 -c:v mpeg4 -bf 2"},
    {"avi", "b.avi", "-frames:v 10 -c:v mpeg4 -bf 2"},
    {"one_frame_avi", "one.avi", "-frames:v 1 -c:v mpeg4 -bf 2"},
    {"vfr_mkv", "vfr.mkv",
     "-frames:v 8 -vf setpts='(N*N+N)*2/(25*TB)' -fps_mode passthrough -c:v ffv1 -pix_fmt yuv420p"},
    {"mjpeg", "j.mkv", "-frames:v 6 -c:v mjpeg -pix_fmt yuvj420p"},
    {"raw", "r.yuv", "-frames:v 8 -pix_fmt yuv420p -f rawvideo"},
    {"bgra_avs", "bgra.AVS", "-frames:v 4 -c:v rawvideo -pix_fmt bgra -f nut"},
    {"yuv_avs", "yuv.avs", "-frames:v 4 -c:v rawvideo -pix_fmt yuv420p -f nut"},
    {"interlaced_tff", "tff.mkv", "-frames:v 2 -c:v rawvideo -pix_fmt yuv420p -field_order tt"},
    {"interlaced_bff", "bff.mkv", "-frames:v 2 -c:v rawvideo -pix_fmt yuv420p -field_order bb"},
    {"audio_first", "af.avi", nullptr},
    {"audio_only", "ao.nut", nullptr},
    {"truncated", "cut.mkv", nullptr},
    {"garbage", "garbage.mkv", nullptr},
    {"broken_mjpeg", "broken.mkv", nullptr},
    {"size_change", "sc.mjpeg", nullptr},
};

struct fixture_dir {
    temp_dir folder{"lavf_fixtures"};
    const std::string &path = folder.path();
    // `path` is bound to `folder`'s path, so `folder` must stay declared first; `made` maps each
    // requested name to its output path so each fixture is built at most once per process.
    std::map<std::string, std::string> made;
};

fixture_dir &dir()
{
    // Built on the first fixture request only.
    static fixture_dir d;
    return d;
}

// -nostdin keeps ffmpeg off the test's standard input, -y lets it overwrite, -v error silences all
// but errors.
std::string ffmpeg() { return shell_quote(FFMPEG_PROGRAM) + " -nostdin -v error -y "; }

// Counts a run as made only when ffmpeg exits with status 0.
bool ffmpeg_ok(const std::string &args) { return run_shell(ffmpeg() + args).status == 0; }

// The fixtures that are not one plain ffmpeg run.
bool make_special(const std::string &name, const std::string &out)
{
    // The sine input is input 0 and the pattern input 1, so mapping 0:a before 1:v writes the
    // audio stream first; 0.4 s at 25 fps gives 10 video frames.
    if (name == "audio_first")
        return ffmpeg_ok("-f lavfi -i sine=sample_rate=8000 " + std::string(pattern) +
                         "-t 0.4 -map 0:a -map 1:v -c:a pcm_s16le -c:v mpeg4 -bf 2 " +
                         shell_quote(out));
    if (name == "audio_only")
        return ffmpeg_ok("-f lavfi -i sine=sample_rate=8000 -t 0.2 -c:a pcm_s16le " +
                         shell_quote(out));
    if (name == "truncated") {
        // Builds or reuses the "mjpeg" fixture first; an empty read fails the recipe.
        std::string whole = read_file(lavf_fixture("mjpeg"));
        return !whole.empty() && write_file(out, whole.substr(0, whole.size() * 6 / 10));
    }
    if (name == "garbage") {
        std::string bytes(4096, '\0');
        // A fixed seed for this linear congruential step makes the same 4096 bytes every run, each
        // the top byte of the state.
        uint32_t x = 12345;
        for (char &c : bytes) {
            x = x * 1664525u + 1013904223u;
            c = (char)(x >> 24);
        }
        return write_file(out, bytes);
    }
    if (name == "broken_mjpeg") {
        std::string src = lavf_fixture("mjpeg");
        auto packets =
            run_shell(shell_quote(FFPROBE_PROGRAM) +
                      " -v error -show_entries packet=pos,size -of csv=p=0 " + shell_quote(src))
                .out;
        std::istringstream lines(packets);
        std::string line;
        // Leaves `line` holding the third packet (index 2); with fewer lines it keeps the last one
        // read, or stays empty and the parse below fails.
        for (int i = 0; i < 3 && std::getline(lines, line); i++) {
        }
        long pos = 0, size = 0;  // ffprobe prints the size first
        if (sscanf(line.c_str(), "%ld,%ld", &size, &pos) != 2)
            return false;
        // pos is where the container's block starts: keep its header and
        // the picture's start marker, clear everything after them.
        std::string bytes = read_file(src);
        // Looks for the JPEG start-of-image marker at or after the packet's position; `end` is one
        // past the packet's last byte, and the checks keep the marker and its two bytes inside the
        // packet.
        size_t start = bytes.find("\xff\xd8", (size_t)pos), end = (size_t)(pos + size);
        if (start == std::string::npos || end > bytes.size() || start + 2 > end)
            return false;
        // Overwrites with the same number of zeros, so the file's size and every later offset stay
        // unchanged: for start 100 and end 150, bytes 102 to 149 (48 of them) become zero.
        bytes.replace(start + 2, end - start - 2, end - start - 2, '\0');
        return write_file(out, bytes);
    }
    if (name == "size_change") {
        // Writes each size to its own side file and concatenates them; both side files are removed
        // whether or not the runs succeeded.
        std::string a = out + ".a", b = out + ".b";
        bool ok = ffmpeg_ok(std::string(pattern) + "-frames:v 2 -c:v mjpeg -f image2pipe " +
                            shell_quote(a)) &&
                  ffmpeg_ok("-f lavfi -i testsrc=size=32x16:rate=25 -frames:v 2 -c:v mjpeg"
                            " -f image2pipe " +
                            shell_quote(b));
        ok = ok && write_file(out, read_file(a) + read_file(b));
        unlink(a.c_str());
        unlink(b.c_str());
        return ok;
    }
    return false;
}

}  // namespace

std::string lavf_fixture(const std::string &name)
{
    fixture_dir &d = dir();
    auto it = d.made.find(name);
    if (it != d.made.end())
        return it->second;
    for (const recipe &r : recipes) {
        if (name != r.name)
            continue;
        std::string out = d.path + "/" + r.file;
        bool ok = r.args ? ffmpeg_ok(std::string(pattern) + r.args + " " + shell_quote(out))
                         : make_special(name, out);
        // A failed build is still recorded in `made`, so later calls return the same path without
        // retrying or reporting again.
        EXPECT_TRUE(ok) << "could not make fixture " << name;
        d.made[name] = out;
        return out;
    }
    ADD_FAILURE() << "no fixture " << name;
    // Unknown names give an empty path after failing the test.
    return "";
}

std::string lavf_decode_420(const std::string &path, const std::string &input_args,
                            const std::string &output_args)
{
    // Passthrough stops ffmpeg from duplicating or dropping frames to fit a rate; raw frames go to
    // standard output, which run_shell returns.
    return run_shell(ffmpeg() + input_args + " -i " + shell_quote(path) + " " + output_args +
                     " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -")
        .out;
}

std::vector<std::vector<std::string>> lavf_probe_frames(const std::string &path,
                                                        const std::string &entries)
{
    std::string out = run_shell(shell_quote(FFPROBE_PROGRAM) +
                                " -v error -select_streams v:0 -show_entries frame=" + entries +
                                " -of csv=p=0 " + shell_quote(path))
                          .out;
    std::vector<std::vector<std::string>> frames;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        // Splits the csv line on commas; std::getline yields no field for a trailing comma, so a
        // frame whose last value is empty gets a shorter vector.
        while (std::getline(cells, cell, ','))
            fields.push_back(cell);
        frames.push_back(fields);
    }
    return frames;
}
